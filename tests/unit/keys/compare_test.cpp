// Key comparison: every compare routine, the routine contract, Comparator::compare with its
// positional and delimited branches, and keys that reach past the end of a record.
#include "keys/compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/parameters.h"
#include "keys/numeric_keys.h"

using namespace morva;

namespace {

using Bytes = std::vector<unsigned char>;

// Taking int values lets a case list bytes such as 0x80 or 0xFF directly; each is cut to its low
// eight bits here, so 0xFF becomes one byte 255 whether or not plain char is signed.
Bytes bytes(std::initializer_list<int> values) {
    Bytes b;
    for (int v : values) b.push_back((unsigned char)v);
    return b;
}

// Text bytes without a terminator (a fixed record or a field of exactly that size).
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A line or delimited record as the loaders hold it: its text and one NUL, nothing more.
Bytes line(const std::string& s) {
    Bytes b = text(s);
    // With record_length 0 or -1 nothing else tells the comparator where the record ends, so this
    // NUL has to be present. The vector stops right behind it, so a routine that reads further
    // leaves the allocation.
    b.push_back(0);
    return b;
}

// memcpy copies the object representation in the machine's own byte order, the form a type F key
// holds in a record. Signed zeros and infinities come through unchanged.
Bytes single_bytes(float v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

Bytes double_bytes(double v) {
    Bytes b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}

// Writes the pattern lowest byte first: 0xFF800001 becomes 01 00 80 FF. Building the bytes from an
// integer keeps the exact sign and payload of a NaN, with no float variable in between.
Bytes single_bits(uint32_t bits) { return bytes({int(bits & 0xFF), int(bits >> 8 & 0xFF), int(bits >> 16 & 0xFF), int(bits >> 24)}); }

// The 64-bit counterpart of single_bits: byte i receives bits 8*i to 8*i+7, so the sign and the
// top of the exponent land in byte 7.
Bytes double_bits(uint64_t bits) {
    Bytes b(8);
    for (size_t i = 0; i < 8; ++i) b[i] = (unsigned char)(bits >> (8 * i));
    return b;
}

// For positional records start is a byte offset from 0; for delimited records it is a field index
// from 0. A sequence of -1 sorts ascending and 1 descending. The length is stored in eight bits,
// so 255 is the largest a key can have. Members not set here stay zero.
KeyField key(char type, int start, int length, int sequence = -1) {
    KeyField k{};
    k.type = type;
    k.start = (int16_t)start;
    k.length = (uint8_t)length;
    k.sequence = (int16_t)sequence;
    return k;
}

// Holds one job and the comparator built from its keys. A test calls use_keys first and then
// records; whoever changes job.params or installs a user routine afterwards must build the
// comparator again, because the routines are bound when it is constructed.
class KeysTest : public ::testing::Test {
protected:
    // Installed user routines belong to no Job or Comparator, so they would outlive the fixture.
    // Resetting before and after each test keeps a routine installed for Y from changing the
    // result of another test in the same process.
    void SetUp() override { reset_user_compares(); }
    void TearDown() override { reset_user_compares(); }

    void use_keys(int record_length, const std::vector<KeyField>& keys) {
        // Starting from fresh parameters clears the key table, so keys left from an earlier,
        // longer list cannot take part when one test calls use_keys several times.
        job.params = SortParameters{};
        job.params.record_length = (int16_t)record_length;
        // The count is one more than the number of keys: no key gives 1, two keys give 3. The
        // entry after the last key keeps type 0.
        job.params.key_count = (int8_t)(keys.size() + 1);
        for (size_t i = 0; i < keys.size(); ++i) job.params.key_table[i] = keys[i];
        comparator = Comparator(job.params);
    }

    // The result is seen from the sort's side: 1 means a comes first, -1 means b comes first, 0
    // means no key tells them apart. That is the opposite of a compare routine, which gives -1
    // when its first operand is lower. For positional keys it is the routine's result times the
    // sequence: ABC against ABD gives -1, times -1 for ascending, so 1.
    int records(const Bytes& a, const Bytes& b) { return comparator.compare(a.data(), b.data()); }

    Job job;
    Comparator comparator;
};

// ---------------------------------------------------------------- compare routines

struct RoutineCase {
    const char* what;
    CompareRoutine routine;
    Bytes x, y;
    // Passed to the routine as it stands, independent of the sizes of x and y. Some cases give a
    // length shorter than the value to show that the fixed-width routines ignore it.
    int length;
    // Compared exactly, so a routine must return -1, 0 or 1 and not just a number with the right
    // sign.
    int expected;
};

const float nan_f = std::numeric_limits<float>::quiet_NaN();
const double nan_d = std::numeric_limits<double>::quiet_NaN();
const float inf_f = std::numeric_limits<float>::infinity();
const double inf_d = std::numeric_limits<double>::infinity();

// The bracket cases separate C from U: '[' is 0x5B, above 'A' (0x41) but below 'a' (0x61), the
// value U gives to A. The short and long cases with length 1 differ only in their last byte: 00 01
// is 256 and 00 02 is 512, so a routine that obeyed the length would wrongly find them equal.
std::vector<RoutineCase> routine_cases() {
    return {
        {"B: first differing byte decides", compare_binary, text("ABC"), text("ABD"), 3, -1},
        {"B: bytes are unsigned", compare_binary, bytes({0x80}), bytes({0x7F}), 1, 1},
        {"B: NUL is an ordinary byte", compare_binary, text(std::string("AB\0X", 4)), text(std::string("AB\0Y", 4)), 4, -1},
        {"B: length 0 is equal", compare_binary, text("A"), text("B"), 0, 0},
        {"C: ends after a common NUL", compare_chars, text(std::string("AB\0X", 4)), text(std::string("AB\0Y", 4)), 4, 0},
        {"C: NUL is lower than a character", compare_chars, text(std::string("AB\0", 3)), text("ABC"), 3, -1},
        {"C: bytes are unsigned", compare_chars, bytes({0x80}), bytes({0x7F}), 1, 1},
        {"C: case counts, [ after A", compare_chars, text("["), text("A"), 1, 1},
        {"C: only length bytes", compare_chars, text("ABX"), text("ABY"), 2, 0},
        {"U: letters compare case-blind", compare_chars_nocase, text("abc"), text("ABC"), 3, 0},
        {"U: [ before A (A read as a)", compare_chars_nocase, text("["), text("A"), 1, -1},
        {"U: Z after a", compare_chars_nocase, text("Z"), text("a"), 1, 1},
        {"U: ends after a common NUL", compare_chars_nocase, text(std::string("Ab\0X", 4)), text(std::string("aB\0Y", 4)), 4, 0},
        {"U: accented letters are not folded", compare_chars_nocase, bytes({0xC9}), bytes({0xE9}), 1, -1},
        {"U: NUL is lower", compare_chars_nocase, text(std::string("a\0", 2)), text("AB"), 2, -1},
        {"H: -32768 before 1", compare_short, bytes({0x00, 0x80}), bytes({0x01, 0x00}), 2, -1},
        {"H: -1 before 0", compare_short, bytes({0xFF, 0xFF}), bytes({0x00, 0x00}), 2, -1},
        {"H: 32767 after -32768", compare_short, bytes({0xFF, 0x7F}), bytes({0x00, 0x80}), 2, 1},
        {"H: reads 2 bytes whatever the length", compare_short, bytes({0x00, 0x01}), bytes({0x00, 0x02}), 1, -1},
        {"L: 2147483647 after -1", compare_long, bytes({0xFF, 0xFF, 0xFF, 0x7F}), bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4, 1},
        {"L: most negative before most positive", compare_long, bytes({0, 0, 0, 0x80}), bytes({0xFF, 0xFF, 0xFF, 0x7F}), 4, -1},
        {"L: equal", compare_long, bytes({1, 2, 3, 4}), bytes({1, 2, 3, 4}), 4, 0},
        {"L: reads 4 bytes whatever the length", compare_long, bytes({0, 0, 0, 1}), bytes({0, 0, 0, 2}), 1, -1},
        {"F: -1.5 before 0.25", compare_single, single_bytes(-1.5f), single_bytes(0.25f), 4, -1},
        {"F: -0 equals +0", compare_single, single_bytes(-0.0f), single_bytes(0.0f), 4, 0},
        {"F: infinities of one sign are equal", compare_single, single_bytes(inf_f), single_bytes(inf_f), 4, 0},
        {"F: -inf before the lowest number", compare_single, single_bytes(-inf_f), single_bytes(-3.4e38f), 4, -1},
        {"F: NaN equals another NaN", compare_single, single_bits(0x7FC00000), single_bits(0xFFC00001), 4, 0},
        {"F: NaN above +inf", compare_single, single_bytes(nan_f), single_bytes(inf_f), 4, 1},
        {"F: a number below NaN", compare_single, single_bytes(-inf_f), single_bits(0xFF800001), 4, -1},
        {"F: reads 4 bytes whatever the length", compare_single, single_bytes(1.0f), single_bytes(2.0f), 1, -1},
        {"D: -1.5 before 0.25", compare_double, double_bytes(-1.5), double_bytes(0.25), 8, -1},
        {"D: -0 equals +0", compare_double, double_bytes(-0.0), double_bytes(0.0), 8, 0},
        {"D: infinities of one sign are equal", compare_double, double_bytes(-inf_d), double_bytes(-inf_d), 8, 0},
        {"D: +inf after the largest number", compare_double, double_bytes(inf_d), double_bytes(1.7e308), 8, 1},
        {"D: NaN equals another NaN", compare_double, double_bytes(nan_d), double_bits(0xFFF0000000000001ull), 8, 0},
        {"D: NaN above every number", compare_double, double_bits(0xFFF8000000000000ull), double_bytes(inf_d), 8, 1},
        {"D: a number below NaN", compare_double, double_bytes(0.0), double_bytes(nan_d), 8, -1},
        {"D: byte 7 is the most significant", compare_double, double_bytes(1.0), double_bytes(1.0000000000000002), 8, -1},
        {"T: Y and t are both true", compare_logical, text("Y"), text("t"), 1, 0},
        {"T: 1 and y are both true", compare_logical, text("1"), text("y"), 1, 0},
        {"T: F and N are both false", compare_logical, text("F"), text("N"), 1, 0},
        {"T: blank and ? are both false", compare_logical, text(" "), text("?"), 1, 0},
        {"T: false before true", compare_logical, bytes({0}), text("T"), 1, -1},
        {"T: true after false", compare_logical, text("y"), text("n"), 1, 1},
        {"T: only the first byte counts", compare_logical, text("Tx"), text("Yz"), 2, 0},
        {"X: equal by default", user_compare_x, text("A"), text("B"), 1, 0},
        {"Y: equal by default", user_compare_y, text("A"), text("B"), 1, 0},
        {"Z: equal by default", user_compare_z, text("A"), text("B"), 1, 0},
    };
}

TEST_F(KeysTest, EveryRoutineGivesItsResultAndTheReverseWhenSwapped) {
    for (const RoutineCase& c : routine_cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.routine(c.x.data(), c.y.data(), c.length), c.expected);
        // Swapping the operands also covers the mirror of each row, so the table needs only one
        // direction. Where 0 is expected, the swapped call must give 0 as well.
        EXPECT_EQ(c.routine(c.y.data(), c.x.data(), c.length), -c.expected);
    }
}

// The sorts rely on a total order: self 0, swap reverses, and no cycles, NaNs included.
TEST_F(KeysTest, FloatingRoutinesOrderEveryValueTotally) {
    // Both lists get the same twelve values and then one NaN given by its bits, thirteen in all.
    // As a float, 1e-310 becomes zero, so among the singles it must tie with both signed zeros; as
    // a double it is a tiny number above them.
    std::vector<Bytes> singles, doubles;
    const double values[] = {-inf_d, -1e300, -1.5, -0.0, 0.0, 1e-310, 0.25, 1.5, 1e300, inf_d, nan_d, -nan_d};
    for (double v : values) {
        singles.push_back(single_bytes((float)v));
        doubles.push_back(double_bytes(v));
    }
    singles.push_back(single_bits(0x7F800001));  // signalling NaN payloads
    doubles.push_back(double_bits(0x7FF0000000000001ull));
    struct Set {
        CompareRoutine routine;
        const std::vector<Bytes>* values;
    } sets[] = {{compare_single, &singles}, {compare_double, &doubles}};
    for (const Set& set : sets) {
        const std::vector<Bytes>& v = *set.values;
        for (const Bytes& a : v) {
            // The length 8 is passed for the four-byte singles too, which works because
            // compare_single reads four bytes whatever the length. A plain == on the values would
            // fail this check for NaN, since a NaN is not equal to itself.
            EXPECT_EQ(set.routine(a.data(), a.data(), 8), 0);
            for (const Bytes& b : v) {
                int ab = set.routine(a.data(), b.data(), 8);
                EXPECT_TRUE(ab == -1 || ab == 0 || ab == 1);
                EXPECT_EQ(ab, -set.routine(b.data(), a.data(), 8));
                for (const Bytes& c : v) {
                    // Checks that a not above b and b not above c imply a not above c. If NaN
                    // simply tied with every number, 1.5 against NaN and NaN against 0.25 would
                    // both pass here, yet 1.5 is above 0.25; a sort could then leave records in an
                    // order that depends on how they arrived.
                    if (ab <= 0 && set.routine(b.data(), c.data(), 8) <= 0) {
                        EXPECT_LE(set.routine(a.data(), c.data(), 8), 0);
                    }
                }
            }
        }
    }
}

TEST_F(KeysTest, EachTypeCodeBindsItsRoutine) {
    // Type 0 and the code Q, which has no routine of its own, both expect compare_chars. The user
    // codes expect their default routines, which holds only because SetUp has reset them.
    struct {
        char type;
        CompareRoutine routine;
    } table[] = {{'B', compare_binary},      {'C', compare_chars},   {'D', compare_double},  {'F', compare_single},
                 {'H', compare_short},       {'L', compare_long},    {'9', compare_numeric}, {'P', compare_packed},
                 {'T', compare_logical},     {'U', compare_chars_nocase}, {'X', user_compare_x}, {'Y', user_compare_y},
                 {'Z', user_compare_z},      {'N', compare_dbase_numeric}, {0, compare_chars},     {'Q', compare_chars}};
    std::vector<KeyField> keys;
    for (auto& row : table) keys.push_back(key(row.type, 0, 4));
    use_keys(10, keys);
    for (size_t i = 0; i < keys.size(); ++i) {
        // The row with type 0 adds a NUL character to the trace text; std::string carries it like
        // any other character.
        SCOPED_TRACE(std::string("type ") + table[i].type);
        EXPECT_EQ(comparator.routine((int)i), table[i].routine);
        EXPECT_EQ(job.params.key_table[i].compare, 0);  // the block's slot is never written
    }
    EXPECT_EQ(compare_routine_for(0), compare_chars);  // the type of the entry after the last key
}

// Gives a result that neither the default user routine (0) nor compare_binary gives: for AAAA
// against BBBB it returns 1. A test can therefore tell which of the three was called.
int reversed_bytes(const unsigned char* x, const unsigned char* y, int length) {
    return -compare_binary(x, y, length);
}

TEST_F(KeysTest, InstalledUserRoutinesTakeEffectAtTheNextBind) {
    Bytes a = text("AAAA"), b = text("BBBB");
    use_keys(4, {key('Y', 0, 4)});
    EXPECT_EQ(records(a, b), 0);
    // Changes only what later comparators will find for code Y. The one built above keeps the
    // default it took at construction, so the next comparison must still give 0.
    install_user_compare('Y', reversed_bytes);
    EXPECT_EQ(records(a, b), 0);  // not bound yet
    comparator = Comparator(job.params);
    EXPECT_EQ(comparator.routine(0), reversed_bytes);
    EXPECT_EQ(records(a, b), -1);  // reversed_bytes says a is higher: ascending puts it after
    use_keys(4, {key('X', 0, 4), key('Z', 0, 4)});
    EXPECT_EQ(records(a, b), 0);  // X and Z keep their defaults
    // A null pointer puts the default routine back. The use_keys call after it is needed to see
    // this, since the present comparator still holds its own binding.
    install_user_compare('Y', nullptr);
    use_keys(4, {key('Y', 0, 4)});
    EXPECT_EQ(comparator.routine(0), user_compare_y);
}

// ---------------------------------------------------------------- positional records

struct RecordCase {
    const char* what;
    // Selects the record kind as well as the size: a positive value is a fixed record of that many
    // bytes, 0 a line ended by its NUL, and -1 a delimited record whose keys name fields.
    int record_length;
    std::vector<KeyField> keys;
    Bytes a, b;
    // As records(a, b) returns it: 1 when a is to come first, -1 when b is, 0 when all keys tie.
    int expected;
};

// The two long pairs differ only in their last byte, so a key length cut short or read as a signed
// byte would make them tie. In the packed case 01 2D is -12 and 00 1C is +1, so the first record
// leads although its bytes are higher. An empty dBase value is lower than any number, hence first
// ascending and last descending.
std::vector<RecordCase> positional_cases() {
    Bytes long_a(200, 'A'), long_b(200, 'A');
    long_b[199] = 'B';
    Bytes max_a(255, 'Q'), max_b(255, 'Q');
    max_a[254] = 'R';
    return {
        {"no key: every pair equal", 3, {}, text("ABC"), text("XYZ"), 0},
        {"C ascending: ABC first", 3, {key('C', 0, 3)}, text("ABC"), text("ABD"), 1},
        {"C descending: ABD first", 3, {key('C', 0, 3, 1)}, text("ABC"), text("ABD"), -1},
        {"C at an offset", 5, {key('C', 2, 3)}, text("zzABD"), text("aaABC"), -1},
        {"C stops at the NUL", 4, {key('C', 0, 4)}, text(std::string("AB\0X", 4)), text(std::string("AB\0Y", 4)), 0},
        {"B sees past the NUL", 4, {key('B', 0, 4)}, text(std::string("AB\0X", 4)), text(std::string("AB\0Y", 4)), 1},
        {"U: abc equals ABC", 3, {key('U', 0, 3)}, text("abc"), text("ABC"), 0},
        {"U: [ before A", 1, {key('U', 0, 1)}, text("["), text("A"), 1},
        {"C: [ after A", 1, {key('C', 0, 1)}, text("["), text("A"), -1},
        {"second key decides when the first is equal", 4, {key('C', 0, 2), key('C', 2, 2)}, text("AAzb"), text("AAza"), -1},
        {"first key is never looked past", 4, {key('C', 0, 2), key('C', 2, 2)}, text("ABaa"), text("AAzz"), -1},
        {"descending second key", 4, {key('C', 0, 2), key('C', 2, 2, 1)}, text("AAzb"), text("AAza"), 1},
        {"L: -1 before 2147483647", 4, {key('L', 0, 4)}, bytes({0xFF, 0xFF, 0xFF, 0xFF}), bytes({0xFF, 0xFF, 0xFF, 0x7F}), 1},
        {"H: -32768 before 1", 2, {key('H', 0, 2)}, bytes({0x01, 0x00}), bytes({0x00, 0x80}), -1},
        {"F: -1.5 before 0.25", 4, {key('F', 0, 4)}, single_bytes(-1.5f), single_bytes(0.25f), 1},
        {"D: -0 equals +0", 8, {key('D', 0, 8)}, double_bytes(-0.0), double_bytes(0.0), 0},
        {"D descending: 0.25 before -1.5", 8, {key('D', 0, 8, 1)}, double_bytes(-1.5), double_bytes(0.25), -1},
        {"T: false first", 1, {key('T', 0, 1)}, text("?"), text("t"), 1},
        {"X, Y, Z alone: equal", 3, {key('X', 0, 1), key('Y', 1, 1), key('Z', 2, 1)}, text("abc"), text("xyz"), 0},
        {"length 200 compares all 200 bytes", 200, {key('C', 0, 200)}, long_a, long_b, 1},
        {"length 255 is an ordinary length", 255, {key('B', 0, 255)}, max_a, max_b, -1},
        {"dBase N by value: 9.000 before 12.50", 6, {key('N', 1, 5)}, text("x12.50"), text("x9.000"), -1},
        {"dBase N: -10 before -5", 4, {key('N', 0, 4)}, text(" -10"), text("  -5"), 1},
        {"dBase N: an empty value before -10", 4, {key('N', 0, 4)}, text("    "), text(" -10"), 1},
        {"dBase N descending: an empty value last", 4, {key('N', 0, 4, 1)}, text("    "), text("   0"), -1},
        {"dBase N: two empty values are equal", 4, {key('N', 0, 4)}, text("    "), text("    "), 0},
        {"9 on a fixed field", 6, {key('9', 0, 6)}, text("  99  "), text(" 100  "), 1},
        {"P on a fixed field", 2, {key('P', 0, 2)}, bytes({0x01, 0x2D}), bytes({0x00, 0x1C}), 1},
    };
}

TEST_F(KeysTest, PositionalRecordsOrderByTheirKeys) {
    for (const RecordCase& c : positional_cases()) {
        SCOPED_TRACE(c.what);
        use_keys(c.record_length, c.keys);
        EXPECT_EQ(records(c.a, c.b), c.expected);
        // Along with the self comparison below, this holds every row to what a sort needs: swapped
        // records reverse the answer and a record ties with itself, whatever keys and sequences
        // are in use.
        EXPECT_EQ(records(c.b, c.a), -c.expected);
        EXPECT_EQ(records(c.a, c.a), 0);
    }
}

TEST_F(KeysTest, AnotherRecordLengthIsBoundBeforeTheNextComparison) {
    // Under length 10 the key's bytes 2 to 7 all lie inside the record. The lines used below have
    // only three bytes, so these settings must not be in force when they are compared.
    use_keys(10, {key('B', 2, 6)});
    job.params.record_length = 0;  // now line records: the 3-byte texts end inside the key
    comparator = Comparator(job.params);  // a job's comparator is built from its keys as they stand
    Bytes a = line("AB"), b = line("AB");
    // The key starts on the NUL itself, and what follows counts as NUL too, so both keys are all
    // zero bytes.
    EXPECT_EQ(records(a, b), 0);
}

// ---------------------------------------------------------------- keys past the end

// Fixed records allocated at exactly record_length bytes: the bytes past the end count as NUL.
std::vector<RecordCase> past_fixed_end_cases() {
    // No terminator is stored, so only record_length tells where the data stops. For the L case,
    // 09 00 padded with two NULs is 9, and 08 01 padded is 264, so the first record leads. In the
    // D case the key's own top byte is beyond the record and reads as 0: both values are positive,
    // and 0x3F against 0xBF counts as ordinary magnitude, not as a sign.
    return {
        {"C wholly past the end: equal", 80, {key('C', 80, 10)}, Bytes(80, 'a'), Bytes(80, 'b'), 0},
        {"B partly past the end", 10, {key('B', 5, 10)}, text("xxxxxABCDE"), text("yyyyyABCDF"), 1},
        {"B past the end equals NUL padding", 10, {key('B', 5, 10), key('B', 0, 1)}, text("aaaaaABCDE"), text("bbbbbABCDE"), 1},
        {"C partly past the end", 6, {key('C', 3, 8, 1)}, text("...abc"), text("...abd"), -1},
        {"U partly past the end", 6, {key('U', 3, 8)}, text("...ABC"), text("...abc"), 0},
        {"H half past the end", 5, {key('H', 4, 2)}, bytes({0, 0, 0, 0, 0x01}), bytes({0, 0, 0, 0, 0x02}), 1},
        {"L reads 2 bytes inside, 2 as NUL", 10, {key('L', 8, 1)}, bytes({0, 0, 0, 0, 0, 0, 0, 0, 9, 0}), bytes({0, 0, 0, 0, 0, 0, 0, 0, 8, 1}), 1},
        {"D past the end: the sign byte reads as NUL", 8, {key('D', 4, 8)}, bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), bytes({0, 0, 0, 0, 0, 0, 0xF0, 0xBF}), 1},
        {"F starting at the end: both zero", 4, {key('F', 4, 4)}, single_bytes(1.0f), single_bytes(-2.0f), 0},
        {"T at the end: both false", 3, {key('T', 3, 1)}, text("abc"), text("xyz"), 0},
        {"9 past the end", 6, {key('9', 3, 10)}, text("abc 12"), text("xyz012"), 0},
        {"P past the end", 3, {key('P', 1, 4)}, bytes({0, 0x12, 0x3C}), bytes({0, 0x12, 0x4C}), 1},
    };
}

TEST_F(KeysTest, FixedRecordKeysPastTheEndReadTheMissingBytesAsNul) {
    for (const RecordCase& c : past_fixed_end_cases()) {
        SCOPED_TRACE(c.what);
        use_keys(c.record_length, c.keys);
        // Expected values assume padding with NUL on both sides, so a key lying wholly past the
        // end ties instead of deciding by whatever follows in memory.
        EXPECT_EQ(records(c.a, c.b), c.expected);
        EXPECT_EQ(records(c.b, c.a), -c.expected);
        EXPECT_EQ(records(c.a, c.a), 0);
    }
}

// The same records followed by different bytes in memory give the same order.
TEST_F(KeysTest, WhatLiesBesideARecordDoesNotChangeTheOrder) {
    // The key covers bytes 2 to 11 of a six-byte record. The z and a bytes lie within the key's
    // reach but outside the record; a binary compare that saw them would not return 0.
    use_keys(6, {key('B', 2, 10)});
    Bytes a = text("..ABCD" "zzzz"), b = text("..ABCD" "aaaa");
    EXPECT_EQ(records(a, b), 0);
    use_keys(0, {key('B', 2, 10)});
    // The explicit size 14 is needed because a std::string made from the literal alone would stop
    // at the NUL. With line records even a binary key must treat everything behind the first NUL
    // as NUL, although compare_binary itself takes NUL as an ordinary byte.
    Bytes la = text(std::string("..AB\0zzzzzzzzz", 14)), lb = text(std::string("..AB\0aaaaaaaaa", 14));
    EXPECT_EQ(records(la, lb), 0);
}

// Line records allocated at exactly their text and one NUL.
std::vector<RecordCase> past_line_end_cases() {
    // Some keys start beyond the terminator, so the text's end has to be found before the key is
    // read: for AB and start 3, even the NUL at byte 2 is already passed. In the packed case
    // padding moves the D of 01 2D away from the last half byte, where packed decimal keeps its
    // sign, so it does not make the value negative and that record comes second.
    return {
        {"C wholly past both texts", 0, {key('C', 5, 10)}, line("ABC"), line("ABD"), 0},
        {"C past one text: the longer is higher", 0, {key('C', 2, 10)}, line("AB"), line("ABC"), 1},
        {"C from the start stops at the NUL", 0, {key('C', 0, 200)}, line("AB"), line("AC"), 1},
        {"U past the text", 0, {key('U', 1, 10)}, line("xabc"), line("yABC"), 0},
        {"B padded with NUL", 0, {key('B', 0, 10)}, line("AB"), line(std::string("AB\x01", 3)), 1},
        {"B equal texts shorter than the key", 0, {key('B', 0, 10)}, line("AB"), line("AB"), 0},
        {"B starting past one text", 0, {key('B', 3, 4)}, line("AB"), line("ABCD"), 1},
        {"L on a one-character line", 0, {key('L', 0, 4)}, line("\x02"), line("\x01"), -1},
        {"D on short lines", 0, {key('D', 0, 8)}, line(""), line("\x01"), 1},
        {"T past the text", 0, {key('T', 4, 1)}, line("Y"), line("T"), 0},
        {"9 on a short line", 0, {key('9', 0, 12)}, line("12"), line(" 12 "), 0},
        {"9 past the text", 0, {key('9', 3, 12)}, line("12"), line("00000"), 0},
        {"P on a short line", 0, {key('P', 0, 6)}, line(std::string("\x01\x2D", 2)), line(std::string("\x01\x2C", 2)), -1},
        {"key inside both texts", 0, {key('B', 1, 2)}, line("xAB"), line("yAC"), 1},
    };
}

TEST_F(KeysTest, LineRecordKeysPastTheTextReadTheMissingBytesAsNul) {
    for (const RecordCase& c : past_line_end_cases()) {
        SCOPED_TRACE(c.what);
        use_keys(c.record_length, c.keys);
        EXPECT_EQ(records(c.a, c.b), c.expected);
        EXPECT_EQ(records(c.b, c.a), -c.expected);
        EXPECT_EQ(records(c.a, c.a), 0);
    }
}

// ---------------------------------------------------------------- delimited records

std::vector<RecordCase> delimited_cases() {
    // When one field is the beginning of the other, C and U put the shorter lower, but B puts the
    // longer record first in both sequences. Type 9 fields of unequal length are aligned first, so
    // -5, 9 and 100 order by value. The H case on an empty field reads the comma and the byte
    // after it: 2C 01 is 300 and 2C 02 is 556, so the first record leads.
    return {
        {"C ascending: AB before ABC", -1, {key('C', 0, 255)}, line("AB,1"), line("ABC,0"), 1},
        {"C descending: ABC before AB", -1, {key('C', 0, 255, 1)}, line("AB,1"), line("ABC,0"), -1},
        {"U: a proper beginning is lower", -1, {key('U', 1, 255)}, line("x,ab"), line("y,ABC"), 1},
        {"B ascending: ABC before AB", -1, {key('B', 0, 255)}, line("AB"), line("ABC"), -1},
        {"B descending: ABC before AB too", -1, {key('B', 0, 255, 1)}, line("AB"), line("ABC"), -1},
        {"B: shorter but higher", -1, {key('B', 0, 255)}, line("B"), line("AZZ"), -1},
        {"C equal fields: next key decides", -1, {key('C', 0, 255), key('C', 1, 255, 1)}, line("k,a"), line("k,b"), -1},
        {"quoted field holding a comma", -1, {key('C', 1, 255)}, line("'x,y',b"), line("\"x,y\",a"), -1},
        {"9: -5 before 100 (aligned)", -1, {key('9', 0, 255)}, line("-5"), line("100"), 1},
        {"9: 9 before 10 (aligned)", -1, {key('9', 0, 255)}, line("9"), line("10"), 1},
        {"9: -5 before 10 (same length)", -1, {key('9', 0, 255)}, line("-5"), line("10"), 1},
        {"9 descending: 100 before -5", -1, {key('9', 0, 255, 1)}, line("-5"), line("100"), -1},
        {"9: 12.5 equals 12.50 once aligned", -1, {key('9', 0, 255)}, line("12.5"), line("12.50"), 0},
        {"P: empty fields compare equal", -1, {key('P', 1, 255)}, line("a,"), line("b,"), 0},
        {"T on an empty last field: false", -1, {key('T', 1, 255)}, line("Y,"), line("N,"), 0},
        {"H reads on past an empty field", -1, {key('H', 1, 255)}, line("a,,\x01"), line("a,,\x02"), 1},
        {"D on empty last fields", -1, {key('D', 1, 255)}, line("1,"), line("2,"), 0},
        {"H on a one-character last field", -1, {key('H', 1, 255)}, line("x,\x01"), line("x,\x02"), 1},
        {"L ascending, equal lengths", -1, {key('L', 0, 255)}, line("\x01\x01\x01\x01"), line("\x02\x01\x01\x01"), 1},
    };
}

TEST_F(KeysTest, DelimitedRecordsOrderByTheirFields) {
    for (const RecordCase& c : delimited_cases()) {
        SCOPED_TRACE(c.what);
        use_keys(c.record_length, c.keys);
        EXPECT_EQ(records(c.a, c.b), c.expected);
        EXPECT_EQ(records(c.b, c.a), -c.expected);
        EXPECT_EQ(records(c.a, c.a), 0);
    }
}

TEST_F(KeysTest, ARecordWithoutTheFieldComesLastInBothSequences) {
    // The key asks for field index 2. The second and third records have only indexes 0 and 1; the
    // quote opened in the third is never closed and adds no further field.
    Bytes has = line("a,b,c"), lacks = line("a,b"), lacks_too = line("z,'q");
    for (int sequence : {-1, 1}) {
        SCOPED_TRACE(sequence);
        // Only the first key changes sequence. Expecting the same results in both rounds shows
        // that a missing field is not multiplied by the sequence. The second key stays ascending,
        // so a before z settles the pair in which both lack the field.
        use_keys(-1, {key('C', 2, 255, sequence), key('C', 0, 255)});
        testing::internal::CaptureStdout();
        EXPECT_EQ(records(has, lacks), 1);
        EXPECT_EQ(records(lacks, has), -1);
        EXPECT_EQ(records(lacks, lacks_too), 1);  // both lack it: equal there, the next key decides
        // A missing field is warned about when its record enters the job, not per comparison.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST_F(KeysTest, ANumericFieldTooLongToAlignCountsAsZero) {
    use_keys(-1, {key('9', 1, 255)});
    // The long values have 20 characters and their partners 3, so the fields need aligning, which
    // is where the limit applies. The partners' leading zeros do not change their values, 5 and
    // -5.
    Bytes huge = line("a,12345678901234567890"), five = line("b,005"), minus_huge = line("c,-1234567890123456789");
    Bytes minus_five = line("d,-05");
    testing::internal::CaptureStdout();
    EXPECT_EQ(records(huge, five), 1);             // zero before 5
    EXPECT_EQ(records(minus_huge, minus_five), -1);  // negative zero is zero, after -5
    std::string out = testing::internal::GetCapturedStdout();
    // The message counts fields from 1, so key start 1 is reported as field 2, and it shows the
    // whole record. One message is expected for each of the two comparisons, naming the record
    // with the long field.
    EXPECT_EQ(out,
              "Field number 2 too long for numeric compare in string:\na,12345678901234567890\n"
              "Field number 2 too long for numeric compare in string:\nc,-1234567890123456789\n");
    // Fields of equal length are compared in full without the message.
    testing::internal::CaptureStdout();
    // Both fields have 20 characters, so no alignment is needed and the digits still decide: 1 is
    // below 2 in the first place. Counting them as zero would have given a tie.
    EXPECT_EQ(records(huge, line("b,22345678901234567890")), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------- the contract for every code

// Any record compared with itself gives 0 and swapping reverses the sign, for every type
// code, in every record kind; the records are allocated at their exact sizes.
TEST_F(KeysTest, EveryTypeCodeKeepsTheContractInEveryRecordKind) {
    const char types[] = {'B', 'C', 'D', 'F', 'H', 'L', '9', 'P', 'T', 'U', 'X', 'Y', 'Z', 'N', 0};
    // Each fixed record is exactly eight bytes, matching the record length set below. They mix
    // NaNs, signed zeros, digits with a sign inside, and packed digits, so each type code also
    // meets data that was not written for it.
    std::vector<Bytes> fixed;
    std::vector<std::string> texts = {"", "A", "ab,12", "-5,00,'x,y'", "1.5E2,  9 ", "\x7f\xff\x80,", "NaN", "zzzzzzzzzzzz"};
    fixed.push_back(double_bytes(nan_d));
    fixed.push_back(double_bytes(-0.0));
    fixed.push_back(double_bytes(0.0));
    fixed.push_back(double_bits(0xFFF0000000000001ull));
    fixed.push_back(bytes({0x7F, 0xC0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    fixed.push_back(text("12.50-7D"));
    fixed.push_back(bytes({0x12, 0x34, 0x5D, 0x00, 0x9C, 0x01, 0x2F, 0x3D}));
    for (char type : types) {
        SCOPED_TRACE(std::string("type ") + (type ? type : '0'));
        for (int start : {0, 3, 7}) {
            for (int length : {1, 4, 20}) {
                // Start 7 with length 20 reaches 19 bytes past the record, while start 0 with
                // length 1 stays well inside, so the same loop covers full, partial and nearly
                // missing keys.
                use_keys(8, {key(type, start, length)});
                for (const Bytes& a : fixed) {
                    EXPECT_EQ(records(a, a), 0);
                    for (const Bytes& b : fixed) EXPECT_EQ(records(a, b), -records(b, a));
                }
                for (int record_length : {0, -1}) {
                    // Byte offsets 0, 3 and 7 become field indexes 0, 1 and 2 for delimited
                    // records, so that several texts have the field and others lack it.
                    use_keys(record_length, {key(type, record_length == -1 ? start / 3 : start, length)});
                    // Type 9 keys may print the message about fields too long to align. Capturing
                    // it keeps it out of the test output; the text is dropped because only the
                    // results matter here.
                    testing::internal::CaptureStdout();
                    for (const std::string& ta : texts) {
                        Bytes a = line(ta);
                        EXPECT_EQ(records(a, a), 0);
                        for (const std::string& tb : texts) {
                            Bytes b = line(tb);
                            // No particular order is claimed, since many of these pairs make no
                            // sense for the type; what must hold is that both directions agree, so
                            // a sort stays consistent even on malformed data.
                            EXPECT_EQ(records(a, b), -records(b, a));
                        }
                    }
                    testing::internal::GetCapturedStdout();
                }
            }
        }
    }
}

}  // namespace
