// Key prefix images: wherever two images differ, their order is the sign of
// the comparator; equal images that settle ties mean the comparator gives 0. Checked
// on every pair of random records of many key set-ups, and for the records and keys that
// must not be imaged.
#include "keys/key_prefix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/parameters.h"
#include "key_cases.h"
#include "keys/compare.h"

using namespace morva;

namespace {

// Checks 64-bit key images against the full record comparison, which serves as the reference
// throughout. A comparator is bound to a job's keys, a plan is made from it, the plan may be
// refined by ranks of the bytes seen or by skipping a shared start, and only then are records
// imaged. The central check then takes all pairs of imaged records: differing images must give the
// comparator's sign, and equal images must lead to the same result through the shorter comparison
// of ties. The remaining tests fix which keys and records can be imaged and when a tie needs no
// further comparison.
const unsigned char* bytes_of(const std::string& record) { return reinterpret_cast<const unsigned char*>(record.data()); }

class KeyPrefixTest : public ::testing::Test {
protected:
    // The reset takes no job, so the routines it clears are not held in this fixture's job and
    // would otherwise carry over into the next test.
    void TearDown() override { reset_user_compares(); }
    Job job;
    // The keys the test set up last, bound as a sort or a merge binds them.
    Comparator comparator;
};

// Two parallel vectors, one entry for each record that was imaged. The pointers refer to the
// caller's vector of records, which must outlive this and keep its size.
struct Imaged {
    std::vector<const std::string*> records;
    std::vector<uint64_t> prefixes;
};

// The records the plan images, switching it to the bytes form as a sort does.
Imaged image_all(KeyPrefixPlan& plan, const std::vector<std::string>& records) {
    Imaged out;
    for (const std::string& record : records) {
        uint64_t prefix = 0;
        KeyPrefixResult result = key_prefix(plan, bytes_of(record), &prefix);
        if (result == KeyPrefixResult::needs_bytes) {
            if (plan.numerals == NumeralImage::bytes) ADD_FAILURE() << "the bytes form images every numeral";
            // Images of the two numeral forms cannot be compared with each other, so those made so
            // far are dropped and all records are imaged again. The plan is a reference, so the
            // caller sees the new form too.
            plan.numerals = NumeralImage::bytes;
            return image_all(plan, records);
        }
        // Unusable records are left out, so a position in the result need not be the position in
        // the given records.
        if (result != KeyPrefixResult::ready) continue;
        out.records.push_back(&record);
        out.prefixes.push_back(prefix);
    }
    return out;
}

// The ranks of the records' first-key bytes into the plan, as a sort learns them: false
// when the key is no long text or its values do not fit.
bool learn_ranks(TextRanks& ranks, KeyPrefixPlan& plan, const std::vector<std::string>& records) {
    if (!ranks.begin(plan)) return false;
    for (const std::string& record : records)
        if (!ranks.add(bytes_of(record))) return false;
    // Ranks go into the plan only after each record has been added, because a byte value met later
    // would change them. After a failure the plan is left without ranks.
    ranks.rank_into(plan);
    return true;
}

// The bytes every record shares at the start of the first key, as a sort finds them for a part.
int shared_start_of(const KeyPrefixPlan& plan, const std::vector<std::string>& records) {
    // Comparing with the first record is enough: bytes that each record shares with it are shared
    // by all of them. The count begins at the key's length and is passed on as the limit for the
    // next record.
    int shared = plan.length;
    for (const std::string& record : records) shared = shared_key_start(plan, bytes_of(records[0]), bytes_of(record), shared);
    return shared;
}

// How the plan is refined before imaging: not at all, by the ranks of the key's bytes, or by
// leaving out the bytes that the records have in common.
enum class ImageForm { plain, ranked, after_shared_start };

// Ties of images whose text key ends within them, met by the checks below.
int ended_ties = 0;

// start_form: the numeral form imaging starts from (nullopt: the plan's own).
void expect_images_follow_the_comparison(const KeyCase& c, std::optional<NumeralImage> start_form,
                                         ImageForm form = ImageForm::plain) {
    SCOPED_TRACE(c.what);
    Job job;
    use_key_case(job, c);
    const Comparator comparator(job.params);
    std::vector<std::string> records = make_records(c, 160, 7);
    KeyPrefixPlan plan = plan_key_prefixes(comparator);
    ASSERT_TRUE(plan.usable);
    if (start_form) plan.numerals = *start_form;
    TextRanks ranks;
    // A set-up that the form does not suit returns without a failure, so the tests that ask for a
    // form count the suitable set-ups themselves.
    if (form == ImageForm::ranked && !learn_ranks(ranks, plan, records)) return;
    if (form == ImageForm::after_shared_start) {
        if (!can_skip_shared_start(plan)) return;
        // The start must be the one shared by the very records imaged below, as the image no
        // longer shows a difference in the skipped bytes.
        skip_shared_start(plan, shared_start_of(plan, records));
    }
    testing::internal::CaptureStdout();
    Imaged imaged = image_all(plan, records);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "imaging prints nothing";
    // Guards against a check that passes because hardly any record was imaged.
    ASSERT_GT(imaged.records.size(), records.size() / 2);
    // These three are asked after imaging, since image_all may have switched the numerals to the
    // bytes form, and the answer on ties depends on the form.
    const bool settled = key_prefixes_settle_ties(plan);
    const int first_key = first_key_after_images(plan);
    const EndedImages ended = ended_images(plan);
    int differing = 0, equal = 0;
    // Each pair is met in both orders and each record also meets itself, so the comparator's sign
    // is checked both ways.
    for (size_t i = 0; i < imaged.records.size(); ++i) {
        for (size_t j = 0; j < imaged.records.size(); ++j) {
            int full = comparator.compare(bytes_of(*imaged.records[i]), bytes_of(*imaged.records[j]));
            uint64_t pi = imaged.prefixes[i], pj = imaged.prefixes[j];
            if (pi != pj) {
                ++differing;
                // The comparator gives 1 when its first record goes first, so the smaller image,
                // which sorts first, must go with 1.
                ASSERT_EQ(full, pi < pj ? 1 : -1) << "records " << i << " and " << j;
            } else {
                ++equal;
                // Equal images promise equal records only when the plan says so. Otherwise the
                // comparison of ties below has to decide.
                if (settled) {
                    ASSERT_EQ(full, 0) << "records " << i << " and " << j;
                }
                // Comparison resumes at first_key and passes over the keys that equal images have
                // already decided; the result must still be that of the full comparison.
                ASSERT_EQ(compare_tied_images(comparator, first_key, bytes_of(*imaged.records[i]), bytes_of(*imaged.records[j])), full)
                    << "records " << i << " and " << j;
                // The masked bits show whether the text key ended inside the image, in either of
                // two patterns. Such a tie may start from ended.key, which can spare comparing a
                // key that the image otherwise holds only in part.
                if ((pi & ended.mask) == ended.ended || (pi & ended.mask) == ended.ended_other) {
                    ++ended_ties;
                    ASSERT_EQ(compare_tied_images(comparator, ended.key, bytes_of(*imaged.records[i]), bytes_of(*imaged.records[j])),
                              full)
                        << "a key that ends in the image, records " << i << " and " << j;
                }
            }
        }
    }
    EXPECT_GT(differing, 0);
    if (form == ImageForm::plain) {
        // Each record ties with itself, which accounts for as many ties as there are records; one
        // more proves a tie between two different records. The refined forms may hold more of the
        // key, so this is not asked of them.
        EXPECT_GT(equal, (int)imaged.records.size()) << "some records tie beyond themselves";
    }
}

TEST_F(KeyPrefixTest, DifferingImagesOrderEveryPairAsTheFullComparison) {
    // The counter is shared by all tests in the process, so without this reset the ties of an
    // earlier test could satisfy the check at the end.
    ended_ties = 0;
    for (const KeyCase& c : key_cases()) expect_images_follow_the_comparison(c, std::nullopt);
    EXPECT_GT(ended_ties, 0) << "ties of texts that end within their images";
}

TEST_F(KeyPrefixTest, TheDigitsFormOfNumeralsOrdersThemAsWell) {
    for (const KeyCase& c : key_cases()) {
        // The digits form is only where imaging starts: image_all still moves to the bytes form if
        // a numeral asks for it.
        if (c.keys[0].type == '9' || c.keys[0].type == 'N') expect_images_follow_the_comparison(c, NumeralImage::digits);
    }
}

TEST_F(KeyPrefixTest, ImagesOfTheRanksOfLongTextsOrderEveryPairAsTheFullComparison) {
    int ranked = 0;
    for (const KeyCase& c : key_cases()) {
        use_key_case(job, c);
        comparator = Comparator(job.params);
        KeyPrefixPlan plan = plan_key_prefixes(comparator);
        TextRanks ranks;
        // Learning succeeds or not, counted as 1 or 0. The count is needed because the check below
        // passes in silence over a set-up that cannot be ranked.
        ranked += learn_ranks(ranks, plan, make_records(c, 160, 7));
        expect_images_follow_the_comparison(c, NumeralImage::digits, ImageForm::ranked);
    }
    EXPECT_GE(ranked, 4) << "the long texts of few values";
}

TEST_F(KeyPrefixTest, ImagesAfterTheStartEveryRecordSharesOrderEveryPairAsTheFullComparison) {
    int skipped = 0, held_whole = 0;
    for (const KeyCase& c : key_cases()) {
        use_key_case(job, c);
        comparator = Comparator(job.params);
        KeyPrefixPlan plan = plan_key_prefixes(comparator);
        if (can_skip_shared_start(plan)) {
            const int shared = shared_start_of(plan, make_records(c, 160, 7));
            skipped += shared > 0;
            skip_shared_start(plan, shared);
            // Read after the skip, since leaving out the shared bytes can make a long key fit: a
            // 12-byte key with 4 shared bytes leaves 8, which fill the 64 bits.
            held_whole += shared > 0 && plan.whole_key;
        }
        expect_images_follow_the_comparison(c, NumeralImage::digits, ImageForm::after_shared_start);
    }
    EXPECT_GE(skipped, 3) << "the keys that begin alike";
    EXPECT_GE(held_whole, 1) << "a rest of 8 bytes";
}

TEST_F(KeyPrefixTest, TheSharedStartStopsAtTheFirstDifferenceOrAtANulWhereTheRoutineStopsThere) {
    struct Case {
        const char* what;
        char type;
        std::string a, b;
        int shared;
    };
    // The expected count is the offset of the first differing byte, here 7 for the X. For U it is
    // 2 although the two letters differ only in case, because bytes are compared as they are. The
    // last case would share 12 but stops at the limit of 10 passed in.
    const Case cases[] = {
        {"C: up to the first difference", 'C', "abcdefghijkl", "abcdefgXijkl", 7},
        {"C: a NUL ends the text", 'C', std::string("abc\0efghijkl", 12), std::string("abc\0efghijkl", 12), 3},
        {"B: a NUL is a byte", 'B', std::string("abc\0efghijkl", 12), std::string("abc\0efgXijkl", 12), 7},
        {"U: a case differs as a byte", 'U', "abcdefghijkl", "abCdefghijkl", 2},
        {"C: all shared, up to most", 'C', "abcdefghijkl", "abcdefghijkl", 10},
    };
    for (const Case& c : cases) {
        job.params = SortParameters{};
        reset_user_compares();
        job.params.record_length = 12;
        // The count is one more than the number of keys: 2 stands for the single entry
        // key_table[0].
        job.params.key_count = 2;
        job.params.key_table[0] = KeyField{0, 0, -1, 12, c.type, {0, 0}};
        // The comparator is built again after each change to the key table, because the plan is
        // made from the keys as the comparator has bound them.
        comparator = Comparator(job.params);
        KeyPrefixPlan plan = plan_key_prefixes(comparator);
        ASSERT_TRUE(can_skip_shared_start(plan)) << c.what;
        EXPECT_EQ(shared_key_start(plan, bytes_of(c.a), bytes_of(c.b), 10), c.shared) << c.what;
    }
    // Not for keys the image holds whole, numerals or a start skipped already.
    job.params.key_table[0] = KeyField{0, 0, -1, 8, 'C', {0, 0}};
    comparator = Comparator(job.params);
    // Eight bytes already fit in the 64-bit image, so a skip would gain nothing.
    EXPECT_FALSE(can_skip_shared_start(plan_key_prefixes(comparator)));
    job.params.key_table[0] = KeyField{0, 0, -1, 12, '9', {0, 0}};
    comparator = Comparator(job.params);
    EXPECT_FALSE(can_skip_shared_start(plan_key_prefixes(comparator)));
    job.params.key_table[0] = KeyField{0, 0, -1, 12, 'C', {0, 0}};
    comparator = Comparator(job.params);
    KeyPrefixPlan plan = plan_key_prefixes(comparator);
    skip_shared_start(plan, 2);
    EXPECT_FALSE(can_skip_shared_start(plan));
    // Skipping 2 of 12 bytes leaves 10, still more than the 8 that the image can hold.
    EXPECT_FALSE(plan.whole_key);
}

TEST_F(KeyPrefixTest, RanksHoldALongTextWholeOnlyWhileItsValuesFitTheImage) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;  // 12-byte keys of fixed records
        bool fits;
        bool all_equal;
    } cases[] = {
        {"one key on every record", {"Equal+Keys++", "Equal+Keys++"}, true, true},
        {"ten keys", {"abcdefghijkl", "abcdefghijkm", "zbcdefghijkl", "Abcdefghijkl", "a1cdefghijkl"}, true, false},
        {"a NUL ends the text: the bytes after it do not count", {"ab\0xxxxxxxxx", "ab\0yyyyyyyyy"}, true, true},
        {"32 values at each position take 60 bits", {}, true, false},
        {"33 values at each position would take 72", {}, false, false},
    };
    // Fills the two cases left empty above. Position by position, 32 different bytes need 5 bits
    // and 33 need 6, so a 12-byte key takes 60 bits, which fit in 64, or 72, which do not.
    for (int i = 0; i < 33; ++i) {
        if (i < 32) cases[3].keys.push_back(std::string(12, (char)('A' + i)));
        cases[4].keys.push_back(std::string(12, (char)('A' + i)));
    }
    for (Case& c : cases) {
        for (std::string& key : c.keys) key.resize(12);
        use_key_case(job, KeyCase{"", 12, {key_field('C', 0, 12)}, nullptr});
        comparator = Comparator(job.params);
        KeyPrefixPlan plan = plan_key_prefixes(comparator);
        TextRanks ranks;
        ASSERT_EQ(learn_ranks(ranks, plan, c.keys), c.fits) << c.what;
        if (!c.fits) continue;
        // Once ranked, the image holds a 12-byte key whole, so ties are settled although the bytes
        // themselves would need 96 bits.
        EXPECT_TRUE(key_prefixes_settle_ties(plan)) << c.what;
        uint64_t first = 0, last = 0;
        ASSERT_EQ(key_prefix(plan, bytes_of(c.keys.front()), &first), KeyPrefixResult::ready);
        ASSERT_EQ(key_prefix(plan, bytes_of(c.keys.back()), &last), KeyPrefixResult::ready);
        // The first and last keys of a case have equal images just when the case says that its
        // keys are all equal.
        EXPECT_EQ(first == last, c.all_equal) << c.what;
    }
    use_key_case(job, KeyCase{"", 8, {key_field('C', 0, 8)}, nullptr});
    comparator = Comparator(job.params);
    KeyPrefixPlan held = plan_key_prefixes(comparator);
    TextRanks ranks;
    EXPECT_FALSE(ranks.begin(held)) << "a key the image holds already";
}

TEST_F(KeyPrefixTest, TheBytesFormOfNumeralsOrdersThemAsWell) {
    for (const KeyCase& c : key_cases()) {
        if (c.keys[0].type == '9' || c.keys[0].type == 'N') expect_images_follow_the_comparison(c, NumeralImage::bytes);
    }
}

TEST_F(KeyPrefixTest, TiesAreSettledOnlyWhenTheImageHoldsTheWholeOnlyKey) {
    struct Case {
        int record_length;
        std::vector<KeyField> keys;
        bool settled;
    } cases[] = {
        {6, {key_field('C', 0, 8)}, true},
        {12, {key_field('C', 0, 9)}, false},
        {3, {key_field('B', 0, 3)}, true},
        {0, {key_field('U', 0, 8, 1)}, true},
        {8, {key_field('D', 0, 8)}, true},
        {4, {key_field('L', 0, 4)}, true},
        {4, {key_field('L', 0, 4), key_field('C', 0, 1)}, false},
        {8, {key_field('9', 0, 8)}, true},     // in the digits form
        {-1, {key_field('C', 0, 255)}, false},  // a field can be longer than the image
        {-1, {key_field('9', 0, 255)}, true},
    };
    for (const Case& c : cases) {
        use_key_case(job, KeyCase{"", c.record_length, c.keys, nullptr});
        comparator = Comparator(job.params);
        KeyPrefixPlan plan = plan_key_prefixes(comparator);
        ASSERT_TRUE(plan.usable);
        // A second key rules out settling even where there is room: L on 4 bytes and C on 1 would
        // fill only 5 of the 8 bytes, and false is expected.
        EXPECT_EQ(key_prefixes_settle_ties(plan), c.settled) << c.keys[0].type << " " << c.record_length;
        if (c.keys[0].type == '9') {
            plan.numerals = NumeralImage::bytes;
            // The same plan stops settling ties once it is in the bytes form, so the question has
            // to be put again after a change of form.
            EXPECT_FALSE(key_prefixes_settle_ties(plan));
        }
    }
}

TEST_F(KeyPrefixTest, TheSecondKeyTakesTheBitsAFirstKeyHeldWholeLeaves) {
    struct Case {
        int record_length;
        std::vector<KeyField> keys;
        int next_shift;  // the first key's bits, 0: the image holds the first key alone
        int first_key;   // the first key equal images leave undecided
    } cases[] = {
        {0, {key_field('C', 0, 3), key_field('N', 3, 8, 1), key_field('U', 11, 10)}, 24, 1},
        {8, {key_field('H', 0, 2), key_field('C', 2, 6)}, 16, 1},
        {8, {key_field('T', 0, 1), key_field('L', 1, 4)}, 1, 1},
        {8, {key_field('F', 0, 4, 1), key_field('9', 4, 4)}, 32, 1},
        {9, {key_field('D', 0, 8), key_field('C', 8, 1)}, 0, 1},     // no bits left
        {16, {key_field('C', 0, 8), key_field('C', 8, 8)}, 0, 1},
        {16, {key_field('C', 0, 9), key_field('C', 9, 4)}, 0, 0},    // the image holds a beginning
        {8, {key_field('9', 0, 4), key_field('C', 4, 4)}, 0, 1},     // numerals may need every bit
        {8, {key_field('C', 0, 2), key_field('P', 2, 4)}, 0, 1},     // packed has no image
        {8, {key_field('C', 0, 2), key_field('X', 2, 4)}, 0, 1},     // nor a site's routine
        {8, {key_field('C', 0, 2), key_field('C', 2, 4, 0)}, 0, 1},  // nor a sequence of neither kind
        {-1, {key_field('C', 0, 255), key_field('C', 1, 255)}, 0, 0},
    };
    for (const Case& c : cases) {
        use_key_case(job, KeyCase{"", c.record_length, c.keys, nullptr});
        comparator = Comparator(job.params);
        KeyPrefixPlan plan = plan_key_prefixes(comparator);
        ASSERT_TRUE(plan.usable);
        // The shift counts the bits of the first key: 3 characters give 24 and a 2-byte H gives
        // 16, while T takes 1 bit although it is one byte wide.
        EXPECT_EQ(plan.next_shift, c.next_shift) << c.keys[0].type << c.keys[1].type << " " << c.record_length;
        // Stays at 1 even where both keys would fit, as with H on 2 bytes and C on 6: ties resume
        // at the second key. It is 0 when the image holds only the beginning of the first key,
        // which must then be compared again.
        EXPECT_EQ(first_key_after_images(plan), c.first_key) << c.keys[0].type << c.keys[1].type;
    }
}

TEST_F(KeyPrefixTest, KeysWithoutImages) {
    struct Case {
        const char* what;
        int record_length;
        KeyField key;
    } cases[] = {
        {"packed decimal", 8, key_field('P', 0, 4)},
        {"a user type", 8, key_field('X', 0, 4)},
        {"delimited bytes: the longer field decides in both sequences", -1, key_field('B', 0, 255)},
        {"delimited integers", -1, key_field('L', 0, 255)},
        {"delimited dBase numerals", -1, key_field('N', 0, 255)},
        {"a sequence neither ascending nor descending", 8, key_field('C', 0, 4, 0)},
    };
    for (const Case& c : cases) {
        use_key_case(job, KeyCase{"", c.record_length, {c.key}, nullptr});
        comparator = Comparator(job.params);
        EXPECT_FALSE(plan_key_prefixes(comparator).usable) << c.what;
    }
    use_key_case(job, KeyCase{"", 8, {}, nullptr});
    comparator = Comparator(job.params);
    EXPECT_FALSE(plan_key_prefixes(comparator).usable) << "no key";
    use_key_case(job, KeyCase{"", 8, {key_field('C', 0, 4)}, nullptr});
    comparator = Comparator(job.params);
    comparator = Comparator(job.params);
    // Images can be refused through the comparator alone: the key here is a plain 4-byte C, which
    // would otherwise have one.
    comparator.allow_images(false);
    EXPECT_FALSE(plan_key_prefixes(comparator).usable) << "turned off";
}

TEST_F(KeyPrefixTest, RecordsWhoseComparisonsDependOnTheOtherRecord) {
    struct Case {
        const char* what;
        char type;
        int field;
        std::string record;
        KeyPrefixResult expected;
    } cases[] = {
        {"a record without the field comes last", '9', 1, "a", KeyPrefixResult::ready},
        {"a record ending inside a quote lacks the field", 'C', 1, "'a,b", KeyPrefixResult::ready},
        {"E5 is a text alone and an exponent once aligned", '9', 1, "a,E5", KeyPrefixResult::unusable},
        {"a numeral too long to align", '9', 1, "a,12345678901234567", KeyPrefixResult::unusable},
        {"16 characters align to themselves", '9', 1, "a,1234567890123456", KeyPrefixResult::ready},
        {"a + is kept like a digit", '9', 1, "a,+5", KeyPrefixResult::needs_bytes},
        {"a magnitude past the digits form", '9', 1, "a,1E70", KeyPrefixResult::needs_bytes},
        {"an empty field", '9', 1, "a,", KeyPrefixResult::ready},
        {"a field past the end of the record is empty", 'C', 3, "a,", KeyPrefixResult::ready},
    };
    for (const Case& c : cases) {
        use_key_case(job, KeyCase{"", -1, {key_field(c.type, c.field, 255)}, nullptr});
        comparator = Comparator(job.params);
        KeyPrefixPlan plan = plan_key_prefixes(comparator);
        // key_prefix gets no record length, so a delimited record has to carry its own NUL at the
        // end.
        std::string record = c.record + std::string(2, '\0');
        uint64_t prefix = 0;
        testing::internal::CaptureStdout();
        // "E5" shows why a numeral can be unusable: alone, its E is an ordinary character, but
        // aligned to sixteen characters it becomes 00000000000000E5, where the E starts an
        // exponent. Its value would then depend on the record it is compared with.
        EXPECT_EQ(key_prefix(plan, bytes_of(record), &prefix), c.expected) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
        if (c.expected == KeyPrefixResult::needs_bytes) {
            // The same plan and record must succeed after the switch, which is what lets image_all
            // start over just once.
            plan.numerals = NumeralImage::bytes;
            EXPECT_EQ(key_prefix(plan, bytes_of(record), &prefix), KeyPrefixResult::ready) << c.what;
        }
        // The case is picked by the wording of its description, so changing that text would
        // silently drop the checks below.
        if (std::string(c.what).find("comes last") != std::string::npos) {
            EXPECT_EQ(prefix, ~0ull) << c.what;
            plan.descending = true;
            ASSERT_EQ(key_prefix(plan, bytes_of(record), &prefix), KeyPrefixResult::ready);
            // A missing field keeps the highest image when the plan is descending. If it were
            // complemented like other images it would become 0 and sort first.
            EXPECT_EQ(prefix, ~0ull) << "in either sequence";
        }
    }
}

TEST_F(KeyPrefixTest, DescendingImagesAreTheComplement) {
    // The length is given so that the string keeps the bytes after its first NUL.
    std::string record("ab\0c\0\0", 6);
    uint64_t up = 0, down = 0;
    use_key_case(job, KeyCase{"", 0, {key_field('C', 0, 10)}, nullptr});
    comparator = Comparator(job.params);
    key_prefix(plan_key_prefixes(comparator), bytes_of(record), &up);
    use_key_case(job, KeyCase{"", 0, {key_field('C', 0, 10, 1)}, nullptr});
    comparator = Comparator(job.params);
    key_prefix(plan_key_prefixes(comparator), bytes_of(record), &down);
    // The image starts with a as 61 and b as 62. The c behind the NUL leaves no trace, as the text
    // has ended there.
    EXPECT_EQ(up, 0x6162000000000000ull) << "the bytes after the NUL image as NUL";
    // Complementing reverses the order of unsigned numbers, so descending keys can still be sorted
    // by the smaller image first.
    EXPECT_EQ(down, ~up);
}

}  // namespace
