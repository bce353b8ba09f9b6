#include "disk/space_checks.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "job/parameters.h"
#include "job/job.h"
#include "job/reply_line.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace morva {

namespace {

// The answer's first character as a drive letter, or 0 when it is none.
char answered_letter(const char* answer) {
    char c = (char)std::toupper((unsigned char)answer[0]);
    return c >= 'A' && c <= 'Z' ? c : 0;
}

// Asks through the reply line, so that a reply given ahead answers; at the end of standard
// input nobody can make room, so the run stops (exit code 4, no message).
Result<const char*> ask(Job& job, const std::string& prompt) {
    const char* answer = job.replies.next_answer(prompt.c_str());
    if (answer == nullptr) return Status::stop(4, "");
    return answer;
}

std::string output_prompt(char letter, int hard_disk_mode) {
    std::string prompt;
    if (hard_disk_mode == 0) {
        prompt += "Mount the output disk on drive ";
        prompt += letter;
        prompt += " and press RETURN. -OR-\r\n";
    }
    prompt += "Enter a new disk drive letter for the output file -OR-\r\n";
    prompt += "Press BREAK to quit MORVA without writing the output file.: ";
    return prompt;
}

std::string diskette_work_prompt(char letter) {
    std::string prompt = "\a\r\nReplace diskette on drive ";
    prompt += letter;
    prompt += " with a merge work disk.\r\nThis disk will hold merge work files.\r\n";
    prompt += "Does drive ";
    prompt += letter;
    prompt += " contain a merge work disk? (Y or N): \n";
    return prompt;
}

// Size of an existing file, 0 when there is none.
Result<int64_t> existing_size(const char* name) {
    int64_t size = 0;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, file_size(name, &size));
    return found && size > 0 ? size : int64_t{0};
}

// The room an output may take from the file of its name: none when the output replaces the
// input, which stays whole beside it until the output is complete.
Result<int64_t> replaced_size(const Job& job, const char* name) {
    if (job.output_replaces_input()) return int64_t{0};
    return existing_size(name);
}

// The size of the named file as it would lie on another drive.
Result<int64_t> existing_size_on(const Job& job, char letter, const char* name) {
    std::string moved = name;
    if (!moved.empty()) moved[0] = letter;
    return replaced_size(job, moved.c_str());
}

}  // namespace

std::string short_of_room_text(char letter, int64_t needed, int64_t free_bytes) {
    return std::string("Not enough space on drive ") + letter + ".\nYou need " + std::to_string(needed) +
           " bytes and have only " + std::to_string(free_bytes) + " bytes.\n";
}

void report_short_of_room(char letter, int64_t needed, int64_t free_bytes) {
    std::fputs(short_of_room_text(letter, needed, free_bytes).c_str(), stderr);
}

Status check_output_space(Job& job, char* drive, int64_t size, char* name, int hard_disk_mode) {
    std::string prompt = output_prompt(drive[0], hard_disk_mode);
    if (hard_disk_mode == 0) {
        // The mount request waits for RETURN; at the end of input it is taken as answered.
        if (char letter = answered_letter(job.replies.next_pause(prompt.c_str()))) {
            drive[0] = letter;
            prompt = output_prompt(letter, hard_disk_mode);
        }
    }
    for (;;) {
        int64_t existing = 0;
        MORVA_ASSIGN_OR_RETURN(existing, existing_size_on(job, drive[0], name));
        int64_t needed = size - existing;
        int64_t free_bytes = 0;
        MORVA_ASSIGN_OR_RETURN(free_bytes, drive_free_bytes(drive[0]));
        if (free_bytes >= needed) return Status::ok();
        if (existing > 0) std::fprintf(stderr, "%s is allocated at %lld bytes.\n", name, (long long)existing);
        report_short_of_room(drive[0], needed, free_bytes);
        const char* answer = nullptr;
        MORVA_ASSIGN_OR_RETURN(answer, ask(job, prompt));
        if (char letter = answered_letter(answer)) {
            drive[0] = letter;
            name[0] = letter;
            prompt = output_prompt(letter, hard_disk_mode);
        }
    }
}

Status check_output_file_space(Job& job, char* name, int64_t size, int hard_disk_mode) {
    if (name[0] == ':') return Status::ok();
    char drive[2] = {name[0], 0};
    MORVA_RETURN_IF_STOPPED(check_output_space(job, drive, size, name, hard_disk_mode));
    name[0] = drive[0];
    return Status::ok();
}

Status check_output_file_space(Job& job, FileSlot& slot, int64_t size, int hard_disk_mode) {
    if (slot.drive() == ':') return Status::ok();
    // The questions change the drive of a copy, and the slot takes it.
    char name[file_name_size];
    std::memcpy(name, slot.name(), std::strlen(slot.name()) + 1);
    char drive[2] = {name[0], 0};
    MORVA_RETURN_IF_STOPPED(check_output_space(job, drive, size, name, hard_disk_mode));
    slot.set_drive(drive[0]);
    return Status::ok();
}

Status check_work_space(Job& job, char* drive, int64_t size, int hard_disk_mode) {
    std::string prompt = hard_disk_mode == 0
                             ? diskette_work_prompt(drive[0])
                             : std::string("Enter new drive letter for merge work files or press BREAK to quit: ");
    for (;;) {
        int64_t free_bytes = 0;
        MORVA_ASSIGN_OR_RETURN(free_bytes, drive_free_bytes(drive[0]));
        if (free_bytes >= size) return Status::ok();
        report_short_of_room(drive[0], size, free_bytes);
        const char* answer = nullptr;
        MORVA_ASSIGN_OR_RETURN(answer, ask(job, prompt));
        char letter = answered_letter(answer);
        if (hard_disk_mode != 0) {
            if (letter) drive[0] = letter;
        } else if (letter && letter != 'Y' && letter != 'N' && letter != drive[0]) {
            // Y or N answers the question about the same drive; another letter names the
            // drive that holds the work disk.
            drive[0] = letter;
            prompt = diskette_work_prompt(letter);
        }
    }
}

Result<int> final_pass_test(Job& job, int strings, char drive, int files, int t) {
    if (strings > files) return 0;
    SortParameters& block = job.params;
    char* output = block.output_name;
    FileSlot& entry = block.file_names[t];
    char first = (char)std::toupper((unsigned char)output[0]);
    if (first >= 'A' && first <= 'Z' && block.hard_disk_mode == 1) {
        int64_t free_bytes = 0;
        MORVA_ASSIGN_OR_RETURN(free_bytes, drive_free_bytes(first));
        int64_t replaced = 0;
        MORVA_ASSIGN_OR_RETURN(replaced, replaced_size(job, output));
        if (free_bytes >= job.input_bytes() - replaced) {
            entry.assign(output);
            return 1;
        }
    }
    char level1 = block.level1_drive, level2 = block.level2_drive;
    if (level1 != level2 && (drive == level1 || drive == level2) && output[0] != '*' &&
        output[0] == (drive == level1 ? level2 : level1))
        return 0;  // merge all strings into one on the work drive; the next pass is final
    if (output[0] == '*') {
        std::string current;
        MORVA_ASSIGN_OR_RETURN(current, current_directory_text());
        output[0] = current[0];
    }
    entry.assign(output);
    MORVA_RETURN_IF_STOPPED(check_output_file_space(job, entry, job.input_bytes(), block.hard_disk_mode));
    output[0] = entry.drive();
    return 1;
}

}  // namespace morva
