// Deterministic data generator for the benchmark suite.
//
//   generate DIR [--quick] [SET...]
//
// Writes the data sets into DIR (all of them when no SET is named):
//   lines      LINES.TXT       CR LF lines: a 10-character key, then 0-80 printable characters
//   records    RECORDS.DAT     100-byte records in the ASCII sort-benchmark form: 10-byte key,
//                              2 blanks, 32 hex digits of the record number, 2 blanks,
//                              52 filler characters, CR LF
//   integers   INTEGERS.DAT    100-byte records: signed 32-bit little-endian key at offset 0,
//                              94 printable characters, CR LF
//   delimited  DELIM.CSV       comma-separated lines whose third field is a decimal number
//   merge      MERGE1.TXT ..   five files of lines like LINES.TXT, each sorted bytewise
//              MERGE5.TXT
//   bigmerge   BIGMERGE1.TXT   five files of 4 million lines like LINES.TXT, each sorted
//              .. BIGMERGE5.TXT  bytewise (not in the default sets: about 1 GB)
//   adversarial                five orders of lines like LINES.TXT that defeat a simple
//              SORTED.TXT      QuickSort: in bytewise order, REVERSE.TXT in reverse,
//              RUNS.TXT        two ascending runs over the same range, PIPE.TXT rising to the
//              PIPE.TXT        middle and falling again; EQUAL.TXT one key on every line,
//              EQUAL.TXT       TEN.TXT ten keys in random order
//              TEN.TXT
//   keys       MULTI.TXT       CR LF lines with three keys: characters 1-3 of 'a'-'p' (many ties),
//                              4-11 a number 0-9999 right-aligned in blanks, 12-21 letters of
//                              either case, then 0-60 printable characters
//              LONG.DAT        4,096-byte records: 4,082 printable characters, a 10-character
//                              key at offset 4084 and CR LF
//              THREE.DAT       52-byte records (the size of a line of LINES.TXT on average)
//                              with the three keys of MULTI.TXT at their start, 29 printable
//                              characters and CR LF
//   words      WORDS.TXT       CR LF lines of one word each: 200,000 words of 4-14 letters,
//                              each met some 25 times in letters of either case
//   urls       URLS1M.TXT      1 and 5 million CR LF lines like web addresses: the same
//              URLS5M.TXT      40 characters, then 20 of letters and digits (the end of
//                              a 60-character key), then 0-40 more
//              URLSMIX.TXT     5 million such lines of eight sites (http or https, four hosts):
//                              every line shares only its first 4 characters, the lines of
//                              one site their first 36 to 41
//   big        BIG.TXT         3.2 GB of lines like LINES.TXT (only when named)
// --quick makes one tenth of every set. Every set has its own fixed seed, so the same
// arguments always give the same bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and good enough for test data.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in 0..n-1 (n small); the bias is far below anything a benchmark notices.
    uint32_t below(uint32_t n) { return uint32_t(((next() >> 32) * n) >> 32); }

private:
    uint64_t state_;
};

constexpr uint64_t base_seed = 0x4D4F525641424E43ull;

// Buffered writer: the sets are hundreds of megabytes, so write in large pieces.
class Output {
public:
    explicit Output(const std::string& path) : path_(path) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            std::perror(path.c_str());
            std::exit(2);
        }
        buffer_.reserve(capacity);
    }
    ~Output() {
        flush();
        if (std::fclose(file_) != 0) fail();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    char* room(size_t n) {
        if (buffer_.size() + n > capacity) flush();
        size_t at = buffer_.size();
        buffer_.resize(at + n);
        return &buffer_[at];
    }
    void put(const char* bytes, size_t n) { std::memcpy(room(n), bytes, n); }

private:
    static constexpr size_t capacity = size_t(4) << 20;
    void flush() {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            fail();
        buffer_.clear();
    }
    [[noreturn]] void fail() {
        std::perror(path_.c_str());
        std::exit(2);
    }
    std::string path_;
    std::FILE* file_;
    std::vector<char> buffer_;
};

// Key characters exclude the blank: GNU sort's -k1.1,1.10 stops a field at a blank, and a key
// without one keeps the peer's comparison exactly the key's.
void fill_key(Random& random, char* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = char('!' + random.below(94));
}
void fill_printable(Random& random, char* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = char(' ' + random.below(95));
}

// One line of the lines form, with its CR LF; returns its length.
size_t make_line(Random& random, char* out) {
    fill_key(random, out, 10);
    int rest = int(random.below(81));
    fill_printable(random, out + 10, rest);
    out[10 + rest] = '\r';
    out[11 + rest] = '\n';
    return size_t(12 + rest);
}

void write_lines(const std::string& dir, long count, const char* name = "LINES.TXT", uint64_t seed = 1) {
    Random random(base_seed ^ seed);
    Output out(dir + "/" + name);
    char line[96];
    for (long i = 0; i < count; ++i) out.put(line, make_line(random, line));
}

void write_records(const std::string& dir, long count) {
    Random random(base_seed ^ 2);
    Output out(dir + "/RECORDS.DAT");
    static const char hex[] = "0123456789ABCDEF";
    for (long i = 0; i < count; ++i) {
        char* r = out.room(100);
        // The benchmark form's key may hold any printable character, the blank included.
        fill_printable(random, r, 10);
        r[10] = r[11] = ' ';
        uint64_t number = uint64_t(i);
        for (int d = 31; d >= 0; --d) {
            r[12 + d] = hex[number & 15];
            number >>= 4;
        }
        r[44] = r[45] = ' ';
        // Filler: 13 groups of one hex digit repeated four times.
        for (int g = 0; g < 13; ++g) std::memset(r + 46 + 4 * g, hex[random.below(16)], 4);
        r[98] = '\r';
        r[99] = '\n';
    }
}

void write_integers(const std::string& dir, long count) {
    Random random(base_seed ^ 3);
    Output out(dir + "/INTEGERS.DAT");
    for (long i = 0; i < count; ++i) {
        char* r = out.room(100);
        uint32_t key = uint32_t(random.next() >> 32);  // the whole signed range
        r[0] = char(key & 0xFF);
        r[1] = char((key >> 8) & 0xFF);
        r[2] = char((key >> 16) & 0xFF);
        r[3] = char(key >> 24);
        fill_printable(random, r + 4, 94);
        r[98] = '\r';
        r[99] = '\n';
    }
}

// A word of lower-case letters, first letter capital.
size_t make_word(Random& random, char* out) {
    int n = 3 + int(random.below(8));
    for (int i = 0; i < n; ++i) out[i] = char((i == 0 ? 'A' : 'a') + random.below(26));
    return size_t(n);
}

// Lines like  C0123456,Name,-1234.56,"free text, with commas"
// The first two fields never hold a comma (GNU sort's -t, does not know quotes), but the second
// is sometimes quoted with " or ' so that quoted fields are skipped on the way to the key. The
// number has 1-7 integer digits, sometimes two decimals, sometimes a minus sign: at most 11
// characters. The last field is quoted and may hold commas.
void write_delimited(const std::string& dir, long count) {
    Random random(base_seed ^ 4);
    Output out(dir + "/DELIM.CSV");
    char line[160];
    for (long i = 0; i < count; ++i) {
        char* p = line;
        *p++ = 'C';
        for (int d = 0; d < 7; ++d) *p++ = char('0' + random.below(10));
        *p++ = ',';
        uint32_t style = random.below(4);
        char quote = style == 1 ? '"' : style == 2 ? '\'' : 0;
        if (quote) *p++ = quote;
        p += make_word(random, p);
        if (quote) {
            *p++ = ' ';
            p += make_word(random, p);
            *p++ = quote;
        }
        *p++ = ',';
        if (random.below(10) < 3) *p++ = '-';
        int digits = 1 + int(random.below(7));
        *p++ = char((digits == 1 ? '0' : '1') + random.below(digits == 1 ? 10 : 9));
        for (int d = 1; d < digits; ++d) *p++ = char('0' + random.below(10));
        if (random.below(2)) {
            *p++ = '.';
            *p++ = char('0' + random.below(10));
            *p++ = char('0' + random.below(10));
        }
        *p++ = ',';
        *p++ = '"';
        int words = int(random.below(5));
        for (int w = 0; w < words; ++w) {
            if (w > 0) {
                if (random.below(3) == 0) *p++ = ',';
                *p++ = ' ';
            }
            p += make_word(random, p);
        }
        *p++ = '"';
        *p++ = '\r';
        *p++ = '\n';
        out.put(line, size_t(p - line));
    }
}

// Lines of the lines form in one block, addressed by offset << 8 | length.
struct LineSet {
    std::vector<char> text;
    std::vector<uint64_t> lines;

    void add(const char* line, size_t n) {
        lines.push_back(uint64_t(text.size()) << 8 | n);
        text.insert(text.end(), line, line + n);
    }
    // Bytewise order of the whole lines (and so key order).
    void sort() {
        const char* base = text.data();
        std::sort(lines.begin(), lines.end(), [base](uint64_t a, uint64_t b) {
            size_t la = (a & 0xFF) - 2, lb = (b & 0xFF) - 2;
            int c = std::memcmp(base + (a >> 8), base + (b >> 8), std::min(la, lb));
            return c != 0 ? c < 0 : la < lb;
        });
    }
    void write(const std::string& path, const std::vector<uint64_t>& order) const {
        Output out(path);
        for (uint64_t l : order) out.put(text.data() + (l >> 8), size_t(l & 0xFF));
    }
};

LineSet random_lines(uint64_t seed, long count) {
    Random random(seed);
    LineSet set;
    set.text.reserve(size_t(count) * 52);
    set.lines.reserve(size_t(count));
    char line[96];
    for (long i = 0; i < count; ++i) set.add(line, make_line(random, line));
    return set;
}

// Five files of lines, each in bytewise order of its whole lines (and so in key order).
void write_merge(const std::string& dir, const std::string& name, uint64_t seed, long count) {
    for (int f = 1; f <= 5; ++f) {
        LineSet set = random_lines(seed ^ uint64_t(f), count);
        set.sort();
        set.write(dir + "/" + name + std::to_string(f) + ".TXT", set.lines);
    }
}

// Lines whose keys are drawn from keys, each line's rest random.
void write_keys_from(const std::string& path, uint64_t seed, long count, const std::vector<std::string>& keys) {
    Random random(seed);
    Output out(path);
    char line[96];
    for (long i = 0; i < count; ++i) {
        size_t n = make_line(random, line);
        std::memcpy(line, keys[random.below(uint32_t(keys.size()))].data(), 10);
        out.put(line, n);
    }
}

void write_adversarial(const std::string& dir, long count) {
    LineSet set = random_lines(base_seed ^ 0x200, count);
    set.sort();
    const std::vector<uint64_t>& up = set.lines;
    set.write(dir + "/SORTED.TXT", up);
    set.write(dir + "/REVERSE.TXT", std::vector<uint64_t>(up.rbegin(), up.rend()));
    // The lines of even rank, then those of odd rank: two ascending runs over the same range.
    std::vector<uint64_t> runs, pipe;
    for (size_t i = 0; i < up.size(); i += 2) runs.push_back(up[i]);
    for (size_t i = 1; i < up.size(); i += 2) runs.push_back(up[i]);
    set.write(dir + "/RUNS.TXT", runs);
    // Even ranks rising, then odd ranks falling.
    for (size_t i = 0; i < up.size(); i += 2) pipe.push_back(up[i]);
    for (size_t k = up.size() / 2; k-- > 0;) pipe.push_back(up[2 * k + 1]);
    set.write(dir + "/PIPE.TXT", pipe);
    write_keys_from(dir + "/EQUAL.TXT", base_seed ^ 0x201, count, {"Equal+Keys"});
    Random random(base_seed ^ 0x202);
    std::vector<std::string> ten(10, std::string(10, ' '));
    for (std::string& key : ten) fill_key(random, &key[0], 10);
    write_keys_from(dir + "/TEN.TXT", base_seed ^ 0x203, count, ten);
}

// Lines for several keys: the first ties often, so the later keys decide most comparisons.
void write_multi(const std::string& dir, long count) {
    Random random(base_seed ^ 0x500);
    Output out(dir + "/MULTI.TXT");
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    char line[96];
    for (long i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) line[k] = char('a' + random.below(16));
        std::snprintf(line + 3, 9, "%8u", random.below(10000));
        for (int k = 11; k < 21; ++k) line[k] = letters[random.below(52)];
        int rest = int(random.below(61));
        fill_printable(random, line + 21, rest);
        line[21 + rest] = '\r';
        line[22 + rest] = '\n';
        out.put(line, size_t(23 + rest));
    }
}

// Fixed records with the keys of the multi form at their start: the first ties often, so
// the later keys decide most comparisons.
void write_three(const std::string& dir, long count) {
    Random random(base_seed ^ 0x502);
    Output out(dir + "/THREE.DAT");
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    char number[16];
    for (long i = 0; i < count; ++i) {
        char* r = out.room(52);
        for (int k = 0; k < 3; ++k) r[k] = char('a' + random.below(16));
        std::snprintf(number, sizeof number, "%8u", random.below(10000));
        std::memcpy(r + 3, number, 8);
        for (int k = 11; k < 21; ++k) r[k] = letters[random.below(52)];
        fill_printable(random, r + 21, 29);
        r[50] = '\r';
        r[51] = '\n';
    }
}

// A word list: each line one word of a vocabulary, written in letters of either case (mostly
// lower case, the first letter often a capital), so that a case-blind key ties words
// written differently.
void write_words(const std::string& dir, long count) {
    Random random(base_seed ^ 0x600);
    const long vocabulary = count / 25 > 1000 ? count / 25 : 1000;
    std::vector<std::string> words((size_t)vocabulary);
    for (std::string& word : words) {
        word.resize(4 + random.below(11));
        for (char& c : word) c = char('a' + random.below(26));
    }
    Output out(dir + "/WORDS.TXT");
    char line[32];
    for (long i = 0; i < count; ++i) {
        const std::string& word = words[random.below(uint32_t(vocabulary))];
        const size_t n = word.size();
        const uint32_t style = random.below(8);
        for (size_t k = 0; k < n; ++k) {
            char c = word[k];
            bool upper = style == 0 || (style < 4 && k == 0) || (style == 4 && random.below(3) == 0);
            line[k] = upper ? char(c - 'a' + 'A') : c;
        }
        line[n] = '\r';
        line[n + 1] = '\n';
        out.put(line, n + 2);
    }
}

// Long fixed records keyed at their end: a sort that touches a record to image or compare
// it reads a line of memory far from the last one.
void write_long(const std::string& dir, long count) {
    Random random(base_seed ^ 0x501);
    Output out(dir + "/LONG.DAT");
    for (long i = 0; i < count; ++i) {
        char* r = out.room(4096);
        fill_printable(random, r, 4082);
        r[4082] = r[4083] = ' ';
        fill_key(random, r + 4084, 10);
        r[4094] = '\r';
        r[4095] = '\n';
    }
}

// Lines that all begin with the same 40 characters, like the addresses of one site's pages:
// a key of 60 characters is decided by its last 20.
void write_urls(const std::string& dir, const char* name, uint64_t seed, long count) {
    static const char site[] = "https://www.example.com/catalogue/items/";
    static const char tail[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static_assert(sizeof site - 1 == 40, "the shared start is 40 characters");
    Random random(seed);
    Output out(dir + "/" + name);
    char line[128];
    for (long i = 0; i < count; ++i) {
        std::memcpy(line, site, 40);
        for (int k = 40; k < 60; ++k) line[k] = tail[random.below(36)];
        int rest = int(random.below(41));
        fill_key(random, line + 60, rest);
        line[60 + rest] = '\r';
        line[61 + rest] = '\n';
        out.put(line, size_t(62 + rest));
    }
}

// Lines like the addresses of eight sites' pages, in no order: the sites share only "http",
// and the lines of one site their whole start, so only the parts of a sort that hold one
// site find a long shared start.
void write_site_urls(const std::string& dir, const char* name, uint64_t seed, long count) {
    static const char* const schemes[] = {"http://", "https://"};
    static const char* const hosts[] = {"www.example.com", "www.example.org", "shop.example.com", "docs.example.net"};
    static const char path[] = "/catalogue/items/";
    static const char tail[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    Random random(seed);
    Output out(dir + "/" + name);
    char line[160];
    for (long i = 0; i < count; ++i) {
        const uint32_t site = random.below(8);
        int at = 0;
        for (const char* piece : {schemes[site & 1], hosts[site >> 1], path}) {
            const size_t n = std::strlen(piece);
            std::memcpy(line + at, piece, n);
            at += int(n);
        }
        for (; at < 60; ++at) line[at] = tail[random.below(36)];
        int rest = int(random.below(41));
        fill_key(random, line + 60, rest);
        line[60 + rest] = '\r';
        line[61 + rest] = '\n';
        out.put(line, size_t(62 + rest));
    }
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: generate DIR [--quick] [lines|records|integers|delimited|merge|bigmerge|adversarial|keys|urls|words|big ...]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    long divisor = 1;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--quick")
            divisor = 10;
        else if (arg.size() > 1 && arg[0] == '-')
            usage();
        else if (dir.empty())
            dir = arg;
        else
            sets.push_back(arg);
    }
    if (dir.empty()) usage();
    if (sets.empty()) sets = {"lines", "records", "integers", "delimited", "merge", "adversarial", "keys", "urls", "words"};
    for (const std::string& set : sets) {
        if (set == "lines")
            write_lines(dir, 10000000 / divisor);
        else if (set == "records")
            write_records(dir, 5000000 / divisor);
        else if (set == "integers")
            write_integers(dir, 5000000 / divisor);
        else if (set == "delimited")
            write_delimited(dir, 5000000 / divisor);
        else if (set == "merge")
            write_merge(dir, "MERGE", base_seed ^ 0x100, 2000000 / divisor);
        else if (set == "bigmerge")
            write_merge(dir, "BIGMERGE", base_seed ^ 0x400, 4000000 / divisor);
        else if (set == "adversarial")
            write_adversarial(dir, 5000000 / divisor);
        else if (set == "keys") {
            write_multi(dir, 5000000 / divisor);
            write_long(dir, 100000 / divisor);
            write_three(dir, 5000000 / divisor);
        } else if (set == "words") {
            write_words(dir, 5000000 / divisor);
        } else if (set == "urls") {
            write_urls(dir, "URLS1M.TXT", base_seed ^ 0x500, 1000000 / divisor);
            write_urls(dir, "URLS5M.TXT", base_seed ^ 0x501, 5000000 / divisor);
            write_site_urls(dir, "URLSMIX.TXT", base_seed ^ 0x502, 5000000 / divisor);
        } else if (set == "big")
            write_lines(dir, 62000000 / divisor, "BIG.TXT", 0x300);
        else
            usage();
    }
    return 0;
}
