// The driver of the spread sort with its tasks run here (--local): no cluster needed.
#include "dsort_cases.h"

namespace {

const std::vector<std::string> local{"--local"};

TEST(SpreadDriverLocal, BenchmarkRecordsAsOneRun) { dsort_cases::benchmark_records_as_one_run(local); }
TEST(SpreadDriverLocal, LinesAsOneRunWithTheLastLineLeftOut) { dsort_cases::lines_as_one_run(local); }
TEST(SpreadDriverLocal, StripedOutputIsTheRangesInOrder) { dsort_cases::striped_output_as_one_run(local); }
TEST(SpreadDriverLocal, AFailedTaskRunsAgain) { dsort_cases::failed_task_runs_again(local); }
TEST(SpreadDriverLocal, ARestartedDriverRunsOnlyTheMissingTasks) {
    dsort_cases::restarted_driver_runs_only_missing_tasks(local);
}

}  // namespace
