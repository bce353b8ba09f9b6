// A name read as a chain of parts: byte ranges of files and bytes held in memory, one after
// another, through the file routines every reader uses.
#include "platform/chained_reads.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_support.h"

using namespace morva;

namespace {

// A chain of parts is registered under a file name and then read through the ordinary file
// routines, with the results held against the same bytes joined in memory. The tests cover reads
// at given offsets, sequential reads with seeks, parts that change after registration, and the
// return to the real file once a chain is forgotten. Registration lasts until it is forgotten, so
// the fixture drops the shared name after each test.
const char* const chain_name = "C:CHAINED.DAT";

class ChainedReadsTest : public ::testing::Test {
protected:
    void TearDown() override { forget_input_chain(chain_name); }

    // Parts of three files and two held byte strings; the whole they make.
    std::string make_chain() {
        // The parts start at 0 (HEAD), 4 (A), 70004 (B), 70009 (C) and 201081 (the final byte),
        // 201082 bytes in all. The patterns repeat every 26 and 251 bytes, so a read shifted by a
        // block of 4096 would not match by chance.
        std::string a, b, c;
        for (int k = 0; k < 70000; ++k) a += (char)('a' + k % 26);
        for (int k = 0; k < 5; ++k) b += (char)('0' + k);
        for (int k = 0; k < 131072; ++k) c += (char)(k * 7 % 251);
        write_file(dir.file("A"), a);
        write_file(dir.file("B"), b);
        // The range taken from C starts at 7, behind "skipped", and ends before "after"; either
        // word in the result means that the part's bounds were missed.
        write_file(dir.file("C"), "skipped" + c + "after");
        // A part with an empty path supplies its held bytes, the others a start and a length
        // within a file. The empty part between B and C must add nothing and must not be taken for
        // the end of the data.
        read_input_from_chain(chain_name, {{"", 0, 0, "HEAD"},
                                           {dir.file("A"), 0, (int64_t)a.size(), ""},
                                           {dir.file("B"), 0, (int64_t)b.size(), ""},
                                           {"", 0, 0, ""},
                                           {dir.file("C"), 7, (int64_t)c.size(), ""},
                                           {"", 0, 0, "\x1a"}});
        return "HEAD" + a + b + c + "\x1a";
    }
    TempDir dir;
};

TEST_F(ChainedReadsTest, ReadsAtAnyOffsetRunOnAcrossThePartsEnds) {
    const std::string whole = make_chain();
    int64_t size = 0;
    ASSERT_TRUE(file_size(chain_name, &size).value());
    EXPECT_EQ(size, (int64_t)whole.size());
    int handle = file_open_read(chain_name).value();
    ASSERT_GT(handle, 0);
    EXPECT_EQ(file_handle_size(handle), (int64_t)whole.size());
    // Offsets at and around each part's end, and lengths within one part and over several.
    const int64_t offsets[] = {0, 3, 4, 5, 70003, 70004, 70008, 70009, 70010, 201080, 201081, 201082};
    const int lengths[] = {1, 2, 6, 4096, 70000, 300000};
    for (int64_t offset : offsets) {
        for (int length : lengths) {
            std::string got((size_t)length, '\0');
            // A read that reaches the end returns the bytes left: 6 asked for at 201080 give 2,
            // and at 201082 the count is 0, not an error.
            int n = file_read_full_at(handle, &got[0], length, offset);
            const std::string want = offset < (int64_t)whole.size() ? whole.substr((size_t)offset, (size_t)length) : "";
            ASSERT_EQ(n, (int)want.size()) << offset << " " << length;
            EXPECT_TRUE(got.substr(0, (size_t)n) == want) << offset << " " << length;
        }
    }
    EXPECT_EQ(file_close(handle), 0);
}

TEST_F(ChainedReadsTest, SequentialReadsAndSeeksFollowThePosition) {
    const std::string whole = make_chain();
    int handle = file_open_read(chain_name).value();
    ASSERT_GT(handle, 0);
    std::string read;
    std::vector<char> block(9999);
    // Any positive count is accepted, so a read may stop short at a part's end. An error ends the
    // loop like the end of data does, and the comparison with the whole then fails.
    for (int n; (n = file_read(handle, block.data(), (int)block.size())) > 0;) read.append(block.data(), (size_t)n);
    EXPECT_TRUE(read == whole);
    EXPECT_EQ(file_position(handle), (int64_t)whole.size());
    EXPECT_EQ(file_seek_end(handle), (int64_t)whole.size());
    // Offset 70006 is the third byte of B, so these 3 bytes are its last and leave the position
    // exactly where C begins.
    ASSERT_TRUE(file_seek(handle, 70006));
    char three[3];
    ASSERT_EQ(file_read_block(handle, three, 3), 3);
    EXPECT_EQ(std::string(three, 3), whole.substr(70006, 3));
    EXPECT_EQ(file_position(handle), 70009);
    // Two handles keep their own positions.
    int other = file_open_read(chain_name).value();
    ASSERT_GT(other, 0);
    char first[4];
    ASSERT_EQ(file_read_block(other, first, 4), 4);
    EXPECT_EQ(std::string(first, 4), "HEAD");
    EXPECT_EQ(file_position(handle), 70009);
    EXPECT_EQ(file_close(other), 0);
    EXPECT_EQ(file_close(handle), 0);
}

TEST_F(ChainedReadsTest, APartShorterThanItWasOrGoneFailsTheRead) {
    struct Case {
        const char* what;
        void (*change)(const TempDir& dir);
    };
    const Case cases[] = {
        {"cut short", [](const TempDir& d) { write_file(d.file("C"), "skipped"); }},
        {"gone", [](const TempDir& d) { std::remove(d.file("C").c_str()); }},
    };
    for (const Case& c : cases) {
        // Each round writes the files again, because the case before has cut or removed C. The
        // change comes after registration, so the damage is met only when the part is read.
        const std::string whole = make_chain();
        c.change(dir);
        int handle = file_open_read(chain_name).value();
        ASSERT_GT(handle, 0) << c.what;
        std::vector<char> all(whole.size());
        errno = 0;
        // The 70009 good bytes in front are not returned as a short count, which a caller would
        // take for the end of the data. errno is cleared first so that an old EIO cannot pass for
        // this one.
        EXPECT_EQ(file_read_full_at(handle, all.data(), (int)all.size(), 0), -1) << c.what;
        if (std::string(c.what) == "cut short") {
            EXPECT_EQ(errno, EIO) << c.what;
        }
        // The parts before it read as they are.
        EXPECT_EQ(file_read_full_at(handle, all.data(), 70009, 0), 70009) << c.what;
        EXPECT_EQ(file_close(handle), 0) << c.what;
    }
}

TEST_F(ChainedReadsTest, AForgottenChainReadsItsOwnFileAgain) {
    make_chain();
    forget_input_chain(chain_name);
    int64_t size = 0;
    EXPECT_FALSE(file_size(dir.file("NOFILE").c_str(), &size).value());
    write_file(dir.file("OWN"), "own bytes");
    // The chain hides the file of the same name: 7 bytes of "chained" while registered, the file's
    // own 9 once forgotten.
    read_input_from_chain(dir.file("OWN").c_str(), {{"", 0, 0, "chained"}});
    ASSERT_TRUE(file_size(dir.file("OWN").c_str(), &size).value());
    EXPECT_EQ(size, 7);
    forget_input_chain(dir.file("OWN").c_str());
    ASSERT_TRUE(file_size(dir.file("OWN").c_str(), &size).value());
    EXPECT_EQ(size, 9);
}

}  // namespace
