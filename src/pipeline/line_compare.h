// The order of the sort filter's lines: the keys one after another, each with its own
// ordering options, then the whole lines byte by byte (or by the locale's collation)
// unless the sort is stable or unique.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keys/compare.h"
#include "pipeline/sort_options.h"

namespace morva {

class LineCompare {
public:
    // Reads the locale's tables (blanks, case, months, the decimal point) as it stands now.
    explicit LineCompare(const PipeOptions& options);

    // <0, 0, >0 as line a orders before, with or after line b (neither holds its end byte).
    int compare(const char* a, size_t alen, const char* b, size_t blen) const {
        if (!keys_.empty()) {
            int diff = compare_keys(a, alen, b, blen);
            if (diff || last_resort_off_) return diff;
        } else if (records_) {
            // Records equal by their keys compare byte by byte, whatever the locale.
            int diff = compare_records(a, b);
            if (!diff && !last_resort_off_) diff = std::memcmp(a, b, alen < blen ? alen : blen);
            return reverse_ ? -diff : diff;
        }
        int diff = compare_text(a, alen, b, blen);
        return reverse_ ? -diff : diff;
    }
    // As compare, for lines whose images are equal and say their first keys are equal.
    int compare_after_first_key(const char* a, size_t alen, const char* b, size_t blen) const {
        int diff = compare_keys(a, alen, b, blen, false, 1);
        if (diff || last_resort_off_) return diff;
        diff = compare_text(a, alen, b, blen);
        return reverse_ ? -diff : diff;
    }
    // Whether an image holds its first key whole, so that equal images mean equal first keys.
    bool image_is_whole(uint64_t image) const {
        return image_ == Image::numeral && (image & 1) == (image_reversed_ ? 1u : 0u);
    }

    // The keys alone: what -u calls equal.
    // unique asks whether the lines are duplicates: two keys that are both not-a-number are
    // never duplicates, though they sort together.
    int compare_keys(const char* a, size_t alen, const char* b, size_t blen, bool unique = false,
                     size_t first = 0) const;
    // Whether lines that compare equal by the keys are compared whole.
    bool last_resort() const { return !last_resort_off_; }
    bool equal_for_unique(const char* a, size_t alen, const char* b, size_t blen) const {
        if (records_) return compare_records(a, b) == 0;
        if (keys_.empty()) return compare_text(a, alen, b, blen) == 0;
        return compare_keys(a, alen, b, blen, true) == 0;
    }

    // An 8-byte image of a line's start whose order (as unsigned numbers) is the lines'
    // order wherever two images differ; prefix_images() says whether this order has one.
    bool prefix_images() const { return image_ != Image::none; }
    uint64_t prefix_image(const char* line, size_t len) const;

    // The key's bytes within a line: [start, end).
    void key_span(const PipeKey& key, const char* line, size_t len, size_t& start, size_t& end) const;

    bool collates() const { return hard_collate_; }

    // For --debug: the line as shown (tabs as '>') and, under it, each key's part of it
    // underlined (or "^ no match for key"), then the whole line when it is compared last.
    void annotate(const char* line, size_t len, std::string& out) const;

private:
    // The --key-bytes keys of two fixed records, ordered as the record sort orders them
    // (its comparator answers +1 when the first record comes first).
    int compare_records(const char* a, const char* b) const {
        return -records_->compare((const unsigned char*)a, (const unsigned char*)b);
    }
    // The table of bytes a key ignores (-d, -i), or nullptr.
    const bool* ignore_table(const PipeKey& key) const;
    static size_t translate_into(std::string& out, const char* p, size_t len, const bool* ignore,
                                 const unsigned char* fold);
    // The key's bounds before an end that comes before the start is raised to it.
    void key_bounds(const PipeKey& key, const char* line, size_t len, size_t& start, size_t& end) const;
    int compare_text(const char* a, size_t alen, const char* b, size_t blen) const;
    int compare_key(const PipeKey& key, const char* a, size_t alen, const char* b, size_t blen, bool unique) const;
    int compare_translated(const PipeKey& key, const char* a, size_t alen, const char* b, size_t blen) const;
    int compare_numeric(const char* a, size_t alen, const char* b, size_t blen) const;
    int compare_human(const char* a, size_t alen, const char* b, size_t blen) const;
    int compare_general(const char* a, size_t alen, const char* b, size_t blen, bool unique) const;
    int compare_month(const char* a, size_t alen, const char* b, size_t blen) const;
    int compare_random(const PipeKey& key, const char* a, size_t alen, const char* b, size_t blen) const;
    int month_of(const char* p, size_t len) const;
    int unit_order(const char* p, size_t len) const;
    uint64_t key_hash(const PipeKey& key, const char* p, size_t len) const;
    size_t numeral_length(const char* p, const char* lim, KeyOrder order) const;
    size_t width(const char* p, size_t len) const;
    void underline(const char* line, size_t start, size_t len, std::string& out) const;

    std::vector<PipeKey> keys_;
    std::shared_ptr<const Comparator> records_;  // bound --key-bytes keys, or none
    bool last_resort_off_ = false;
    bool reverse_ = false;
    int tab_ = -1;
    bool hard_collate_ = false;
    // What the image holds: nothing, the first key's first bytes, its numeral (-n: fixed
    // point with nine decimals, clamped beyond, and in the lowest bit whether it was cut),
    // its value (-g: as a double), and whether the key is reversed.
    // A text key's image is its first bytes, after the ignored bytes are dropped and case
    // folded, as the locale's collation transforms them (strxfrm) outside the C locale.
    enum class Image : uint8_t { none, bytes, numeral, value };
    Image image_ = Image::none;
    bool image_reversed_ = false;
    int decimal_point_ = '.';
    int thousands_sep_ = -1;
    bool blank_[256];
    bool nondictionary_[256];
    bool nonprinting_[256];
    unsigned char fold_[256];
    std::vector<std::string> months_;  // upper-cased abbreviated month names, January first
    uint64_t salt_[4] = {0, 0, 0, 0};
};

// Compares versions as the version sort does (digits runs by value, letters before other
// characters, '~' before all, file suffixes last).
int compare_versions(const char* a, size_t alen, const char* b, size_t blen);

// The -R salt from random_source (or from the system when empty); prints the failure and
// ends the process when the file cannot give enough bytes.
void read_random_salt(const std::string& random_source, uint64_t salt[4]);

}  // namespace morva
