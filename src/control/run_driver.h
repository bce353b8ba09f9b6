// The run driver: reads the flags, resumes or describes a job, hands it to the
// sort or merge engine, reports the elapsed times and ends the run.
#pragma once
#include <cstdint>

#include "job/job.h"
#include "platform/status.h"

namespace morva {

// Runs the whole program; returns the exit code of a normal end.
int run_driver(int argc, char** argv);

// Builds the 18 merge work file names ("A:WKMERGE1.DAT" .. "B:WKMERGEI.DAT") from the
// two merge drives, each with character 1 cleared (file not yet created).
void build_work_file_names(Job& job);

}  // namespace morva
