// Reading ahead and writing behind on the helper threads of a pool: the bytes taken or lent
// are the file's, the writes land in the order handed over, and failures come back to the
// caller as one thread would meet them.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "disk/read_ahead.h"
#include "disk/write_behind.h"
#include "platform/status.h"
#include "platform/worker_pool.h"
#include "test_support.h"

using namespace morva;

namespace {

std::string random_bytes(size_t size, unsigned seed) {
    Random random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = (char)random.next(256);
    return bytes;
}

int open_read(const std::string& path) {
    const int handle = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(handle, 0) << path;
    return handle;
}

// Files of every size around the blocks (none, less than one, one exactly, one and a
// byte, many), more files than helpers, taken in turn in pieces of changing sizes; each
// ReadAhead of the loop takes the helpers the one before gave back.
TEST(ReadAhead, TakesGiveEachFilesBytesInOrderWhateverTheirSizes) {
    constexpr int block = 4096;
    const size_t sizes[] = {0, 1, 4095, 4096, 4097, 3 * 4096, 100000, 250001};
    WorkerPool pool(1);
    TempDir dir;
    std::vector<std::string> contents;
    for (size_t k = 0; k < std::size(sizes); ++k) {
        contents.push_back(random_bytes(sizes[k], (unsigned)k + 1));
        write_file(dir.file("F" + std::to_string(k)), contents.back());
    }
    for (int helpers : {1, 3}) {
        ReadAhead reads(pool, block, 3, 16, helpers);
        std::vector<int> handles, files;
        for (size_t k = 0; k < contents.size(); ++k) {
            handles.push_back(open_read(dir.file("F" + std::to_string(k))));
            files.push_back(reads.add(handles.back()));
        }
        std::vector<std::string> got(contents.size());
        std::vector<bool> ended(contents.size(), false);
        Random random(7);
        for (size_t left = contents.size(); left > 0;) {
            for (size_t k = 0; k < contents.size(); ++k) {
                if (ended[k]) continue;
                unsigned char buffer[9000];
                const int want = 1 + (int)random.next(sizeof buffer);
                const int n = reads.take(files[k], buffer, want);
                ASSERT_GE(n, 0);
                got[k].append(reinterpret_cast<char*>(buffer), (size_t)n);
                if (n < want) {
                    ended[k] = true;
                    --left;
                    // At the end a take brings nothing, however often it is asked.
                    EXPECT_EQ(reads.take(files[k], buffer, 10), 0);
                }
            }
        }
        for (size_t k = 0; k < contents.size(); ++k)
            EXPECT_TRUE(got[k] == contents[k]) << "file of " << sizes[k] << " bytes, " << helpers << " helpers";
        for (int handle : handles) close(handle);
    }
}

// Blocks lent two at a time: each holds the next bytes, zeroed guard bytes follow its room, and
// the headroom before it may be written; the last says so and is lent again after.
TEST(ReadAhead, LentBlocksHoldTheFileInOrderWithTheirGuardAndRoomBefore) {
    constexpr int block = 8192, guard = 32;
    WorkerPool pool(0);
    TempDir dir;
    const std::string contents = random_bytes(5 * block + 100, 11);
    write_file(dir.file("IN"), contents);
    const int handle = open_read(dir.file("IN"));
    ReadAhead reads(pool, block, 4, guard, 1);
    const int file = reads.add(handle);
    std::string got;
    ReadAhead::Lent held{};
    bool holding = false;
    for (int guard_round = 0; guard_round < 100; ++guard_round) {
        ReadAhead::Lent lent{};
        ASSERT_TRUE(reads.lend(file, &lent));
        for (int k = 0; k < guard; ++k) ASSERT_EQ(lent.data[block + k], 0) << "guard byte " << k;
        lent.data[-ReadAhead::headroom] = 'x';
        lent.data[-1] = 'y';
        got.append(reinterpret_cast<char*>(lent.data), (size_t)lent.size);
        if (lent.last) {
            EXPECT_EQ(lent.size, 100);
            ReadAhead::Lent again{};
            ASSERT_TRUE(reads.lend(file, &again));
            EXPECT_TRUE(again.last);
            EXPECT_EQ(again.data, lent.data);
            break;
        }
        EXPECT_EQ(lent.size, block);
        if (holding) reads.give_back(file, held.block);
        held = lent;
        holding = true;
    }
    EXPECT_TRUE(got == contents);
    close(handle);
}

// A read that fails on the helper: the caller gets the bytes before it, then -1 with the
// read's errno (a directory cannot be read).
TEST(ReadAhead, AReadThatFailsOnTheHelperComesBackToTheCaller) {
    WorkerPool pool(0);
    TempDir dir;
    const int handle = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    {
        ReadAhead reads(pool, 4096, 2, 16, 1);
        const int file = reads.add(handle);
        unsigned char buffer[100];
        errno = 0;
        EXPECT_EQ(reads.take(file, buffer, 100), -1);
        EXPECT_EQ(errno, EISDIR);
    }
    {
        ReadAhead reads(pool, 4096, 2, 16, 1);
        const int file = reads.add(handle);
        ReadAhead::Lent lent{};
        errno = 0;
        EXPECT_FALSE(reads.lend(file, &lent));
        EXPECT_EQ(errno, EISDIR);
    }
    close(handle);
}

// Writes handed over from a ring of three buffers, each refilled once its ticket is done,
// land in the order handed over; a WriteBehind made after another takes its helper.
TEST(WriteBehind, WritesLandInTheOrderHandedOver) {
    WorkerPool pool(0);
    TempDir dir;
    for (int round = 0; round < 2; ++round) {
        const std::string path = dir.file("OUT" + std::to_string(round));
        const int handle = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(handle, 0);
        std::string expected;
        {
            WriteBehind writes(pool);
            std::vector<std::string> ring(3, std::string(5000, '\0'));
            long tickets[3] = {};
            Random random((unsigned)round + 3);
            for (int k = 0; k < 200; ++k) {
                std::string& buffer = ring[(size_t)(k % 3)];
                writes.wait_for(tickets[k % 3]);
                const int count = 1 + (int)random.next((unsigned)buffer.size());
                for (int c = 0; c < count; ++c) buffer[(size_t)c] = random.letter();
                expected.append(buffer, 0, (size_t)count);
                Result<long> ticket =
                    writes.write(handle, reinterpret_cast<const unsigned char*>(buffer.data()), count, "C:OUT");
                ASSERT_TRUE(ticket.is_ok()) << ticket.status().message();
                tickets[k % 3] = ticket.value();
            }
            EXPECT_TRUE(writes.finish().is_ok());
        }
        close(handle);
        EXPECT_TRUE(read_file(path) == expected) << "round " << round;
    }
}

// A write that fails on the helper (the handle is open for reading) stops the next call,
// as write_or_fail stops, and so does finish.
TEST(WriteBehind, AFailedWriteStopsTheNextCall) {
    WorkerPool pool(0);
    TempDir dir;
    write_file(dir.file("IN"), "x");
    const int handle = open(dir.file("IN").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    const std::string message = "Output error on C:IN channel " + std::to_string(handle) + ".\n";
    {
        WriteBehind writes(pool);
        const unsigned char data[4] = {'a', 'b', 'c', 'd'};
        Result<long> first = writes.write(handle, data, 4, "C:IN");
        ASSERT_TRUE(first.is_ok());
        writes.wait_for(first.value());
        Result<long> second = writes.write(handle, data, 4, "C:IN");
        ASSERT_FALSE(second.is_ok());
        EXPECT_EQ(second.status().exit_code(), 4);
        EXPECT_EQ(second.status().message().substr(0, message.size()), message);
        const Status finished = writes.finish();
        EXPECT_TRUE(finished.stopped());
        EXPECT_EQ(finished.message().substr(0, message.size()), message);
    }
    close(handle);
}

}  // namespace
