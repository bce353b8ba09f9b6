#include <gtest/gtest.h>
TEST(SlurmSpreadSort, Placeholder) { GTEST_SKIP(); }
