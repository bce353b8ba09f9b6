// Merge work files: the names and their marks, and creating, reopening and removing
// the files that carry sorted strings between the sort phase and the merge passes.
// A string on disk is its records back to back (fixed-length records as they are,
// line records each followed by CR LF); the run table alone says where strings end.
#pragma once
#include "job/job.h"
#include "platform/status.h"

namespace morva {

// True for a name of the form "X:WKMERGEn.DAT" (characters 1-8 ":WKMERGE",
// characters 10-13 ".DAT", compared as bytes).
bool has_work_file_form(const char* name);

// "X:WKMERGEn.DAT" for drive X and file_names slot 1-18: n is the digit 1-9 for level 1
// and the letter A-I for level 2. name takes work_file_name_size bytes.
constexpr int work_file_name_size = 15;
void form_work_file_name(char* name, char drive, int slot);

// True for a merge job (menu choice M): its inputs are the user's files.
bool is_merge_job(const Job& job);

// Marks a work file's slot created and creates the file as one of the job's own
// (create_own_or_fail: a link or another user's file there is refused). Without the mark
// the slot holds the output's name, created as the user named it. Ends the run when the
// file cannot be created. A name beginning with ':' gives -1.
Result<int> create_work_file(FileSlot& slot, bool mark_created);

// Opens a work file for reading and writing (never through a link) and positions at its
// end, so that a new string follows the ones already there. Ends the run when it cannot
// be opened.
Result<int> reopen_for_append(const char* name);

// Removes a work file, only when it is a regular file of this user; one already gone is
// no error. The stop of a look-up of the name that failed.
Status remove_file_quietly(const char* name);

// Before the passes of a sort job: removes the work files of the level the next pass
// writes (a run stopped after a pass's checkpoint leaves that pass's inputs there; they
// hold nothing the job needs and take room its passes need).
Status remove_other_level_files(const Job& job, int input_level);

// Before a sort phase (a new job, or one resumed to sort again): removes every work file
// the job can name, on both merge drives, that an earlier run left there as a regular file
// of this user. The sort starts over and needs none of them, and the room they take is
// room its space checks must count as free. Names that hold nothing are not touched.
// Each of these removals returns the stop of a look-up of a name that failed.
Status remove_leftover_work_files(const Job& job);

// The clean-up after the final pass: removes every file_names entry 1-18 of the work
// file form, except the user's input files of a merge job and the output file.
Status remove_work_files(const Job& job);

}  // namespace morva
