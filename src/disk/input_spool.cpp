#include "disk/input_spool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "disk/file_layer.h"
#include "disk/space_checks.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace morva {

namespace {

constexpr int spool_block = 1 << 20;

void keep_copy_name(std::vector<std::string>& copies, const char* copy) {
    for (const std::string& known : copies)
        if (known == copy) return;
    copies.emplace_back(copy);
}

// The lines of a stream as it is copied: their kind is that of the first line end (as for
// a file), the bytes of the line not yet ended, and the lines ended so far.
struct LineWatch {
    enum { unknown, cr_lf, lf } kind = unknown;
    unsigned char before = 0;  // the byte in front of the block
    int64_t open_bytes = 0;
    int64_t lines = 0;

    bool ends_line(const unsigned char* block, int k) const {
        if (kind == lf) return true;
        return (k > 0 ? block[k - 1] : before) == '\r';
    }

    void watch(const unsigned char* block, int size) {
        int last_end = -1;
        for (const unsigned char* at = block; at < block + size;) {
            auto* found = static_cast<const unsigned char*>(std::memchr(at, '\n', (size_t)(block + size - at)));
            if (found == nullptr) break;
            const int k = (int)(found - block);
            if (kind == unknown) kind = (k > 0 ? block[k - 1] : before) == '\r' ? cr_lf : lf;
            if (ends_line(block, k)) {
                ++lines;
                last_end = k;
            }
            at = found + 1;
        }
        open_bytes = last_end >= 0 ? size - last_end - 1 : open_bytes + size;
        if (size > 0) before = block[size - 1];
    }
};

// The partial copy goes before the run stops with status.
Status drop_copy(int handle, const char* copy, Status status) {
    file_close(handle);
    // A look-up that fails at the removal is the stop reported (the copy may be left).
    Result<int> removed = file_remove_own(copy);
    return removed.is_ok() ? status : removed.status();
}

}  // namespace

Status form_spool_name(const Job& job, char* name, int input) {
    char drive = job.params.level1_drive;
    if (input != 0) {
        std::string current;
        MORVA_ASSIGN_OR_RETURN(current, current_directory_text());
        drive = current[0];
    }
    std::snprintf(name, spool_name_size, "%c:WKSPOOL%d.DAT", drive, input);
    return Status::ok();
}

Status spool_input(Job& job, const char* name, const char* copy, int64_t line_limit, LongLineReport too_long) {
    const char drive = copy[0];
    std::vector<unsigned char> block(spool_block);
    bool no_writer = false;
    int got = 0;
    int input = -1;
    MORVA_ASSIGN_OR_RETURN(input, file_open_stream(name, pipe_writer_wait_seconds, &no_writer, block.data(), spool_block, &got));
    if (no_writer) {
        return Status::stop(4, std::string(name) + ": no program opened this pipe for writing within " +
                                   std::to_string(pipe_writer_wait_seconds) + " seconds.\n");
    }
    if (!handle_is_open(input)) {
        std::string text = error_text();
        return Status::stop(4, "Unable to open " + std::string(name) + " mode " + std::to_string(open_mode_read) +
                                   ".  Processing Terminated.\n" + text);
    }
    // The copy is one of the job's own files: never made through a link or over another
    // user's file.
    int output = -1;
    MORVA_ASSIGN_OR_RETURN(output, create_own_or_fail(copy));
    Result<int64_t> free_space = drive_free_bytes(drive);
    if (!free_space.is_ok()) return drop_copy(output, copy, free_space.status());
    const int64_t free_bytes = free_space.value();
    int64_t copied = 0;
    LineWatch lines;
    for (bool first = true;; first = false) {
        if (!first) {
            got = file_read_block(input, block.data(), spool_block);
            if (got < 0) {
                Status failed = read_failure(name);
                return drop_copy(output, copy, failed);
            }
        }
        if (got == 0 && !first) break;
        if (copied + got > free_bytes) {
            return drop_copy(output, copy, Status::stop(4, short_of_room_text(drive, copied + got, free_bytes)));
        }
        if (line_limit > 0) {
            lines.watch(block.data(), got);
            if (lines.open_bytes > line_limit) {
                file_close(output);
                MORVA_RETURN_IF_STOPPED(file_remove_own(copy).status());
                return too_long(line_limit, lines.lines);
            }
        }
        if (file_write(output, block.data(), got) != got) {
            Status failed = write_failure(output, copy);
            return drop_copy(output, copy, failed);
        }
        copied += got;
    }
    file_close(input);
    // The stream's bytes are nowhere else once read: the copy -R reads is on stable storage
    // before any checkpoint names it.
    if (!file_sync(output)) return drop_copy(output, copy, write_failure(output, copy));
    MORVA_RETURN_IF_STOPPED(close_or_fail(output, copy));
    keep_copy_name(job.input_copies, copy);
    std::string copy_path;
    MORVA_ASSIGN_OR_RETURN(copy_path, find_host_path(copy));
    read_input_from_copy(name, copy_path);
    return Status::ok();
}

Result<bool> take_up_spooled_input(Job& job, const char* name, const char* copy) {
    // The copy is the job's own file: a link or another user's file planted at its name is
    // not read as the job's input.
    OwnFile state = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(state, own_file_state(copy));
    if (state == OwnFile::refused)
        return Status::stop(4, std::string(copy) + " is a link or another user's file: not read.  Processing Terminated.\n");
    if (state != OwnFile::own) return false;
    std::string copy_path;
    MORVA_ASSIGN_OR_RETURN(copy_path, find_host_path(copy));
    keep_copy_name(job.input_copies, copy);
    read_input_from_copy(name, copy_path);
    return true;
}

Status remove_input_copies(Job& job) {
    for (const std::string& copy : job.input_copies) MORVA_RETURN_IF_STOPPED(file_remove_own(copy.c_str()).status());
    job.input_copies.clear();
    return Status::ok();
}

}  // namespace morva
