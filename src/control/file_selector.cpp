#include "control/file_selector.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk/file_layer.h"
#include "job/parameters.h"
#include "platform/command.h"
#include "platform/drives.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace morva {

const char* const file_name_too_long = "File name too long: at most 255 characters.\n";

namespace {

const char* const selector_command = "pickfile *.*  , , , , , , , pickfile.$$$";
const char* const selector_work_file = "pickfile.$$$";
// The longest name the field holds with its CR LF, and one byte more to see a longer one.
constexpr int work_file_room = file_name_size - 1 + 2 + 1;

Status bad_work_file() { return Status::stop(1, "Bad File Selector Work File.  MORVA cancelled!\r\n"); }

// Runs the selector and puts the name it chose into the field: the whole name, ended by
// CR LF, by LF or by the end of the file. A name its field cannot hold with its drive ends
// the run as a work file too short does, never cut to another file's name.
Status choose_with_selector(char* name) {
    set_environment("PICKFILE=\r\n");
    run_command_line(selector_command);  // what the selector returns tells nothing: its work file does
    // The selector writes its work file in the current directory, which others may share:
    // a link there, or another user's file, is neither read nor removed.
    int handle = -1;
    OwnFile state = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(state, own_file_state(selector_work_file));
    if (state == OwnFile::refused)
        errno = EPERM;
    else
        MORVA_ASSIGN_OR_RETURN(handle, file_open_read_own(selector_work_file));
    if (!handle_is_open(handle)) {
        std::string text = error_text();
        return Status::stop(4, "Unable to open File Selector Work File.  MORVA cancelled!\n" + text);
    }
    char chosen[work_file_room];
    int got = file_read_block(handle, chosen, work_file_room);
    if (got < 0) return read_failure(selector_work_file);
    file_close(handle);
    MORVA_RETURN_IF_STOPPED(file_remove_own(selector_work_file).status());
    bool longer = got == work_file_room;
    if (!longer && got > 0 && chosen[got - 1] == '\n') {
        --got;
        if (got > 0 && chosen[got - 1] == '\r') --got;
    }
    // An empty name, or one with a NUL or a line end inside, names no file to take.
    if (!longer && (got == 0 || std::memchr(chosen, 0, (size_t)got) || std::memchr(chosen, '\n', (size_t)got) ||
                    std::memchr(chosen, '\r', (size_t)got)))
        return bad_work_file();
    bool has_drive = got >= 2 && chosen[1] == ':';
    if (longer || got + (has_drive ? 0 : 2) > file_name_size - 1) {
        return Status::stop(1, "The name in the File Selector Work File is too long: at most " +
                                   std::to_string(file_name_size - 1) +
                                   " characters with its drive.  MORVA cancelled!\n");
    }
    std::memcpy(name, chosen, (size_t)got);
    name[got] = 0;
    return Status::ok();
}

}  // namespace

Result<bool> qualify_file_name(char* name, std::string* typed) {
    if (name[0] == '?') MORVA_RETURN_IF_STOPPED(choose_with_selector(name));
    const std::string as_typed = name;
    for (char* p = name; *p; ++p) *p = (char)std::toupper((unsigned char)*p);
    if (name[0] != 0 && name[1] == ':') {
        if (typed != nullptr) *typed = as_typed;
        return true;
    }
    size_t length = std::strlen(name);
    if (length + 2 > file_name_size - 1) {
        std::fputs(file_name_too_long, stderr);
        return false;
    }
    std::string drive;
    MORVA_ASSIGN_OR_RETURN(drive, current_directory_text());
    drive.resize(2);
    std::memmove(name + 2, name, length + 1);
    std::memcpy(name, drive.data(), 2);
    if (typed != nullptr) *typed = drive + as_typed;
    return true;
}

}  // namespace morva
