// Checks of the Status and Result a routine returns, for unit tests that call it directly.
#pragma once
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>

#include "platform/status.h"

// The run goes on after the routine.
#define EXPECT_GOES_ON(expression)                                                  \
    do {                                                                            \
        const ::morva::Status morva_check_ = (expression);                          \
        EXPECT_TRUE(morva_check_.is_ok()) << "stopped: " << morva_check_.message(); \
    } while (0)

// The routine stops the run with the exit code and a message that the regular expression
// matches somewhere in (as a death test matches what the process printed).
#define EXPECT_STOPS(expression, code, pattern)                               \
    do {                                                                      \
        const ::morva::Status morva_check_ = (expression);                    \
        EXPECT_TRUE(morva_check_.stopped()) << "went on";                     \
        EXPECT_EQ(morva_check_.exit_code(), (code));                          \
        EXPECT_TRUE(std::regex_search(morva_check_.message(), std::regex((pattern), std::regex::extended))) \
            << "message: " << morva_check_.message();                        \
    } while (0)

// A Result's value; a stop fails the test (and gives the value's start state).
template <typename T>
T value_of(morva::Result<T> result) {
    EXPECT_TRUE(result.is_ok()) << "stopped: " << result.status().message();
    return std::move(result.value());
}

// The status of a Result, for EXPECT_STOPS.
template <typename T>
morva::Status status_of(const morva::Result<T>& result) {
    return result.status();
}
inline morva::Status status_of(const morva::Status& status) { return status; }
