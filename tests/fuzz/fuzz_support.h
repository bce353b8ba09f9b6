// Shared pieces of the fuzz targets: a run's end turned into an exception, a working
// directory of the target's own, and a failure that every fuzzer and the replay report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "keys/compare.h"
#include "platform/status.h"

// Thrown in place of ending the process when a routine ends the run.
struct RunEnded {
    int code;
};

// Once per process: end_run throws RunEnded, standard input reads /dev/null (no question
// waits), and the working directory is a fresh temporary directory.
void fuzz_setup();

// Writes the bytes to a file of the working directory.
void write_fuzz_file(const char* name, const uint8_t* data, size_t size);

// Closes every descriptor above those open at fuzz_setup (a run ended with files open).
void close_stray_files();

// Runs body; false when it ended the run, or returned a stopped Status (or Result).
// Files it left open are closed.
inline bool goes_on(const morva::Status& status) { return status.is_ok(); }
template <typename T>
bool goes_on(const morva::Result<T>& result) {
    return result.is_ok();
}
template <typename Body>
bool runs_to_end(Body body) {
    try {
        bool went_on = true;
        if constexpr (std::is_void_v<decltype(body())>) body();
        else went_on = goes_on(body());
        if (!went_on) close_stray_files();
        return went_on;
    } catch (const RunEnded&) {
        close_stray_files();
        return false;
    }
}

// A property of the input does not hold: reported as a crash.
[[noreturn]] void fuzz_fail(const char* what);

// The order of records under the comparator's keys: it gives 0 for a record and
// itself and opposite signs for the two orders of a pair; wherever the key prefix images of
// two records differ, their order is the comparator's; equal images that settle ties mean
// equal records. transitive: also checks that a <= b <= c gives a <= c.
void check_record_order(const morva::Comparator& comparator, const unsigned char* const* records, int count,
                        bool transitive);
