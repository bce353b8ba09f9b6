// Delimited records that lack a key field: the first ones are shown, the rest counted in
// the job, and the end of the run gives each field's count.
#include "keys/missing_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

using namespace morva;

namespace {

// A job of delimited records keyed on fields 2 and 4 (0-based 1 and 3).
Job keyed_job() {
    Job job;
    job.params.record_length = -1;
    job.params.key_count = 3;
    job.params.key_table[0] = KeyField{0, 1, -1, 10, 'C', {0, 0}};
    job.params.key_table[1] = KeyField{0, 3, -1, 10, '9', {0, 0}};
    return job;
}

const unsigned char* text(const char* record) { return reinterpret_cast<const unsigned char*>(record); }

TEST(MissingFields, CheckFindsAMissingFieldAndALongNumeral) {
    const Job job = keyed_job();
    const struct {
        const char* record;
        unsigned found;
    } cases[] = {
        {"a,b,c,7", 0},
        {"a,b,c", key_field_missing},
        {"a", key_field_missing},
        {"a,b,c,12345678901234567", numeral_too_long},
    };
    for (const auto& c : cases) EXPECT_EQ(check_key_fields(job, text(c.record)), c.found) << c.record;
}

TEST(MissingFields, TheFirstRecordsAreShownTheRestCountedByTheirFirstMissingField) {
    Job job = keyed_job();
    Job other = keyed_job();
    testing::internal::CaptureStdout();
    for (int k = 0; k < 12; ++k) note_missing_key_fields(job, text("a,b,c"));  // field 4 missing
    note_missing_key_fields(job, text("a"));                                // field 2 first
    note_missing_key_fields(job, text("a,b,c,1"));                          // nothing missing
    const std::string shown = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int k = 0; k < shown_missing_field_records; ++k)
        expected += "Warning field 4 not present in the following record:\na,b,c\n";
    EXPECT_EQ(shown, expected);

    testing::internal::CaptureStdout();
    report_missing_key_fields(job);
    report_missing_key_fields(other);  // another job noted nothing
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning field 2 not present in 1 records.\nWarning field 4 not present in 12 records.\n");
}

TEST(MissingFields, NoReportWhileEveryRecordWasShown) {
    Job job = keyed_job();
    testing::internal::CaptureStdout();
    for (int k = 0; k < shown_missing_field_records; ++k) note_missing_key_fields(job, text("a"));
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    report_missing_key_fields(job);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
