// A work drive that fills: the failed write names the work drive (the output drive only
// when the output was being written), and once room is made the job's own leftover work
// files do not stand in the way: -R and a new run of the same job both sort to the end.
// The work drive is a directory with a SIZE (MORVA_DRIVES), the disk filling up a short
// write of the fault seam, after which every write finds the disk full.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

constexpr int record_count = 4300;  // 100-byte records: ten strings with this memory
constexpr long long input_bytes = record_count * 100LL;
// The drive holds the input's bytes and 100,000 more: the first run passes its space
// check, but not beside the strings it left.
constexpr long long drive_size = input_bytes + 100000;

std::string random_records(unsigned seed) {
    std::string all;
    for (long long k = 0; k < input_bytes; ++k) {
        seed = seed * 1103515245u + 12345u;
        all += (char)(seed >> 16);
    }
    return all;
}

// Strings on A (the drive that fills), the merge pass's on B, the output on C.
const std::vector<std::string> sort_job{"--no-progress", "-U1", "S", "A", "B", "IN.DAT", "OUT.DAT",
                                        "F", "100", "1", "100", "B", "D", "0"};
// The memory flags are no part of the job: -R gets them again, so that it sorts into strings.
const std::vector<std::string> resumed_job{"--no-progress", "-U1", "-R"};

std::vector<std::pair<std::string, std::string>> job_environment(const TempDir& dir, const char* threads,
                                                                 const std::string& work_size) {
    return {{"MORVA_MEMORY", "4500000"},
            {"MORVA_THREADS", threads},
            {"MORVA_DRIVES", "A=" + dir.file("work") + work_size + ";B=" + dir.file("work2")}};
}

// The bytes of the regular files in a directory.
long long bytes_in(const std::string& directory) {
    long long total = 0;
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st;
            if (stat((directory + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
        }
        closedir(d);
    }
    return total;
}

// The handle number of a write failure message depends on the handles the run inherited.
std::string without_channel(std::string text) {
    size_t at = text.find(" channel ");
    if (at == std::string::npos) return text;
    size_t digits = at + 9, end = text.find_first_not_of("0123456789", digits);
    return text.replace(digits, end - digits, "#");
}

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class FullWorkDrive : public ::testing::Test {
protected:
    // A directory with the input and the two work drives.
    static void lay_out(const TempDir& dir, const std::string& input) {
        dir.subdir("work");
        dir.subdir("work2");
        write_file(dir.file("IN.DAT"), input);
    }

    const std::string input = random_records(11);
    const std::string sized = "," + std::to_string(drive_size);
};

struct FillCase {
    const char* fault;    // the write at which the disk is full
    const char* threads;  // MORVA_THREADS
    const char* device;   // the drive the message names
};

// The sort phase's strings, a merge pass's strings and the final pass's output.
TEST_F(FullWorkDrive, TheFailedWriteNamesTheDriveThatFilled) {
    const FillCase cases[] = {
        {"write:6:short", "1", " work drive "},              // the sort's fifth string
        {"write:2:short@rename:2", "1", " work drive "},     // pass 1, after its checkpoint
        {"write:2:short@rename:2", "4", " work drive "},     // the same, its groups side by side
        {"write:1:short@rename:4", "1", " output drive "},   // pass 2 writes the output
        {"write:1:short@rename:4", "4", " output drive "},
    };
    for (const FillCase& c : cases) {
        TempDir dir;
        lay_out(dir, input);
        RunResult r = run_faulty_morva(dir, RunOptions(sort_job, "", job_environment(dir, c.threads, "")), c.fault);
        std::string what = std::string(c.fault) + " threads " + c.threads;
        EXPECT_EQ(r.exit_code, 4) << what << r.err;
        EXPECT_TRUE(ends_with(without_channel(r.err),
                              std::string("Output error on ") + c.device + " channel #.\nNo space left on device\n"))
            << what << "\n" << r.err;
        EXPECT_EQ(r.files.at("IN.DAT"), input) << what;
    }
}

// Filled in the sort phase, then room made: the strings the job left are its own, and
// their room counts as free, for the job resumed and for the job given anew.
TEST_F(FullWorkDrive, TheJobsOwnLeftoversDoNotBlockItOnceRoomIsMade) {
    for (bool resume : {true, false}) {
        TempDir dir;
        lay_out(dir, input);
        const std::string work = dir.file("work");
        const auto env = job_environment(dir, "1", sized);
        RunResult full = run_faulty_morva(dir, RunOptions(sort_job, "", env), "write:6:short");
        ASSERT_EQ(full.exit_code, 4) << full.err;
        ASSERT_TRUE(ends_with(without_channel(full.err), "Output error on  work drive  channel #.\nNo space left on device\n"))
            << full.err;
        // The strings left take more than the room the drive has beside the input's bytes,
        // so counted as used they would refuse the job.
        ASSERT_GT(bytes_in(work), drive_size - input_bytes);
        ASSERT_TRUE(file_exists(dir.file("SORTPARM.DAT")));

        RunResult r = run_morva(dir, RunOptions(resume ? resumed_job : sort_job, "", env));
        const char* what = resume ? "-R" : "anew";
        EXPECT_EQ(r.exit_code, 0) << what << r.err;
        EXPECT_EQ(r.err.find("Not enough space"), std::string::npos) << what << r.err;
        EXPECT_NE(r.out.find("Pass 2."), std::string::npos) << what << r.out;  // through the strings
        ASSERT_TRUE(r.files.count("OUT.DAT")) << what;
        EXPECT_TRUE(r.files.at("OUT.DAT") == sorted_records(input)) << what;
        EXPECT_EQ(bytes_in(work), 0) << what;  // every work file gone
        EXPECT_EQ(bytes_in(dir.file("work2")), 0) << what;
    }
}

// Only the job's own work files count as free: another file on the drive still takes its
// room, and the check asks for room as before (here at the end of input: exit code 4).
TEST_F(FullWorkDrive, OtherFilesOnTheDriveStillCountAsUsed) {
    TempDir dir;
    lay_out(dir, input);
    const std::string work = dir.file("work");
    write_file(work + "/OTHER.DAT", std::string(200000, 'o'));
    write_file(work + "/WKMERGE1.DAT", std::string(50000, 'w'));  // a leftover of the job's
    RunResult r = run_morva(dir, RunOptions(sort_job, "", job_environment(dir, "1", sized)));
    EXPECT_EQ(r.exit_code, 4) << r.err;
    const long long free_bytes = drive_size - 200000;
    EXPECT_TRUE(ends_with(r.err, "Not enough space on drive A.\nYou need " + std::to_string(input_bytes) +
                                     " bytes and have only " + std::to_string(free_bytes) + " bytes.\n"))
        << r.err;
    EXPECT_EQ(read_file(work + "/OTHER.DAT"), std::string(200000, 'o'));
}

}  // namespace
