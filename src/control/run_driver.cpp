#include "control/run_driver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "control/command_line.h"
#include "control/job_dialogue.h"
#include "dist/dist_steps.h"
#include "disk/console_io.h"
#include "disk/end_mark.h"
#include "disk/file_layer.h"
#include "disk/input_spool.h"
#include "disk/line_ends.h"
#include "disk/output_file.h"
#include "disk/parameter_file.h"
#include "job/job.h"
#include "job/parameters.h"
#include "job/reply_line.h"
#include "keys/compare.h"
#include "keys/dbase.h"
#include "keys/missing_fields.h"
#include "merge/merge_channels.h"
#include "merge/merge_entry.h"
#include "merge/work_files.h"
#include "platform/console.h"
#include "platform/directory_lock.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/memory.h"
#include "platform/worker_pool.h"
#include "sort/memory_plan.h"
#include "sort/record_loader.h"
#include "sort/sort_driver.h"

namespace morva {

namespace {

struct RunFlags {
    bool resume = false;
    uint8_t disk_mode = 1;
    int first_reply = 0;  // index of the first reply argument (argc when none)
};

Result<RunFlags> read_flags(Job& job, int argc, char** argv) {
    RunFlags flags;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* argument = argv[i];
        if (argument[1] == '-') {
            bool applied = false;
            MORVA_ASSIGN_OR_RETURN(applied, apply_long_option(job, argument));
            if (applied) continue;
        }
        switch (std::toupper((unsigned char)argument[1])) {
            case 'F': job.figures.leave_free = decimal_value(argument + 2); break;
            case 'U': job.figures.use_memory = decimal_value(argument + 2); break;
            case 'H': flags.disk_mode = 1; break;
            case 'M': flags.disk_mode = 0; break;
            case 'Q': job.quiet = 2; break;
            case 'R': flags.resume = true; break;
            case 'W': job.final_pause = 1; break;
            default: std::printf("%s -- invalid flag\n", argument); break;
        }
    }
    flags.first_reply = i;
    // Among the replies such an option would be taken for a reply, and the run would go on
    // without what it asks for (a --stable job sorted unstably, --pieces sorting the input).
    for (; i < argc; ++i)
        if (is_output_option(argv[i]))
            return Status::stop(8, std::string(argv[i]) + ": an option goes before the replies.\n");
    return flags;
}

bool is_sort_method(char method) {
    char upper = (char)std::toupper((unsigned char)method);
    return upper == 'Q' || upper == 'H' || upper == 'S';
}

// A second job in the same directory would overwrite this one's parameter or work files:
// it is refused before it writes anything.
Status lock_or_stop(const std::string& directory) {
    bool locked = false;
    MORVA_ASSIGN_OR_RETURN(locked, lock_directory(directory));
    if (locked) return Status::ok();
    return Status::stop(4, "Another MORVA job is running in " + directory +
                               "; wait for it to end or run this job in another directory.\n");
}

// The directories of a sort's merge work files (a merge job writes none).
Status lock_work_directories(Job& job) {
    if (!is_sort_method(job.params.method)) return Status::ok();
    for (char drive : {job.params.level1_drive, job.params.level2_drive}) {
        char name[work_file_name_size];
        form_work_file_name(name, drive, 1);
        std::string path;
        MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
        size_t slash = path.rfind('/');
        MORVA_RETURN_IF_STOPPED(lock_or_stop(slash == 0 ? std::string("/") : path.substr(0, slash)));
    }
    return Status::ok();
}

Status refuse_long_line_of_merge(int64_t limit, int64_t) { return line_beyond_merge_buffers(limit); }

// A merge job's input named as an earlier one: one copy serves both.
bool named_before(Job& job, int input) {
    for (int j = 1; j < input; ++j)
        if (std::strcmp(job.params.file_names[j].name(), job.params.file_names[input].name()) == 0) return true;
    return false;
}

// The job's inputs that are no regular files are copied to their work files (input_spool.h)
// before anything reads them; a sort's copy is sized up as its input would be.
Status spool_stream_inputs(Job& job) {
    const bool merge = job.params.method == 'm';
    const int inputs = merge ? job.params.string_count : 1;
    const bool lines = job.params.record_length <= 0;
    bool first = true;
    for (int i = merge ? 1 : 0; i <= (merge ? inputs : 0); ++i) {
        const char* name = merge ? job.params.file_names[i].name() : job.params.input_name;
        if (name[0] == ':' || (merge && named_before(job, i))) continue;
        bool stream = false;
        MORVA_ASSIGN_OR_RETURN(stream, file_is_stream(name));
        if (!stream) continue;
        // A block left by an earlier job would resume with this job's copy.
        if (first) MORVA_RETURN_IF_STOPPED(delete_parameter_files());
        first = false;
        char copy[spool_name_size];
        MORVA_RETURN_IF_STOPPED(form_spool_name(job, copy, i));
        if (merge) {
            int64_t room = merge_memory(job, inputs) / (inputs + 1);
            MORVA_RETURN_IF_STOPPED(spool_input(job, name, copy, lines ? room : 0, refuse_long_line_of_merge));
        } else {
            int64_t longest = longest_line_taken(job, physical_memory(), job.params.record_length);
            MORVA_RETURN_IF_STOPPED(spool_input(job, name, copy, lines ? longest : 0, too_long_line));
            int64_t size = 0;
            bool found = false;
            MORVA_ASSIGN_OR_RETURN(found, file_size(name, &size));
            if (found) job.params.work_file_count = (int8_t)work_file_count_for(size);
        }
    }
    return Status::ok();
}

// -R: a stream input is read from the copy its job made, as long as the job still reads
// it; a copy the job no longer needs (left by a run stopped just after it was done with it) goes.
Status take_up_spooled_inputs(Job& job) {
    const bool merge = is_merge_job(job);
    const bool reads_inputs = merge ? job.params.job_state != job_state_merged : job.params.mode == 'S';
    const int inputs = merge ? job.params.work_file_count : 1;
    for (int i = merge ? 1 : 0; i <= (merge ? inputs : 0); ++i) {
        const char* name = merge ? job.params.file_names[i].name() : job.params.input_name;
        if (name[0] == ':' || (merge && named_before(job, i))) continue;
        bool stream = false;
        MORVA_ASSIGN_OR_RETURN(stream, file_is_stream(name));
        if (!stream) continue;
        char copy[spool_name_size];
        MORVA_RETURN_IF_STOPPED(form_spool_name(job, copy, i));
        if (!reads_inputs) {
            MORVA_RETURN_IF_STOPPED(file_remove_own(copy).status());
            continue;
        }
        bool taken = false;
        MORVA_ASSIGN_OR_RETURN(taken, take_up_spooled_input(job, name, copy));
        if (taken) continue;
        return Status::stop(4, std::string(name) + " is no regular file and its copy " + copy +
                                   " is gone; the job cannot be resumed.\n");
    }
    return Status::ok();
}

// A sort whose output is its input under any name (a spelling, a link) writes its output
// through a temporary file. Checked again under -R, where it is only ever added: a link
// may have been made since, and a hard link's name no longer shares the input's file once
// the output has replaced it.
Status note_output_replacing_input(Job& job) {
    if (!is_sort_method(job.params.method) || job.params.input_name[0] == ':' || job.params.output_name[0] == ':')
        return Status::ok();
    char output[file_name_size];
    std::memcpy(output, job.params.output_name, sizeof output);
    if (output[0] == '*') {  // as the final pass names it
        std::string current;
        MORVA_ASSIGN_OR_RETURN(current, current_directory_text());
        output[0] = current[0];
    }
    bool same = false;
    MORVA_ASSIGN_OR_RETURN(same, same_file(job.params.input_name, output));
    if (same) job.params.options |= option_replaces_input;
    return Status::ok();
}

// A new job never removes a file it did not make: a temporary output in the way (left by a
// stopped run of the same sort) is removed by -R, which resumes that run.
Status refuse_output_in_the_way(Job& job) {
    if (!job.output_replaces_input()) return Status::ok();
    std::string name;
    MORVA_ASSIGN_OR_RETURN(name, replacement_name(job.params.output_name));
    FileKind kind = FileKind::missing;
    MORVA_ASSIGN_OR_RETURN(kind, file_kind(name.c_str()));
    if (kind == FileKind::missing) return Status::ok();
    return Status::stop(4, name + " is left by a stopped sort of " + job.params.output_name +
                               ": resume it with -R, or remove the file.\n");
}

// Checkpoint 1: the job as the dialogue described it.
Status describe_new_job(Job& job, unsigned char* dbase_work_buffer, const RunFlags& flags, int argc, char** argv) {
    job.params = SortParameters{};
    job.params.hard_disk_mode = flags.disk_mode;
    job.params.end_mark = 26;
    job.params.options = job.requested_options;
    MORVA_RETURN_IF_STOPPED(feed_arguments(job, argc, argv, flags.first_reply));
    job.params.dbase_header[0] = 0;
    MORVA_RETURN_IF_STOPPED(run_job_dialogue(job, dbase_work_buffer));
    MORVA_RETURN_IF_STOPPED(check_output_place(job.params.output_name));  // before anything is written
    store_saved_replies(job);
    job.params.input_drive = job.params.input_name[0];
    job.params.input_level = 1;
    job.params.pass_number = 0;
    if (is_sort_method(job.params.method)) {
        job.params.mode = 'S';
        build_work_file_names(job);
    } else {
        job.params.mode = 'M';
    }
    if (is_dbase3_kind(job.dbase_kind()))
        job.params.dbase_header_length = (int16_t)dbase3_header_length(dbase_work_buffer);
    MORVA_RETURN_IF_STOPPED(lock_work_directories(job));
    MORVA_RETURN_IF_STOPPED(note_output_replacing_input(job));
    MORVA_RETURN_IF_STOPPED(refuse_output_in_the_way(job));
    // The line ends are read from the copy of an input that is a stream.
    MORVA_RETURN_IF_STOPPED(spool_stream_inputs(job));
    MORVA_RETURN_IF_STOPPED(choose_line_ends(job));
    // The header first: a block that names a dBase III job always finds its header.
    if (is_dbase3_kind(job.dbase_kind())) MORVA_RETURN_IF_STOPPED(save_dbase3_header(job, dbase_work_buffer));
    MORVA_RETURN_IF_STOPPED(note_pieces_input(job));
    return save_parameters(job);
}

void announce_merge(Job& job) {
    std::printf("Merging:\n\t%s\n", job.params.file_names[1].name());
    for (int j = 2; j <= job.params.work_file_count && job.params.file_names[j].in_use(); ++j)
        std::printf("\t%s\n", job.params.file_names[j].name());
    std::printf("===> \t%s\n", job.params.output_name);
}

// The memo file name of a table: the last character made 'T' (kind 0x83, ".DBF" becomes
// ".DBT") or the last three made "FPT" (kind 0xF5). A name that this leaves unchanged
// (say "OUT.DAT") would make the memo copy overwrite the table itself; such a name gets
// the memo extension in place of its own, or added to it when that changes nothing either.
void make_memo_name(char* name, const char* ending) {
    size_t length = std::strlen(name);
    size_t ending_length = std::strlen(ending);
    if (length >= ending_length && std::memcmp(name + length - ending_length, ending, ending_length) != 0) {
        std::memcpy(name + length - ending_length, ending, ending_length);
        return;
    }
    const char* extension = ending_length == 1 ? ".DBT" : ".FPT";
    size_t keep = length;
    for (size_t k = length; k > 0; --k) {
        char c = name[k - 1];
        if (c == '\\' || c == '/' || c == ':') break;
        if (c == '.') {
            keep = k - 1;
            break;
        }
    }
    if (std::strcmp(name + keep, extension) == 0) keep = length;
    if (keep + 5 <= (size_t)file_name_size) std::memcpy(name + keep, extension, 5);
}

// The held name made the memo file's, and the typed spelling with it: the memo's ending in
// lower case when the table's name was typed with a lower-case letter.
void rename_as_memo(char* held, const char* ending, TypedRole role) {
    std::string typed = typed_spelling(held);
    make_memo_name(held, ending);
    if (typed.empty()) return;
    char spelled[file_name_size] = {0};
    std::memcpy(spelled, typed.data(), typed.size() < sizeof spelled - 1 ? typed.size() : sizeof spelled - 1);
    const bool lower = std::any_of(typed.begin(), typed.end(), [](char c) { return std::islower((unsigned char)c); });
    make_memo_name(spelled, ending);
    // What the memo name put in place of the table's, or beside it, follows the typed case.
    for (size_t k = 0; lower && spelled[k]; ++k)
        if (k >= typed.size() || std::toupper((unsigned char)spelled[k]) != std::toupper((unsigned char)typed[k]))
            spelled[k] = (char)std::tolower((unsigned char)spelled[k]);
    remember_typed_name(role, spelled);
}

// The memo file of a table of kind 0x83 (.DBT) or 0xF5 (.FPT) goes beside the output.
// Output to the user routine has no file to put it beside; a table sorted onto itself
// already has its memo file there (copying it onto itself would empty it).
Status copy_memo_beside_output(Job& job) {
    unsigned kind = job.dbase_kind();
    if (kind != 0x83 && kind != 0xF5) return Status::ok();
    if (job.params.output_name[0] == ':') return Status::ok();
    const char* ending = kind == 0x83 ? "T" : "FPT";
    rename_as_memo(job.params.input_name, ending, TypedRole::input);
    rename_as_memo(job.params.output_name, ending, TypedRole::output);
    bool same = false;
    MORVA_ASSIGN_OR_RETURN(same, same_file(job.params.input_name, job.params.output_name));
    if (same) return Status::ok();
    std::printf("\nNow copying %s ===> %s\n", job.params.input_name, job.params.output_name);
    MORVA_RETURN_IF_STOPPED(copy_memo_file(job));
    std::printf("Copy Complete.\n\n");
    return Status::ok();
}

}  // namespace

void build_work_file_names(Job& job) {
    for (int slot = 1; slot <= 18; ++slot) {
        char name[work_file_name_size];
        form_work_file_name(name, slot <= 9 ? job.params.level1_drive : job.params.level2_drive, slot);
        job.params.file_names[slot].assign_work_name(name);
    }
}

namespace {

// The run: the exit code of a normal end, or the Status that stopped it.
Result<int> drive_run(Job& job, int argc, char** argv) {
    guard_standard_handles();
    job.figures = MemoryFigures{};
    // The image of a dBase III header, owned by the run and handed to the stages that read it.
    std::unique_ptr<unsigned char, void (*)(void*)> dbase_buffer(
        static_cast<unsigned char*>(std::calloc(dbase_work_buffer_size, 1)), std::free);
    unsigned char* dbase_work_buffer = dbase_buffer.get();
    make_console_unbuffered();
    if (dbase_work_buffer == nullptr) return Status::stop(4, "Insufficient Memory!\n");
    MORVA_RETURN_IF_STOPPED(load_user_exits());
    RunFlags flags;
    MORVA_ASSIGN_OR_RETURN(flags, read_flags(job, argc, argv));

    // The screen is cleared by line feeds; a log (--no-progress) starts with the banner.
    if (progress_shown()) std::fputs("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", stdout);
    std::printf("MORVA Sort/Merge  version %s\n", product_version);
    std::fputs("Sorts and merges fixed, text, delimited and dBase record files.\n", stdout);

    std::string parameter_directory;
    MORVA_ASSIGN_OR_RETURN(parameter_directory, find_host_path(""));
    MORVA_RETURN_IF_STOPPED(lock_or_stop(parameter_directory));  // the parameter files' directory
    if (flags.resume) {
        MORVA_RETURN_IF_STOPPED(load_parameters(job, dbase_work_buffer));
        MORVA_RETURN_IF_STOPPED(check_output_place(job.params.output_name));
        MORVA_RETURN_IF_STOPPED(lock_work_directories(job));
        // What the stopped run wrote of its output before the job was saved as merged.
        if (job.params.method != 0 && job.params.job_state != job_state_merged)
            MORVA_RETURN_IF_STOPPED(remove_unfinished_output(job, job.params.output_name));
        MORVA_RETURN_IF_STOPPED(note_output_replacing_input(job));
        MORVA_RETURN_IF_STOPPED(take_up_spooled_inputs(job));
        MORVA_RETURN_IF_STOPPED(take_up_pieces_input(job));
    } else {
        job.params.method = 0;
    }
    bool wrote_parameter_files = false;
    if (job.params.method == 0) {
        MORVA_RETURN_IF_STOPPED(describe_new_job(job, dbase_work_buffer, flags, argc, argv));
        wrote_parameter_files = true;
    }

    // A step of a sort spread over several machines takes the sort's place.
    if (dist_step_requested(job)) {
        int code = 0;
        MORVA_ASSIGN_OR_RETURN(code, run_dist_step(job));
        if (code == 0 && dist_step_joins(job)) MORVA_RETURN_IF_STOPPED(copy_memo_beside_output(job));
        if (wrote_parameter_files) MORVA_RETURN_IF_STOPPED(delete_parameter_files());
        return code;
    }
    int pieces_code = -1;
    if (wrote_parameter_files) MORVA_ASSIGN_OR_RETURN(pieces_code, take_input_from_pieces(job));
    if (pieces_code >= 0) {
        MORVA_RETURN_IF_STOPPED(delete_parameter_files());
        remove_pieces_note();
        return pieces_code;
    }

    // The run's threads, the count read once, for every step of the sort and the merge.
    WorkerPool pool;
    MORVA_RETURN_IF_STOPPED(pool.start_status());
    long t0 = clock_seconds();
    long t1 = 0;
    bool sort_timed = false;
    if (!is_sort_method(job.params.method) || job.params.mode == 'M') {
        announce_merge(job);
        MORVA_RETURN_IF_STOPPED(merge_files(job, dbase_work_buffer, pool));
        // A resumed sort whose strings were written still owes its table's memo file.
        if (is_sort_method(job.params.method)) MORVA_RETURN_IF_STOPPED(copy_memo_beside_output(job));
    } else {
        std::printf("sorting %s ===> %s\n", job.params.input_name, job.params.output_name);
        MORVA_RETURN_IF_STOPPED(remove_leftover_work_files(job));
        int sorted = 0;
        MORVA_ASSIGN_OR_RETURN(sorted, run_sort(job, pool));
        if (sorted == 1) {
            t1 = clock_seconds();
            sort_timed = true;
            std::printf("Elapsed time (Sort)  %ld seconds.\n", t1 - t0);
            // The strings hold the input, and -R goes on from them: its copy is done with.
            if (!input_data_left_out(job)) MORVA_RETURN_IF_STOPPED(remove_input_copies(job));
            MORVA_RETURN_IF_STOPPED(merge_files(job, dbase_work_buffer, pool));
        } else if (flags.resume) {
            // The stopped run may have written strings that this one, sorting in memory
            // (its memory flags are not part of the job), never merges.
            MORVA_RETURN_IF_STOPPED(remove_work_files(job));
        }
        MORVA_RETURN_IF_STOPPED(copy_memo_beside_output(job));
    }
    report_missing_key_fields(job);
    // The output is complete for the records before a ^Z with data after it: the run
    // ends with the report, and the block and any copy stay for -R.
    MORVA_RETURN_IF_STOPPED(report_data_after_end_marks(job));
    MORVA_RETURN_IF_STOPPED(remove_input_copies(job));
    MORVA_RETURN_IF_STOPPED(remove_stale_parameter_copy());
    if (wrote_parameter_files) {
        MORVA_RETURN_IF_STOPPED(delete_parameter_files());
        remove_pieces_note();
    }

    long t2 = clock_seconds();
    if (sort_timed) std::printf("Elapsed time (Merge) %ld seconds.\n", t2 - t1);
    std::printf("Elapsed time (Total) %ld seconds.\n", t2 - t0);

    if (job.final_pause) {
        std::fputs("\nPress Any key to continue ...", stdout);
        wait_key_press();
    }
    return 0;
}

}  // namespace

int run_driver(int argc, char** argv) {
    // The run's one job, handed to every stage (kept off the stack: it is some 20 KB).
    const std::unique_ptr<Job> run_job(new Job());
    Job& job = *run_job;
    Result<int> ended = drive_run(job, argc, argv);
    if (ended.is_ok()) return ended.value();
    // What the merge handed its writer was written before its stop came back up.
    stop_run(ended.status());
}

}  // namespace morva
