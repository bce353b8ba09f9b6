// Key prefixes: an 8-byte image of a record's first key. Whenever the images of two
// records differ, the record with the lower image (as an unsigned 64-bit number) is the
// one the comparator puts first; only equal images need the records, and then only the
// keys the image does not hold whole (compare_tied_images). The sorts and the merge fill
// one image per record and so decide most comparisons without touching the records.
// A first key that takes fewer bits than the image and is held whole leaves the rest of
// the image to the top bits of the second key's image.
#pragma once
#include <cstdint>

#include "keys/compare.h"
#include "keys/key_types.h"
#include "keys/numeric_keys.h"

namespace morva {

struct KeyPrefixPlan {
    const Comparator* comparator;  // the keys the plan images (outlives the plan)
    bool usable;          // the first key has images (its type and sequence allow them)
    bool single_key;      // the first key is the only key
    bool whole_key;       // the image holds the whole first key (numerals: see numerals)
    bool delimited;       // fields found by number
    bool self_compare_silent;  // the comparison of a record with itself gives 0 and prints nothing
    bool descending;
    char kind;            // 'C' characters, 'U' case-blind, 'B' bytes, 'H', 'L', 'T', 'F', 'D', '9'
    ImageRoutine image;   // the kind's image (nullptr for '9': see numerals)
    int start;            // field number (delimited) or key start
    int length;           // key length (positional)
    NumeralImage numerals;  // the form of numerals, of the first key and of the next one
    // A text first key imaged by the ranks of its bytes among a chunk's (see TextRanks),
    // or nullptr.
    const class TextRanks* ranks;
    // The bytes a part's records all share at the start of a long text first key: the
    // image holds the bytes after them (see skip_shared_start).
    int skip;
    // The second key in the bits the first leaves (positional records): next_kind is 0 when
    // the image holds the first key alone, next_shift the first key's bits.
    int next_shift;
    bool next_descending;
    char next_kind;
    ImageRoutine next_image;
    int next_length;
};

// The plan for the comparator's keys; unusable when the comparator allows no images. A
// numeral key starts with the digits form; a caller that meets a numeral it cannot image so
// switches the plan to bytes.
KeyPrefixPlan plan_key_prefixes(const Comparator& comparator);

// Whether the comparator's comparisons print nothing and have no effect beyond their
// result (no site's routine; for delimited records with a numeric key, no field too long to
// align in the chunk loaded last: Comparator::note_delimited_fields_fit), so that they may
// run on several threads at once.
bool compares_are_quiet(const Comparator& comparator);

// Whether ties are settled by the plan as it stands (the digits form settles them when
// the first key is the only key; the bytes form only when it holds the whole key).
bool key_prefixes_settle_ties(const KeyPrefixPlan& plan);

enum class KeyPrefixResult : uint8_t {
    ready,          // *prefix holds the record's image
    needs_bytes,    // a numeral the digits form cannot hold: switch the plan to bytes
    unusable,       // this record's comparisons depend on the other record (a delimited
                    // numeral that aligns to another value, one too long to align):
                    // compare it with Comparator::compare only
};

// The image of record's first key under plan. Prints nothing. A delimited record without
// the field has the highest image (it comes after every record that has it).
KeyPrefixResult key_prefix(const KeyPrefixPlan& plan, const unsigned char* record, uint64_t* prefix);

// The first key that equal images under the plan (as it stands after imaging) leave
// undecided: 1 when the image holds the first key whole, else 0.
int first_key_after_images(const KeyPrefixPlan& plan);

// Equal images whose low bits show that the last key they hold ended within them (a text
// that stops at a NUL, C or U, at its NUL; a numeral in the digits form at its end) hold
// every key up to that one whole, so their ties start at the key after it. Two equal
// images hold the keys up to it whole when (image & mask) is `ended` or `ended_other`
// (a numeral's end reads otherwise for a negative one); `key` is then the first key left.
// The mask 0 with ended 1 when no image shows it.
struct EndedImages {
    uint64_t mask;
    uint64_t ended, ended_other;
    int key;
};
EndedImages ended_images(const KeyPrefixPlan& plan);

// The comparison of two records whose images are equal, given first_key_after_images.
int compare_tied_images(const Comparator& comparator, int first_key, const unsigned char* a, const unsigned char* b);

// A long text first key (C, U, B, positional, longer than the image, not imaged by ranks)
// whose first bytes every record of a part shares is imaged after them, so that the images
// still decide (lines that all start alike). The part's images are then only compared with
// each other. Whether the plan's key is such a key:
bool can_skip_shared_start(const KeyPrefixPlan& plan);
// Whether the plan's key, imaged after some shared start or none, may be imaged after a
// longer one: a part whose records all share more (their images all alike) is imaged
// again for its own sort.
bool can_skip_more(const KeyPrefixPlan& plan);
// The bytes, up to most, at the start of the first key that records a and b share, as the
// key's routine reads them (before a NUL where the routine stops at one); from: bytes
// known to be shared already (from <= most).
int shared_key_start(const KeyPrefixPlan& plan, const unsigned char* a, const unsigned char* b, int most, int from = 0);
// Images the first key after its first bytes, which every record to be imaged shares;
// a rest of at most 8 bytes is then held whole.
void skip_shared_start(KeyPrefixPlan& plan, int bytes);

// The byte values the records of one chunk use at each position of a text first key (C, U,
// B, positional) longer than the image. When they are few, each byte is imaged by its rank
// among the values of its position: the image then holds the whole key for those records,
// and equal images settle ties (on records with long keys that repeat, most comparisons).
class TextRanks {
public:
    // Starts over for the plan's first key; false when it is not such a text (or longer than
    // 64 bytes).
    bool begin(const KeyPrefixPlan& plan);
    // Takes one record's key; false once the chunk's keys no longer fit the image (the
    // records after it need not be taken).
    bool add(const unsigned char* record);
    // Turns the plan to the ranks of every record taken (each add returned true); only for
    // those records.
    void rank_into(KeyPrefixPlan& plan);
    // The ranks image of a field.
    uint64_t image(const unsigned char* field) const;

private:
    static constexpr int most_positions = 64;  // longer keys keep their plain image
    const Comparator* comparator_ = nullptr;
    unsigned char value_[256];  // a byte as the key's routine orders it (a case-blind text: folded)
    bool stops_at_nul_ = false;
    int positions_ = 0;
    int total_bits_ = 0;
    int count_[most_positions];
    unsigned char bits_[most_positions];
    bool seen_[most_positions][256];
    unsigned char rank_[most_positions][256];
};

}  // namespace morva
