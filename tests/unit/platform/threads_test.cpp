// The worker thread count from MORVA_THREADS and the cores.
#include "platform/threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

using namespace morva;

namespace {

// Checks how read_worker_threads() turns MORVA_THREADS into the count that worker_threads()
// returns. The count is held between reads, so each test sets the variable, reads it in and only
// then asks. The expected default is worked out here from the cores this process may run on,
// capped at default_worker_threads.
int expected_default() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    int cores = CPU_COUNT(&set);
    return cores < default_worker_threads ? cores : default_worker_threads;
}

class WorkerThreadsTest : public ::testing::Test {
protected:
    // The variable goes first and is then read again; otherwise the held count would pass to the
    // next test.
    void TearDown() override { unsetenv("MORVA_THREADS"); read_worker_threads(); }
};

TEST_F(WorkerThreadsTest, DefaultsToTheUsableCoresAtMostSixteen) {
    unsetenv("MORVA_THREADS");
    read_worker_threads();
    EXPECT_EQ(worker_threads(), expected_default());
    EXPECT_GE(worker_threads(), 1);
    EXPECT_LE(worker_threads(), default_worker_threads);
}

TEST_F(WorkerThreadsTest, TakesAWholeNumberAndCapsTheLargeOnes) {
    // Blanks around a number are allowed, 64 is kept and 65 is capped. A number too long for an
    // integer type is capped as well, not taken as bad.
    const struct {
        const char* text;
        int threads;
    } cases[] = {
        {"1", 1}, {"3", 3}, {" 8 ", 8}, {"16", 16}, {"40", 40}, {"64", 64}, {"65", max_worker_threads},
        {"99999999999999999999999", max_worker_threads},
    };
    for (const auto& c : cases) {
        setenv("MORVA_THREADS", c.text, 1);
        read_worker_threads();
        EXPECT_EQ(worker_threads(), c.threads) << "MORVA_THREADS='" << c.text << "'";
    }
}

TEST_F(WorkerThreadsTest, BadValuesFallBackToTheDefault) {
    // A sign, a fraction or trailing letters make the whole text bad: "4x" does not count as 4.
    for (const char* text : {"", "0", "-2", "+4", "abc", "4x", "2.5", "  "}) {
        setenv("MORVA_THREADS", text, 1);
        read_worker_threads();
        EXPECT_EQ(worker_threads(), expected_default()) << "MORVA_THREADS='" << text << "'";
    }
}

// A change of the variable during a run does not change the count the run's steps see.
TEST_F(WorkerThreadsTest, TheCountIsHeldUntilReadAgain) {
    setenv("MORVA_THREADS", "3", 1);
    read_worker_threads();
    setenv("MORVA_THREADS", "5", 1);
    EXPECT_EQ(worker_threads(), 3);
    read_worker_threads();
    EXPECT_EQ(worker_threads(), 5);
}

}  // namespace
