// The spread sort under Slurm: skipped unless SLURM_CONF names a running cluster (.ci/run
// starts the eight-node one of contrib/slurm/one-host-cluster and runs these by the label
// "dist").
#include <cstdlib>

#include "../dsort_cases.h"

namespace {

const std::vector<std::string> slurm{};

bool have_cluster() {
    const char* conf = std::getenv("SLURM_CONF");
    return conf != nullptr && file_exists(conf) && std::system("sinfo -h >/dev/null 2>&1") == 0;
}

class SlurmSpreadSort : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_cluster()) GTEST_SKIP() << "no Slurm cluster (SLURM_CONF)";
    }
};

TEST_F(SlurmSpreadSort, BenchmarkRecordsAsOneRun) { dsort_cases::benchmark_records_as_one_run(slurm); }
// The steps submitted as sbatch arrays instead of started as job steps.
TEST_F(SlurmSpreadSort, BenchmarkRecordsAsOneRunInArrays) { dsort_cases::benchmark_records_as_one_run({"--arrays"}); }
TEST_F(SlurmSpreadSort, AFailedTaskRunsAgainInArrays) { dsort_cases::failed_task_runs_again({"--arrays"}); }
TEST_F(SlurmSpreadSort, LinesAsOneRunWithTheLastLineLeftOut) { dsort_cases::lines_as_one_run(slurm); }
TEST_F(SlurmSpreadSort, AFailedTaskRunsAgain) { dsort_cases::failed_task_runs_again(slurm); }
TEST_F(SlurmSpreadSort, ARestartedDriverRunsOnlyTheMissingTasks) {
    dsort_cases::restarted_driver_runs_only_missing_tasks(slurm);
}

}  // namespace
