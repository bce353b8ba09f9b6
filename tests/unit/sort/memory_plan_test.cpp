// The memory plan as a function of the memory figure T, the input size S, the record
// length L and the -U / -F settings.
#include "sort/memory_plan.h"

#include <gtest/gtest.h>

#include <string>

#include "job/job.h"
#include "status_checks.h"

using namespace morva;

namespace {

// The tests feed a memory figure, an input size, a record length and the two settings to
// plan_memory, and compare the returned buffer size, buffer count and pointer count, and the text
// on standard error, with figures worked out by hand. Each row starts from a fresh Job, so no
// setting leaks from one case to the next. The large table covers plans that succeed, a separate
// test covers a machine where even the default share is too small, and the last one covers
// kilobyte figures that are refused.
struct PlanCase {
    const char* label;
    int64_t memory, size;
    // 0 stands for lines, -1 for delimited lines, and a positive number for fixed records of that
    // many bytes.
    int length;
    // -1 means the setting was not given. Small values are percentages and large ones kilobytes:
    // in the rows below 50 is half of memory, while 500 is 512,000 bytes. 0 is a given value, not
    // an absent one, so it gets the too-small message.
    int32_t use, leave;
    // Console rows pass size 0, because the amount of input is not known beforehand; the plan must
    // then not treat 0 as a file that fits.
    bool console;
    MemoryPlan expected;
    std::string lines;  // standard error
};

// T = 100,000,000 gives M = 666,666 x U: 23,999,976 at the default 36 percent.
const std::string default_line = "100000000 bytes available for all tasks.  36000000 bytes will be used by sort.\n";
// Printed before the line that reports the share, so an expected text puts it in front of
// default_line.
const std::string too_small = "Memory setting too small, using defaults.\n";
const std::string large_line = "20000000000 bytes available for all tasks.  7200000000 bytes will be used by sort.\n";
constexpr int32_t T = 100000000;
// The division by 150 comes before the multiplication by the percentage: 100,000,000 / 150 =
// 666,666, times 36 = 23,999,976. Two thirds of 36,000,000 taken directly would be 24 bytes more
// and would shift the boundary rows.
constexpr int32_t M = 23999976;

// Lines that do not fit get sixteen buffers of M / 16 and M / 8 pointers. Fixed records draw on
// the whole share at L + 4 bytes each: 36,000,000 / 104 = 346,153 records, a buffer of 34,615,300
// bytes. A file of one to two buffers is halved instead: 500,000 records give 250,000 + 5
// pointers, and 40,000,000 bytes of lines give 20,000,000 + 1,024 bytes over sixteen buffers. For
// the 99 percent row, 97,656K / 100 = 976, times 99 = 96,624K.
const PlanCase cases[] = {
    {"unknown memory keeps the start values", 0, 5000000, 0, -1, -1, false, {160000, 16, 256003}, ""},
    {"negative memory too, whatever the settings", -5, 5000000, 80, 50, 10, false, {160000, 16, 256003}, ""},
    {"lines that fit: one buffer one byte larger", T, 1000000, 0, -1, -1, false, {1000001, 1, 125064}, default_line},
    {"delimited lines that fit", T, M - 1, -1, -1, -1, false, {M, 1, M / 8 + 64}, default_line},
    {"fixed records that fit: L + 1 bytes more", T, 1000000, 100, -1, -1, false, {1000101, 1, 125076}, default_line},
    {"exactly M bytes does not fit", T, M, 0, -1, -1, false, {M / 16, 16, M / 8}, default_line},
    {"lines between 1.25 M and 2 M: two equal chunks", T, 40000000, 0, -1, -1, false, {1250064, 16, 2500128},
     default_line},
    {"lines of 2 M or more keep M", T, 2 * M, 0, -1, -1, false, {M / 16, 16, M / 8}, default_line},
    {"fixed records between one and two buffers: two equal chunks", T, 50000000, 100, -1, -1, false,
     {25000500, 1, 250005}, default_line},
    {"fixed records of more than two buffers", T, 100000000, 100, -1, -1, false, {34615300, 1, 346153},
     default_line},
    {"fixed records: no more pointers than the file's records and 5", T, 30000000, 100, -1, -1, false,
     {30000500, 1, 300005}, default_line},
    {"-F40 gives 60 percent", T, 100000000, 0, -1, 40, false, {39999960 / 16, 16, 39999960 / 8},
     "100000000 bytes available for all tasks.  60000000 bytes will be used by sort.\n"},
    {"-U and -F both given: -F is ignored", T, 100000000, 0, 50, 10, false, {33333300 / 16, 16, 33333300 / 8},
     "100000000 bytes available for all tasks.  50000000 bytes will be used by sort.\n"},
    // Kilobytes are used as they stand: 51,200,000 bytes, M = two thirds of them.
    {"-U in kilobytes", T, 100000000, 0, 50000, -1, false, {34133333 / 16, 16, 34133333 / 8},
     "100000000 bytes available for all tasks.  51200000 bytes will be used by sort.\n"},
    {"-U above memory uses 99 percent", T, 200000000, 0, 200000, -1, false, {65999934 / 16, 16, 65999934 / 8},
     "200000K bytes of memory is not available, using 96624K.\n"
     "100000000 bytes available for all tasks.  99000000 bytes will be used by sort.\n"},
    {"-F in kilobytes", T, 100000000, 0, -1, 50000, false, {32533333 / 16, 16, 32533333 / 8},
     "100000000 bytes available for all tasks.  48800000 bytes will be used by sort.\n"},
    {"-F above memory uses the defaults", T, 100000000, 0, -1, 200000, false, {M / 16, 16, M / 8},
     "Not enough memory to leave 200000K free, using defaults.\n" + default_line},
    {"-U0 cannot hold a record: defaults", T, 100000000, 0, 0, -1, false, {M / 16, 16, M / 8},
     too_small + default_line},
    // Less than 1 percent: 512,000 bytes, 511,999 of them for records of 100 bytes and pointers.
    {"-U in kilobytes below 1 percent", T, 100000000, 100, 500, -1, false, {492300, 1, 4923},
     "100000000 bytes available for all tasks.  512000 bytes will be used by sort.\n"},
    {"-F in kilobytes leaving less than 1 percent", T, 100000000, 0, -1, 97000, false, {448000 / 16, 16, 448000 / 8},
     "100000000 bytes available for all tasks.  672000 bytes will be used by sort.\n"},
    {"console lines are planned as not fitting", T, 0, 0, -1, -1, true, {M / 16, 16, M / 8}, default_line},
    {"console fixed records: no cap by size", T, 0, 80, -1, -1, true, {428571 * 80, 1, 428571}, default_line},
    {"a small machine at 1 percent", 3000000, 20000000, 0, 1, -1, false, {1250, 16, 2500},
     "3000000 bytes available for all tasks.  30000 bytes will be used by sort.\n"},
    // Beyond 2 GB the figure is used as it is; no buffer passes 2 GB less its guard.
    {"lines of 3 GB that fit 20 GB: sixteen buffers and room for each one's unfinished line", 20000000000LL,
     3000000000LL, 0, -1, -1, false, {200000001, 16, 375000064}, large_line},
    {"fixed records of 3 GB that fit 20 GB: two buffers of whole records", 20000000000LL, 3000000000LL, 100, -1,
     -1, false, {2147479200, 2, 30000005}, large_line},
    {"lines of 3 GB on 8 GB: two equal chunks", 8000000000LL, 3000000000LL, 0, -1, -1, false,
     {1500001024 / 16, 16, 1500001024 / 8},
     "8000000000 bytes available for all tasks.  2880000000 bytes will be used by sort.\n"},
    {"console fixed records on 20 GB: one buffer of whole records", 20000000000LL, 0, 100, -1, -1, true,
     {2147479200, 1, 21474797}, large_line},
};

TEST(MemoryPlan, FollowsTheFiguresAndSettings) {
    for (const PlanCase& c : cases) {
        Job job;
        job.figures.use_memory = c.use;
        job.figures.leave_free = c.leave;
        // The capture has to begin before the call, since the messages are written while the plan
        // is made, and it must end within the same pass because googletest allows one capture of a
        // stream at a time.
        testing::internal::CaptureStderr();
        MemoryPlan plan = value_of(plan_memory(job, c.memory, c.size, c.length, c.console));
        std::string err = testing::internal::GetCapturedStderr();
        // EXPECT rather than ASSERT lets the remaining figures and rows run after a mismatch; the
        // label tells which row failed.
        EXPECT_EQ(plan.buffer_size, c.expected.buffer_size) << c.label;
        EXPECT_EQ(plan.buffer_count, c.expected.buffer_count) << c.label;
        EXPECT_EQ(plan.pointer_count, c.expected.pointer_count) << c.label;
        // The whole text is compared, so an additional, missing or reordered message fails the row
        // even when the plan is right.
        EXPECT_EQ(err, c.lines) << c.label;
    }
}

// Neither 1 percent of 1,000 bytes nor the default 36 percent can hold a record of 4,000 bytes, so
// the plan falls back twice: first to the default share, then to the start values. It still
// succeeds, unlike a kilobyte figure that is too small.
TEST(MemoryPlan, AMachineTooSmallForAnyShareSortsWithTheStartValues) {
    Job job;
    job.figures.use_memory = 1;
    testing::internal::CaptureStderr();
    MemoryPlan plan = value_of(plan_memory(job, 1000, 5000, 4000, false));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(plan.buffer_size, 160000);
    EXPECT_EQ(plan.buffer_count, 16);
    EXPECT_EQ(plan.pointer_count, 256003);
    // The second line reports the default share, 360 bytes, although the plan ends up with the
    // larger start values.
    EXPECT_EQ(err,
              "Memory setting too small, using defaults.\n"
              "1000 bytes available for all tasks.  360 bytes will be used by sort.\n");
}

// A figure in kilobytes is used as it stands, so one whose plan cannot hold a record is
// refused (exit code 4) rather than replaced by the default share. Records of 4,096 bytes
// need 3 pointers and 12,300 bytes (13K); console lines a 4,097-byte buffer of sixteen (97K).
TEST(MemoryPlan, KilobytesTooFewForOneRecordAreRefused) {
    struct RefusalCase {
        const char* label;
        int64_t memory, size;
        int length;
        // Always in kilobytes here: 97,644 x 1,024 = 99,987,456, which leaves 12,544 of T.
        int32_t leave;
        bool console;
        const char* refusal;  // nullptr: the plan holds a record
    };
    // The rows come in pairs on either side of the limit. One kilobyte more left free drops 12,544
    // bytes to 11,520, below the 12,300 needed. The message rounds what is left down (11.25 to
    // 11K) and what is needed up (12.01 to 13K). The same 30,400 bytes do for lines of a file but
    // not for the console, where 16 x 4,097 = 65,552 bytes of buffers are two thirds of the share,
    // making 98,328 bytes or 97K.
    const RefusalCase refusals[] = {
        {"records of 4,096 bytes, 12,544 bytes left", T, 100000000, 4096, 97644, false, nullptr},
        {"records of 4,096 bytes, 11,520 bytes left", T, 100000000, 4096, 97645, false,
         "Not enough memory to leave 97645K free: 11K is less than the 13K this job needs.\n"},
        {"lines of a file, 30,400 bytes left", 3000000, 20000000, 0, 2900, false, nullptr},
        {"console lines, 30,400 bytes left", 3000000, 0, 0, 2900, true,
         "Not enough memory to leave 2900K free: 29K is less than the 97K this job needs.\n"},
    };
    for (const RefusalCase& c : refusals) {
        Job job;
        job.figures.leave_free = c.leave;
        if (c.refusal == nullptr) {
            testing::internal::CaptureStderr();
            value_of(plan_memory(job, c.memory, c.size, c.length, c.console));
            std::string err = testing::internal::GetCapturedStderr();
            // Only the absence of a refusal matters in these rows; the usual line about the share
            // may be printed.
            EXPECT_EQ(err.find("this job needs"), std::string::npos) << c.label << err;
        } else {
            // Adds the row's label to failures reported from inside the macro.
            SCOPED_TRACE(c.label);
            // The anchors make the pattern cover the entire message, so text before or after it
            // fails the row.
            EXPECT_STOPS(status_of(plan_memory(job, c.memory, c.size, c.length, c.console)), 4,
                         std::string("^") + c.refusal + "$");
        }
    }
}

}  // namespace
