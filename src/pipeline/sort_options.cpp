/*
 * Turns the command line of the sort filter into one PipeOptions value, and holds the failure
 * routine that removes the work files, prints one message and exits. parse_pipe_options walks the
 * arguments once, sending short and long options alike through one handler that fills in the
 * options or calls a parser for the argument. Only after the whole line is read does it hand the
 * global ordering options down to keys without their own, settle each key's kind of ordering and
 * check the options against each other. A refused argument ends the process inside pipe_fail, so a
 * caller that gets a value back holds a checked one.
 */
#include "pipeline/sort_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <sys/resource.h>
#include <unistd.h>

#include "pipeline/work_files.h"
#include "keys/key_types.h"
#include "platform/memory.h"
#include "platform/system_calls.h"
#include "platform/version.h"

namespace morva {

// Starts each message of pipe_fail. The help text and print_version spell the name out themselves,
// so a change here has to be made there too.
const char* const pipe_program_name = "morva-sort";

// Leaves out reverse on purpose of its callers: -r alone must not create a whole-line key, and
// --key-bytes accepts a global -r. The loop that hands global options to keys therefore tests
// reverse separately.
bool PipeKey::any_option() const {
    return skip_start_blanks || skip_end_blanks || order != KeyOrder::text || ignore != KeyIgnore::none ||
           fold_case || random || version || has_n || has_g || has_h || has_M;
}

// nl_langinfo answers for the locale in force at the call, so the curly quotes (three bytes each
// in UTF-8) appear only once setlocale has chosen a UTF-8 locale. In any other codeset the plain
// apostrophe is used, which is a single ASCII byte.
std::string quoted(const std::string& text) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset && std::strcmp(codeset, "UTF-8") == 0) return "\xe2\x80\x98" + text + "\xe2\x80\x99";
    return "'" + text + "'";
}

// Does not return, and the parsers here depend on that: they go on after a failed check without a
// return of their own. The work files go first, since nothing after the exit would remove them.
void pipe_fail(const std::string& message, int code) {
    remove_all_work_files();
    std::string line = std::string(pipe_program_name) + ": " + message + "\n";
    // The message goes straight to descriptor 2 in one call, past the stdio buffers. A failed
    // write changes nothing, as the exit status still reports the failure.
    if (::write(2, line.data(), line.size()) < 0) {
    }
    std::exit(code);
}

namespace {

// For mistakes in the shape of the command line, such as an unknown option or a missing argument.
// Bad values of known options go to pipe_fail directly, without the hint about --help.
[[noreturn]] void usage_fail(const std::string& message) {
    pipe_fail(message + "\nTry '" + std::string(pipe_program_name) + " --help' for more information.");
}

// Printed as it stands by --help. The ranges 1-4096 and 1-255 and the list of TYPE letters repeat
// largest_record, longest_key and byte_key_letters below, so these must change together.
const char help_text[] =
    "Usage: morva-sort [OPTION]... [FILE]...\n"
    "  or:  morva-sort [OPTION]... --files0-from=F\n"
    "Write sorted concatenation of all FILE(s) to standard output.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "Mandatory arguments to long options are mandatory for short options too.\n"
    "Ordering options:\n"
    "\n"
    "  -b, --ignore-leading-blanks  ignore leading blanks\n"
    "  -d, --dictionary-order      consider only blanks and alphanumeric characters\n"
    "  -f, --ignore-case           fold lower case to upper case characters\n"
    "  -g, --general-numeric-sort  compare according to general numerical value\n"
    "  -i, --ignore-nonprinting    consider only printable characters\n"
    "  -M, --month-sort            compare (unknown) < 'JAN' < ... < 'DEC'\n"
    "  -h, --human-numeric-sort    compare human readable numbers (e.g., 2K 1G)\n"
    "  -n, --numeric-sort          compare according to string numerical value\n"
    "  -R, --random-sort           shuffle, but group identical keys.  See shuf(1)\n"
    "      --random-source=FILE    get random bytes from FILE\n"
    "  -r, --reverse               reverse the result of comparisons\n"
    "      --sort=WORD             sort according to WORD:\n"
    "                                general-numeric -g, human-numeric -h, month -M,\n"
    "                                numeric -n, random -R, version -V\n"
    "  -V, --version-sort          natural sort of (version) numbers within text\n"
    "\n"
    "Other options:\n"
    "\n"
    "      --batch-size=NMERGE   merge at most NMERGE inputs at once;\n"
    "                            for more use temp files\n"
    "  -c, --check, --check=diagnose-first  check for sorted input; do not sort\n"
    "  -C, --check=quiet, --check=silent  like -c, but do not report first bad line\n"
    "      --compress-program=PROG  compress temporaries with PROG;\n"
    "                              decompress them with PROG -d\n"
    "      --debug               annotate the part of the line used to sort,\n"
    "                              and warn about questionable usage to stderr\n"
    "      --files0-from=F       read input from the files specified by\n"
    "                            NUL-terminated names in file F;\n"
    "                            If F is - then read names from standard input\n"
    "  -k, --key=KEYDEF          sort via a key; KEYDEF gives location and type\n"
    "  -m, --merge               merge already sorted files; do not sort\n"
    "  -o, --output=FILE         write result to FILE instead of standard output\n"
    "  -s, --stable              stabilize sort by disabling last-resort comparison\n"
    "  -S, --buffer-size=SIZE    use SIZE for main memory buffer\n"
    "  -t, --field-separator=SEP  use SEP instead of non-blank to blank transition\n"
    "  -T, --temporary-directory=DIR  use DIR for temporaries, not $TMPDIR or /tmp;\n"
    "                              multiple options specify multiple directories\n"
    "      --parallel=N          change the number of sorts run concurrently to N\n"
    "  -u, --unique              with -c, check for strict ordering;\n"
    "                              without -c, output only the first of an equal run\n"
    "  -z, --zero-terminated     line delimiter is NUL, not newline\n"
    "      --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "KEYDEF is F[.C][OPTS][,F[.C][OPTS]] for start and stop position, where F is a\n"
    "field number and C a character position in the field; both are origin 1, and\n"
    "the stop position defaults to the line's end.  If neither -t nor -b is in\n"
    "effect, characters in a field are counted from the beginning of the preceding\n"
    "whitespace.  OPTS is one or more single-letter ordering options [bdfgiMhnRrV],\n"
    "which override global ordering options for that key.  If no key is given, use\n"
    "the entire line as the key.  Use --debug to diagnose incorrect key usage.\n"
    "\n"
    "SIZE may be followed by the following multiplicative suffixes:\n"
    "% 1% of memory, b 1, K 1024 (default), and so on for M, G, T, P, E, Z, Y.\n"
    "\n"
    "*** WARNING ***\n"
    "The locale specified by the environment affects sort order.\n"
    "Set LC_ALL=C to get the traditional sort order that uses\n"
    "native byte values.\n"
    "\n"
    "MORVA_MEMORY, when set, is the physical memory (in bytes) that % and the default\n"
    "buffer size are taken from; MORVA_THREADS the default number of sorts run at once.\n"
    "\n"
    "Fixed records (each option is taken only when spelt out whole):\n"
    "\n"
    "      --record-length=N     the input is records of N bytes (1-4096) without\n"
    "                              line ends, and so is the output\n"
    "      --key-bytes=START,LENGTH,TYPE[,D]  a key of LENGTH bytes (1-255) from byte\n"
    "                              START (the first byte is 1), compared as morva\n"
    "                              compares a field of that TYPE: B binary, C characters,\n"
    "                              D double, F float, I 16-bit and L 32-bit integer,\n"
    "                              N numeral, P packed decimal, T logical, U characters\n"
    "                              without case; D descending; several keys are\n"
    "                              compared in turn; needs --record-length, and takes\n"
    "                              no -k and no ordering option but -r\n"
    "Records equal by their keys are compared byte by byte, unless -s or -u is given.\n";

// The codes start at 256, above any value of a character, because the handler in
// parse_pipe_options switches on short option letters and these codes in the same switch. A long
// option with a short twin carries the letter itself as its code.
enum LongCode {
    opt_check = 256, opt_compress, opt_debug, opt_files0, opt_random_source, opt_sort, opt_batch, opt_parallel,
    opt_help, opt_version, opt_record_length, opt_key_bytes
};

// One row of the long option table. The code is passed to the same handler as the short options,
// so a new row needs a case there unless it reuses a letter.
struct LongOption {
    const char* name;
    int has_arg;  // 0 none, 1 required, 2 optional
    int code;
    bool whole = false;  // taken only when spelt out whole: no abbreviation of the common
                         // options becomes ambiguous by it
};

// In the order their ambiguities are listed.
const LongOption long_options[] = {
    {"ignore-leading-blanks", 0, 'b'}, {"check", 2, opt_check}, {"compress-program", 1, opt_compress},
    {"debug", 0, opt_debug}, {"dictionary-order", 0, 'd'}, {"ignore-case", 0, 'f'},
    {"files0-from", 1, opt_files0}, {"general-numeric-sort", 0, 'g'}, {"ignore-nonprinting", 0, 'i'},
    {"key", 1, 'k'}, {"merge", 0, 'm'}, {"month-sort", 0, 'M'}, {"numeric-sort", 0, 'n'},
    {"human-numeric-sort", 0, 'h'}, {"version-sort", 0, 'V'}, {"random-sort", 0, 'R'},
    {"random-source", 1, opt_random_source}, {"sort", 1, opt_sort}, {"output", 1, 'o'},
    {"reverse", 0, 'r'}, {"stable", 0, 's'}, {"batch-size", 1, opt_batch}, {"buffer-size", 1, 'S'},
    {"field-separator", 1, 't'}, {"temporary-directory", 1, 'T'}, {"unique", 0, 'u'},
    {"zero-terminated", 0, 'z'}, {"parallel", 1, opt_parallel}, {"help", 0, opt_help},
    {"version", 0, opt_version}, {"record-length", 1, opt_record_length, true},
    {"key-bytes", 1, opt_key_bytes, true},
};

// Short options and whether each takes an argument.
int short_option_arg(char c) {
    // The answer is 1 for an option with an argument, 0 for one without and -1 for an unknown
    // letter. Digits are unknown here, so an argument such as -2 is accepted only right after an
    // old +POS start, where parse_old_end takes it.
    switch (c) {
    case 'k': case 'o': case 'S': case 't': case 'T': case 'y': return 1;
    case 'b': case 'c': case 'C': case 'd': case 'f': case 'g': case 'h': case 'i': case 'm':
    case 'M': case 'n': case 'r': case 'R': case 's': case 'u': case 'V': case 'z': return 0;
    default: return -1;
    }
}

// Sets an ordering letter on key; start says whether 'b' belongs to the key's start.
bool set_order_letter(PipeKey& key, char c, bool start, bool global) {
    // Returns false for a letter that orders nothing, which is how the key parsers find the end of
    // the letters. The has_ flags remember each numeric kind given, because order keeps only the
    // last one and check_key_options has to see them all.
    switch (c) {
    case 'b':
        // A global b trims both ends. Within a key it belongs to the position it follows: -k2b,3
        // skips blanks at the start only, -k2,3b at the end only.
        if (global || start) key.skip_start_blanks = true;
        if (global || !start) key.skip_end_blanks = true;
        return true;
    case 'd': key.ignore = KeyIgnore::nondictionary; return true;
    // The dictionary order wins over the printable one whichever comes first: d overwrites i,
    // while i is taken only when nothing is set. Thus -di and -id both leave nondictionary.
    case 'i': if (key.ignore == KeyIgnore::none) key.ignore = KeyIgnore::nonprinting; return true;
    case 'f': key.fold_case = true; return true;
    case 'g': key.has_g = true; key.order = KeyOrder::general_numeric; return true;
    case 'h': key.has_h = true; key.order = KeyOrder::human_numeric; return true;
    case 'M': key.has_M = true; key.order = KeyOrder::month; return true;
    case 'n': key.has_n = true; key.order = KeyOrder::numeric; return true;
    case 'R': key.random = true; return true;
    case 'r': key.reverse = true; return true;
    case 'V': key.version = true; return true;
    default: return false;
    }
}

// A count of a key position: digits, saturated at the largest value.
bool read_count(const char*& p, int64_t& value) {
    // At least one digit is required, and p stays where it was when there is none, so the caller
    // can quote the text from that point.
    if (*p < '0' || *p > '9') return false;
    value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int digit = *p - '0';
        // The test is made before multiplying, so the signed value cannot overflow. Once saturated
        // it stays at INT64_MAX, since that is above the bound for each further digit; a field
        // number of thirty digits then means a very distant field, not an error.
        if (value > (INT64_MAX - digit) / 10) value = INT64_MAX;
        else value = value * 10 + digit;
    }
    return true;
}

// A -k argument refused as the reference command refuses it: the reason, then its own
// closing words and the argument quoted. The words are that command's diagnostics for a
// bad key argument, byte for byte, since scripts and the error table compare them; they
// name the -k argument, nothing else.
[[noreturn]] void refuse_key_argument(const std::string& argument, const char* why) {
    pipe_fail(std::string(why) + ": invalid field specification " + quoted(argument));
}

// Quotes only the rest of the argument from the place where a count was expected: for -k2.x that
// is x. refuse_key_argument quotes the argument whole.
[[noreturn]] void bad_count(const char* at, const char* why) {
    pipe_fail(std::string(why) + ": invalid count at start of " + quoted(at));
}

// Positions are counted from 1 in the text, but the start is stored from 0: 2.3,4.5 gives
// start_field 1, start_char 2, end_field 3 and end_char 5. The end character is kept as written
// because it is a count of characters into the field, that is, an exclusive bound.
void parse_key(const char* argument, PipeKey& key) {
    const char* p = argument;
    int64_t field = 0;
    if (!read_count(p, field)) bad_count(p, "invalid number at field start");
    if (field == 0) refuse_key_argument(argument, "field number is zero");
    key.start_field = field - 1;
    if (*p == '.') {
        ++p;
        int64_t ch = 0;
        if (!read_count(p, ch)) bad_count(p, "invalid number after '.'");
        if (ch == 0) refuse_key_argument(argument, "character offset is zero");
        key.start_char = ch - 1;
    }
    while (*p && set_order_letter(key, *p, true, false)) ++p;
    if (*p == ',') {
        ++p;
        int64_t end = 0;
        if (!read_count(p, end)) bad_count(p, "invalid number after ','");
        if (end == 0) refuse_key_argument(argument, "field number is zero");
        key.end_field = end - 1;
        // An end character of 0 stands for the whole end field. An explicit zero is accepted for
        // that reason, so -k1,2.0 means the same as -k1,2, while a zero start character is
        // refused.
        key.end_char = 0;
        if (*p == '.') {
            ++p;
            int64_t ch = 0;
            if (!read_count(p, ch)) bad_count(p, "invalid number after '.'");
            key.end_char = ch;
        }
        while (*p && set_order_letter(key, *p, false, false)) ++p;
    }
    // The letter loops stop at the first character they do not know, so whatever is left here is
    // neither a letter nor a comma in its place. A second comma, as in 1,2,3, ends up here too.
    if (*p) refuse_key_argument(argument, "stray character in field spec");
}

// F[.C] of the old form's +POS1 or -POS2 after its sign, moving p past it.
bool read_old_position(const char*& p, int64_t& field, int64_t& ch) {
    // A dot has to be followed by digits, so +1. is not a position. On failure p may already have
    // moved; both callers give up their own copy of it then.
    if (!read_count(p, field)) return false;
    if (*p == '.') {
        ++p;
        if (!read_count(p, ch)) return false;
    }
    return true;
}

// The old form +POS1 [-POS2], fields and characters from 0; false when text is not one.
bool parse_old_start(const char* text, PipeKey& key) {
    const char* p = text + 1;
    int64_t field = 0, ch = 0;
    if (!read_old_position(p, field, ch)) return false;
    // The key is built in a local copy and handed over only when the whole text fits, because a
    // text that does not fit is no error: the caller then takes +1x, for instance, as a file name.
    PipeKey k;
    k.obsolete = true;
    k.start_field = field;
    k.start_char = ch;
    while (*p && set_order_letter(k, *p, true, false)) ++p;
    if (*p) return false;
    key = k;
    return true;
}

bool parse_old_end(const char* text, PipeKey& key) {
    const char* p = text + 1;
    int64_t field = 0, ch = 0;
    if (!read_old_position(p, field, ch)) return false;
    // Works on a copy, so that a failed end leaves the start already read untouched. The caller
    // then keeps that key and reads the argument again as an ordinary option.
    PipeKey k = key;
    // -F ends before field F (from 0) starts; -F.C ends C characters into it.
    if (ch == 0) {
        // With +1 -2 the start field is 1 and the end field 2 - 1 = 1, the same bounds as -k2,2.
        // With +1 -2.3 the end is three characters into field 2 counted from 0, the same as
        // -k2,3.3.
        k.end_field = field - 1;
        k.end_char = 0;
        if (field == 0) {
            // The subtraction above gives -1 for field 0, and -1 is the end the whole-line key in
            // parse_pipe_options uses. Without this reset -0 would stretch the key to the line's
            // end.
            k.end_field = 0;  // an empty key at the line's start
            k.end_char = 0;
        }
    } else {
        k.end_field = field;
        k.end_char = ch;
    }
    while (*p && set_order_letter(k, *p, false, false)) ++p;
    if (*p) return false;
    key = k;
    return true;
}

// The largest -S size, and the suffix multipliers of sizes.
void parse_size(const std::string& text, PipeOptions& options) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    if (*p == '+') ++p;
    if (*p < '0' || *p > '9') pipe_fail("invalid -S argument '" + text + "'");
    uint64_t value = 0;
    bool overflow = false;
    // Digits are read to the end even after an overflow, so that a bad suffix is reported before
    // the size is called too large.
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t digit = uint64_t(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) overflow = true;
        else value = value * 10 + digit;
    }
    // A bare number counts in units of 1024: 10 becomes 10 << 10 = 10240 bytes, 10b stays 10, and
    // 10M becomes 10 << 20.
    int shift = 10;
    bool percent = false;
    if (*p) {
        switch (*p) {
        case 'b': shift = 0; break;
        case 'k': case 'K': shift = 10; break;
        case 'm': case 'M': shift = 20; break;
        case 'g': case 'G': shift = 30; break;
        case 't': case 'T': shift = 40; break;
        case 'P': shift = 50; break;
        case 'E': shift = 60; break;
        case 'Z': shift = 70; break;
        case 'Y': shift = 80; break;
        case '%': percent = true; shift = 0; break;
        default: pipe_fail("invalid suffix in -S argument '" + text + "'");
        }
        if (p[1]) pipe_fail("invalid suffix in -S argument '" + text + "'");
    }
    // Shifting a 64-bit value by 64 or more is undefined in C++, so Z and Y are settled without a
    // shift: a nonzero value is too large, and zero stays zero. For smaller shifts the value is
    // held against the largest that fits; 16E fails because UINT64_MAX >> 60 is 15.
    if (!overflow && shift >= 64 && value != 0) overflow = true;
    if (!overflow && shift > 0 && shift < 64 && value > (UINT64_MAX >> shift)) overflow = true;
    if (overflow) pipe_fail("-S argument '" + text + "' too large");
    uint64_t bytes = shift >= 64 ? 0 : value << shift;
    if (percent) {
        int64_t memory = physical_memory();
        // When the physical memory is not known, 1 GiB takes its place, so 50% gives 536870912
        // bytes. The share is worked out in long double because the product could exceed 64 bits,
        // and is limited before the conversion back to an integer.
        if (memory <= 0) memory = int64_t(1) << 30;
        long double share = (long double)memory * (long double)value / 100.0L;
        bytes = share > (long double)INT64_MAX ? uint64_t(INT64_MAX) : uint64_t(share);
    }
    // Sizes from 8E to 15E fit in the unsigned value but not in the signed buffer_size. They are
    // lowered to INT64_MAX here, since the cast below would turn them negative.
    if (bytes > uint64_t(INT64_MAX)) bytes = uint64_t(INT64_MAX);
    // The largest given size wins, as several -S do.
    if (int64_t(bytes) > options.buffer_size) options.buffer_size = int64_t(bytes);
    // A size of zero, as from -S 0, becomes one byte, so buffer_size is not left at 0 after a -S.
    if (options.buffer_size == 0) options.buffer_size = 1;
}

// A whole number of an option; returns 0 for a good number, 1 for a bad one, 2 for a bad
// suffix, 3 for one too large.
int whole_number(const std::string& text, uint64_t& value) {
    // Leading white space and one plus sign are accepted, a minus sign is not. A bad suffix
    // outranks an overflow, and empty text counts as a bad number. The value is meaningful only
    // with status 0: after an overflow it holds just part of the digits, and callers must go by
    // the status.
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    if (*p == '-') return 1;
    if (*p == '+') ++p;
    if (*p < '0' || *p > '9') return 1;
    value = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t digit = uint64_t(*p - '0');
        if (value > (UINT64_MAX - digit) / 10) overflow = true;
        else value = value * 10 + digit;
    }
    if (*p) return 2;
    return overflow ? 3 : 0;
}

void parse_parallel(const std::string& text, PipeOptions& options) {
    uint64_t value = 0;
    int status = whole_number(text, value);
    if (status == 1) pipe_fail("invalid --parallel argument '" + text + "'");
    if (status == 2) pipe_fail("invalid suffix in --parallel argument '" + text + "'");
    if (status == 3) pipe_fail("memory exhausted");
    if (value == 0) pipe_fail("number in parallel must be nonzero");
    // More than 64 is lowered without a message, so --parallel=1000 runs as 64.
    options.parallel = value > 64 ? 64 : int(value);
}

void parse_batch(const std::string& text, PipeOptions& options) {
    uint64_t value = 0;
    int status = whole_number(text, value);
    if (status == 1) pipe_fail("invalid --batch-size argument '" + text + "'");
    if (status == 2) pipe_fail("invalid suffix in --batch-size argument '" + text + "'");
    if (status == 0 && value < 2)
        pipe_fail("invalid --batch-size argument " + quoted(text) + "\n" + pipe_program_name +
                  ": minimum --batch-size argument is " + quoted("2"));
    struct rlimit limit;
    // The limit used when the descriptor limit cannot be read, is unlimited or is 3 or less.
    // Otherwise three descriptors are set aside, as many as standard input, output and error take:
    // a limit of 1024 allows merging 1021 inputs.
    uint64_t most = 19997;
    if (system_calls().getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 3)
        most = uint64_t(limit.rlim_cur) - 3;
    // Status 3 is tested on its own because the value left by an overflow may well be below the
    // limit.
    if (status == 3 || value > most)
        pipe_fail("--batch-size argument '" + text + "' too large\n" + pipe_program_name +
                  ": maximum --batch-size argument with current rlimit is " + std::to_string(most));
    options.batch_size = int(value);
}

// The largest record of the record sort, and its keys' longest field.
constexpr uint64_t largest_record = 4096;
constexpr uint64_t longest_key = 255;
constexpr size_t most_byte_keys = 31;
// The key types by the letters the key dialogue takes, and the codes they bind.
const char byte_key_letters[] = "BCDFILNPTU";
// Read position by position against byte_key_letters, so both strings must keep the same length
// and order. I, the fifth letter, binds H, and N, the seventh, binds 9; the others bind
// themselves.
const char byte_key_codes[] = "BCDFHL9PTU";

void parse_record_length(const std::string& text, PipeOptions& options) {
    uint64_t value = 0;
    if (whole_number(text, value) != 0 || value < 1 || value > largest_record)
        pipe_fail("invalid --record-length argument " + quoted(text) + " (1-4096)");
    // Zero means that no length was given yet. Repeating the same length is accepted, a different
    // one is refused.
    if (options.record_length != 0 && uint64_t(options.record_length) != value)
        pipe_fail("multiple record lengths specified");
    options.record_length = int(value);
}

// START,LENGTH,TYPE[,A|D]: START from 1, LENGTH 1..255, TYPE a letter of byte_key_letters;
// whether the key fits the record is settled once the whole line is read.
void parse_key_bytes(const std::string& text, PipeOptions& options) {
    // The text is cut at each comma and empty parts are kept, so a trailing comma as in 1,4,B,
    // makes a fourth, empty part, which is then refused as a sequence.
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        parts.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    auto refuse = [&](const char* why) {
        pipe_fail("invalid --key-bytes argument " + quoted(text) + ": " + why);
    };
    if (parts.size() < 3 || parts.size() > 4) refuse("not START,LENGTH,TYPE[,D]");
    uint64_t start = 0, length = 0;
    // The digits are checked here because whole_number alone would let leading blanks and a plus
    // sign through.
    if (parts[0].empty() || parts[0].find_first_not_of("0123456789") != std::string::npos ||
        whole_number(parts[0], start) != 0 || start < 1 || start > largest_record)
        refuse("START is not a position (1-4096)");
    if (parts[1].empty() || parts[1].find_first_not_of("0123456789") != std::string::npos ||
        whole_number(parts[1], length) != 0 || length < 1 || length > longest_key)
        refuse("LENGTH is not a length (1-255)");
    // strchr also finds the terminating zero of the letters, hence the test for it below. A TYPE
    // longer than one character gives a null pointer and gets the same message.
    const char* letter = parts[2].size() == 1 ? std::strchr(byte_key_letters, std::toupper((unsigned char)parts[2][0]))
                                               : nullptr;
    if (letter == nullptr || *letter == '\0') refuse("TYPE is not one of B C D F I L N P T U");
    bool descending = false;
    if (parts.size() == 4) {
        if (parts[3] != "D" && parts[3] != "d" && parts[3] != "A" && parts[3] != "a") refuse("the sequence is not A or D");
        descending = parts[3] == "D" || parts[3] == "d";
    }
    if (options.byte_keys.size() == most_byte_keys) pipe_fail("more than 31 --key-bytes keys");
    ByteKey key;
    // The start is stored from 0, the length as given: 5,4,i becomes start 4, length 4 and type H.
    key.start = int(start - 1);
    key.length = int(length);
    key.type = byte_key_codes[letter - byte_key_letters];
    key.descending = descending;
    options.byte_keys.push_back(key);
}

// Declared ahead because check_records uses it before its definition.
std::string order_letters(const PipeKey& key);

// The fixed records' options against each other and the rest of the line.
void check_records(const PipeOptions& options) {
    // Tested before the early return, which would otherwise let keys without a record length
    // through. Both can be judged only after the last argument, as the options may come in either
    // order.
    if (!options.byte_keys.empty() && options.record_length == 0) pipe_fail("--key-bytes needs --record-length");
    if (options.record_length == 0) return;
    if (options.debug) pipe_fail("options '--record-length --debug' are incompatible");
    if (!options.byte_keys.empty()) {
        if (options.keys_given) pipe_fail("options '--key-bytes -k' are incompatible");
        PipeKey global = options.global;
        if (global.any_option() || global.skip_start_blanks || global.skip_end_blanks)
            pipe_fail("options '--key-bytes -" + order_letters(global) + (global.skip_start_blanks ? "b" : "") +
                      "' are incompatible");
    }
    for (const ByteKey& key : options.byte_keys) {
        int width = key_type_width(key.type);
        // A type can read more bytes than the key's length says, so the larger of the two counts.
        // With start 8, length 1 and a type width of 4 the key reaches byte 12, and a record of 10
        // bytes is refused.
        int reach = key.start + std::max(key.length, width);
        if (reach > options.record_length)
            pipe_fail("a --key-bytes key at " + std::to_string(key.start + 1) + " reads " +
                      std::to_string(reach - key.start) + " bytes, past the end of a record of " +
                      std::to_string(options.record_length) + " bytes");
    }
}

// Ends with status 1, passed explicitly in place of pipe_fail's default. The valid text must bring
// its own line ends, since the hint about --help follows it directly.
[[noreturn]] void bad_choice(const std::string& arg, const char* option, bool ambiguous, const char* valid) {
    pipe_fail(std::string(ambiguous ? "ambiguous" : "invalid") + " argument " + quoted(arg) + " for " +
                  quoted(option) + "\nValid arguments are:\n" + valid + "Try '" + pipe_program_name +
                  " --help' for more information.",
              1);
}

// The index of the word of words that arg names or abbreviates; -1 invalid, -2 ambiguous.
// Words of equal value (value[i]) abbreviated together are not ambiguous.
int choose(const std::string& arg, const char* const* words, const int* value, int count) {
    // An exact word wins at once, even after an earlier word matched as an abbreviation. An empty
    // argument abbreviates each of the words, so --check= and --sort= come out as ambiguous.
    int found = -1;
    bool ambiguous = false;
    for (int i = 0; i < count; ++i) {
        if (arg == words[i]) return i;
        if (std::strncmp(words[i], arg.c_str(), arg.size()) == 0) {
            if (found < 0) found = i;
            else if (value[found] != value[i]) ambiguous = true;
        }
    }
    if (ambiguous) return -2;
    return found;
}

void set_check(PipeOptions& options, int mode) {
    // The mode is kept as the letter c or C, with 0 for no check, and the later messages print it
    // as that letter. Giving the same mode twice is accepted.
    if (options.check && options.check != mode) pipe_fail("options '-cC' are incompatible");
    options.check = mode;
}

void check_arg(PipeOptions& options, const char* arg) {
    // The argument is null when --check stands without an equals sign. The next word of the
    // command line is not taken for it, so --check quiet checks a file named quiet.
    if (!arg) {
        set_check(options, 'c');
        return;
    }
    static const char* const words[] = {"quiet", "silent", "diagnose-first"};
    static const int values[] = {'C', 'C', 'c'};
    int i = choose(arg, words, values, 3);
    if (i < 0)
        bad_choice(arg, "--check", i == -2,
                   ("  - " + quoted("quiet") + ", " + quoted("silent") + "\n  - " + quoted("diagnose-first") + "\n")
                       .c_str());
    set_check(options, values[i]);
}

void sort_arg(PipeOptions& options, const char* arg) {
    static const char* const words[] = {"general-numeric", "human-numeric", "month", "numeric", "random", "version"};
    static const int values[] = {'g', 'h', 'M', 'n', 'R', 'V'};
    int i = choose(arg, words, values, 6);
    if (i < 0) {
        std::string valid;
        for (const char* w : words) valid += "  - " + quoted(w) + "\n";
        bad_choice(arg, "--sort", i == -2, valid.c_str());
    }
    // Goes through the same letters as the short options, so --sort=month together with -n is
    // refused just as -Mn is.
    set_order_letter(options.global, char(values[i]), true, true);
}

void set_tab(PipeOptions& options, const std::string& arg) {
    int tab;
    if (arg.empty()) pipe_fail("empty tab");
    // The cast keeps bytes above 127 from turning negative, as a negative tab means that none was
    // set. The two characters \0 name the NUL byte, which cannot be passed as an argument itself.
    if (arg.size() == 1) tab = (unsigned char)arg[0];
    else if (arg == "\\0") tab = 0;
    else pipe_fail("multi-character tab " + quoted(arg));
    if (options.tab >= 0 && options.tab != tab) pipe_fail("incompatible tabs");
    options.tab = tab;
}

void print_version() {
    std::printf("morva-sort (MORVA) %s\n"
                "The sort filter of MORVA, the sort/merge utility for record files.\n",
                MORVA_VERSION);
    std::fflush(stdout);
    std::exit(0);
}

// The letters of a key's ordering options as the refusal of a combination names them.
std::string order_letters(const PipeKey& key) {
    std::string s;
    if (key.ignore == KeyIgnore::nondictionary) s += 'd';
    if (key.fold_case) s += 'f';
    if (key.has_g) s += 'g';
    if (key.has_h) s += 'h';
    if (key.ignore == KeyIgnore::nonprinting) s += 'i';
    if (key.has_M) s += 'M';
    if (key.has_n) s += 'n';
    if (key.random) s += 'R';
    if (key.version) s += 'V';
    return s;
}

void check_key_options(const PipeKey& key) {
    // Random and version count as one kind, so -RV passes while -nR does not. Folding case is
    // allowed with a number, but -d and -i are not.
    int kinds = int(key.has_n) + int(key.has_g) + int(key.has_h) + int(key.has_M) + int(key.random || key.version);
    bool numeric = key.has_n || key.has_g || key.has_h || key.has_M;
    if (kinds > 1 || (numeric && key.ignore != KeyIgnore::none))
        pipe_fail("options '-" + order_letters(key) + "' are incompatible");
}

// Settles the kind of ordering from the letters: a key takes one kind; -R with -V shuffles
// among versions only as -R does.
void settle_order(PipeKey& key) {
    // Runs after check_key_options, so at most one of the four numeric kinds is set. The order of
    // the tests matters only for random before version.
    if (key.has_n) key.order = KeyOrder::numeric;
    else if (key.has_g) key.order = KeyOrder::general_numeric;
    else if (key.has_h) key.order = KeyOrder::human_numeric;
    else if (key.has_M) key.order = KeyOrder::month;
    else if (key.random) key.order = KeyOrder::random;
    else if (key.version) key.order = KeyOrder::version;
    else key.order = KeyOrder::text;
}

}  // namespace

PipeOptions parse_pipe_options(int argc, char** argv) {
    PipeOptions options;
    bool options_end = false;
    // Takes short and long options alike. The argument is null for an option without one, and of
    // the options that can take one only --check has to expect that.
    auto handle = [&](int code, const char* arg) {
        switch (code) {
        case 'b': case 'd': case 'f': case 'g': case 'h': case 'i': case 'M': case 'n': case 'r': case 'R': case 'V':
            set_order_letter(options.global, char(code), true, true);
            break;
        case 'c': set_check(options, 'c'); break;
        case 'C': set_check(options, 'C'); break;
        case opt_check: check_arg(options, arg); break;
        case 'k': {
            PipeKey key;
            parse_key(arg, key);
            options.keys.push_back(key);
            break;
        }
        case 'm': options.merge = true; break;
        case 'o':
            // has_output tells a given name from none, even if the name is empty. The same name
            // may be repeated.
            if (options.has_output && options.output != arg) pipe_fail("multiple output files specified");
            options.has_output = true;
            options.output = arg;
            break;
        case 's': options.stable = true; break;
        case 'S': parse_size(arg, options); break;
        case 't': set_tab(options, arg); break;
        case 'T': options.temp_dirs.push_back(arg); break;
        case 'u': options.unique = true; break;
        case 'y': break;  // an old option whose argument is ignored
        case 'z': options.zero_terminated = true; break;
        case opt_compress:
            if (!options.compress_program.empty() && options.compress_program != arg)
                pipe_fail("multiple compress programs specified");
            options.compress_program = arg;
            break;
        case opt_debug: options.debug = true; break;
        case opt_files0: options.files0_from = arg; options.has_files0_from = true; break;
        case opt_random_source:
            if (!options.random_source.empty() && options.random_source != arg)
                pipe_fail("multiple random sources specified");
            options.random_source = arg;
            break;
        case opt_sort: sort_arg(options, arg); break;
        case opt_batch: parse_batch(arg, options); break;
        case opt_parallel: parse_parallel(arg, options); break;
        case opt_record_length: parse_record_length(arg, options); break;
        case opt_key_bytes: parse_key_bytes(arg, options); break;
        case opt_help:
            std::fputs(help_text, stdout);
            std::fflush(stdout);
            std::exit(0);
        case opt_version: print_version();
        }
    };
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // A lone - is an operand, and operands may stand between options until -- is met. After
        // that, even +1 or -n is a file name.
        if (options_end || a[0] != '-' || a[1] == '\0') {
            PipeKey key;
            if (!options_end && a[0] == '+' && parse_old_start(a, key)) {
                // The end of an old key is looked for only directly after its start and only when
                // a digit follows the minus sign. The argument is skipped only if it was read as a
                // position.
                if (i + 1 < argc && argv[i + 1][0] == '-' && argv[i + 1][1] >= '0' && argv[i + 1][1] <= '9') {
                    if (parse_old_end(argv[i + 1], key)) ++i;
                }
                options.keys.push_back(key);
                continue;
            }
            options.files.push_back(a);
            continue;
        }
        if (a[1] == '-') {
            if (a[2] == '\0') {
                options_end = true;
                continue;
            }
            const char* name = a + 2;
            const char* eq = std::strchr(name, '=');
            size_t len = eq ? size_t(eq - name) : std::strlen(name);
            std::string typed(name, len);
            const LongOption* match = nullptr;
            std::vector<const LongOption*> matches;
            for (const LongOption& o : long_options) {
                // A name spelt out whole beats abbreviations: --key is taken although --key-bytes
                // starts with it.
                if (std::strlen(o.name) == len && std::strncmp(o.name, name, len) == 0) {
                    match = &o;
                    matches.clear();
                    break;
                }
                // Options marked whole are left out here, so --re still means --reverse and does
                // not clash with --record-length.
                if (!o.whole && std::strncmp(o.name, name, len) == 0) matches.push_back(&o);
            }
            if (!match) {
                if (matches.empty()) usage_fail("unrecognized option '" + std::string(a) + "'");
                if (matches.size() > 1) {
                    std::string list;
                    for (const LongOption* o : matches) list += std::string(" '--") + o->name + "'";
                    usage_fail("option '--" + typed + "' is ambiguous; possibilities:" + list);
                }
                match = matches[0];
            }
            const char* arg = nullptr;
            if (eq) {
                if (match->has_arg == 0)
                    usage_fail(std::string("option '--") + match->name + "' doesn't allow an argument");
                // An argument after the equals sign may be empty, as in --output=, and is then an
                // empty string rather than null.
                arg = eq + 1;
            } else if (match->has_arg == 1) {
                if (i + 1 >= argc) usage_fail(std::string("option '--") + match->name + "' requires an argument");
                arg = argv[++i];
            }
            handle(match->code, arg);
            continue;
        }
        // Letters may be run together, and the first one that takes an argument swallows the rest:
        // -nrk2,2 sets n and r and then reads 2,2 as the key. With nothing left in the word, the
        // next argument is used.
        for (const char* p = a + 1; *p; ++p) {
            int kind = short_option_arg(*p);
            if (kind < 0) usage_fail(std::string("invalid option -- '") + *p + "'");
            if (kind == 0) {
                handle(*p, nullptr);
                continue;
            }
            const char* arg;
            if (p[1]) arg = p + 1;
            else if (i + 1 < argc) arg = argv[++i];
            else usage_fail(std::string("option requires an argument -- '") + *p + "'");
            handle(*p, arg);
            break;
        }
    }

    // A key without ordering options of its own takes the global ones.
    options.keys_given = !options.keys.empty();
    // Runs after the whole line is read, so -k2 -n and -n -k2 mean the same. Options are inherited
    // all together or not at all: with -n -k2r the key has its own r, and so compares as reversed
    // text, not as a number.
    for (PipeKey& key : options.keys) {
        if (!key.any_option() && !key.reverse) {
            key.inherited = true;
            key.skip_start_blanks = options.global.skip_start_blanks;
            key.skip_end_blanks = options.global.skip_end_blanks;
            key.ignore = options.global.ignore;
            key.fold_case = options.global.fold_case;
            key.has_n = options.global.has_n;
            key.has_g = options.global.has_g;
            key.has_h = options.global.has_h;
            key.has_M = options.global.has_M;
            key.random = options.global.random;
            key.version = options.global.version;
            key.reverse = options.global.reverse;
        }
        // The kind of ordering is not among the inherited fields. settle_order works it out from
        // the copied flags, after the check has refused combinations.
        check_key_options(key);
        settle_order(key);
    }
    // The global options are checked even when no key inherits them, so -gn is refused whatever
    // the keys say.
    check_key_options(options.global);
    settle_order(options.global);
    // -r alone reverses the whole lines as they compare without a key.
    if (options.keys.empty() && options.global.any_option()) {
        // Global options without a key act through one key over the whole line, where -1 as the
        // end field sets no end. keys_given was recorded before this, so check_records does not
        // take this key for a -k.
        PipeKey whole = options.global;
        whole.start_field = 0;
        whole.start_char = 0;
        whole.end_field = -1;
        whole.end_char = 0;
        options.keys.push_back(whole);
    }
    if (options.debug && options.check)
        pipe_fail(std::string("options '-") + char(options.check) + " --debug' are incompatible");
    if (options.debug && options.has_output) pipe_fail("options '-o --debug' are incompatible");
    if (options.check && options.has_output)
        pipe_fail(std::string("options '-") + char(options.check) + "o' are incompatible");
    if (options.has_files0_from && !options.files.empty())
        usage_fail("extra operand '" + options.files[0] + "'" +
                   "\nfile operands cannot be combined with --files0-from");
    if (options.check && options.files.size() > 1)
        pipe_fail("extra operand '" + options.files[1] + "' not allowed with -c");
    // Comes last, since it relies on keys_given and on the global options being complete.
    check_records(options);
    return options;
}

}  // namespace morva
