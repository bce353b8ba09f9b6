// The job parameter block: its layout, Save and Load, and the checks of a loaded file.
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

struct FieldOffset {
    const char* name;
    size_t offset;
    size_t expected;
};

TEST(SortParametersLayout, EveryFieldStandsAtItsOffset) {
    const FieldOffset table[] = {
        {"run_table", offsetof(SortParameters, run_table), 0},
        {"record_length", offsetof(SortParameters, record_length), 4100},
        {"string_count", offsetof(SortParameters, string_count), 4102},
        {"max_record_length", offsetof(SortParameters, max_record_length), 4104},
        {"dbase_header_length", offsetof(SortParameters, dbase_header_length), 4106},
        {"key_table", offsetof(SortParameters, key_table), 4108},
        {"dbase_header", offsetof(SortParameters, dbase_header), 4492},
        {"file_names", offsetof(SortParameters, file_names), 5013},
        {"input_name", offsetof(SortParameters, input_name), 9877},
        {"output_name", offsetof(SortParameters, output_name), 10133},
        {"saved_replies", offsetof(SortParameters, saved_replies), 10389},
        {"input_level", offsetof(SortParameters, input_level), 10517},
        {"pass_number", offsetof(SortParameters, pass_number), 10518},
        {"input_drive", offsetof(SortParameters, input_drive), 10519},
        {"method", offsetof(SortParameters, method), 10520},
        {"key_count", offsetof(SortParameters, key_count), 10521},
        {"work_file_count", offsetof(SortParameters, work_file_count), 10522},
        {"level1_drive", offsetof(SortParameters, level1_drive), 10523},
        {"level2_drive", offsetof(SortParameters, level2_drive), 10524},
        {"job_state", offsetof(SortParameters, job_state), 10525},
        {"mode", offsetof(SortParameters, mode), 10526},
        {"hard_disk_mode", offsetof(SortParameters, hard_disk_mode), 10527},
        {"end_mark", offsetof(SortParameters, end_mark), 10528},
        {"options", offsetof(SortParameters, options), 10529},
        {"input_bytes_high", offsetof(SortParameters, input_bytes_high), 10530},
        {"KeyField.compare", offsetof(KeyField, compare), 0},
        {"KeyField.start", offsetof(KeyField, start), 4},
        {"KeyField.sequence", offsetof(KeyField, sequence), 6},
        {"KeyField.length", offsetof(KeyField, length), 8},
        {"KeyField.type", offsetof(KeyField, type), 9},
        {"KeyField.reserved", offsetof(KeyField, reserved), 10},
    };
    for (const FieldOffset& f : table) EXPECT_EQ(f.offset, f.expected) << f.name;
    EXPECT_EQ(sizeof(SortParameters), 10532u);
    EXPECT_EQ(sizeof(KeyField), 12u);
    EXPECT_EQ(sizeof(params.file_names), 19u * 256u);
}

}  // namespace

namespace {

// Runs each test in a fresh working directory.
class ParameterFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(chdir(dir.path().c_str()), 0); }
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    // A small sound job: one character key on fixed records of 80 bytes.
    void fill_sound_job() {
        params = SortParameters{};
        params.method = 's';
        params.mode = 'S';
        params.key_count = 2;
        params.key_table[0] = KeyField{0, 0, -1, 10, 'C', {0, 0}};
        params.record_length = 80;
        params.input_level = 1;
        params.work_file_count = 9;
        params.level1_drive = params.level2_drive = 'C';
        params.input_drive = 'C';
        params.end_mark = 26;
        params.hard_disk_mode = 1;
        std::strcpy(params.input_name, "C:IN.DAT");
        std::strcpy(params.output_name, "C:OUT.DAT");
        for (int k = 1; k < 19; ++k) std::snprintf(params.file_names[k], file_name_size, "C:WKMERGE%c.DAT", k < 10 ? '0' + k : 'A' + k - 10);
    }

    TempDir dir;
    Job job;
    SortParameters& params = job.params;
};

TEST_F(ParameterFileTest, SaveWritesTheBlockByteForByteAndLoadReadsItBack) {
    fill_sound_job();
    params.run_table[0] = 123456;
    params.run_table[1024] = -7;
    std::strcpy(params.saved_replies + 1, "A B ");
    params.saved_replies[0] = (char)0xFF;
    EXPECT_GOES_ON(save_parameters(job));
    std::string file = read_file(dir.file("SORTPARM.DAT"));
    ASSERT_EQ(file.size(), 10532u);
    EXPECT_EQ(std::memcmp(file.data(), &params, sizeof params), 0);
    EXPECT_EQ(file.substr(10528), std::string("\x1a\0\0\0", 4));
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.TMP")));

    SortParameters saved = params;
    params = SortParameters{};
    unsigned char buffer[dbase_work_buffer_size];
    EXPECT_GOES_ON(load_parameters(job, buffer));
    EXPECT_EQ(std::memcmp(&saved, &params, sizeof params), 0);
}

// input_bytes is 48 bits: the low 32 in element 0 of the run table, the high 16 at bytes
// 10530-10531. A count under 2 GB leaves those bytes 0, as a 32-bit count had them.
TEST_F(ParameterFileTest, InputBytesKeepTheirHighBitsInTheReservedBytes) {
    struct BytesCase {
        int64_t input_bytes;
        const char low[4];   // bytes 0-3 of the file
        const char high[2];  // bytes 10530-10531
    };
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
        params = SortParameters{};
        unsigned char buffer[dbase_work_buffer_size];
        EXPECT_GOES_ON(load_parameters(job, buffer));
        EXPECT_EQ(job.input_bytes(), c.input_bytes);
    }
}

TEST_F(ParameterFileTest, LoadFindsTheFileInAnyCase) {
    fill_sound_job();
    std::string bytes(reinterpret_cast<const char*>(&params), sizeof params);
    write_file(dir.file("SortParm.Dat"), bytes);
    params = SortParameters{};
    unsigned char buffer[dbase_work_buffer_size];
    EXPECT_GOES_ON(load_parameters(job, buffer));
    EXPECT_EQ(params.record_length, 80);
    // A save replaces that file rather than making a second one.
    EXPECT_GOES_ON(save_parameters(job));
    EXPECT_TRUE(file_exists(dir.file("SortParm.Dat")));
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT")));
}

TEST_F(ParameterFileTest, DbaseThreeHeaderGoesToItsOwnFile) {
    fill_sound_job();
    params.dbase_header[0] = 0x83;
    params.dbase_header_length = 161;
    unsigned char header[dbase_work_buffer_size] = {0};
    header[0] = 0x83;
    header[8] = 161;
    for (int i = 32; i < 161; ++i) header[i] = (unsigned char)i;
    write_file(dir.file("SORTPARM.DAT"), "an earlier job's block");
    EXPECT_GOES_ON(save_dbase3_header(job, header));
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT")));  // never resumed with this header
    EXPECT_GOES_ON(save_parameters(job));
    EXPECT_EQ(read_file(dir.file("db3parm.dat")), std::string(reinterpret_cast<char*>(header), 161));
    unsigned char loaded[dbase_work_buffer_size] = {0};
    params = SortParameters{};
    EXPECT_GOES_ON(load_parameters(job, loaded));
    EXPECT_EQ(std::memcmp(loaded, header, 161), 0);
    delete_parameter_files();
    EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT")));
    EXPECT_FALSE(file_exists(dir.file("db3parm.dat")));
}

struct DamageCase {
    const char* what;
    void (*damage)(SortParameters&);
    const char* message;
};

TEST_F(ParameterFileTest, DamagedFilesAreRefused) {
    const DamageCase cases[] = {
        {"key count 0", [](SortParameters& p) { p.key_count = 0; }, "the key count is out of range"},
        {"key count 33", [](SortParameters& p) { p.key_count = 33; }, "the key count is out of range"},
        {"string count", [](SortParameters& p) { p.string_count = 1024; }, "the string count is out of range"},
        {"negative strings", [](SortParameters& p) { p.string_count = -1; }, "the string count is out of range"},
        {"work files", [](SortParameters& p) { p.work_file_count = 10; }, "the work file count is out of range"},
        {"input level", [](SortParameters& p) { p.input_level = 2; }, "the input level is neither 1 nor 10"},
        {"header length", [](SortParameters& p) { p.dbase_header_length = 9401; }, "the dBase header length is out of range"},
        {"negative header", [](SortParameters& p) { p.dbase_header_length = -1; }, "the dBase header length is out of range"},
        {"work name", [](SortParameters& p) { std::memset(p.file_names[18], 'X', 256); }, "a work file name is not terminated"},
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
        {"a user's file in a sort's slot", [](SortParameters& p) { std::strcpy(p.file_names[2], "C:IN2.DAT"); },
         "a work file name is none of the sort's"},
        {"a merge job of more strings than files", [](SortParameters& p) {
             p.method = 'm';
             p.mode = 'M';
             p.string_count = 3;
             p.work_file_count = 2;
         }, "the string count does not fit the merge job"},
    };
    for (const DamageCase& c : cases) {
        fill_sound_job();
        c.damage(params);
        write_parameter_file(dir.file("SORTPARM.DAT"), params);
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
            params.method = method;
            params.mode = mode;
            params.level1_drive = 'A';
            params.level2_drive = 'Z';
            params.options = known_options;
            if (method == 'm') {
                params.string_count = params.work_file_count = 2;
                std::strcpy(params.file_names[1], "C:A.DAT");
                std::strcpy(params.file_names[2], "C:B.DAT");
            }
            EXPECT_EQ(check_parameters(job), nullptr) << method << mode;
        }
    }
    fill_sound_job();
    std::strcpy(params.input_name, ":X");
    params.input_drive = ':';
    EXPECT_EQ(check_parameters(job), nullptr);
}

TEST_F(ParameterFileTest, ShortFilesAreRefused) {
    fill_sound_job();
    write_file(dir.file("SORTPARM.DAT"), std::string(reinterpret_cast<char*>(&params), 10531));
    unsigned char buffer[dbase_work_buffer_size];
    EXPECT_STOPS(status_of(load_parameters(job, buffer)), 4,
                "SORTPARM\\.DAT is damaged: the file is shorter than 10532 bytes\\.\n");

    fill_sound_job();
    params.dbase_header[0] = 3;
    params.dbase_header_length = 161;
    write_parameter_file(dir.file("SORTPARM.DAT"), params);
    write_file(dir.file("db3parm.dat"), std::string(100, '\0'));
    EXPECT_STOPS(status_of(load_parameters(job, buffer)), 4,
                "SORTPARM\\.DAT is damaged: db3parm\\.dat is shorter than the dBase header length\\.\n");
}

TEST_F(ParameterFileTest, ABlockWithoutAJobIsNotChecked) {
    write_file(dir.file("SORTPARM.DAT"), std::string(10532, '\0'));
    unsigned char buffer[dbase_work_buffer_size];
    EXPECT_GOES_ON(load_parameters(job, buffer));
    EXPECT_EQ(params.method, 0);
}

}  // namespace
