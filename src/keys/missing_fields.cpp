/*
 * Walks the job's key table over one delimited record at a time, looking for absent key fields.
 * Checking leaves the job unchanged, while noting adds to counts kept in the job, which the report
 * reads after the last record is noted.
 */
#include "keys/missing_fields.h"

#include <cstdint>
#include <cstdio>

#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/delimited_fields.h"
#include "keys/numeric_keys.h"

namespace morva {

static_assert(sizeof(MissingFieldCounts::by_key) / sizeof(int64_t) == key_table_size, "a count for every key");

unsigned check_key_fields(const Job& job, const unsigned char* record) {
    const SortParameters& block = job.params;
    const int keys = block.key_count - 1;
    unsigned found = 0;
    // The loop runs on after a finding, so one record can return both bits.
    for (int k = 0; k < keys && k < key_table_size; ++k) {
        int length;
        const KeyField& key = block.key_table[k];
        if (find_field(record, key.start, &length) == nullptr) found |= key_field_missing;
        else if (key.type == '9' && length > numeric_key_size) found |= numeral_too_long;
    }
    return found;
}

void note_missing_key_fields(Job& job, const unsigned char* record) {
    const SortParameters& block = job.params;
    MissingFieldCounts& counts = job.missing_fields;
    const int keys = block.key_count - 1;
    for (int k = 0; k < keys && k < key_table_size; ++k) {
        int length;
        const int field = block.key_table[k].start;
        if (find_field(record, field, &length) != nullptr) continue;
        // Tested before the count is raised: 0 to 9 warn, and the eleventh record is only counted.
        if (counts.any < shown_missing_field_records) warn_missing_field(record, field);
        ++counts.by_key[k];
        ++counts.any;
        // Stopping here keeps any a count of records; one lacking two key fields counts under the
        // earlier key only.
        return;
    }
}

void report_missing_key_fields(const Job& job) {
    const SortParameters& block = job.params;
    const MissingFieldCounts& counts = job.missing_fields;
    if (counts.any <= shown_missing_field_records) return;
    const int keys = block.key_count - 1;
    for (int k = 0; k < keys && k < key_table_size; ++k) {
        if (counts.by_key[k] == 0) continue;
        // The count includes the ten shown: 12 such records print 12, not 2.
        std::printf("Warning field %d not present in %lld records.\n", block.key_table[k].start + 1,
                    (long long)counts.by_key[k]);
    }
}

}  // namespace morva
