// The job parameter block: its layout, Save and Load, and the checks of a loaded file.
#include "control/parameters.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "test_support.h"

namespace {

// The name is there only to tell which field moved when a check fails.
struct FieldOffset {
    const char* name;
    size_t offset;
    size_t expected;
};

// A saved block is this structure's 10,532 bytes, so moving, widening or padding a member would
// make files saved earlier read wrongly. A change that fails here changes the file format.
TEST(SortParametersLayout, EveryFieldStandsAtItsOffset) {
    // Neighbouring offsets also fix the sizes between them: key_table has 4492 - 4108 = 384 bytes,
    // room for 32 entries of 12, and input_name has 10133 - 9877 = 256. Several fields stand at
    // odd offsets, such as file_names at 5013, so a member that needs alignment cannot be put
    // there without shifting the rest.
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
        {"reserved1", offsetof(SortParameters, reserved1), 10525},
        {"mode", offsetof(SortParameters, mode), 10526},
        {"hard_disk_mode", offsetof(SortParameters, hard_disk_mode), 10527},
        {"end_mark", offsetof(SortParameters, end_mark), 10528},
        {"reserved2", offsetof(SortParameters, reserved2), 10529},
        {"KeyField.compare", offsetof(KeyField, compare), 0},
        {"KeyField.start", offsetof(KeyField, start), 4},
        {"KeyField.sequence", offsetof(KeyField, sequence), 6},
        {"KeyField.length", offsetof(KeyField, length), 8},
        {"KeyField.type", offsetof(KeyField, type), 9},
        {"KeyField.reserved", offsetof(KeyField, reserved), 10},
    };
    // EXPECT goes on after a failure, so one misplaced member reports every field it has shifted.
    for (const FieldOffset& f : table) EXPECT_EQ(f.offset, f.expected) << f.name;
    // The sizes catch what offsets cannot: bytes added after the last member, or padding at the
    // end.
    EXPECT_EQ(sizeof(SortParameters), 10532u);
    EXPECT_EQ(sizeof(KeyField), 12u);
    // 19 names of 256 bytes are 4864, the distance from file_names to input_name.
    EXPECT_EQ(sizeof(params.file_names), 19u * 256u);
}

}  // namespace
