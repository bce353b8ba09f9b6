// Crash and resume: an external sort of three merge passes and a merge job are stopped at
// every write, rename and remove (as kill -9 would stop them, just before or just after
// the call), and given every failing read, short write, failing close, sync, open and
// rename, and every failing seek, status of a handle or a name, file system status,
// directory lock and thread start (every few of the many look-ups of names, directories
// and the current directory). Each stopped run is resumed with -R (or, before the first checkpoint, run again)
// until it ends, once more with the same fault and then without; the output must then equal an uninterrupted run's byte for byte, and no
// work file or SORTPARM.TMP may be left.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

const std::vector<std::string> record_format{"F", "100", "1", "100", "B", "D", "0"};

struct Job {
    std::vector<std::string> args;
    Environment env;
    std::vector<std::pair<std::string, std::string>> inputs;  // path below the directory, contents
    std::string output;                                       // path below the directory
    std::string expected;                                     // the output of an uninterrupted run
};

std::string all_inputs(const Job& job) {
    std::string all;
    for (const auto& input : job.inputs) all += input.second;
    return all;
}

// Input on B, output on B, strings on A; B too small for the output beside the last
// strings: pass 1 merges 10 strings into 2 on B, pass 2 merges those into one on A, pass 3
// writes the output.
Job external_sort(const TempDir& dir) {
    std::vector<std::string> args{"-U1", "S", "A", "B", "B:IN.DAT", "B:OUT.DAT"};
    args.insert(args.end(), record_format.begin(), record_format.end());
    std::string drives = "A=" + dir.subdir("a") + ";B=" + dir.subdir("b") + ",1000000";
    Job job{args, {{"MORVA_MEMORY", "4500000"}, {"MORVA_DRIVES", drives}}, {{"b/IN.DAT", random_records(4300, 7)}},
            "b/OUT.DAT", ""};
    job.expected = sorted_records(all_inputs(job));
    return job;
}

// Text lines ended by LF alone, the last one without it, through two merge passes: every
// string, pass and resumed pass must keep the lines' LF framing.
Job lf_sort(const TempDir&) {
    std::vector<std::string> lines;
    for (int k = 0; k < 12000; ++k) {
        char line[80];
        std::snprintf(line, sizeof line, "%08d %.*s", (k * 7919) % 12000, 40 + k % 23,
                      "lf lines, lf lines, lf lines, lf lines, lf lines, lf lines, lf");
        lines.push_back(line);
    }
    std::string input;
    for (const std::string& line : lines) input += line + "\n";
    input.pop_back();
    std::sort(lines.begin(), lines.end());  // the keys lead the lines and are unique
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    return {{"-U1", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"},
            {{"MORVA_MEMORY", "6300000"}},
            {{"IN.TXT", input}},
            "OUT.TXT",
            expected};
}

// A table with a memo file through two merge passes: its header is saved beside the job,
// and the memo file is copied beside the output. The uninterrupted run gives the
// expected output.
Job dbase_sort(const TempDir&) {
    return {{"-U1", "S", "C", "C", "STOCK.DBF", "SORTED.DBF", "NOM", "A", "NF", "D", "0"},
            {{"MORVA_MEMORY", "2000000"}},
            {{"STOCK.DBF", read_file(shared_data_path("dbf/dbase_f5.dbf"))},
             {"STOCK.FPT", read_file(shared_data_path("dbf/dbase_f5.fpt"))}},
            "SORTED.DBF",
            ""};
}

Job merge_job(const TempDir&) {
    std::vector<std::string> args{"M", "3", "X.DAT", "Y.DAT", "Z.DAT", "OUT.DAT"};
    args.insert(args.end(), record_format.begin(), record_format.end());
    Job job{args,
            {},
            {{"X.DAT", sorted_records(random_records(900, 1))},
             {"Y.DAT", sorted_records(random_records(700, 2))},
             {"Z.DAT", sorted_records(random_records(1200, 3))}},
            "OUT.DAT", ""};
    job.expected = sorted_records(all_inputs(job));
    return job;
}

// Every regular file below dir, by its path below dir.
std::vector<std::string> files_below(const std::string& dir, const std::string& prefix = "") {
    std::vector<std::string> found;
    if (DIR* d = opendir((dir + "/" + prefix).c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (e->d_type == DT_DIR) {
                for (const std::string& f : files_below(dir, prefix + name + "/")) found.push_back(f);
            } else {
                found.push_back(prefix + name);
            }
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct StopKind {
    const char* job;
    const char* operation;
    const char* action;
    int step = 1;  // every step-th call from the first
};

void PrintTo(const StopKind& kind, std::ostream* out) {
    *out << kind.job << " " << kind.operation << " " << kind.action;
}

class CrashAndResume : public ::testing::TestWithParam<StopKind> {
protected:
    Job make_job(const TempDir& dir) const {
        const std::string job = GetParam().job;
        return job == "sort"      ? external_sort(dir)
               : job == "lf_sort" ? lf_sort(dir)
               : job == "dbase"   ? dbase_sort(dir)
                                  : merge_job(dir);
    }
};

TEST_P(CrashAndResume, EveryStopPointResumesToTheSameOutput) {
    const StopKind kind = GetParam();
    std::string reference;
    std::vector<std::string> clean_files;
    {
        TempDir dir;
        Job job = make_job(dir);
        for (const auto& [path, contents] : job.inputs) write_file(dir.file(path), contents);
        if (kind.operation == std::string("thread")) job.env.push_back({"MORVA_THREADS", "4"});
        RunResult r = run_morva(dir, RunOptions(job.args, "", job.env));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (kind.job == std::string("sort")) {
            ASSERT_NE(r.out.find("Pass 3."), std::string::npos) << r.out;
        }
        if (kind.job == std::string("lf_sort")) {
            ASSERT_NE(r.out.find("Pass 2."), std::string::npos) << r.out;
        }
        reference = read_file(dir.file(job.output));
        if (!job.expected.empty()) {
            ASSERT_TRUE(reference == job.expected);
        }
        clean_files = files_below(dir.path());
    }
    int stops = 0;
    for (long call = 1;; call += kind.step) {
        std::string fault = std::string(kind.operation) + ":" + std::to_string(call) + ":" + kind.action;
        TempDir dir, marks;
        Job job = make_job(dir);
        if (kind.operation == std::string("thread")) job.env.push_back({"MORVA_THREADS", "4"});
        for (const auto& [path, contents] : job.inputs) write_file(dir.file(path), contents);
        std::string mark = marks.file("sprung");
        RunResult first = run_faulty_morva(dir, RunOptions(job.args, "", job.env), fault, mark);
        if (!file_exists(mark)) {
            EXPECT_EQ(first.exit_code, 0) << fault << first.err;
            break;  // the run made fewer calls: every stop point is done
        }
        ++stops;
        RunResult last = first;
        // Without a parameter file the run stopped before its first checkpoint (no output
        // yet) or after its last removal (the output complete): a plain rerun, or nothing.
        if (!file_exists(dir.file("SORTPARM.DAT")) && file_exists(dir.file(job.output))) {
            EXPECT_EQ(read_file(dir.file(job.output)), reference) << fault;
            last.exit_code = 0;
        }
        // Resumed once with the same fault, which may stop it again, then without faults.
        for (int attempt = 0; attempt < 4 && last.exit_code != 0; ++attempt) {
            EXPECT_TRUE(last.exit_code == 4 || last.exit_code == 128 + 9) << fault << " exit " << last.exit_code
                                                                           << last.err;
            bool saved = file_exists(dir.file("SORTPARM.DAT"));
            RunOptions again(saved ? std::vector<std::string>{"-R"} : job.args, "", job.env);
            last = attempt == 0 ? run_faulty_morva(dir, again, fault) : run_morva(dir, again);
        }
        ASSERT_EQ(last.exit_code, 0) << fault << last.err << last.out;
        EXPECT_EQ(read_file(dir.file(job.output)), reference) << fault;
        std::vector<std::string> left = files_below(dir.path());
        for (const char* kept : {"SORTPARM.DAT", "db3parm.dat"})  // a resumed run keeps the parameter files
            left.erase(std::remove(left.begin(), left.end(), kept), left.end());
        EXPECT_EQ(left, clean_files) << fault;
        for (const auto& [path, contents] : job.inputs) EXPECT_EQ(read_file(dir.file(path)), contents) << fault;
    }
    EXPECT_GT(stops, 0);
}

std::vector<StopKind> stop_kinds() {
    std::vector<StopKind> kinds;
    for (const char* job : {"sort", "merge"}) {
        for (const char* operation : {"write", "rename", "remove"})
            for (const char* action : {"before", "after"}) kinds.push_back({job, operation, action});
        for (const char* operation : {"read", "close", "sync", "open", "rename"}) kinds.push_back({job, operation, "fail"});
        kinds.push_back({job, "write", "short"});
        for (const char* operation : {"lseek", "fstat", "statvfs", "flock", "thread"})
            kinds.push_back({job, operation, "fail"});
        kinds.push_back({job, "stat", "fail", 2});
        kinds.push_back({job, "lstat", "fail", 13});
        kinds.push_back({job, "opendir", "fail", 7});
        kinds.push_back({job, "getcwd", "fail", 11});
    }
    // Killed at every write and rename of a sort of LF lines and of a dBase table.
    for (const char* job : {"lf_sort", "dbase"})
        for (const char* operation : {"write", "rename"})
            for (const char* action : {"before", "after"}) kinds.push_back({job, operation, action});
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(AllStops, CrashAndResume, ::testing::ValuesIn(stop_kinds()),
                         [](const ::testing::TestParamInfo<StopKind>& case_info) {
                             return std::string(case_info.param.job) + "_" + case_info.param.operation + "_" +
                                    case_info.param.action;
                         });

}  // namespace
