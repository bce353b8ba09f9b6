// The memory figure of the plan: MORVA_MEMORY as given, of any size, or the machine's.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

using namespace morva;

namespace {

// Checks that physical_memory() follows MORVA_MEMORY when it is set and equals machine_memory()
// when it is not, and that cgroup_memory_limit() finds the least limit on a cgroup's path. The
// fixture saves the variable and puts it back, as the tests change the environment of the whole
// process. The cgroup test works without it, on a small tree of limit files in a temporary
// directory.
class MemoryFigure : public ::testing::Test {
protected:
    void SetUp() override {
        const char* given = std::getenv("MORVA_MEMORY");
        had_ = given != nullptr;
        // Copied, because a later setenv may overwrite or release the text getenv points to.
        if (had_) saved_ = given;
    }
    void TearDown() override {
        // A variable that was set but empty is restored as empty, not removed.
        if (had_)
            setenv("MORVA_MEMORY", saved_.c_str(), 1);
        else
            unsetenv("MORVA_MEMORY");
    }

private:
    bool had_ = false;
    std::string saved_;
};

// The cases straddle the largest 32-bit signed value, 2147483647, where a narrower type would
// overflow; a negative figure becomes 0.
TEST_F(MemoryFigure, MorvaMemoryIsTakenAsGivenBeyond2GB) {
    const struct {
        const char* text;
        int64_t figure;
    } cases[] = {
        {"6300000", 6300000},
        {"2147483647", 2147483647},
        {"2147483648", 2147483648LL},
        {"40000000000", 40000000000LL},
        {"0", 0},
        {"-5", 0},
    };
    for (const auto& c : cases) {
        setenv("MORVA_MEMORY", c.text, 1);
        EXPECT_EQ(physical_memory(), c.figure) << c.text;
    }
}

TEST_F(MemoryFigure, WithoutMorvaMemoryTheMachineIsMeasuredAsItIs) {
    unsetenv("MORVA_MEMORY");
    EXPECT_GT(physical_memory(), 0);
    EXPECT_EQ(physical_memory(), machine_memory());
}

}  // namespace

namespace {

// The cgroup limits under a made-up hierarchy: the process's own cgroup and those above it.
TEST(CgroupMemoryLimit, TheLeastLimitOfTheOwnCgroupAndThoseAboveIt) {
    TempDir root;
    auto limit_file = [&root](const std::string& relative, const std::string& text) {
        std::string path = root.path();
        for (size_t at = 0, slash; (slash = relative.find('/', at)) != std::string::npos; at = slash + 1) {
            path += "/" + relative.substr(at, slash - at);
            // The result is ignored since an earlier call may have made the directory. For
            // "a/b/memory.max" the loop makes a, then a/b, and leaves the last part as the file's
            // name.
            mkdir(path.c_str(), 0700);
        }
        write_file(root.path() + "/" + relative, text);
    };
    limit_file("a/b/memory.max", "300000000\n");
    limit_file("a/memory.max", "max\n");
    limit_file("lower/inner/memory.max", "900000000\n");
    limit_file("lower/memory.max", "500000000\n");
    limit_file("memory/job/memory.limit_in_bytes", "200000000\n");
    limit_file("memory/memory.limit_in_bytes", "9223372036854771712\n");
    limit_file("memory/free/memory.limit_in_bytes", "9223372036854771712\n");
    const struct {
        const char* what;
        const char* own;
        int64_t limit;
    } cases[] = {
        {"unified: its own limit", "0::/a/b\n", 300000000},
        {"unified: a lower limit above it", "0::/lower/inner\n", 500000000},
        {"unified: none set", "0::/\n", -1},
        {"unified: a cgroup without the file", "0::/elsewhere\n", -1},
        {"version 1: the memory hierarchy's", "4:memory:/job\n0::/\n", 200000000},
        {"version 1: no limit is the largest number", "4:memory:/free\n", 9223372036854771712},
        {"version 1 among other controllers", "3:cpu,memory:/job\n", 200000000},
        {"other controllers only", "2:cpu:/a/b\n", -1},
        {"a path that climbs out", "0::/../../a/b\n", -1},
        {"nothing", "", -1},
    };
    // For /lower/inner the limits are 900000000 and, above it, 500000000, so the lesser one is
    // expected; "max" sets no limit, and -1 means none was found.
    for (const auto& c : cases) EXPECT_EQ(cgroup_memory_limit(root.path(), c.own), c.limit) << c.what;
}

}  // namespace
