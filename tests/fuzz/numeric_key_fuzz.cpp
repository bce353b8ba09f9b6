// The numeric normalisation: every field gives a canonical form that fits its 16 bytes,
// and the ASCII numeric and dBase numeric compares order any fields as a total order
// (with the key prefix images agreeing). Input: a byte giving the field length, then
// three fields of that length.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "job/job.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/numeric_keys.h"

using namespace morva;

namespace {

constexpr size_t guard = 4352;

void check_form(const unsigned char* field, int length) {
    NumericKey key;
    std::memset(&key, 0xA5, sizeof key);
    normalise_numeric(field, length, &key);
    const void* end = std::memchr(key.form, 0, numeric_key_size);
    if (end == nullptr) fuzz_fail("a canonical form without its NUL");
    if (static_cast<const unsigned char*>(end) - key.form > numeric_retained_max + 1)
        fuzz_fail("more characters retained than the form holds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    if (size < 1) return 0;
    const int length = 1 + data[0] % 40;
    std::vector<std::vector<unsigned char>> fields;
    for (int k = 0; k < 3; ++k) {
        std::vector<unsigned char> field((size_t)length + guard, 0);
        size_t from = 1 + (size_t)k * (size_t)length;
        for (size_t i = 0; i < (size_t)length && from + i < size; ++i) field[i] = data[from + i];
        fields.push_back(field);
    }
    for (const auto& field : fields) check_form(field.data(), length);

    // Fixed records holding only the field, by each numeric type and sequence.
    const unsigned char* records[] = {fields[0].data(), fields[1].data(), fields[2].data()};
    for (char type : {'9', 'N'}) {
        for (int sequence : {-1, 1}) {
            Job job;
            reset_user_compares();
            job.params.record_length = (int16_t)length;
            job.params.key_count = 2;
            job.params.key_table[0] = KeyField{0, 0, (int16_t)sequence, (uint8_t)length, type, {0, 0}};
            const Comparator comparator(job.params);
            check_record_order(comparator, records, 3, true);
        }
    }
    // Line records, whose text may end before the key does.
    Job job;
    reset_user_compares();
    job.params.record_length = 0;
    job.params.key_count = 2;
    job.params.key_table[0] = KeyField{0, 0, -1, (uint8_t)length, '9', {0, 0}};
    const Comparator comparator(job.params);
    check_record_order(comparator, records, 3, true);
    return 0;
}
