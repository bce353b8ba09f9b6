/*
 * Builds a table of sort-key set-ups, each paired with a function that draws one random record
 * shaped for its keys. The value lists and small byte alphabets are chosen so that equal and
 * nearly equal keys turn up often, and the field and record helpers wrap the drawn values in
 * quotes, padding or separators. A test takes a case from the table, puts it into a job with
 * use_key_case and draws its records with make_records. The one source of chance is the generator
 * passed down by reference, so every draw moves on the sequence that later draws see.
 */
#include "key_cases.h"

#include <cstring>

#include "keys/compare.h"

using namespace morva;

namespace {

// Takes one draw and returns a reference into the list itself, so the list must outlive the use of
// the result. The list must not be empty, as the remainder by a size of zero is undefined.
template <typename T>
const T& pick(std::mt19937& random, const std::vector<T>& from) {
    return from[random() % from.size()];
}

// Each byte is an independent draw from the alphabet, so a small alphabet makes ties likely: two
// letters over 4 bytes give just 16 different strings. A count of zero returns an empty string and
// takes no draw.
std::string bytes_from(std::mt19937& random, const std::string& alphabet, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += alphabet[random() % alphabet.size()];
    return out;
}

// The NULs are added by count because a literal of NULs, converted without a length, would end at
// its first one and add nothing.
std::string line(const std::string& text) { return text + std::string(2, '\0'); }

// The explicit length is needed in these three alphabets: without it the string would stop at the
// leading NUL and be empty, leaving nothing to draw from.
const std::string nul_and_letters("\0aAbB", 5);
// 0x7F and 0x80 lie on either side of the sign bit, so whichever byte of an integer is its
// highest, both signs come up.
const std::string nul_and_extremes("\0\x01\x7F\x80\xFF", 5);
// 0xFF sorts last as an unsigned byte but before NUL as a signed one, so a compare that mixes up
// the two shows at once.
const std::string low_bytes("\0\x01\xFF", 3);

// Numerals in every spelling the normalisation knows, and some it reads oddly: a '+' kept
// like a digit, an inner blank, an exponent past the digits form, an 'E' at the start.
const std::vector<std::string> mixed_numerals = {
    "12.50", "12.5", "012.5", " 12.5 ", "150", "1.5E2", "1.50e+2", "100", "99", "0.05", "0.5", "-3", "-2",
    "0", "-0", "", "+5", "5", "12 34", "1,5", "-12.5", "-0.05", "1E70", "-1E70", "1E-66", "-1E-66", "abc",
    "9", "10", "-5", "-.5", ".5", "00", "1e", "E5", "- 5", "5-", "--5", "12345678", "12345679", "-1234567"};

// Numerals of digits only, which the digits form holds whole, beyond the 8th digit too.
const std::vector<std::string> digit_numerals = {
    "12.50", "12.5", "012.5", "150", "1.5E2", "100", "99", "0.05", "0.5", "-3", "-2", "0", "-0", "",
    "5", "-12.5", "-0.05", "9", "10", "-5", "007", "1e-3", "12345678901234", "12345678901235",
    "-12345678901234", "123456789012345678", "123456789012345679", "0.000000000001"};

// Delimited numerals: the mixed ones, some that read differently once aligned to 16
// characters ("E5"), and some too long to align.
const std::vector<std::string> delimited_numerals = {
    "12.5", "012.5", "150", "1.5E2", "100", "99", "0.05", "-3", "-2", "0", "-0", "", "+5", "5", "-12.5",
    "9", "10", "-5", "123456789012", "123456789013", "-.5", "1234567890123456"};
// Delimited numerals of digits only, which the digits form holds whole: equal numerals of
// several lengths (equal once aligned), 12 digits and more, zeros of every spelling.
const std::vector<std::string> delimited_digit_numerals = {
    "12.5", "012.5", "12.50", " 12.5", "150", "1.5E2", "100", "99", "0.05", "-3", "-2", "0", "-0", "",
    "00", "0.0", "5", "-12.5", "-012.5", "9", "10", "-5", "-05", "123456789012", "123456789013",
    "1234567890123", "-123456789012", "-.5", "-0.5", "1E3", "1000"};
// Kept out of the list above so that a case has to ask for them by name. The last two are 17 and
// 20 characters, over the 16 that alignment allows.
const std::vector<std::string> unaligned_numerals = {"E5", "12345678901234567", "99999999999999999999"};

// dBase numeric fields: right-aligned numerals, and empty values (all blanks).
const std::vector<std::string> dbase_numerals = {"", "10", "-5", "-10", "3", "-1", "0", "1.50", "-0.25",
                                                 "123456", "-99999", "0.00", "7.5"};

// The value must not be longer than the width: the subtraction is unsigned and would wrap to a
// huge count of blanks. "10" in a width of 6 gets four blanks in front, "-99999" gets none, and an
// empty value becomes six blanks.
std::string right_aligned(const std::string& value, size_t width) {
    return std::string(width - value.size(), ' ') + value;
}

// The two zeros are equal in value but differ in their sign bit. 1e-45f rounds to the smallest
// value above zero, and the divisions by zero give the infinities, the ends of the order.
const std::vector<float> singles = {0.0f, -0.0f, 1.5f, -1.5f, 0.25f, 1e-45f, -1e-45f, 3.4e38f, -3.4e38f,
                                    1.0f / 0.0f, -1.0f / 0.0f};
// The last value is 1 plus the smallest step a double can make there, so its lowest mantissa bit
// is set and all 8 bytes matter.
const std::vector<double> doubles = {0.0, -0.0, 1.5, -1.5, 0.25, 5e-324, -5e-324, 1.7e308, -1.7e308,
                                     1.0 / 0.0, -1.0 / 0.0, 1.0000000000000002};

// Returns exactly width bytes, cutting a longer value. With a width of 8, "12.5" may become a
// blank, the four characters and three fill bytes, while "-1234567" fills the field and gets
// neither blank nor fill.
std::string field_in_fixed(std::mt19937& random, const std::string& value, size_t width) {
    std::string field = value.substr(0, width);
    // The draw stands before the size test, so it is taken even when there is no room for a blank,
    // and each call uses up two draws whatever the value.
    bool leading = random() % 3 == 0 && field.size() < width;
    if (leading) field = " " + field;
    field.resize(width, random() % 2 ? ' ' : '\0');
    return field;
}

// The width must be 4 or 8, as anything but 4 is copied as an 8-byte double. One draw in eight
// makes a NaN and the others take a listed value, stored in the byte order of the machine.
std::string floating_bytes(std::mt19937& random, int width) {
    std::string out((size_t)width, '\0');
    unsigned choice = random() % 8;
    if (choice == 0) {
        // A NaN of any sign and payload.
        if (width == 4) {
            // The constant sets all exponent bits and the lowest mantissa bit. That last bit
            // matters: a mantissa of zero would make an infinity instead of a NaN. The mask lets
            // the draw reach just the sign and the mantissa, so the exponent stays full.
            uint32_t bits = 0x7F800001u | (uint32_t)(random() & 0x807FFFFFu);
            std::memcpy(&out[0], &bits, 4);
        } else {
            uint64_t bits = 0x7FF0000000000001ull | ((uint64_t)random() << 20 & 0x800FFFFFFFFFFFFFull);
            std::memcpy(&out[0], &bits, 8);
        }
    } else if (width == 4) {
        float v = pick(random, singles);
        std::memcpy(&out[0], &v, 4);
    } else {
        double v = pick(random, doubles);
        std::memcpy(&out[0], &v, 8);
    }
    return out;
}

// A quarter of the values get double quotes, a quarter get apostrophes and half stay bare. Nothing
// inside the value is escaped, so a bare "a,b" is split at its comma and field 1 becomes "a",
// while in quotes the comma is part of the value.
std::string delimited_field(std::mt19937& random, const std::string& value) {
    switch (random() % 4) {
        case 0: return "\"" + value + "\"";
        case 1: return "'" + value + "'";
        default: return value;
    }
}

// Fields count from 0, so the key under test is field 1, after the "k". Field 2 is zero to two
// letters, which gives a second key something to decide when field 1 ties.
std::string delimited_record(std::mt19937& random, const std::string& field) {
    if (random() % 12 == 0) return line("k" + std::to_string(random() % 3));  // no field 1
    return line("k," + delimited_field(random, field) + "," + bytes_from(random, "ab", random() % 3));
}

}  // namespace

// The braces zero the members not set here. A sequence of -1 is ascending and 1 is descending. The
// length is held in one byte, so 255, as the delimited cases use, is the largest that survives the
// cast.
KeyField key_field(char type, int start, int length, int sequence) {
    KeyField k{};
    k.type = type;
    k.start = (int16_t)start;
    k.length = (uint8_t)length;
    k.sequence = (int16_t)sequence;
    return k;
}

// Each row gives the description, the record length, the keys and the generator. For a fixed case
// the generator must return exactly record_length bytes, so a change to one needs the other: a
// length of 10 below is met by "#", a field of 8 and "#". The lambdas capture nothing, which lets
// them convert to the plain function pointer of KeyCase.
std::vector<KeyCase> key_cases() {
    return {
        {"C fixed, NUL bytes and ties, the whole key in the image", 6, {key_field('C', 0, 6)},
         [](std::mt19937& r) { return bytes_from(r, nul_and_letters, 6); }},
        {"C fixed, a key longer than the image", 12, {key_field('C', 1, 11)},
         [](std::mt19937& r) { return bytes_from(r, std::string("\0ab", 3), 12); }},
        {"C fixed descending, the key past the record's end", 6, {key_field('C', 3, 8, 1)},
         [](std::mt19937& r) { return bytes_from(r, nul_and_letters, 6); }},
        {"C lines from the first byte", 0, {key_field('C', 0, 10)},
         [](std::mt19937& r) { return line(bytes_from(r, "ab\x80\xFF", r() % 13)); }},
        {"U lines, the key past the text", 0, {key_field('U', 2, 10)},
         [](std::mt19937& r) { return line(bytes_from(r, "aA[bBzZ", r() % 8)); }},
        {"U fixed descending", 9, {key_field('U', 0, 9, 1)},
         [](std::mt19937& r) { return bytes_from(r, std::string("aA[b\0", 5), 9); }},
        {"B lines with NUL bytes, past the text", 0, {key_field('B', 1, 4)},
         [](std::mt19937& r) { return line(bytes_from(r, low_bytes, r() % 6)); }},
        {"B fixed descending, longer than the image", 12, {key_field('B', 0, 12, 1)},
         [](std::mt19937& r) { return bytes_from(r, low_bytes, 12); }},
        {"B fixed, a key of 3 bytes", 3, {key_field('B', 0, 3)},
         [](std::mt19937& r) { return bytes_from(r, nul_and_extremes, 3); }},
        // Keys that every record begins alike: imaged after their shared start.
        {"C lines sharing their first 5 bytes, a key of 14", 0, {key_field('C', 0, 14)},
         [](std::mt19937& r) { return line("http:" + bytes_from(r, "ab\x80", r() % 12)); }},
        {"U fixed descending sharing 6 bytes, the rest of 8 held whole", 16, {key_field('U', 0, 14, 1)},
         [](std::mt19937& r) { return "Shared" + bytes_from(r, std::string("aA[b\0", 5), 10); }},
        {"B fixed with NULs in a shared start, a key of 12", 13, {key_field('B', 1, 12)},
         [](std::mt19937& r) { return "x" + std::string("\0\x01\0", 3) + bytes_from(r, low_bytes, 9); }},
        {"H fixed, both signs", 4, {key_field('H', 1, 2)},
         [](std::mt19937& r) { return bytes_from(r, nul_and_extremes, 4); }},
        {"L fixed descending, both signs", 5, {key_field('L', 1, 4, 1)},
         [](std::mt19937& r) { return bytes_from(r, nul_and_extremes, 5); }},
        {"L past the end of a fixed record", 5, {key_field('L', 3, 4)},
         [](std::mt19937& r) { return bytes_from(r, nul_and_extremes, 5); }},
        {"H lines, past the text", 0, {key_field('H', 0, 2)},
         [](std::mt19937& r) { return line(bytes_from(r, std::string("\x01\x7F\x80\xFF", 4), r() % 3)); }},
        {"T lines", 0, {key_field('T', 0, 1)},
         [](std::mt19937& r) { return line(bytes_from(r, "YyTt1FNn? ", r() % 3)); }},
        {"F fixed: zeros, infinities, NaNs", 4, {key_field('F', 0, 4)},
         [](std::mt19937& r) { return floating_bytes(r, 4); }},
        {"D fixed descending: zeros, infinities, NaNs", 8, {key_field('D', 0, 8, 1)},
         [](std::mt19937& r) { return floating_bytes(r, 8); }},
        {"9 fixed, numerals of every spelling", 10, {key_field('9', 1, 8)},
         [](std::mt19937& r) { return "#" + field_in_fixed(r, pick(r, mixed_numerals), 8) + "#"; }},
        {"N fixed, right-aligned dBase numerals and empty values", 8, {key_field('N', 1, 6)},
         [](std::mt19937& r) { return " " + right_aligned(pick(r, dbase_numerals), 6) + "#"; }},
        {"N fixed descending", 7, {key_field('N', 0, 6, 1)},
         [](std::mt19937& r) { return right_aligned(pick(r, dbase_numerals), 6) + "x"; }},
        {"9 lines descending, digits only", 0, {key_field('9', 0, 20, 1)},
         [](std::mt19937& r) { return line(pick(r, digit_numerals)); }},
        {"9 lines, the key past the text", 0, {key_field('9', 2, 6)},
         [](std::mt19937& r) { return line("x" + pick(r, digit_numerals)); }},
        {"9 delimited, quoted fields and missing ones", -1, {key_field('9', 1, 255)},
         [](std::mt19937& r) { return delimited_record(r, pick(r, delimited_numerals)); }},
        {"9 delimited, digits only: equal numerals of several lengths", -1, {key_field('9', 1, 255)},
         [](std::mt19937& r) { return delimited_record(r, pick(r, delimited_digit_numerals)); }},
        {"9 delimited descending, digits only", -1, {key_field('9', 1, 255, 1)},
         [](std::mt19937& r) { return delimited_record(r, pick(r, delimited_digit_numerals)); }},
        {"9 delimited then C descending: ties of the numeral go to the next field", -1,
         {key_field('9', 1, 255), key_field('C', 2, 255, 1)},
         [](std::mt19937& r) { return delimited_record(r, pick(r, delimited_digit_numerals)); }},
        {"9 delimited, fields that align to another value", -1, {key_field('9', 1, 255, 1)},
         [](std::mt19937& r) {
             // One record in five takes a numeral from the awkward list, so these meet mostly
             // ordinary neighbours to be compared with.
             return delimited_record(r, r() % 5 ? pick(r, delimited_numerals) : pick(r, unaligned_numerals));
         }},
        {"C delimited, proper beginnings and long fields", -1, {key_field('C', 1, 255)},
         [](std::mt19937& r) {
             // "abcdefghij" and "abcdefghik" part only at their tenth byte, and "abcdefgh" is the
             // beginning of both. Being static, the list is built on the first call and shared by
             // later ones.
             static const std::vector<std::string> values = {"a", "b", "A", "ab", "abc", "abcdefghij",
                                                             "abcdefghik", "", "a,b", "abcdefgh"};
             return delimited_record(r, pick(r, values));
         }},
        {"U delimited descending", -1, {key_field('U', 1, 255, 1)},
         [](std::mt19937& r) { return delimited_record(r, bytes_from(r, "aA[bB", r() % 10)); }},
        {"C then L: ties of the first key go to the second", 8, {key_field('C', 0, 2), key_field('L', 4, 4)},
         [](std::mt19937& r) { return bytes_from(r, "ab", 4) + bytes_from(r, nul_and_extremes, 4); }},
        {"C lines, N descending, U: three keys, the first two in one image", 0,
         {key_field('C', 0, 2), key_field('N', 2, 6, 1), key_field('U', 8, 3)},
         [](std::mt19937& r) {
             // The parts line up with the keys: 2 bytes at 0, exactly 6 at 2, then up to 3 letters
             // from 8. A numeral of another width would shift the third key, which runs past the
             // text when fewer than 3 letters are drawn.
             return line(bytes_from(r, std::string("a\0b", 3), 2) + right_aligned(pick(r, dbase_numerals), 6) +
                         bytes_from(r, "aAbB", r() % 4));
         }},
        {"H descending then 9 of every spelling in the bits left", 10, {key_field('H', 0, 2, 1), key_field('9', 2, 8)},
         [](std::mt19937& r) {
             // Two bytes from a choice of two give four values of the first key, so about a
             // quarter of the pairs tie there and are left to the numeral.
             return bytes_from(r, std::string("\x01\x80", 2), 2) + field_in_fixed(r, pick(r, mixed_numerals), 8);
         }},
        {"T then D descending, then C", 10, {key_field('T', 0, 1), key_field('D', 1, 8, 1), key_field('C', 9, 1)},
         [](std::mt19937& r) { return bytes_from(r, "Yn", 1) + floating_bytes(r, 8) + bytes_from(r, "ab", 1); }},
        {"C past the end of a fixed record, then L past it", 6, {key_field('C', 4, 3), key_field('L', 5, 4)},
         [](std::mt19937& r) { return bytes_from(r, nul_and_extremes, 6); }},
        {"D then C: the image holds the first key and nothing more", 9, {key_field('D', 0, 8), key_field('C', 8, 1)},
         [](std::mt19937& r) { return floating_bytes(r, 8) + bytes_from(r, "ab", 1); }},
        {"C fixed longer than the image, then B descending", 14, {key_field('C', 0, 11), key_field('B', 11, 3, 1)},
         [](std::mt19937& r) { return bytes_from(r, std::string("\0ab", 3), 14); }},
        {"U lines descending longer than the image, then C", 0, {key_field('U', 0, 10, 1), key_field('C', 10, 2)},
         [](std::mt19937& r) { return line(bytes_from(r, "aAbB", 8 + r() % 2) + bytes_from(r, "ab", r() % 5)); }},
        {"B fixed longer than the image, then H", 14, {key_field('B', 0, 12), key_field('H', 12, 2)},
         [](std::mt19937& r) { return bytes_from(r, low_bytes, 14); }},
        {"9 lines of digits, then C", 0, {key_field('9', 0, 3), key_field('C', 3, 2)},
         [](std::mt19937& r) { return line(bytes_from(r, "129", 3) + bytes_from(r, "ab", r() % 3)); }},
        {"C then a user type: the second key has no image", 4, {key_field('C', 0, 2), key_field('X', 2, 2)},
         [](std::mt19937& r) { return bytes_from(r, "ab", 4); }},
    };
}

// Replaces the whole parameter block, so anything a caller wants to set itself must be set after
// this call. The job's members outside params are not assigned here.
void use_key_case(Job& job, const KeyCase& c) {
    job.params = SortParameters{};
    reset_user_compares();
    job.params.record_length = (int16_t)c.record_length;
    // The count is one more than the number of keys, so a case of one key stores 2 and readers of
    // the table stop at key_count - 1.
    job.params.key_count = (int8_t)(c.keys.size() + 1);
    for (size_t i = 0; i < c.keys.size(); ++i) job.params.key_table[i] = c.keys[i];
    job.params.method = 'q';
}

// The generator starts afresh from the seed, so the same case and seed give the same records
// again, and a larger count gives the same beginning with more after it. A count of zero gives an
// empty list.
std::vector<std::string> make_records(const KeyCase& c, int count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i) records.push_back(c.make(random));
    return records;
}
