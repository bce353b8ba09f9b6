#include "keys/key_prefix.h"

#include <cstring>

#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/delimited_fields.h"
#include "keys/numeric_keys.h"

namespace morva {

namespace {

constexpr int prefix_bytes = 8;

KeyPrefixResult imaged_numeral(const NumericKey& key, NumeralImage form, uint64_t* image) {
    return numeral_image(key, form, image) ? KeyPrefixResult::ready : KeyPrefixResult::needs_bytes;
}

// A delimited numeral is compared as it stands with a field of its own length and aligned
// to 16 characters with any other: both readings must give the same value.
// Whether a field reads as the same numeral once aligned, by its characters alone: a '-'
// first, then digits and points only (the zeros alignment puts before it are skipped as
// leading zeros are).
bool aligns_to_itself(const unsigned char* field, int length) {
    for (int i = field[0] == '-' ? 1 : 0; i < length; ++i)
        if ((field[i] < '0' || field[i] > '9') && field[i] != '.') return false;
    return true;
}

KeyPrefixResult delimited_numeral(const KeyPrefixPlan& plan, const unsigned char* field, int length,
                                  uint64_t* image) {
    if (length > numeric_key_size) return KeyPrefixResult::unusable;
    NumericKey as_is, aligned_key;
    normalise_numeric(field, length, &as_is);
    if (aligns_to_itself(field, length)) return imaged_numeral(as_is, plan.numerals, image);
    unsigned char aligned[numeric_key_size];
    align_numeric_field(field, length, field, plan.start, aligned);
    normalise_numeric(aligned, numeric_key_size, &aligned_key);
    if (!same_numeral(as_is, aligned_key)) return KeyPrefixResult::unusable;
    return imaged_numeral(as_is, plan.numerals, image);
}

KeyPrefixResult delimited_image(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* image) {
    int length;
    const unsigned char* field = find_field(record, plan.start, &length);
    if (field == nullptr) {
        // A record without the field comes after every record that has it, in either
        // sequence: the highest image once complemented (ties go to the full comparison).
        *image = plan.descending ? 0 : ~0ull;
        return KeyPrefixResult::ready;
    }
    if (plan.image == nullptr) return delimited_numeral(plan, field, length, image);
    *image = plan.image(field, length);
    return KeyPrefixResult::ready;
}

// The image of key k of a positional record after its first skip bytes: its type's image,
// or a numeral's in form.
KeyPrefixResult positional_image(const Comparator& comparator, char kind, ImageRoutine routine, int k, int length,
                                 NumeralImage form, const unsigned char* record, uint64_t* image, int skip = 0) {
    unsigned char copy[256];
    const unsigned char* field = comparator.key_field(record, k, copy);
    if (routine != nullptr) {
        *image = routine(field + skip, length - skip);
        return KeyPrefixResult::ready;
    }
    // An empty dBase value orders before every number, whose images are all above 0.
    if (kind == 'N' && is_blank_field(field, length)) {
        *image = 0;
        return KeyPrefixResult::ready;
    }
    NumericKey key;
    normalise_numeric(field, length, &key);
    return imaged_numeral(key, form, image);
}

bool is_text(char kind) { return kind == 'C' || kind == 'U' || kind == 'B'; }
bool is_numeral(char kind) { return kind == '9' || kind == 'N'; }

// Top bits of the image that hold a positional key whole; -1 when it holds only a beginning
// (a text longer than the image) or all 64 bits may be needed (numerals).
int whole_key_bits(char kind, int length) {
    if (is_text(kind)) return length <= prefix_bytes ? 8 * length : -1;
    int bits = key_type_for(kind).image_bits;
    return bits > 0 ? bits : -1;
}

// The kind of a routine with an image: a type of the table other than packed.
char positional_kind(CompareRoutine routine) {
    const KeyType* type = key_type_of(routine);
    return type != nullptr && type->code != 'P' ? type->code : 0;
}

// The routines of this system: they have no effect beyond their result.
bool is_own_routine(CompareRoutine routine) {
    return key_type_of(routine) != nullptr || routine == user_compare_x || routine == user_compare_y ||
           routine == user_compare_z;
}

// A record compared with itself gives 0 on every key; only a site's routine could do more
// (a delimited field is compared with itself at its own length, so it is never aligned).
bool self_compare_is_silent(const Comparator& comparator) {
    for (int k = 1; k < comparator.keys(); ++k)
        if (!is_own_routine(comparator.routine(k))) return false;
    return true;
}

// The second key into the bits a first key held whole in bits bits leaves free (bits < 0:
// it is not held whole).
void plan_next_key(KeyPrefixPlan& plan, int bits) {
    const Comparator& comparator = *plan.comparator;
    if (comparator.keys() < 2) return;
    const KeyField& next = comparator.field(1);
    char kind = positional_kind(comparator.routine(1));
    if (bits < 0 || bits >= 64 || kind == 0 || (next.sequence != -1 && next.sequence != 1)) return;
    plan.next_shift = bits;
    plan.next_descending = next.sequence == 1;
    plan.next_kind = kind;
    plan.next_image = key_type_for(kind).image;
    plan.next_length = next.length;
}

// Whether a key of the delimited records is an ASCII numeral, whose alignment to another
// field's length prints for a field too long to align.
bool has_delimited_numeral_key(const Comparator& comparator) {
    for (int k = 0; k < comparator.keys(); ++k)
        if (comparator.field(k).type == '9') return true;
    return false;
}

}  // namespace

bool compares_are_quiet(const Comparator& comparator) {
    if (comparator.delimited() && !comparator.delimited_fields_fit() && has_delimited_numeral_key(comparator))
        return false;
    for (int k = 0; k < comparator.keys(); ++k)
        if (!is_own_routine(comparator.routine(k))) return false;
    return true;
}

KeyPrefixPlan plan_key_prefixes(const Comparator& comparator) {
    KeyPrefixPlan plan{};
    plan.comparator = &comparator;
    plan.numerals = NumeralImage::digits;
    if (!comparator.images_allowed() || comparator.keys() < 1) return plan;
    const KeyField& key = comparator.field(0);
    const CompareRoutine first = comparator.routine(0);
    if (key.sequence != -1 && key.sequence != 1) return plan;
    plan.delimited = comparator.delimited();
    plan.descending = key.sequence == 1;
    plan.single_key = comparator.keys() == 1;
    plan.start = key.start;
    plan.length = key.length;
    if (plan.delimited) {
        // The delimited branch decides by the type code (widening 'C' and 'U', aligning '9').
        bool known = (key.type == 'C' && first == compare_chars) ||
                     (key.type == 'U' && first == compare_chars_nocase) ||
                     (key.type == '9' && first == compare_numeric);
        if (!known || plan.start < 0) return plan;
        plan.kind = key.type;
        plan.image = key_type_for(key.type).image;
        plan.whole_key = false;
    } else {
        plan.kind = positional_kind(first);
        if (plan.kind == 0) return plan;
        plan.image = key_type_for(plan.kind).image;
        plan.whole_key = !is_text(plan.kind) || plan.length <= prefix_bytes;
        plan_next_key(plan, whole_key_bits(plan.kind, plan.length));
    }
    plan.self_compare_silent = self_compare_is_silent(comparator);
    plan.usable = true;
    return plan;
}

// Whether equal images mean an equal first key: numerals in the digits form (a delimited
// one's image is made only where its aligned reading is the same numeral), else a key the
// image holds whole (a delimited text can always be longer).
bool images_hold_first_key(const KeyPrefixPlan& plan) {
    if (!plan.usable) return false;
    return is_numeral(plan.kind) ? plan.numerals == NumeralImage::digits : plan.whole_key;
}

bool key_prefixes_settle_ties(const KeyPrefixPlan& plan) { return plan.single_key && images_hold_first_key(plan); }

KeyPrefixResult key_prefix(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* prefix) {
    if (!plan.usable) return KeyPrefixResult::unusable;
    uint64_t image = 0;
    KeyPrefixResult result = KeyPrefixResult::ready;
    if (plan.ranks != nullptr) {
        unsigned char copy[256];
        image = plan.ranks->image(plan.comparator->key_field(record, 0, copy));
    } else if (plan.delimited) {
        result = delimited_image(plan, record, &image);
    } else {
        result = positional_image(*plan.comparator, plan.kind, plan.image, 0, plan.length, plan.numerals, record, &image, plan.skip);
    }
    if (result != KeyPrefixResult::ready) return result;
    // Descending: the complement, so that the lower image always comes first.
    if (plan.descending) image = ~image;
    if (plan.next_kind != 0) {
        uint64_t next = 0;
        result = positional_image(*plan.comparator, plan.next_kind, plan.next_image, 1, plan.next_length, plan.numerals, record, &next);
        if (result != KeyPrefixResult::ready) return result;
        if (plan.next_descending) next = ~next;
        // The top bits of an image order as the whole image does, only less strictly.
        image = plan.next_shift == 0 ? next : (image & ~0ull << (64 - plan.next_shift)) | next >> plan.next_shift;
    }
    *prefix = image;
    return KeyPrefixResult::ready;
}

EndedImages ended_images(const KeyPrefixPlan& plan) {
    const EndedImages none{0, 1, 1, 0};
    if (!plan.usable || plan.ranks != nullptr) return none;
    if (plan.next_kind == 0) {
        // A NUL reads as 0 in both images (no other byte folds to it), and neither routine
        // reads past it; a delimited field holds no NUL, and its image is 0 after its end.
        // A descending delimited key's records without the field have an empty field's image.
        if (plan.whole_key || (plan.kind != 'C' && plan.kind != 'U') || (plan.delimited && plan.descending))
            return none;
        const uint64_t end = plan.descending ? 0xff : 0;
        return EndedImages{0xff, end, end, 1};
    }
    // The second key in the bits the first key (held whole) leaves.
    const int bits = 64 - plan.next_shift;
    const char kind = plan.next_kind;
    if (kind == 'C' || kind == 'U' || kind == 'B') {
        if (plan.next_length * 8 <= bits) return EndedImages{0, 0, 0, 2};  // held whole
        if (kind == 'B' || plan.next_shift % 8 != 0) return none;
        const uint64_t end = plan.next_descending ? 0xff : 0;
        return EndedImages{0xff, end, end, 2};
    }
    if (kind == '9' || kind == 'N') {
        // Digits of 4 bits (a digit d as d + 1, 0 after the last; a negative numeral's
        // complemented, 15 after the last) below 8 bits of sign and magnitude: the low 4
        // bits are a digit's when the shift is a multiple of 4 up to 52. An empty dBase
        // value's image is 0.
        if (plan.numerals != NumeralImage::digits || plan.next_shift % 4 != 0 || plan.next_shift > 52) return none;
        return EndedImages{0xf, 0, 0xf, 2};
    }
    const int type_bits = key_type_for(kind).image_bits;
    if (type_bits > 0 && type_bits <= bits) return EndedImages{0, 0, 0, 2};
    return none;
}

int first_key_after_images(const KeyPrefixPlan& plan) { return images_hold_first_key(plan) ? 1 : 0; }

int compare_tied_images(const Comparator& comparator, int first_key, const unsigned char* a, const unsigned char* b) {
    return first_key == 0 ? comparator.compare(a, b) : comparator.compare_from(a, b, first_key);
}

bool can_skip_shared_start(const KeyPrefixPlan& plan) {
    return plan.usable && !plan.delimited && is_text(plan.kind) && !plan.whole_key && plan.ranks == nullptr &&
           plan.skip == 0;
}

bool can_skip_more(const KeyPrefixPlan& plan) {
    return plan.usable && !plan.delimited && is_text(plan.kind) && !plan.whole_key && plan.ranks == nullptr;
}

int shared_key_start(const KeyPrefixPlan& plan, const unsigned char* a, const unsigned char* b, int most, int from) {
    unsigned char copy_a[256], copy_b[256];
    const unsigned char* x = plan.comparator->key_field(a, 0, copy_a);
    const unsigned char* y = plan.comparator->key_field(b, 0, copy_b);
    const bool stops_at_nul = key_type_for(plan.kind).stops_at_nul;
    int shared = from;
    // Eight bytes at a time while they agree and hold no NUL the routine would stop at.
    for (; shared + 8 <= most; shared += 8) {
        uint64_t u, v;
        std::memcpy(&u, x + shared, 8);
        std::memcpy(&v, y + shared, 8);
        if (u != v || (stops_at_nul && ((u - 0x0101010101010101ull) & ~u & 0x8080808080808080ull) != 0)) break;
    }
    while (shared < most && x[shared] == y[shared] && !(stops_at_nul && x[shared] == 0)) ++shared;
    return shared;
}

void skip_shared_start(KeyPrefixPlan& plan, int bytes) {
    if (bytes <= 0) return;
    if (bytes > plan.length - 1) bytes = plan.length - 1;  // a byte is left to image
    plan.skip = bytes;
    plan.whole_key = plan.length - bytes <= prefix_bytes;
    if (plan.whole_key) plan_next_key(plan, whole_key_bits(plan.kind, plan.length - bytes));
}

bool TextRanks::begin(const KeyPrefixPlan& plan) {
    if (!plan.usable || plan.delimited || !is_text(plan.kind) || plan.whole_key || plan.ranks != nullptr ||
        plan.length > most_positions)
        return false;
    comparator_ = plan.comparator;
    stops_at_nul_ = key_type_for(plan.kind).stops_at_nul;
    for (int c = 0; c < 256; ++c) {
        const unsigned char byte = (unsigned char)c;
        value_[c] = (unsigned char)(plan.image(&byte, 1) >> 56);
    }
    positions_ = plan.length;
    total_bits_ = 0;
    for (int p = 0; p < positions_; ++p) {
        count_[p] = 0;
        bits_[p] = 0;
        std::memset(seen_[p], 0, sizeof seen_[p]);
    }
    return true;
}

bool TextRanks::add(const unsigned char* record) {
    unsigned char copy[256];
    const unsigned char* field = comparator_->key_field(record, 0, copy);
    bool ended = false;
    for (int p = 0; p < positions_; ++p) {
        // Past a text's end every position reads as 0, as in the routine's order.
        unsigned v = ended ? 0 : value_[field[p]];
        if (stops_at_nul_ && v == 0) ended = true;
        if (seen_[p][v]) continue;
        seen_[p][v] = true;
        int count = ++count_[p];
        // 2 values take 1 bit, 3 and 4 take 2, 5 to 8 take 3, ...
        if (count >= 2 && ((count - 1) & (count - 2)) == 0) {
            ++bits_[p];
            if (++total_bits_ > 64) return false;
        }
    }
    return true;
}

void TextRanks::rank_into(KeyPrefixPlan& plan) {
    for (int p = 0; p < positions_; ++p) {
        int rank = 0;
        for (int v = 0; v < 256; ++v) {
            rank_[p][v] = (unsigned char)rank;
            if (seen_[p][v]) ++rank;
        }
    }
    plan.ranks = this;
    plan.whole_key = true;
    plan_next_key(plan, total_bits_);
}

uint64_t TextRanks::image(const unsigned char* field) const {
    uint64_t code = 0;
    bool ended = false;
    for (int p = 0; p < positions_; ++p) {
        unsigned v = ended ? 0 : value_[field[p]];
        if (stops_at_nul_ && v == 0) ended = true;
        code = code << bits_[p] | rank_[p][v];
    }
    return total_bits_ == 0 ? 0 : code << (64 - total_bits_);
}

}  // namespace morva
