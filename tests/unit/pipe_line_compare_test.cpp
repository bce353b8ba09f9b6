// The sort filter's line order through LineCompare and compare_versions: the version order,
// key positions with and without -t and -b, and the numeric orders, case by case.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

#include "pipeline/line_compare.h"
#include "test_support.h"

namespace {

// Three table-driven tests fix how the sort filter orders lines. compare_versions is called
// directly on bytes and lengths, while key spans and numeric orders go through a LineCompare built
// afresh for each case from PipeOptions holding one key. Comparison results are cut down to their
// sign, so the tables state a direction and not a size. Ordering pairs are also tried with the
// sides swapped, which catches a comparison that contradicts itself.
int sign(int v) { return (v > 0) - (v < 0); }

struct Ordered {
    const char* a;
    const char* b;
    int order;  // -1, 0 or 1 as the reference's version sort orders them
};

// Checked against the system's sort -V -s, pair by pair (and the key spans against its --debug).
const Ordered version_pairs[] = {
    {"1.2", "1.10", -1}, {"a", "a~", 1}, {"1.0~rc1", "1.0", -1}, {".a", "a", -1}, {".", "..", -1},
    {"..", ".a", -1}, {"a.tar.gz", "a.tgz", -1}, {"01", "1", 0}, {"file-1.0.tar.gz", "file-1.0.1.tar.gz", -1},
    {"x1y", "x01y", 0}, {"a1", "a", 1}, {"v2", "v10", -1}, {"1.2.9a", "1.2.10", -1}, {"~", "a", -1},
    {"a.b", "c", -1}, {"1.0.0", "1.0", 1}, {"a-1", "a_1", -1}, {"abc.txt", "abc", 1}, {".hidden", ".5", -1},
    {"", "a", -1}, {"", "", 0},
};

// Digit runs count as numbers: "1.2" sorts before "1.10" because 2 is less than 10, though byte
// order would say the opposite. Leading zeros add nothing, so "01" and "1" tie at 0.
TEST(PipeVersionOrder, MatchesTheReferencePairs) {
    for (const Ordered& p : version_pairs) {
        EXPECT_EQ(p.order, sign(compare_versions(p.a, std::strlen(p.a), p.b, std::strlen(p.b)))) << p.a << " vs " << p.b;
        EXPECT_EQ(-p.order, sign(compare_versions(p.b, std::strlen(p.b), p.a, std::strlen(p.a)))) << p.b << " vs " << p.a;
    }
}

// Builds a key from positions already converted from the option's form. Start field and character
// count from 0, and the end character is exclusive: -k2.2,2.2 becomes key(1, 1, 1, 2). An end
// character of 0 takes the whole end field, and an end field of -1 runs to the end of the line.
PipeKey key(int64_t sf, int64_t sc, int64_t ef, int64_t ec, bool sb = false, bool eb = false) {
    PipeKey k;
    k.start_field = sf;
    k.start_char = sc;
    k.end_field = ef;
    k.end_char = ec;
    k.skip_start_blanks = sb;
    k.skip_end_blanks = eb;
    return k;
}

// A tab of -1 means no separator: fields then part at blanks, and the blanks before a field belong
// to it.
struct Span {
    const char* what;
    int tab;
    PipeKey key;
    const char* line;
    const char* text;  // the key's bytes
};

// In "a  bcd" field 2 starts at offset 1, with its blanks. Without b, -k2.2,2.2 covers offsets 2
// to 3, a blank. With b both ends count from offset 3, giving 4 to 5, the "c".
TEST(PipeKeySpan, FieldsAndCharactersAsTheReferenceCountsThem) {
    std::setlocale(LC_ALL, "C");
    const Span spans[] = {
        {"-k2 runs to the line's end, with the blanks before the field", -1, key(1, 0, -1, 0), "a  b c", "  b c"},
        {"-k2,2", -1, key(1, 0, 1, 0), "a  b c", "  b"},
        {"-k2b,2", -1, key(1, 0, 1, 0, true), "a  b c", "b"},
        {"-k2.2,2.2 counts from the blanks", -1, key(1, 1, 1, 2), "a  bcd", " "},
        {"-k2.2b,2.2b", -1, key(1, 1, 1, 2, true, true), "a  bcd", "c"},
        {"-k3 beyond the last field is empty", -1, key(2, 0, -1, 0), "a b", ""},
        {"-k2,1 ends before it starts", -1, key(1, 0, 0, 0), "a b c", ""},
        {"-t: -k2,2", ':', key(1, 0, 1, 0), "a::b:c", ""},
        {"-t: -k3,3", ':', key(2, 0, 2, 0), "a::b:c", "b"},
        {"-t: -k2,3", ':', key(1, 0, 2, 0), "a::b:c", ":b"},
        {"-t: -k1.2,1.9 stops at the line's end", ':', key(0, 1, 0, 9), "abc", "bc"},
        {"-t: -k2.1,2.1 reaches into the next field", ':', key(1, 0, 1, 3), "a:b:c", "b:c"},
    };
    for (const Span& s : spans) {
        PipeOptions options;
        options.tab = s.tab;
        options.keys.push_back(s.key);
        LineCompare compare(options);
        size_t start = 0, end = 0;
        compare.key_span(options.keys[0], s.line, std::strlen(s.line), start, end);
        // An empty key must come back with start equal to end: the difference is unsigned, so an
        // end before the start would wrap to a huge length.
        EXPECT_EQ(std::string(s.text), std::string(s.line + start, end - start)) << s.what;
    }
}

struct NumericCase {
    KeyOrder order;
    const char* a;
    const char* b;
    int expected;
};

// The 24-digit pair differs only in its last digit, which a conversion to double would lose. Text
// without a numeral counts as 0 in the numeric order, and so does "+1", but sorts below -inf in
// the general one.
TEST(PipeNumericOrders, NumeralsCompareByValue) {
    std::setlocale(LC_ALL, "C");
    const NumericCase cases[] = {
        {KeyOrder::numeric, "-0", "0", 0}, {KeyOrder::numeric, "  10", "9", 1}, {KeyOrder::numeric, "-10", "-9", -1},
        {KeyOrder::numeric, "1.50", "1.5", 0}, {KeyOrder::numeric, ".5", "0.4", 1}, {KeyOrder::numeric, "abc", "0", 0},
        {KeyOrder::numeric, "+1", "0", 0}, {KeyOrder::numeric, "123456789012345678901234", "123456789012345678901233", 1},
        {KeyOrder::human_numeric, "1K", "999", 1}, {KeyOrder::human_numeric, "-1K", "-999", -1},
        {KeyOrder::human_numeric, "0K", "0", 0}, {KeyOrder::human_numeric, "1.5M", "2k", 1},
        {KeyOrder::general_numeric, "1e3", "999", 1}, {KeyOrder::general_numeric, "x", "-inf", -1},
        {KeyOrder::general_numeric, "nan", "-inf", -1}, {KeyOrder::general_numeric, "0x10", "15", 1},
        {KeyOrder::month, "  feb", "JAN", 1}, {KeyOrder::month, "xyz", "jan", -1}, {KeyOrder::month, "DECEMBER", "dec", 0},
    };
    for (const NumericCase& c : cases) {
        PipeOptions options;
        PipeKey k;
        k.order = c.order;
        options.keys.push_back(k);
        // Stable leaves out the last-resort comparison of whole lines; with it, "1.50" and "1.5"
        // could not come out as 0.
        options.stable = true;
        LineCompare compare(options);
        EXPECT_EQ(c.expected, sign(compare.compare(c.a, std::strlen(c.a), c.b, std::strlen(c.b)))) << c.a << " vs " << c.b;
        EXPECT_EQ(-c.expected, sign(compare.compare(c.b, std::strlen(c.b), c.a, std::strlen(c.a)))) << c.b << " vs " << c.a;
    }
}

}  // namespace
