// The help file pager: pages of 22 lines, form feeds, the top bit and text line ends.
#include "control/job_dialogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "job/job.h"
#include "job/reply_line.h"
#include "test_support.h"

using namespace morva;

namespace {

const std::string pause = "\n\nPlease Press Return";

// Pages the help file of dir in a child, answering every pause from input.
RunResult page_help(const TempDir& dir, const std::string& input) {
    static std::string where;
    where = dir.path();
    return run_in_child(input, [](void*) {
        if (chdir(where.c_str()) != 0) return;
        // A stop shows in what the child printed.
        Status shown = show_help_file();
        if (shown.stopped()) std::fputs(shown.message().c_str(), stdout);
    }, nullptr);
}

TEST(HelpPager, FormFeedEndsAPageAndIsNotShown) {
    TempDir dir;
    write_file(dir.file("RERUVIR.HLP"), "first\nsecond\n\fthird\n");
    RunResult r = page_help(dir, "\n");
    EXPECT_EQ(r.out, "first\nsecond\n" + pause + "third\n");
}

TEST(HelpPager, TwentyTwoLinesMakeOnePageWithoutPause) {
    TempDir dir;
    std::string text;
    for (int i = 1; i <= 22; ++i) text += "l" + std::to_string(i) + "\n";
    write_file(dir.file("RERUVIR.HLP"), text);
    RunResult r = page_help(dir, "");
    // The 22nd line end closes the page: the page prompt comes, then nothing more.
    EXPECT_EQ(r.out, text.substr(0, text.size() - 1) + pause);
}

TEST(HelpPager, TopBitIsClearedAndCrLfIsOneLineEnd) {
    TempDir dir;
    write_file(dir.file("reruvir.hlp"), "caf\xE9\r\nnext\rline\n");
    RunResult r = page_help(dir, "");
    EXPECT_EQ(r.out, "cafi\nnext\rline\n");
}

TEST(HelpPager, PausesGoOnAtTheEndOfInput) {
    TempDir dir;
    write_file(dir.file("RERUVIR.HLP"), "a\fb\fc");
    RunResult r = page_help(dir, "");
    EXPECT_EQ(r.out, "a" + pause + "b" + pause + "c");
    EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
