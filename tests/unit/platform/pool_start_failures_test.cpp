// A pool whose threads cannot all be started: it keeps the first failed start as its stop
// and does not end the process; the workers it got (none included) still run every task,
// and a helper that could not be started is joined at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "fault_injection.h"
#include "platform/worker_pool.h"

using namespace morva;

namespace {

const char* const start_message = "Unable to start a thread.  Processing Terminated.\nResource temporarily unavailable\n";

TEST(PoolStartFailures, AWorkerNotStartedIsTheStopAndTheTasksStillRun) {
    const struct {
        const char* fault;
        int threads;  // the workers started, and the caller
    } cases[] = {{"thread:1:fail", 1}, {"thread:3:fail", 3}};
    for (const auto& c : cases) {
        Fault fault;
        ASSERT_TRUE(parse_fault(c.fault, &fault));
        install_fault(fault);
        {
            WorkerPool pool(4);
            remove_fault();
            const Status status = pool.start_status();
            EXPECT_TRUE(status.stopped()) << c.fault;
            EXPECT_EQ(status.exit_code(), 4) << c.fault;
            EXPECT_EQ(status.message(), start_message) << c.fault;
            EXPECT_EQ(status.stream(), MessageStream::error_stream) << c.fault;
            EXPECT_EQ(pool.threads(), c.threads) << c.fault;
            std::atomic<int> ran{0};
            WorkGroup group;
            for (int k = 0; k < 100; ++k) pool.submit(group, [&] { ++ran; });
            pool.finish(group);
            EXPECT_EQ(ran.load(), 100) << c.fault;
        }
    }
}

TEST(PoolStartFailures, AHelperNotStartedRunsNoLoopAndIsJoinedAtOnce) {
    WorkerPool pool(1);
    ASSERT_TRUE(pool.start_status().is_ok());
    Fault fault;
    ASSERT_TRUE(parse_fault("thread:2:fail", &fault));
    install_fault(fault);
    std::atomic<int> ran{0};
    // The first helper's loop holds its slot until released, so the second needs a thread
    // of its own rather than the first one's, finished.
    std::atomic<bool> release{false};
    WorkerPool::Helper first = pool.start_helper([&] {  // the first start since the fault was put
        while (!release.load()) std::this_thread::yield();
        ++ran;
    });
    WorkerPool::Helper second = pool.start_helper([&] { ++ran; });  // fails
    remove_fault();
    EXPECT_GE(first.slot, 0);
    EXPECT_EQ(second.slot, -1);
    release = true;
    pool.join_helper(first);
    pool.join_helper(second);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(pool.start_status().message(), start_message);
    // A later helper gets the slot the first one left.
    WorkerPool::Helper third = pool.start_helper([&] { ++ran; });
    EXPECT_EQ(third.slot, first.slot);
    pool.join_helper(third);
    EXPECT_EQ(ran.load(), 2);
}

}  // namespace
