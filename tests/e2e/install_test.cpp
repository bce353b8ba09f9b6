// The install rules and the manual page: an install into a temporary prefix puts every
// file in its place, the installed binary runs a job and pages the installed help file
// when the working directory has none of its own, and the manual page renders without
// a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_support.h"

namespace {

bool is_executable(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

TEST(Install, TheInstalledProgramRunsAJobAndFindsItsHelpFile) {
    TempDir prefix;
    RunResult install = run_program(prefix, {MORVA_CMAKE, "--install", MORVA_BUILD_DIR, "--prefix", prefix.path()}, {});
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    const std::string morva = prefix.file("bin/morva");
    EXPECT_TRUE(is_executable(morva));
    EXPECT_TRUE(is_executable(prefix.file("share/morva/pickfile")));
    EXPECT_EQ(read_file(prefix.file("share/morva/RERUVIR.HLP")), read_file(source_path("examples/RERUVIR.HLP")));
    EXPECT_EQ(read_file(prefix.file("share/man/man1/morva.1")), read_file(source_path("docs/morva.1")));
    EXPECT_TRUE(file_exists(prefix.file("lib/morva/morva_user_exits.so")));

    {  // a job
        TempDir work;
        write_file(work.file("IN.TXT"), "pear\r\nApple\r\nfig\r\n");
        RunResult r = run_program(work, {morva, "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "10", "C", "A", "0"}, {});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.files.at("OUT.TXT"), "Apple\r\nfig\r\npear\r\n");
    }
    const std::string pauses(20, '\n');
    {  // no help file in the working directory: the installed one
        TempDir work;
        RunResult r = run_program(work, {morva, "-Q", "?"}, RunOptions({}, pauses));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("MORVA Sort/Merge -- help"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\n\nPlease Press Return"), std::string::npos);
    }
    {  // one of its own: that one, as always
        TempDir work;
        write_file(work.file("RERUVIR.HLP"), "the local help\n");
        RunResult r = run_program(work, {morva, "-Q", "?"}, RunOptions({}, pauses));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("the local help\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("MORVA Sort/Merge -- help"), std::string::npos);
    }
}

// The built program has no share/morva beside it: the help file is missing, as before.
TEST(Install, TheBuiltProgramWithoutAHelpFileSaysSo) {
    TempDir work;
    RunResult r = run_morva(work, RunOptions({"-Q", "?"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Help not available.\nIs the file: RERUVIR.HLP on your logged drive?\n");
}

// Rendered by groff as man -l does (tables through tbl), with every warning turned on.
TEST(ManualPage, RendersWithoutWarningsAndDescribesTheLinuxAdditions) {
    TempDir dir;
    const std::string page = source_path("docs/morva.1");
    RunResult shown = run_program(dir, {"/bin/sh", "-c", "groff -t -man -ww -Tascii -P-cbu '" + page + "'"}, {});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    std::string text;  // one line, its padding and line breaks folded to single blanks
    for (char c : shown.out) {
        if (c == '\n') c = ' ';
        if (!(c == ' ' && !text.empty() && text.back() == ' ')) text += c;
    }
    for (const char* piece : {"ON LINUX", "--no-progress", "--help", "--version", "MORVA_DRIVES", "MORVA_MEMORY",
                              "MORVA_EXITS", "make install PREFIX=", "EXIT STATUS", "\"my file.txt\"", "LF text files"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
}

}  // namespace
