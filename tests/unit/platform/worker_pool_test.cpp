// The worker pool: every task of a group has run when finish returns, tasks may hand out
// further tasks, split covers its range once, helpers run beside the caller, and the
// pool holds the thread count it read.
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/threads.h"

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

// A helper's loop runs beside the caller; helpers that have returned are taken again, and
// several run at once, each joined on its own.
TEST(WorkerPool, HelpersRunTheirLoopsBesideTheCallerAndAreJoinedEachOnItsOwn) {
    WorkerPool pool(1);
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> go{0};
        std::atomic<int> ran{0};
        std::vector<WorkerPool::Helper> helpers;
        for (int k = 0; k < 4; ++k)
            helpers.push_back(pool.start_helper([&] {
                // Each waits for the caller: all four run at once, none on the caller's thread.
                while (go.load() == 0) std::this_thread::yield();
                ++ran;
            }));
        go = 1;
        for (const WorkerPool::Helper& helper : helpers) pool.join_helper(helper);
        EXPECT_EQ(ran.load(), 4) << "round " << round;
    }
    // A helper whose loop comes late is joined once it has run.
    std::atomic<bool> done{false};
    WorkerPool::Helper late = pool.start_helper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
    });
    pool.join_helper(late);
    EXPECT_TRUE(done.load());
}

TEST(WorkerPool, TheRunsPoolHoldsTheThreadCountReadOnce) {
    setenv("MORVA_THREADS", "3", 1);
    read_worker_threads();
    WorkerPool pool;
    setenv("MORVA_THREADS", "7", 1);
    read_worker_threads();
    EXPECT_EQ(pool.threads(), 3);
    EXPECT_EQ(WorkerPool(0).threads(), 1);
    unsetenv("MORVA_THREADS");
    read_worker_threads();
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
