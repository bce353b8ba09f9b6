#include "disk/file_layer.h"

#include <cerrno>
#include <cstdio>

#include "platform/files.h"
#include "platform/process.h"

namespace morva {

const char* const logged_drive_text = " logged drive ";
const char* const output_drive_text = " output drive ";
const char* const work_drive_text = " work drive ";

int open_or_fail(const char* name, int mode) {
    if (name[0] == ':') return -1;
    int handle = mode == open_mode_read_write ? file_open_read_write(name) : file_open_read(name);
    if (handle_is_open(handle)) return handle;
    std::fprintf(stderr, "Unable to open %s mode %d.  Processing Terminated.\n", name, mode);
    print_error_text();
    end_run(4);
}

int create_or_fail(const char* name) {
    if (name[0] == ':') return -1;
    int handle = file_create(name);
    if (handle_is_open(handle)) return handle;
    std::fprintf(stderr, "Unable to create %s.  Processing Terminated.\n", name);
    print_error_text();
    end_run(4);
}

void check_output_place(const char* name) {
    if (name[0] == ':' || directory_takes_files(name)) return;
    std::fprintf(stderr, "Unable to create %s.  Processing Terminated.\n", name);
    print_error_text();
    end_run(4);
}

void report_refused_file(const char* name) {
    std::fprintf(stderr, "%s is a link or another user's file: not overwritten.  Processing Terminated.\n", name);
    end_run(4);
}

int create_own_or_fail(const char* name) {
    if (name[0] == ':') return -1;
    int handle = file_create_own(name);
    if (handle_is_open(handle)) return handle;
    if (errno == EEXIST) report_refused_file(name);
    std::fprintf(stderr, "Unable to create %s.  Processing Terminated.\n", name);
    print_error_text();
    end_run(4);
}

int open_own_or_fail(const char* name, int mode) {
    if (name[0] == ':') return -1;
    int handle = mode == open_mode_read_write ? file_open_read_write_own(name) : file_open_read_own(name);
    if (handle_is_open(handle)) return handle;
    if (errno == ELOOP) {
        std::fprintf(stderr, "%s is a link: not read.  Processing Terminated.\n", name);
        end_run(4);
    }
    std::fprintf(stderr, "Unable to open %s mode %d.  Processing Terminated.\n", name, mode);
    print_error_text();
    end_run(4);
}

void report_write_failure(int handle, const char* name) {
    int error = errno;
    std::fprintf(stderr, "Output error on %s channel %d.\n", name, handle);
    errno = error;
    print_error_text();
    end_run(4);
}

void write_or_fail(int handle, const void* data, int count, const char* name) {
    if (file_write(handle, data, count) != count) report_write_failure(handle, name);
}


void close_or_fail(int handle, const char* name) {
    if (handle_is_open(handle) && file_close(handle) != 0) report_write_failure(handle, name);
}

void sync_or_fail(int handle, const char* name) {
    if (!file_sync(handle)) report_write_failure(handle, name);
}

}  // namespace morva
