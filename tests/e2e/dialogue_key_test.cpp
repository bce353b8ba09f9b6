// The key-field dialogue through the real binary: positions, lengths, types and
// sequences, the limits of the record and of the key table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue_support.h"

namespace {

// Runs sort jobs through the real binary to check how key fields are asked for and what is stored
// for them. Replies come ahead as arguments, which are taken without a prompt, or on standard
// input, where a line's first reply follows a prompt and the rest of the line answers later
// questions silently. The start of the output is compared with the expected dialogue, then the key
// table is read back from the block that the stopped run leaves behind.
const std::string type_help =
    "I don't understand your answer.  Please specify: \n"
    "\tB -- for a binary field.\n"
    "\tC -- for a character field.\n"
    "\tD -- for a double precision IEEE format floating number.\n"
    "\tF -- for a single precision IEEE format floating number.\n"
    "\tI -- for a  two byte binary integer.\n"
    "\tL -- for a four byte binary integer.\n"
    "\tN -- for an ASCII format numeric field (decimals allowed).\n"
    "\tP -- for an IBM Mainframe style Packed Decimal field.\n"
    "\tT -- for a dBase Logical (True or False) field.\n"
    "\tU -- for a character compare where case is ignored.\n"
    "\tX -- for user defined field type X.\n"
    "\tY -- for user defined field type Y.\n"
    "\tZ -- for user defined field type Z.\n"
    "\nRefer to documentation on user defined field types.\n";
const std::string beyond_record = "\nSorry, field starting position exceeds record length\n\n";
const std::string sorting_line = "sorting C:IN.DAT ===> C:OUT.DAT\n";

class KeyDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("IN.DAT"), std::string(160, 'x'));
        block_output(dir, "OUT.DAT");
    }
    // The job's replies up to the key fields, with the given format replies.
    std::vector<std::string> job(std::vector<std::string> format, std::vector<std::string> keys = {}) {
        // S answers the menu and the two Cs the drives for level 1 and level 2 merge files.
        // Replies are taken in order, so the format must precede the keys; with no keys given, the
        // dialogue goes on with standard input.
        std::vector<std::string> args{"-Q", "S", "C", "C", "IN.DAT", "OUT.DAT"};
        args.insert(args.end(), format.begin(), format.end());
        args.insert(args.end(), keys.begin(), keys.end());
        return args;
    }
    TempDir dir;
    SortParameters block;
};

// Pairs the first start past the record limit with the last one accepted. The name becomes the
// test's suffix, so it may hold only letters, digits and underscores.
struct BeyondCase {
    const char* name;
    std::vector<std::string> format;
    const char* refused;
    const char* accepted;
};

class StartBeyondRecord : public KeyDialogue, public ::testing::WithParamInterface<BeyondCase> {};

TEST_P(StartBeyondRecord, IsRefusedWithAPause) {
    const BeyondCase& c = GetParam();
    // The empty line answers the pause, not the repeated question. For F 80 the input is 81, an
    // empty line, then 80 5 C A 0.
    RunResult r = run_morva(dir, RunOptions(job(c.format), std::string(c.refused) + "\n\n" + c.accepted + " 5 C A 0\n"));
    std::string expected = banner_text() + position_prompt(1) + beyond_record + press_return + position_prompt(1) +
                           sorting_line;
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    // One key gives 2: the count is one more than the keys entered.
    EXPECT_EQ(block.key_count, 2);
    // Starts are typed from 1 and stored from 0, so 80 becomes 79.
    EXPECT_EQ(block.key_table[0].start, std::stoi(c.accepted) - 1);
    EXPECT_EQ(block.key_table[0].length, 5);  // not compared with the record's end
}

INSTANTIATE_TEST_SUITE_P(Formats, StartBeyondRecord,
                         ::testing::Values(BeyondCase{"Fixed80", {"F", "80"}, "81", "80"},
                                           BeyondCase{"Variable", {"V"}, "4097", "4096"}),
                         [](const ::testing::TestParamInfo<BeyondCase>& case_info) { return std::string(case_info.param.name); });

// Given ahead, the refusal ends the run: its pause would take the next reply ("GO") and
// every reply after it would answer the wrong question.
TEST_F(KeyDialogue, GivenAheadTheRefusalEndsTheRunWithoutThePause) {
    RunResult r = run_morva(dir, RunOptions(job({"F", "80"}, {"81", "GO", "80", "1", "C", "D", "0"})));
    // The whole output is compared, not just its head, so a pause or a repeated prompt would fail
    // the test. The message goes to the error stream here.
    EXPECT_EQ(r.out, banner_text());
    EXPECT_EQ(r.err, beyond_record);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_FALSE(r.files.count("SORTPARM.DAT"));
}

TEST_F(KeyDialogue, NegativeStartIsAskedAgainWithoutAMessage) {
    RunResult r = run_morva(dir, RunOptions(job({"V"}), "-3\n2 4 C A 0\n"));
    std::string expected = banner_text() + position_prompt(1) + position_prompt(1) + sorting_line;
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.key_table[0].start, 1);
}

TEST_F(KeyDialogue, DelimitedFieldAsksNoLength) {
    RunResult r = run_morva(dir, RunOptions(job({"D"}), "3\nC\nA\n0\n"));
    std::string expected = banner_text() + field_number_prompt(1) + type_prompt + sequence_prompt +
                           field_number_prompt(2) + sorting_line;
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.record_length, -1);
    EXPECT_EQ(block.key_table[0].start, 2);
    EXPECT_EQ(block.key_table[0].length, 255);
    EXPECT_EQ(block.key_table[0].type, 'C');
}

TEST_F(KeyDialogue, LengthOutsideOneTo255IsAskedAgain) {
    RunResult r = run_morva(dir, RunOptions(job({"V"}, {"1"}), "0\n256\n255 C A 0\n"));
    // Three prompts: 0 and 256 lie just outside the range, and 255, its upper end, is taken. The
    // start was given ahead, so no position prompt comes first.
    std::string expected = banner_text() + length_prompt + length_prompt + length_prompt + sorting_line;
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.key_table[0].length, 255);
}

TEST_F(KeyDialogue, UnknownTypeShowsTheHelpAndUnknownSequenceIsAskedAgain) {
    // Start 1 and length 2 are given ahead. The ?, the W and an empty line each bring the help,
    // then i is taken; x and an empty line repeat the sequence question until d. The last 0
    // answers field 2 and ends the keys.
    RunResult r = run_morva(dir, RunOptions(job({"F", "80"}, {"1", "2"}), "?\nW\n\ni\nx\n\nd\n0\n"));
    std::string expected = banner_text() + type_prompt + type_help + type_prompt + type_help + type_prompt +
                           type_help + type_prompt + sequence_prompt + sequence_prompt + sequence_prompt +
                           position_prompt(2) + sorting_line;
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    // The stored type is not always the letter typed: i becomes H, and N becomes 9 in the next
    // test.
    EXPECT_EQ(block.key_table[0].type, 'H');
    // Descending is stored as 1, ascending as -1.
    EXPECT_EQ(block.key_table[0].sequence, 1);
}

TEST_F(KeyDialogue, TwoKeysLeaveKeyCountThree) {
    RunResult r = run_morva(dir, RunOptions(job({"F", "80"}, {"1", "5", "N", "a", "6", "1", "t", "D", "0"})));
    std::string expected = banner_text() + sorting_line;
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.key_count, 3);
    EXPECT_EQ(block.key_table[0].start, 0);
    EXPECT_EQ(block.key_table[0].length, 5);
    EXPECT_EQ(block.key_table[0].type, '9');
    EXPECT_EQ(block.key_table[0].sequence, -1);
    EXPECT_EQ(block.key_table[1].start, 5);
    EXPECT_EQ(block.key_table[1].length, 1);
    EXPECT_EQ(block.key_table[1].type, 'T');
    EXPECT_EQ(block.key_table[1].sequence, 1);
    EXPECT_EQ(block.key_table[2].type, 0);  // the entry after the last key
}

TEST_F(KeyDialogue, TheThirtyFirstKeyEndsTheDialogue) {
    std::vector<std::string> keys;
    // Four replies per key and no closing 0: after key 31 no further field is asked for, so the
    // next word must remain unread.
    for (int k = 1; k <= 31; ++k) {
        keys.push_back(std::to_string(k));
        keys.push_back("1");
        keys.push_back("B");
        keys.push_back("A");
    }
    keys.push_back("LEFT");  // not asked for: stays on the reply line
    RunResult r = run_morva(dir, RunOptions(job({"F", "80"}, keys)));
    std::string expected = banner_text() + sorting_line;
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.key_count, 32);
    EXPECT_EQ(block.key_table[30].start, 30);
    EXPECT_EQ(block.key_table[30].type, 'B');
    // Compared from the second byte; the leftover word is kept with a space after it.
    EXPECT_STREQ(block.saved_replies + 1, "LEFT ");
}

}  // namespace
