#include "control/job_dialogue.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "control/file_selector.h"
#include "control/key_dialogue.h"
#include "control/reply_checks.h"
#include "job/job.h"
#include "job/parameters.h"
#include "job/reply_line.h"
#include "keys/dbase.h"
#include "merge/merge_passes.h"
#include "merge/work_files.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/status.h"

namespace morva {

namespace {

const char* const menu_prompt =
    "Enter:\n\n\tS to sort a file.\n"
    "\tH to sort a file using a modified HeapSort\n"
    "\tQ to sort a file using a modified QuickSort\n"
    "\tM to merge 2 - 5 files\n\t? for help\n\tX to QUIT: ";
const char* const help_file = "RERUVIR.HLP";
const char* const input_name_prompt = "ENTER NAME OF INPUT FILE 0,\n:X--User Exit, ^C--QUIT: ";
const char* const merge_title = "TITLE=Select Merge File 0";
const char* const drive_help[] = {
    "This program can only sort a limited amount of data at a time.  If you have ",
    "to sort more data than will fit in memory, the data is sorted in chunks and ",
    "written to a merge file.  After all the data has been sorted, the merge files",
    "are combined to create a fully sorted output file.\n",
    "Please tell the program what disk drives should be used for merge files",
    "by typing in a drive letter (A,B,C ...).\n",
    "If you have are using a PC with two floppy disks and no hard disk,",
    "place your level 1 merge files on which ever drive does NOT contain",
    "your input file.  Place your level 2 merge files on the other drive.\n",
    "If your PC has a hard disk, use the drive letter for the hard disk",
    "for both level 1 and level 2 merge files.",
};
constexpr int help_page_lines = 22;
constexpr long nine_work_files_limit = 12960000L;  // inputs up to this size spread over 9 work files

// The dialogue's own working storage: its prompts with the file number filled in.
struct DialogueStorage {
    char input_prompt[64];
    char title[32];
};

// The message is a pause's prompt: read before the run stops (exit code 8).
Status wait_and_stop(const char* message) {
    std::fputs(message, stderr);
    read_console_char();
    return Status::stop(8, "");
}

// An output that a pass would empty or remove, refused as soon as it is named: in a sort,
// one of its work files on either merge drive; in a merge job, one of its inputs. Each is
// compared as a file, whatever its spelling or links. True when refused (the question is
// asked again), or the refusal's stop.
Result<bool> output_refused(Job& job, const char* name) {
    if (name[0] == ':') return false;
    bool clash = false;
    if (job.params.method == 'm') {
        for (int k = 1; k <= job.params.string_count && !clash; ++k)
            if (job.params.file_names[k].drive() != ':') MORVA_ASSIGN_OR_RETURN(clash, same_file(job.params.file_names[k].name(), name));
    } else {
        for (char drive : {job.params.level1_drive, job.params.level2_drive}) {
            for (int slot = 1; slot <= 18 && !clash; ++slot) {
                char work_name[work_file_name_size];
                form_work_file_name(work_name, drive, slot);
                MORVA_ASSIGN_OR_RETURN(clash, same_file(work_name, name));
            }
        }
    }
    if (!clash) return false;
    char message[file_name_size + 96];
    std::snprintf(message, sizeof message, output_among_inputs_text, name);
    MORVA_RETURN_IF_STOPPED(refuse_reply(job, message));
    return true;
}

// Asks for a file name until one fits its field and qualifies (and, given refused, until
// refused lets it pass). A name beginning with ':' stands for a user routine and is kept
// as typed when user_exit_allowed.
// The name is remembered as typed (drives.h): the file is the one of that spelling.
Status ask_file_name(Job& job, const char* prompt, char* field, bool user_exit_allowed, TypedRole role,
                     Result<bool> (*refused)(Job&, const char*) = nullptr) {
    for (;;) {
        const char* reply = nullptr;
        MORVA_ASSIGN_OR_RETURN(reply, job.replies.next_reply(prompt));
        size_t length = std::strlen(reply);
        if (length == 0) {
            MORVA_RETURN_IF_STOPPED(refuse_reply(job, "\"\" is not a file name.\n", true));
            continue;
        }
        if (length > (size_t)file_name_size - 1) {
            MORVA_RETURN_IF_STOPPED(refuse_reply(job, file_name_too_long));
            continue;
        }
        std::memcpy(field, reply, length + 1);
        if (user_exit_allowed && field[0] == ':') return Status::ok();
        bool chosen = field[0] == '?';
        std::string typed;
        bool qualified = false;
        MORVA_ASSIGN_OR_RETURN(qualified, qualify_file_name(field, &typed));
        if (!qualified) {
            MORVA_RETURN_IF_STOPPED(refuse_reply(job, "", true));  // qualify_file_name has said why
            continue;
        }
        if (chosen) std::printf("%s\n", field);
        if (refused != nullptr) {
            bool refusal = false;
            MORVA_ASSIGN_OR_RETURN(refusal, refused(job, field));
            if (refusal) continue;
        }
        remember_typed_name(role, typed);
        return Status::ok();
    }
}

// A drive is a letter, alone or with its colon; "?" asks for the drive help.
Result<char> ask_drive(Job& job, const char* prompt) {
    for (;;) {
        const char* reply = nullptr;
        MORVA_ASSIGN_OR_RETURN(reply, job.replies.next_reply(prompt));
        bool letter = std::isalpha((unsigned char)reply[0]);
        if (letter && (reply[1] == 0 || (reply[1] == ':' && reply[2] == 0)))
            return (char)std::toupper((unsigned char)reply[0]);
        if (reply[0] != '?' || reply[1] != 0) {
            // A reply that begins with no letter has always had the help without a word.
            MORVA_RETURN_IF_STOPPED(refuse_reply(job, named_reply(reply) + " is not a drive letter.\n", !letter));
            if (letter) continue;
        }
        for (const char* line : drive_help) std::printf("%s\n", line);
    }
}

Status ask_merge_inputs(Job& job, DialogueStorage& storage) {
    int count = 0;
    MORVA_ASSIGN_OR_RETURN(count, ask_number(job, "Enter number of input files (1-5) or ^C to QUIT: ", 1, 5, "Number of input files"));
    job.params.string_count = (int16_t)count;
    job.params.work_file_count = (int8_t)count;
    std::strcpy(storage.title, merge_title);
    std::strcpy(storage.input_prompt, input_name_prompt);
    char* title_digit = std::strchr(storage.title, '0');
    char* prompt_digit = std::strchr(storage.input_prompt, '0');
    for (int i = 1; i <= count; ++i) {
        *title_digit = (char)('0' + i);
        *prompt_digit = (char)('0' + i);
        set_environment(storage.title);
        job.params.run_table[i] = uncounted_mark;
        MORVA_RETURN_IF_STOPPED(ask_file_name(job, storage.input_prompt, job.params.file_names[i].reply_field(), false, TypedRole::input));
    }
    job.params.input_name[0] = job.params.file_names[1].drive();
    job.params.input_name[1] = 0;
    job.params.dbase_header[0] = 0;
    return Status::ok();
}

// Fixes the number of work files from the input's size; a missing input stops the run.
Status size_up_input(Job& job) {
    int64_t size = 0;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, file_size(job.params.input_name, &size));
    if (!found) {
        int fault = errno;
        std::fprintf(stderr, "%s: ", job.params.input_name);
        errno = fault;
        print_error_text();
        return wait_and_stop("\n\nPlease press RETURN\n\n");
    }
    job.params.work_file_count = (int8_t)work_file_count_for(size);
    return Status::ok();
}

Status ask_sort_input(Job& job, unsigned char* dbase_work_buffer, DialogueStorage& storage) {
    MORVA_ASSIGN_OR_RETURN(job.params.level1_drive, ask_drive(job, "What drive should be used for level 1 merge files (? for help): "));
    MORVA_ASSIGN_OR_RETURN(job.params.level2_drive, ask_drive(job, "What drive should be used for level 2 merge files (? for help): "));
    std::strcpy(storage.input_prompt, input_name_prompt);
    *std::strchr(storage.input_prompt, '0') = ' ';  // a sort has one input: no number
    MORVA_RETURN_IF_STOPPED(ask_file_name(job, storage.input_prompt, job.params.input_name, true, TypedRole::input));
    if (job.params.input_name[0] == ':') {
        job.params.work_file_count = 5;
        job.params.dbase_header[0] = 0;
        return Status::ok();
    }
    MORVA_RETURN_IF_STOPPED(size_up_input(job));
    return detect_dbase_table(job, job.params.input_name, dbase_work_buffer);
}

Status ask_record_format(Job& job, const unsigned char* dbase_work_buffer) {
    if (job.dbase_kind() == 2) {
        job.params.record_length = (int16_t)dbase2_record_length(job.params.dbase_header);
        return Status::ok();
    }
    if (is_dbase3_kind(job.dbase_kind())) {
        job.params.record_length = (int16_t)dbase3_record_length(dbase_work_buffer);
        return Status::ok();
    }
    static const char* const format_words[] = {"DELIMITED", "FIXED", "VARIABLE"};
    int format = 0;
    MORVA_ASSIGN_OR_RETURN(format, ask_letter(job, "ENTER FORMAT OF INPUT FILE (F[ixed], V[ariable], D[elimited], ^C to QUIT: ",
                                              "DFV", "a record format (F, V or D).", format_words));
    if (format == 'D') {
        job.params.record_length = -1;
    } else if (format == 'V') {
        job.params.record_length = 0;
    } else {
        int length = 0;
        MORVA_ASSIGN_OR_RETURN(length, ask_number(job, "Enter RECORD LENGTH (1-4096), ^C to QUIT: ", 1, largest_record_length,
                                                  "Record length"));
        job.params.record_length = (int16_t)length;
    }
    return Status::ok();
}

}  // namespace

int work_file_count_for(long long input_size) { return input_size <= nine_work_files_limit ? 9 : 8; }

Status show_help_file() {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(help_file));
    FILE* file = text_file_open(path, "re");
    if (file == nullptr) {
        // The current directory has none: the one installed with the program.
        std::string installed = installed_data_path(help_file);
        if (!installed.empty()) file = text_file_open(installed, "r");
    }
    if (file == nullptr) {
        std::fprintf(stderr, "Help not available.\nIs the file: %s on your logged drive?\n", help_file);
        return Status::ok();
    }
    std::string page;
    int line = 1;
    char answer[reply_line_size];
    auto end_page = [&] {
        std::fwrite(page.data(), 1, page.size(), stdout);
        page.clear();
        prompt_line("\n\nPlease Press Return", answer, sizeof answer);
        line = 1;
    };
    for (int c; (c = text_file_char(file)) != EOF;) {
        c &= 0x7F;
        if (c == '\r') {
            int next = text_file_char(file);
            if ((next & 0x7F) == '\n') c = '\n';  // a text file's CR LF is one line end
            else if (next != EOF) std::ungetc(next, file);
        }
        if (c == '\f') {
            end_page();
        } else if (c == '\n') {
            if (line > help_page_lines - 1) {
                end_page();
            } else {
                page += '\n';
                ++line;
            }
        } else {
            page += (char)c;
        }
    }
    std::fwrite(page.data(), 1, page.size(), stdout);
    text_file_close(file);
    return Status::ok();
}

namespace {

// The dialogue proper, in its working storage.
Status ask_job(Job& job, unsigned char* dbase_work_buffer, DialogueStorage& storage) {
    if (!job.quiet) {
        std::puts("Multiple replies may be typed on a single line.");
        std::puts("Separate each reply with one or more spaces.");
    }
    int choice = 0;
    MORVA_ASSIGN_OR_RETURN(choice, ask_letter(job, menu_prompt, "SMQH?X", "a menu choice (S, Q, H, M, ? or X)."));
    // Help and quit end a run that did no wrong.
    if (choice == '?') {
        MORVA_RETURN_IF_STOPPED(show_help_file());
        return Status::stop(0, "");
    }
    if (choice == 'X') return Status::stop(0, "");
    job.params.method = (char)std::tolower(choice);

    job.params.level1_drive = 'A';
    job.params.level2_drive = 'B';
    job.params.record_length = 0;
    if (job.params.method == 'm') {
        MORVA_RETURN_IF_STOPPED(ask_merge_inputs(job, storage));
    } else {
        MORVA_RETURN_IF_STOPPED(ask_sort_input(job, dbase_work_buffer, storage));
    }

    set_environment("TITLE=Select name of Output File");
    MORVA_RETURN_IF_STOPPED(ask_file_name(job, "ENTER NAME OF OUTPUT FILE\n:X--User Exit,  ^C--QUIT: ", job.params.output_name,
                                          true, TypedRole::output, output_refused));
    MORVA_RETURN_IF_STOPPED(ask_record_format(job, dbase_work_buffer));
    return ask_key_fields(job, dbase_work_buffer);
}

}  // namespace

Status run_job_dialogue(Job& job, unsigned char* dbase_work_buffer) {
    auto* storage = static_cast<DialogueStorage*>(std::malloc(sizeof(DialogueStorage)));
    if (storage == nullptr) return wait_and_stop("\nInsufficient Memory!\n\nPlease press RETURN\n");
    Status status = ask_job(job, dbase_work_buffer, *storage);
    std::free(storage);
    return status;
}

}  // namespace morva
