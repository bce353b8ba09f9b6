#include "keys/key_prefix.h"

#include <cstring>

#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/delimited_fields.h"
#include "keys/numeric_keys.h"

bool key_prefixes_enabled = true;

namespace {

constexpr int prefix_bytes = 8;

KeyPrefixResult imaged_numeral(const NumericKey& key, const KeyPrefixPlan& plan, uint64_t* image) {
    return numeral_image(key, plan.numerals, image) ? KeyPrefixResult::ready : KeyPrefixResult::needs_bytes;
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
    return imaged_numeral(as_is, plan, image);
}

KeyPrefixResult delimited_image(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* image) {
    int length;
    const unsigned char* field = find_field(record, plan.start, &length);
    if (field == nullptr) return KeyPrefixResult::unusable;
    if (plan.image == nullptr) return delimited_numeral(plan, field, length, image);
    *image = plan.image(field, length);
    return KeyPrefixResult::ready;
}

KeyPrefixResult positional_image(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* image) {
    unsigned char copy[256];
    const unsigned char* field = key_field_in_record(record, 0, copy);
    if (plan.image != nullptr) {
        *image = plan.image(field, plan.length);
        return KeyPrefixResult::ready;
    }
    // An empty dBase value orders before every number, whose images are all above 0.
    if (plan.kind == 'N' && is_blank_field(field, plan.length)) {
        *image = 0;
        return KeyPrefixResult::ready;
    }
    NumericKey key;
    normalise_numeric(field, plan.length, &key);
    return imaged_numeral(key, plan, image);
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

bool compares_are_quiet() {
    refresh_key_binding();
    if (params.record_length == -1) return false;
    for (int k = 0; k < params.key_count - 1; ++k)
        if (!is_own_routine(key_compares[k])) return false;
    return true;
}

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
        plan.image = key_type_for(key.type).image;
        plan.whole_key = false;
    } else {
        plan.kind = positional_kind(key_compares[0]);
        if (plan.kind == 0) return plan;
        plan.image = key_type_for(plan.kind).image;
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
