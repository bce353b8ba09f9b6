// Keys whose first bytes every record (or every record of a part) shares: their images are
// taken after those bytes. Wherever two such images differ they must order the records as
// the full comparison does, and the sort on them must give exactly the permutation and the
// progress lines of the sort on the records themselves, on one thread and on several.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "job/job.h"
#include "keys/compare.h"
#include "keys/key_prefix.h"
#include "platform/worker_pool.h"
#include "sort/in_memory_sort.h"
#include "status_checks.h"

using namespace morva;

namespace {

struct ShapeCase {
    const char* what;
    char type;           // C, U or B
    int shared;          // bytes every record starts with
    int key_length;
    bool descending;
    int sites;           // > 1: records of this many sites, each with a start of its own after the shared one
    int record_length;   // 0: lines of 30 to 80 bytes (50 to 80 with a second key); else fixed records of this length
    int distinct;        // 0: keys all but surely distinct; else about this many keys
    bool second_key;     // a descending numeral of 16 characters after a 30-byte first key
};

const ShapeCase cases[] = {
    {"nothing shared", 'C', 0, 60, false, 1, 0, 0, false},
    {"1 byte shared", 'C', 1, 60, false, 1, 0, 0, false},
    {"7 bytes shared", 'C', 7, 60, false, 1, 0, 0, false},
    {"8 bytes shared", 'C', 8, 60, false, 1, 0, 0, false},
    {"9 bytes shared", 'C', 9, 60, false, 1, 0, 0, false},
    {"40 bytes shared", 'C', 40, 60, false, 1, 0, 0, false},
    {"40 bytes shared, descending", 'C', 40, 60, true, 1, 0, 0, false},
    {"a key shorter than the shared start", 'C', 40, 20, false, 1, 0, 0, false},
    {"fixed records shorter than the key", 'C', 40, 60, false, 1, 50, 0, false},
    {"fixed records shorter than the key, descending", 'C', 40, 60, true, 1, 50, 0, false},
    {"equal keys", 'C', 40, 60, false, 1, 0, 7, false},
    {"equal keys, descending", 'C', 40, 60, true, 1, 0, 7, false},
    {"case-blind", 'U', 40, 60, false, 1, 0, 0, false},
    {"bytes", 'B', 40, 60, false, 1, 0, 0, false},
    {"eight sites", 'C', 4, 60, false, 8, 0, 0, false},
    {"eight sites, descending", 'C', 4, 60, true, 8, 0, 0, false},
    {"eight sites, equal keys", 'C', 4, 60, false, 8, 0, 40, false},
    {"eight sites, case-blind", 'U', 4, 60, false, 8, 0, 0, false},
    {"eight sites of fixed records", 'B', 4, 60, false, 8, 70, 0, false},
    {"eight sites, a numeral second key", 'C', 4, 30, false, 8, 0, 60, true},
};

const char* const site_starts[] = {"://www.example.com/items/", "s://www.example.com/items/", "://www.example.org/items/",
                                   "s://www.example.org/items/", "://shop.example.com/", "s://shop.example.com/",
                                   "://docs.example.net/a/", "s://docs.example.net/a/"};

// The records of a case, each with its NUL (lines are held so in a chunk) and zeroed bytes
// after it, which the images of a record may read as those of a chunk's last record do.
std::vector<std::string> make_records(const ShapeCase& c, int n, unsigned seed) {
    std::mt19937 random(seed);
    const std::string letters = c.type == 'U' ? "abcdefghijABCDEFGHIJ0123" : "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::string shared = std::string("https://www.example.com/catalogue/items/pages/").substr(0, (size_t)c.shared);
    std::vector<std::string> keys;  // the distinct keys of a case with few
    auto tail = [&](size_t length) {
        std::string text;
        for (size_t k = 0; k < length; ++k) text += letters[random() % letters.size()];
        return text;
    };
    std::vector<std::string> records;
    for (int k = 0; k < n; ++k) {
        std::string record = shared;
        if (c.sites > 1) record += site_starts[random() % (unsigned)c.sites];
        if (c.distinct > 0) record += std::to_string(random() % (unsigned)c.distinct);
        const size_t length = c.record_length > 0 ? (size_t)c.record_length : c.second_key ? 50 + random() % 31 : 30 + random() % 51;
        if (record.size() < length) record += tail(length - record.size());
        record.resize(length);
        if (c.second_key) {
            // Some too large for the digits form of numerals: the bytes form images them.
            char number[24];
            const unsigned long long value = random() % 1000;
            if (random() % 4 == 0) std::snprintf(number, sizeof number, "%13lluE70", value);
            else std::snprintf(number, sizeof number, "%16llu", value);
            record.replace(30, 16, number);
        }
        if (c.record_length == 0) record += '\0';
        record.append(16, '\0');  // as the guard bytes after a chunk's last record
        records.push_back(record);
    }
    return records;
}

Job job_for(const ShapeCase& c) {
    Job job;
    job.params.record_length = (int16_t)c.record_length;
    job.params.key_count = c.second_key ? 3 : 2;
    job.params.key_table[0] = KeyField{0, 0, (int16_t)(c.descending ? 1 : -1), (uint8_t)c.key_length, c.type, {0, 0}};
    job.params.key_table[1] = KeyField{0, 30, 1, 16, 'N', {0, 0}};
    return job;
}

const unsigned char* bytes_of(const std::string& record) { return reinterpret_cast<const unsigned char*>(record.data()); }

// The images of records under plan, switching a numeral to the bytes form as a sort does.
std::vector<uint64_t> image_all(KeyPrefixPlan& plan, const std::vector<const std::string*>& records) {
    std::vector<uint64_t> images;
    for (const std::string* record : records) {
        uint64_t image = 0;
        const KeyPrefixResult result = key_prefix(plan, bytes_of(*record), &image);
        if (result == KeyPrefixResult::needs_bytes && plan.numerals == NumeralImage::digits) {
            plan.numerals = NumeralImage::bytes;
            return image_all(plan, records);
        }
        EXPECT_EQ(result, KeyPrefixResult::ready);
        images.push_back(image);
    }
    return images;
}

// Every pair of records imaged after the start they all share (beyond from): differing
// images order them as the full comparison, equal ones leave it to the tied comparison.
// Returns the bytes skipped.
int expect_shifted_images_follow_the_comparison(const Comparator& comparator, KeyPrefixPlan plan,
                                                const std::vector<const std::string*>& records, int from) {
    int shared = plan.length;
    for (const std::string* record : records)
        shared = shared_key_start(plan, bytes_of(*records[0]), bytes_of(*record), shared, from);
    skip_shared_start(plan, shared);
    const std::vector<uint64_t> images = image_all(plan, records);
    const int first_key = first_key_after_images(plan);
    const EndedImages ended = ended_images(plan);
    const bool settled = key_prefixes_settle_ties(plan);
    for (size_t i = 0; i < records.size(); ++i) {
        for (size_t j = 0; j < records.size(); ++j) {
            const unsigned char* a = bytes_of(*records[i]);
            const unsigned char* b = bytes_of(*records[j]);
            const int full = comparator.compare(a, b);
            if (images[i] != images[j]) {
                EXPECT_EQ(full, images[i] < images[j] ? 1 : -1) << "records " << i << " and " << j;
                continue;
            }
            if (settled) {
                EXPECT_EQ(full, 0) << "records " << i << " and " << j;
            }
            EXPECT_EQ(compare_tied_images(comparator, first_key, a, b), full) << "records " << i << " and " << j;
            const uint64_t low = images[i] & ended.mask;
            if (low == ended.ended || low == ended.ended_other) {
                EXPECT_EQ(compare_tied_images(comparator, ended.key, a, b), full) << "ended, records " << i << " and " << j;
            }
            if (::testing::Test::HasFailure()) return plan.skip;
        }
    }
    return plan.skip;
}

TEST(SharedStartImages, ImagesAfterTheSharedStartOrderEveryPairAsTheFullComparison) {
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Job job = job_for(c);
        const Comparator comparator(job.params);
        const std::vector<std::string> records = make_records(c, 160, 11);
        std::vector<const std::string*> all;
        for (const std::string& record : records) all.push_back(&record);
        const KeyPrefixPlan plan = plan_key_prefixes(comparator);
        ASSERT_TRUE(plan.usable);
        ASSERT_TRUE(can_skip_more(plan)) << "a text longer than the image";
        const int skipped = expect_shifted_images_follow_the_comparison(comparator, plan, all, 0);
        // A byte is always left to image; a line ends its key where it ends.
        int most = c.key_length - 1;
        for (const std::string& record : records)
            if (c.record_length == 0) most = std::min(most, (int)std::strlen(record.c_str()));
        EXPECT_EQ(skipped, std::min(c.shared, most)) << "the bytes every record shares";
        // The records of one site share more: imaged after that, for a part that holds them.
        if (c.sites > 1) {
            for (int site = 0; site < c.sites; ++site) {
                std::vector<const std::string*> part;
                for (const std::string& record : records)
                    if (record.compare((size_t)c.shared, std::strlen(site_starts[site]), site_starts[site]) == 0)
                        part.push_back(&record);
                ASSERT_GT(part.size(), 4u);
                const int own = expect_shifted_images_follow_the_comparison(comparator, plan, part, skipped);
                EXPECT_GE(own, std::min(c.shared + (int)std::strlen(site_starts[site]), most)) << "site " << site;
                if (c.key_length > c.shared + 8) {
                    EXPECT_GT(own, skipped + 8) << "site " << site << ": past what the chunk's images hold";
                }
            }
        }
    }
}

// A chunk of records, entries 1..n of a table of their addresses.
struct Chunk {
    std::vector<std::string> records;
    std::vector<RecordPointer> table;
    explicit Chunk(std::vector<std::string> made) : records(std::move(made)), table(records.size() + 1) {
        for (size_t k = 0; k < records.size(); ++k) table[k + 1] = reinterpret_cast<RecordPointer>(&records[k][0]);
    }
    std::vector<long> positions() const {
        std::map<const unsigned char*, long> position;
        for (size_t r = 0; r < records.size(); ++r) position[bytes_of(records[r])] = (long)r;
        std::vector<long> out;
        for (size_t k = 1; k < table.size(); ++k) out.push_back(position.at(table[k]));
        return out;
    }
};

struct Sorted {
    std::vector<long> positions;
    std::string progress;
};

Sorted sort_chunk(const ShapeCase& c, int n, bool images, WorkerPool& pool) {
    Job job = job_for(c);
    job.figures.chunk_percent_span = 100;
    Comparator comparator(job.params);
    comparator.allow_images(images);
    Chunk chunk(make_records(c, n, 5));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_GOES_ON(sort_records(job, comparator, pool, chunk.table.data(), n));
    Sorted sorted;
    sorted.progress = testing::internal::GetCapturedStdout();
    sorted.progress += testing::internal::GetCapturedStderr();
    sorted.positions = chunk.positions();
    return sorted;
}

TEST(SharedStartImages, SortsOnShiftedImagesGiveThePermutationAndProgressOfTheFullComparison) {
    WorkerPool one(0), several(5);
    const int n = 6000;  // past the parts handed to other threads and the progress lines
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Sorted reference = sort_chunk(c, n, false, one);
        ASSERT_EQ(reference.positions.size(), (size_t)n);
        for (WorkerPool* pool : {&one, &several}) {
            const Sorted imaged = sort_chunk(c, n, true, *pool);
            EXPECT_EQ(imaged.positions, reference.positions) << pool->threads() << " threads";
            EXPECT_EQ(imaged.progress, reference.progress) << pool->threads() << " threads";
        }
    }
}

}  // namespace
