/*
 * Turns system names into host paths and works on the files behind them, by name or by open
 * handle, through system_calls(). A routine given a name resolves it first with find_host_path or
 * find_read_path, and a failed look-up returns early as a stop, apart from the plain -1 or false
 * that goes with errno. Reading, seeking, sizing and closing ask chained::is_handle first, since a
 * chain's handle is served by the chained routines. The state kept here is input_copies:
 * read_input_from_copy fills it and find_read_path consults it, so a copy has to be registered
 * before the reads meant to use it.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/chained_reads.h"
#include "platform/drives.h"
#include "platform/system_calls.h"

namespace morva {

namespace {

const SystemCalls& sys() { return system_calls(); }

// Inputs read from their copies (read_input_from_copy): the name as given, the copy's path.
std::vector<std::pair<std::string, std::string>> input_copies;

// The host path a read of name goes to.
Result<std::string> find_read_path(const char* name) {
    // The comparison is exact, case included: another spelling of the same input misses its copy
    // and goes to the original.
    for (const auto& copy : input_copies)
        if (copy.first == name) return copy.second;
    return find_host_path(name);
}

}  // namespace

void guard_standard_handles() {
    // Going upward matters: with 0 and 2 closed, the first pass fills 0, so the open made for 2
    // cannot land on a lower free descriptor.
    for (int handle = 0; handle <= 2; ++handle) {
        if (sys().fcntl(handle, F_GETFD, 0) >= 0 || errno != EBADF) continue;
        int null_handle = sys().open("/dev/null", O_RDWR, 0);
        // open takes the lowest free descriptor, which is this one.
        if (null_handle >= 0 && null_handle != handle) sys().close(null_handle);
    }
}

namespace {

// The directory a host path (always absolute) names its file in.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/data/x.dat" gives "/data"; "/x.dat" has its only slash at 0 and gives "/", where the plain
    // substr would give an empty path.
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// A name that cannot be looked at (a missing directory on its way) counts as missing: the
// create or open that follows fails with the system's own reason.
Result<OwnFile> own_state_of(const std::string& path, bool* directory = nullptr) {
    struct stat st;
    bool found = false;
    // The status is that of a link itself, not of its target, so a link is neither a directory nor
    // a regular file below and ends as refused.
    MORVA_ASSIGN_OR_RETURN(found, look_up_link_status(path.c_str(), &st));
    if (!found) return OwnFile::missing;
    // Written only when something is found, so the caller sets its flag to false beforehand.
    if (directory != nullptr) *directory = S_ISDIR(st.st_mode);
    if (S_ISDIR(st.st_mode)) return OwnFile::own;
    // The effective user is compared because that is the owner Linux gives to files this process
    // creates.
    return S_ISREG(st.st_mode) && st.st_uid == sys().geteuid() ? OwnFile::own : OwnFile::refused;
}

// A directory opens for reading but is no file: refused at the open, as a read-write open does.
int refuse_directory(int handle) {
    struct stat st;
    // A failed open passes through with its errno untouched, and a handle whose status cannot be
    // read is handed back as it is.
    if (handle >= 0 && sys().fstat(handle, &st) == 0 && S_ISDIR(st.st_mode)) {
        sys().close(handle);
        // Set after the close, which could otherwise overwrite it.
        errno = EISDIR;
        return -1;
    }
    return handle;
}

}  // namespace

Result<OwnFile> own_file_state(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    return own_state_of(path);
}

// Works in three steps: judge what the name holds, remove a leftover, then create exclusively. The
// state is only a snapshot, so the last step must not rely on it.
Result<int> file_create_own(const char* name) {
    // The spelling found case-blind is kept: a leftover "wkmerge1.dat" is made anew as such.
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    bool directory = false;
    OwnFile state = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(state, own_state_of(path, &directory));
    if (state == OwnFile::refused) {
        errno = EEXIST;
        return -1;
    }
    // Tested before the remove, because the C library's remove also deletes an empty directory.
    if (directory) {
        errno = EISDIR;
        return -1;
    }
    // Removed, not truncated: a hard link to the leftover elsewhere keeps its bytes.
    if (state == OwnFile::own && sys().remove(path.c_str()) != 0 && errno != ENOENT) return -1;
    // O_EXCL fails with EEXIST if anything, even a dangling link, took the name after the remove;
    // without it that file would be opened and written.
    return sys().open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
}

Result<int> file_open_read_own(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    // O_NOFOLLOW guards the last component only; links among the directories on the way are still
    // followed.
    return refuse_directory(sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
}

Result<int> file_open_read_write_own(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    return sys().open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
}

Result<int> file_remove_own(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    OwnFile state = OwnFile::missing;
    MORVA_ASSIGN_OR_RETURN(state, own_state_of(path));
    if (state == OwnFile::refused) {
        errno = EPERM;
        return -1;
    }
    return sys().remove(path.c_str());
}

Result<int> file_open_read(const char* name) {
    // Asked before any path is looked up, as a chain's name stands for no single host file. The
    // null size says that only the yes or no is wanted here.
    if (chained::names_chain(name, nullptr)) return chained::open(name);
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_read_path(name));
    return refuse_directory(sys().open(path.c_str(), O_RDONLY | O_CLOEXEC, 0));
}

Result<int> file_open_read_write(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    return sys().open(path.c_str(), O_RDWR | O_CLOEXEC, 0);
}

Result<bool> directory_takes_files(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    const std::string directory = directory_of(path);
    int probe = sys().open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0) {
        sys().close(probe);
        return true;
    }
    // A file system without nameless files: the directory's permissions tell.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    struct stat info;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, look_up_status(directory.c_str(), &info));
    if (!found) return false;
    // Needed before the access test: a writable, executable plain file would pass that test too.
    if (!S_ISDIR(info.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // Adding an entry to a directory takes both write and search permission.
    return sys().access(directory.c_str(), W_OK | X_OK) == 0;
}

Result<int> file_create(const char* name) {
    // The user's output: readable as the user's umask has files made (the job's own files
    // are made 0600 by file_create_own).
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    // Without O_NOFOLLOW a link at the name is followed, and O_TRUNC empties the file it leads to;
    // that file keeps its permissions, since 0666 applies to a new file only.
    return sys().open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
}

int file_read(int handle, void* buffer, int count) {
    if (chained::is_handle(handle)) return (int)chained::read(handle, buffer, (size_t)count);
    ssize_t got;
    // A signal can interrupt a read before any byte arrives; repeating it here keeps EINTR from
    // being taken for a read error by the callers.
    do got = sys().read(handle, buffer, (size_t)count);
    while (got < 0 && errno == EINTR);
    return (int)got;
}

ssize_t file_read_at(int handle, void* buffer, size_t count, off_t offset) {
    if (chained::is_handle(handle)) return chained::read_at(handle, buffer, count, offset);
    ssize_t got;
    do got = sys().read_at(handle, buffer, count, offset);
    while (got < 0 && errno == EINTR);
    return got;
}

int file_read_full_at(int handle, void* buffer, int want, int64_t offset) {
    unsigned char* into = static_cast<unsigned char*>(buffer);
    int got = 0;
    while (got < want) {
        // Buffer and offset advance together: with want 100 at offset 500, a first read of 60 is
        // followed by one for 40 bytes at 560.
        ssize_t n = file_read_at(handle, into + got, (size_t)(want - got), (off_t)(offset + got));
        // The bytes already read are in the buffer, but their count is lost to the caller.
        if (n < 0) return -1;
        if (n == 0) break;
        got += (int)n;
    }
    return got;
}

int file_read_block(int handle, void* buffer, int want) {
    constexpr int read_piece = 65536;
    unsigned char* at = static_cast<unsigned char*>(buffer);
    int got = 0;
    while (got < want) {
        // The piece is worked out anew from what is left: 150,000 bytes are asked for as 65,536,
        // 65,536 and 18,928, and a short read from a pipe only adds more rounds.
        int piece = want - got < read_piece ? want - got : read_piece;
        int n = file_read(handle, at + got, piece);
        if (n < 0) return -1;
        if (n == 0) break;
        got += n;
    }
    return got;
}

Result<int> read_or_fail(int handle, void* buffer, int want, const char* name) {
    int got = file_read_block(handle, buffer, want);
    if (got < 0) return read_failure(name);
    return got;
}

Status read_failure(const char* name) {
    // Fetched before the message is built, since the string work could change errno.
    std::string text = error_text();
    return Status::stop(4, "Unable to read " + std::string(name) + ".  Processing Terminated.\n" + text);
}

int file_write(int handle, const void* buffer, int count) {
    const char* p = static_cast<const char*>(buffer);
    int done = 0;
    while (done < count) {
        ssize_t put = sys().write(handle, p + done, (size_t)(count - done));
        if (put < 0 && errno == EINTR) continue;
        // A failure after some bytes went out returns their count, not -1: if 1,000 of 4,096 are
        // written and the disk is then full, the result is 1000. Callers must compare the result
        // with count to notice it.
        if (put <= 0) return done > 0 ? done : (int)put;
        done += (int)put;
    }
    return done;
}

int64_t file_seek_end(int handle) {
    if (chained::is_handle(handle)) return chained::seek(handle, 0, SEEK_END);
    return sys().lseek(handle, 0, SEEK_END);
}

int64_t file_position(int handle) {
    // A seek by 0 from the current position moves nothing and returns where the handle stands.
    if (chained::is_handle(handle)) return chained::seek(handle, 0, SEEK_CUR);
    return sys().lseek(handle, 0, SEEK_CUR);
}

bool file_seek(int handle, int64_t offset) {
    if (chained::is_handle(handle)) return chained::seek(handle, offset, SEEK_SET) == offset;
    return sys().lseek(handle, (off_t)offset, SEEK_SET) == (off_t)offset;
}

bool file_truncate(int handle, int64_t size) {
    int result;
    do result = sys().ftruncate(handle, (off_t)size);
    while (result != 0 && errno == EINTR);
    // ftruncate leaves the position alone; without the seek, a write after a cut would start
    // beyond the new end and leave a gap of zeros.
    return result == 0 && file_seek(handle, size);
}

int file_close(int handle) {
    if (chained::is_handle(handle)) return chained::close(handle);
    // Not repeated on EINTR: Linux has released the descriptor by then, and a second close could
    // hit a file opened since.
    return sys().close(handle);
}

bool file_sync(int handle) { return sys().sync(handle) == 0; }

Result<int> file_remove(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    return sys().remove(path.c_str());
}

Result<bool> file_size(const char* name, int64_t* size) {
    // A chain's size is filled in by this call. On the false return below, *size is left as the
    // caller had it.
    if (chained::names_chain(name, size)) return true;
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_read_path(name));
    struct stat st;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, look_up_status(path.c_str(), &st));
    if (!found) return false;
    *size = st.st_size;
    return true;
}

Result<FileKind> file_kind(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_read_path(name));
    struct stat st;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, look_up_status(path.c_str(), &st));
    if (!found) return FileKind::missing;
    // Judged by type alone: a /proc file that holds data but reports 0 bytes counts as regular
    // here, and file_is_stream is what tells it apart.
    return S_ISREG(st.st_mode) ? FileKind::regular : FileKind::other;
}

Result<bool> file_rename(const char* from, const char* to) {
    std::string source, target;
    MORVA_ASSIGN_OR_RETURN(source, find_host_path(from));
    MORVA_ASSIGN_OR_RETURN(target, find_host_path(to));
    // An existing target is replaced under the spelling it was found by: renaming to "DATA.TXT"
    // over an existing "data.txt" leaves "data.txt". A rename across file systems fails.
    return sys().rename(source.c_str(), target.c_str()) == 0;
}

void read_input_from_copy(const char* name, const std::string& host_path) {
    // A name registered again gets its path replaced; a second entry would never be seen, as
    // find_read_path takes the first match.
    for (auto& copy : input_copies)
        if (copy.first == name) {
            copy.second = host_path;
            return;
        }
    input_copies.emplace_back(name, host_path);
}

Result<bool> file_is_stream(const char* name) {
    std::string path;
    // Resolved without the copies, so the answer is about the original input even after a copy of
    // it is registered.
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    struct stat st;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, look_up_status(path.c_str(), &st));
    if (!found || S_ISDIR(st.st_mode)) return false;
    if (!S_ISREG(st.st_mode)) return true;
    if (st.st_size > 0) return false;
    // A file of /proc or /sys says 0 bytes and holds data all the same.
    int handle = sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (handle < 0) return false;
    unsigned char byte;
    // One byte is enough to know. It is read through a handle of its own, so a later open of a
    // regular file still starts at the first byte.
    const bool data = file_read(handle, &byte, 1) > 0;
    sys().close(handle);
    return data;
}

Result<int> file_open_stream(const char* name, int wait_seconds, bool* no_writer, void* first, int room,
                             int* first_got) {
    *no_writer = false;
    *first_got = 0;
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    // Not blocking: an open of a pipe without a writer would wait for one for ever.
    int handle = sys().open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
    if (handle < 0) return -1;
    struct stat st;
    // Not known to be no pipe, it is not read: a pipe taken for a file would end at once.
    if (sys().fstat(handle, &st) != 0) {
        // The close may change errno, so the reason of the failure is kept across it.
        int error = errno;
        sys().close(handle);
        errno = error;
        return -1;
    }
    if (S_ISFIFO(st.st_mode)) {
        // Without a writer a read finds the end at once, and a poll shows a hang-up only
        // once a writer has come and gone; a writer that is there but silent makes the read
        // wait (EAGAIN). A pipe cannot be peeked at: what the read brings goes to first.
        const time_t deadline = sys().time(nullptr) + wait_seconds;
        for (;;) {
            ssize_t got = sys().read(handle, first, (size_t)room);
            if (got > 0) *first_got = (int)got;
            // Data or EAGAIN both prove that a writer holds the pipe, which ends the wait; in the
            // EAGAIN case *first_got stays 0.
            if (got > 0 || (got < 0 && errno == EAGAIN)) break;
            if (got < 0 && errno != EINTR) {
                int error = errno;
                sys().close(handle);
                errno = error;
                return -1;
            }
            struct pollfd ready = {handle, POLLIN, 0};
            // The pause of at most 100 ms keeps the loop from spinning while no writer is there;
            // each round then reads again.
            int polled = sys().poll(&ready, 1, 100);
            if (polled > 0 && (ready.revents & POLLIN)) continue;
            if (polled > 0 && (ready.revents & POLLHUP)) break;  // a writer came and went: the end
            // Tested after a read and a poll, so a wait_seconds of 0 still gives a writer one
            // chance.
            if (sys().time(nullptr) >= deadline) {
                sys().close(handle);
                *no_writer = true;
                return -1;
            }
        }
    }
    int flags = sys().fcntl(handle, F_GETFL, 0);
    // Non-blocking mode served the open and the wait only. Left on, a later file_read would return
    // -1 with EAGAIN whenever the writer is slow.
    if (flags < 0 || sys().fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        sys().close(handle);
        errno = error;
        return -1;
    }
    return handle;
}

int64_t file_handle_size(int handle) {
    if (chained::is_handle(handle)) return chained::size(handle);
    struct stat st;
    return sys().fstat(handle, &st) == 0 ? (int64_t)st.st_size : -1;
}

namespace {

// The path with every component that can be found resolved (links, "." and ".."), and the
// rest, which names nothing yet, joined to it as written less its "." and "..".
Result<std::string> canonical_path(std::string path) {
    // Filled from the last component backwards, hence the reversed walk below. With only /srv
    // existing, "/srv/new/../x.dat" puts aside "x.dat", ".." and "new"; rebuilding goes through
    // "/srv/new" and "/srv" to "/srv/x.dat".
    std::vector<std::string> missing;
    for (;;) {
        std::string real;
        MORVA_ASSIGN_OR_RETURN(real, look_up_real_path(path.c_str()));
        if (!real.empty()) {
            path = std::move(real);
            break;
        }
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) return path;
        missing.push_back(path.substr(slash + 1));
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    for (auto component = missing.rbegin(); component != missing.rend(); ++component) {
        // An empty component comes from a doubled or trailing slash.
        if (component->empty() || *component == ".") continue;
        if (*component == "..") {
            size_t slash = path.rfind('/');
            // Dropping the last component as text is right only because links in the existing part
            // are already resolved; at "/" the path stays "/".
            path = slash == 0 ? "/" : path.substr(0, slash);
            continue;
        }
        path += path == "/" ? *component : "/" + *component;
    }
    return path;
}

}  // namespace

Result<bool> same_file(const char* a, const char* b) {
    std::string path_a, path_b;
    MORVA_ASSIGN_OR_RETURN(path_a, find_host_path(a));
    MORVA_ASSIGN_OR_RETURN(path_b, find_host_path(b));
    struct stat st_a, st_b;
    bool found_a = false, found_b = false;
    MORVA_ASSIGN_OR_RETURN(found_a, look_up_status(path_a.c_str(), &st_a));
    MORVA_ASSIGN_OR_RETURN(found_b, look_up_status(path_b.c_str(), &st_b));
    // Inode numbers repeat between file systems, so the device must match too. Two hard links to
    // one file count as the same.
    if (found_a && found_b) return st_a.st_dev == st_b.st_dev && st_a.st_ino == st_b.st_ino;
    if (found_a || found_b) return false;
    std::string canonical_a, canonical_b;
    MORVA_ASSIGN_OR_RETURN(canonical_a, canonical_path(path_a));
    MORVA_ASSIGN_OR_RETURN(canonical_b, canonical_path(path_b));
    return canonical_a == canonical_b;
}

Result<int> file_create_exclusive(const char* name, const char* mode_of) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    int handle = sys().open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
    if (handle < 0) return handle;
    // The result is held rather than returned at once, because the new file has to be closed and
    // removed before a stop goes out.
    Result<std::string> mode_path = find_host_path(mode_of);
    struct stat st;
    Result<bool> found = mode_path.is_ok() ? look_up_status(mode_path.value().c_str(), &st) : mode_path.status();
    if (!found.is_ok()) {
        // Left there, the file would refuse every later run its exclusive create.
        sys().close(handle);
        sys().remove(path.c_str());
        return found.status();
    }
    if (found.value()) {
        int error = errno;
        // The file starts at 0600 and is opened up only here, so it is never wider than asked.
        // fchmod ignores the umask, and 07777 carries the set-id and sticky bits along with the
        // permissions.
        if (sys().fchmod(handle, st.st_mode & 07777) != 0) errno = error;  // 0600 is kept then
    }
    return handle;
}

Result<bool> file_replace(const char* from, const char* over) {
    std::string target;
    MORVA_ASSIGN_OR_RETURN(target, find_host_path(over));
    struct stat st;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, look_up_link_status(target.c_str(), &st));
    // A rename onto a link would replace the link itself; aiming at the resolved path keeps the
    // link and replaces its file. A link that resolves to nothing is itself replaced.
    if (found && S_ISLNK(st.st_mode)) {
        std::string real;
        MORVA_ASSIGN_OR_RETURN(real, look_up_real_path(target.c_str()));
        if (!real.empty()) target = std::move(real);
    }
    std::string source;
    MORVA_ASSIGN_OR_RETURN(source, find_host_path(from));
    if (sys().rename(source.c_str(), target.c_str()) != 0) return false;
    // The rename survives a crash for certain only once the directory is synced. From here on,
    // false means that the rename is done but not known to be stored. The file's own data is not
    // synced here; that takes a file_sync before its handle is closed.
    int handle = sys().open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (handle < 0) return false;
    bool synced = sys().sync(handle) == 0;
    int error = errno;
    sys().close(handle);
    errno = error;
    return synced;
}

std::FILE* text_file_open(const std::string& host_path, const char* mode) {
    // The path goes to fopen as given: no drive letter, case-blind match or input copy applies.
    return sys().fopen(host_path.c_str(), mode);
}

char* text_file_line(char* piece, int room, std::FILE* file) { return sys().fgets(piece, room, file); }

int text_file_char(std::FILE* file) { return sys().getc(file); }

void text_file_close(std::FILE* file) { sys().fclose(file); }

}  // namespace morva
