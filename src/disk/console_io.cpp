/*
 * Moves records between a job and either the console or routines loaded from a shared library.
 * load_user_exits fills site_input and site_output, which are shared by the whole process; while
 * one is null, user_input or user_output falls back to its console function. The first-use notices
 * and a kept read error live in the job instead, so reset_console_io clears both places. After -1
 * from user_input, user_input_status tells a failed read from a normal end.
 */
#include "disk/console_io.h"

#include "disk/file_layer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "keys/compare.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/loadable_module.h"

namespace morva {

namespace {

using InputRoutine = int (*)(char* destination, int room);
using OutputRoutine = void (*)(const char* record, int length);

// A site's routines, when MORVA_EXITS installed them; nullptr for the default ones.
InputRoutine site_input = nullptr;
OutputRoutine site_output = nullptr;

int console_input(ConsoleNotices& notices, char* destination, int room) {
    if (notices.input_notice_due) {
        notices.input_notice_due = false;
        std::fputs("\r\n\n\aUser i/p subroutine has not been linked.\n"
                   "You may enter data from the console.  Use a null line or ^Z to\n"
                   "Indicate End of Data.  Type ^BREAK to Quit.\n",
                   stdout);
    }
    // Repeats just for lines that are too long; every other outcome returns.
    for (;;) {
        bool too_long = false;
        int length = read_console_line(destination, room, &too_long);
        // A failed read is no end of the data, and the line it cut no record.
        if (console_read_failed()) {
            // errno is kept at once because later calls may change it before user_input_status
            // builds the message.
            notices.input_error = errno;
            return -1;
        }
        if (length < 0) return -1;
        // A line that begins with ^Z ends the data, whatever follows on it.
        if (length > 0 && destination[0] == end_of_data_mark) return -1;
        // Tested after the ^Z check, so an overlong line that begins with ^Z still ends the data
        // instead of being asked for again.
        if (too_long) {
            // Never keep a cut record: the user types it again.
            std::fprintf(stderr, "Console record too long: at most %d characters.\n", room - 1);
            continue;
        }
        if (length == 0) return -1;
        // The count includes the NUL: "ABC" returns 4.
        return length + 1;
    }
}

void console_output(ConsoleNotices& notices, const char* record, int length) {
    if (notices.output_notice_due) {
        notices.output_notice_due = false;
        std::fputs("\r\n\n\aUser output subroutine has not been linked.\n"
                   "Output will be printed on console.\n",
                   stdout);
    }
    // Must come before the length is worked out, since strlen cannot take a null record. The end
    // mark goes out without a newline.
    if (record == nullptr || length < 0) {
        std::fputc(end_of_data_mark, stdout);
        return;
    }
    size_t count = length == 0 ? std::strlen(record) : (size_t)length;
    // One write per record when it fits, so a record is never split by other output.
    char line[4608];
    // The strict comparison leaves a byte for the newline: 4607 bytes fill the buffer exactly,
    // while 4608 take the two separate writes below.
    if (count < sizeof line) {
        std::memcpy(line, record, count);
        line[count] = '\n';
        std::fwrite(line, 1, count + 1, stdout);
    } else {
        std::fwrite(record, 1, count, stdout);
        std::fputc('\n', stdout);
    }
}

template <typename Routine>
Routine find_routine(void* module, const char* name) {
    // The cast cannot check the library's function, so its real signature has to match Routine.
    return reinterpret_cast<Routine>(module_symbol(module, name));
}

}  // namespace

int user_input(Job& job, char* destination, int room) {
    int stored = site_input != nullptr ? site_input(destination, room) : console_input(job.console, destination, room);
    // A site routine that reports nothing stored ends the data rather than looping on it.
    if (stored <= 0) return -1;
    // The count is held to room: with room 80, a site routine that reports 95 yields 80.
    return stored > room ? room : stored;
}

void user_output(Job& job, const char* record, int length) {
    if (site_output != nullptr) site_output(record, length);
    else console_output(job.console, record, length);
}

void user_output_line(Job& job, const unsigned char* record, int32_t bytes) {
    const char* text = reinterpret_cast<const char*>(record);
    // strlen needs a NUL at or after the record's end. "ABC" with 3 bytes passes 0; "A", NUL, "C"
    // with 3 bytes gives strlen 1, so 3 is passed.
    user_output(job, text, std::strlen(text) == (size_t)bytes ? 0 : bytes);
}

Status user_input_status(const Job& job) {
    if (job.console.input_error == 0) return Status::ok();
    errno = job.console.input_error;
    return read_failure(job.params.input_name);
}

Status load_user_exits() {
    const char* path = get_environment("MORVA_EXITS");
    if (path == nullptr || path[0] == 0) return Status::ok();
    const char* error = nullptr;
    // The module is not unloaded here, because the pointers installed below lead into its code. A
    // failed load returns before any routine is replaced.
    void* module = load_module(path, &error);
    if (module == nullptr)
        return Status::stop(4, "Unable to load user exits " + std::string(path) + ": " + std::string(error) + "\n");
    if (auto routine = find_routine<InputRoutine>(module, "morva_user_input")) site_input = routine;
    if (auto routine = find_routine<OutputRoutine>(module, "morva_user_output")) site_output = routine;
    static const struct {
        char type;
        const char* name;
    } compares[] = {{'X', "morva_user_compare_x"}, {'Y', "morva_user_compare_y"}, {'Z', "morva_user_compare_z"}};
    for (const auto& entry : compares)
        if (auto routine = find_routine<CompareRoutine>(module, entry.name)) install_user_compare(entry.type, routine);
    return Status::ok();
}

void reset_console_io(Job& job) {
    job.console = ConsoleNotices{};
    site_input = nullptr;
    site_output = nullptr;
}

Status write_to_channel(Job& job, int channel, const void* bytes, int length, const char* name) {
    // The two ways treat length differently: a file gets exactly length bytes and no newline,
    // while on the console 0 means the text up to its NUL and a negative length ends the output.
    if (channel != -1) return write_or_fail(channel, bytes, length, name);
    user_output(job, static_cast<const char*>(bytes), length);
    return Status::ok();
}

}  // namespace morva
