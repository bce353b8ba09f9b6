// morva-sort under failing system calls (the test build of the binary, called by the
// filter's name): each failure ends the run with exit code 2 and its message, leaves an
// existing output as it was and no output or work file behind; a thread that cannot be
// started costs only speed; a regular output is synced with its directory before the run ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Every name in a directory but . and .., sorted.
std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Lines of words, count of them, in no order.
std::string some_lines(int count) {
    Random random(7);
    std::string text;
    for (int k = 0; k < count; ++k) {
        for (int c = 0; c < 12; ++c) text += random.letter();
        text += ' ' + std::to_string(random.next(1000)) + '\n';
    }
    return text;
}

std::string sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const std::string& line : lines) all += line;
    return all;
}

// The faulty binary under the filter's name, in a directory of its own.
class FaultySort {
public:
    FaultySort() : link_(bin_.file("morva-sort")) {
        EXPECT_EQ(0, symlink(MORVA_FAULTY_BINARY, link_.c_str()));
    }
    RunResult run(const TempDir& dir, const std::vector<std::string>& args, const std::string& fault,
                  std::vector<std::pair<std::string, std::string>> env = {}) const {
        std::vector<std::string> argv{link_};
        argv.insert(argv.end(), args.begin(), args.end());
        env.push_back({"MORVA_FAULT", fault});
        env.push_back({"LC_ALL", "C"});
        return run_program(dir, argv, RunOptions({}, "", env));
    }

private:
    TempDir bin_;
    std::string link_;
};

struct FaultCase {
    const char* fault;
    bool spills;        // -S 64K over an input larger than that: sorted runs on work files
    bool old_output;    // out.txt holds an earlier output that must stay
    bool replaced;      // the failure came after the new output took the old one's place
    const char* error;  // what standard error holds, or its start when it ends in "..."
};

const FaultCase fault_cases[] = {
    {"open:1:fail", false, true, false, "morva-sort: cannot read: in.txt: Input/output error\n"},
    {"read:1:fail", false, true, false, "morva-sort: read failed: in.txt: Input/output error\n"},
    {"stat:1:fail", false, true, false, "morva-sort: open failed: out.txt: Input/output error\n"},
    {"open:2:fail", false, false, false, "morva-sort: open failed: out.txt: Input/output error\n"},
    {"fstat:1:fail", false, false, false, "morva-sort: open failed: out.txt: Input/output error\n"},
    {"open:3:fail", false, true, false, "morva-sort: open failed: out.txt: Input/output error\n"},
    {"fchmod:1:fail", false, true, false, "morva-sort: open failed: out.txt: Input/output error\n"},
    {"write:1:fail", false, true, false, "morva-sort: write failed: out.txt: No space left on device\nmorva-sort: write error\n"},
    {"write:1:short", false, false, false, "morva-sort: write failed: out.txt: No space left on device\nmorva-sort: write error\n"},
    {"sync:1:fail", false, true, false, "morva-sort: fsync failed: out.txt: Input/output error\n"},
    {"sync:1:fail", false, false, false, "morva-sort: fsync failed: out.txt: Input/output error\n"},
    {"close:3:fail", false, true, false, "morva-sort: write failed: out.txt: Input/output error\nmorva-sort: write error\n"},
    {"rename:1:fail", false, true, false, "morva-sort: cannot create out.txt: Input/output error\n"},
    {"sync:2:fail", false, false, true, "morva-sort: fsync failed: .: Input/output error\n"},
    {"open:4:fail", false, true, true, "morva-sort: fsync failed: .: Input/output error\n"},
    // With sorted runs: the first work file cannot be made, written, read back.
    {"open:2:fail", true, true, false, "morva-sort: cannot create temporary file in '..."},
    {"write:1:fail", true, true, false, "morva-sort: write failed: ..."},
    {"write:1:short", true, true, false, "morva-sort: write failed: ..."},
    {"open:3:fail", true, true, false, "morva-sort: cannot read: ..."},
    {"read:3:fail", true, true, false, "morva-sort: read failed: ..."},
};

TEST(PipeSortFaults, AFailedCallStopsWithItsMessageAndLeavesNoFileBehind) {
    FaultySort sort;
    const std::string input = some_lines(6000);  // about 100 KB
    for (const FaultCase& c : fault_cases) {
        TempDir dir;
        const std::string tmp = dir.subdir("tmp");
        write_file(dir.file("in.txt"), input);
        if (c.old_output) write_file(dir.file("out.txt"), "old\n");
        std::vector<std::string> args{"-o", "out.txt", "in.txt"};
        if (c.spills) args.insert(args.begin(), {"-S", "64K"});
        RunResult r = sort.run(dir, args, c.fault, {{"TMPDIR", tmp}});
        std::string label = std::string(c.fault) + (c.spills ? " spilling" : "") + (c.old_output ? " over an output" : "");
        EXPECT_EQ(2, r.exit_code) << label;
        std::string expected = c.error;
        if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
            expected.resize(expected.size() - 3);
            EXPECT_EQ(expected, r.err.substr(0, expected.size())) << label;
        } else {
            EXPECT_EQ(expected, r.err) << label;
        }
        EXPECT_EQ("", r.out) << label;
        std::vector<std::string> left{"in.txt", "tmp"};
        if (c.old_output || c.replaced) left.insert(left.begin() + 1, "out.txt");
        EXPECT_EQ(left, names_in(dir.path())) << label;
        EXPECT_TRUE(names_in(tmp).empty()) << label;
        if (c.replaced) {
            EXPECT_EQ(sorted_lines(input), read_file(dir.file("out.txt"))) << label;
        } else if (c.old_output) {
            EXPECT_EQ("old\n", read_file(dir.file("out.txt"))) << label;
        }
    }
}

// The calls a run made of the first operations, by name, from MORVA_FAULT_COUNTS.
long calls_made(const std::string& counts, const std::string& name) {
    size_t at = counts.find(name + " ");
    return at == std::string::npos ? -1 : std::stol(counts.substr(at + name.size() + 1));
}

TEST(PipeSortFaults, ARegularOutputIsSyncedWithItsDirectoryAndAStreamIsNot) {
    FaultySort sort;
    const std::string input = some_lines(300);
    struct {
        std::vector<std::string> args;
        long syncs;
    } const cases[] = {
        {{"-o", "out.txt", "in.txt"}, 2},
        {{"-o", "out.txt", "-S", "64K", "big.txt"}, 2},
        {{"in.txt"}, 0},
        {{"-o", "/dev/null", "in.txt"}, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.file("in.txt"), input);
        write_file(dir.file("big.txt"), some_lines(6000));
        const std::string counts = dir.file("counts");
        RunResult r = sort.run(dir, c.args, "sync:1000:fail", {{"MORVA_FAULT_COUNTS", counts}, {"TMPDIR", dir.subdir("tmp")}});
        std::string label = c.args[0] + " " + c.args.back();
        EXPECT_EQ(0, r.exit_code) << label << r.err;
        EXPECT_EQ(c.syncs, calls_made(read_file(counts), "sync")) << label;
        if (c.syncs > 0) {
            EXPECT_EQ(sorted_lines(read_file(dir.file(c.args.back()))), read_file(dir.file("out.txt"))) << label;
        } else if (c.args[0] == "in.txt") {
            EXPECT_EQ(sorted_lines(input), r.out) << label;
        }
        EXPECT_TRUE(names_in(dir.file("tmp")).empty()) << label;
    }
}

TEST(PipeSortFaults, AThreadThatCannotStartLeavesTheOutputAsOneThreadWritesIt) {
    FaultySort sort;
    TempDir dir;
    const std::string input = some_lines(60000);
    write_file(dir.file("in.txt"), input);
    for (const char* fault : {"thread:1:fail", "thread:2:fail"}) {
        RunResult r = sort.run(dir, {"--parallel=4", "-k2,2n", "-k1,1", "in.txt"}, fault);
        EXPECT_EQ(0, r.exit_code) << fault << r.err;
        RunResult one = run_program(dir, {MORVA_SORT_BINARY, "--parallel=1", "-k2,2n", "-k1,1", "in.txt"}, RunOptions({}, "", {{"LC_ALL", "C"}}));
        EXPECT_EQ(one.out, r.out) << fault;
    }
}

}  // namespace
