// The install rules and the manual page: an install into a temporary prefix puts every
// file in its place, the installed binary runs a job and pages the installed help file
// when the working directory has none of its own, and the manual page renders without
// a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/version.h"
#include "test_support.h"

namespace {

bool is_executable(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// A job of three lines through the program at morva: its exact output.
void expect_a_sorted_job(const std::string& morva) {
    TempDir work;
    write_file(work.file("IN.TXT"), "pear\r\nApple\r\nfig\r\n");
    RunResult r = run_program(work, {morva, "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "10", "C", "A", "0"}, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files.at("OUT.TXT"), "Apple\r\nfig\r\npear\r\n");
}

// A site module built against the installed header through pkg-config, loaded by the
// installed program: its X order (days before months) sorts the dates.
void expect_a_site_module_builds_and_runs(const std::string& prefix, const std::string& morva) {
    TempDir work;
    write_file(work.file("exits.c"),
               "#include <morva/user_exits.h>\n"
               "int morva_user_compare_x(const unsigned char* x, const unsigned char* y, int length) {\n"
               "    for (int k = length - 1; k >= 0; --k) if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;\n"
               "    return 0;\n"
               "}\n");
    const std::string build = "cc -shared -fPIC -Werror $(PKG_CONFIG_PATH='" + prefix +
                              "/lib/pkgconfig' pkg-config --cflags morva-user-exits) -o exits.so exits.c";
    RunResult built = run_program(work, {"/bin/sh", "-c", build}, {});
    ASSERT_EQ(built.exit_code, 0) << built.err;
    write_file(work.file("IN.TXT"), "ab\r\nba\r\naa\r\n");
    RunResult r = run_program(work, {morva, "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "2", "X", "A", "0"},
                              RunOptions({}, "", {{"MORVA_EXITS", work.file("exits.so")}}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files.at("OUT.TXT"), "aa\r\nba\r\nab\r\n");
}

// The install, a site module built against it, the uninstall that takes it all away, and
// the Debian package unpacked in a scratch root. One test, since each writes the build's
// install manifest.
TEST(Install, TheInstalledProgramRunsAJobAndFindsItsHelpFile) {
    // Installing, uninstalling and packing a sanitizer build on a busy machine can take
    // minutes: they are given more than a job's time.
    RunOptions slow_step;
    slow_step.timeout_seconds = 500;
    TempDir prefix;
    RunResult install = run_program(prefix, {MORVA_CMAKE, "--install", MORVA_BUILD_DIR, "--prefix", prefix.path()}, slow_step);
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    const std::string morva = prefix.file("bin/morva");
    EXPECT_EQ(read_file(prefix.file("share/doc/morva/LICENSE")), read_file(source_path("LICENSE")));
    EXPECT_EQ(read_file(prefix.file("include/morva/user_exits.h")), read_file(source_path("include/morva/user_exits.h")));
    expect_a_site_module_builds_and_runs(prefix.path(), morva);
    EXPECT_TRUE(is_executable(morva));
    EXPECT_TRUE(is_executable(prefix.file("share/morva/pickfile")));
    EXPECT_EQ(read_file(prefix.file("share/morva/RERUVIR.HLP")), read_file(source_path("examples/RERUVIR.HLP")));
    EXPECT_EQ(read_file(prefix.file("share/man/man1/morva.1")), read_file(source_path("docs/morva.1")));
    EXPECT_TRUE(file_exists(prefix.file("lib/morva/morva_user_exits.so")));
    // The sort filter beside it, with its manual page, runs from the install.
    EXPECT_EQ(read_file(prefix.file("share/man/man1/morva-sort.1")), read_file(source_path("docs/morva-sort.1")));
    {
        TempDir work;
        RunResult sorted = run_program(work, {prefix.file("bin/morva-sort"), "-n"}, RunOptions({}, "10\n9\n"));
        EXPECT_EQ(sorted.exit_code, 0) << sorted.err;
        EXPECT_EQ(sorted.out, "9\n10\n");
    }

    expect_a_sorted_job(morva);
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

    // make uninstall: every installed file goes.
    RunResult uninstall = run_program(prefix, {MORVA_CMAKE, "--build", MORVA_BUILD_DIR, "--target", "uninstall"}, slow_step);
    ASSERT_EQ(uninstall.exit_code, 0) << uninstall.out << uninstall.err;
    for (const char* installed : {"bin/morva", "bin/morva-sort", "share/man/man1/morva-sort.1",
                                  "share/morva/RERUVIR.HLP", "share/morva/pickfile", "share/man/man1/morva.1",
                                  "lib/morva/morva_user_exits.so", "include/morva/user_exits.h",
                                  "lib/pkgconfig/morva-user-exits.pc", "share/doc/morva/LICENSE"})
        EXPECT_FALSE(file_exists(prefix.file(installed))) << installed;

    // The Debian package: its fields, and its tree unpacked in a scratch root runs a job.
    TempDir packages;
    RunResult packed = run_program(packages, {"/bin/sh", "-c", "cpack -G DEB -B '" + packages.path() + "' --config '" +
                                                                   MORVA_BUILD_DIR "/CPackConfig.cmake'"},
                                   slow_step);
    ASSERT_EQ(packed.exit_code, 0) << packed.out << packed.err;
    const std::string deb = packages.file(std::string("morva_") + MORVA_VERSION + "_amd64.deb");
    ASSERT_TRUE(file_exists(deb)) << packed.out;
    RunResult fields = run_program(packages, {"/usr/bin/dpkg-deb", "-f", deb, "Package", "Version"}, {});
    EXPECT_EQ(fields.out, std::string("Package: morva\nVersion: ") + MORVA_VERSION + "\n");
    TempDir root;
    RunResult unpacked = run_program(root, {"/usr/bin/dpkg", "-x", deb, root.path()}, {});
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
    EXPECT_TRUE(is_executable(root.file("usr/bin/morva")));
    EXPECT_TRUE(file_exists(root.file("usr/share/morva/RERUVIR.HLP")));
    EXPECT_TRUE(file_exists(root.file("usr/share/man/man1/morva.1")));
    expect_a_sorted_job(root.file("usr/bin/morva"));
    expect_a_site_module_builds_and_runs(root.file("usr"), root.file("usr/bin/morva"));
}

// make test on a machine without GoogleTest stops at the configure step with a message,
// instead of passing with no test run.
TEST(Install, TheTestBuildWithoutGoogleTestStopsWithAMessage) {
    TempDir build;
    RunResult r = run_program(build, {MORVA_CMAKE, "-S", MORVA_SOURCE_DIR, "-B", build.path(), "-DMORVA_REQUIRE_TESTS=ON",
                                      "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=TRUE"},
                              {});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("GoogleTest not found: the tests cannot be built."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("libgtest-dev"), std::string::npos) << r.err;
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
