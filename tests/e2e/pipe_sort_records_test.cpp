// morva-sort over fixed records without line ends (--record-length) ordered by the record
// sort's own key types (--key-bytes): the same bytes as morva's own sort of the same file
// by the same keys, in memory and over work files; records compared whole; merges and
// checks of records; and the refusals of a bad length, key or type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

const std::string pipe_sort = MORVA_SORT_BINARY;
constexpr int record_length = 34;

template <typename T>
std::string bytes_of(T value) {
    std::string bytes(sizeof value, '\0');
    std::memcpy(&bytes[0], &value, sizeof value);
    return bytes;
}

// Records of 34 bytes, each field drawn from a few values so that the keys after the first
// decide ties: 1-3 binary, 4-5 a short, 6-9 a long, 10-13 a float (with NaN and -0), 14-21 a
// double, 22-26 a numeral, 27-29 packed digits with their sign, 30 a logical, 31-34 a text
// of mixed case.
std::string records(int count, unsigned seed) {
    Random random(seed);
    const float floats[] = {1.5f, -0.0f, 0.0f, -2.25f, std::strtof("nan", nullptr), 1e30f};
    const double doubles[] = {3.0, -3.0, 0.5, -1e-300, 1e300, 0.0};
    const char* const numerals[] = {"   12", "  -12", "00007", "  1.5", "-0.50", "  999"};
    const char* const packed[] = {"\x01\x23\x4C", "\x01\x23\x4D", "\x00\x00\x0C", "\x99\x99\x9F", "\x00\x50\x0D"};
    const char* const texts[] = {"abcd", "ABCD", "abCd", "zz  ", "Zz a", "a\nb\0"};
    std::string all;
    for (int k = 0; k < count; ++k) {
        std::string r;
        for (int b = 0; b < 3; ++b) r += (char)random.next(4);
        r += bytes_of((int16_t)((int)random.next(7) - 3));
        r += bytes_of((int32_t)((int)random.next(5) * 100000 - 200000));
        r += bytes_of(floats[random.next(6)]);
        r += bytes_of(doubles[random.next(6)]);
        r += numerals[random.next(6)];
        r += std::string(packed[random.next(5)], 3);
        r += "YNyt01"[random.next(6)];
        r += std::string(texts[random.next(6)], 4);
        all += r;
    }
    return all;
}

struct Key {
    int start;  // from 1
    int length;
    char type;
    bool descending;
};

// morva's replies for a sort of IN.DAT into OUT.DAT by keys.
std::vector<std::string> morva_replies(const std::vector<Key>& keys) {
    std::vector<std::string> args{"S", "C", "C", "IN.DAT", "OUT.DAT", "F", std::to_string(record_length)};
    for (const Key& key : keys) {
        args.push_back(std::to_string(key.start));
        args.push_back(std::to_string(key.length));
        args.push_back(std::string(1, key.type));
        args.push_back(key.descending ? "D" : "A");
    }
    args.push_back("0");
    return args;
}

std::vector<std::string> key_options(const std::vector<Key>& keys) {
    std::vector<std::string> args{"--record-length=" + std::to_string(record_length)};
    for (const Key& key : keys)
        args.push_back("--key-bytes=" + std::to_string(key.start) + "," + std::to_string(key.length) + "," +
                       std::string(1, key.type) + (key.descending ? ",D" : ""));
    return args;
}

struct OrderCase {
    std::vector<Key> keys;
    bool unique;
};

const OrderCase order_cases[] = {
    {{{1, 3, 'B', false}}, false},
    {{{4, 2, 'I', true}, {1, 3, 'B', false}}, false},
    {{{6, 4, 'L', false}, {4, 2, 'I', false}}, false},
    {{{10, 4, 'F', true}, {1, 2, 'B', true}}, false},
    {{{14, 8, 'D', false}, {31, 4, 'C', false}}, false},
    {{{22, 5, 'N', false}, {31, 4, 'U', true}}, false},
    {{{27, 3, 'P', true}, {30, 1, 'T', false}, {1, 3, 'B', false}}, false},
    {{{31, 4, 'C', false}, {6, 4, 'L', true}}, false},
    {{{31, 4, 'U', false}}, true},
    {{{30, 1, 'T', true}, {22, 5, 'N', true}}, true},
};

TEST(PipeSortRecords, KeyBytesOrderRecordsAsMorvaItselfDoes) {
    const std::string in = records(400, 11);
    for (bool spills : {false, true}) {
        const std::string input = spills ? records(4000, 12) : in;
        for (const OrderCase& c : order_cases) {
            TempDir dir;
            write_file(dir.file("IN.DAT"), input);
            std::vector<std::string> replies = morva_replies(c.keys);
            replies.insert(replies.begin(), "--stable");
            if (c.unique) replies.insert(replies.begin(), "--unique");
            RunResult theirs = run_morva(dir, RunOptions(replies));
            ASSERT_EQ(0, theirs.exit_code) << theirs.out;
            std::vector<std::string> args{pipe_sort, "-s"};
            if (c.unique) args.push_back("-u");
            if (spills) args.insert(args.end(), {"-S", "64K", "-T", dir.subdir("tmp")});
            for (const std::string& option : key_options(c.keys)) args.push_back(option);
            args.push_back("IN.DAT");
            RunResult ours = run_program(dir, args, RunOptions({}, "", {{"LC_ALL", "en_US.UTF-8"}}));
            std::string label = args[args.size() - 2] + (spills ? " over work files" : "");
            EXPECT_EQ(0, ours.exit_code) << label << ours.err;
            EXPECT_EQ("", ours.err) << label;
            // Compared whole, not shown: the records are binary.
            EXPECT_TRUE(read_file(dir.file("OUT.DAT")) == ours.out) << label;
        }
    }
}

// Records with line ends inside them, by their whole bytes, forward and reversed, merged
// and checked.
TEST(PipeSortRecords, WholeRecordsKeepTheirBytesThroughSortMergeAndCheck) {
    TempDir dir;
    const std::string input = std::string("b\nc") + "a\n\n" + std::string("\0zz", 3) + "b\nb" + "a\n\n";
    write_file(dir.file("in.dat"), input);
    const std::string sorted = std::string("\0zz", 3) + "a\n\na\n\nb\nbb\nc";
    struct {
        std::vector<std::string> args;
        std::string out;
        int code;
    } const cases[] = {
        {{"--record-length=3", "in.dat"}, sorted, 0},
        {{"--record-length=3", "-u", "in.dat"}, std::string("\0zz", 3) + "a\n\nb\nbb\nc", 0},
        {{"--record-length=3", "-r", "in.dat"}, "b\ncb\nba\n\na\n\n" + std::string("\0zz", 3), 0},
        {{"--record-length=3", "-m", "sorted.dat", "sorted.dat"},
         std::string("\0zz\0zz", 6) + "a\n\na\n\na\n\na\n\nb\nbb\nbb\ncb\nc", 0},
        {{"--record-length=3", "-c", "sorted.dat"}, "", 0},
        {{"--record-length=3", "-C", "in.dat"}, "", 1},
        {{"--record-length=3", "--key-bytes=2,2,C,D", "-s", "in.dat"}, std::string("\0zz", 3) + "b\ncb\nba\n\na\n\n", 0},
    };
    write_file(dir.file("sorted.dat"), sorted);
    for (const auto& c : cases) {
        std::vector<std::string> args{pipe_sort};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(dir, args, RunOptions({}, "", {{"LC_ALL", "C"}}));
        EXPECT_EQ(c.code, r.exit_code) << c.args[1] << r.err;
        EXPECT_EQ(c.out, r.out) << c.args[1];
    }
}

TEST(PipeSortRecords, BadLengthsKeysAndTypesAreRefused) {
    TempDir dir;
    write_file(dir.file("in.dat"), "0123456789abcdefghijklmnopqrst");
    write_file(dir.file("short.dat"), "0123456789abcde");
    struct {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"--record-length=0", "in.dat"}, "invalid --record-length argument '0' (1-4096)"},
        {{"--record-length=4097", "in.dat"}, "invalid --record-length argument '4097' (1-4096)"},
        {{"--record-length=1x", "in.dat"}, "invalid --record-length argument '1x' (1-4096)"},
        {{"--record-length=10", "--record-length=12", "in.dat"}, "multiple record lengths specified"},
        {{"--key-bytes=1,2,C", "in.dat"}, "--key-bytes needs --record-length"},
        {{"--record-length=10", "--key-bytes=1,2,X", "in.dat"},
         "invalid --key-bytes argument '1,2,X': TYPE is not one of B C D F I L N P T U"},
        {{"--record-length=10", "--key-bytes=1,2,CC", "in.dat"},
         "invalid --key-bytes argument '1,2,CC': TYPE is not one of B C D F I L N P T U"},
        {{"--record-length=10", "--key-bytes=0,2,C", "in.dat"},
         "invalid --key-bytes argument '0,2,C': START is not a position (1-4096)"},
        {{"--record-length=10", "--key-bytes=1,0,C", "in.dat"},
         "invalid --key-bytes argument '1,0,C': LENGTH is not a length (1-255)"},
        {{"--record-length=10", "--key-bytes=1,256,C", "in.dat"},
         "invalid --key-bytes argument '1,256,C': LENGTH is not a length (1-255)"},
        {{"--record-length=10", "--key-bytes=1,2", "in.dat"}, "invalid --key-bytes argument '1,2': not START,LENGTH,TYPE[,D]"},
        {{"--record-length=10", "--key-bytes=1,2,C,X", "in.dat"},
         "invalid --key-bytes argument '1,2,C,X': the sequence is not A or D"},
        {{"--record-length=10", "--key-bytes=9,3,C", "in.dat"},
         "a --key-bytes key at 9 reads 3 bytes, past the end of a record of 10 bytes"},
        {{"--record-length=10", "--key-bytes=5,2,D", "in.dat"},
         "a --key-bytes key at 5 reads 8 bytes, past the end of a record of 10 bytes"},
        {{"--record-length=10", "--key-bytes=1,2,C", "-k1,1", "in.dat"}, "options '--key-bytes -k' are incompatible"},
        {{"--record-length=10", "--key-bytes=1,2,C", "-n", "in.dat"}, "options '--key-bytes -n' are incompatible"},
        {{"--record-length=10", "--debug", "in.dat"}, "options '--record-length --debug' are incompatible"},
        {{"--record-length=10", "short.dat"}, "short.dat: the last record is short (5 of 10 bytes)"},
        {{"--record=10", "in.dat"}, "unrecognized option '--record=10'\nTry 'morva-sort --help' for more information."},
        {{"--key-byte=1,2,C", "in.dat"},
         "unrecognized option '--key-byte=1,2,C'\nTry 'morva-sort --help' for more information."},
        {{"--record-length=10", "-m", "in.dat", "short.dat"}, "short.dat: the last record is short (5 of 10 bytes)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{pipe_sort};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(dir, args, RunOptions({}, "", {{"LC_ALL", "C"}}));
        EXPECT_EQ(2, r.exit_code) << c.args[0] << " " << c.args[1];
        EXPECT_EQ("morva-sort: " + c.err + "\n", r.err) << c.args[0] << " " << c.args[1];
        EXPECT_EQ("", r.out) << c.args[1];
    }
}

// Enough records that several threads sort them and gather the output: the bytes of one
// thread's run, in binary order, with no byte added between records.
TEST(PipeSortRecords, ManyRecordsOnSeveralThreadsComeOutAsOnOne) {
    TempDir dir;
    Random random(5);
    std::string input;
    for (int k = 0; k < 6 * 150000; ++k) input += (char)random.next(256);
    write_file(dir.file("in.dat"), input);
    std::vector<std::string> sorted;
    for (size_t at = 0; at < input.size(); at += 6) sorted.push_back(input.substr(at, 6));
    std::sort(sorted.begin(), sorted.end());
    std::string expected;
    for (const std::string& r : sorted) expected += r;
    for (const char* threads : {"--parallel=1", "--parallel=5"}) {
        RunResult r = run_program(dir, {pipe_sort, threads, "--record-length=6", "in.dat"},
                                  RunOptions({}, "", {{"LC_ALL", "C"}}));
        EXPECT_EQ(0, r.exit_code) << threads << r.err;
        EXPECT_TRUE(expected == r.out) << threads;
    }
}

TEST(PipeSortRecords, TheHelpNamesTheRecordOptions) {
    TempDir dir;
    RunResult r = run_program(dir, {pipe_sort, "--help"}, RunOptions());
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("\n      --record-length=N "));
    EXPECT_NE(std::string::npos, r.out.find("\n      --key-bytes=START,LENGTH,TYPE[,D] "));
}

}  // namespace
