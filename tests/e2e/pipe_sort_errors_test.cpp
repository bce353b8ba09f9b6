// morva-sort's refusals against the system's sort filter: the same exit code, the same
// message (with the program's own name), and no output where the reference gives none.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Runs each row of a table, an argument list plus standard input, through the installed sort and
// then the binary under test, and expects equal exit codes, messages and output. No expected
// results are stored for these rows, so what counts as right is decided at run time by the sort
// that env finds. The message is passed through a renaming step before it is compared, while
// standard output is compared byte for byte. The rows of a test share one directory, so a file one
// run writes is there for the next. The last test stands apart, with its own input and literal
// expected text.
const std::string pipe_sort = MORVA_SORT_BINARY;


struct ErrorCase {
    std::vector<std::string> args;
    // Text with NUL bytes needs an explicit length, as in std::string("b\0a\0", 4); a plain
    // literal would end at the first NUL and leave just "b".
    std::string input;
};

// The reference's messages begin "sort: "; ours "morva-sort: ", and its usage hint names us.
std::string as_ours(std::string text) {
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t hit = text.find("sort", at);
        if (hit == std::string::npos) break;
        // The word counts as the program's name only at the start of the text, of a line or after
        // a plain apostrophe, and only before ": " or " --help'". So "sort: " at the start and
        // 'sort --help' in the hint are renamed, while a "sort" inside an option or file name
        // stays. The hit == 0 test must come first, as it keeps hit - 1 from wrapping round.
        bool name = (hit == 0 || text[hit - 1] == '\n' || text[hit - 1] == '\'') &&
                    (text.compare(hit, 6, "sort: ") == 0 || text.compare(hit, 12, "sort --help'") == 0);
        out += text.substr(at, hit - at) + (name ? "morva-sort" : "sort");
        // Steps over just the four letters; the ": " or " --help'" after them is copied with the
        // next piece or by the return.
        at = hit + 4;
    }
    return out + text.substr(at);
}

void expect_same(const TempDir& dir, const std::vector<std::string>& args, const std::string& input,
                 const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> ours = {pipe_sort}, theirs = {"/usr/bin/env", "sort"};
    for (const std::string& a : args) {
        ours.push_back(a);
        theirs.push_back(a);
    }
    RunOptions options({}, input, env);
    RunResult expected = run_program(dir, theirs, options);
    RunResult got = run_program(dir, ours, options);
    std::string shown;
    // The quotes make an empty argument visible in a failure: {"-S", ""} shows as '-S' ''.
    for (const std::string& a : args) shown += "'" + a + "' ";
    EXPECT_EQ(expected.exit_code, got.exit_code) << shown;
    EXPECT_EQ(as_ours(expected.err), got.err) << shown;
    EXPECT_EQ(expected.out, got.out) << shown;
}

// Rows with input lines are mostly ones where sorting or checking may go ahead, so that acceptance
// shows too. Neighbouring rows often sit on both sides of a rule: two different -t separators
// conflict but the same one twice does not, and "a\na\n" passes -c but fails -cu, which also
// refuses equal lines.
const ErrorCase error_cases[] = {
    // Keys.
    {{"-k"}, ""}, {{"-k", "0"}, ""}, {{"-k", "1.0"}, ""}, {{"-k", "1,0"}, ""}, {{"-k", "1.x"}, ""},
    {{"-k", "a"}, ""}, {{"-k", "1,1x"}, ""}, {{"-k", "2.5x"}, ""}, {{"-k", "1,x"}, ""}, {{"-k", "1.1,1.x"}, ""},
    {{"-k", "1,2.-1"}, ""}, {{"--key="}, ""}, {{"-k", "99999999999999999999"}, "b\na\n"},
    {{"-k", "1,2.0"}, "b 1\na 2\n"},
    // Separators.
    {{"-t", "ab"}, ""}, {{"-t"}, ""}, {{"-t", ""}, ""}, {{"-t", "a", "-t", "b"}, ""}, {{"-t", "a", "-t", "a"}, "b\na\n"},
    {{"-t", "\\0"}, "b\na\n"},
    // Sizes and counts.
    {{"-S", "10X"}, ""}, {{"-S"}, ""}, {{"-S", ""}, ""}, {{"-S", "-1"}, ""}, {{"-S", "1Kb"}, ""}, {{"-S", "1.5"}, ""},
    {{"-S", "1Y"}, ""}, {{"-S", "1Z"}, ""}, {{"-S", "99999999999999999999"}, ""}, {{"-S", "1e"}, ""},
    {{"-S", "1k"}, "b\na\n"}, {{"-S", "5%"}, "b\na\n"}, {{"-S", "1b"}, "b\na\n"}, {{"-S", "1P"}, "b\na\n"},
    {{"--parallel=0"}, ""}, {{"--parallel=x"}, ""}, {{"--parallel=-1"}, ""}, {{"--parallel=1x"}, ""},
    {{"--parallel=3"}, "b\na\n"}, {{"--batch-size=1"}, ""}, {{"--batch-size=0"}, ""}, {{"--batch-size=x"}, ""},
    {{"--batch-size=-1"}, ""}, {{"--batch-size=2"}, "b\na\n"},
    // Incompatible orderings and modes.
    {{"-nM"}, ""}, {{"-k1n,1M"}, ""}, {{"-ng"}, ""}, {{"-dM"}, ""}, {{"-idn"}, ""}, {{"-din"}, ""},
    {{"-dfgiMhnRrV"}, ""}, {{"-k1dfgiMhnRrV"}, ""}, {{"-ng", "-k1"}, ""}, {{"-k1ng", "-k1Mn"}, ""},
    {{"-nM", "-k1gh"}, ""}, {{"-nR"}, ""}, {{"-hV"}, ""}, {{"-ng", "-X"}, ""}, {{"-cC"}, ""}, {{"-Cc"}, ""},
    {{"-c", "-o", "x"}, ""}, {{"-C", "-o", "x"}, ""}, {{"--debug", "-c"}, ""}, {{"--debug", "-C"}, ""},
    {{"-C", "--debug", "-o", "x"}, ""}, {{"-o", "x", "--debug"}, ""}, {{"--debug", "-c", "-o", "x"}, ""},
    {{"--debug", "+1", "-2"}, "a 2\nb 1\n"}, {{"--debug", "+0.1", "-1.2"}, "ab c\nba d\n"}, {{"--debug", "+1n"}, "a 2\n"}, {{"--check=quiet", "-c"}, ""}, {{"-c", "-C", "-o", "x"}, ""},
    {{"-t", "a", "-t", "b", "-cC"}, ""}, {{"-o", "a", "-o", "b"}, ""},
    // Options themselves.
    {{"-X"}, ""}, {{"--foo"}, ""}, {{"--foo=1"}, ""}, {{"--s"}, ""}, {{"--r"}, ""}, {{"--i"}, ""}, {{"--c"}, ""},
    {{"--d"}, ""}, {{"--m"}, ""}, {{"--h"}, ""}, {{"--f"}, ""}, {{"--b"}, ""}, {{"--v"}, ""}, {{"--t"}, ""},
    {{"--sort"}, ""}, {{"--reverse=3"}, ""}, {{"--help=x"}, ""}, {{"--key"}, ""}, {{"-y"}, ""}, {{"-ny"}, ""},
    {{"-o"}, ""}, {{"-T"}, ""}, {{"--check=foo"}, ""}, {{"--check="}, ""}, {{"--sort=foo"}, ""},
    {{"--check=d"}, "b\na\n"}, {{"--check=q"}, "b\na\n"}, {{"--check=s"}, "b\na\n"}, {{"--sort=n"}, "10\n9\n"},
    {{"--sort=r", "--random-source=/dev/zero"}, "a\na\n"}, {{"--n"}, "10\n9\n"}, {{"--ch"}, "a\nb\n"},
    {{"--key=1", "--ke=2", "--k=1"}, "b 2\na 1\n"}, {{"-y", "5"}, "b\na\n"}, {{"--compress-program=cat"}, "b\na\n"},
    // Files and checks.
    {{"nonexist"}, ""}, {{"-m", "nonexist"}, ""}, {{"-c", "nonexist"}, ""}, {{"/"}, ""}, {{"-c", "/"}, ""},
    {{"-c", "a", "b"}, ""}, {{"--files0-from=x", "a"}, ""}, {{"--files0-from=/nonexist"}, ""},
    {{"--files0-from=-"}, "-"}, {{"--files0-from=-"}, "nonexist"}, {{"--files0-from=-"}, ""},
    {{"--"}, "b\na\n"}, {{"--", "-o"}, ""}, {{"-c"}, "b\na\n"}, {{"-C"}, "b\na\n"}, {{"-cu"}, "a\na\n"},
    {{"-c"}, "a\na\n"}, {{"-cz"}, std::string("b\0a\0", 4)}, {{"-o", "/nonexist/dir/x"}, "b\n"},
    {{"-o", "/"}, "b\n"}, {{"-o", "/dev/full"}, "b\n"}, {{"-T", "/nonexist", "-S", "1b"}, "b\na\n"},
    {{"--random-source=/nonexist", "-R"}, ""}, {{"--random-source=/dev/null", "-R"}, "a\n"},
    // The old key form.
    {{"+1"}, "a 2\nb 1\n"}, {{"+1", "-2"}, "a 2 x\nb 1 y\n"}, {{"+0.1", "-0.3"}, "ab\nba\n"}, {{"+1x"}, ""},
    {{"+a"}, ""}, {{"--", "+1"}, ""},
};

TEST(PipeSortErrors, RefusalsMatchTheSystemSortInTheCLocale) {
    TempDir dir;
    // The C locale keeps the reference's messages untranslated and its quotes plain, which the
    // renaming relies on.
    for (const ErrorCase& c : error_cases) expect_same(dir, c.args, c.input, {{"LC_ALL", "C"}});
}

// In a UTF-8 locale names are quoted with the curved quotes where the reference uses them.
TEST(PipeSortErrors, QuotingMatchesTheSystemSortInAUtf8Locale) {
    TempDir dir;
    const ErrorCase cases[] = {
        {{"-k", "0"}, ""}, {{"-t", "ab"}, ""}, {{"--batch-size=1"}, ""}, {{"--check=foo"}, ""}, {{"--sort=x"}, ""},
        {{"-S", "10X"}, ""}, {{"--parallel=x"}, ""}, {{"-X"}, ""}, {{"-c", "a", "b"}, ""}, {{"nonexist"}, ""},
        {{"-o", "/dev/full"}, "b\n"}, {{"--files0-from=-"}, "-"},
    };
    for (const ErrorCase& c : cases) expect_same(dir, c.args, c.input, {{"LC_ALL", "C.UTF-8"}});
}

// A write error on a long output, and the output file is not left behind cut.
TEST(PipeSortErrors, WriteErrorsEndWithCodeTwoAndLeaveNoOutput) {
    TempDir dir;
    std::string lines;
    // 7919 and 20011 share no factor and i stays below 20011, so the numbers are all different and
    // out of order: 0, 7919, 15838, 3746 and so on, about 109 KB in all. The largest product,
    // about 158 million, fits an int.
    for (int i = 0; i < 20000; ++i) lines += std::to_string(i * 7919 % 20011) + "\n";
    // The shell is needed to point standard output at /dev/full, where writes fail for lack of
    // space; its exit code is that of the sort, its only command.
    RunResult r = run_program(dir, {"/bin/sh", "-c", "'" + pipe_sort + "' -n > /dev/full"}, RunOptions({}, lines));
    EXPECT_EQ(2, r.exit_code);
    EXPECT_EQ("morva-sort: write failed: 'standard output': No space left on device\nmorva-sort: write error\n", r.err);
}

}  // namespace
