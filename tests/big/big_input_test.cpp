// Inputs beyond 2 GB: a fixed-record file of 4.4 GB (input_bytes needs its high bits) sorted
// in one chunk, and sorted through merge passes by a run killed in a pass and resumed with -R;
// 2.3 GB of lines sorted in one chunk of sixteen buffers and through the merge. These tests
// take minutes and about 18 GB of disk: `make test-big` runs them, `make test` leaves them out.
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

uint64_t bytes_hash(const unsigned char* bytes, size_t length) {
    uint64_t h = 1469598103934665603ull;
    for (size_t k = 0; k < length; ++k) h = (h ^ bytes[k]) * 1099511628211ull;
    return mix(h);
}
uint64_t record_hash(const unsigned char* record) { return bytes_hash(record, record_length); }
uint64_t record_hash_of(const std::string& line) {
    return bytes_hash(reinterpret_cast<const unsigned char*>(line.data()), line.size());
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

// Line k: a key like record k's, its number, 0 to 80 dots, CR LF.
std::string make_line(int64_t k) {
    unsigned char record[record_length];
    make_record(k, record);
    std::string line(reinterpret_cast<const char*>(record), key_length + 2 + 19);
    line.append(mix((uint64_t)k ^ 0x5A5A) % 81, '.');
    return line + "\r\n";
}

// The records of a file: their count, the sum of their hashes (independent of the order),
// and whether their keys never fall.
struct Contents {
    int64_t records = 0;
    uint64_t fingerprint = 0;
    bool ascending = true;
};

// The records of a file of fixed-length records; skip: bytes of a header in front; key_at:
// where the key starts in a record; table: the records end with a dBase table's 0x1A.
Contents read_contents(const std::string& path, long skip = 0, int key_at = 0, bool table = false) {
    Contents c;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fseek(f, skip, SEEK_SET) != 0) return c;
    std::vector<unsigned char> block(io_block / record_length * record_length);
    unsigned char previous[key_length] = {0};
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) {
        size_t at = 0;
        for (; at + record_length <= got; at += record_length) {
            const unsigned char* record = block.data() + at;
            if (std::memcmp(record + key_at, previous, key_length) < 0) c.ascending = false;
            std::memcpy(previous, record + key_at, key_length);
            c.fingerprint += record_hash(record);
            ++c.records;
        }
        // A partial record, or anything but the table's end mark after the last record.
        if (at != got && !(table && got - at == 1 && block[at] == 0x1A)) c.ascending = false;
    }
    std::fclose(f);
    return c;
}

// The same for CR LF lines, keyed by their first key_length bytes.
Contents read_line_contents(const std::string& path) {
    Contents c;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return c;
    std::vector<char> block(io_block);
    std::string line, previous;
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), f)) > 0) {
        for (size_t at = 0; at < got; ++at) {
            line += block[at];
            if (block[at] != '\n') continue;
            if (line.size() < 2 || line[line.size() - 2] != '\r') c.ascending = false;
            std::string key = line.substr(0, key_length);
            if (key < previous) c.ascending = false;
            previous = key;
            c.fingerprint += record_hash_of(line);
            ++c.records;
            line.clear();
        }
    }
    if (!line.empty()) c.ascending = false;  // a line without its end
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

// A dBase III table of 2.5 GB: a key field of ten characters and a filler field.
class BigTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data = new TempDir();
        drive = data->subdir("d");
        FILE* f = std::fopen((drive + "/IN.DBF").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        header.assign(header_length, '\0');
        header[0] = 3;
        for (int b = 0; b < 4; ++b) header[4 + b] = (char)((table_records >> (8 * b)) & 0xFF);
        header[8] = (char)(header_length & 0xFF);
        header[9] = (char)(header_length >> 8);
        header[10] = (char)record_length;
        const struct {
            const char* name;
            int length;
        } fields[] = {{"KEY", key_length}, {"FILLER", record_length - 1 - key_length}};
        for (int k = 0; k < 2; ++k) {
            char* field = &header[32 + 32 * k];
            std::strcpy(field, fields[k].name);
            field[11] = 'C';
            field[16] = (char)fields[k].length;
        }
        header[header_length - 1] = 0x0D;
        ASSERT_EQ(std::fwrite(header.data(), 1, header.size(), f), header.size());
        std::vector<unsigned char> block(io_block / record_length * record_length);
        input = Contents{};
        for (int64_t k = 0; k < table_records;) {
            size_t filled = 0;
            for (; filled < block.size() && k < table_records; filled += record_length, ++k) {
                unsigned char* record = block.data() + filled;
                unsigned char made[record_length];
                make_record(k, made);
                record[0] = ' ';
                std::memcpy(record + 1, made, record_length - 1);
                input.fingerprint += record_hash(record);
                ++input.records;
            }
            ASSERT_EQ(std::fwrite(block.data(), 1, filled, f), filled);
        }
        ASSERT_EQ(std::fputc(0x1A, f), 0x1A);
        ASSERT_EQ(std::fclose(f), 0);
    }
    static void TearDownTestSuite() {
        delete data;
        data = nullptr;
    }

    static constexpr int64_t table_records = 25000000;
    static constexpr int header_length = 32 + 2 * 32 + 1;
    static TempDir* data;
    static std::string drive;
    static std::string header;
    static Contents input;
};

TempDir* BigTable::data = nullptr;
std::string BigTable::drive;
std::string BigTable::header;
Contents BigTable::input;

TEST_F(BigTable, SortsInOneChunkAndThroughTheMerge) {
    for (const char* memory : {"40000000000", "1000000000"}) {
        TempDir dir;
        RunOptions options({"-Q", "S", "D", "D", "D:IN.DBF", "D:OUT.DBF"}, "key\na\n0\n",
                           {{"MORVA_MEMORY", memory}, {"MORVA_DRIVES", "D=" + drive}});
        options.timeout_seconds = 1800;
        RunResult r = run_morva(dir, options);
        EXPECT_EQ(r.exit_code, 0) << memory << r.out << r.err;
        FILE* f = std::fopen((drive + "/OUT.DBF").c_str(), "rb");
        ASSERT_NE(f, nullptr) << memory;
        std::string front(header_length, '\0');
        EXPECT_EQ(std::fread(&front[0], 1, front.size(), f), front.size());
        std::fclose(f);
        EXPECT_EQ(front, header) << memory;
        Contents output = read_contents(drive + "/OUT.DBF", header_length, 1, true);
        EXPECT_EQ(output.records, input.records) << memory;
        EXPECT_EQ(output.fingerprint, input.fingerprint) << memory;
        EXPECT_TRUE(output.ascending) << memory;
        std::remove((drive + "/OUT.DBF").c_str());
    }
}

// 2.3 GB of lines, 33 to 113 bytes each.
class BigLines : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        data = new TempDir();
        drive = data->subdir("d");
        FILE* f = std::fopen((drive + "/IN.TXT").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        input = Contents{};
        std::string block;
        for (int64_t k = 0; k < line_count; ++k) {
            std::string line = make_line(k);
            input.fingerprint += record_hash_of(line);
            ++input.records;
            block += line;
            if (block.size() < io_block && k + 1 < line_count) continue;
            ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
            block.clear();
        }
        ASSERT_EQ(std::fclose(f), 0);
    }
    static void TearDownTestSuite() {
        delete data;
        data = nullptr;
    }

    static constexpr int64_t line_count = 32000000;
    static TempDir* data;
    static std::string drive;
    static Contents input;
};

TempDir* BigLines::data = nullptr;
std::string BigLines::drive;
Contents BigLines::input;

TEST_F(BigLines, SortInOneChunkAndThroughTheMerge) {
    const struct {
        const char* memory;
        const char* plan;  // what the console output shows of the plan
    } cases[] = {
        {"40000000000", "Sort Complete."},
        {"1000000000", "End Merge.  32000000 records written."},
    };
    for (const auto& c : cases) {
        TempDir dir;
        RunOptions options({"-Q", "S", "D", "D", "D:IN.TXT", "D:OUT.TXT", "V", "1", "10", "C", "A", "0"}, "",
                           {{"MORVA_MEMORY", c.memory}, {"MORVA_DRIVES", "D=" + drive}});
        options.timeout_seconds = 1800;
        RunResult r = run_morva(dir, options);
        EXPECT_EQ(r.exit_code, 0) << c.memory << r.err;
        EXPECT_NE((r.out + r.err).find(c.plan), std::string::npos) << c.memory << r.out << r.err;
        Contents output = read_line_contents(drive + "/OUT.TXT");
        EXPECT_EQ(output.records, input.records) << c.memory;
        EXPECT_EQ(output.fingerprint, input.fingerprint) << c.memory;
        EXPECT_TRUE(output.ascending) << c.memory;
        std::remove((drive + "/OUT.TXT").c_str());
    }
}

}  // namespace
