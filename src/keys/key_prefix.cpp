#include "keys/key_prefix.h"

#include <cstring>

#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/delimited_fields.h"
#include "keys/numeric_keys.h"

bool key_prefixes_enabled = true;

namespace {

constexpr int prefix_bytes = 8;
constexpr uint64_t top_bit = 1ull << 63;
constexpr int digits_magnitude_limit = 128;  // the digits form keeps 7 bits of the magnitude byte

uint32_t load32(const unsigned char* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint64_t load64(const unsigned char* p) { return (uint64_t)load32(p) | (uint64_t)load32(p + 4) << 32; }

// Characters compare up to the first NUL, so the image holds the bytes before it and
// zeros after it: a shorter text images lower, as it compares.
uint64_t character_image(const unsigned char* field, int length, bool fold) {
    int count = length < prefix_bytes ? length : prefix_bytes;
    uint64_t image = 0;
    for (int i = 0; i < count; ++i) {
        unsigned c = field[i];
        if (c == 0) break;
        if (fold && c >= 'A' && c <= 'Z') c += 'a' - 'A';
        image |= (uint64_t)c << (56 - 8 * i);
    }
    return image;
}

uint64_t byte_image(const unsigned char* field, int length) {
    int count = length < prefix_bytes ? length : prefix_bytes;
    uint64_t image = 0;
    for (int i = 0; i < count; ++i) image |= (uint64_t)field[i] << (56 - 8 * i);
    return image;
}

// Numbers in the order of their compare routines: negative ones below positive ones,
// +0 and -0 alike, every NaN alike and above every number.
uint64_t double_image(const unsigned char* field) {
    uint64_t bits = load64(field);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    if (value != value) return ~0ull;
    if (value == 0) return top_bit;
    return bits & top_bit ? ~bits : bits | top_bit;
}

uint64_t single_image(const unsigned char* field) {
    uint32_t bits = load32(field);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    uint32_t image;
    if (value != value) image = ~0u;
    else if (value == 0) image = 1u << 31;
    else image = bits & (1u << 31) ? ~bits : bits | (1u << 31);
    return (uint64_t)image << 32;
}

bool is_true(unsigned char c) { return c == 'Y' || c == 'y' || c == 'T' || c == 't' || c == '1'; }

// A canonical form compares as a text: its bytes up to the NUL, a text that ends first
// being lower. Negative numerals order the other way round, below all others.
KeyPrefixResult numeral_image(const NumericKey& key, NumeralImage form, uint64_t* image) {
    uint64_t body = 0;
    if (form == NumeralImage::digits) {
        // 7 bits of magnitude, then 14 digits of 4 bits each (digit + 1; 0 ends the text).
        unsigned magnitude = key.form[0];
        if (magnitude != 0) {
            if (magnitude >= digits_magnitude_limit) return KeyPrefixResult::needs_bytes;
            body = (uint64_t)magnitude << 56;
            for (int i = 1; i <= numeric_retained_max && key.form[i] != 0; ++i) {
                unsigned c = key.form[i];
                if (c < '0' || c > '9') return KeyPrefixResult::needs_bytes;
                body |= (uint64_t)(c - '0' + 1) << (52 - 4 * (i - 1));
            }
        }
        *image = key.negative ? ~body & ~top_bit : body | top_bit;
        return KeyPrefixResult::ready;
    }
    // The sign in the top byte, then the first 7 bytes of the form.
    for (int i = 0; i < prefix_bytes - 1 && key.form[i] != 0; ++i) body |= (uint64_t)key.form[i] << (48 - 8 * i);
    const uint64_t low_bytes = (1ull << 56) - 1;
    *image = key.negative ? ~body & low_bytes : body | top_bit;
    return KeyPrefixResult::ready;
}

bool same_numeral(const NumericKey& x, const NumericKey& y) {
    return x.negative == y.negative &&
           std::strcmp(reinterpret_cast<const char*>(x.form), reinterpret_cast<const char*>(y.form)) == 0;
}

// A delimited numeral is compared as it stands with a field of its own length and aligned
// to 16 characters with any other: both readings must give the same value.
KeyPrefixResult delimited_numeral(const KeyPrefixPlan& plan, const unsigned char* field, int length,
                                  uint64_t* image) {
    if (length > numeric_key_size) return KeyPrefixResult::unusable;
    NumericKey as_is, aligned_key;
    normalise_numeric(field, length, &as_is);
    unsigned char aligned[numeric_key_size];
    align_numeric_field(field, length, field, plan.start, aligned);
    normalise_numeric(aligned, numeric_key_size, &aligned_key);
    if (!same_numeral(as_is, aligned_key)) return KeyPrefixResult::unusable;
    return numeral_image(as_is, plan.numerals, image);
}

KeyPrefixResult delimited_image(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* image) {
    int length;
    const unsigned char* field = find_field(record, plan.start, &length);
    if (field == nullptr) return KeyPrefixResult::unusable;
    switch (plan.kind) {
        case 'C': *image = character_image(field, length, false); return KeyPrefixResult::ready;
        case 'U': *image = character_image(field, length, true); return KeyPrefixResult::ready;
        default: return delimited_numeral(plan, field, length, image);
    }
}

KeyPrefixResult positional_image(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* image) {
    unsigned char copy[256];
    const unsigned char* field = key_field_in_record(record, 0, copy);
    switch (plan.kind) {
        case 'C': *image = character_image(field, plan.length, false); break;
        case 'U': *image = character_image(field, plan.length, true); break;
        case 'B': *image = byte_image(field, plan.length); break;
        case 'H': *image = (uint64_t)((unsigned)(field[0] | field[1] << 8) ^ 0x8000u) << 48; break;
        case 'L': *image = (uint64_t)(load32(field) ^ 0x80000000u) << 32; break;
        case 'T': *image = is_true(field[0]) ? 1 : 0; break;
        case 'F': *image = single_image(field); break;
        case 'D': *image = double_image(field); break;
        case 'N':
            // An empty dBase value orders before every number, whose images are all above 0.
            if (is_blank_field(field, plan.length)) {
                *image = 0;
                break;
            }
            [[fallthrough]];
        default: {
            NumericKey key;
            normalise_numeric(field, plan.length, &key);
            return numeral_image(key, plan.numerals, image);
        }
    }
    return KeyPrefixResult::ready;
}

char positional_kind(CompareRoutine routine) {
    if (routine == compare_chars) return 'C';
    if (routine == compare_chars_nocase) return 'U';
    if (routine == compare_binary) return 'B';
    if (routine == compare_short) return 'H';
    if (routine == compare_long) return 'L';
    if (routine == compare_logical) return 'T';
    if (routine == compare_single) return 'F';
    if (routine == compare_double) return 'D';
    if (routine == compare_numeric) return '9';
    if (routine == compare_dbase_numeric) return 'N';
    return 0;
}

// The routines of this system: they have no effect beyond their result.
bool is_own_routine(CompareRoutine routine) {
    return positional_kind(routine) != 0 || routine == compare_packed || routine == user_compare_x ||
           routine == user_compare_y || routine == user_compare_z;
}

// A record compared with itself gives 0 on every key; only a site's routine could do more,
// or a later delimited key that some record lacks (its warning).
bool self_compare_is_silent() {
    if (params.key_count <= 2) return true;
    if (params.record_length == -1) return false;
    for (int k = 1; k < params.key_count - 1; ++k)
        if (!is_own_routine(key_compares[k])) return false;
    return true;
}

}  // namespace

KeyPrefixPlan plan_key_prefixes() {
    refresh_key_binding();
    KeyPrefixPlan plan{};
    plan.numerals = NumeralImage::digits;
    if (!key_prefixes_enabled || params.key_count < 2 || params.key_count > key_table_size) return plan;
    const KeyField& key = params.key_table[0];
    if (key.sequence != -1 && key.sequence != 1) return plan;
    plan.delimited = params.record_length == -1;
    plan.descending = key.sequence == 1;
    plan.single_key = params.key_count == 2;
    plan.start = key.start;
    plan.length = key.length;
    if (plan.delimited) {
        // The delimited branch decides by the type code (widening 'C' and 'U', aligning '9').
        bool known = (key.type == 'C' && key_compares[0] == compare_chars) ||
                     (key.type == 'U' && key_compares[0] == compare_chars_nocase) ||
                     (key.type == '9' && key_compares[0] == compare_numeric);
        if (!known || plan.start < 0) return plan;
        plan.kind = key.type;
        plan.whole_key = false;
    } else {
        plan.kind = positional_kind(key_compares[0]);
        if (plan.kind == 0) return plan;
        bool text = plan.kind == 'C' || plan.kind == 'U' || plan.kind == 'B';
        plan.whole_key = !text || plan.length <= prefix_bytes;
    }
    plan.self_compare_silent = self_compare_is_silent();
    plan.usable = true;
    return plan;
}

bool key_prefixes_settle_ties(const KeyPrefixPlan& plan) {
    if (!plan.usable || !plan.single_key) return false;
    if (plan.kind == '9' || plan.kind == 'N') return plan.numerals == NumeralImage::digits;
    return plan.whole_key;
}

KeyPrefixResult key_prefix(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* prefix) {
    if (!plan.usable) return KeyPrefixResult::unusable;
    uint64_t image = 0;
    KeyPrefixResult result = plan.delimited ? delimited_image(plan, record, &image) : positional_image(plan, record, &image);
    if (result != KeyPrefixResult::ready) return result;
    // Descending: the complement, so that the lower image always comes first.
    *prefix = plan.descending ? ~image : image;
    return KeyPrefixResult::ready;
}
