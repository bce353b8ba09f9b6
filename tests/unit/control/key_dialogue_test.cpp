// The key-field dialogue's routines with their replies waiting on the reply line.
#include "control/key_dialogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "job/parameters.h"
#include "job/reply_line.h"
#include "test_support.h"

using namespace morva;

namespace {

class KeyDialogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_reply_line();
        reset_parameters();
        std::memset(work_buffer, 0, sizeof work_buffer);
    }
    void waiting(const std::string& replies) { next_reply(("\xFE" + replies).c_str()); }
    // ask_field_position for field 1 with the given table kind and record length.
    int position(unsigned kind, int record_length) {
        params.dbase_header[0] = (unsigned char)kind;
        return ask_field_position(params.dbase_header, work_buffer, &length, &type, 1, record_length);
    }
    unsigned char work_buffer[dbase_work_buffer_size];
    int length = 99;
    char type = 'q';
};

TEST_F(KeyDialogueTest, TypeRepliesMapToTheirCodes) {
    const char* replies = "B C D F I L N P T U X Y Z b i n t";
    const char* codes = "BCDFHL9PTUXYZBH9T";
    waiting(replies);
    for (const char* code = codes; *code; ++code) EXPECT_EQ(ask_field_type(), *code) << "for code " << *code;
}

TEST_F(KeyDialogueTest, UnknownTypeGivesZeroAfterTheHelp) {
    RunResult r = run_in_child("", [](void*) {
        reset_reply_line();
        next_reply("\xFE?");
        std::printf("[%d]", ask_field_type());
    }, nullptr);
    EXPECT_EQ(r.out.rfind("I don't understand your answer.  Please specify: \n\tB -- for a binary field.\n", 0), 0u);
    std::string end = "\tZ -- for user defined field type Z.\n\nRefer to documentation on user defined field types.\n[0]";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
}

TEST_F(KeyDialogueTest, PlainRecordsGiveThePositionAndNoOutputs) {
    waiting("12 0 abc");
    EXPECT_EQ(position(0, 80), 12);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(position(0, 80), 0);
    EXPECT_EQ(position(0, 0), 0);  // a reply that is no number ends the keys
}

TEST_F(KeyDialogueTest, DelimitedRecordsMarkTheLengthAndRefuseNegativeNumbers) {
    waiting("-2 5000 3");
    EXPECT_EQ(position(0, -1), 3);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(next_reply("\xFE"), std::string(" "));  // all three were consumed
}

TEST_F(KeyDialogueTest, DbaseThreeRefusesSignsAndTakesDigitsAsPosition) {
    waiting("+7 -7 7");
    EXPECT_EQ(position(3, 30), 7);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(type, 0);
}

TEST_F(KeyDialogueTest, DbaseIITakesDigitsAsPosition) {
    waiting("9 0");
    EXPECT_EQ(position(2, 30), 9);
    EXPECT_EQ(position(2, 30), 0);
}

TEST_F(KeyDialogueTest, DbasePositionBeyondTheRecordIsNotCheckedAgainstIt) {
    waiting("4096 4097 1");
    EXPECT_EQ(position(0x83, 30), 4096);
    EXPECT_EQ(position(0x83, 30), 1);  // 4097 is outside 1..4096 and asked again
}

TEST_F(KeyDialogueTest, KeysFillTheTableInOrder) {
    waiting("3 4 c a 10 2 l d 0");
    params.record_length = 20;
    ask_key_fields(work_buffer);
    EXPECT_EQ(params.key_count, 3);
    const KeyField& first = params.key_table[0];
    EXPECT_EQ(first.start, 2);
    EXPECT_EQ(first.length, 4);
    EXPECT_EQ(first.type, 'C');
    EXPECT_EQ(first.sequence, -1);
    const KeyField& second = params.key_table[1];
    EXPECT_EQ(second.start, 9);
    EXPECT_EQ(second.length, 2);
    EXPECT_EQ(second.type, 'L');
    EXPECT_EQ(second.sequence, 1);
}

TEST_F(KeyDialogueTest, NoKeysLeaveKeyCountOne) {
    waiting("0");
    ask_key_fields(work_buffer);
    EXPECT_EQ(params.key_count, 1);
    EXPECT_EQ(params.key_table[0].type, 0);
}

}  // namespace
