// ASCII numeric keys: the canonical form and compare_numeric; packed decimal keys.
#include "keys/numeric_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace morva;

namespace {

using Bytes = std::vector<unsigned char>;

// Checks numeric keys on two levels: the canonical form that normalise_numeric gives a text field,
// and the order that compare_numeric and compare_packed give to pairs of fields. The form is a
// magnitude byte followed by the significant characters, with the sign kept apart, so different
// spellings of one value can be matched byte for byte. Pairs are compared in both directions, and
// the second result must be the first with its sign turned.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The form as a readable text: the magnitude byte as a character, then the retained ones.
std::string form_of(const std::string& field, bool* negative) {
    Bytes t = text(field);  // exactly the field's bytes: no terminator to lean on
    NumericKey key;
    normalise_numeric(t.data(), (int)t.size(), &key);
    *negative = key.negative;
    // Reading stops at the first NUL, so the form has to be terminated, and a zero value shows as
    // an empty string.
    return std::string(reinterpret_cast<const char*>(key.form));
}

struct FormCase {
    std::string field;
    std::string form;  // "" for zero
    bool negative;
};

TEST(NumericKey, FieldsNormaliseToTheirCanonicalForm) {
    // The magnitude byte is the letter A moved by the number of places before the decimal point.
    // 12.5 has two and gives C; 1.5E2 has one plus an exponent of 2, three in all, and gives D;
    // 0.0005 has three zeros after the point and moves back to the character >. At most 14
    // characters follow, without trailing zeros: 16 digits give Q, which is A plus 16, and the
    // first 14 of them.
    const FormCase cases[] = {
        {"12.5", "C125", false},
        {"12.50", "C125", false},
        {"012.5", "C125", false},
        {" 12.5 ", "C125", false},
        {"150", "D15", false},
        {"1.5E2", "D15", false},
        {"1.50e+2", "D15", false},
        {"15e1", "D15", false},
        {"1500E-1", "D15", false},
        {"100", "D1", false},
        {"99", "C99", false},
        {"0.5", "A5", false},
        {".5", "A5", false},
        {"0.05", "@5", false},
        {"0.0005", ">5", false},
        {"-3", "B3", true},
        {"-.5", "A5", true},
        {"-0", "", false},
        {"0", "", false},
        {"00.00", "", false},
        {"", "", false},
        {"   ", "", false},
        {"-", "", false},
        {"+5", "C+5", false},
        {"5", "B5", false},
        {"12 34", "C12", false},
        {"1,5", "D1,5", false},
        {"1234567890123456", "Q12345678901234", false},
        {"E5", "CE5", false},  // an 'E' at position 0 is an ordinary character
        {"5E", "B5", false},
        {"5E x", "B5", false},
        {"2E 3", "E2", false},
        {std::string("12\0\0", 4), "C12", false},
        {std::string("12.0\0\0\0", 7), "C12", false},  // the text ends at its first NUL
        {std::string("12.50\0\0", 7), "C125", false},
        {std::string("\0 7", 3), "", false},  // a NUL first ends the text at once
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE("field \"" + c.field + "\"");
        // Starts as true so that the call must clear it, also for "-0", where zero drops its sign.
        bool negative = true;
        EXPECT_EQ(form_of(c.field, &negative), c.form);
        EXPECT_EQ(negative, c.negative);
    }
}

TEST(NumericKey, LongExponentsSaturateInsteadOfOverflowing) {
    bool negative;
    EXPECT_EQ(form_of("1E99999999999999999999", &negative), form_of("1E9999", &negative));
    EXPECT_EQ(form_of("1E-99999999999999999999", &negative), form_of("1E-9999", &negative));
    // Twenty digits of exponent are still just 2: one place and two more make three, hence D.
    EXPECT_EQ(form_of("1E+00000000000000000002", &negative), "D1");  // leading zeros stay inside the range
    // Saturation must not begin too early: exponents of 1000 and 1001 still have to differ.
    EXPECT_NE(form_of("1E1000", &negative), form_of("1E1001", &negative));
}

// Both fields are normalised over the same length: the shorter text is padded with blanks.
int numeric(std::string x, std::string y) {
    size_t n = std::max(x.size(), y.size());
    x.resize(n, ' ');
    y.resize(n, ' ');
    Bytes bx = text(x), by = text(y);
    return compare_numeric(bx.data(), by.data(), (int)n);
}

struct NumericCase {
    const char* x;
    const char* y;
    int expected;
};

TEST(NumericKey, CompareNumericOrdersByValue) {
    // The odd characters follow from the form: "+5" is C+5 and ranks above B5, and "1,5" counts
    // three places, D, against one in "1.5". Between negatives the order of the forms is reversed,
    // so -100 comes below -99.
    const NumericCase cases[] = {
        {"12.50", "12.5", 0},   {"012.5", " 12.5 ", 0}, {"150", "1.5E2", 0},  {"1.50e+2", "150", 0},
        {"100", "99", 1},       {"0.05", "0.5", -1},    {"-3", "-2", -1},     {"-2", "0", -1},
        {"0", "-0", 0},         {"-0", "", 0},          {"+5", "5", 1},       {"12 34", "12", 0},
        {"-5", "10", -1},       {"1.5", "-1.5", 1},     {"-1.5", "-1.25", -1}, {"5E3", "4999", 1},
        {"1,5", "1.5", 1},      {"-100", "-99", -1},    {"0.001", "0", 1},    {"-0.001", "0", -1},
    };
    for (const NumericCase& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " vs " + c.y);
        EXPECT_EQ(numeric(c.x, c.y), c.expected);
        EXPECT_EQ(numeric(c.y, c.x), -c.expected);
    }
}

// Two fields of equal length. Each byte holds two digits, except that the low half of the last one
// is the sign: 01 2D is the digits 012 with sign D, or -12.
struct PackedCase {
    const char* what;
    Bytes x, y;
    int expected;
};

Bytes packed(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back((unsigned char)v);
    return b;
}

TEST(PackedKey, ComparePackedOrdersBySignThenDigits) {
    Bytes long_x(20, 0), long_y(20, 0);
    long_x[19] = 0x1C;
    long_y[19] = 0x1C;
    // One digit in the first byte must outweigh the 99 in byte 18. A comparison that looked only
    // at the last 16 bytes would give the opposite result.
    long_x[0] = 0x01;      // a leading digit of a 20-byte field counts
    long_y[18] = 0x99;
    Bytes long_neg_x = long_x, long_neg_y = long_y;
    long_neg_x[19] = 0x1D;
    long_neg_y[19] = 0x1D;
    Bytes only_last_x(17, 0x33), only_last_y(17, 0x33);
    // The signs C and F count as the same, so only the last digit, 4 against 5, separates these
    // two fields.
    only_last_x[16] = 0x4C;
    only_last_y[16] = 0x5F;
    // The sign half is ranked before any digit, with C read as F. That puts 1E below 1C, 5A below
    // 5B, and 90, whose sign is 0, below 1D in spite of its larger digit. It also keeps -0 and +0
    // apart.
    const PackedCase cases[] = {
        {"+12 written C and F", packed({0x01, 0x2C}), packed({0x01, 0x2F}), 0},
        {"-12 below +1", packed({0x01, 0x2D}), packed({0x00, 0x1C}), -1},
        {"-12 below -3", packed({0x01, 0x2D}), packed({0x00, 0x3D}), -1},
        {"-3 below -1", packed({0x00, 0x3D}), packed({0x00, 0x1D}), -1},
        {"+3 above +1", packed({0x00, 0x3C}), packed({0x00, 0x1F}), 1},
        {"-5 before +5", packed({0x5D}), packed({0x5C}), -1},
        {"-0 before +0", packed({0x0D}), packed({0x0F}), -1},
        {"other sign nibbles rank by value", packed({0x5A}), packed({0x5B}), -1},
        {"E ranks below C read as F", packed({0x1E}), packed({0x1C}), -1},
        {"a sign of 0 ranks lowest", packed({0x90}), packed({0x1D}), -1},
        {"20 bytes: the first byte counts", long_x, long_y, 1},
        {"20 bytes negative: reversed", long_neg_x, long_neg_y, -1},
        {"17 bytes: the last digit counts", only_last_x, only_last_y, -1},
    };
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.what);
        int n = (int)c.x.size();
        EXPECT_EQ(compare_packed(c.x.data(), c.y.data(), n), c.expected);
        EXPECT_EQ(compare_packed(c.y.data(), c.x.data(), n), -c.expected);
        // A field equals itself also when it is negative, where the order of the digits is
        // reversed.
        EXPECT_EQ(compare_packed(c.x.data(), c.x.data(), n), 0);
    }
    // With length 0 there is no last byte to take a sign from, so +1 and -2 must come out equal.
    EXPECT_EQ(compare_packed(packed({0x1C}).data(), packed({0x2D}).data(), 0), 0);  // empty fields
}

}  // namespace
