// The files a job makes for itself (its work files, SORTPARM.TMP, SORTPARM.DAT,
// db3parm.dat) in directories others may share: a link planted at one of their names,
// dangling or not, and another user's file there are refused with exit code 4 and left
// as they are, and whatever a link points to stays untouched; a leftover regular file of
// the user's, even one hard-linked elsewhere, is replaced without touching that other
// name. Reading them (-R) never follows a link either, and the selector's work file is
// neither read nor removed through a link or as another user's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// An owner the tests can give a file when they run as root.
constexpr uid_t other_user = 65534;

const std::string victim_text = "a file of the test's own, named by no job\n";

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string link_target(const std::string& path) {
    char buffer[4096];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? "" : std::string(buffer, (size_t)n);
}

// A job and where its files lie: ten strings on drive A (a shared work directory), one
// merge pass onto A's level-2 files, the output in the working directory.
struct Job {
    std::vector<std::string> args;
    Environment env;
    std::vector<std::pair<std::string, std::string>> inputs;
    std::vector<std::string> outputs;
};

Job external_sort(const TempDir& dir) {
    return {{"--no-progress", "-U1", "S", "A", "A", "IN.DAT", "OUT.DAT", "F", "100", "1", "100", "B", "D", "0"},
            {{"MORVA_MEMORY", "4500000"}, {"MORVA_DRIVES", "A=" + dir.file("shared")}},
            {{"IN.DAT", random_records(4300, 7)}},
            {"OUT.DAT"}};
}

// A dBase III table with its memo file: its header goes to db3parm.dat.
Job table_sort(const TempDir&) {
    return {{"--no-progress", "S", "C", "C", "STOCK.DBF", "SORTED.DBF", "NOM", "A", "NF", "D", "0"},
            {},
            {{"STOCK.DBF", read_file(shared_data_path("dbf/dbase_f5.dbf"))},
             {"STOCK.FPT", read_file(shared_data_path("dbf/dbase_f5.fpt"))}},
            {"SORTED.DBF", "SORTED.FPT"}};
}

void lay_out(const TempDir& dir, const Job& job) {
    dir.subdir("shared");
    for (const auto& [name, contents] : job.inputs) write_file(dir.file(name), contents);
}

// What is planted at a name before the run.
enum class Planted { link, dangling_link, foreign_file, leftover, hard_linked_leftover };

const char* planted_name(Planted p) {
    switch (p) {
        case Planted::link: return "link";
        case Planted::dangling_link: return "dangling link";
        case Planted::foreign_file: return "another user's file";
        case Planted::leftover: return "leftover";
        case Planted::hard_linked_leftover: return "hard-linked leftover";
    }
    return "";
}

struct Place {
    const char* job;    // "sort" or "table"
    const char* path;   // below the run's directory, as planted (names are matched case-blind)
    const char* shown;  // the name the refusal gives
};

const Place places[] = {
    {"sort", "shared/wkmerge1.dat", "A:WKMERGE1.DAT"},  // the sort phase's first string
    {"sort", "shared/WKMERGE5.DAT", "A:WKMERGE5.DAT"},
    {"sort", "shared/WKMERGEA.DAT", "A:WKMERGEA.DAT"},  // the merge pass's first output
    {"sort", "SORTPARM.TMP", "SORTPARM.TMP"},
    {"sort", "SORTPARM.DAT", "SORTPARM.DAT"},
    {"table", "db3parm.dat", "db3parm.dat"},
};

Job make_job(const Place& place, const TempDir& dir) {
    return std::string(place.job) == "sort" ? external_sort(dir) : table_sort(dir);
}

// The outputs of each job run with nothing planted.
std::vector<std::string> reference_outputs(const Place& place) {
    TempDir dir;
    Job job = make_job(place, dir);
    lay_out(dir, job);
    RunResult r = run_morva(dir, RunOptions(job.args, "", job.env));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> outputs;
    for (const std::string& name : job.outputs) outputs.push_back(read_file(dir.file(name)));
    return outputs;
}

void PrintTo(Planted p, std::ostream* out) { *out << planted_name(p); }

class PlantedAtAJobsFile : public ::testing::TestWithParam<Planted> {};

TEST_P(PlantedAtAJobsFile, IsRefusedOrReplacedAndWhatItNamesStaysUntouched) {
    const Planted planted = GetParam();
    if (planted == Planted::foreign_file && geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
    for (const Place& place : places) {
        const std::string what = std::string(planted_name(planted)) + " at " + place.path;
        TempDir dir, elsewhere;
        Job job = make_job(place, dir);
        lay_out(dir, job);
        const std::string at = dir.file(place.path);
        const std::string victim = elsewhere.file("VICTIM.DAT");
        write_file(victim, victim_text);
        switch (planted) {
            case Planted::link: ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); break;
            case Planted::dangling_link: ASSERT_EQ(symlink(elsewhere.file("MISSING").c_str(), at.c_str()), 0); break;
            case Planted::foreign_file:
                write_file(at, victim_text);
                ASSERT_EQ(chown(at.c_str(), other_user, other_user), 0);
                break;
            case Planted::leftover: write_file(at, std::string(30000, 'z')); break;
            case Planted::hard_linked_leftover: ASSERT_EQ(link(victim.c_str(), at.c_str()), 0); break;
        }
        RunResult r = run_morva(dir, RunOptions(job.args, "", job.env));
        // Whatever the run did, the file of the test's own is as it was.
        EXPECT_EQ(read_file(victim), victim_text) << what;
        if (planted == Planted::leftover || planted == Planted::hard_linked_leftover) {
            EXPECT_EQ(r.exit_code, 0) << what << r.err;
            std::vector<std::string> expected = reference_outputs(place);
            for (size_t k = 0; k < job.outputs.size(); ++k)
                EXPECT_TRUE(read_file(dir.file(job.outputs[k])) == expected[k]) << what << " " << job.outputs[k];
            struct stat st;
            EXPECT_NE(lstat(at.c_str(), &st), 0) << what;  // replaced, then removed with the job's other files
            continue;
        }
        EXPECT_EQ(r.exit_code, 4) << what << r.err;
        EXPECT_TRUE(ends_with(r.err, std::string(place.shown) +
                                         " is a link or another user's file: not overwritten.  Processing Terminated.\n"))
            << what << "\n" << r.err;
        if (planted == Planted::link) {
            EXPECT_EQ(link_target(at), victim) << what;
        }
        if (planted == Planted::dangling_link) {
            EXPECT_EQ(link_target(at), elsewhere.file("MISSING")) << what;
            EXPECT_FALSE(file_exists(elsewhere.file("MISSING"))) << what;
        }
        if (planted == Planted::foreign_file) {
            struct stat st;
            ASSERT_EQ(lstat(at.c_str(), &st), 0) << what;
            EXPECT_EQ(st.st_uid, other_user) << what;
            EXPECT_EQ(read_file(at), victim_text) << what;
        }
        for (const auto& [name, contents] : job.inputs) EXPECT_TRUE(read_file(dir.file(name)) == contents) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(Each, PlantedAtAJobsFile,
                         ::testing::Values(Planted::link, Planted::dangling_link, Planted::foreign_file,
                                           Planted::leftover, Planted::hard_linked_leftover),
                         [](const ::testing::TestParamInfo<Planted>& planted_info) {
                             std::string name = planted_name(planted_info.param);
                             for (char& c : name)
                                 if (c == ' ' || c == '-' || c == '\'') c = '_';
                             return name;
                         });

// A job stopped after its sort phase, resumed with a link in place of its parameter file
// or of a work file (a copy of the real one, elsewhere): the link is not read. With the
// real file back, -R finishes the job.
TEST(ReadingAJobsFile, NeverFollowsALinkAndResumingStillWorks) {
    const Place read_places[] = {
        {"sort", "SORTPARM.DAT", "sortparm.dat"},
        {"sort", "shared/WKMERGE3.DAT", "A:WKMERGE3.DAT"},
    };
    std::vector<std::string> expected = reference_outputs(read_places[0]);
    for (const Place& place : read_places) {
        TempDir dir, elsewhere;
        Job job = make_job(place, dir);
        lay_out(dir, job);
        // The second save (the sort phase done) is the last thing the run does.
        RunResult stopped = run_faulty_morva(dir, RunOptions(job.args, "", job.env), "rename:2:after");
        ASSERT_EQ(stopped.exit_code, 128 + 9) << stopped.err;
        const std::string at = dir.file(place.path);
        const std::string copy = elsewhere.file("COPY");
        const std::string real = read_file(at);
        write_file(copy, real);
        ASSERT_EQ(std::remove(at.c_str()), 0);
        ASSERT_EQ(symlink(copy.c_str(), at.c_str()), 0);
        std::vector<std::string> resume{"--no-progress", "-U1", "-R"};
        RunResult r = run_morva(dir, RunOptions(resume, "", job.env));
        EXPECT_EQ(r.exit_code, 4) << place.path << r.err;
        EXPECT_TRUE(ends_with(r.err, std::string(place.shown) + " is a link: not read.  Processing Terminated.\n"))
            << place.path << "\n" << r.err;
        EXPECT_EQ(link_target(at), copy) << place.path;
        EXPECT_TRUE(read_file(copy) == real) << place.path;

        ASSERT_EQ(std::remove(at.c_str()), 0);
        write_file(at, real);
        RunResult again = run_morva(dir, RunOptions(resume, "", job.env));
        EXPECT_EQ(again.exit_code, 0) << place.path << again.err;
        EXPECT_TRUE(read_file(dir.file("OUT.DAT")) == expected[0]) << place.path;
    }
}

// The selector's work file: MORVA only reads and removes it (the selector writes it). A
// link there, or another user's file, is not read, and left where it is.
TEST(SelectorWorkFile, IsNotReadOrRemovedThroughALinkOrAsAnotherUsersFile) {
    for (bool foreign : {false, true}) {
        if (foreign && geteuid() != 0) continue;
        TempDir dir, elsewhere;
        std::string bin = dir.subdir("bin");
        write_file(bin + "/pickfile", "#!/bin/sh\nexit 0\n");  // leaves the work file as it is
        chmod((bin + "/pickfile").c_str(), 0755);
        write_file(dir.file("VICTIM.TXT"), "b\r\na\r\n");
        const std::string chosen = "VICTIM.TXT\r\n";
        const std::string at = dir.file("pickfile.$$$");
        const std::string victim = elsewhere.file("CHOSEN");
        write_file(victim, chosen);
        if (foreign) {
            write_file(at, chosen);
            ASSERT_EQ(chown(at.c_str(), other_user, other_user), 0);
        } else {
            ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);
        }
        std::string path = bin + ":" + std::getenv("PATH");
        RunResult r = run_morva(dir, RunOptions({"S", "C", "C", "?", "OUT.TXT", "V", "1", "1", "C", "A", "0"}, "",
                                                {{"PATH", path}}));
        const char* what = foreign ? "another user's file" : "a link";
        EXPECT_EQ(r.exit_code, 4) << what << r.err;
        EXPECT_TRUE(ends_with(r.err, "Unable to open File Selector Work File.  MORVA cancelled!\nOperation not permitted\n"))
            << what << "\n" << r.err;
        EXPECT_EQ(r.files.count("OUT.TXT"), 0u) << what;
        EXPECT_EQ(read_file(victim), chosen) << what;
        if (foreign) {
            EXPECT_EQ(read_file(at), chosen) << what;
        } else {
            EXPECT_EQ(link_target(at), victim) << what;
        }
    }
    if (geteuid() != 0) GTEST_SKIP() << "another user's work file needs root; the link was tried";
}

}  // namespace

namespace {

// The sample selector writes the work file: a link there is not written through, and
// a leftover of the user's is replaced.
TEST(SampleSelector, WritesNoWorkFileThroughALinkAndReplacesALeftover) {
    const std::vector<std::string> argv{"/bin/sh", source_path("examples/pickfile"), "*.*", ",", ",", ",", ",",
                                        ",", ",", ",", "pickfile.$$$"};
    for (bool dangling : {false, true}) {
        TempDir dir, elsewhere;
        write_file(dir.file("b.txt"), "b");
        const std::string target = elsewhere.file(dangling ? "MISSING" : "VICTIM");
        if (!dangling) write_file(target, victim_text);
        ASSERT_EQ(symlink(target.c_str(), dir.file("pickfile.$$$").c_str()), 0);
        RunResult r = run_program(dir, argv, RunOptions({}, "1\n"));
        EXPECT_NE(r.exit_code, 0) << dangling;
        EXPECT_EQ(r.err, "pickfile.$$$ is a link or another user's file: not overwritten.\n") << dangling;
        EXPECT_EQ(link_target(dir.file("pickfile.$$$")), target) << dangling;
        if (dangling) {
            EXPECT_FALSE(file_exists(target));
        } else {
            EXPECT_EQ(read_file(target), victim_text);
        }
    }
    TempDir dir;
    write_file(dir.file("b.txt"), "b");
    write_file(dir.file("pickfile.$$$"), "a leftover much longer than the choice\r\n");
    RunResult r = run_program(dir, argv, RunOptions({}, "1\n"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files["pickfile.$$$"], "b.txt\r\n");
}

}  // namespace
