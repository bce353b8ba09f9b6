// Order and content check for the benchmark outputs.
//
//   check KIND [--order] FILE...
//
// KIND is the job's data form:
//   lines      CR LF lines, key = characters 1-10 compared as unsigned bytes
//   urls       CR LF lines, key = characters 1-60 compared as unsigned bytes
//   records    100-byte records, key = bytes 1-10 compared as unsigned bytes
//   integers   100-byte records, key = signed 32-bit little-endian number at offset 0
//   delimited  CR LF lines, key = the third comma-separated field (quotes respected) as a number
//   multi      CR LF lines, keys = characters 1-3 as unsigned bytes, then characters 4-11 as a
//              number in descending order, then characters 12-21 with A-Z read as a-z
//   long       4,096-byte records, key = bytes 4085-4094 compared as unsigned bytes
//   three      52-byte records with the keys of the multi form
//   words      CR LF lines, key = characters 1-16 with A-Z read as a-z (a line that ends
//              first is lower)
//
// Reads every FILE in turn and prints one line: "records N bytes B fingerprint H1 H2".
// The fingerprint is a sum of per-record hashes, so it does not depend on the order of the
// records: two files hold the same records exactly when their lines agree. With --order every
// file must also be in ascending key order (ties in any order). Badly framed data (a line
// without CR LF, a size that is not a whole number of records) or a record out of order is
// reported on standard error and gives exit code 1.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Kind { lines, urls, records, integers, delimited, multi, long_records, three, words };

uint64_t mix(uint64_t x) {
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return x;
}

uint64_t hash_record(const char* p, size_t n, uint64_t seed) {
    uint64_t h = mix(seed ^ (n * 0x9E3779B97F4A7C15ull));
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = mix(h ^ w) + 0x9E3779B97F4A7C15ull;
    }
    uint64_t w = 0;
    std::memcpy(&w, p + i, n - i);
    return mix(h ^ w ^ (uint64_t(n - i) << 56));
}

// The third field of a delimited line, as the sort reads it: a field opened by " or ' runs to
// the same quote, and commas inside it do not count.
bool third_field(const char* p, size_t n, double& value) {
    const char* end = p + n;
    for (int field = 0; field < 2; ++field) {
        if (p < end && (*p == '"' || *p == '\'')) {
            const char* close = static_cast<const char*>(std::memchr(p + 1, *p, size_t(end - p - 1)));
            if (!close) return false;
            p = close;
        }
        const char* comma = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
        if (!comma) return false;
        p = comma + 1;
    }
    const char* stop = static_cast<const char*>(std::memchr(p, ',', size_t(end - p)));
    std::string text(p, stop ? stop : end);
    char* rest = nullptr;
    value = std::strtod(text.c_str(), &rest);
    return rest != text.c_str() && *rest == '\0';
}

class Checker {
public:
    Checker(Kind kind, bool order) : kind_(kind), order_(order) {}

    bool check_file(const std::string& path) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            std::perror(path.c_str());
            return false;
        }
        path_ = path;
        index_ = 0;
        have_previous_ = false;
        std::vector<char> buffer(size_t(16) << 20);
        size_t kept = 0;  // bytes of an unfinished record at the buffer's start
        bool ok = true;
        for (;;) {
            size_t got = std::fread(buffer.data() + kept, 1, buffer.size() - kept, file);
            size_t have = kept + got;
            size_t used = consume(buffer.data(), have, ok);
            if (!ok) break;
            kept = have - used;
            if (got == 0) break;
            if (kept == buffer.size()) {
                std::fprintf(stderr, "%s: record %ld longer than %zu bytes\n", path.c_str(),
                             index_ + 1, buffer.size());
                ok = false;
                break;
            }
            std::memmove(buffer.data(), buffer.data() + used, kept);
        }
        if (std::ferror(file)) {
            std::perror(path.c_str());
            ok = false;
        }
        std::fclose(file);
        if (ok && kept != 0) {
            std::fprintf(stderr, "%s: %zu bytes after the last whole record\n", path.c_str(), kept);
            ok = false;
        }
        return ok;
    }

    void print() const {
        std::printf("records %ld bytes %llu fingerprint %016llx %016llx\n", records_,
                    static_cast<unsigned long long>(bytes_), static_cast<unsigned long long>(sum1_),
                    static_cast<unsigned long long>(sum2_));
    }

private:
    // Takes the whole records in p[0..n); returns the bytes taken.
    size_t consume(const char* p, size_t n, bool& ok) {
        size_t at = 0;
        if (kind_ == Kind::records || kind_ == Kind::integers || kind_ == Kind::long_records || kind_ == Kind::three) {
            const size_t size = kind_ == Kind::long_records ? 4096 : kind_ == Kind::three ? 52 : 100;
            for (; at + size <= n; at += size)
                if (!take(p + at, size)) return (ok = false), at;
            return at;
        }
        while (at < n) {
            const char* lf = static_cast<const char*>(std::memchr(p + at, '\n', n - at));
            if (!lf) break;
            size_t end = size_t(lf - p);
            if (end == at || p[end - 1] != '\r') {
                std::fprintf(stderr, "%s: line %ld does not end with CR LF\n", path_.c_str(),
                             index_ + 1);
                return (ok = false), at;
            }
            if (!take(p + at, end - 1 - at)) return (ok = false), at;
            at = end + 1;
        }
        return at;
    }

    // One record (a line without its CR LF, or a fixed record).
    bool take(const char* p, size_t n) {
        ++index_;
        ++records_;
        bytes_ += n + (kind_ == Kind::lines || kind_ == Kind::urls || kind_ == Kind::delimited || kind_ == Kind::multi ||
                               kind_ == Kind::words
                           ? 2
                           : 0);
        sum1_ += hash_record(p, n, 0x243F6A8885A308D3ull);
        sum2_ += hash_record(p, n, 0x13198A2E03707344ull);
        if (!order_) return true;
        switch (kind_) {
            case Kind::lines:
            case Kind::urls:
            case Kind::records: {
                const size_t key = kind_ == Kind::urls ? 60 : 10;
                size_t k = n < key ? n : key;
                if (have_previous_) {
                    size_t common = k < key_length_ ? k : key_length_;
                    int c = std::memcmp(previous_key_, p, common);
                    if (c > 0 || (c == 0 && key_length_ > k)) return disorder();
                }
                std::memcpy(previous_key_, p, k);
                key_length_ = k;
                break;
            }
            case Kind::long_records: {
                if (have_previous_ && std::memcmp(previous_key_, p + 4084, 10) > 0) return disorder();
                std::memcpy(previous_key_, p + 4084, 10);
                break;
            }
            case Kind::words: {
                const size_t k = n < 16 ? n : 16;
                if (have_previous_) {
                    const size_t common = k < key_length_ ? k : key_length_;
                    for (size_t i = 0; i < common; ++i) {
                        int x = fold(previous_key_[i]), y = fold(p[i]);
                        if (x != y) {
                            if (x > y) return disorder();
                            goto in_order;
                        }
                    }
                    if (key_length_ > k) return disorder();
                }
            in_order:
                std::memcpy(previous_key_, p, k);
                key_length_ = k;
                break;
            }
            case Kind::three:
            case Kind::multi: {
                if (n < 21) {
                    std::fprintf(stderr, "%s: line %ld is shorter than its keys\n", path_.c_str(), index_);
                    return false;
                }
                if (have_previous_ && multi_order(previous_key_, p) > 0) return disorder();
                std::memcpy(previous_key_, p, 21);
                break;
            }
            case Kind::integers: {
                uint32_t u = uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 |
                             uint32_t(uint8_t(p[2])) << 16 | uint32_t(uint8_t(p[3])) << 24;
                int32_t key = int32_t(u);
                if (have_previous_ && previous_integer_ > key) return disorder();
                previous_integer_ = key;
                break;
            }
            case Kind::delimited: {
                double value;
                if (!third_field(p, n, value)) {
                    std::fprintf(stderr, "%s: line %ld has no numeric third field\n",
                                 path_.c_str(), index_);
                    return false;
                }
                if (have_previous_ && previous_number_ > value) return disorder();
                previous_number_ = value;
                break;
            }
        }
        have_previous_ = true;
        return true;
    }

    // The three keys of the multi form: negative when line a sorts first.
    static int multi_order(const char* a, const char* b) {
        int c = std::memcmp(a, b, 3);
        if (c != 0) return c;
        long na = std::strtol(std::string(a + 3, 8).c_str(), nullptr, 10);
        long nb = std::strtol(std::string(b + 3, 8).c_str(), nullptr, 10);
        if (na != nb) return na > nb ? -1 : 1;
        for (int i = 11; i < 21; ++i) {
            int x = fold(a[i]), y = fold(b[i]);
            if (x != y) return x - y;
        }
        return 0;
    }
    static int fold(char c) {
        unsigned u = uint8_t(c);
        return int(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
    }

    bool disorder() const {
        std::fprintf(stderr, "%s: record %ld is out of order\n", path_.c_str(), index_);
        return false;
    }

    Kind kind_;
    bool order_;
    std::string path_;
    long index_ = 0;
    long records_ = 0;
    uint64_t bytes_ = 0;
    uint64_t sum1_ = 0, sum2_ = 0;
    bool have_previous_ = false;
    char previous_key_[60] = {};
    size_t key_length_ = 0;
    int32_t previous_integer_ = 0;
    double previous_number_ = 0;
};

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: check lines|urls|records|integers|delimited|multi|long|three|words [--order] FILE...\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) usage();
    std::string kind_name = argv[1];
    Kind kind;
    if (kind_name == "lines")
        kind = Kind::lines;
    else if (kind_name == "urls")
        kind = Kind::urls;
    else if (kind_name == "records")
        kind = Kind::records;
    else if (kind_name == "integers")
        kind = Kind::integers;
    else if (kind_name == "delimited")
        kind = Kind::delimited;
    else if (kind_name == "multi")
        kind = Kind::multi;
    else if (kind_name == "long")
        kind = Kind::long_records;
    else if (kind_name == "three")
        kind = Kind::three;
    else if (kind_name == "words")
        kind = Kind::words;
    else
        usage();
    bool order = false;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--order") == 0)
            order = true;
        else
            files.push_back(argv[i]);
    }
    if (files.empty()) usage();
    Checker checker(kind, order);
    for (const std::string& file : files)
        if (!checker.check_file(file)) return 1;
    checker.print();
    return 0;
}
