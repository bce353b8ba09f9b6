// The memory figure of the plan: MORVA_MEMORY as given, of any size, or the machine's.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace morva;

namespace {

class MemoryFigure : public ::testing::Test {
protected:
    void SetUp() override {
        const char* given = std::getenv("MORVA_MEMORY");
        had_ = given != nullptr;
        if (had_) saved_ = given;
    }
    void TearDown() override {
        if (had_)
            setenv("MORVA_MEMORY", saved_.c_str(), 1);
        else
            unsetenv("MORVA_MEMORY");
    }

private:
    bool had_ = false;
    std::string saved_;
};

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

TEST_F(MemoryFigure, WithoutMorvaMemoryTheMachineIsMeasuredUpToTodaysCeiling) {
    unsetenv("MORVA_MEMORY");
    EXPECT_GT(physical_memory(), 0);
    EXPECT_LE(physical_memory(), measured_memory_ceiling);
    const int64_t machine = machine_memory();
    EXPECT_EQ(physical_memory(), machine < measured_memory_ceiling ? machine : measured_memory_ceiling);
}

}  // namespace
