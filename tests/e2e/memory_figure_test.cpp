// The memory figure a job plans with, through the real binary: the machine's memory as it
// is (no 2 GiB ceiling), lowered to the limit of the cgroup the job runs in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/memory.h"
#include "test_support.h"

namespace {

std::string announced_figure(const RunResult& r) {
    size_t end = r.err.find(" bytes available for all tasks.");
    return end == std::string::npos ? "" : r.err.substr(0, end);
}

const std::vector<std::string> job{"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", "V", "1", "8", "C", "A", "0"};

TEST(MemoryFigure, IsTheMachinesMemoryAsItIs) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "pear\r\nfig\r\n");
    RunResult r = run_morva(dir, RunOptions(job));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(announced_figure(r), std::to_string(machine_memory()));
}

// A cgroup of its own with a memory limit, below the one this process runs in (version 1's
// memory hierarchy or the unified one); removed at the end. Needs the right to make one.
class LimitedCgroup {
public:
    explicit LimitedCgroup(int64_t limit) {
        const std::string own = read_file("/proc/self/cgroup");
        std::string base, file;
        for (size_t start = 0, end; (end = own.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = own.substr(start, end - start);
            size_t first = line.find(':'), second = line.find(':', first + 1);
            const std::string controllers = line.substr(first + 1, second - first - 1);
            const std::string path = line.substr(second + 1);
            if (controllers == "memory") base = "/sys/fs/cgroup/memory" + path, file = "memory.limit_in_bytes";
            if (controllers.empty() && base.empty() &&
                read_file("/sys/fs/cgroup/cgroup.subtree_control").find("memory") != std::string::npos)
                base = "/sys/fs/cgroup" + path, file = "memory.max";
        }
        if (base.empty()) return;
        path_ = base + (base.back() == '/' ? "" : "/") + "morva-test-" + std::to_string(getpid());
        if (mkdir(path_.c_str(), 0755) != 0) {
            path_.clear();
            return;
        }
        write_file(path_ + "/" + file, std::to_string(limit) + "\n");
        const std::string set = read_file(path_ + "/" + file);
        limit_ = set.empty() ? -1 : std::stoll(set);
    }
    ~LimitedCgroup() {
        if (!path_.empty()) rmdir(path_.c_str());
    }
    bool made() const { return limit_ > 0; }
    int64_t limit() const { return limit_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int64_t limit_ = -1;
};

TEST(MemoryFigure, IsLoweredToTheLimitOfTheJobsCgroup) {
    LimitedCgroup cgroup(400 * 1024 * 1024);
    if (!cgroup.made()) GTEST_SKIP() << "no cgroup of our own can be made here";
    TempDir dir;
    write_file(dir.file("IN.TXT"), "pear\r\nfig\r\n");
    std::string line = "echo $$ > '" + cgroup.path() + "/cgroup.procs' && exec '" + MORVA_BINARY + "'";
    for (const std::string& word : job) line += " '" + word + "'";
    RunResult r = run_program(dir, {"/bin/sh", "-c", line}, RunOptions({}, ""));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(announced_figure(r), std::to_string(cgroup.limit()));
    EXPECT_EQ(r.files.at("OUT.TXT"), "fig\r\npear\r\n");
}

}  // namespace
