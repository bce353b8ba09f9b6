// The stops of a spread sort's steps: a refused option, a failed read of the input, a
// failed sync, rename or copy of a piece or a range each end the step with the message of
// the failure and its exit code, and leave no piece, manifest or join in its place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::string> with(std::vector<std::string> front, const std::vector<std::string>& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// The message with its channel number (the handle, which depends on the descriptors the
// run was started with) as "channel N".
std::string without_channel(std::string message) {
    size_t at = message.find(" channel ");
    if (at == std::string::npos) return message;
    size_t end = message.find('.', at);
    return message.replace(at + 9, end - at - 9, "N");
}

const std::vector<std::string> job{"V", "1", "3", "C", "A", "0"};

std::vector<std::string> step(const std::vector<std::string>& flags, const std::string& output) {
    return with(flags, with({"S", "C", "C", "IN.TXT", output}, job));
}

// IN.TXT of 300 lines, its splitters for three ranges and, when asked, the sorted ranges
// S0 .. S2 with the list J of them.
void prepare(const TempDir& dir, bool ranges) {
    std::string lines;
    for (int i = 1; i <= 300; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "k%05d line\r\n", i * 7919 % 1000);
        lines += line;
    }
    write_file(dir.file("IN.TXT"), lines);
    ASSERT_EQ(run_morva(dir, RunOptions(step({"--sample=3"}, "SPLITS.BIN"))).exit_code, 0);
    if (!ranges) return;
    ASSERT_EQ(run_morva(dir, RunOptions(step({"--partition=SPLITS.BIN", "--range=0:99999"}, "R0"))).exit_code, 0);
    for (int r = 0; r < 3; ++r) {
        const std::string list = "L" + std::to_string(r);
        write_file(dir.file(list), "R0.P00" + std::to_string(r) + "\n");
        ASSERT_EQ(run_morva(dir, RunOptions(step({"--pieces=" + list, "--stable"}, "S" + std::to_string(r)))).exit_code,
                  0);
    }
    write_file(dir.file("J"), "S0\nS1\nS2\n");
}

TEST(SpreadStops, ARefusedOptionSaysWhyWithExitCodeEight) {
    TempDir dir;
    prepare(dir, false);
    struct Case {
        const char* flag;
        const char* message;
    };
    const Case cases[] = {
        {"--sample=1000", "--sample=1000: the ranges must be 1 to 999\n"},
        {"--range=9:3", "--range=9:3: the range must be LO:HI, byte offsets with LO <= HI\n"},
        {"--pieces=", "--pieces=: no list of pieces\n"},
        {"--concat=", "--concat=: no list of ranges\n"},
        {"--partition=", "--partition=: no splitter file\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run_morva(dir, RunOptions(step({c.flag}, "OUT")));
        EXPECT_EQ(r.exit_code, 8) << c.flag;
        EXPECT_EQ(r.err, c.message) << c.flag;
        EXPECT_FALSE(file_exists(dir.file("OUT"))) << c.flag;
    }
}

TEST(SpreadStops, AFailedRoutingStepPutsNoPieceInPlace) {
    struct Case {
        const char* fault;
        const char* message;
    };
    // The first sync and rename are the parameter file's; reads 1-4 the dialogue's and the
    // splitters', 5 looks for the end of the text's data. The pieces are not synced: the
    // second sync is the manifest's, and renames 2-4 put the pieces in place, 5 the manifest.
    const Case cases[] = {
        {"sync:2:fail", "Output error on DIR/R0.MFT.part channel N.\nInput/output error\n"},
        {"rename:2:fail", "Unable to rename DIR/R0.P000.part: Input/output error\n"},
        {"rename:5:fail", "Unable to rename DIR/R0.MFT.part: Input/output error\n"},
        {"read:5:fail", "Unable to read C:IN.TXT.  Processing Terminated.\nInput/output error\n"},  // where the data ends
        {"read:7:fail", "Unable to read C:IN.TXT.  Processing Terminated.\nInput/output error\n"},  // a record
    };
    for (const Case& c : cases) {
        TempDir dir;
        prepare(dir, false);
        RunResult r = run_faulty_morva(dir, RunOptions(step({"--partition=SPLITS.BIN", "--range=0:99999"}, "R0")),
                                       c.fault);
        std::string message = c.message;
        if (message.find("DIR") != std::string::npos) message.replace(message.find("DIR"), 3, dir.path());
        EXPECT_EQ(r.exit_code, 4) << c.fault;
        EXPECT_EQ(without_channel(r.err), message) << c.fault;
        for (const char* name : {"R0.P000", "R0.P001", "R0.P002", "R0.MFT"})
            EXPECT_FALSE(file_exists(dir.file(name))) << c.fault << " " << name;
    }
}

TEST(SpreadStops, AFailedJoinEndsWithTheWriteFailure) {
    struct Case {
        std::vector<std::string> flags;
        const char* fault;
    };
    // The plain join copies in the kernel; the unique one writes its records.
    const Case cases[] = {
        {{"--concat=J"}, "copy_range:1:fail"},
        {{"--concat=J", "--unique"}, "write:2:fail"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        prepare(dir, true);
        RunResult r = run_faulty_morva(dir, RunOptions(step(c.flags, "OUT")), c.fault);
        EXPECT_EQ(r.exit_code, 4) << c.fault;
        EXPECT_EQ(without_channel(r.err), "Output error on C:OUT channel N.\nNo space left on device\n") << c.fault;
        EXPECT_EQ(r.out.find("ranges ===>"), std::string::npos) << c.fault;
    }
}

}  // namespace
