// The worker pool: every task of a group has run when finish returns, tasks may hand out
// further tasks, split covers its range once, and the run's shared pool is kept.
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace morva;

namespace {

TEST(WorkerPool, FinishReturnsOnceEveryTaskOfTheGroupAndTheTasksTheyHandOutHaveRun) {
    WorkerPool pool(3);
    WorkGroup group;
    std::atomic<int> ran{0};
    for (int k = 0; k < 50; ++k) {
        pool.submit(group, [&] {
            ++ran;
            pool.submit(group, [&] { ++ran; });
        });
    }
    pool.finish(group);
    EXPECT_EQ(ran.load(), 100);
}

TEST(WorkerPool, TasksThatWaitForTasksOfTheirOwnAllFinish) {
    // More waiting tasks than workers: each waits in finish for tasks it handed out, which
    // must still run (on a waiting thread when no worker is free).
    WorkerPool pool(3);
    for (int round = 0; round < 20; ++round) {
        WorkGroup outer;
        std::atomic<int> ran{0};
        for (int k = 0; k < 12; ++k) {
            pool.submit(outer, [&] {
                WorkGroup inner;
                for (int j = 0; j < 10; ++j) pool.submit(inner, [&] { ++ran; });
                pool.finish(inner);
                ++ran;
            });
        }
        pool.finish(outer);
        ASSERT_EQ(ran.load(), 132) << "round " << round;
    }
}

TEST(WorkerPool, WithoutWorkersTheWaitingCallerRunsEveryTask) {
    WorkerPool pool(0);
    WorkGroup group;
    int ran = 0;
    for (int k = 0; k < 5; ++k) pool.submit(group, [&] { ++ran; });
    pool.finish(group);
    EXPECT_EQ(ran, 5);
}

TEST(WorkerPool, SplitGivesEveryEntryToOnePieceOnce) {
    WorkerPool pool(4);
    for (int32_t hi : {1, 99, 100, 101, 1000}) {
        std::vector<std::atomic<int>> seen((size_t)hi + 1);
        pool.split(1, hi, 100, [&](int32_t a, int32_t b) {
            EXPECT_LE(b - a + 1, 100);
            for (int32_t k = a; k <= b; ++k) ++seen[(size_t)k];
        });
        for (int32_t k = 1; k <= hi; ++k) EXPECT_EQ(seen[(size_t)k].load(), 1) << hi << " " << k;
    }
}

TEST(WorkerPool, TheSharedPoolIsKeptForTheSameCountAndMadeAnewForAnother) {
    WorkerPool& first = shared_worker_pool(2);
    EXPECT_EQ(&shared_worker_pool(2), &first);
    WorkerPool& other = shared_worker_pool(3);
    WorkGroup group;
    std::atomic<int> ran{0};
    for (int k = 0; k < 10; ++k) other.submit(group, [&] { ++ran; });
    other.finish(group);
    EXPECT_EQ(ran.load(), 10);
}

// Two threads hand a turn back and forth through one HandOff; some hand-overs come late, so
// the waiter has gone to sleep by then. A notify lost between a waiter's last look and its
// sleep would leave the test hanging.
TEST(HandOff, WaitersThatHaveGoneToSleepAreWokenByTheNextChange) {
    HandOff hand_off;
    std::atomic<int> turn{0};
    constexpr int rounds = 400;
    auto play = [&](int first) {
        for (int k = first; k < rounds; k += 2) {
            hand_off.wait([&] { return turn.load(std::memory_order_acquire) == k; });
            if (k % 40 < 2) std::this_thread::sleep_for(std::chrono::milliseconds(3));
            turn.store(k + 1, std::memory_order_release);
            hand_off.notify();
        }
    };
    std::thread other(play, 1);
    play(0);
    other.join();
    EXPECT_EQ(turn.load(), rounds);
}

// Several waiters on one HandOff, each for a value of its own, as the blocks of a ring are
// waited for: each returns once its value has come, however long that takes.
TEST(HandOff, EachOfSeveralWaitersReturnsOnceWhatItWaitsForHolds) {
    HandOff hand_off;
    std::atomic<int> count{0};
    std::vector<std::atomic<int>> seen(6);
    std::vector<std::thread> waiters;
    for (int w = 0; w < 6; ++w)
        waiters.emplace_back([&, w] {
            hand_off.wait([&] { return count.load(std::memory_order_acquire) > w; });
            seen[(size_t)w] = count.load();
        });
    for (int k = 1; k <= 6; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count.store(k, std::memory_order_release);
        hand_off.notify();
    }
    for (std::thread& waiter : waiters) waiter.join();
    for (int w = 0; w < 6; ++w) EXPECT_GT(seen[(size_t)w].load(), w) << "waiter " << w;
}

}  // namespace
