// ASCII numeric keys (type code '9') and packed decimal keys (type code 'P').
#pragma once
#include <cstdint>

namespace morva {

constexpr int numeric_key_size = 16;
constexpr int numeric_retained_max = 14;

// The canonical form of an ASCII numeral: form[0] is the magnitude (65 plus the decimal
// exponent of the leading retained character, modulo 256), then at most 14 retained
// characters and a NUL. Zero is the empty text and is never negative.
struct NumericKey {
    unsigned char form[numeric_key_size];
    bool negative;
};

// Normalises the length bytes of text into key; reads nothing outside them.
void normalise_numeric(const unsigned char* text, int length, NumericKey* key);

// Compare routines: -1, 0 or +1.
int compare_numeric(const unsigned char* x, const unsigned char* y, int length);
// A dBase numeric or float field (type code 'N'): by numeric value, as compare_numeric,
// with an all-blank field (an empty value) before every number.
int compare_dbase_numeric(const unsigned char* x, const unsigned char* y, int length);
// Whether all length bytes are blanks.
bool is_blank_field(const unsigned char* text, int length);
// Digits of all length bytes, sign in the low half of the last byte; 0 for length 0.
int compare_packed(const unsigned char* x, const unsigned char* y, int length);

// How a numeral is imaged (its 8-byte image orders as compare_numeric orders numerals).
enum class NumeralImage : uint8_t {
    // The whole canonical form in 4-bit digits: exact for every numeral of digits only
    // whose magnitude byte is below 128, so that equal images mean equal numerals.
    digits,
    // The sign and the first 7 bytes of the canonical form: exact for every numeral.
    bytes,
};

// The image of key in form; false when the digits form cannot hold it (use bytes).
bool numeral_image(const NumericKey& key, NumeralImage form, uint64_t* image);

// Whether two canonical forms are the same numeral.
bool same_numeral(const NumericKey& x, const NumericKey& y);

}  // namespace morva
