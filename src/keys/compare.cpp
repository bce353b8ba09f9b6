/*
 * Decides which of two records goes first: 1 when a does, -1 when b does, 0 when the keys tie.
 * Building a Comparator from a job binds each key to its compare routine, works out whether the
 * key can run past a record's end, and then picks one of four record routines to suit. Keys that
 * may run past the end are compared through copies padded with NULs. The user routines sit in a
 * table shared by the whole program and are looked up only while a Comparator is built, so a later
 * change does not reach one that exists.
 */
#include "keys/compare.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "job/parameters.h"
#include "keys/delimited_fields.h"
#include "keys/numeric_keys.h"

namespace morva {

namespace {

// A key's length is held in one byte, so 255 is its ceiling.
constexpr int max_key_width = 255;

using BoundKey = Comparator::BoundKey;
using KeyReach = Comparator::Reach;

const CompareRoutine default_user_routines[3] = {user_compare_x, user_compare_y, user_compare_z};
CompareRoutine user_routines[3] = {user_compare_x, user_compare_y, user_compare_z};

const unsigned char zero_bytes[max_key_width + 1] = {};

// A routine without a key type entry is taken to need its full width.
bool stops_at_nul(CompareRoutine routine) {
    const KeyType* type = key_type_of(routine);
    return type != nullptr && type->stops_at_nul;
}

// The field as its routine may read it: in place when the key lies inside the record,
// otherwise a copy in which the bytes past the record's end are NUL.
const unsigned char* reachable_field(const unsigned char* record, const BoundKey& key, unsigned char* copy) {
    // Example for a line: a key at 10, 4 wide, in a text of 12 characters has reach 14. The NUL is
    // found at 12, so inside is 2, and two text bytes and two NULs are compared. When reach is
    // only the start, a NUL found makes inside negative and the zero bytes serve.
    int inside = key.inside;
    if (key.how == KeyReach::line_end) {
        const void* nul = std::memchr(record, 0, (size_t)key.reach);
        if (nul == nullptr) return record + key.start;
        inside = (int)(static_cast<const unsigned char*>(nul) - record) - key.start;
    }
    if (inside <= 0) return zero_bytes;
    std::memcpy(copy, record + key.start, (size_t)inside);
    std::memset(copy + inside, 0, (size_t)(key.width - inside));
    return copy;
}

int compare_past_end(const unsigned char* a, const unsigned char* b, const BoundKey& key) {
    unsigned char copy_a[max_key_width + 1], copy_b[max_key_width + 1];
    return key.compare(reachable_field(a, key, copy_a), reachable_field(b, key, copy_b), key.length);
}

// A delimited field read by a fixed-size routine may run into the record's NUL.
const unsigned char* delimited_reachable(const unsigned char* field, int length, int width, unsigned char* copy) {
    // Only a field shorter than the routine's width can lead it past the NUL. A 2-byte last field
    // read 8 wide becomes its 2 bytes and six NULs, so bytes behind the record cannot affect the
    // order. The caller's copy must hold width bytes.
    if (length >= width) return field;
    const void* nul = std::memchr(field, 0, (size_t)width);
    if (nul == nullptr) return field;
    int inside = (int)(static_cast<const unsigned char*>(nul) - field);
    std::memcpy(copy, field, (size_t)inside);
    std::memset(copy + inside, 0, (size_t)(width - inside));
    return copy;
}

// Tests for equality, not sign, so key routines must return exactly -1, 0 or 1. Ascending is -1: a
// lower a gives -1, which matches, and the result 1 puts a first. A tie must be handled before the
// call, as 0 would come out as -1.
int result_for(int value, int sequence) { return value == sequence ? 1 : -1; }

}  // namespace

int Comparator::compare_delimited_from(const unsigned char* a, const unsigned char* b, int first) const {
    for (int k = first; k < total_; ++k) {
        const BoundKey& key = keys_[k];
        int la, lb;
        // A missing field was warned about when its record entered the job.
        const unsigned char* x = find_field(a, key.start, &la);
        const unsigned char* y = find_field(b, key.start, &lb);
        if (x == nullptr || y == nullptr) {
            // A record without the field comes after one that has it, in either sequence.
            if (x != nullptr) return 1;
            if (y != nullptr) return -1;
            // Both lack the field: a tie here, left to the next key.
            continue;
        }
        int n = la;
        unsigned char aligned_a[numeric_key_size], aligned_b[numeric_key_size];
        if (la != lb) {
            int shorter = la < lb ? la : lb;
            switch (key.type) {
                case '9':
                    // Both fields become numeric_key_size bytes long, and setting la and lb alike
                    // keeps the length rule below from deciding between equal numbers.
                    align_numeric_field(x, la, a, key.start, aligned_a);
                    align_numeric_field(y, lb, b, key.start, aligned_b);
                    x = aligned_a;
                    y = aligned_b;
                    n = la = lb = numeric_key_size;
                    break;
                case 'C':
                case 'U': {
                    // As if a NUL followed each field: a proper beginning compares lower.
                    int v = key.compare(x, y, shorter);
                    // Ascending, "AB" against "ABC" ties over 2 bytes, v becomes -1 and "AB" goes
                    // first.
                    if (v == 0) v = la < lb ? -1 : 1;
                    return result_for(v, key.sequence);
                }
                default: n = shorter; break;
            }
        }
        unsigned char copy_a[8], copy_b[8];
        if (key.width > 0) {
            x = delimited_reachable(x, la, key.width, copy_a);
            y = delimited_reachable(y, lb, key.width, copy_b);
        }
        int v = key.compare(x, y, n);
        if (v != 0) return result_for(v, key.sequence);
        // Equal over the shared length: the longer field goes first, whatever the sequence.
        if (la != lb) return la > lb ? 1 : -1;
    }
    return 0;
}

int Comparator::compare_delimited(const Comparator& self, const unsigned char* a, const unsigned char* b) {
    return self.compare_delimited_from(a, b, 0);
}

// One key that always lies inside the record: the usual case, without the loop.
int Comparator::compare_one_inside_key(const Comparator& self, const unsigned char* a, const unsigned char* b) {
    const BoundKey& key = self.keys_[0];
    int v = key.compare(a + key.start, b + key.start, key.length);
    return v == 0 ? 0 : v == key.sequence ? 1 : -1;
}

int Comparator::compare_positional_keys(const unsigned char* a, const unsigned char* b, const BoundKey* key) const {
    const BoundKey* const end = keys_ + total_;
    for (; key < end; ++key) {
        int v = key->how == KeyReach::inside ? key->compare(a + key->start, b + key->start, key->length)
                                             : compare_past_end(a, b, *key);
        if (v != 0) return v == key->sequence ? 1 : -1;
    }
    return 0;
}

int Comparator::compare_positional(const Comparator& self, const unsigned char* a, const unsigned char* b) {
    return self.compare_positional_keys(a, b, self.keys_);
}

CompareRoutine compare_routine_for(char type) {
    switch (type) {
        case 'X': return user_routines[0];
        case 'Y': return user_routines[1];
        case 'Z': return user_routines[2];
        default: return key_type_for(type).compare;
    }
}

Comparator::Comparator() : keys_(), fields_() {}

Comparator::Comparator(const SortParameters& job) : keys_(), fields_() {
    int entries = job.key_count;
    if (entries < 0) entries = 0;
    // Bounds the loop below, which fills fields_ and keys_, whatever count the parameter block
    // holds.
    if (entries > key_table_size) entries = key_table_size;
    const int record_length = job.record_length;
    record_length_ = record_length;
    // The count is key fields plus one, so 3 means two keys.
    total_ = entries > 0 ? entries - 1 : 0;
    for (int k = 0; k < total_; ++k) {
        const KeyField& field = job.key_table[k];
        fields_[k] = field;
        BoundKey& key = keys_[k];
        key.compare = compare_routine_for(field.type);
        key.start = field.start;
        key.length = field.length;
        key.sequence = field.sequence;
        key.type = field.type;
        int width = key_type_width(field.type);
        // Width is what the routine reads: the type's fixed size, or the key's own length when the
        // type has none. For delimited records it stays 0 then, which skips the NUL check on each
        // field.
        key.width = record_length == -1 ? width : (width > 0 ? width : field.length);
        key.how = KeyReach::inside;
        key.inside = key.width;
        key.reach = 0;
        if (record_length == -1) continue;  // fields are found by number
        if (key.start < 0) {
            key.how = KeyReach::fixed_end;  // never inside: compares as NUL bytes
            key.inside = 0;
        } else if (record_length > 0) {
            if (key.start + key.width > record_length) {
                key.how = KeyReach::fixed_end;
                // With 80-byte records, a key at 78 that is 4 wide keeps 2 bytes; one starting at
                // 80 or later gets 0 or less and compares as NULs.
                key.inside = record_length - key.start;
            }
        } else {
            // A line's text may end anywhere; a routine that stops at NUL only needs the start.
            key.reach = stops_at_nul(key.compare) ? key.start : key.start + key.width;
            // A key at 0 whose routine stops at NUL has reach 0 and stays inside, so alone it
            // still gets the one-key routine.
            if (key.reach > 0) key.how = KeyReach::line_end;
        }
    }
    if (total_ == 0) routine_ = compare_no_keys;
    else if (record_length == -1) routine_ = compare_delimited;
    else if (total_ == 1 && keys_[0].how == KeyReach::inside) routine_ = compare_one_inside_key;
    else routine_ = compare_positional;
}

// For positional records only, since a delimited key's start is a field number. The result may
// point into the record, into copy or at the shared zero bytes, so it lasts no longer than the
// first two; copy needs room for the key's width.
const unsigned char* Comparator::key_field(const unsigned char* record, int k, unsigned char* copy) const {
    const BoundKey& key = keys_[k];
    if (key.how == KeyReach::inside) return record + key.start;
    return reachable_field(record, key, copy);
}

// Goes on from a given key, for a caller that knows the earlier ones tie. A key at or past the
// count gives 0.
int Comparator::compare_from(const unsigned char* a, const unsigned char* b, int key) const {
    if (record_length_ == -1) return compare_delimited_from(a, b, key);
    return compare_positional_keys(a, b, keys_ + key);
}

void reset_user_compares() {
    for (int i = 0; i < 3; ++i) user_routines[i] = default_user_routines[i];
}

// A null routine puts the default back; types other than X, Y and Z are ignored.
void install_user_compare(char type, CompareRoutine routine) {
    int slot = type == 'X' ? 0 : type == 'Y' ? 1 : type == 'Z' ? 2 : -1;
    if (slot < 0) return;
    user_routines[slot] = routine ? routine : default_user_routines[slot];
}

// The defaults call every pair equal, so such a key leaves the order to the keys after it.
int user_compare_x(const unsigned char*, const unsigned char*, int) { return 0; }
int user_compare_y(const unsigned char*, const unsigned char*, int) { return 0; }
int user_compare_z(const unsigned char*, const unsigned char*, int) { return 0; }

}  // namespace morva
