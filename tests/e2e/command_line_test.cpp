// The long options through the real binary: --help and --version end at once without the
// banner, an unknown long option is an invalid flag, and --no-progress leaves out every
// progress line of a sort, of merge passes and of a merge job while the rest stays as it is.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "test_support.h"
#include "platform/version.h"

namespace {

TEST(HelpOption, WritesTheUsageTextAndEndsWithCodeZero) {
    TempDir dir;
    RunResult r = run_morva(dir, RunOptions({"--help", "S"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: morva [FLAG]... [REPLY]...\n", 0), 0u) << r.out;  // no line feeds, no banner
    EXPECT_EQ(r.out.find("MORVA Sort/Merge  version"), std::string::npos);
    for (const char* piece : {"morva S C C IN.TXT OUT.TXT V 1 10 C A 0", "morva M 2 ", "-Q ", "-R ", "-U<n>",
                              "-F<n>", "-M ", "-H ", "-W ", "--help", "--version", "--no-progress", "--stable",
                              "--unique", "Key types:", "P packed decimal", "MORVA_DRIVES", "MORVA_MEMORY",
                              "MORVA_THREADS", "MORVA_EXITS", "RERUVIR.HLP", "Exit codes:", "  8  ", "LF alone"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
    EXPECT_TRUE(r.files.empty());
    // Every line fits a terminal of 80 columns without wrapping.
    for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LT(end - start, 80u) << r.out.substr(start, end - start);
}

TEST(VersionOption, WritesOneLine) {
    TempDir dir;
    RunResult r = run_morva(dir, RunOptions({"--version"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "morva (MORVA Sort/Merge) " MORVA_VERSION "\nCopyright (c) 2026 The MORVA developers. MIT License (see LICENSE).\n");
    EXPECT_EQ(r.err, "");
}

TEST(LongOptions, AnUnknownOneIsAnInvalidFlagAndShortFlagsKeepTheirMeaning) {
    struct Case {
        std::vector<std::string> args;
        std::string out_start;
    } cases[] = {
        {{"--bogus", "-Q", "X"}, "--bogus -- invalid flag\n" + banner_text()},
        {{"--", "-Q", "X"}, "-- -- invalid flag\n" + banner_text()},
        {{"--HELP", "-Q", "X"}, "--HELP -- invalid flag\n" + banner_text()},
        {{"-h", "-Q", "X"}, banner_text()},       // the fixed-disk flag, as before
        {{"-help", "-Q", "X"}, banner_text()},    // -H: anything after the letter is ignored
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunResult r = run_morva(dir, RunOptions(c.args));
        EXPECT_EQ(r.exit_code, 0) << c.args[0];
        EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.args[0] << ": " << r.out;
        EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << c.args[0];
    }
}

TEST(LongOptions, AfterTheFirstReplyTheyAreReplies) {
    TempDir dir;
    RunResult r = run_morva(dir, RunOptions({"-Q", "X", "--help"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
}

// An option that changes what the job writes, given among the replies, would be taken for a
// reply and the job run without it: the run is refused before it writes anything.
TEST(LongOptions, OneThatShapesTheOutputIsRefusedAmongTheReplies) {
    for (const char* option : {"--stable", "--unique", "--sample=3", "--pieces=LIST", "--range=0:10"}) {
        TempDir dir;
        write_file(dir.file("IN.TXT"), "b 2\na 1\nb 1\na 2\n");
        RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "1", "C", "A", "0",
                                                 option}));
        EXPECT_EQ(r.exit_code, 8) << option;
        EXPECT_EQ(r.err, std::string(option) + ": an option goes before the replies.\n");
        EXPECT_EQ(r.out, "") << option;
        EXPECT_FALSE(file_exists(dir.file("OUT.TXT"))) << option;
        EXPECT_FALSE(file_exists(dir.file("SORTPARM.DAT"))) << option;
    }
}

// What a console shows of a stream once each line is done: the text after the line's last
// carriage return, without the blanks that only wipe an earlier text. The clock's seconds
// are made N.
std::string as_shown(const std::string& stream) {
    std::string shown;
    size_t start = 0;
    for (size_t end; (end = stream.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = stream.substr(start, end - start);
        size_t cr = line.rfind('\r');
        if (cr != std::string::npos) line = line.substr(cr + 1);
        line.erase(line.find_last_not_of(' ') + 1);
        shown += line + "\n";
    }
    std::string tail = stream.substr(start);
    shown += tail.erase(tail.find_last_not_of(' ') + 1);
    static const std::regex seconds("(Elapsed time \\((Sort|Merge|Total)\\) +)[0-9]+ seconds");
    return std::regex_replace(shown, seconds, "$1N seconds");
}

std::string numbered_lines(int count, int step, int offset) {
    std::string all;
    for (int k = 0; k < count; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "%08d line\r\n", (k * step + offset) % (count * 2 + 1));
        all += line;
    }
    return all;
}

struct ProgressCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// A log of a small job through merge passes, whole: the banner, the job, the count of each
// string and of the output, the passes and the times.
TEST(NoProgressOption, ALogHoldsTheCountsAndNothingThatRewritesALine) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), numbered_lines(3000, 7919, 3));
    RunResult r = run_morva(dir, RunOptions({"--no-progress", "-Q", "-U1", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1",
                                             "8", "C", "A", "0"},
                                            "", {{"MORVA_MEMORY", "3000000"}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    static const std::regex seconds("(Elapsed time \\((Sort|Merge|Total)\\) +)[0-9]+ seconds");
    const std::string got = std::regex_replace(r.out, seconds, "$1N seconds");
    EXPECT_EQ(got, "MORVA Sort/Merge  version " MORVA_VERSION "\n"
                   "Sorts and merges fixed, text, delimited and dBase record files.\n"
                   "sorting C:IN.TXT ===> C:OUT.TXT\n"
                   "1494 records written to C:WKMERGE1.DAT.\n"
                   "1494 records written to C:WKMERGE2.DAT.\n"
                   "12 records written to C:WKMERGE3.DAT.\n"
                   "3000 records read.\n"
                   "Elapsed time (Sort)  N seconds.\n"
                   "Pass 1.  Merging 3  strings, 3000 records to 1 files.\n"
                   "End Merge.  3000 records written.\n"
                   "Merge Complete.\n"
                   "Elapsed time (Merge) N seconds.\n"
                   "Elapsed time (Total) N seconds.\n");
    EXPECT_EQ(r.err, "3000000 bytes available for all tasks.  30000 bytes will be used by sort.\n");
}

TEST(NoProgressOption, LeavesOutProgressLinesOnly) {
    const std::string sorted_merge_input = numbered_lines(3000, 1, 0);
    const ProgressCase cases[] = {
        {"in memory", {"S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"}, {}},
        {"merge passes", {"-U1", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"},
         {{"MORVA_MEMORY", "6300000"}}},
        {"merge job", {"M", "2", "A.TXT", "B.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"}, {}},
    };
    for (const ProgressCase& c : cases) {
        RunResult runs[2];
        for (int quiet_run = 0; quiet_run < 2; ++quiet_run) {
            TempDir dir;
            write_file(dir.file("IN.TXT"), numbered_lines(60000, 7919, 3));
            write_file(dir.file("A.TXT"), sorted_merge_input);
            write_file(dir.file("B.TXT"), sorted_merge_input);
            std::vector<std::string> args = c.args;
            if (quiet_run) args.insert(args.begin(), "--no-progress");
            runs[quiet_run] = run_morva(dir, RunOptions(args, "", c.env));
            ASSERT_EQ(runs[quiet_run].exit_code, 0) << c.what << runs[quiet_run].err;
        }
        const RunResult& shown = runs[0];
        const RunResult& quiet = runs[1];
        EXPECT_NE(shown.out.find('\r'), std::string::npos) << c.what << ": the case shows progress";
        for (const std::string* stream : {&quiet.out, &quiet.err}) {
            EXPECT_EQ(stream->find('\r'), std::string::npos) << c.what << ": " << *stream;
            EXPECT_EQ(stream->find(" \n"), std::string::npos) << c.what << ": " << *stream;
        }
        // The log keeps the record counts, on lines of their own, and starts with the banner
        // (no line feeds that clear a screen); else it is what the console shows.
        static const std::regex count_line("[0-9]+ records written to [A-Z]:[A-Z0-9.]+\\.");
        std::string counts_left_out;
        int counts = 0;
        for (size_t start = 0, end; (end = quiet.out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = quiet.out.substr(start, end - start);
            if (std::regex_match(line, count_line)) ++counts;
            else counts_left_out += line + "\n";
        }
        const std::string screen = as_shown(shown.out);
        EXPECT_EQ(counts > 0, c.args[0] != "M") << c.what << quiet.out;
        EXPECT_EQ(as_shown(counts_left_out), screen.substr(18)) << c.what;
        EXPECT_EQ(screen.substr(0, 18), std::string(18, '\n')) << c.what;
        EXPECT_EQ(quiet.err, as_shown(shown.err)) << c.what;
        EXPECT_EQ(quiet.files.at("OUT.TXT"), shown.files.at("OUT.TXT")) << c.what;
        EXPECT_EQ(quiet.out.find("Pass ") != std::string::npos, c.args[0] != "S") << c.what;
    }
}

}  // namespace

namespace {

// --help, the manual page and the help file agree with what the program accepts: every
// key type the key dialogue takes, and a merge of 1 to 5 files.
TEST(HelpTexts, AgreeWithWhatTheProgramAccepts) {
    TempDir dir;
    const std::string usage = run_morva(dir, RunOptions({"--help"})).out;
    const std::string manual = read_file(source_path("docs/morva.1"));
    const std::string help_file = read_file(source_path("examples/RERUVIR.HLP"));
    const struct {
        const char* what;
        const std::string* text;
        const char* merge_count;
        const char* type_line;  // how the text writes a type's entry: %c is its letter
    } texts[] = {{"--help", &usage, "(1-5)", " %c "},
                 {"manual page", &manual, "(1\\(en5)", "\n%c\t"},
                 {"help file", &help_file, "(1-5)", " %c  "}};
    for (const auto& t : texts) {
        EXPECT_NE(t.text->find(t.merge_count), std::string::npos) << t.what;
        for (char type : std::string("BCDFILNPTU")) {
            char entry[8];
            std::snprintf(entry, sizeof entry, t.type_line, type);
            EXPECT_NE(t.text->find(entry), std::string::npos) << t.what << ": type " << type;
        }
        EXPECT_NE(t.text->find("X"), std::string::npos) << t.what;
        for (const char* typo : {"have are", "which ever"})
            EXPECT_EQ(t.text->find(typo), std::string::npos) << t.what << ": " << typo;
    }
}

}  // namespace
