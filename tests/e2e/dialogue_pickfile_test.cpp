// The sample selector examples/pickfile, alone and as MORVA starts it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dialogue_support.h"

namespace {

// Checks the sample selector script, first run directly by the shell, then started by the real
// binary for a ? given as the input name. The script lists matching files by number, takes a
// number or a name from standard input, and leaves the choice in the work file pickfile.$$$, which
// the binary reads and deletes.
const std::vector<std::string> selector_words{",", ",", ",", ",", ",", ",", ",", "pickfile.$$$"};

class Pickfile : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("b.txt"), "b");
        // Created after b.txt but listed first, so number 2 means b.txt.
        write_file(dir.file("a.dat"), "a");
        dir.subdir("sub.dir");  // directories are not offered
    }
    RunResult pick(const std::string& pattern, const std::string& typed,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
        std::vector<std::string> argv{"/bin/sh", source_path("examples/pickfile"), pattern};
        argv.insert(argv.end(), selector_words.begin(), selector_words.end());
        RunOptions options({}, typed, env);
        return run_program(dir, argv, options);
    }
    TempDir dir;
};

TEST_F(Pickfile, ListsTheFilesUnderTheTitleAndWritesTheChoice) {
    RunResult r = pick("*.*", "7\n2\n", {{"TITLE", "Select Merge File 1"}});
    // There is no seventh file, so 7 only repeats the question. Typed replies are not echoed, so
    // the message follows the prompt on the same line.
    EXPECT_EQ(r.out,
              "\nSelect Merge File 1\n\n   1  a.dat\n   2  b.txt\n\n"
              "Number or name of the file (RETURN to cancel): There is no file 7.\n\n"
              "Number or name of the file (RETURN to cancel): ");
    EXPECT_EQ(r.files["pickfile.$$$"], "b.txt\r\n");
}

TEST_F(Pickfile, PatternLimitsTheListAndANameIsTakenAsTyped) {
    RunResult r = pick("*.dat", "other.txt\n");
    EXPECT_NE(r.out.find("   1  a.dat\n\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("b.txt"), std::string::npos);
    // The name neither exists nor matches the pattern, yet it is written unchanged.
    EXPECT_EQ(r.files["pickfile.$$$"], "other.txt\r\n");
}

TEST_F(Pickfile, EndOfInputLeavesOnlyTheLineEnd) {
    RunResult r = pick("*.*", "", {{"PICKFILE", "\n"}});
    // PICKFILE sets the line end; without it the tests above get CR LF.
    EXPECT_EQ(r.files["pickfile.$$$"], "\n");
}

TEST_F(Pickfile, MorvaTakesTheFileChosenByNumber) {
    std::string bin = dir.subdir("bin");
    ASSERT_EQ(symlink(source_path("examples/pickfile").c_str(), (bin + "/pickfile").c_str()), 0);
    block_output(dir, "OUT.TXT");
    // The new folder comes first so that this pickfile is the one found.
    std::string path = bin + ":" + std::getenv("PATH");
    RunResult r = run_morva(
        dir, RunOptions({"-Q", "S", "C", "C", "?", "OUT.TXT", "V", "1", "1", "C", "A", "0"}, "2\n", {{"PATH", path}}));
    std::string expected = banner_text() + "\nSelect a file\n\n   1  a.dat\n   2  b.txt\n\n"
                                           "Number or name of the file (RETURN to cancel): C:B.TXT\n"
                                           "sorting C:B.TXT ===> C:OUT.TXT\n";
    EXPECT_EQ(head(r.out, expected), expected);
    EXPECT_FALSE(r.files.count("pickfile.$$$"));
}

}  // namespace
