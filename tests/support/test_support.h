// Shared helpers for the tests: a fresh temporary directory, running the real binary
// in it, and reading and writing fixture files.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

// A deterministic generator of test data (the same seed, the same data on every machine).
class Random {
public:
    explicit Random(unsigned seed) : state_(seed) {}
    unsigned next(unsigned limit) {
        state_ = state_ * 1103515245u + 12345u;
        return (state_ >> 8) % limit;
    }
    char letter() { return (char)('a' + next(26)); }

private:
    unsigned state_;
};

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Makes a subdirectory and returns its path.
    std::string subdir(const std::string& name) const;

private:
    std::string path_;
};

struct RunResult {
    std::string out;
    std::string err;
    int exit_code = -1;
    // The child's peak resident memory in KiB (its maximum resident set size).
    long peak_memory_kib = 0;
    // The processor time the child used, in user mode and in the system, in seconds.
    double user_seconds = 0;
    double system_seconds = 0;
    // Regular files left in the working directory (name -> contents).
    std::map<std::string, std::string> files;
};

struct RunOptions {
    RunOptions() = default;
    RunOptions(std::vector<std::string> arguments, std::string standard_input = "",
               std::vector<std::pair<std::string, std::string>> environment = {})
        : args(std::move(arguments)), input(std::move(standard_input)), env(std::move(environment)) {}
    std::vector<std::string> args;
    std::string input;                                        // standard input
    std::vector<std::pair<std::string, std::string>> env;    // extra variables (MORVA_DRIVES ...)
    int timeout_seconds = 120;
};

// Runs the built morva binary with the working directory dir, and hands back what it did.
RunResult run_morva(const TempDir& dir, const RunOptions& options);
// Runs the test build of the binary with the fault MORVA_FAULT=fault ("write:12:short");
// marker, when given, names a file (outside dir) created as the fault springs.
RunResult run_faulty_morva(const TempDir& dir, const RunOptions& options, const std::string& fault,
                           const std::string& marker = "");
// Runs any program the same way (argv[0] is the program).
RunResult run_program(const TempDir& dir, const std::vector<std::string>& argv, const RunOptions& options);

// count 100-byte records whose first byte, one of four values ('0'-'3'), is the key: most
// keys tie.
std::vector<std::string> tied_records(int count, unsigned seed);

// count fixed records of 100 bytes from a deterministic generator (seed), and such
// records sorted as a job with the whole record as a binary, descending key orders them.
std::string random_records(int count, unsigned seed);
std::string sorted_records(const std::string& records);

// Lines ended by CR LF, one after another.
std::string joined(const std::vector<std::string>& lines);

// Console text with the elapsed seconds made N ("Elapsed time (Total) N seconds.").
std::string without_seconds(const std::string& out);

// A run with several threads against the run of the same job with one: the same exit code,
// console output (but for the seconds) and files, byte for byte. what names the case.
void expect_same_as_one_thread(const RunResult& one, const RunResult& many, const std::string& what);

// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose own work counts in
// a child's memory and processor time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);
bool file_exists(const std::string& path);

// Path of a file in the source tree, and of the real-world fixtures in tests/data
// (shared_data_path("dbf/dbase_03.dbf")).
std::string source_path(const std::string& relative);
std::string shared_data_path(const std::string& relative);

// The FoxPro table of the test data (kind 0xF5: its memo file must lie beside it), or a
// larger table made of its records `copies` times over.
std::string dbase_f5_table(int copies);

// The banner the run driver prints first: eighteen line feeds and two lines.
std::string banner_text();

// What the console channel prints when no user input or output routine is linked.
extern const std::string console_input_notice;
extern const std::string console_output_notice;

// Runs body in a child process with stdin fed from input, capturing stdout and stderr;
// for unit tests of routines that read the console or end the process.
RunResult run_in_child(const std::string& input, void (*body)(void*), void* context);

// Writes a job parameter block as "SORTPARM.DAT" would hold it, so a test can run a job
// with -R without the dialogue. The block is encoded as a save encodes it.
namespace morva {
struct SortParameters;
class Status;
}
using namespace morva;
void write_parameter_file(const std::string& path, const morva::SortParameters& block);

// The record a saved block holds (10,532 bytes), read without checking it; false when the
// bytes are of another size.
bool read_parameter_block(const std::string& bytes, morva::SortParameters* block);

// Checks that stopped is the stop of a look-up of what that failed with EIO: exit code 4,
// on standard error, "Unable to look up <what>.  Processing Terminated." and the error text.
// label names the case in a failure.
void expect_lookup_stop(const morva::Status& stopped, const std::string& what, const std::string& label);

// A sound block of a new sort job (method 's' or 'q'): one 10-byte character key on fixed
// records of 80 bytes, C:IN.DAT to C:OUT.DAT, work files on drive C, as the dialogue leaves it.
void fill_fixed_sort_block(morva::SortParameters* block, char method);
