#include "control/run_driver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "control/job_dialogue.h"
#include "control/parameters.h"
#include "control/reply_line.h"
#include "keys/compare.h"
#include "keys/dbase.h"
#include "merge/merge_entry.h"
#include "platform/console.h"
#include "platform/process.h"
#include "sort/console_io.h"
#include "sort/sort_driver.h"
#include "sort/sort_figures.h"

int16_t quiet = 0;
int16_t final_pause = 0;
unsigned char* dbase_work_buffer = nullptr;

namespace {

struct RunFlags {
    bool resume = false;
    uint8_t disk_mode = 1;
    int first_reply = 0;  // index of the first reply argument (argc when none)
};

RunFlags read_flags(int argc, char** argv) {
    RunFlags flags;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* argument = argv[i];
        switch (std::toupper((unsigned char)argument[1])) {
            case 'F': leave_free = decimal_value(argument + 2); break;
            case 'U': use_memory = decimal_value(argument + 2); break;
            case 'H': flags.disk_mode = 1; break;
            case 'M': flags.disk_mode = 0; break;
            case 'Q': quiet = 2; break;
            case 'R': flags.resume = true; break;
            case 'W': final_pause = 1; break;
            default: std::printf("%s -- invalid flag\n", argument); break;
        }
    }
    flags.first_reply = i;
    return flags;
}

bool is_sort_method(char method) {
    char upper = (char)std::toupper((unsigned char)method);
    return upper == 'Q' || upper == 'H' || upper == 'S';
}

// Checkpoint 1: the job as the dialogue described it.
void describe_new_job(const RunFlags& flags, int argc, char** argv) {
    reset_parameters();
    params.hard_disk_mode = flags.disk_mode;
    params.end_mark = 26;
    feed_arguments(argc, argv, flags.first_reply);
    set_dbase_kind(0);
    run_job_dialogue(dbase_work_buffer);
    store_saved_replies();
    params.input_drive = params.input_name[0];
    params.input_level = 1;
    params.pass_number = 0;
    if (is_sort_method(params.method)) {
        params.mode = 'S';
        build_work_file_names();
    } else {
        params.mode = 'M';
    }
    if (is_dbase3_kind(dbase_kind()))
        params.dbase_header_length = (int16_t)(dbase_work_buffer[8] | (dbase_work_buffer[9] << 8));
    save_parameters();
    if (is_dbase3_kind(dbase_kind())) save_dbase3_header(dbase_work_buffer);
}

void announce_merge() {
    std::printf("Merging:\n\t%s\n", params.file_names[1]);
    for (int j = 2; j <= params.work_file_count && params.file_names[j][0] != 0; ++j)
        std::printf("\t%s\n", params.file_names[j]);
    std::printf("===> \t%s\n", params.output_name);
}

// The memo file of a table of kind 0x83 (.DBT) or 0xF5 (.FPT) goes beside the output.
void copy_memo_beside_output() {
    unsigned kind = dbase_kind();
    if (kind != 0x83 && kind != 0xF5) return;
    const char* ending = kind == 0x83 ? "T" : "FPT";
    size_t ending_length = std::strlen(ending);
    for (char* name : {params.input_name, params.output_name}) {
        size_t length = std::strlen(name);
        if (length >= ending_length) std::memcpy(name + length - ending_length, ending, ending_length);
    }
    std::printf("\nNow copying %s ===> %s\n", params.input_name, params.output_name);
    copy_memo_file();
    std::printf("Copy Complete.\n\n");
}

}  // namespace

void build_work_file_names() {
    static const char work_name_form[] = "A:WKMERGE1.DAT";
    for (int k = 1; k <= 9; ++k) {
        char* level1 = params.file_names[k];
        char* level2 = params.file_names[9 + k];
        std::memcpy(level1, work_name_form, sizeof work_name_form);
        std::memcpy(level2, work_name_form, sizeof work_name_form);
        level1[0] = params.level1_drive;
        level1[9] = (char)('0' + k);
        level2[0] = params.level2_drive;
        level2[9] = (char)('A' + k - 1);
        level1[1] = 0;
        level2[1] = 0;
    }
}

int run_driver(int argc, char** argv) {
    reset_sort_figures();
    dbase_work_buffer = static_cast<unsigned char*>(std::calloc(dbase_work_buffer_size, 1));
    make_console_unbuffered();
    if (dbase_work_buffer == nullptr) {
        std::fputs("Insufficient Memory!\n", stderr);
        end_run(4);
    }
    load_user_exits();
    RunFlags flags = read_flags(argc, argv);

    std::fputs("\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n", stdout);
    std::fputs("MORVA Sort/Merge  version 1.0\n", stdout);
    std::fputs("Sorts and merges fixed, text, delimited and dBase record files.\n", stdout);

    if (flags.resume) {
        load_parameters(dbase_work_buffer);
        bind_key_compares();
    } else {
        params.method = 0;
    }
    bool wrote_parameter_files = false;
    if (params.method == 0) {
        describe_new_job(flags, argc, argv);
        wrote_parameter_files = true;
    }

    long t0 = clock_seconds();
    long t1 = 0;
    bool sort_timed = false;
    if (!is_sort_method(params.method) || params.mode == 'M') {
        announce_merge();
        merge_files(dbase_work_buffer);
    } else {
        std::printf("sorting %s ===> %s\n", params.input_name, params.output_name);
        if (run_sort() == 1) {
            t1 = clock_seconds();
            sort_timed = true;
            std::printf("Elapsed time (Sort)  %ld seconds.\n", t1 - t0);
            merge_files(dbase_work_buffer);
        }
        copy_memo_beside_output();
    }
    if (wrote_parameter_files) delete_parameter_files();

    long t2 = clock_seconds();
    if (sort_timed) std::printf("Elapsed time (Merge) %ld seconds.\n", t2 - t1);
    std::printf("Elapsed time (Total) %ld seconds.\n", t2 - t0);

    std::free(dbase_work_buffer);
    dbase_work_buffer = nullptr;
    if (final_pause) {
        std::fputs("\nPress Any key to continue ...", stdout);
        wait_key_press();
    }
    return 0;
}
