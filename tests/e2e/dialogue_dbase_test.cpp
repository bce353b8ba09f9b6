// Key fields of real dBase tables: chosen by name or by position, memo fields and
// unknown names refused, and the header kept for the job.
#include <gtest/gtest.h>

#include <string>

#include "dialogue_support.h"

namespace {

class DbaseKeys : public ::testing::Test {
protected:
    void SetUp() override { block_output(dir, "OUT.DBF"); }
    TempDir dir;
    SortParameters block;
};

// dbase_83.dbf: ID, CATCOUNT, AGRPCOUNT, PGRPCOUNT, ORDER (N 19 each), CODE (C 50),
// NAME (C 100), ..., DESC (M 10), WEIGHT (N 13), TAXABLE (L 1), ACTIVE (L 1); 805-byte records.
TEST_F(DbaseKeys, DbaseThreeFieldsByNameAndByPosition) {
    std::string table = read_file(shared_data_path("dbf/dbase_83.dbf"));
    write_file(dir.file("STOCK.DBF"), table);
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "stock.dbf", "OUT.DBF"},
                                            "code\nd\nDESC\n\nnosuch\n\ntaxable\na\n2\n19\nN\nA\n0\n"));
    std::string expected = banner_text() + dbase_field_prompt(1) + sequence_prompt + dbase_field_prompt(2) +
                           "Sorry, I can't compare memo fields!\n\r\nPress RETURN to continue..." +
                           dbase_field_prompt(2) + "Sorry, I can't find the field!\n\r\nPress RETURN to try again..." +
                           dbase_field_prompt(2) + sequence_prompt + dbase_field_prompt(3) + length_prompt +
                           type_prompt + sequence_prompt + dbase_field_prompt(4) +
                           "sorting C:STOCK.DBF ===> C:OUT.DBF\n";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.dbase_header[0], 0x83);
    EXPECT_EQ(block.record_length, 805);
    EXPECT_EQ(block.dbase_header_length, 513);
    EXPECT_EQ(block.key_count, 4);
    const KeyField& code = block.key_table[0];
    EXPECT_EQ(code.start, 96);
    EXPECT_EQ(code.length, 50);
    EXPECT_EQ(code.type, 'C');
    EXPECT_EQ(code.sequence, 1);
    const KeyField& taxable = block.key_table[1];
    EXPECT_EQ(taxable.start, 803);
    EXPECT_EQ(taxable.length, 1);
    EXPECT_EQ(taxable.type, 'T');
    const KeyField& id = block.key_table[2];
    EXPECT_EQ(id.start, 1);
    EXPECT_EQ(id.length, 19);
    EXPECT_EQ(id.type, '9');
    ASSERT_TRUE(r.files.count("db3parm.dat"));
    EXPECT_EQ(r.files["db3parm.dat"], table.substr(0, 513));
}

TEST_F(DbaseKeys, DbaseThreeSignedRepliesAreAskedAgain) {
    write_file(dir.file("STOCK.DBF"), read_file(shared_data_path("dbf/dbase_83.dbf")));
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "STOCK.DBF", "OUT.DBF"}, "+2\n-2\n\nname A 0\n"));
    std::string expected = banner_text() + dbase_field_prompt(1) + dbase_field_prompt(1) + dbase_field_prompt(1) +
                           dbase_field_prompt(1) + "sorting";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.key_table[0].start, 146);
    EXPECT_EQ(block.key_table[0].length, 100);
}

// dbase_02.dbf: EMP:NMBR (N 3), LAST (C 10), FIRST (C 10), ...; 127-byte records.
TEST_F(DbaseKeys, DbaseTwoUnknownNameIsSimplyAskedAgain) {
    write_file(dir.file("STAFF.DBF"), read_file(shared_data_path("dbf/dbase_02.dbf")));
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "STAFF.DBF", "OUT.DBF"}, "nosuch\nlast\na\n0\n"));
    std::string expected = banner_text() + dbase_field_prompt(1) + dbase_field_prompt(1) + sequence_prompt +
                           dbase_field_prompt(2) + "sorting C:STAFF.DBF ===> C:OUT.DBF\n";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.dbase_header[0], 2);
    EXPECT_EQ(block.record_length, 127);
    EXPECT_EQ(block.dbase_header_length, 0);
    EXPECT_EQ(block.key_table[0].start, 4);
    EXPECT_EQ(block.key_table[0].length, 10);
    EXPECT_EQ(block.key_table[0].type, 'C');
    EXPECT_FALSE(r.files.count("db3parm.dat"));
}

TEST_F(DbaseKeys, TableUnderAnotherExtensionIsAPlainFile) {
    write_file(dir.file("STOCK.DAT"), read_file(shared_data_path("dbf/dbase_83.dbf")));
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "STOCK.DAT", "OUT.DBF"}, "F 805 0\n"));
    std::string expected = banner_text() + format_prompt + "sorting";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.dbase_header[0], 0);
}

}  // namespace
