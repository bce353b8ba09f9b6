#include "keys/missing_fields.h"

#include <cstdint>
#include <cstdio>

#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/delimited_fields.h"
#include "keys/numeric_keys.h"

namespace morva {

namespace {

int64_t records_lacking[key_table_size];  // by key: the records whose first missing key field it is
int64_t records_lacking_any = 0;

}  // namespace

unsigned check_key_fields(const unsigned char* record) {
    const int keys = params.key_count - 1;
    unsigned found = 0;
    for (int k = 0; k < keys && k < key_table_size; ++k) {
        int length;
        const KeyField& key = params.key_table[k];
        if (find_field(record, key.start, &length) == nullptr) found |= key_field_missing;
        else if (key.type == '9' && length > numeric_key_size) found |= numeral_too_long;
    }
    return found;
}

void note_missing_key_fields(const unsigned char* record) {
    const int keys = params.key_count - 1;
    for (int k = 0; k < keys && k < key_table_size; ++k) {
        int length;
        const int field = params.key_table[k].start;
        if (find_field(record, field, &length) != nullptr) continue;
        if (records_lacking_any < shown_missing_field_records) warn_missing_field(record, field);
        ++records_lacking[k];
        ++records_lacking_any;
        return;
    }
}

void report_missing_key_fields() {
    if (records_lacking_any <= shown_missing_field_records) return;
    const int keys = params.key_count - 1;
    for (int k = 0; k < keys && k < key_table_size; ++k) {
        if (records_lacking[k] == 0) continue;
        std::printf("Warning field %d not present in %lld records.\n", params.key_table[k].start + 1,
                    (long long)records_lacking[k]);
    }
}

void reset_missing_key_fields() {
    for (int64_t& count : records_lacking) count = 0;
    records_lacking_any = 0;
}

}  // namespace morva
