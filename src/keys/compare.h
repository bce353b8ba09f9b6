// Key comparison: the only ordering decision of the sorts and the merge.
#pragma once
#include "job/parameters.h"
#include "keys/key_types.h"

namespace morva {

constexpr int key_table_size = 32;

// A job's keys bound once to their routines. Built from the job's key table, key count and
// record length before a sort or a merge, and passed to every stage that orders records;
// nothing is decided by type code per comparison.
class Comparator {
public:
    // No keys: every pair of records is equal.
    Comparator();
    // Binds key_table entries 0 .. key_count - 2 (the keys; the last entry ends the table)
    // by their type codes, and decides which keys may pass the end of a record of the
    // job's record_length.
    explicit Comparator(const SortParameters& job);

    // +1 when record a must come first, -1 when it must come after b, 0 when all keys are
    // equal. A fixed-length record is its record_length bytes; a line record is its text and
    // a NUL.
    int compare(const unsigned char* a, const unsigned char* b) const { return routine_(*this, a, b); }
    // compare for two records known equal on keys 0 .. key - 1.
    int compare_from(const unsigned char* a, const unsigned char* b, int key) const;

    // The bytes the routine of key k examines in record (positional records): the record's
    // own bytes when the key lies inside it, else a copy (room for 256 bytes) in which the
    // bytes past the record's end are NUL.
    const unsigned char* key_field(const unsigned char* record, int k, unsigned char* copy) const;

    // The routine bound to key k (0 .. keys() - 1) and the key's entry in the job's table.
    CompareRoutine routine(int k) const { return keys_[k].compare; }
    const KeyField& field(int k) const { return fields_[k]; }
    // The keys bound (the job's key_count less one).
    int keys() const { return total_; }
    int record_length() const { return record_length_; }
    bool delimited() const { return record_length_ == -1; }

    // Whether a comparison of two delimited records may print: the sort driver's finding
    // for the chunk it loaded last (no numeral field too long to align). Until it says so,
    // comparisons of delimited records with a numeric key are not quiet.
    void note_delimited_fields_fit(bool fit) { delimited_fields_fit_ = fit; }
    bool delimited_fields_fit() const { return delimited_fields_fit_; }

    // Whether images (keys/key_prefix.h) may decide comparisons; on unless a test compares
    // the sorts and the merge both ways.
    void allow_images(bool allowed) { images_allowed_ = allowed; }
    bool images_allowed() const { return images_allowed_; }

    // How a key's bytes are reached in a record.
    enum class Reach : uint8_t {
        inside,     // always inside the record: compared in place
        fixed_end,  // passes the end of a fixed record: the bytes past it read as NUL
        line_end,   // line record: the text may end before the key does
    };
    struct BoundKey {
        CompareRoutine compare;
        int start;
        int length;  // the compare length handed to the routine
        int width;   // bytes the routine examines
        int reach;   // line records: bytes of the text that must precede its NUL for in-place use
        int inside;  // fixed records: bytes of the key inside the record
        int sequence;
        Reach how;
        char type;
    };

private:
    using RecordsRoutine = int (*)(const Comparator& self, const unsigned char* a, const unsigned char* b);
    static int compare_no_keys(const Comparator&, const unsigned char*, const unsigned char*) { return 0; }
    static int compare_delimited(const Comparator& self, const unsigned char* a, const unsigned char* b);
    static int compare_one_inside_key(const Comparator& self, const unsigned char* a, const unsigned char* b);
    static int compare_positional(const Comparator& self, const unsigned char* a, const unsigned char* b);
    int compare_delimited_from(const unsigned char* a, const unsigned char* b, int first) const;
    int compare_positional_keys(const unsigned char* a, const unsigned char* b, const BoundKey* key) const;

    BoundKey keys_[key_table_size];
    KeyField fields_[key_table_size];
    int total_ = 0;
    int record_length_ = 0;
    RecordsRoutine routine_ = compare_no_keys;
    bool delimited_fields_fit_ = false;
    bool images_allowed_ = true;
};

// The routine a type code binds ('X', 'Y', 'Z': the installed user routines).
CompareRoutine compare_routine_for(char type);

// The user-defined types X, Y and Z: 0 for every pair until a site installs its own.
int user_compare_x(const unsigned char* x, const unsigned char* y, int length);
int user_compare_y(const unsigned char* x, const unsigned char* y, int length);
int user_compare_z(const unsigned char* x, const unsigned char* y, int length);

// Installs a site's routine for type 'X', 'Y' or 'Z' (nullptr restores the default), before
// any job is bound: the table is set once at start and read by every Comparator built after.
void install_user_compare(char type, CompareRoutine routine);
// Restores the default user routines (the state at program start).
void reset_user_compares();

}  // namespace morva
