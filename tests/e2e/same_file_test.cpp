// An output that is an input under another name: a merge job into one of its own files is
// refused whatever the output's spelling or link, and a sort onto its own input writes its
// output through a temporary file renamed over the input only when complete. The input
// must stay whole until that rename when the run is killed at any file call, meets a failed
// or short write or a drive without room, and -R must then end with the sorted output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// CR LF lines led by a unique 8-digit key, in a scrambled order; about 670 KB, enough for
// the final pass to be merged in key ranges.
struct Lines {
    std::string unsorted;
    std::string sorted;
};

Lines numbered_lines(int count) {
    std::vector<std::string> lines;
    for (int k = 0; k < count; ++k) {
        char line[80];
        std::snprintf(line, sizeof line, "%08d %.*s\r\n", (int)(((long)k * 7919) % count), 30 + k % 37,
                      "same file, same file, same file, same file, same file");
        lines.push_back(line);
    }
    Lines result;
    for (const std::string& line : lines) result.unsorted += line;
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) result.sorted += line;
    return result;
}

const Lines& test_lines() {
    static const Lines lines = numbered_lines(12000);
    return lines;
}

// How a job names its input IN.TXT as its output.
struct Spelling {
    const char* what;
    std::string (*output)(const TempDir& dir);  // makes what the name needs, returns the reply
    const char* written;  // the file the output name leads to (HARD.TXT: a name of its own)
};

const Spelling spellings[] = {
    {"same_name", [](const TempDir&) { return std::string("IN.TXT"); }, "IN.TXT"},
    {"dot_slash", [](const TempDir&) { return std::string("./IN.TXT"); }, "IN.TXT"},
    {"dot_dot",
     [](const TempDir& dir) {
         dir.subdir("X");
         return std::string("X/../IN.TXT");
     },
     "IN.TXT"},
    {"drive_dot_backslash", [](const TempDir&) { return std::string("C:.\\IN.TXT"); }, "IN.TXT"},
    {"absolute", [](const TempDir& dir) { return dir.file("IN.TXT"); }, "IN.TXT"},
    {"symlink",
     [](const TempDir& dir) {
         EXPECT_EQ(symlink("IN.TXT", dir.file("LINK.TXT").c_str()), 0);
         return std::string("LINK.TXT");
     },
     "IN.TXT"},
    {"hard_link",
     [](const TempDir& dir) {
         EXPECT_EQ(link(dir.file("IN.TXT").c_str(), dir.file("HARD.TXT").c_str()), 0);
         return std::string("HARD.TXT");
     },
     "HARD.TXT"},
};

// The two roads of a sort: the whole input in memory, or strings through merge passes;
// both on four threads (the final pass in key ranges).
struct Road {
    const char* what;
    std::vector<std::string> flags;
    Environment env;
    int fault_spacing;        // the stop tests take every stop point of a kind (0), or some of
                              // them, spaced by this factor over the kinds' steps,
    const char* final_pass;   // and then every one counted from this point (the final pass's start)
};

// The merge passes: pass 1 merges 12 strings into 2, pass 2 is final. Its calls follow the
// fourth rename (the save of checkpoint 1, after the strings, before pass 1 and pass 2).
const Road roads[] = {
    {"in_memory", {}, {{"MORVA_THREADS", "4"}}, 0, ""},
    {"merge_passes", {"-U1"}, {{"MORVA_THREADS", "4"}, {"MORVA_MEMORY", "6300000"}}, 8, "@rename:4"},
};

std::vector<std::string> sort_arguments(const Road& road, const std::string& output) {
    std::vector<std::string> args = road.flags;
    for (const char* reply : {"S", "C", "C", "IN.TXT"}) args.push_back(reply);
    args.push_back(output);
    for (const char* reply : {"V", "1", "8", "C", "A", "0"}) args.push_back(reply);
    return args;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The files a finished job leaves: the input (and the hard link) alone; a resumed run
// keeps the parameter file.
std::vector<std::string> left_files(const RunResult& r) {
    std::vector<std::string> names;
    for (const auto& file : r.files)
        // The parameter files a resumed run leaves (the typed names beside the block when a
        // name was typed in lower case, as an absolute path in a temporary directory is).
        if (file.first != "SORTPARM.DAT" && file.first != "SORTPARM.NAM") names.push_back(file.first);
    return names;
}

std::vector<std::string> expected_files(const Spelling& spelling) {
    if (std::string(spelling.written) == "HARD.TXT") return {"HARD.TXT", "IN.TXT"};
    return {"IN.TXT"};
}

// The input whole: its bytes before the sort, or (once the output took its place) the
// sorted ones. A hard link's input keeps its bytes: the output replaced the other name.
void expect_input_whole(const TempDir& dir, const Spelling& spelling, const std::string& context) {
    const std::string now = read_file(dir.file("IN.TXT"));
    const bool replaced = std::string(spelling.written) == "IN.TXT" && now == test_lines().sorted;
    EXPECT_TRUE(now == test_lines().unsorted || replaced) << context << ": IN.TXT holds " << now.size() << " bytes";
}

void expect_sorted_output(const TempDir& dir, const Spelling& spelling, const RunResult& r, const std::string& context) {
    ASSERT_EQ(r.exit_code, 0) << context << r.err << r.out;
    EXPECT_TRUE(read_file(dir.file(spelling.written)) == test_lines().sorted) << context;
    EXPECT_EQ(left_files(r), expected_files(spelling)) << context;
    EXPECT_EQ(mode_of(dir.file(spelling.written)), 0640u) << context;
    if (std::string(spelling.written) == "HARD.TXT") {
        EXPECT_TRUE(r.files.at("IN.TXT") == test_lines().unsorted) << context;
    }
    if (std::string(spelling.what) == "symlink") {
        struct stat st;
        EXPECT_TRUE(lstat(dir.file("LINK.TXT").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << context;
    }
}

struct SortCase {
    const Spelling* spelling;
    const Road* road;
};

void PrintTo(const SortCase& c, std::ostream* out) { *out << c.spelling->what << " " << c.road->what; }

std::vector<SortCase> sort_cases() {
    std::vector<SortCase> cases;
    for (const Road& road : roads)
        for (const Spelling& spelling : spellings) cases.push_back({&spelling, &road});
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<SortCase>& info) {
    return std::string(info.param.spelling->what) + "_" + info.param.road->what;
}

class SortOntoItsInput : public ::testing::TestWithParam<SortCase> {
protected:
    // The input in a fresh directory, the output's name made; returns the arguments.
    std::vector<std::string> prepare(const TempDir& dir) const {
        write_file(dir.file("IN.TXT"), test_lines().unsorted);
        EXPECT_EQ(chmod(dir.file("IN.TXT").c_str(), 0640), 0);
        return sort_arguments(*GetParam().road, GetParam().spelling->output(dir));
    }
};

TEST_P(SortOntoItsInput, GivesTheSortedOutputInTheInputsPlace) {
    TempDir dir;
    const std::vector<std::string> args = prepare(dir);
    RunResult r = run_morva(dir, RunOptions(args, "", GetParam().road->env));
    expect_sorted_output(dir, *GetParam().spelling, r, "");
    const bool merged = std::string(GetParam().road->what) == "merge_passes";
    EXPECT_EQ(r.out.find("Pass 1.") != std::string::npos, merged) << r.out;
    EXPECT_EQ(r.out.find("Pass 2.") != std::string::npos, merged) << r.out;
    EXPECT_EQ(r.out.find("Pass 3."), std::string::npos) << r.out;
}

// Killed at file calls of every kind (before or after the call), or given a failing or
// short write: the input is whole after the stop, and -R (once more with the same fault,
// then without) ends with the sorted output.
TEST_P(SortOntoItsInput, EveryStopLeavesTheInputWholeAndMinusRFinishes) {
    const struct {
        const char* operation;
        const char* action;
        int step;  // in a spaced sweep: every step-th call of the operation times the spacing
    } kinds[] = {
        {"write", "before", 3}, {"write", "after", 5}, {"write", "fail", 4}, {"write", "short", 4},
        {"rename", "before", 1}, {"rename", "after", 1}, {"sync", "after", 1}, {"sync", "fail", 1},
        {"open", "after", 2},   {"close", "fail", 2},  {"remove", "before", 5},
    };
    const Road& road = *GetParam().road;
    struct Sweep {
        int spacing;
        std::string from;
    };
    std::vector<Sweep> sweeps{{road.fault_spacing, ""}};
    if (*road.final_pass) sweeps.push_back({0, road.final_pass});
    int stops = 0, unfinished = 0;  // unfinished: stops that left a temporary output
    for (const auto& kind : kinds) {
      for (const Sweep& sweep : sweeps) {
        for (long call = 1;; call += sweep.spacing == 0 ? 1 : kind.step * sweep.spacing) {
            const std::string fault =
                std::string(kind.operation) + ":" + std::to_string(call) + ":" + kind.action + sweep.from;
            TempDir dir, marks;
            const std::vector<std::string> args = prepare(dir);
            const std::string mark = marks.file("sprung");
            RunResult last = run_faulty_morva(dir, RunOptions(args, "", GetParam().road->env), fault, mark);
            if (!file_exists(mark)) {
                expect_sorted_output(dir, *GetParam().spelling, last, fault);
                break;  // the run made fewer calls: every stop of this kind is done
            }
            ++stops;
            for (const auto& file : last.files)
                if (file.first.size() > 10 && file.first.compare(file.first.size() - 10, 10, ".MORVA-TMP") == 0)
                    ++unfinished;
            for (int attempt = 0; attempt < 4 && last.exit_code != 0; ++attempt) {
                EXPECT_TRUE(last.exit_code == 4 || last.exit_code == 128 + 9) << fault << " exit " << last.exit_code
                                                                               << last.err;
                expect_input_whole(dir, *GetParam().spelling, fault);
                // Without a parameter file the run stopped before its first save, or after the
                // end of the job.
                const bool saved = file_exists(dir.file("SORTPARM.DAT"));
                if (!saved && read_file(dir.file(GetParam().spelling->written)) == test_lines().sorted) {
                    last = run_program(dir, {"/bin/true"}, RunOptions());
                    break;
                }
                RunOptions again(saved ? std::vector<std::string>{"-R"} : args, "", GetParam().road->env);
                last = attempt == 0 ? run_faulty_morva(dir, again, fault) : run_morva(dir, again);
            }
            if (last.exit_code == 0) last.files.erase("SORTPARM.DAT");
            expect_sorted_output(dir, *GetParam().spelling, last, fault);
            if (::testing::Test::HasFailure()) return;
        }
      }
    }
    EXPECT_GT(stops, 20);
    EXPECT_GT(unfinished, 5);
}

// A drive too small for the output beside the input it replaces: the space check counts
// the whole output (the input is not freed before the rename), the prompt meets the end of
// standard input, and -R with room on the drive finishes.
TEST_P(SortOntoItsInput, ADriveWithoutRoomForBothStopsAndMinusRFinishes) {
    TempDir dir, work;
    const std::vector<std::string> args = prepare(dir);
    const long size = (long)test_lines().unsorted.size();
    // Drive C keeps its names (the host root), with room for half the input or four times it.
    auto env_with_room = [&](long room) {
        Environment env = GetParam().road->env;
        env.push_back({"MORVA_DRIVES", "C=/," + std::to_string(room) + ";A=" + work.path()});
        return env;
    };
    std::vector<std::string> on_a = args;
    auto drive = std::find(on_a.begin(), on_a.end(), "C");
    drive[0] = "A";  // the work files on A
    drive[1] = "A";
    RunResult stopped = run_morva(dir, RunOptions(on_a, "", env_with_room(size / 2)));
    EXPECT_EQ(stopped.exit_code, 4) << stopped.err << stopped.out;
    EXPECT_NE(stopped.err.find("Not enough space on drive C.\nYou need " + std::to_string(size)), std::string::npos)
        << stopped.err;
    expect_input_whole(dir, *GetParam().spelling, "no room");
    EXPECT_TRUE(read_file(dir.file("IN.TXT")) == test_lines().unsorted);
    RunResult resumed = run_morva(dir, RunOptions({"-R"}, "", env_with_room(size * 4)));
    resumed.files.erase("SORTPARM.DAT");
    expect_sorted_output(dir, *GetParam().spelling, resumed, "-R with room");
}

INSTANTIATE_TEST_SUITE_P(Spellings, SortOntoItsInput, ::testing::ValuesIn(sort_cases()), case_name);

// An input that is a link to a file elsewhere (on another file system where there is
// one): the temporary output goes beside that file, so the rename can put it in place.
TEST(SortOntoALinkedInput, WritesBesideTheFileTheLinkLeadsTo) {
    TempDir dir;
    const std::string shm = "/dev/shm";
    struct stat st;
    const bool other = stat(shm.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(shm.c_str(), W_OK) == 0;
    char pattern[] = "/dev/shm/morva-same-file-XXXXXX";
    const std::string far = other && mkdtemp(pattern) != nullptr ? std::string(pattern) : dir.subdir("far");
    write_file(far + "/DATA.TXT", test_lines().unsorted);
    ASSERT_EQ(symlink((far + "/DATA.TXT").c_str(), dir.file("IN.TXT").c_str()), 0);
    RunResult r = run_morva(dir, RunOptions(sort_arguments(roads[1], "./IN.TXT"), "", roads[1].env));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(far + "/DATA.TXT") == test_lines().sorted);
    EXPECT_FALSE(file_exists(far + "/DATA.TXT.MORVA-TMP"));
    EXPECT_TRUE(lstat(dir.file("IN.TXT").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    unlink((far + "/DATA.TXT").c_str());
    rmdir(far.c_str());
}

// A merge job into one of its inputs under any spelling or link is refused as it is named,
// before anything is written (given ahead: exit code 8).
TEST(MergeOntoAnInput, IsRefusedUnderEverySpelling) {
    std::string even, odd;
    for (int k = 0; k < 40000; ++k) (k % 2 ? odd : even) += std::to_string(100000 + k) + "\r\n";
    for (const Spelling& spelling : spellings) {
        if (std::string(spelling.what) == "same_name") continue;  // merge_jobs_test has it
        TempDir dir;
        write_file(dir.file("IN.TXT"), even);
        write_file(dir.file("B.TXT"), odd);
        const std::string output = spelling.output(dir);
        std::string shown = output;
        for (char& c : shown) c = (char)std::toupper((unsigned char)c);
        if (shown.compare(0, 2, "C:") != 0) shown = "C:" + shown;
        const std::string refusal = shown + " is also an input of the merge; give the output another name.\n";
        RunResult r = run_morva(dir, RunOptions({"M", "2", "IN.TXT", "B.TXT", output, "V", "1", "6", "C", "A", "0"}, "",
                                                {{"MORVA_THREADS", "4"}}));
        EXPECT_EQ(r.exit_code, 8) << spelling.what;
        EXPECT_EQ(r.err, refusal) << spelling.what;
        EXPECT_EQ(r.out.find("Merging:"), std::string::npos) << spelling.what;
        EXPECT_EQ(r.files.count("SORTPARM.DAT"), 0u) << spelling.what;
        EXPECT_TRUE(r.files.at("IN.TXT") == even) << spelling.what;
        EXPECT_TRUE(r.files.at("B.TXT") == odd) << spelling.what;
    }
}

// A merge job stopped by a failed write of its output whose output name has since become a
// link to one of its inputs: -R refuses it before the output is made again.
TEST(MergeOntoAnInput, ALinkMadeSinceIsRefusedUnderResume) {
    std::string even, odd;
    for (int k = 0; k < 40000; ++k) (k % 2 ? odd : even) += std::to_string(100000 + k) + "\r\n";
    TempDir dir;
    write_file(dir.file("IN.TXT"), even);
    write_file(dir.file("B.TXT"), odd);
    const std::string out = dir.subdir("out");
    // The first write after the pass's checkpoint is the output's.
    RunResult stopped = run_faulty_morva(
        dir, RunOptions({"M", "2", "IN.TXT", "B.TXT", "D:LINK.TXT", "V", "1", "6", "C", "A", "0"}, "",
                        {{"MORVA_DRIVES", "D=" + out}}),
        "write:1:fail@rename:2");
    ASSERT_EQ(stopped.exit_code, 4) << stopped.err;
    ASSERT_EQ(stopped.files.count("SORTPARM.DAT"), 1u);
    ASSERT_EQ(unlink((out + "/LINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("IN.TXT").c_str(), (out + "/LINK.TXT").c_str()), 0);
    RunResult r = run_morva(dir, RunOptions({"-R"}, "", {{"MORVA_THREADS", "4"}, {"MORVA_DRIVES", "D=" + out}}));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.err, "D:LINK.TXT is also an input of the merge; give the output another name.\n");
    EXPECT_EQ(r.out.find("End Merge."), std::string::npos);
    EXPECT_TRUE(read_file(dir.file("IN.TXT")) == even);
    EXPECT_TRUE(read_file(dir.file("B.TXT")) == odd);
}

// A table sorted onto itself under another spelling: its header goes in front of the
// temporary output, and its memo file, which is the output's too, is left as it is.
TEST(TableOntoItself, KeepsItsMemoFileAndSortsLikeAnotherOutput) {
    const std::string table = read_file(shared_data_path("dbf/dbase_f5.dbf"));
    const std::string memo = read_file(shared_data_path("dbf/dbase_f5.fpt"));
    const std::vector<std::string> keys{"NOM", "A", "NF", "D", "0"};
    for (const char* memory : {"", "2000000"}) {
        Environment env{{"MORVA_THREADS", "4"}};
        std::vector<std::string> flags;
        if (*memory) {
            env.push_back({"MORVA_MEMORY", memory});
            flags.push_back("-U1");
        }
        auto run = [&](const TempDir& dir, const std::string& output) {
            write_file(dir.file("STOCK.DBF"), table);
            write_file(dir.file("STOCK.FPT"), memo);
            std::vector<std::string> args = flags;
            for (const char* reply : {"S", "C", "C", "STOCK.DBF"}) args.push_back(reply);
            args.push_back(output);
            args.insert(args.end(), keys.begin(), keys.end());
            return run_morva(dir, RunOptions(args, "", env));
        };
        TempDir reference_dir, dir;
        RunResult reference = run(reference_dir, "SORTED.DBF");
        ASSERT_EQ(reference.exit_code, 0) << reference.err;
        RunResult r = run(dir, "./STOCK.DBF");
        ASSERT_EQ(r.exit_code, 0) << memory << r.err;
        EXPECT_EQ(r.out.find("Now copying"), std::string::npos) << r.out;
        EXPECT_TRUE(r.files.at("STOCK.DBF") == reference.files.at("SORTED.DBF")) << memory;
        EXPECT_TRUE(r.files.at("STOCK.FPT") == memo) << memory;
        EXPECT_EQ(r.files.size(), 2u) << memory;
    }
}

// A temporary output that a stopped run left: a new job does not remove a file it did not
// make and stops before it writes anything; -R, which resumes the stopped run, removes it.
TEST(StoppedSortOntoItsInput, ANewJobLeavesItsTemporaryFileToMinusR) {
    TempDir dir;
    const std::vector<std::string> args = sort_arguments(roads[0], "./IN.TXT");
    // Killed after the first write that leaves a temporary file behind.
    RunResult killed;
    for (int call = 1; call < 100 && killed.files.count("IN.TXT.MORVA-TMP") == 0; ++call) {
        write_file(dir.file("IN.TXT"), test_lines().unsorted);
        unlink(dir.file("SORTPARM.DAT").c_str());
        killed = run_faulty_morva(dir, RunOptions(args, "", roads[0].env), "write:" + std::to_string(call) + ":after");
    }
    ASSERT_EQ(killed.files.count("IN.TXT.MORVA-TMP"), 1u);
    ASSERT_EQ(killed.exit_code, 128 + 9) << killed.err;
    const std::string stopped_job = killed.files.at("SORTPARM.DAT");

    RunResult fresh = run_morva(dir, RunOptions(args, "", roads[0].env));
    EXPECT_EQ(fresh.exit_code, 4);
    EXPECT_EQ(fresh.err,
              "C:./IN.TXT.MORVA-TMP is left by a stopped sort of C:./IN.TXT: resume it with -R, or remove the file.\n");
    EXPECT_EQ(fresh.files.at("SORTPARM.DAT"), stopped_job);
    EXPECT_TRUE(fresh.files.at("IN.TXT") == test_lines().unsorted);

    RunResult resumed = run_morva(dir, RunOptions({"-R"}, "", roads[0].env));
    ASSERT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_TRUE(resumed.files.at("IN.TXT") == test_lines().sorted);
    EXPECT_EQ(resumed.files.count("IN.TXT.MORVA-TMP"), 0u);
}

// An output named like one of the sort's work files, on either merge drive and under any
// spelling, is refused when it is named, and the question is asked again.
TEST(OutputNamedLikeAWorkFile, IsRefusedAtTheDialogueAndAskedAgain) {
    for (const char* name : {"WKMERGE1.DAT", "wkmerge9.dat", "./WKMERGEA.DAT", "B:WKMERGEI.DAT"}) {
        TempDir dir;
        std::string b = dir.subdir("b");
        write_file(dir.file("IN.TXT"), "b\r\na\r\n");
        RunResult r = run_morva(dir, RunOptions({"S", "C", "B", "IN.TXT"}, std::string(name) + "\nOUT.TXT V 1 1 C A 0\n",
                                                {{"MORVA_DRIVES", "B=" + b}}));
        ASSERT_EQ(r.exit_code, 0) << name << r.err;
        std::string shown = name;
        for (char& c : shown) c = (char)std::toupper((unsigned char)c);
        if (shown.compare(0, 2, "B:") != 0) shown = "C:" + shown;
        EXPECT_EQ(r.err.find(shown + " is also an input of the merge; give the output another name.\n"), 0u)
            << name << r.err;
        EXPECT_EQ(r.files.at("OUT.TXT"), "a\r\nb\r\n") << name;
        EXPECT_EQ(r.files.size(), 2u) << name;
        const std::string prompt = "ENTER NAME OF OUTPUT FILE\n:X--User Exit,  ^C--QUIT: ";
        size_t first = r.out.find(prompt);
        ASSERT_NE(first, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(prompt, first + 1), std::string::npos) << name << ": asked again";
    }
}

}  // namespace

namespace {

// A sort onto its own input that leaves data after a ^Z out does not put its output in the
// input's place: the input keeps every byte, and the run ends with the report.
TEST(SortOntoItsInput, LeavesTheInputWholeWhenDataAfterAnEndMarkWasLeftOut) {
    TempDir dir;
    const std::string input = "b\r\na\r\n\x1az\r\nc\r\n";
    write_file(dir.file("IN.TXT"), input);
    RunResult r = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "IN.TXT", "./IN.TXT", "V", "1", "4", "C", "A", "0"}));
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_NE(r.err.find("C:IN.TXT: data after ^Z in line 3 was not sorted (7 bytes).\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.files.at("IN.TXT"), input);
}

}  // namespace
