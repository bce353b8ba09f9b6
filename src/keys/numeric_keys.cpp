#include "keys/numeric_keys.h"

#include <cstring>

namespace morva {

namespace {

constexpr int exponent_limit = 999;
constexpr int image_bytes = 8;
constexpr uint64_t top_bit = 1ull << 63;
constexpr int digits_magnitude_limit = 128;  // the digits form keeps 7 bits of the magnitude byte

int sign_of(int value) { return (value > 0) - (value < 0); }

// The exponent after an 'E': leading blanks, one sign, digits up to the first other
// character. Accumulation stops once the value leaves -999..999, so it cannot overflow.
int exponent_value(const unsigned char* text, int count) {
    int i = 0;
    while (i < count && text[i] == ' ') ++i;
    bool negative = false;
    if (i < count && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int value = 0;
    for (; i < count && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > exponent_limit) break;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// Sign value of a packed field: its last low nibble, with 0xC ranked as 0xF.
unsigned packed_sign_value(unsigned nibble) { return nibble == 0xC ? 0xF : nibble; }

}  // namespace

void normalise_numeric(const unsigned char* t, int n, NumericKey* key) {
    // Positions past the text read as NUL; the steps below may look one past their end.
    auto at = [t, n](int i) -> unsigned char { return i >= 0 && i < n ? t[i] : 0; };

    // The text ends at its first NUL: a field padded with several NULs (a short line
    // under a longer key) must read like the same text with one.
    int end = n - 1;
    if (const void* nul = n > 0 ? std::memchr(t, 0, (size_t)n) : nullptr) {
        int k = (int)(static_cast<const unsigned char*>(nul) - t);
        if (k >= 1) end = k - 1;
    }

    int exponent = 0;
    int mark = end;
    while (mark >= 0 && t[mark] != 'E' && t[mark] != 'e') --mark;
    if (mark >= 1) {
        exponent = exponent_value(t + mark + 1, end - mark);
        end = mark - 1;
    }

    while (end >= 0 && t[end] == ' ') --end;
    int i = 0;
    if (end > 0)
        while (i < end && t[i] == ' ') ++i;

    bool negative = false;
    if (at(i) == '-') {
        negative = true;
        ++i;
    }

    int magnitude = 65;
    while (i <= end && (t[i] == '0' || t[i] == ' ')) ++i;

    bool fraction = false;
    if (at(i) == '.') {
        while (i < end && t[end] == '0') --end;
        ++i;
        while (i < end && t[i] == '0') {
            ++i;
            --magnitude;
        }
        fraction = true;
    }

    int j = 1;
    for (; i <= end; ++i) {
        unsigned char c = t[i];
        if (c == 0 || c == ' ') break;
        if (c == '.') {
            fraction = true;
            while (i < end && t[end] == '0') --end;
        } else if (j <= numeric_retained_max) {
            key->form[j++] = c;
        }
        if (!fraction) ++magnitude;
    }
    if (!fraction)
        while (j > 2 && key->form[j - 1] == '0') --j;

    if (j == 1) {
        key->negative = false;
        key->form[0] = 0;
        return;
    }
    key->negative = negative;
    key->form[0] = (unsigned char)(((magnitude + exponent) % 256 + 256) % 256);
    key->form[j] = 0;
}

int compare_numeric(const unsigned char* x, const unsigned char* y, int length) {
    NumericKey kx, ky;
    normalise_numeric(x, length, &kx);
    normalise_numeric(y, length, &ky);
    if (kx.negative != ky.negative) return kx.negative ? -1 : 1;
    int c = sign_of(std::strcmp(reinterpret_cast<const char*>(kx.form), reinterpret_cast<const char*>(ky.form)));
    return kx.negative ? -c : c;
}

bool is_blank_field(const unsigned char* text, int length) {
    for (int i = 0; i < length; ++i)
        if (text[i] != ' ') return false;
    return true;
}

int compare_dbase_numeric(const unsigned char* x, const unsigned char* y, int length) {
    bool blank_x = is_blank_field(x, length), blank_y = is_blank_field(y, length);
    if (blank_x || blank_y) return (int)blank_y - (int)blank_x;
    return compare_numeric(x, y, length);
}

int compare_packed(const unsigned char* x, const unsigned char* y, int length) {
    if (length <= 0) return 0;
    unsigned last_x = x[length - 1], last_y = y[length - 1];
    unsigned sign_x = packed_sign_value(last_x & 0xF), sign_y = packed_sign_value(last_y & 0xF);
    int digits = sign_of(std::memcmp(x, y, (size_t)(length - 1)));
    if (digits == 0) digits = sign_of((int)(last_x >> 4) - (int)(last_y >> 4));
    if (sign_x != sign_y) return sign_y > sign_x ? -1 : 1;
    return (last_x & 0xF) == 0xD ? -digits : digits;
}

// A canonical form compares as a text: its bytes up to the NUL, a text that ends first
// being lower. Negative numerals order the other way round, below all others.
bool numeral_image(const NumericKey& key, NumeralImage form, uint64_t* image) {
    uint64_t body = 0;
    if (form == NumeralImage::digits) {
        // 7 bits of magnitude, then 14 digits of 4 bits each (digit + 1; 0 ends the text).
        unsigned magnitude = key.form[0];
        if (magnitude != 0) {
            if (magnitude >= digits_magnitude_limit) return false;
            body = (uint64_t)magnitude << 56;
            for (int i = 1; i <= numeric_retained_max && key.form[i] != 0; ++i) {
                unsigned c = key.form[i];
                if (c < '0' || c > '9') return false;
                body |= (uint64_t)(c - '0' + 1) << (52 - 4 * (i - 1));
            }
        }
        *image = key.negative ? ~body & ~top_bit : body | top_bit;
        return true;
    }
    // The sign in the top byte, then the first 7 bytes of the form.
    for (int i = 0; i < image_bytes - 1 && key.form[i] != 0; ++i) body |= (uint64_t)key.form[i] << (48 - 8 * i);
    const uint64_t low_bytes = (1ull << 56) - 1;
    *image = key.negative ? ~body & low_bytes : body | top_bit;
    return true;
}

bool same_numeral(const NumericKey& x, const NumericKey& y) {
    return x.negative == y.negative &&
           std::strcmp(reinterpret_cast<const char*>(x.form), reinterpret_cast<const char*>(y.form)) == 0;
}

}  // namespace morva
