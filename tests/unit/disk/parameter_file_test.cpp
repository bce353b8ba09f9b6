// The job parameter block: its layout, its encoding and decoding, Save and Load, and the
// checks of a loaded file.
#include "disk/parameter_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "job/job.h"
#include "job/parameters.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

// Each field of the record, given a value of its own, lands at its offset in the file,
// low byte first.
struct FieldAtOffset {
    // Printed with a failed comparison, so that it tells which row of the table went wrong.
    const char* name;
    // A lambda without captures, called on a zeroed record; it changes one field, so any byte that
    // is not 0 in the encoded block comes from that field.
    void (*set)(SortParameters&);
    size_t offset;
    // May hold NULs of its own, so its length stands in size and strlen would not do.
    const char* bytes;
    // Counts a text's closing NUL where that is to be compared too: "C:WKMERGE1.DAT" has 14
    // characters and a size of 15.
    size_t size;
};

// The offsets follow from the sizes before them: 32 keys of 12 bytes from 4108 end at 4492, the
// header's 521 bytes end at 5013, and 19 names of 256 bytes end at 9877, where the input name
// starts. A field that changes its width or place moves what follows and makes blocks saved
// earlier unreadable.
TEST(ParameterBlockLayout, EveryFieldStandsAtItsOffsetLowByteFirst) {
    // Values are picked so that swapped or widened bytes show: 0x04030201 must come out as 01 02
    // 03 04, and a pass number of -3 as the single byte FD. A slot whose file is not made holds a
    // NUL where the ':' would be, hence "D\0WKMERGEI.DAT".
    const FieldAtOffset table[] = {
        {"run_table[0]", [](SortParameters& p) { p.run_table[0] = 0x04030201; }, 0, "\x01\x02\x03\x04", 4},
        {"run_table[1024]", [](SortParameters& p) { p.run_table[1024] = -2; }, 4096, "\xFE\xFF\xFF\xFF", 4},
        {"record_length", [](SortParameters& p) { p.record_length = -1; }, 4100, "\xFF\xFF", 2},
        {"string_count", [](SortParameters& p) { p.string_count = 0x0102; }, 4102, "\x02\x01", 2},
        {"max_record_length", [](SortParameters& p) { p.max_record_length = 4096; }, 4104, "\x00\x10", 2},
        {"dbase_header_length", [](SortParameters& p) { p.dbase_header_length = 161; }, 4106, "\xA1\x00", 2},
        {"key_table[0]", [](SortParameters& p) { p.key_table[0] = KeyField{0x11223344, 0x0506, -1, 200, 'N', {7, 8}}; },
         4108, "\x44\x33\x22\x11\x06\x05\xFF\xFF\xC8N\x07\x08", 12},
        {"key_table[31]", [](SortParameters& p) { p.key_table[31].start = 0x0A0B; }, 4108 + 31 * 12 + 4, "\x0B\x0A", 2},
        {"dbase_header", [](SortParameters& p) { p.dbase_header[0] = 0x83; }, 4492, "\x83", 1},
        {"dbase_header end", [](SortParameters& p) { p.dbase_header[520] = 9; }, 5012, "\x09", 1},
        {"file_names[1]", [](SortParameters& p) { p.file_names[1].assign("C:WKMERGE1.DAT"); }, 5013 + 256,
         "C:WKMERGE1.DAT", 15},
        {"file_names[18] not made", [](SortParameters& p) { p.file_names[18].assign_work_name("D:WKMERGEI.DAT"); },
         5013 + 18 * 256, "D\0WKMERGEI.DAT", 15},
        {"input_name", [](SortParameters& p) { std::strcpy(p.input_name, "C:IN"); }, 9877, "C:IN", 5},
        {"output_name", [](SortParameters& p) { std::strcpy(p.output_name, "C:OUT"); }, 10133, "C:OUT", 6},
        {"saved_replies", [](SortParameters& p) { std::strcpy(p.saved_replies, "\xFF" "A B"); }, 10389, "\xFF" "A B", 4},
        {"input_level", [](SortParameters& p) { p.input_level = 10; }, 10517, "\x0A", 1},
        {"pass_number", [](SortParameters& p) { p.pass_number = -3; }, 10518, "\xFD", 1},
        {"input_drive", [](SortParameters& p) { p.input_drive = 'E'; }, 10519, "E", 1},
        {"method", [](SortParameters& p) { p.method = 'h'; }, 10520, "h", 1},
        {"key_count", [](SortParameters& p) { p.key_count = 32; }, 10521, "\x20", 1},
        {"work_file_count", [](SortParameters& p) { p.work_file_count = 9; }, 10522, "\x09", 1},
        {"level1_drive", [](SortParameters& p) { p.level1_drive = 'A'; }, 10523, "A", 1},
        {"level2_drive", [](SortParameters& p) { p.level2_drive = 'Z'; }, 10524, "Z", 1},
        {"job_state", [](SortParameters& p) { p.job_state = job_state_merged; }, 10525, "\x01", 1},
        {"mode", [](SortParameters& p) { p.mode = 'M'; }, 10526, "M", 1},
        {"hard_disk_mode", [](SortParameters& p) { p.hard_disk_mode = 1; }, 10527, "\x01", 1},
        {"end_mark", [](SortParameters& p) { p.end_mark = 26; }, 10528, "\x1A", 1},
        {"options", [](SortParameters& p) { p.options = known_options; }, 10529, "\x0F", 1},
        {"input_bytes_high", [](SortParameters& p) { p.input_bytes_high = 0xABCD; }, 10530, "\xCD\xAB", 2},
    };
    for (const FieldAtOffset& f : table) {
        // The braces zero the record. Without them the count of other bytes below would meet
        // leftovers of the stack.
        SortParameters block{};
        f.set(block);
        unsigned char bytes[parameter_block_size];
        // The filler is not 0, so a byte the encoder skips stays 0x55 and is counted among the
        // others.
        std::memset(bytes, 0x55, sizeof bytes);
        encode_parameters(block, bytes);
        // Both strings are built with a length, since a NUL inside the field must not end the
        // comparison.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes) + f.offset, f.size), std::string(f.bytes, f.size)) << f.name;
        // Every other byte is 0: the encoder wrote the whole block and the field nowhere else.
        size_t others = 0;
        // Looks outside the half-open range from offset to offset + size; for record_length that
        // leaves out bytes 4100 and 4101.
        for (size_t k = 0; k < sizeof bytes; ++k)
            if ((k < f.offset || k >= f.offset + f.size) && bytes[k] != 0) ++others;
        EXPECT_EQ(others, 0u) << f.name;
    }
    // The last field, input_bytes_high, starts at 10530 and takes 2 bytes, which gives 10532.
    EXPECT_EQ(parameter_block_size, 10532);
    EXPECT_EQ(block_offset::end, 10532);
}

// A table of saved jobs: each encodes, decodes to a record that passes the load's check
// and encodes again to the same bytes; so do bytes the record does not read as a name
// (those after a name's end, a slot's NUL or ':' after its drive).
struct SavedJob {
    const char* name;
    // Gets the parameters of a new Job. The shapes start from sound_sort or from an empty record,
    // so a case names just what sets it apart.
    void (*shape)(SortParameters&);
};

// Makes a sort that passes the load's check, none of its work files made yet. It clears the record
// first, so it must come before a case's own changes and not after them.
void sound_sort(SortParameters& p) {
    p = SortParameters{};
    p.method = 'q';
    p.mode = 'S';
    p.key_count = 3;
    // The sequence is the third value; -1 and 1 are both accepted, and the two keys here use one
    // each.
    p.key_table[0] = KeyField{0, 4, -1, 10, 'C', {0, 0}};
    p.key_table[1] = KeyField{0, 0, 1, 4, 'N', {0, 0}};
    p.record_length = 80;
    p.input_level = 1;
    p.work_file_count = 9;
    p.level1_drive = 'C';
    p.level2_drive = 'D';
    p.input_drive = 'C';
    p.end_mark = 26;
    p.hard_disk_mode = 1;
    // The first byte is a mark of its own and the text of the replies starts at index 1. The cast
    // is needed because 0xFF does not fit a signed char.
    p.saved_replies[0] = (char)0xFF;
    std::strcpy(p.input_name, "C:IN.DAT");
    std::strcpy(p.output_name, "C:OUT.DAT");
    for (int k = 1; k < 19; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "%c:WKMERGE%c.DAT", k < 10 ? 'C' : 'D', k < 10 ? '0' + k : 'A' + k - 10);
        // Stores the name as that of a file not made yet, so name() gives the drive letter alone
        // until mark_created.
        p.file_names[k].assign_work_name(name);
    }
}

// Equal bytes after the second encoding show that decoding lost nothing, but a mistake made alike
// in both directions would cancel out. The names, the byte count, the options and the keys are
// therefore compared in the records as well.
TEST(ParameterBlockCodec, EncodeDecodeEncodeGivesTheSameBytes) {
    const SavedJob jobs[] = {
        {"a new sort", sound_sort},
        {"a sort after its strings", [](SortParameters& p) {
             sound_sort(p);
             p.mode = 'M';
             p.string_count = 3;
             // Strings count from 1, because element 0 holds the low half of the input's byte
             // count. The lengths here are 212, 424 and 636.
             for (int s = 1; s <= 3; ++s) p.run_table[s] = 212 * s;
             // From here the slots stand in different states: 1 to 4 made, 5 to 9 without a drive
             // and so not in use, 10 not made but moved to another drive, the rest as sound_sort
             // left them.
             for (int k = 1; k <= 4; ++k) p.file_names[k].mark_created();
             for (int k = 5; k <= 9; ++k) p.file_names[k].clear_drive();
             p.file_names[10].set_drive('E');
         }},
        {"a resumed later pass", [](SortParameters& p) {
             sound_sort(p);
             p.mode = 'M';
             p.input_level = 10;
             p.pass_number = 2;
             // More strings than the 9 work files is sound for a sort, while the same in a merge
             // job is refused, as DamagedFilesAreRefused shows.
             p.string_count = 11;
             for (int s = 1; s <= 11; ++s) p.run_table[s] = uncounted_mark;
             // With the input level at 10 the files already made are those of slots 10 to 18.
             for (int k = 10; k <= 18; ++k) p.file_names[k].mark_created();
         }},
        {"a merged job whose output took a slot", [](SortParameters& p) {
             sound_sort(p);
             p.mode = 'M';
             p.job_state = job_state_merged;
             // This is no work file name and still passes the check: the job is merged and the
             // name is that of its output. C:IN2.DAT in the slot of an unmerged sort is refused.
             p.file_names[10].assign("C:OUT.DAT");  // "RGEA.DAT" stays behind its end
         }},
        {"a merge job", [](SortParameters& p) {
             sound_sort(p);
             p.method = 'm';
             p.mode = 'M';
             // A merge job has a string for each of its files, so both counts are set together.
             p.string_count = p.work_file_count = 3;
             for (int k = 1; k <= 3; ++k) p.run_table[k] = uncounted_mark;
             p.file_names[1].assign("C:A.TXT");
             p.file_names[2].assign("C:LONGER NAME.TXT");
             p.file_names[3].assign("E:C.TXT");
             // Shortens "C:IN.DAT" to "C" and leaves "IN.DAT" behind the new end; those bytes have
             // to survive the round trip too.
             std::strcpy(p.input_name, "C");
         }},
        {"a dBase III sort", [](SortParameters& p) {
             sound_sort(p);
             p.dbase_header[0] = 0x83;
             // The product is cut to a byte, so k = 37 gives 259 - 256 = 3. Neighbours differ, and
             // a shifted header would show.
             for (int k = 1; k < 521; ++k) p.dbase_header[k] = (unsigned char)(k * 7);
             p.dbase_header_length = 161;
         }},
        {"a dBase II sort", [](SortParameters& p) {
             sound_sort(p);
             p.dbase_header[0] = 2;
             // 521 is the whole of the header array, and the record length below is the largest
             // the check lets through, since 4097 is refused.
             p.dbase_header_length = 521;
             p.record_length = 4096;
         }},
        {"lines of every option", [](SortParameters& p) {
             sound_sort(p);
             // A length of 0 passes here because the header's first byte is 0; with a 2 there the
             // check refuses it.
             p.record_length = 0;
             p.max_record_length = 4095;
             p.options = known_options;
         }},
        {"delimited records from the user routine", [](SortParameters& p) {
             sound_sort(p);
             p.record_length = -1;
             // ':' passes as a drive because the input name starts with ':' as well; for an input
             // that is a file it is refused.
             p.input_drive = ':';
             std::strcpy(p.input_name, ":X");
             std::strcpy(p.output_name, ":Y");
         }},
        {"an input over 4 GB", [](SortParameters& p) {
             sound_sort(p);
             // The value is above INT32_MAX, so the element turns negative. Its bits still count
             // as unsigned: with the high part below, the input has 0xFEDC89ABCDEF bytes.
             p.run_table[0] = (int32_t)0x89ABCDEF;
             p.input_bytes_high = 0xFEDC;
         }},
        {"no job", [](SortParameters& p) { p = SortParameters{}; }},
    };
    for (const SavedJob& c : jobs) {
        SCOPED_TRACE(c.name);
        Job job;
        c.shape(job.params);
        unsigned char first[parameter_block_size], second[parameter_block_size];
        encode_parameters(job.params, first);
        Job read;
        // A null result means that the check found nothing wrong; otherwise it is the text of the
        // complaint.
        EXPECT_EQ(decode_parameters(first, parameter_block_size, read), nullptr);
        encode_parameters(read.params, second);
        EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
        for (int k = 0; k < 19; ++k) EXPECT_STREQ(read.params.file_names[k].name(), job.params.file_names[k].name()) << k;
        EXPECT_EQ(read.input_bytes(), job.input_bytes());
        EXPECT_EQ(read.params.options, job.params.options);
        EXPECT_EQ(std::memcmp(read.params.key_table, job.params.key_table, sizeof job.params.key_table), 0);
    }
    // Whatever the bytes, the record gives them back (a block may hold bytes no run of
    // today writes; a later save must not change them).
    unsigned char noise[parameter_block_size], again[parameter_block_size];
    // 131 is odd, so any 256 bytes in a row take every value once: 7, 138, 13 and so on.
    for (int k = 0; k < parameter_block_size; ++k) noise[k] = (unsigned char)(k * 131 + 7);
    SortParameters block;
    // Decodes without the check, which would refuse these bytes: the method at offset 10520 comes
    // out as 'O'.
    decode_parameter_block(noise, block);
    encode_parameters(block, again);
    EXPECT_EQ(std::memcmp(noise, again, sizeof noise), 0);
}

// A slot's accessors: the name the file layer takes before and after the file is made.
TEST(FileSlot, TheNameBeforeAndAfterTheFileIsMade) {
    FileSlot slot{};
    EXPECT_FALSE(slot.in_use());
    EXPECT_STREQ(slot.name(), "");
    slot.assign_work_name("C:WKMERGE3.DAT");
    EXPECT_TRUE(slot.in_use());
    EXPECT_FALSE(slot.created());
    // The NUL in the colon's place ends the string after the drive.
    EXPECT_STREQ(slot.name(), "C");
    char made[file_name_size];
    // Puts the whole name into the caller's buffer while name() still gives the drive alone, so a
    // file can be created before its slot is marked.
    slot.made_name(made);
    EXPECT_STREQ(made, "C:WKMERGE3.DAT");
    slot.set_drive('E');
    // Puts the ':' back, which joins the drive set just before with the rest of the name that was
    // kept behind the NUL.
    slot.mark_created();
    EXPECT_TRUE(slot.created());
    EXPECT_STREQ(slot.name(), "E:WKMERGE3.DAT");
    slot.clear_drive();
    EXPECT_FALSE(slot.in_use());
    slot.assign("C:OUT");  // the output took the slot: the bytes after its end stay
    EXPECT_STREQ(slot.name(), "C:OUT");
    unsigned char bytes[file_name_size];
    slot.store(bytes);
    // "C:OUT" and its NUL cover bytes 0 to 5 of "E:WKMERGE3.DAT", so "RGE3.DAT" from byte 6 on is
    // still there. The 15th byte is the old name's NUL.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 15), std::string("C:OUT\0RGE3.DAT", 15));
}

}  // namespace

namespace {

// The whole block as a string with its NULs, ready to compare with a file's contents or to write
// as one.
std::string encoded(const SortParameters& block) {
    unsigned char bytes[parameter_block_size];
    encode_parameters(block, bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

// Runs each test in a fresh working directory.
class ParameterFileTest : public ::testing::Test {
protected:
    // The parameter files are opened by bare names, so the working directory decides which ones a
    // test meets. It belongs to the whole process, and TearDown leaves it before dir is destroyed.
    void SetUp() override { ASSERT_EQ(chdir(dir.path().c_str()), 0); }
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    // A small sound job: one character key on fixed records of 80 bytes.
    void fill_sound_job() {
        fill_fixed_sort_block(&block, 's');
        for (int k = 1; k < 19; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, "C:WKMERGE%c.DAT", k < 10 ? '0' + k : 'A' + k - 10);
            // Unlike assign_work_name, this stores the name with its ':', so name() gives it in
            // full at once.
            block.file_names[k].assign(name);
        }
    }

    TempDir dir;
    Job job;
    // Refers into job, which must be declared before it. Assigning SortParameters{} to block
    // therefore clears the job's own parameters.
    SortParameters& block = job.params;
};

TEST_F(ParameterFileTest, SaveWritesTheBlockByteForByteAndLoadReadsItBack) {
    fill_sound_job();
    block.run_table[0] = 123456;
    block.run_table[1024] = -7;
    std::strcpy(block.saved_replies + 1, "A B ");
    block.saved_replies[0] = (char)0xFF;
    EXPECT_GOES_ON(save_parameters(job));
    std::string file = read_file(dir.file("SORTPARM.DAT"));
    // An ASSERT, since the substr below would throw on a file shorter than its offset.
    ASSERT_EQ(file.size(), 10532u);
    EXPECT_EQ(file, encoded(block));
    // The end mark 26, the options and the two high bytes of the input's size, the last four bytes
    // of the block.
    EXPECT_EQ(file.substr(10528), std::string("\x1a\0\0\0", 4));
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.TMP")));

    // Clears the record, so that what is compared next can come from the file alone.
    block = SortParameters{};
    unsigned char buffer[dbase_work_buffer_size];
    EXPECT_GOES_ON(load_parameters(job, buffer));
    EXPECT_EQ(encoded(block), file);
    EXPECT_EQ(block.run_table[1024], -7);
    EXPECT_STREQ(block.file_names[10].name(), "C:WKMERGEA.DAT");
}

// input_bytes is 48 bits: the low 32 in element 0 of the run table, the high 16 at bytes
// 10530-10531. A count under 2 GB leaves those bytes 0, as a 32-bit count had them.
TEST_F(ParameterFileTest, InputBytesKeepTheirHighBitsInTheReservedBytes) {
    struct BytesCase {
        int64_t input_bytes;
        // Exactly four chars with no closing NUL, which is why the comparisons pass the length.
        const char low[4];   // bytes 0-3 of the file
        const char high[2];  // bytes 10530-10531
    };
    // 123456 is 0x0001E240, stored as 40 E2 01 00. 5000000000 is 0x12A05F200: the low half is 00
    // F2 05 2A and the 1 goes to the high bytes. At 2 to the 31st the low half has its top bit set
    // and must not be read back as negative.
    const BytesCase cases[] = {
        {123456, {'\x40', '\xE2', '\x01', 0}, {0, 0}},
        {INT32_MAX, {'\xFF', '\xFF', '\xFF', '\x7F'}, {0, 0}},
        {(int64_t)1 << 31, {0, 0, 0, '\x80'}, {0, 0}},
        {5000000000LL, {0, '\xF2', '\x05', '\x2A'}, {1, 0}},
        {((int64_t)0xABCD << 32) | 7, {7, 0, 0, 0}, {'\xCD', '\xAB'}},
    };
    for (const BytesCase& c : cases) {
        fill_sound_job();
        job.set_input_bytes(c.input_bytes);
        EXPECT_GOES_ON(save_parameters(job));
        std::string file = read_file(dir.file("SORTPARM.DAT"));
        ASSERT_EQ(file.size(), 10532u);
        EXPECT_EQ(file.substr(0, 4), std::string(c.low, 4)) << c.input_bytes;
        EXPECT_EQ(file.substr(10530), std::string(c.high, 2)) << c.input_bytes;
        block = SortParameters{};
        unsigned char buffer[dbase_work_buffer_size];
        EXPECT_GOES_ON(load_parameters(job, buffer));
        EXPECT_EQ(job.input_bytes(), c.input_bytes);
    }
}

TEST_F(ParameterFileTest, LoadFindsTheFileInAnyCase) {
    fill_sound_job();
    std::string bytes = encoded(block);
    write_file(dir.file("SortParm.Dat"), bytes);
    block = SortParameters{};
    unsigned char buffer[dbase_work_buffer_size];
    EXPECT_GOES_ON(load_parameters(job, buffer));
    EXPECT_EQ(block.record_length, 80);
    // A save replaces that file rather than making a second one.
    EXPECT_GOES_ON(save_parameters(job));
    // The name found in the directory is kept, in its own case.
    EXPECT_TRUE(file_exists(dir.file("SortParm.Dat")));
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT")));
}

TEST_F(ParameterFileTest, DbaseThreeHeaderGoesToItsOwnFile) {
    fill_sound_job();
    block.dbase_header[0] = 0x83;
    block.dbase_header_length = 161;
    unsigned char header[dbase_work_buffer_size] = {0};
    header[0] = 0x83;
    // The low byte of the header length in a dBase III header; it agrees with dbase_header_length
    // above.
    header[8] = 161;
    for (int i = 32; i < 161; ++i) header[i] = (unsigned char)i;
    write_file(dir.file("SORTPARM.DAT"), "an earlier job's block");
    // Must run before save_parameters: it removes the block already there, so calling it
    // afterwards would delete the job just saved.
    EXPECT_GOES_ON(save_dbase3_header(job, header));
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT")));  // never resumed with this header
    EXPECT_GOES_ON(save_parameters(job));
    // The header's 161 bytes are written, not the whole work buffer.
    EXPECT_EQ(read_file(dir.file("db3parm.dat")), std::string(reinterpret_cast<char*>(header), 161));
    unsigned char loaded[dbase_work_buffer_size] = {0};
    block = SortParameters{};
    // With a dBase III header in the block, the load also fills the buffer from db3parm.dat.
    EXPECT_GOES_ON(load_parameters(job, loaded));
    EXPECT_EQ(std::memcmp(loaded, header, 161), 0);
    ASSERT_TRUE(delete_parameter_files().is_ok());
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT")));
    EXPECT_FALSE(file_exists(dir.file("db3parm.dat")));
}

struct DamageCase {
    const char* what;
    void (*damage)(SortParameters&);
    // The middle part of the message, used inside a regular expression.
    const char* message;
};

TEST_F(ParameterFileTest, DamagedFilesAreRefused) {
    // Values stand just past a limit where there is one: 33 keys for a table of 32, 10 work files
    // where 9 pass, '[' and '@' next to 'Z' and 'A', and 0x10 as the first bit outside the known
    // options.
    const DamageCase cases[] = {
        {"key count 0", [](SortParameters& p) { p.key_count = 0; }, "the key count is out of range"},
        {"key count 33", [](SortParameters& p) { p.key_count = 33; }, "the key count is out of range"},
        {"string count", [](SortParameters& p) { p.string_count = 1024; }, "the string count is out of range"},
        {"negative strings", [](SortParameters& p) { p.string_count = -1; }, "the string count is out of range"},
        {"work files", [](SortParameters& p) { p.work_file_count = 10; }, "the work file count is out of range"},
        {"input level", [](SortParameters& p) { p.input_level = 2; }, "the input level is neither 1 nor 10"},
        {"header length", [](SortParameters& p) { p.dbase_header_length = 9401; }, "the dBase header length is out of range"},
        {"negative header", [](SortParameters& p) { p.dbase_header_length = -1; }, "the dBase header length is out of range"},
        {"work name", [](SortParameters& p) {
             unsigned char name[file_name_size];
             // Fills the slot to its last byte, leaving no NUL that could end the name.
             std::memset(name, 'X', sizeof name);
             p.file_names[18].load(name);
         }, "a work file name is not terminated"},
        {"input name", [](SortParameters& p) { std::memset(p.input_name, 'X', 256); }, "the input name is not terminated"},
        {"output name", [](SortParameters& p) { std::memset(p.output_name, 'X', 256); }, "the output name is not terminated"},
        {"saved replies", [](SortParameters& p) { std::memset(p.saved_replies + 1, 'X', 127); }, "the saved replies are not terminated"},
        {"sequence 0", [](SortParameters& p) { p.key_table[0].sequence = 0; }, "a key is neither ascending nor descending"},
        {"sequence 1283", [](SortParameters& p) { p.key_table[0].sequence = 1283; }, "a key is neither ascending nor descending"},
        {"upper-case method", [](SortParameters& p) { p.method = 'S'; }, "the method is none of s, q, h and m"},
        {"unknown method", [](SortParameters& p) { p.method = 'x'; }, "the method is none of s, q, h and m"},
        {"mode 0", [](SortParameters& p) { p.mode = 0; }, "the mode is neither S nor M"},
        {"lower-case mode", [](SortParameters& p) { p.mode = 'm'; }, "the mode is neither S nor M"},
        {"unknown job state", [](SortParameters& p) { p.job_state = 2; }, "the job state is unknown"},
        {"unknown option", [](SortParameters& p) { p.options = 0x10; }, "the options byte holds an unknown option"},
        {"level 1 drive", [](SortParameters& p) { p.level1_drive = 'c'; }, "a merge drive is not a letter from A to Z"},
        {"level 2 drive ':'", [](SortParameters& p) { p.level2_drive = ':'; }, "a merge drive is not a letter from A to Z"},
        {"level 2 drive '['", [](SortParameters& p) { p.level2_drive = '['; }, "a merge drive is not a letter from A to Z"},
        {"input drive", [](SortParameters& p) { p.input_drive = '@'; }, "the input drive is not a letter from A to Z"},
        {"input drive ':' of a file", [](SortParameters& p) { p.input_drive = ':'; }, "the input drive is not a letter from A to Z"},
        {"record length 4097", [](SortParameters& p) { p.record_length = 4097; }, "the record length is out of range"},
        {"dBase II record length 4097", [](SortParameters& p) { p.record_length = 4097; p.dbase_header[0] = 2; },
         "the record length is out of range"},
        {"dBase II record length 0", [](SortParameters& p) { p.record_length = 0; p.dbase_header[0] = 2; },
         "the record length is out of range"},
        {"a user's file in a sort's slot", [](SortParameters& p) { p.file_names[2].assign("C:IN2.DAT"); },
         "a work file name is none of the sort's"},
        {"a merge job of more strings than files", [](SortParameters& p) {
             p.method = 'm';
             p.mode = 'M';
             p.string_count = 3;
             p.work_file_count = 2;
         }, "the string count does not fit the merge job"},
    };
    for (const DamageCase& c : cases) {
        // Starts over from the sound job, so that the message answers to this case's damage.
        fill_sound_job();
        c.damage(block);
        // Writes the damaged block straight to the file, so it is the load that meets it.
        write_parameter_file(dir.file("SORTPARM.DAT"), block);
        std::string expected = std::string("SORTPARM\\.DAT is damaged: ") + c.message + "\\.\n";
        unsigned char buffer[dbase_work_buffer_size];
        SCOPED_TRACE(c.what);
        EXPECT_STOPS(status_of(load_parameters(job, buffer)), 4, expected);
    }
}

// Every method and mode a job can save passes, and so does the ':' input drive of a sort
// from the user input routine, which its first pass compares.
TEST_F(ParameterFileTest, EveryJobKindPassesTheCheck) {
    for (char method : {'s', 'q', 'h', 'm'}) {
        for (char mode : {'S', 'M'}) {
            fill_sound_job();
            block.method = method;
            block.mode = mode;
            block.level1_drive = 'A';
            block.level2_drive = 'Z';
            // Every option bit at once, 0x0F, must pass for any method and mode.
            block.options = known_options;
            // A merge job needs a string count that fits its files, and its slots hold the user's
            // files in place of work names.
            if (method == 'm') {
                block.string_count = block.work_file_count = 2;
                block.file_names[1].assign("C:A.DAT");
                block.file_names[2].assign("C:B.DAT");
            }
            EXPECT_EQ(check_parameters(job), nullptr) << method << mode;
        }
    }
    fill_sound_job();
    std::strcpy(block.input_name, ":X");
    block.input_drive = ':';
    EXPECT_EQ(check_parameters(job), nullptr);
}

TEST_F(ParameterFileTest, ShortFilesAreRefused) {
    fill_sound_job();
    // One byte less than a block, the smallest shortage there is.
    write_file(dir.file("SORTPARM.DAT"), encoded(block).substr(0, 10531));
    unsigned char buffer[dbase_work_buffer_size];
    EXPECT_STOPS(status_of(load_parameters(job, buffer)), 4,
                "SORTPARM\\.DAT is damaged: the file is shorter than 10532 bytes\\.\n");

    fill_sound_job();
    // The block itself is whole here; the fault lies in the second file, which has 100 bytes where
    // the header length asks for 161.
    block.dbase_header[0] = 3;
    block.dbase_header_length = 161;
    write_parameter_file(dir.file("SORTPARM.DAT"), block);
    write_file(dir.file("db3parm.dat"), std::string(100, '\0'));
    EXPECT_STOPS(status_of(load_parameters(job, buffer)), 4,
                "SORTPARM\\.DAT is damaged: db3parm\\.dat is shorter than the dBase header length\\.\n");
}

TEST_F(ParameterFileTest, ABlockWithoutAJobIsNotChecked) {
    // A method of 0 stands for no job. The key count and the mode are 0 too and would be refused
    // in a block that holds one.
    write_file(dir.file("SORTPARM.DAT"), std::string(10532, '\0'));
    unsigned char buffer[dbase_work_buffer_size];
    EXPECT_GOES_ON(load_parameters(job, buffer));
    EXPECT_EQ(block.method, 0);
}

}  // namespace
