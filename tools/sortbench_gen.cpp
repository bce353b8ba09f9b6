// Records of the Sort Benchmark's shape: 100 bytes with a 10-byte key.
//
//   morva_sbgen [-a] [-s] [-bSTART] [-kSEED] COUNT FILE
//
// Binary records (the default):  bytes 0-9 the key (any byte values), 10-11 0x00 0x11,
//   12-43 the record number as 32 hexadecimal digits, 44-47 0x88 0x99 0xAA 0xBB,
//   48-95 filler (12 groups of four equal hexadecimal digits), 96-99 0xCC 0xDD 0xEE 0xFF.
// ASCII records (-a):  bytes 0-9 the key (printable, ' ' to '~'), 10-11 two blanks,
//   12-43 the record number as 32 hexadecimal digits, 44-45 two blanks, 46-97 filler
//   (13 groups of four equal hexadecimal digits), 98-99 CR LF.
// -s skews the keys: three records in ten share one key, the rest are random.
// -b numbers the first record START (so pieces of one data set can be made apart).
// The key of each record comes from its number alone: the same arguments, the same bytes.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

const char hex_digits[] = "0123456789ABCDEF";

void make_record(unsigned char* r, uint64_t number, bool ascii, bool skew, uint64_t seed) {
    uint64_t a = mix(number ^ (seed << 1));
    uint64_t b = mix(a);
    bool hot = skew && (mix(b) % 10) < 3;
    if (hot) a = b = mix(seed + 0x5eedull);
    for (int k = 0; k < 10; ++k) {
        uint64_t v = k < 8 ? a >> (8 * k) : b >> (8 * (k - 8));
        r[k] = (unsigned char)v;
    }
    if (ascii) {
        // Each key byte from its own draw, so that every byte is spread over the 95 values.
        uint64_t s = a;
        for (int k = 0; k < 10; ++k) {
            s = mix(s + (uint64_t)k);
            r[k] = (unsigned char)(' ' + s % 95);
        }
        if (hot) std::memcpy(r, "HOTKEY~~~~", 10);
    }
    char id[33];
    std::snprintf(id, sizeof id, "%016" PRIX64 "%016" PRIX64, (uint64_t)0, number);
    if (ascii) {
        r[10] = r[11] = ' ';
        std::memcpy(r + 12, id, 32);
        r[44] = r[45] = ' ';
        uint64_t f = mix(number + 7);
        for (int g = 0; g < 13; ++g) std::memset(r + 46 + 4 * g, hex_digits[(f >> (4 * g)) & 15], 4);
        r[98] = '\r';
        r[99] = '\n';
    } else {
        r[10] = 0x00;
        r[11] = 0x11;
        std::memcpy(r + 12, id, 32);
        const unsigned char mid[4] = {0x88, 0x99, 0xAA, 0xBB};
        std::memcpy(r + 44, mid, 4);
        uint64_t f = mix(number + 7);
        for (int g = 0; g < 12; ++g) std::memset(r + 48 + 4 * g, hex_digits[(f >> (4 * g)) & 15], 4);
        const unsigned char tail[4] = {0xCC, 0xDD, 0xEE, 0xFF};
        std::memcpy(r + 96, tail, 4);
    }
}

int usage() {
    std::fputs("usage: morva_sbgen [-a] [-s] [-bSTART] [-kSEED] COUNT FILE\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    bool ascii = false, skew = false;
    uint64_t start = 0, seed = 0;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; ++i) {
        if (std::strcmp(argv[i], "-a") == 0) ascii = true;
        else if (std::strcmp(argv[i], "-s") == 0) skew = true;
        else if (argv[i][1] == 'b') start = std::strtoull(argv[i] + 2, nullptr, 10);
        else if (argv[i][1] == 'k') seed = std::strtoull(argv[i] + 2, nullptr, 10);
        else return usage();
    }
    if (argc - i != 2) return usage();
    char* end = nullptr;
    uint64_t count = std::strtoull(argv[i], &end, 10);
    if (*end != 0) return usage();
    std::FILE* out = std::strcmp(argv[i + 1], "-") == 0 ? stdout : std::fopen(argv[i + 1], "wb");
    if (out == nullptr) {
        std::perror(argv[i + 1]);
        return 1;
    }
    std::vector<unsigned char> block(100 * 10000);
    for (uint64_t n = 0; n < count;) {
        size_t in_block = 0;
        for (; in_block < 10000 && n < count; ++in_block, ++n)
            make_record(block.data() + 100 * in_block, start + n, ascii, skew, seed);
        if (std::fwrite(block.data(), 100, in_block, out) != in_block) {
            std::perror(argv[i + 1]);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[i + 1]);
        return 1;
    }
    return 0;
}
