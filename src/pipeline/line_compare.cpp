/*
 * Orders text lines by a list of keys, each with its own span, ordering and direction.
 * compare_keys cuts each key out of both lines with key_span and hands the pieces to compare_key,
 * which picks the routine for the key's order; prefix_image condenses the first key into 64 bits
 * that compare the same way, and annotate draws the keys under a line. The constructor takes its
 * tables from the current locale, so the locale must be set before it and stay the same
 * afterwards. The other methods are const and work in per-thread buffers, so a pointer into such a
 * buffer lasts only until the buffer's next use.
 */
#include "pipeline/line_compare.h"

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <cwchar>
#include <unistd.h>

#include "platform/system_calls.h"

namespace morva {

namespace {

// Scratch copies of keys for the routines that need their text NUL-ended (strcoll,
// strtold); each thread has its own, grown once and then reused.
thread_local std::string scratch_a;
thread_local std::string scratch_b;
// Keys with their ignored bytes dropped and case folded, for the orderings that then read them.
thread_local std::string translated_a;
// Kept apart from scratch_a and scratch_b: compare_general copies the translated keys into those,
// and a buffer copied into itself could be read after a resize had moved it.
thread_local std::string translated_b;

// The result points into scratch and holds until scratch is used again, so two texts compared
// together need two buffers, and p must not lie in scratch itself. The buffer starts at 256 bytes
// and then grows to twice the need, so repeated calls soon stop allocating.
const char* terminated(std::string& scratch, const char* p, size_t len) {
    if (scratch.size() < len + 1) scratch.resize(len + 1 < 256 ? 256 : 2 * (len + 1));
    std::memcpy(&scratch[0], p, len);
    scratch[len] = '\0';
    return scratch.data();
}

// Compares NUL-ended pieces by the locale's collation, piece after piece when the texts
// hold NUL bytes themselves; sizes count the final NUL.
int collate_pieces(const char* a, size_t asize, const char* b, size_t bsize) {
    for (;;) {
        // strcoll has no return value for an error, so errno is cleared first and looked at after
        // the call; an error ends the comparison with whatever strcoll gave.
        errno = 0;
        int diff = std::strcoll(a, b);
        if (diff || errno) return diff;
        // The pieces tied, so both sides step past their NUL. For "a\0b" (size 4) against "a"
        // (size 2), the first step leaves 2 and 0, and the text with a piece left sorts later.
        size_t a_piece = std::strlen(a) + 1;
        size_t b_piece = std::strlen(b) + 1;
        a += a_piece;
        b += b_piece;
        asize -= a_piece;
        bsize -= b_piece;
        if (asize == 0) return -(bsize != 0);
        if (bsize == 0) return 1;
    }
}

// An empty text sorts before any other without asking the locale, and texts of the same bytes are
// equal without the cost of the copies and strcoll.
int collate(const char* a, size_t alen, const char* b, size_t blen) {
    if (alen == 0) return -(blen != 0);
    if (blen == 0) return 1;
    if (alen == blen && std::memcmp(a, b, alen) == 0) return 0;
    const char* ca = terminated(scratch_a, a, alen);
    const char* cb = terminated(scratch_b, b, blen);
    return collate_pieces(ca, alen + 1, cb, blen + 1);
}

// Compares as unsigned bytes; when one text begins with the whole of the other, the shorter comes
// first. memcmp wants valid pointers even for a length of 0, so it is not called then.
int bytes_compare(const char* a, size_t alen, const char* b, size_t blen) {
    size_t n = alen < blen ? alen : blen;
    int diff = n ? std::memcmp(a, b, n) : 0;
    if (diff) return diff;
    return alen < blen ? -1 : alen != blen;
}

// A numeral as the numeric sort reads it: a sign, the integer digits (separators among
// them skipped), the fraction digits without trailing zeros.
struct Numeral {
    bool negative = false;
    const char* int_begin = nullptr;
    const char* int_end = nullptr;
    // Counts digits only, from the first one that is not a leading zero; the range from int_begin
    // to int_end may hold separators as well.
    size_t int_digits = 0;
    const char* frac_begin = nullptr;
    const char* frac_end = nullptr;
    const char* end = nullptr;  // just after the numeral
    // False for zero and also for text that holds no number, which is why the two compare equal.
    bool nonzero = false;
};

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads from p without skipping blanks, which the callers do first. With ',' as the separator and
// '.' as the point, "-0,012.50" gives negative, the integer digits "12" and the fraction "5". The
// digits stay in place as text, so a numeral of any length is read without overflow.
Numeral read_numeral(const char* p, const char* lim, int decimal_point, int thousands_sep) {
    Numeral n;
    if (p < lim && *p == '-') {
        n.negative = true;
        ++p;
    }
    while (p < lim && (*p == '0' || (unsigned char)*p == thousands_sep)) ++p;
    n.int_begin = p;
    while (p < lim && (is_digit(*p) || (unsigned char)*p == thousands_sep)) {
        if (is_digit(*p)) ++n.int_digits;
        ++p;
    }
    n.int_end = p;
    n.frac_begin = n.frac_end = p;
    if (p < lim && (unsigned char)*p == decimal_point) {
        ++p;
        n.frac_begin = p;
        while (p < lim && is_digit(*p)) ++p;
        n.frac_end = p;
        const char* t = n.frac_end;
        while (t > n.frac_begin && t[-1] == '0') --t;
        n.frac_end = t;
    }
    n.end = p;
    n.nonzero = n.int_digits > 0 || n.frac_end > n.frac_begin;
    return n;
}

// Compares sizes without the signs. With leading zeros gone, more integer digits mean a larger
// number; with equal counts the first differing digit decides, separators passed over on either
// side. Trailing fraction zeros are gone too, so a fraction that goes on after a tie is larger:
// 0.51 comes after 0.5.
int magnitude_compare(const Numeral& a, const Numeral& b, int thousands_sep) {
    if (a.int_digits != b.int_digits) return a.int_digits < b.int_digits ? -1 : 1;
    const char* p = a.int_begin;
    const char* q = b.int_begin;
    for (;;) {
        while (p < a.int_end && (unsigned char)*p == thousands_sep) ++p;
        while (q < b.int_end && (unsigned char)*q == thousands_sep) ++q;
        if (p >= a.int_end || q >= b.int_end) break;
        if (*p != *q) return (unsigned char)*p < (unsigned char)*q ? -1 : 1;
        ++p;
        ++q;
    }
    p = a.frac_begin;
    q = b.frac_begin;
    for (; p < a.frac_end && q < b.frac_end; ++p, ++q)
        if (*p != *q) return (unsigned char)*p < (unsigned char)*q ? -1 : 1;
    if (p < a.frac_end) return 1;
    if (q < b.frac_end) return -1;
    return 0;
}

// A minus counts only on a value that is not zero, so "-0", "0" and text without digits are equal.
// Between two negatives the order of the magnitudes is turned round.
int numeral_compare(const Numeral& a, const Numeral& b, int thousands_sep) {
    bool a_neg = a.negative && a.nonzero;
    bool b_neg = b.negative && b.nonzero;
    if (!a.nonzero && !b.nonzero) return 0;
    if (a_neg != b_neg) return a_neg ? -1 : 1;
    if (!a.nonzero) return b_neg ? 1 : -1;
    if (!b.nonzero) return a_neg ? -1 : 1;
    int diff = magnitude_compare(a, b, thousands_sep);
    return a_neg ? -diff : diff;
}

// The 64-bit mix of the random sort's hash (a keyed multiply-xorshift).
inline uint64_t mix(uint64_t h) {
    // Each step can be undone (a shift folded in by xor, a product with an odd number), so two
    // different values never mix to the same one.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

inline bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool ascii_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// File suffixes of the version sort: (\.[A-Za-z~][A-Za-z0-9~]*)* at the end.
// Returns the length before them.
size_t version_prefix(const char* s, size_t n) {
    // p moves left over one suffix at a time. For "a-1.0.tar.gz" it goes from 12 to 9 to 5 and
    // stops there, because ".0" has a digit after its dot: the prefix is "a-1.0".
    size_t p = n;
    for (;;) {
        size_t j = p;
        while (j > 0 && (ascii_alpha((unsigned char)s[j - 1]) || ascii_digit((unsigned char)s[j - 1]) || s[j - 1] == '~'))
            --j;
        // s[j - 1] must be the dot and s[j] a letter or '~'.
        if (j < 1 || j >= p || s[j - 1] != '.') return p;
        unsigned char c = (unsigned char)s[j];
        if (!(ascii_alpha(c) || c == '~')) return p;
        p = j - 1;
    }
}

// Ranks a byte outside digit runs: '~' before the end of the text, the end (and a digit, where the
// other text goes on without one) before letters, and letters before other bytes. So "1~" sorts
// before "1", and "1" before "1a".
inline int version_weight(const char* s, size_t len, size_t i) {
    if (i >= len) return 0;
    unsigned char c = (unsigned char)s[i];
    if (ascii_digit(c)) return 0;
    if (ascii_alpha(c)) return c;
    if (c == '~') return -1;
    return int(c) + 256;
}

int version_runs(const char* a, size_t alen, const char* b, size_t blen) {
    size_t i = 0, j = 0;
    while (i < alen || j < blen) {
        // Runs until both texts stand at a digit or at their end. A digit or an end weighs 0 and
        // no other byte does, so neither index can step over one: the weights would differ and
        // return first.
        while ((i < alen && !ascii_digit(a[i])) || (j < blen && !ascii_digit(b[j]))) {
            int wa = version_weight(a, alen, i);
            int wb = version_weight(b, blen, j);
            if (wa != wb) return wa - wb;
            ++i;
            ++j;
        }
        while (i < alen && a[i] == '0') ++i;
        while (j < blen && b[j] == '0') ++j;
        // Digit runs compare by value without being converted. Once leading zeros are skipped the
        // longer run is larger, and the first differing digit counts only between runs of equal
        // length: for "10" and "9", first is negative, but the digit left over in "10" returns 1.
        int first = 0;
        while (i < alen && j < blen && ascii_digit(a[i]) && ascii_digit(b[j])) {
            if (!first) first = (unsigned char)a[i] - (unsigned char)b[j];
            ++i;
            ++j;
        }
        if (i < alen && ascii_digit(a[i])) return 1;
        if (j < blen && ascii_digit(b[j])) return -1;
        if (first) return first;
    }
    return 0;
}

}  // namespace

// A result of 0 does not mean the same bytes: "a01" and "a1" are equal here, since leading zeros
// are skipped.
int compare_versions(const char* a, size_t alen, const char* b, size_t blen) {
    if (alen == 0) return -(blen != 0);
    if (blen == 0) return 1;
    // "." first, then "..", then other names starting with a dot, then the rest.
    if (a[0] == '.') {
        if (b[0] != '.') return -1;
        bool a_dot = alen == 1, b_dot = blen == 1;
        if (a_dot) return -!b_dot;
        if (b_dot) return 1;
        // Both names have at least two bytes here, as empty ones and "." have returned above, so
        // a[1] and b[1] can be read.
        bool a_dots = a[1] == '.' && alen == 2, b_dots = b[1] == '.' && blen == 2;
        if (a_dots) return -!b_dots;
        if (b_dots) return 1;
    } else if (b[0] == '.') {
        return 1;
    }
    size_t a_prefix = version_prefix(a, alen);
    size_t b_prefix = version_prefix(b, blen);
    // Names are compared without their file suffixes first, so that a suffix cannot outweigh a
    // version number. Only a tie there, with a suffix on at least one side, brings in the full
    // names.
    int diff = version_runs(a, a_prefix, b, b_prefix);
    if (diff || (a_prefix == alen && b_prefix == blen)) return diff;
    return version_runs(a, alen, b, blen);
}

void read_random_salt(const std::string& random_source, uint64_t salt[4]) {
    const char* name = random_source.empty() ? "/dev/urandom" : random_source.c_str();
    int fd = system_calls().open(name, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) pipe_fail("open failed: " + random_source + ": " + std::strerror(errno));
    unsigned char bytes[32];
    size_t got = 0;
    // A read may return fewer bytes than asked for, so the loop goes on until all 32 are there. An
    // interrupted read is tried again; a source that ends early is an error, not a shorter salt.
    while (got < sizeof bytes) {
        ssize_t n = system_calls().read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) pipe_fail(quoted(random_source) + ": " + std::strerror(errno));
        if (n == 0) pipe_fail(quoted(random_source) + ": end of file");
        got += size_t(n);
    }
    system_calls().close(fd);
    for (int i = 0; i < 4; ++i) {
        uint64_t v = 0;
        // The bytes are put together by shifts, first byte highest, so one random source gives the
        // same salt, and so the same order, on machines of either byte order.
        for (int k = 0; k < 8; ++k) v = (v << 8) | bytes[i * 8 + k];
        salt[i] = v;
    }
}

LineCompare::LineCompare(const PipeOptions& options)
    : keys_(options.keys), last_resort_off_(options.stable || options.unique), reverse_(options.global.reverse),
      tab_(options.tab) {
    // A null second argument asks for the name without changing the locale. In "C" and "POSIX" the
    // order is that of the bytes, so strcoll and its copies are spared.
    const char* collate_name = std::setlocale(LC_COLLATE, nullptr);
    hard_collate_ = collate_name && std::strcmp(collate_name, "C") != 0 && std::strcmp(collate_name, "POSIX") != 0;
    const struct lconv* conv = std::localeconv();
    // Only a single-byte point or separator is taken, because numerals are read byte by byte; with
    // any other, the member keeps the value it was declared with.
    if (conv->decimal_point && conv->decimal_point[0] && !conv->decimal_point[1])
        decimal_point_ = (unsigned char)conv->decimal_point[0];
    if (conv->thousands_sep && conv->thousands_sep[0] && !conv->thousands_sep[1])
        thousands_sep_ = (unsigned char)conv->thousands_sep[0];
    for (int c = 0; c < 256; ++c) {
        // A newline inside a line counts as a blank, though isblank does not call it one in the C
        // locale.
        blank_[c] = c == '\n' || std::isblank(c);
        nondictionary_[c] = !std::isalnum(c) && !std::isblank(c);
        nonprinting_[c] = !std::isprint(c);
        fold_[c] = (unsigned char)std::toupper(c);
    }
    static const nl_item abmon[12] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,  ABMON_5,  ABMON_6,
                                      ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    for (nl_item item : abmon) {
        std::string name = nl_langinfo(item);
        // Folded once here, so month_of has to fold only the key's side.
        for (char& c : name) c = char(fold_[(unsigned char)c]);
        months_.push_back(name);
    }
    bool random = false;
    for (const PipeKey& key : keys_) random = random || key.random;
    // The random source is opened only when a key needs it, so a source that cannot be read does
    // not stop a sort without random keys.
    if (random) read_random_salt(options.random_source, salt_);

    if (!options.byte_keys.empty()) {
        // The record sort's key table, bound as for a job of these records.
        std::unique_ptr<SortParameters> job(new SortParameters());
        job->record_length = int16_t(options.record_length);
        for (size_t k = 0; k < options.byte_keys.size(); ++k) {
            const ByteKey& key = options.byte_keys[k];
            KeyField& field = job->key_table[k];
            field.start = int16_t(key.start);
            field.length = uint8_t(key.length);
            field.type = key.type;
            field.sequence = int16_t(key.descending ? 1 : -1);
        }
        // The count stored is one more than the number of keys: two byte keys give 3.
        job->key_count = int8_t(options.byte_keys.size() + 1);
        records_ = std::make_shared<const Comparator>(*job);
        // These records are ordered by the Comparator, and no text key describes them, so
        // prefix_image has nothing to condense.
        image_ = Image::none;
    } else if (keys_.empty()) {
        image_ = Image::bytes;
        image_reversed_ = reverse_;
    } else {
        const PipeKey& k = keys_[0];
        // A number's image is read straight from the line. A key that drops or folds bytes first
        // could read as another number there, so it gets no such image; for text keys prefix_image
        // does the dropping and folding itself.
        bool plain = k.ignore == KeyIgnore::none && !k.fold_case;
        if (k.order == KeyOrder::text) image_ = Image::bytes;
        else if (plain && k.order == KeyOrder::numeric) image_ = Image::numeral;
        else if (plain && k.order == KeyOrder::general_numeric) image_ = Image::value;
        image_reversed_ = k.reverse;
    }
}

// The span to compare: a key that ends before it starts becomes empty at its start, so the length
// end - start cannot wrap round. Text comparisons put such a key before any that is not empty.
void LineCompare::key_span(const PipeKey& key, const char* line, size_t len, size_t& start, size_t& end) const {
    key_bounds(key, line, len, start, end);
    if (end < start) end = start;
}

// Gives the two ends as found, so end may lie before start; annotate needs to see that, and
// key_span evens it out. Ends past the line are cut to its length.
void LineCompare::key_bounds(const PipeKey& key, const char* line, size_t len, size_t& start, size_t& end) const {
    const char* lim = line + len;
    const char* p = line;
    int64_t fields = key.start_field;
    if (tab_ >= 0) {
        while (p < lim && fields-- > 0) {
            while (p < lim && (unsigned char)*p != tab_) ++p;
            // With a separator, a field begins after it: in "a,b,c" field 1 starts at offset 2.
            // Without one, the blanks before a field belong to it, so in "a b" field 1 starts at
            // offset 1, on the blank.
            if (p < lim) ++p;
        }
    } else {
        while (p < lim && fields-- > 0) {
            while (p < lim && blank_[(unsigned char)*p]) ++p;
            while (p < lim && !blank_[(unsigned char)*p]) ++p;
        }
    }
    if (key.skip_start_blanks)
        while (p < lim && blank_[(unsigned char)*p]) ++p;
    // The room left is compared before anything is added, so a huge start_char never forms a
    // pointer beyond the line.
    p = (lim - p) > key.start_char ? p + key.start_char : lim;
    start = size_t(p - line);

    if (key.end_field < 0) {
        end = len;
    } else {
        const char* q = line;
        // Without end_char the field end_field is part of the key, which takes one pass more. For
        // '-k2,2' (end_field 1) on "a,b,c", two passes bring q to offset 3, just after "b".
        int64_t passes = key.end_field + (key.end_char == 0 ? 1 : 0);
        if (tab_ >= 0) {
            while (q < lim && passes-- > 0) {
                while (q < lim && (unsigned char)*q != tab_) ++q;
                // The separator after the last field passed stays out of the key, unless end_char
                // is to be counted from the field that follows it.
                if (q < lim && (passes > 0 || key.end_char != 0)) ++q;
            }
        } else {
            while (q < lim && passes-- > 0) {
                while (q < lim && blank_[(unsigned char)*q]) ++q;
                while (q < lim && !blank_[(unsigned char)*q]) ++q;
            }
        }
        if (key.end_char != 0) {
            if (key.skip_end_blanks)
                while (q < lim && blank_[(unsigned char)*q]) ++q;
            q = (lim - q) > key.end_char ? q + key.end_char : lim;
        }
        end = size_t(q - line);
    }
}

int LineCompare::compare_text(const char* a, size_t alen, const char* b, size_t blen) const {
    if (hard_collate_) return collate(a, alen, b, blen);
    return bytes_compare(a, alen, b, blen);
}

int LineCompare::compare_keys(const char* a, size_t alen, const char* b, size_t blen, bool unique,
                              size_t first) const {
    // The first key that differs decides; first lets a caller leave out keys it has already
    // compared.
    for (size_t i = first; i < keys_.size(); ++i) {
        const PipeKey& key = keys_[i];
        size_t as, ae, bs, be;
        key_span(key, a, alen, as, ae);
        key_span(key, b, blen, bs, be);
        int diff = compare_key(key, a + as, ae - as, b + bs, be - bs, unique);
        // Turned into 1 or -1 rather than negated, since negating the smallest int would overflow.
        if (diff) return key.reverse ? (diff < 0 ? 1 : -1) : diff;
    }
    return 0;
}

int LineCompare::compare_key(const PipeKey& key, const char* a, size_t alen, const char* b, size_t blen,
                             bool unique) const {
    // Text and random keys are left as they are here: compare_translated and key_hash drop and
    // fold bytes on their own.
    if ((key.ignore != KeyIgnore::none || key.fold_case) && key.order != KeyOrder::text &&
        key.order != KeyOrder::random) {
        // The other orderings read the key as it is once ignored bytes are gone and case folded.
        const bool* ignore = ignore_table(key);
        const unsigned char* fold = key.fold_case ? fold_ : nullptr;
        alen = translate_into(translated_a, a, alen, ignore, fold);
        blen = translate_into(translated_b, b, blen, ignore, fold);
        a = translated_a.data();
        b = translated_b.data();
    }
    switch (key.order) {
    case KeyOrder::numeric: return compare_numeric(a, alen, b, blen);
    case KeyOrder::general_numeric: return compare_general(a, alen, b, blen, unique);
    case KeyOrder::human_numeric: return compare_human(a, alen, b, blen);
    case KeyOrder::month: return compare_month(a, alen, b, blen);
    case KeyOrder::random: return compare_random(key, a, alen, b, blen);
    case KeyOrder::version: return compare_versions(a, alen, b, blen);
    case KeyOrder::text: break;
    }
    if (key.ignore != KeyIgnore::none || key.fold_case) return compare_translated(key, a, alen, b, blen);
    return compare_text(a, alen, b, blen);
}

const bool* LineCompare::ignore_table(const PipeKey& key) const {
    return key.ignore == KeyIgnore::nondictionary ? nondictionary_
           : key.ignore == KeyIgnore::nonprinting ? nonprinting_
                                                  : nullptr;
}

// The bytes of p that ignore leaves, folded by fold when it is given, into out (grown as
// needed) and a NUL after them; returns how many.
size_t LineCompare::translate_into(std::string& out, const char* p, size_t len, const bool* ignore,
                                   const unsigned char* fold) {
    // One byte more than len is kept for the NUL, which strcoll and strtold need.
    if (out.size() < len + 1) out.resize(len + 1 < 256 ? 256 : 2 * (len + 1));
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (ignore && ignore[c]) continue;
        out[n++] = char(fold ? fold[c] : c);
    }
    out[n] = '\0';
    return n;
}

int LineCompare::compare_translated(const PipeKey& key, const char* a, size_t alen, const char* b,
                                    size_t blen) const {
    const bool* ignore = ignore_table(key);
    const unsigned char* fold = key.fold_case ? fold_ : nullptr;
    if (hard_collate_) {
        // The locale compares the texts as they read once the ignored bytes are gone.
        size_t an = translate_into(scratch_a, a, alen, ignore, fold);
        size_t bn = translate_into(scratch_b, b, blen, ignore, fold);
        if (an == 0) return -(bn != 0);
        if (bn == 0) return 1;
        if (an == bn && std::memcmp(scratch_a.data(), scratch_b.data(), an) == 0) return 0;
        return collate_pieces(scratch_a.data(), an + 1, scratch_b.data(), bn + 1);
    }
    const unsigned char* p = (const unsigned char*)a;
    const unsigned char* pe = p + alen;
    const unsigned char* q = (const unsigned char*)b;
    const unsigned char* qe = q + blen;
    // Both texts are walked in place, with ignored bytes passed over on each side before a pair is
    // compared, so nothing is copied. With punctuation ignored, "a-b" and "ab" come to their ends
    // together and give 0.
    for (;;) {
        if (ignore) {
            while (p < pe && ignore[*p]) ++p;
            while (q < qe && ignore[*q]) ++q;
        }
        if (p >= pe || q >= qe) break;
        int ca = fold ? fold[*p] : *p;
        int cb = fold ? fold[*q] : *q;
        if (ca != cb) return ca - cb;
        ++p;
        ++q;
    }
    return (p < pe) - (q < qe);
}

int LineCompare::compare_numeric(const char* a, size_t alen, const char* b, size_t blen) const {
    const char* ae = a + alen;
    const char* be = b + blen;
    while (a < ae && blank_[(unsigned char)*a]) ++a;
    while (b < be && blank_[(unsigned char)*b]) ++b;
    Numeral x = read_numeral(a, ae, decimal_point_, thousands_sep_);
    Numeral y = read_numeral(b, be, decimal_point_, thousands_sep_);
    return numeral_compare(x, y, thousands_sep_);
}

// Gives 0 for no unit, 1 for 'k' or 'K', 2 for 'M' and so on up to 8 for 'Y', with the sign of the
// number: "-1M" gives -2 and sorts before "-5K" with -1.
int LineCompare::unit_order(const char* p, size_t len) const {
    // The unit is the byte right after the numeral; a separator counts as part of the
    // numeral only between two digits.
    const char* lim = p + len;
    bool negative = p < lim && *p == '-';
    if (negative) ++p;
    bool nonzero = false;
    const char* digits = p;
    while (p < lim) {
        if (is_digit(*p)) nonzero = nonzero || *p != '0';
        else if (!((unsigned char)*p == thousands_sep_ && p > digits && is_digit(p[-1]) && p + 1 < lim && is_digit(p[1])))
            break;
        ++p;
    }
    if (p < lim && (unsigned char)*p == decimal_point_) {
        for (++p; p < lim && is_digit(*p); ++p) nonzero = nonzero || *p != '0';
    }
    // A zero has no unit order, so "0K" and "0" compare equal.
    if (!nonzero || p >= lim) return 0;
    static const char units[] = "KMGTPEZY";
    int order = 0;
    char c = *p;
    if (c == 'k') order = 1;
    else if (const char* u = c ? std::strchr(units, c) : nullptr) order = int(u - units) + 1;
    return negative ? -order : order;
}

int LineCompare::compare_human(const char* a, size_t alen, const char* b, size_t blen) const {
    const char* ae = a + alen;
    const char* be = b + blen;
    while (a < ae && blank_[(unsigned char)*a]) ++a;
    while (b < be && blank_[(unsigned char)*b]) ++b;
    // The unit outranks the number, and nothing is converted: "2K" sorts after "3000", as 1 is
    // more than 0.
    int diff = unit_order(a, size_t(ae - a)) - unit_order(b, size_t(be - b));
    if (diff) return diff;
    Numeral x = read_numeral(a, ae, decimal_point_, thousands_sep_);
    Numeral y = read_numeral(b, be, decimal_point_, thousands_sep_);
    return numeral_compare(x, y, thousands_sep_);
}

int LineCompare::compare_general(const char* a, size_t alen, const char* b, size_t blen, bool unique) const {
    const char* ca = terminated(scratch_a, a, alen);
    const char* cb = terminated(scratch_b, b, blen);
    char* ea;
    char* eb;
    long double x = std::strtold(ca, &ea);
    long double y = std::strtold(cb, &eb);
    // A key strtold reads nothing from leaves the end pointer at its start. Such keys are equal to
    // each other and come before anything that reads as a number.
    if (ea == ca) return eb == cb ? 0 : -1;
    if (eb == cb) return 1;
    if (x < y) return -1;
    if (x > y) return 1;
    if (x == y) return 0;
    // No comparison above held, so at least one value is not a number, and only such a value
    // differs from itself. It sorts before a real number.
    if (y == y) return -1;
    if (x == x) return 1;
    // Both not numbers: they sort together, but are never duplicates of each other.
    return unique ? 1 : 0;
}

// Returns 1 to 12, or 0 when no month is found, which sorts first. Only the start of the key has
// to match, so "January" is found by an abbreviation "JAN".
int LineCompare::month_of(const char* p, size_t len) const {
    const char* lim = p + len;
    while (p < lim && blank_[(unsigned char)*p]) ++p;
    size_t left = size_t(lim - p);
    for (size_t m = 0; m < months_.size(); ++m) {
        const std::string& name = months_[m];
        // An empty name would match any key, and one longer than the rest of the key would be read
        // past its end.
        if (name.empty() || name.size() > left) continue;
        size_t i = 0;
        while (i < name.size() && fold_[(unsigned char)p[i]] == (unsigned char)name[i]) ++i;
        if (i == name.size()) return int(m) + 1;
    }
    return 0;
}

int LineCompare::compare_month(const char* a, size_t alen, const char* b, size_t blen) const {
    int x = month_of(a, alen);
    int y = month_of(b, blen);
    return x < y ? -1 : x > y;
}

// Hashes the bytes left after dropping and folding, eight to a word, so keys alike after that get
// the same hash and stay together. Ten bytes make one full word, with two left for the last mix.
uint64_t LineCompare::key_hash(const PipeKey& key, const char* p, size_t len) const {
    const bool* ignore = ignore_table(key);
    uint64_t h = salt_[0];
    uint64_t word = 0;
    int filled = 0;
    size_t count = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (ignore && ignore[c]) continue;
        if (key.fold_case) c = fold_[c];
        word = (word << 8) | c;
        ++count;
        if (++filled == 8) {
            h = mix(h ^ word ^ salt_[1]) + salt_[2];
            word = 0;
            filled = 0;
        }
    }
    // The tail holds at most seven bytes, so its count fits above them in the top byte. It tells a
    // tail of NUL bytes from no tail, as word is 0 for both.
    h = mix(h ^ word ^ (uint64_t(filled) << 56) ^ salt_[3]);
    return mix(h + count);
}

int LineCompare::compare_random(const PipeKey& key, const char* a, size_t alen, const char* b, size_t blen) const {
    uint64_t x = key_hash(key, a, alen);
    uint64_t y = key_hash(key, b, blen);
    // Different keys can share a hash, so a tie is settled by their text; otherwise such keys
    // would pass for equal.
    if (x != y) return x < y ? -1 : 1;
    if (key.version) return compare_versions(a, alen, b, blen);
    if (key.ignore != KeyIgnore::none || key.fold_case) return compare_translated(key, a, alen, b, blen);
    return compare_text(a, alen, b, blen);
}

// When two lines have different images, the smaller one's line sorts first by the first key; equal
// images decide nothing, and the keys must be compared. Any change to a key's comparison has to be
// matched here, or the two orders disagree.
uint64_t LineCompare::prefix_image(const char* line, size_t len) const {
    size_t start = 0, end = len;
    if (!keys_.empty()) key_span(keys_[0], line, len, start, end);
    const char* p = line + start;
    const char* lim = line + end;
    uint64_t image = 0;
    switch (image_) {
    case Image::none: break;
    case Image::bytes: {
        const PipeKey* key = keys_.empty() ? nullptr : &keys_[0];
        size_t n = end - start;
        if (key && (key->ignore != KeyIgnore::none || key->fold_case)) {
            const bool* ignore = ignore_table(*key);
            // Eight bytes fill the image, so translation can stop there. The locale's transform
            // may depend on later bytes, so it gets the whole key.
            size_t room = hard_collate_ ? n : (n < 8 ? n : 8);
            if (translated_a.size() < n + 1) translated_a.resize(n + 1 < 256 ? 256 : 2 * (n + 1));
            size_t m = 0;
            for (size_t i = 0; i < n && m < room; ++i) {
                unsigned char c = (unsigned char)p[i];
                if (ignore && ignore[c]) continue;
                translated_a[m++] = char(key->fold_case ? fold_[c] : c);
            }
            p = translated_a.data();
            n = m;
        }
        if (hard_collate_ && n > 0) {
            // The collation's transform of the text up to its first NUL, as strcoll reads it.
            const char* text = terminated(scratch_a, p, n);
            // strxfrm returns the length it needs even when the buffer is too small, or still
            // empty on first use. In that case the buffer is grown and the call made again.
            size_t need = std::strxfrm(&scratch_b[0], text, scratch_b.size());
            if (need >= scratch_b.size()) {
                scratch_b.resize(need + 1);
                need = std::strxfrm(&scratch_b[0], text, scratch_b.size());
            }
            p = scratch_b.data();
            n = need;
        }
        // The first byte goes highest, so the integers compare as the bytes do; a short text is
        // filled up with zeros. "AB" gives 0x4142000000000000.
        for (int i = 0; i < 8; ++i) image = (image << 8) | (size_t(i) < n ? (unsigned char)p[i] : 0u);
        break;
    }
    case Image::numeral: {
        // Truncating the fraction keeps the order (never reverses it), and values beyond
        // nine integer digits share one image above (or below) all others. Twice the value,
        // plus one when it was cut: a cut value lies beyond the whole one it was cut to.
        while (p < lim && blank_[(unsigned char)*p]) ++p;
        Numeral n = read_numeral(p, lim, decimal_point_, thousands_sep_);
        int64_t value = 0;
        if (n.nonzero) {
            bool cut = false;
            // Nine integer and nine fraction digits stay below 10^18. A longer number takes one
            // fixed value above that, which still fits in 64 signed bits once doubled.
            if (n.int_digits > 9) {
                value = 1000000000000000001LL;
                cut = true;
            } else {
                for (const char* q = n.int_begin; q < n.int_end; ++q)
                    if (is_digit(*q)) value = value * 10 + (*q - '0');
                const char* f = n.frac_begin;
                // The fraction is filled up to nine digits, so the scale is the same for each
                // number: "12.5" becomes 12500000000, and 25000000000 when doubled below.
                for (int i = 0; i < 9; ++i) value = value * 10 + (f < n.frac_end ? *f++ - '0' : 0);
                // Trailing zeros were already removed, so digits still left make the number truly
                // larger than what was kept: 1.0000000001 gives 2000000001 against 2000000000 for
                // 1.
                cut = f < n.frac_end;
            }
            value = 2 * value + (cut ? 1 : 0);
            if (n.negative) value = -value;
        }
        // Flipping the top bit makes signed values compare correctly as unsigned ones: negatives
        // fall below 2^63, zero on it.
        image = uint64_t(value) ^ (uint64_t(1) << 63);
        break;
    }
    case Image::value: {
        // Not numbers first, then not-a-number, then the values in order; rounding to a
        // double keeps the order, and -0 is 0.
        const char* text = terminated(scratch_a, p, size_t(lim - p));
        char* after;
        long double x = std::strtold(text, &after);
        if (after == text) {
            image = 0;
        } else if (x != x) {
            image = 1;
        } else {
            double d = double(x);
            if (d == 0) d = 0;
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            // A double's bits already rise with its size, so a positive needs only the top bit set
            // to stand above the negatives, and a negative has its bits inverted because a larger
            // size means a smaller value. 1.0 gives 0xBFF0000000000000, -1.0 gives
            // 0x400FFFFFFFFFFFFF.
            image = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
            // 0 and 1 are taken by the keys that are not numbers.
            if (image < 2) image = 2;
        }
        break;
    }
    }
    // Inverting the bits turns the order round and keeps ties, so a caller compares images the
    // same way for reversed keys.
    return image_reversed_ ? ~image : image;
}

size_t LineCompare::width(const char* p, size_t len) const {
    // Columns as a terminal shows them: a tab (shown as '>') one, a character its width,
    // a byte that is no character (or any byte above ASCII in a one-byte locale) one, an
    // ASCII control character none.
    size_t columns = 0;
    std::mbstate_t state{};
    size_t i = 0;
    while (i < len) {
        unsigned char c = (unsigned char)p[i];
        if (c == '\t') {
            ++columns;
            ++i;
            continue;
        }
        if (c < 0x80) {
            columns += std::isprint(c) ? 1 : 0;
            ++i;
            continue;
        }
        wchar_t wc;
        size_t n = MB_CUR_MAX > 1 ? std::mbrtowc(&wc, p + i, len - i, &state) : size_t(-1);
        if (n == size_t(-2)) return columns + 1;  // a character cut by the end: one column
        if (n == size_t(-1) || n == 0) {
            // After an invalid sequence the conversion state is undefined, so it starts afresh at
            // the next byte.
            state = std::mbstate_t{};
            ++columns;
            ++i;
            continue;
        }
        int w = ::wcwidth(wc);
        columns += w > 0 ? size_t(w) : 0;
        i += n;
    }
    return columns;
}

// Indents by the columns of the text before the key, not by its bytes, so the marks stand under
// the key. The no-match line also comes for a key whose bytes take no column, such as one control
// character.
void LineCompare::underline(const char* line, size_t start, size_t len, std::string& out) const {
    out.append(width(line, start), ' ');
    size_t columns = width(line + start, len);
    if (columns == 0) out += "^ no match for key\n";
    else out.append(columns, '_') += '\n';
}

size_t LineCompare::numeral_length(const char* p, const char* lim, KeyOrder order) const {
    if (order == KeyOrder::general_numeric) {
        const char* text = terminated(scratch_a, p, size_t(lim - p));
        char* after;
        std::strtold(text, &after);
        return size_t(after - text);
    }
    // The numeral the numeric orders read: a minus, digits with separators among them, a
    // decimal point and digits; for -h the unit after it.
    const char* q = p;
    if (q < lim && *q == '-') ++q;
    const char* digits = q;
    bool any = false;
    while (q < lim) {
        if (is_digit(*q)) any = true;
        else if (!((unsigned char)*q == thousands_sep_ && q > digits && is_digit(q[-1]) && q + 1 < lim && is_digit(q[1])))
            break;
        ++q;
    }
    // A point needs a digit on one side of it: "5." is two bytes long, "." alone is no numeral.
    if (q < lim && (unsigned char)*q == decimal_point_ && (any || (q + 1 < lim && is_digit(q[1])))) {
        for (++q; q < lim && is_digit(*q); ++q) any = true;
    }
    if (!any) return 0;
    // With ',' as the separator, "-5,000K x" gives 7 under human order: the unit counts, the rest
    // does not.
    if (order == KeyOrder::human_numeric && q < lim && (*q == 'k' || (*q && std::strchr("KMGTPEZY", *q)))) ++q;
    return size_t(q - p);
}

void LineCompare::annotate(const char* line, size_t len, std::string& out) const {
    out.clear();
    // One '>' stands for a tab, the single column that width counts for it, so the marks below
    // stay in line.
    for (size_t i = 0; i < len; ++i) out += line[i] == '\t' ? '>' : line[i];
    out += '\n';
    for (const PipeKey& key : keys_) {
        size_t start, end;
        key_bounds(key, line, len, start, end);
        // A key from the line's first byte shows its blanks skipped only up to its end.
        bool from_line_start = key.start_field == 0 && key.start_char == 0;
        // key_bounds may already have moved start past the blanks and beyond the key's end, so it
        // goes back to 0 and the blanks are skipped again, up to the end.
        if (from_line_start) start = 0;
        bool numeral = key.order == KeyOrder::numeric || key.order == KeyOrder::general_numeric ||
                       key.order == KeyOrder::human_numeric || key.order == KeyOrder::month;
        if (from_line_start && key.skip_start_blanks && !numeral)
            while (start < end && blank_[(unsigned char)line[start]]) ++start;
        if (numeral) {
            // The blanks are skipped up to the key's end, or for a key that ends before it
            // starts, up to the line's end.
            size_t stop = end < start ? len : end;
            while (start < stop && blank_[(unsigned char)line[start]]) ++start;
            if (end < start) end = start;
            size_t n;
            if (key.order == KeyOrder::month) {
                int m = month_of(line + start, end - start);
                n = m ? months_[size_t(m - 1)].size() : 0;
            } else {
                n = numeral_length(line + start, line + end, key.order);
            }
            // Only the part that was read is marked: for "12abc" under a numeric key, the two
            // digits. With nothing read, the length is 0 and underline reports no match.
            end = start + n;
        }
        underline(line, start, end > start ? end - start : 0, out);
    }
    // The whole line gets its own mark where it is compared as a whole: without keys, or as the
    // last comparison after them, which stable and unique runs leave out.
    if (keys_.empty() || !last_resort_off_) underline(line, 0, len, out);
}

}  // namespace morva
