// Key prefixes: an 8-byte image of a record's first key. Whenever the images of two
// records differ, the record with the lower image (as an unsigned 64-bit number) is the
// one compare_records puts first; only equal images need the records, and then only the
// keys the image does not hold whole (compare_tied_images). The sorts and the merge fill
// one image per record and so decide most comparisons without touching the records.
// A first key that takes fewer bits than the image and is held whole leaves the rest of
// the image to the top bits of the second key's image.
#pragma once
#include <cstdint>

#include "keys/key_types.h"
#include "keys/numeric_keys.h"

struct KeyPrefixPlan {
    bool usable;          // the first key has images (its type and sequence allow them)
    bool single_key;      // the first key is the only key
    bool whole_key;       // the image holds the whole first key (numerals: see numerals)
    bool delimited;       // fields found by number
    bool self_compare_silent;  // compare_records of a record with itself gives 0 and prints nothing
    bool descending;
    char kind;            // 'C' characters, 'U' case-blind, 'B' bytes, 'H', 'L', 'T', 'F', 'D', '9'
    ImageRoutine image;   // the kind's image (nullptr for '9': see numerals)
    int start;            // field number (delimited) or key start
    int length;           // key length (positional)
    NumeralImage numerals;  // the form of numerals, of the first key and of the next one
    // The second key in the bits the first leaves (positional records): next_shift is the
    // first key's bits, 0 when the image holds the first key alone.
    int next_shift;
    bool next_descending;
    char next_kind;
    ImageRoutine next_image;
    int next_length;
};

// On by default; tests turn it off to compare the sorts and the merge both ways. When it
// is off, every plan is unusable.
extern bool key_prefixes_enabled;

// The plan for the keys as bound now (binding them first if they are stale). A numeral
// key starts with the digits form; a caller that meets a numeral it cannot image so
// switches the plan to bytes.
KeyPrefixPlan plan_key_prefixes();

// Whether ties are settled by the plan as it stands (the digits form settles them when
// the first key is the only key; the bytes form only when it holds the whole key).
bool key_prefixes_settle_ties(const KeyPrefixPlan& plan);

enum class KeyPrefixResult : uint8_t {
    ready,          // *prefix holds the record's image
    needs_bytes,    // a numeral the digits form cannot hold: switch the plan to bytes
    unusable,       // this record's comparisons depend on the other record (a delimited
                    // record without the field, a numeral that aligns to another value,
                    // one too long to align): compare it with compare_records only
};

// The image of record's first key under plan. Prints nothing.
KeyPrefixResult key_prefix(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* prefix);

// The first key that equal images under the plan (as it stands after imaging) leave
// undecided: 1 when the image holds the first key whole, else 0.
int first_key_after_images(const KeyPrefixPlan& plan);

// compare_records of two records whose images are equal, given first_key_after_images.
int compare_tied_images(int first_key, const unsigned char* a, const unsigned char* b);
