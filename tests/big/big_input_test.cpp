// Inputs beyond 4 GB, so that input_bytes needs its high bits: a fixed-record file sorted in
// one chunk, and the same file sorted through merge passes by a run killed in a pass and
// resumed with -R. These tests take minutes and about 18 GB of disk: `make test-big` runs
// them, `make test` leaves them out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "job/parameters.h"
#include "test_support.h"

namespace {

constexpr int record_length = 100;
constexpr int key_length = 10;
constexpr int64_t record_count = 44000000;  // 4.4 GB: input_bytes has high bits 1
constexpr size_t io_block = 1 << 20;

uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t record_hash(const unsigned char* record) {
    uint64_t h = 1469598103934665603ull;
    for (int k = 0; k < record_length; ++k) h = (h ^ record[k]) * 1099511628211ull;
    return mix(h);
}

// Record k: ten capital letters from its number's hash (many ties on short prefixes, few on
// the whole key), its number in decimal, filler, CR LF.
void make_record(int64_t k, unsigned char* record) {
    uint64_t h = mix((uint64_t)k);
    for (int i = 0; i < key_length; ++i) {
        record[i] = (unsigned char)('A' + h % 26);
        h /= 26;
    }
    std::memset(record + key_length, '.', record_length - key_length);
    std::snprintf(reinterpret_cast<char*>(record) + key_length + 2, 20, "%019lld", (long long)k);
    record[key_length + 2 + 19] = '.';
    record[record_length - 2] = '\r';
    record[record_length - 1] = '\n';
}

// The records of a file: their count, the sum of their hashes (independent of the order),
// and whether their keys never fall.
struct Contents {
    int64_t records = 0;
    uint64_t fingerprint = 0;
    bool ascending = true;
};

Contents read_contents(const std::string& path) {
    Contents c;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return c;
    std::vector<unsigned char> block(io_block / record_length * record_length);
    unsigned char previous[key_length] = {0};
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) {
        for (size_t at = 0; at + record_length <= got; at += record_length) {
            const unsigned char* record = block.data() + at;
            if (std::memcmp(record, previous, key_length) < 0) c.ascending = false;
            std::memcpy(previous, record, key_length);
            c.fingerprint += record_hash(record);
            ++c.records;
        }
        if (got % record_length != 0) c.ascending = false;  // a partial record
    }
    std::fclose(f);
    return c;
}

class BigInput : public ::testing::Test {
protected:
    // One input for the suite, in a directory of its own (drive D), so that the runs'
    // working directories hold only the parameter files.
    static void SetUpTestSuite() {
        data = new TempDir();
        drive = data->subdir("d");
        FILE* f = std::fopen((drive + "/IN.DAT").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<unsigned char> block(io_block / record_length * record_length);
        input = Contents{};
        for (int64_t k = 0; k < record_count;) {
            size_t filled = 0;
            for (; filled < block.size() && k < record_count; filled += record_length, ++k) {
                make_record(k, block.data() + filled);
                input.fingerprint += record_hash(block.data() + filled);
                ++input.records;
            }
            ASSERT_EQ(std::fwrite(block.data(), 1, filled, f), filled);
        }
        ASSERT_EQ(std::fclose(f), 0);
    }
    static void TearDownTestSuite() {
        delete data;
        data = nullptr;
    }
    void TearDown() override {
        std::remove((drive + "/OUT.DAT").c_str());
        for (const char* digits : {"123456789", "ABCDEFGHI"})
            for (const char* d = digits; *d; ++d) std::remove((drive + "/WKMERGE" + *d + ".DAT").c_str());
    }

    std::vector<std::pair<std::string, std::string>> environment(const std::string& memory) const {
        return {{"MORVA_MEMORY", memory}, {"MORVA_DRIVES", "D=" + drive}};
    }
    static std::vector<std::string> job(const std::string& flag) {
        return {flag, "S", "D", "D", "D:IN.DAT", "D:OUT.DAT", "F", "100", "1", "10", "C", "A", "0"};
    }
    void expect_sorted_output() const {
        Contents output = read_contents(drive + "/OUT.DAT");
        EXPECT_EQ(output.records, input.records);
        EXPECT_EQ(output.fingerprint, input.fingerprint);
        EXPECT_TRUE(output.ascending);
    }

    static TempDir* data;
    static std::string drive;
    static Contents input;
};

TempDir* BigInput::data = nullptr;
std::string BigInput::drive;
Contents BigInput::input;

TEST_F(BigInput, FixedRecordsBeyond4GBSortInOneChunk) {
    TempDir dir;
    RunOptions options(job("-Q"), "", environment("40000000000"));
    options.timeout_seconds = 1800;
    RunResult r = run_morva(dir, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("40000000000 bytes available for all tasks.  14400000000 bytes will be used by sort.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Sort Complete."), std::string::npos) << r.err;
    expect_sorted_output();
}

// A run stopped by kill -9 two seconds into the first merge pass leaves the block of that
// pass: 4.4 GB of input bytes, their high bits at bytes 10530-10531. -R repeats the pass.
TEST_F(BigInput, AJobBeyond4GBKilledInAMergePassIsResumed) {
    TempDir dir;
    const std::string script =
        "\"$0\" \"$@\" >run.out 2>run.err & pid=$!\n"
        "while ! grep -q 'Pass 1\\.' run.out 2>/dev/null; do\n"
        "  kill -0 $pid 2>/dev/null || exit 3\n"
        "  sleep 0.2\n"
        "done\n"
        "sleep 2\n"
        "kill -9 $pid\n"
        "wait $pid\n"
        "exit 0\n";
    std::vector<std::string> argv = {"/bin/sh", "-c", script, MORVA_BINARY};
    for (const std::string& a : job("-Q")) argv.push_back(a);
    RunOptions options({}, "", environment("1000000000"));
    options.timeout_seconds = 1800;
    RunResult killed = run_program(dir, argv, options);
    ASSERT_EQ(killed.exit_code, 0) << killed.files["run.out"] << killed.files["run.err"];
    ASSERT_EQ(killed.files.count("SORTPARM.DAT"), 1u) << killed.files["run.out"];
    const std::string& block = killed.files["SORTPARM.DAT"];
    ASSERT_EQ(block.size(), 10532u);
    SortParameters saved;
    std::memcpy(&saved, block.data(), sizeof saved);
    EXPECT_EQ(saved.mode, 'M');
    EXPECT_EQ(saved.pass_number, 0);
    EXPECT_GT(saved.string_count, 9);  // more strings than work files: two passes
    const int64_t input_bytes = (int64_t)record_count * record_length;
    EXPECT_EQ(block.substr(10530), std::string("\x01\x00", 2));
    EXPECT_EQ((uint32_t)saved.run_table[0], (uint32_t)input_bytes);

    RunOptions resume({"-Q", "-R"}, "", environment("1000000000"));
    resume.timeout_seconds = 1800;
    RunResult r = run_morva(dir, resume);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Pass 2."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("End Merge.  44000000 records written."), std::string::npos) << r.out;
    // A resumed run leaves the block it resumed from, marked done.
    ASSERT_EQ(r.files.count("SORTPARM.DAT"), 1u);
    std::memcpy(&saved, r.files["SORTPARM.DAT"].data(), sizeof saved);
    EXPECT_EQ(saved.job_state, job_state_merged);
    expect_sorted_output();
}

}  // namespace
