// Delimited field location: a field found lies inside its record, and delimited keys
// order records soundly (with the key prefix images agreeing). Input: the field number,
// a byte choosing the key's type and sequence, then records separated by line feeds.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "job/job.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/delimited_fields.h"

using namespace morva;

namespace {

constexpr size_t guard = 4352;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    if (size < 2) return 0;
    const int field_number = data[0] % 64;
    const uint8_t choice = data[1];
    std::vector<std::vector<unsigned char>> records;
    std::vector<unsigned char> current;
    for (size_t i = 2; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            current.resize(current.size() + 2 + guard, 0);  // text, the two NULs of its line end, the guard
            records.push_back(current);
            current.clear();
            if (records.size() == 4) break;
        } else if (data[i] != 0) {
            current.push_back(data[i]);
        }
    }

    for (const auto& record : records) {
        const unsigned char* text = record.data();
        size_t text_length = std::strlen(reinterpret_cast<const char*>(text));
        int length = -1;
        const unsigned char* field = find_field(text, field_number, &length);
        if (field == nullptr) {
            if (length != 0) fuzz_fail("a missing field with a length");
            continue;
        }
        if (field < text || length < 0 || field + length > text + text_length)
            fuzz_fail("a field outside its record");
        int again = -1;
        if (locate_field(text, field_number, &again) != field || again != length)
            fuzz_fail("locate_field and find_field disagree");
    }

    static const char types[] = {'C', 'U', '9', 'B'};
    Job job;
    reset_user_compares();
    job.params.record_length = -1;
    job.params.key_count = 2;
    job.params.key_table[0] = KeyField{0, (int16_t)field_number, (int16_t)(choice & 4 ? 1 : -1), 255, types[choice & 3], {0, 0}};
    if (choice & 8) {
        job.params.key_count = 3;
        job.params.key_table[1] = KeyField{0, (int16_t)((field_number + 1) % 64), -1, 255, 'C', {0, 0}};
    }
    const Comparator comparator(job.params);
    std::vector<const unsigned char*> pointers;
    for (const auto& record : records) pointers.push_back(record.data());
    check_record_order(comparator, pointers.data(), (int)pointers.size(), false);
    return 0;
}
