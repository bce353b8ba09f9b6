// The modes of the files a job makes, through the real binary under a given umask: the
// user's output and memo copy are made 0666 less the umask, as other programs make files;
// the job's own work and parameter files stay 0600 whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

int mode_of(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (int)(info.st_mode & 07777) : -1;
}

// morva with the words given, run by a shell that sets the umask first.
RunResult run_under_umask(const TempDir& dir, const char* umask, const std::vector<std::string>& words,
                          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::string line = std::string("umask ") + umask + "; exec '" + MORVA_BINARY + "'";
    for (const std::string& w : words) line += " '" + w + "'";
    return run_program(dir, {"/bin/sh", "-c", line}, RunOptions({}, "", env));
}

TEST(FileModes, OutputsFollowTheUmaskAndTheJobsOwnFilesStayPrivate) {
    const struct {
        const char* umask;
        int output_mode;
    } cases[] = {{"022", 0644}, {"077", 0600}, {"002", 0664}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.umask);
        {  // a sort in memory, a merge job, and a dBase table with its memo copy
            TempDir dir;
            write_file(dir.file("IN.TXT"), "pear\r\nfig\r\n");
            RunResult r = run_under_umask(dir, c.umask, {"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(mode_of(dir.file("OUT.TXT")), c.output_mode);
            r = run_under_umask(dir, c.umask, {"-Q", "M", "2", "OUT.TXT", "OUT.TXT", "AB.TXT", "V", "1", "8", "C", "A", "0"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(mode_of(dir.file("AB.TXT")), c.output_mode);
            write_file(dir.file("STOCK.DBF"), read_file(shared_data_path("dbf/dbase_83.dbf")));
            write_file(dir.file("STOCK.DBT"), read_file(shared_data_path("dbf/dbase_83.dbt")));
            r = run_under_umask(dir, c.umask, {"-Q", "S", "C", "C", "STOCK.DBF", "SORTED.DBF", "NAME", "A", "0"});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(mode_of(dir.file("SORTED.DBF")), c.output_mode);
            EXPECT_EQ(mode_of(dir.file("SORTED.DBT")), c.output_mode);
        }
        {  // a job stopped at its final pass (the output drive is too small) keeps its own files
            TempDir dir;
            std::string lines;
            for (int k = 0; k < 20000; ++k) lines += std::to_string((k * 7919) % 20000 + 100000) + " line\r\n";
            write_file(dir.file("IN.TXT"), lines);
            const std::string out = dir.subdir("out");
            RunResult r = run_under_umask(dir, c.umask, {"-Q", "-U1", "S", "C", "C", "IN.TXT", "D:OUT.TXT", "V", "1", "8", "C", "A", "0"},
                                          {{"MORVA_MEMORY", "3000000"}, {"MORVA_DRIVES", "D=" + out + ",1000"}});
            ASSERT_EQ(r.exit_code, 4) << r.out << r.err;
            EXPECT_EQ(mode_of(dir.file("SORTPARM.DAT")), 0600);
            int work_files = 0;
            for (const auto& file : r.files) {
                if (file.first.rfind("WKMERGE", 0) != 0) continue;
                ++work_files;
                EXPECT_EQ(mode_of(dir.file(file.first)), 0600) << file.first;
            }
            EXPECT_GT(work_files, 0);
        }
    }
}

}  // namespace
