// What a dialogue reply must be: whole numbers, and the refusal of a reply by where it
// came from (typed at the console or given ahead).
#include "control/reply_checks.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "job/job.h"
#include "job/reply_line.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

TEST(WholeNumber, TakesOnlyASignAndDigits) {
    struct Case {
        const char* reply;
        bool number;
        int value;
    } cases[] = {
        {"12", true, 12},   {"+5", true, 5},    {"-3", true, -3},  {"007", true, 7},
        {"0", true, 0},     {"99999999999", true, INT_MAX},        {"9x", false, 0},
        {"1O", false, 0},   {"abc", false, 0},  {"", false, 0},    {"+", false, 0},
        {" 4", false, 0},   {"4 ", false, 0},   {"1e3", false, 0}, {"--1", false, 0},
    };
    for (const Case& c : cases) {
        int value = -99;
        EXPECT_EQ(whole_number(c.reply, &value), c.number) << "[" << c.reply << "]";
        if (c.number) {
            EXPECT_EQ(value, c.value) << c.reply;
        }
    }
}

// The questions of a child: each line of its standard input is typed, the replies of
// the given text are given ahead; prints every number it takes.
struct Questions {
    const char* given;
};

RunResult ask_numbers(const std::string& typed, const char* given) {
    static Questions context;
    context.given = given;
    return run_in_child(typed, [](void*) {
        Job child;
        value_or_stop_run(child.replies.next_reply((std::string("\xFE") + context.given).c_str()));
        for (;;) std::printf("[%d]", value_or_stop_run(ask_number(child, "n? ", 1, 9, "The number")));
    }, nullptr);
}

TEST(AskNumber, GivenAheadARefusalEndsTheRun) {
    RunResult r = ask_numbers("", "3 12 4");
    EXPECT_EQ(r.out, "[3]");
    EXPECT_EQ(r.err, "The number 12 is out of range (1-9).\n");
    EXPECT_EQ(r.exit_code, 8);
}

TEST(AskNumber, TypedARefusalDropsTheRestOfItsLineAndAsksAgain) {
    // The given replies come first; the typed "5x 6" loses its 6 with the refusal.
    RunResult r = ask_numbers("5x 6\n12 7\n\n8 2\n", "3");
    EXPECT_EQ(r.out, "[3]n? n? n? n? [8][2]n? ");
    EXPECT_EQ(r.err, "5x is not a number.\n\nNo more replies: standard input has ended.\n");
    EXPECT_EQ(r.exit_code, 8);
}

TEST(AskLetter, TakesTheLetterAloneOrTheStartOfItsWord) {
    static const char* const words[] = {"FIXED", "VARIABLE"};
    RunResult r = run_in_child("", [](void*) {
        Job child;
        value_or_stop_run(child.replies.next_reply("\xFE" "f V fixed Fix vAR Variable F"));
        for (int k = 0; k < 7; ++k) std::printf("%c", value_or_stop_run(ask_letter(child, "? ", "FV", "a format.", words)));
        value_or_stop_run(child.replies.next_reply("\xFE" "FIXT"));
        value_or_stop_run(ask_letter(child, "? ", "FV", "a format.", words));
    }, nullptr);
    EXPECT_EQ(r.out, "FVFFVVF");
    EXPECT_EQ(r.err, "FIXT is not a format.\n");
    EXPECT_EQ(r.exit_code, 8);
}

}  // namespace
