// Inputs beyond 2 GB: a fixed-record file of 4.4 GB (input_bytes needs its high bits) sorted
// in one chunk, and sorted through merge passes by a run killed in a pass and resumed with -R;
// 2.3 GB of lines sorted in one chunk of sixteen buffers and through the merge. These tests
// take minutes and about 18 GB of disk: `make test-big` runs them, `make test` leaves them out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "job/parameters.h"
#include "test_support.h"

using namespace morva;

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

// Writes a generated file in large pieces, keeping the records' count and fingerprint.
class GeneratedFile {
public:
    GeneratedFile(const std::string& path, Contents* contents)
        : file_(std::fopen(path.c_str(), "wb")), contents_(contents) {
        EXPECT_NE(file_, nullptr) << path;
        *contents_ = Contents{};
    }
    // A record (counted) or other bytes of the file (a header, an end mark).
    void put(const void* bytes, size_t length, bool record = true) {
        if (record) {
            contents_->fingerprint += bytes_hash(static_cast<const unsigned char*>(bytes), length);
            ++contents_->records;
        }
        const char* text = static_cast<const char*>(bytes);
        block_.insert(block_.end(), text, text + length);
        if (block_.size() >= io_block) flush();
    }
    bool close() {
        flush();
        return file_ != nullptr && std::fclose(file_) == 0 && written_all_;
    }

private:
    void flush() {
        if (file_ != nullptr && std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size())
            written_all_ = false;
        block_.clear();
    }
    FILE* file_;
    Contents* contents_;
    std::vector<char> block_;
    bool written_all_ = true;
};

// A suite's input, generated once in a directory of its own (drive D), so that the runs'
// working directories hold only the parameter files.
template <typename Suite>
class BigSuite : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        delete data;
        data = nullptr;
    }
    static std::string make_drive() {
        data = new TempDir();
        drive = data->subdir("d");
        return drive;
    }
    // What a run leaves on drive D besides the input.
    void TearDown() override {
        for (const char* name : {"OUT.DAT", "OUT.TXT", "OUT.DBF"}) std::remove((drive + "/" + name).c_str());
        for (const char* digits : {"123456789", "ABCDEFGHI"})
            for (const char* d = digits; *d; ++d) std::remove((drive + "/WKMERGE" + *d + ".DAT").c_str());
    }

    static std::vector<std::pair<std::string, std::string>> environment(const std::string& memory) {
        return {{"MORVA_MEMORY", memory}, {"MORVA_DRIVES", "D=" + drive}};
    }
    static RunResult sort(const TempDir& dir, const std::vector<std::string>& args, const std::string& replies,
                          const std::string& memory) {
        RunOptions options(args, replies, environment(memory));
        options.timeout_seconds = 1800;
        return run_morva(dir, options);
    }
    static void expect_the_input_in_order(const Contents& output, const std::string& label) {
        EXPECT_EQ(output.records, input.records) << label;
        EXPECT_EQ(output.fingerprint, input.fingerprint) << label;
        EXPECT_TRUE(output.ascending) << label;
    }

    static inline TempDir* data = nullptr;
    static inline std::string drive;
    static inline Contents input;
};

// 4.4 GB of 100-byte records: input_bytes has high bits 1.
class BigInput : public BigSuite<BigInput> {
protected:
    static void SetUpTestSuite() {
        GeneratedFile file(make_drive() + "/IN.DAT", &input);
        unsigned char record[record_length];
        for (int64_t k = 0; k < record_count; ++k) {
            make_record(k, record);
            file.put(record, record_length);
        }
        ASSERT_TRUE(file.close());
    }
    static std::vector<std::string> job() {
        return {"-Q", "S", "D", "D", "D:IN.DAT", "D:OUT.DAT", "F", "100", "1", "10", "C", "A", "0"};
    }
};

TEST_F(BigInput, FixedRecordsBeyond4GBSortInOneChunk) {
    TempDir dir;
    RunResult r = sort(dir, job(), "", "40000000000");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("40000000000 bytes available for all tasks.  14400000000 bytes will be used by sort.\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Sort Complete."), std::string::npos) << r.err;
    expect_the_input_in_order(read_contents(drive + "/OUT.DAT"), "in one chunk");
}

// A run stopped dead (as kill -9 stops it) at the 20th write after the opening checkpoint of
// the merge, well inside the first merge pass, leaves the block of that pass: 4.4 GB of input
// bytes, their high bits at bytes 10530-10531. -R repeats the pass.
TEST_F(BigInput, AJobBeyond4GBKilledInAMergePassIsResumed) {
    TempDir dir, marks;
    // Renames: the job's first block, the block after the strings are written, then the
    // block the first pass starts from; the writes are counted from that one.
    const std::string fault = "write:20:before@rename:3";
    RunOptions options(job(), "", environment("1000000000"));
    options.timeout_seconds = 1800;
    RunResult killed = run_faulty_morva(dir, options, fault, marks.file("sprung"));
    ASSERT_TRUE(file_exists(marks.file("sprung"))) << killed.out << killed.err;
    ASSERT_EQ(killed.exit_code, 128 + 9) << killed.out << killed.err;
    EXPECT_NE(killed.out.find("Pass 1."), std::string::npos) << killed.out;
    EXPECT_EQ(killed.out.find("Pass 2."), std::string::npos) << killed.out;
    ASSERT_EQ(killed.files.count("SORTPARM.DAT"), 1u) << killed.out;
    const std::string& block = killed.files["SORTPARM.DAT"];
    ASSERT_EQ(block.size(), 10532u);
    SortParameters saved;
    ASSERT_TRUE(read_parameter_block(block, &saved));
    EXPECT_EQ(saved.mode, 'M');
    EXPECT_EQ(saved.pass_number, 0);
    EXPECT_GT(saved.string_count, 9);  // more strings than work files: two passes
    const int64_t input_bytes = record_count * record_length;
    EXPECT_EQ(block.substr(10530), std::string("\x01\x00", 2));
    EXPECT_EQ((uint32_t)saved.run_table[0], (uint32_t)input_bytes);

    RunResult r = sort(dir, {"-Q", "-R"}, "", "1000000000");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Pass 2."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("End Merge.  44000000 records written."), std::string::npos) << r.out;
    // A resumed run leaves the block it resumed from, marked done.
    ASSERT_EQ(r.files.count("SORTPARM.DAT"), 1u);
    std::memcpy(&saved, r.files["SORTPARM.DAT"].data(), sizeof saved);
    EXPECT_EQ(saved.job_state, job_state_merged);
    expect_the_input_in_order(read_contents(drive + "/OUT.DAT"), "resumed");
}

// A dBase III table of 2.5 GB: a key field of ten characters and a filler field.
class BigTable : public BigSuite<BigTable> {
protected:
    static void SetUpTestSuite() {
        header.assign(header_length, '\0');
        header[0] = 3;
        for (int b = 0; b < 4; ++b) header[(size_t)(4 + b)] = (char)((table_records >> (8 * b)) & 0xFF);
        header[8] = (char)(header_length & 0xFF);
        header[9] = (char)(header_length >> 8);
        header[10] = (char)record_length;
        const struct {
            const char* name;
            int length;
        } fields[] = {{"KEY", key_length}, {"FILLER", record_length - 1 - key_length}};
        for (int k = 0; k < 2; ++k) {
            char* field = &header[(size_t)(32 + 32 * k)];
            std::strcpy(field, fields[k].name);
            field[11] = 'C';
            field[16] = (char)fields[k].length;
        }
        header[header_length - 1] = 0x0D;

        GeneratedFile file(make_drive() + "/IN.DBF", &input);
        file.put(header.data(), header.size(), false);
        unsigned char record[record_length];
        record[0] = ' ';  // not deleted
        for (int64_t k = 0; k < table_records; ++k) {
            unsigned char made[record_length];
            make_record(k, made);
            std::memcpy(record + 1, made, record_length - 1);
            file.put(record, record_length);
        }
        const char end_mark = 0x1A;
        file.put(&end_mark, 1, false);
        ASSERT_TRUE(file.close());
    }

    static constexpr int64_t table_records = 25000000;
    static constexpr int header_length = 32 + 2 * 32 + 1;
    static inline std::string header;
};

TEST_F(BigTable, SortsInOneChunkAndThroughTheMerge) {
    for (const char* memory : {"40000000000", "1000000000"}) {
        TempDir dir;
        RunResult r = sort(dir, {"-Q", "S", "D", "D", "D:IN.DBF", "D:OUT.DBF"}, "key\na\n0\n", memory);
        EXPECT_EQ(r.exit_code, 0) << memory << r.out << r.err;
        FILE* f = std::fopen((drive + "/OUT.DBF").c_str(), "rb");
        ASSERT_NE(f, nullptr) << memory;
        std::string front(header_length, '\0');
        EXPECT_EQ(std::fread(&front[0], 1, front.size(), f), front.size());
        std::fclose(f);
        EXPECT_EQ(front, header) << memory;
        expect_the_input_in_order(read_contents(drive + "/OUT.DBF", header_length, 1, true), memory);
        std::remove((drive + "/OUT.DBF").c_str());
    }
}

// 2.3 GB of lines, 33 to 113 bytes each.
class BigLines : public BigSuite<BigLines> {
protected:
    static void SetUpTestSuite() {
        GeneratedFile file(make_drive() + "/IN.TXT", &input);
        for (int64_t k = 0; k < line_count; ++k) {
            std::string line = make_line(k);
            file.put(line.data(), line.size());
        }
        ASSERT_TRUE(file.close());
    }
    static constexpr int64_t line_count = 32000000;
};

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
        RunResult r =
            sort(dir, {"-Q", "S", "D", "D", "D:IN.TXT", "D:OUT.TXT", "V", "1", "10", "C", "A", "0"}, "", c.memory);
        EXPECT_EQ(r.exit_code, 0) << c.memory << r.err;
        EXPECT_NE((r.out + r.err).find(c.plan), std::string::npos) << c.memory << r.out << r.err;
        expect_the_input_in_order(read_line_contents(drive + "/OUT.TXT"), c.memory);
        std::remove((drive + "/OUT.TXT").c_str());
    }
}

}  // namespace
