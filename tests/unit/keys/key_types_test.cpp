// The key type table: each type's image orders fields as its compare routine does.
#include "keys/key_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace morva;

namespace {

using Field = std::vector<unsigned char>;

// Compares each key type's 64-bit image with its compare routine over all pairs of one set of
// sample fields. The samples are raw 8-byte buffers, so the same bytes are read as text, integers
// and floating point in turn, whatever they were made from. A second test checks that a type code,
// its routine and its width all lead to the same table entry.
template <typename T>
Field bytes_of(T value) {
    Field f(sizeof value);
    std::memcpy(f.data(), &value, sizeof value);
    return f;
}

// Fields of eight bytes that meet each type's edges: signs, zeros, NaN, NUL, case, true letters.
std::vector<Field> sample_fields() {
    std::vector<Field> fields;
    auto text = [&](const std::string& s) {
        Field f(s.begin(), s.end());
        // Zero fill to 8 bytes keeps the longest length tried below inside the buffer.
        f.resize(8, 0);
        fields.push_back(f);
    };
    for (const char* s : {"", "A", "a", "AB", "Ab", "[", "Z", "z", "Y", "y", "T", "t", "1", "0", "N", "ABCDEFGH"})
        text(s);
    // The explicit length keeps the NUL and the byte after it, so these two fields differ only
    // behind a NUL, where text and binary types may disagree.
    text(std::string("A\0B", 3));
    text(std::string("A\0C", 3));
    fields.push_back(Field(8, 0xFF));
    fields.push_back(Field{0x80, 0, 0, 0, 0, 0, 0, 0x80});
    for (double d : {0.0, -0.0, 1.0, -1.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), std::nan(""), -std::nan(""), 5e-324})
        fields.push_back(bytes_of(d));
    for (float f : {0.0f, -0.0f, 2.5f, -2.5f, std::nanf(""), -std::nanf(""), 1e-45f}) {
        Field b = bytes_of(f);
        b.resize(8, 0);
        fields.push_back(b);
    }
    for (long long v : {0LL, 1LL, -1LL, 32767LL, -32768LL, 2147483647LL, -2147483647LL - 1})
        fields.push_back(bytes_of(v));
    return fields;
}

TEST(KeyTypes, EveryImageOrdersAsItsRoutine) {
    const std::vector<Field> fields = sample_fields();
    for (char code : std::string("CUBHLTFD")) {
        const KeyType& type = key_type_for(code);
        // A code without an entry of its own gets another type's, so this makes sure the intended
        // type is tested.
        ASSERT_EQ(type.code, code);
        ASSERT_NE(type.image, nullptr) << code;
        for (int length : {1, 3, 8}) {
            for (const Field& x : fields) {
                for (const Field& y : fields) {
                    uint64_t ix = type.image(x.data(), length), iy = type.image(y.data(), length);
                    int by_routine = type.compare(x.data(), y.data(), length);
                    int by_image = (ix > iy) - (ix < iy);
                    // A whole-key image decides every pair; a prefix decides where it differs.
                    if (by_image != 0 || type.width > 0 || length <= 8) {
                        // All three lengths are at most 8, so equal images must also mean a result
                        // of 0 here.
                        ASSERT_EQ(by_image, by_routine) << code << " length " << length;
                    }
                }
            }
        }
    }
}

TEST(KeyTypes, CodesBindTheirDefinition) {
    const struct {
        char code;
        CompareRoutine compare;
        int width;
    } cases[] = {
        {'C', compare_chars, 0},  {'U', compare_chars_nocase, 0}, {'B', compare_binary, 0},
        {'H', compare_short, 2},  {'L', compare_long, 4},         {'T', compare_logical, 1},
        {'F', compare_single, 4}, {'D', compare_double, 8},       {'Q', compare_chars, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(key_type_for(c.code).compare, c.compare) << c.code;
        EXPECT_EQ(key_type_width(c.code), c.width) << c.code;
        // Addresses are compared, so the unknown code Q must share the very entry of C, not a copy
        // of it.
        EXPECT_EQ(key_type_of(c.compare), &key_type_for(c.code)) << c.code;
    }
    EXPECT_EQ(key_type_of(nullptr), nullptr);
}

}  // namespace
