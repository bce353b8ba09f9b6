// Key prefixes: an 8-byte image of a record's first key. Whenever the images of two
// records differ, the record with the lower image (as an unsigned 64-bit number) is the
// one compare_records puts first; only equal images need compare_records. The sorts and
// the merge fill one image per record and so decide most comparisons without touching
// the records.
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
    NumeralImage numerals;
};

// On by default; tests turn it off to compare the sorts and the merge both ways. When it
// is off, every plan is unusable.
extern bool key_prefixes_enabled;

// The plan for the keys as bound now (binding them first if they are stale). A numeral
// key starts with the digits form; a caller that meets a numeral it cannot image so
// switches the plan to bytes.
KeyPrefixPlan plan_key_prefixes();

// Whether compare_records, for the keys as bound now, prints nothing and has no effect
// beyond its result (no delimited field to warn about, no site's routine), so that it may
// run on several threads at once.
bool compares_are_quiet();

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
