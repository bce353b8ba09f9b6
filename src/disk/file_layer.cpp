/*
 * Turns failures of the platform's file calls into stops with exit code 4 and a message that names
 * the file. Opening or creating a name that begins with ':' returns -1 without touching the disk;
 * a failure never comes back as a handle, so -1 in a good result means the console. The messages
 * depend on errno, so each failure has to be turned into its stop before another call can change
 * it.
 */
#include "disk/file_layer.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/files.h"

namespace morva {

// These stand where a file name would, and their own blanks add to the message's: "Output error on
// work drive  channel 5."
const char* const logged_drive_text = " logged drive ";
const char* const output_drive_text = " output drive ";
const char* const work_drive_text = " work drive ";

namespace {

// "Unable to open %s mode %d." and the system's text (errno as the open left it).
Status open_failure(const char* name, int mode) {
    // Fetched before the message is put together, since building strings may allocate and change
    // errno.
    std::string text = error_text();
    return Status::stop(4, "Unable to open " + std::string(name) + " mode " + std::to_string(mode) +
                               ".  Processing Terminated.\n" + text);
}

}  // namespace

Status create_failure(const char* name) {
    std::string text = error_text();
    return Status::stop(4, "Unable to create " + std::string(name) + ".  Processing Terminated.\n" + text);
}

Result<int> open_or_fail(const char* name, int mode) {
    if (name[0] == ':') return -1;
    int handle = -1;
    // Two kinds of failure part here: a stop from the platform call is returned as it is, while a
    // handle that is not open goes on to the open message.
    MORVA_ASSIGN_OR_RETURN(handle, mode == open_mode_read_write ? file_open_read_write(name) : file_open_read(name));
    if (handle_is_open(handle)) return handle;
    return open_failure(name, mode);
}

Result<int> create_or_fail(const char* name) {
    if (name[0] == ':') return -1;
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, file_create(name));
    if (handle_is_open(handle)) return handle;
    return create_failure(name);
}

Status check_output_place(const char* name) {
    if (name[0] == ':') return Status::ok();
    bool takes = false;
    MORVA_ASSIGN_OR_RETURN(takes, directory_takes_files(name));
    if (takes) return Status::ok();
    // Uses errno as directory_takes_files left it, so nothing may be called in between.
    return create_failure(name);
}

Status refused_file(const char* name) {
    return Status::stop(4, std::string(name) + " is a link or another user's file: not overwritten.  Processing Terminated.\n");
}

Result<int> create_own_or_fail(const char* name) {
    if (name[0] == ':') return -1;
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, file_create_own(name));
    if (handle_is_open(handle)) return handle;
    // errno is tested straight after the create, and any other value is still intact for
    // create_failure.
    if (errno == EEXIST) return refused_file(name);
    return create_failure(name);
}

Result<int> open_own_or_fail(const char* name, int mode) {
    if (name[0] == ':') return -1;
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, mode == open_mode_read_write ? file_open_read_write_own(name) : file_open_read_own(name));
    if (handle_is_open(handle)) return handle;
    if (errno == ELOOP) return Status::stop(4, std::string(name) + " is a link: not read.  Processing Terminated.\n");
    return open_failure(name, mode);
}

Status write_failure(int handle, const char* name) {
    std::string text = error_text();
    return Status::stop(4, "Output error on " + std::string(name) + " channel " + std::to_string(handle) + ".\n" + text);
}

Status write_or_fail(int handle, const void* data, int count, const char* name) {
    // A partial write is not continued: 500 bytes written of 512 stops the run.
    if (file_write(handle, data, count) != count) return write_failure(handle, name);
    return Status::ok();
}

Status close_or_fail(int handle, const char* name) {
    // Once the close has failed, the handle serves just as a number in the message and must not be
    // used for the file again.
    if (handle_is_open(handle) && file_close(handle) != 0) return write_failure(handle, name);
    return Status::ok();
}

Status sync_or_fail(int handle, const char* name) {
    // Unlike close_or_fail, this does not test the handle first, so a console handle of -1 would
    // be passed on to file_sync.
    if (!file_sync(handle)) return write_failure(handle, name);
    return Status::ok();
}

}  // namespace morva
