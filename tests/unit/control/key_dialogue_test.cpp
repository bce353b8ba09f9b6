// The key-field dialogue's routines with their replies waiting on the reply line.
#include "control/key_dialogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "job/parameters.h"
#include "job/job.h"
#include "job/reply_line.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

// Holds what one question of the dialogue needs: a job whose reply line is filled ahead, a work
// buffer, and the two outputs of ask_field_position. The outputs start at 99 and 'q', values the
// tests do not expect back, so a test can tell an output that was set to 0 from one left alone.
class KeyDialogueTest : public ::testing::Test {
protected:
    // The buffer has no initialiser, so without this its bytes would be indeterminate in each
    // test.
    void SetUp() override {
        std::memset(work_buffer, 0, sizeof work_buffer);
    }
    // The leading 0xFE byte makes next_reply take the rest as replies given ahead, separated by
    // blanks; later questions use them up in order.
    void waiting(const std::string& replies) { value_or_stop_run(job.replies.next_reply(("\xFE" + replies).c_str())); }
    // ask_field_position for field 1 with the given table kind and record length.
    int position(unsigned kind, int record_length) {
        // The first header byte carries the table kind that the question depends on; 0 stands for
        // records that are no table.
        job.params.dbase_header[0] = (unsigned char)kind;
        return value_or_stop_run(ask_field_position(job, job.params.dbase_header, work_buffer, &length, &type, 1, record_length));
    }
    Job job;
    unsigned char work_buffer[dbase_work_buffer_size];
    int length = 99;
    char type = 'q';
};

TEST_F(KeyDialogueTest, TypeRepliesMapToTheirCodes) {
    const char* replies = "B C D F I L N P T U X Y Z b i n t";
    const char* codes = "BCDFHL9PTUXYZBH9T";
    waiting(replies);
    for (const char* code = codes; *code; ++code) EXPECT_EQ(value_or_stop_run(ask_field_type(job)), *code) << "for code " << *code;
}

// Runs in a child because the help goes to standard output. Only its beginning and its end are
// compared, the end together with the returned 0.
TEST_F(KeyDialogueTest, UnknownTypeGivesZeroAfterTheHelp) {
    RunResult r = run_in_child("", [](void*) {
        Job child;
        value_or_stop_run(child.replies.next_reply("\xFE?"));
        std::printf("[%d]", value_or_stop_run(ask_field_type(child)));
    }, nullptr);
    EXPECT_EQ(r.out.rfind("I don't understand your answer.  Please specify: \n\tB -- for a binary field.\n", 0), 0u);
    std::string end = "\tZ -- for user defined field type Z.\n\nRefer to documentation on user defined field types.\n[0]";
    // Stops the test here if the output is too short; the subtraction below would otherwise wrap
    // round and substr would throw.
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
}

// The first call takes 12 and sets both outputs to 0; the second takes the waiting 0, which comes
// back as position 0 and means that the keys are done.
TEST_F(KeyDialogueTest, PlainRecordsGiveThePositionAndNoOutputs) {
    waiting("12 0");
    EXPECT_EQ(position(0, 80), 12);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(position(0, 80), 0);
}

// ask_field_position for field 1 in a child, the replies typed one a line: prints each
// position it returns, until the input ends.
struct TypedPositions {
    unsigned kind;
    int record_length;
};

// The body is a plain function pointer and cannot capture, so the case reaches it through a
// static.
RunResult typed_positions(const std::string& input, TypedPositions c) {
    static TypedPositions context;
    context = c;
    return run_in_child(input, [](void*) {
        Job child;
        static unsigned char buffer[dbase_work_buffer_size];
        child.params.dbase_header[0] = (unsigned char)context.kind;
        // The loop has no exit of its own: at the end of the input the question returns a stop,
        // and value_or_stop_run ends the child with it.
        for (;;) {
            int length = 0;
            char type = 0;
            int at = value_or_stop_run(ask_field_position(child, child.params.dbase_header, buffer, &length, &type, 1, context.record_length));
            std::printf("[%d %d]", at, length);
        }
    }, nullptr);
}

// Replies typed that are no number in range are asked again (a number that is no number
// with a message); the position questions prompt anew each time.
TEST_F(KeyDialogueTest, TypedRepliesOutsideTheQuestionAreAskedAgain) {
    const std::string plain = "Field     1\n\tEnter starting position (1-4096) or 0 when done: ";
    const std::string delimited = "Field     1\n\tEnter field number (from 1), 0 when done: ";
    const std::string dbase = "Field     1\n\tEnter field name or starting position (1-4096),\n\t\t0 when done.";
    // The prompts in out count the questions asked. In the first case "abc", "9x", the empty line
    // and "12" take four, then "[12 0]" is printed and a fifth prompt meets the end of input. A
    // record length of -1 selects the field number prompt and comes back with length -1. For a
    // table, "+7" and "-7" are asked again without a message.
    struct Case {
        const char* name;
        TypedPositions where;
        const char* input;
        std::string out;
        const char* err;
    } cases[] = {
        {"PlainNoNumber", {0, 0}, "abc\n9x\n\n12\n", plain + plain + plain + plain + "[12 0]" + plain,
         "abc is not a number.\n9x is not a number.\n"},
        {"DelimitedOutOfRange", {0, -1}, "-2\n5000\n3\n", delimited + delimited + delimited + "[3 -1]" + delimited,
         ""},
        {"DbaseThreeSigns", {3, 30}, "+7\n-7\n7\n", dbase + dbase + dbase + "[7 0]" + dbase, ""},
        {"DbaseTwoDigits", {2, 30}, "9\n1O\n0\n", dbase + "[9 0]" + dbase + dbase + "[0 0]" + dbase,
         "1O is not a number.\n"},
        // a table's position is not compared with its record length
        {"DbasePositionLimit", {0x83, 30}, "4096\n4097\n1\n", dbase + "[4096 0]" + dbase + dbase + "[1 0]" + dbase,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = typed_positions(c.input, c.where);
        EXPECT_EQ(r.out, c.out);
        // Each case runs out of replies, so this message always follows the case's own, and the
        // exit code is 8.
        EXPECT_EQ(r.err, c.err + std::string("\nNo more replies: standard input has ended.\n"));
        EXPECT_EQ(r.exit_code, 8);
    }
}

// Each key takes four replies: position, length, type and order. Positions count from 1 but are
// stored from 0, so 3 becomes 2 and 10 becomes 9; "a" is stored as -1 and "d" as 1. The closing 0
// adds no key, yet key_count ends one above the number of keys entered: 3 for these two.
TEST_F(KeyDialogueTest, KeysFillTheTableInOrder) {
    waiting("3 4 c a 10 2 l d 0");
    job.params.record_length = 20;
    stop_run_if_stopped(ask_key_fields(job, work_buffer));
    EXPECT_EQ(job.params.key_count, 3);
    const KeyField& first = job.params.key_table[0];
    EXPECT_EQ(first.start, 2);
    EXPECT_EQ(first.length, 4);
    EXPECT_EQ(first.type, 'C');
    EXPECT_EQ(first.sequence, -1);
    const KeyField& second = job.params.key_table[1];
    EXPECT_EQ(second.start, 9);
    EXPECT_EQ(second.length, 2);
    EXPECT_EQ(second.type, 'L');
    EXPECT_EQ(second.sequence, 1);
}

// A job with no key would write its records in no order: 0 as the first position is
// refused like any reply outside the question.
TEST_F(KeyDialogueTest, NoKeyAtAllIsRefused) {
    // Replies given ahead cannot be asked again, so the refusal ends the run with code 8 before
    // anything is printed.
    RunResult given = run_in_child("", [](void*) {
        Job child;
        static unsigned char buffer[dbase_work_buffer_size];
        // The literal is split because a hex escape takes every hex digit that follows, and the 0
        // would become part of it.
        value_or_stop_run(child.replies.next_reply("\xFE" "0 1 1 C A 0"));
        stop_run_if_stopped(ask_key_fields(child, buffer));
        std::printf("not reached");
    }, nullptr);
    EXPECT_EQ(given.out, "");
    EXPECT_EQ(given.err, "A job needs at least one key field.\n");
    EXPECT_EQ(given.exit_code, 8);

    // Typed, the same refusal only drops the rest of its line. Had "1 1 C A 0" been kept, it would
    // have made a key at start 0; the second line gives start 1 instead, with a key_count of 2 for
    // one key.
    RunResult typed = run_in_child("0 1 1 C A 0\n2 1 C A 0\n", [](void*) {
        Job child;
        static unsigned char buffer[dbase_work_buffer_size];
        stop_run_if_stopped(ask_key_fields(child, buffer));
        std::printf("[%d %d]", child.params.key_count, child.params.key_table[0].start);
    }, nullptr);
    const std::string prompt = "Field     1\n\tEnter starting position (1-4096) or 0 when done: ";
    EXPECT_EQ(typed.out.substr(0, 2 * prompt.size()), prompt + prompt);  // the rest of the line was dropped
    EXPECT_EQ(typed.out.substr(typed.out.size() - 5), "[2 1]");
    EXPECT_EQ(typed.err, "A job needs at least one key field.\n");
}

}  // namespace
