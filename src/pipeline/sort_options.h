// The command line of morva-sort: the options of the usual Unix sort filter, read into
// one description of the job.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace morva {

// How a key's text is ordered.
enum class KeyOrder : uint8_t { text, numeric, general_numeric, human_numeric, month, version, random };

// Which bytes a key's text comparison skips.
enum class KeyIgnore : uint8_t { none, nondictionary, nonprinting };

// One -k key (or the whole line when no key is given). Field and character numbers are
// counted from 0 here; end_char 0 means the end of end_field, end_field -1 the line's end.
struct PipeKey {
    int64_t start_field = 0;
    int64_t start_char = 0;
    int64_t end_field = -1;
    int64_t end_char = 0;
    bool skip_start_blanks = false;
    bool skip_end_blanks = false;
    KeyOrder order = KeyOrder::text;
    KeyIgnore ignore = KeyIgnore::none;
    bool fold_case = false;
    bool reverse = false;
    bool random = false;   // -R (also with -V, which it may be combined with)
    bool version = false;  // -V
    // The ordering letters as typed, for the refusal of combinations.
    bool has_n = false, has_g = false, has_h = false, has_M = false;
    bool inherited = false;  // a -k key without options of its own, which took the global ones
    bool obsolete = false;   // given as +POS1 [-POS2]
    bool any_option() const;
};

// One --key-bytes key of fixed records: bytes [start, start + length) read by one of the
// record sort's own key types (its type code, as the key dialogue binds its letter).
struct ByteKey {
    int start = 0;  // counted from 0
    int length = 0;
    char type = 'C';
    bool descending = false;
};

struct PipeOptions {
    std::vector<PipeKey> keys;
    bool keys_given = false;      // -k or +POS keys (else keys holds at most the whole line)
    PipeKey global;               // the ordering options given outside -k
    bool stable = false;          // -s
    bool unique = false;          // -u
    bool merge = false;           // -m
    int check = 0;                // 0, 'c' (report the first disorder) or 'C' (quiet)
    bool zero_terminated = false;  // -z
    int tab = -1;                 // -t: the byte, or -1 for blank-to-nonblank fields
    std::string output;           // -o, empty for standard output
    bool has_output = false;
    std::vector<std::string> temp_dirs;  // -T, in the order given
    int64_t buffer_size = 0;      // -S in bytes, 0 when not given
    int parallel = 0;             // --parallel, 0 when not given
    int batch_size = 16;          // --batch-size
    std::string random_source;    // --random-source
    std::string compress_program;  // --compress-program
    std::string files0_from;      // --files0-from
    bool has_files0_from = false;
    bool debug = false;
    int record_length = 0;        // --record-length: records of that many bytes, no line ends; 0: lines
    std::vector<ByteKey> byte_keys;  // --key-bytes, in the order given
    std::vector<std::string> files;
};

// Reads argv as the sort filter does; prints the refusal as "morva-sort: ..." and ends the
// process with the filter's exit code on a bad command line, and prints --help or --version.
PipeOptions parse_pipe_options(int argc, char** argv);

// The quoting of a name in messages: the locale's curved quotes in a UTF-8 locale, else '...'.
std::string quoted(const std::string& text);

// Prints "morva-sort: message" and ends the process with code.
[[noreturn]] void pipe_fail(const std::string& message, int code = 2);

extern const char* const pipe_program_name;

}  // namespace morva
