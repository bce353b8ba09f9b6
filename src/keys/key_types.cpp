#include "keys/key_types.h"

#include <cstring>

#include "keys/numeric_keys.h"

namespace morva {

namespace {

constexpr int image_bytes = 8;
constexpr uint64_t top_bit = 1ull << 63;

int sign_of(int value) { return (value > 0) - (value < 0); }

template <typename Order>
int compare_orders(Order x, Order y) { return (x > y) - (x < y); }

uint32_t load32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t load64(const unsigned char* p) { return (uint64_t)load32(p) | (uint64_t)load32(p + 4) << 32; }

// --- C and U: characters up to the first NUL, unsigned; U reads A-Z as a-z (nothing else
// is folded). A text that ends first is lower, so the image holds the bytes before the NUL
// and zeros after it.
unsigned folded(unsigned c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

template <bool fold>
uint64_t character_image(const unsigned char* field, int length) {
    int count = length < image_bytes ? length : image_bytes;
    uint64_t image = 0;
    for (int i = 0; i < count; ++i) {
        unsigned c = field[i];
        if (c == 0) break;
        image |= (uint64_t)(fold ? folded(c) : c) << (56 - 8 * i);
    }
    return image;
}

// --- B: every byte, unsigned, NUL an ordinary byte.
uint64_t byte_image(const unsigned char* field, int length) {
    int count = length < image_bytes ? length : image_bytes;
    uint64_t image = 0;
    for (int i = 0; i < count; ++i) image |= (uint64_t)field[i] << (56 - 8 * i);
    return image;
}

// The fixed-width types are ordered by one unsigned number each: the routine compares the
// numbers, the image is the number in the top bytes.

// --- H and L: two's complement little-endian integers of 2 and 4 bytes.
uint32_t short_order(const unsigned char* field) { return (unsigned)(field[0] | field[1] << 8) ^ 0x8000u; }
uint32_t long_order(const unsigned char* field) { return load32(field) ^ 0x80000000u; }

// --- T: one byte, true ('Y', 'y', 'T', 't', '1') after false (every other byte).
uint32_t logical_order(const unsigned char* field) {
    unsigned char c = field[0];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1';
}

// --- F and D: IEEE numbers, little-endian, in a total order: negative ones below positive
// ones, +0 and -0 alike, every NaN alike and above every number.
uint32_t single_order(const unsigned char* field) {
    uint32_t bits = load32(field);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (value != value) return ~0u;
    if (value == 0) return 1u << 31;
    return bits & (1u << 31) ? ~bits : bits | (1u << 31);
}

uint64_t double_order(const unsigned char* field) {
    uint64_t bits = load64(field);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (value != value) return ~0ull;
    if (value == 0) return top_bit;
    return bits & top_bit ? ~bits : bits | top_bit;
}

uint64_t short_image(const unsigned char* field, int) { return (uint64_t)short_order(field) << 48; }
uint64_t long_image(const unsigned char* field, int) { return (uint64_t)long_order(field) << 32; }
uint64_t logical_image(const unsigned char* field, int) { return (uint64_t)logical_order(field) << 63; }
uint64_t single_image(const unsigned char* field, int) { return (uint64_t)single_order(field) << 32; }
uint64_t double_image(const unsigned char* field, int) { return double_order(field); }

// --- 9, N and P: see numeric_keys (the canonical form of a numeral and its images).
const KeyType key_types[] = {
    {'C', compare_chars, character_image<false>, 0, true, 0},
    {'U', compare_chars_nocase, character_image<true>, 0, true, 0},
    {'B', compare_binary, byte_image, 0, false, 0},
    {'H', compare_short, short_image, 2, false, 16},
    {'L', compare_long, long_image, 4, false, 32},
    {'T', compare_logical, logical_image, 1, false, 1},
    {'F', compare_single, single_image, 4, false, 32},
    {'D', compare_double, double_image, 8, false, 64},
    {'9', compare_numeric, nullptr, 0, false, 0},
    {'N', compare_dbase_numeric, nullptr, 0, false, 0},
    {'P', compare_packed, nullptr, 0, false, 0},
};

}  // namespace

const KeyType& key_type_for(char code) {
    for (const KeyType& type : key_types)
        if (type.code == code) return type;
    return key_types[0];
}

const KeyType* key_type_of(CompareRoutine routine) {
    for (const KeyType& type : key_types)
        if (type.compare == routine) return &type;
    return nullptr;
}

int key_type_width(char code) { return key_type_for(code).width; }

int compare_binary(const unsigned char* x, const unsigned char* y, int length) {
    return length > 0 ? sign_of(std::memcmp(x, y, (size_t)length)) : 0;
}

// strncmp compares as unsigned characters and stops at a common NUL: the rule of 'C'.
int compare_chars(const unsigned char* x, const unsigned char* y, int length) {
    if (length <= 0) return 0;
    return sign_of(std::strncmp(reinterpret_cast<const char*>(x), reinterpret_cast<const char*>(y), (size_t)length));
}

int compare_chars_nocase(const unsigned char* x, const unsigned char* y, int length) {
    for (int i = 0; i < length; ++i) {
        unsigned cx = folded(x[i]), cy = folded(y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
        if (cx == 0) return 0;
    }
    return 0;
}

int compare_double(const unsigned char* x, const unsigned char* y, int) {
    return compare_orders(double_order(x), double_order(y));
}
int compare_single(const unsigned char* x, const unsigned char* y, int) {
    return compare_orders(single_order(x), single_order(y));
}
int compare_short(const unsigned char* x, const unsigned char* y, int) {
    return compare_orders(short_order(x), short_order(y));
}
int compare_long(const unsigned char* x, const unsigned char* y, int) {
    return compare_orders(long_order(x), long_order(y));
}
int compare_logical(const unsigned char* x, const unsigned char* y, int) {
    return compare_orders(logical_order(x), logical_order(y));
}

}  // namespace morva
