// Key fields of real dBase tables: chosen by name or by position, memo fields and
// unknown names refused, and the header kept for the job.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogue_support.h"

namespace {

// Feeds replies to the real binary for dBase inputs, then compares the exact prompts on the screen
// and the job block it saved. Each test puts a table into dir, runs with -Q and builds the
// expected screen from the shared prompt texts. SetUp blocks OUT.DBF, so a job naming it stops
// once its block is saved, and saved_block can then load that into block. The ordering test needs
// a finished sort, so it first writes to SORTED.DBF and turns to OUT.DBF for the block alone.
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
    // The two empty lines answer the "Press RETURN" pauses after DESC and nosuch; without them the
    // next field name would be swallowed. The third key is given as position 2, so length and type
    // are asked too, while a key chosen by name asks for the sequence alone.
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
    // The count is one more than the keys entered: three keys give 4.
    EXPECT_EQ(block.key_count, 4);
    const KeyField& code = block.key_table[0];
    // Starts count from 0 and include the deletion flag: 1 + 5 fields of 19 bytes = 96.
    EXPECT_EQ(code.start, 96);
    EXPECT_EQ(code.length, 50);
    EXPECT_EQ(code.type, 'C');
    // Descending is stored as 1; an ascending key holds -1.
    EXPECT_EQ(code.sequence, 1);
    const KeyField& taxable = block.key_table[1];
    EXPECT_EQ(taxable.start, 803);
    EXPECT_EQ(taxable.length, 1);
    EXPECT_EQ(taxable.type, 'T');
    const KeyField& id = block.key_table[2];
    EXPECT_EQ(id.start, 1);
    EXPECT_EQ(id.length, 19);
    // Type N typed for a position is stored as '9', whereas a numeric field picked by name keeps
    // 'N'.
    EXPECT_EQ(id.type, '9');
    ASSERT_TRUE(r.files.count("db3parm.dat"));
    // The copy is the header alone: 32 bytes + 15 descriptors of 32 + the end byte = 513.
    EXPECT_EQ(r.files["db3parm.dat"], table.substr(0, 513));
}

TEST_F(DbaseKeys, DbaseThreeSignedRepliesAreAskedAgain) {
    write_file(dir.file("STOCK.DBF"), read_file(shared_data_path("dbf/dbase_83.dbf")));
    // Three replies are turned down without a message: +2, -2 and the empty line. The fourth
    // prompt takes "name", and the rest of that line answers the later questions, so no more
    // prompts appear before the sorting line.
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
    // Unlike the dBase III case, no pause follows the unknown name, so "last" comes straight after
    // it with no empty line between.
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "STAFF.DBF", "OUT.DBF"}, "nosuch\nlast\na\n0\n"));
    std::string expected = banner_text() + dbase_field_prompt(1) + dbase_field_prompt(1) + sequence_prompt +
                           dbase_field_prompt(2) + "sorting C:STAFF.DBF ===> C:OUT.DBF\n";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.dbase_header[0], 2);
    EXPECT_EQ(block.record_length, 127);
    // For a dBase II table no header length is stored and no db3parm.dat is written.
    EXPECT_EQ(block.dbase_header_length, 0);
    EXPECT_EQ(block.key_table[0].start, 4);
    EXPECT_EQ(block.key_table[0].length, 10);
    EXPECT_EQ(block.key_table[0].type, 'C');
    EXPECT_FALSE(r.files.count("db3parm.dat"));
}

// A dBase III table of NAME (C 3) and AMOUNT (N 4) with the given amounts, right-aligned
// as dBase stores them; an empty amount is four blanks.
std::string amounts_table(const std::vector<std::string>& amounts, std::vector<std::string>* records) {
    // Builds one 32-byte field descriptor: name from byte 0, type at 11, length at 16, the rest
    // zero.
    auto field = [](const char* name, char type, int length) {
        std::string d(32, '\0');
        std::memcpy(&d[0], name, std::strlen(name));
        d[11] = type;
        d[16] = (char)length;
        return d;
    };
    std::string header(32, '\0');
    header[0] = 3;
    header[4] = (char)amounts.size();
    header[8] = 97;  // 32 + two descriptors + the end byte
    header[10] = 8;  // deletion flag, NAME, AMOUNT
    header += field("NAME", 'C', 3) + field("AMOUNT", 'N', 4) + "\x0D";
    std::string table = header;
    for (size_t k = 0; k < amounts.size(); ++k) {
        // Eight bytes: a blank deletion flag, a NAME such as "R0 ", then the amount padded to 4.
        // This holds for up to ten amounts of at most 4 characters; a longer one would make the
        // unsigned padding count wrap round.
        std::string record = " R" + std::to_string(k) + " " + std::string(4 - amounts[k].size(), ' ') + amounts[k];
        records->push_back(record);
        table += record;
    }
    return table + "\x1A";
}

// A numeric field chosen by name orders by value, negative numbers too, an empty value
// first; the stored type code stays 'N'.
TEST_F(DbaseKeys, NumericFieldsChosenByNameOrderByValue) {
    std::vector<std::string> records;
    std::string table = amounts_table({"10", "-5", "-10", "3", "", "-1", "0"}, &records);
    write_file(dir.file("T.DBF"), table);
    const std::string header = table.substr(0, 97);
    // Indexes into the amounts: blank, -10, -5, -1, 0, 3, 10. Plain byte order would differ,
    // putting "   0" before "  -1" and " -10" last, so this list proves the comparison is by
    // value.
    const int ascending[] = {4, 2, 1, 5, 6, 3, 0};
    const int descending[] = {0, 3, 6, 5, 1, 2, 4};
    for (const char* sequence : {"A", "D"}) {
        RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "T.DBF", "SORTED.DBF"},
                                                std::string("amount\n") + sequence + "\n0\n"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string expected = header;
        // Both arrays have the same type, so the conditional yields the array itself and the loop
        // can walk it.
        for (int k : sequence[0] == 'A' ? ascending : descending) expected += records[(size_t)k];
        EXPECT_EQ(read_file(dir.file("SORTED.DBF")), expected + "\x1A") << sequence;
    }
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "T.DBF", "OUT.DBF"}, "amount\na\n0\n"));
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.key_table[0].start, 4);
    EXPECT_EQ(block.key_table[0].length, 4);
    EXPECT_EQ(block.key_table[0].type, 'N');
}

TEST_F(DbaseKeys, TableUnderAnotherExtensionIsAPlainFile) {
    write_file(dir.file("STOCK.DAT"), read_file(shared_data_path("dbf/dbase_83.dbf")));
    // The format question shows that the content is not examined for a dBase header here; the
    // length 805 has to be typed, as for an ordinary fixed-length file.
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "STOCK.DAT", "OUT.DBF"}, "F 805 1 1 C A 0\n"));
    std::string expected = banner_text() + format_prompt + "sorting";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.dbase_header[0], 0);
}

}  // namespace
