// morva-sort in pipelines: standard input beyond the buffer through work files and merge
// passes, a reader that stops early, a kill in the middle, the output as one of the inputs.
#include <gtest/gtest.h>

#include <dirent.h>

#include "test_support.h"

namespace {

const std::string pipe_sort = MORVA_SORT_BINARY;

std::string quote(const std::string& s) { return "'" + s + "'"; }

// Lines of numerals, words and blanks from a seeded generator, about bytes long.
std::string mixed_lines(size_t bytes, unsigned seed) {
    Random r(seed);
    std::string s;
    while (s.size() < bytes) {
        s += std::to_string(int(r.next(200000)) - 100000);
        s += r.next(2) ? " " : "\t";
        int n = 1 + int(r.next(12));
        for (int i = 0; i < n; ++i) s += r.letter();
        if (r.next(3) == 0) s += " " + std::to_string(r.next(1000)) + "." + std::to_string(r.next(100));
        s += "\n";
    }
    return s;
}

int entries(const std::string& dir) {
    int count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++count;
        closedir(d);
    }
    return count;
}

RunResult shell(const TempDir& dir, const std::string& script, int timeout = 60) {
    RunOptions options;
    options.timeout_seconds = timeout;
    options.env = {{"LC_ALL", "C"}};
    return run_program(dir, {"/bin/sh", "-c", script}, options);
}

struct BeyondMemoryCase {
    const char* what;
    const char* options;
    const char* memory;  // MORVA_MEMORY, empty to leave it unset
};

// Standard input from a pipe many times the buffer: sorted runs on work files, merged in
// one or several passes, give the reference's bytes, and no work file stays behind.
TEST(PipeSortPipeline, StandardInputBeyondTheBufferMergesWorkFiles) {
    TempDir dir;
    write_file(dir.file("in"), mixed_lines(3 << 20, 7));
    const BeyondMemoryCase cases[] = {
        {"a small machine", "-n", "2000000"},
        {"-S", "-S 100K -k2,2 -k1,1nr", ""},
        {"several merge passes", "-S 64K --batch-size=2 -t '\t' -k2", ""},
        {"unique by a key", "-S 64K -u -k1,1n", ""},
        {"stable reversed", "-S 64K -s -r -k2.2,2.3", ""},
        {"threads", "-S 1M --parallel=4 -g", ""},
    };
    for (const BeyondMemoryCase& c : cases) {
        std::string tmp = dir.subdir(std::string("tmp") + std::to_string(&c - cases));
        std::string env = *c.memory ? std::string("MORVA_MEMORY=") + c.memory + " " : "";
        RunResult ours = shell(dir, "cat in | " + env + quote(pipe_sort) + " " + c.options + " -T " + tmp + " > ours");
        RunResult theirs = shell(dir, std::string("sort ") + c.options + " in > theirs");
        EXPECT_EQ(0, ours.exit_code) << c.what << ": " << ours.err;
        EXPECT_EQ("", ours.err) << c.what;
        EXPECT_TRUE(read_file(dir.file("theirs")) == read_file(dir.file("ours"))) << c.what;
        EXPECT_EQ(0, entries(tmp)) << c.what << ": work files left";
    }
}

// A reader that stops after one line ends the sort by SIGPIPE, and the work files go with it.
TEST(PipeSortPipeline, AReaderThatStopsEarlyLeavesNoWorkFile) {
    TempDir dir;
    write_file(dir.file("in"), mixed_lines(2 << 20, 11));
    std::string tmp = dir.subdir("tmp");
    RunResult r = shell(dir, quote(pipe_sort) + " -S 64K -T " + tmp + " in | head -1");
    RunResult first = shell(dir, "sort in | head -1");
    EXPECT_EQ(first.out, r.out);
    EXPECT_EQ(0, entries(tmp));
}

// SIGTERM or SIGHUP while the input is still coming: the process ends by the signal, and no
// work file stays. (A background job of a shell ignores SIGINT, so it is not sent here.)
TEST(PipeSortPipeline, ASignalInTheMiddleLeavesNoWorkFile) {
    TempDir dir;
    write_file(dir.file("in"), mixed_lines(1 << 20, 13));
    const struct {
        const char* name;
        const char* code;
    } signals[] = {{"TERM", "rc=143"}, {"HUP", "rc=129"}};
    for (const auto& sig : signals) {
        std::string tmp = dir.subdir(std::string("tmp") + sig.name);
        std::string script =
            "rm -f f; mkfifo f; " + quote(pipe_sort) + " -S 64K -T " + tmp + " f > out & pid=$!; exec 3>f; cat in >&3; "
            "n=0; while [ -z \"$(ls " + tmp + ")\" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n+1)); done; "
            "ls " + tmp + " | wc -l; kill -" + sig.name + " $pid; wait $pid; echo rc=$?; exec 3>&-";
        RunResult r = shell(dir, script);
        EXPECT_NE("0\n", r.out.substr(0, r.out.find('\n') + 1)) << sig.name << ": no work file was made before it";
        EXPECT_NE(std::string::npos, r.out.find(sig.code)) << sig.name << ": " << r.out << r.err;
        EXPECT_EQ(0, entries(tmp)) << sig.name;
    }
}

// -o may name an input: all of it is read before the output replaces it; -m too.
TEST(PipeSortPipeline, TheOutputMayBeAnInput) {
    TempDir dir;
    std::string lines = mixed_lines(300000, 17);
    write_file(dir.file("a"), lines);
    write_file(dir.file("b"), lines);
    RunResult ours = shell(dir, quote(pipe_sort) + " -S 64K -n -o a a");
    RunResult theirs = shell(dir, "sort -n -o b b");
    EXPECT_EQ(0, ours.exit_code) << ours.err;
    EXPECT_TRUE(read_file(dir.file("a")) == read_file(dir.file("b")));
    shell(dir, "cp a a0");
    ours = shell(dir, quote(pipe_sort) + " -m -n -o a a0 a");
    theirs = shell(dir, "sort -m -n -o b a0 b");
    EXPECT_EQ(0, ours.exit_code) << ours.err;
    EXPECT_TRUE(read_file(dir.file("a")) == read_file(dir.file("b")));
    // Through a link the file it names is replaced, and the link stays.
    shell(dir, "cp b c; ln -s c link");
    ours = shell(dir, quote(pipe_sort) + " -r -o link c && test -L link");
    shell(dir, "sort -r -o b b");
    EXPECT_EQ(0, ours.exit_code) << ours.err;
    EXPECT_TRUE(read_file(dir.file("c")) == read_file(dir.file("b")));
}

// A run that fails leaves the output as it was: not made when it was new, untouched when
// it was there, and no file of its own beside it.
TEST(PipeSortPipeline, AFailedRunLeavesTheOutputAsItWas) {
    TempDir dir;
    write_file(dir.file("in"), "b\na\n");
    write_file(dir.file("old"), "old contents\n");
    const char* const commands[] = {" -m -o new in nonexist", " -o new in nonexist", " -o new in .", " -o old in nonexist",
                                    " -m -o old in nonexist", " -S 64K -o new in . in"};
    for (const char* command : commands) {
        RunResult r = shell(dir, quote(pipe_sort) + command);
        EXPECT_EQ(2, r.exit_code) << command;
        EXPECT_FALSE(file_exists(dir.file("new"))) << command;
        EXPECT_EQ("old contents\n", read_file(dir.file("old"))) << command;
        EXPECT_EQ(2, entries(dir.path())) << command;  // in and old
    }
}

// -m over more inputs than one merge takes, and the merge of sorted work files of many
// threads, give the reference's bytes.
TEST(PipeSortPipeline, MergesOfManyInputsMatchTheReference) {
    TempDir dir;
    std::string names;
    for (int i = 0; i < 7; ++i) {
        std::string name = "m" + std::to_string(i);
        write_file(dir.file(name + ".raw"), mixed_lines(20000, 100 + unsigned(i)));
        shell(dir, "sort -k2,2 -k1,1n " + name + ".raw > " + name);
        names += " " + name;
    }
    RunResult ours = shell(dir, quote(pipe_sort) + " -m --batch-size=3 -k2,2 -k1,1n" + names);
    RunResult theirs = shell(dir, "sort -m -k2,2 -k1,1n" + names);
    EXPECT_EQ(0, ours.exit_code) << ours.err;
    EXPECT_TRUE(theirs.out == ours.out);
    write_file(dir.file("big"), mixed_lines(4 << 20, 23));
    RunResult many = shell(dir, quote(pipe_sort) + " --parallel=8 -k2 big");
    RunResult one = shell(dir, quote(pipe_sort) + " --parallel=1 -k2 big");
    theirs = shell(dir, "sort -k2 big");
    EXPECT_TRUE(theirs.out == many.out);
    EXPECT_TRUE(theirs.out == one.out);
}

// Numerals that differ only beyond the ninth decimal or beyond nine integer digits, many
// of them on several threads, in the reference's order.
TEST(PipeSortPipeline, NumeralsThatDifferFarOutSortAsTheReference) {
    TempDir dir;
    Random r(29);
    std::string lines;
    for (int i = 0; i < 120000; ++i) {
        const char* sign = r.next(2) ? "-" : "";
        switch (r.next(4)) {
        case 0: lines += std::string(sign) + "1.00000000" + std::to_string(r.next(30)); break;
        case 1: lines += std::string(sign) + "1234567890" + std::to_string(r.next(30)); break;
        case 2: lines += std::string(sign) + "0.000000000" + std::to_string(r.next(10)); break;
        default: lines += std::string(sign) + std::to_string(r.next(3)) + (r.next(2) ? ".0" : ""); break;
        }
        lines += r.next(2) ? " x\n" : "\n";
    }
    write_file(dir.file("in"), lines);
    for (const char* options : {"-n", "-nr", "-s -n", "-u -n", "-k1,1n -k2"}) {
        RunResult ours = shell(dir, quote(pipe_sort) + " --parallel=4 " + options + " in");
        RunResult theirs = shell(dir, std::string("sort ") + options + " in");
        EXPECT_EQ(0, ours.exit_code) << options;
        EXPECT_TRUE(theirs.out == ours.out) << options;
    }
}

// -R groups equal keys, its order comes from the random source alone, and it keeps every line.
TEST(PipeSortPipeline, RandomSortGroupsEqualKeysReproducibly) {
    TempDir dir;
    std::string lines;
    for (int i = 0; i < 3000; ++i) lines += "k" + std::to_string(i % 97) + " " + std::to_string(i) + "\n";
    write_file(dir.file("in"), lines);
    write_file(dir.file("seed1"), mixed_lines(1000, 1));
    write_file(dir.file("seed2"), mixed_lines(1000, 2));
    RunResult a = shell(dir, quote(pipe_sort) + " -R -k1,1 --random-source=seed1 in");
    RunResult b = shell(dir, quote(pipe_sort) + " -R -k1,1 --random-source=seed1 in");
    RunResult c = shell(dir, quote(pipe_sort) + " -R -k1,1 --random-source=seed2 in");
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, c.out);
    shell(dir, "sort in > sorted");
    RunResult same = shell(dir, quote(pipe_sort) + " -R -k1,1 --random-source=seed1 in | sort | cmp - sorted && echo kept");
    EXPECT_EQ("kept\n", same.out);
    // Each key's lines come together: the keys, once runs are squeezed, are all different.
    RunResult groups =
        shell(dir, quote(pipe_sort) + " -R -k1,1 --random-source=seed1 in | cut -d' ' -f1 | uniq | sort | uniq -d | wc -l");
    EXPECT_EQ("0\n", groups.out);
}

}  // namespace

namespace {

// The manual page renders as man -l does, with every warning on, and names what it must.
TEST(PipeSortManualPage, RendersWithoutWarnings) {
    TempDir dir;
    RunResult shown = run_program(
        dir, {"/bin/sh", "-c", "groff -t -man -ww -Tascii -P-cbu '" + source_path("docs/morva-sort.1") + "'"}, {});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    for (const char* piece : {"--files0-from", "--random-source", "EXIT STATUS", "MORVA_MEMORY", "TMPDIR"})
        EXPECT_NE(shown.out.find(piece), std::string::npos) << piece;
}

// --help and --version on standard output with code 0.
TEST(PipeSortManualPage, HelpAndVersion) {
    TempDir dir;
    RunResult help = run_program(dir, {pipe_sort, "--help"}, {});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: morva-sort [OPTION]... [FILE]...\n", 0), 0u) << help.out;
    RunResult version = run_program(dir, {pipe_sort, "--version"}, {});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out.rfind("morva-sort (MORVA) ", 0), 0u) << version.out;
}

}  // namespace
