/*
 * Runs a program or a callback in a forked child with its three standard streams on pipes, and
 * gathers what it printed, how it ended and what it used. Both ways go through pump, which feeds
 * input and drains output in one loop so that neither side can block the other for good. A program
 * runs inside a temporary directory, whose files are read back once it has ended. The rest makes
 * test data and parameter blocks, gives expected texts, and compares results after masking the
 * times that vary from run to run.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include "platform/version.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace {

// Empties a directory depth first, then removes it. Errors are passed over, so a path that does
// not exist does no harm.
void remove_tree(const std::string& path) {
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st;
            // lstat looks at a link itself, so a link to a directory is unlinked and the files it
            // leads to stay untouched.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) remove_tree(child);
            else unlink(child.c_str());
        }
        closedir(d);
    }
    // rmdir takes only an empty directory, so it has to come after the loop.
    rmdir(path.c_str());
}

// Maps bare names to whole contents for the top level alone. Subdirectories and symbolic links are
// left out, and a directory that cannot be opened gives an empty map.
std::map<std::string, std::string> regular_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string child = dir + "/" + e->d_name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files[e->d_name] = read_file(child);
        }
        closedir(d);
    }
    return files;
}

// Feeds input to fd in_write while draining out and err, until the child ends.
void pump(pid_t child, int in_write, int out_read, int err_read, const std::string& input, RunResult& result,
          int timeout_seconds) {
    size_t sent = 0;
    // Closing at once lets a child that reads its input see the end of it. From here on -1 means
    // closed, which keeps the descriptor out of poll and from being closed twice.
    if (input.empty()) {
        close(in_write);
        in_write = -1;
    }
    time_t deadline = time(nullptr) + timeout_seconds;
    bool out_open = true, err_open = true;
    // The loop ends when both outputs reach their end, not when the input is used up: a child may
    // finish without reading all of it.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        int out_index = -1, err_index = -1, in_index = -1;
        if (out_open) { fds[n] = {out_read, POLLIN, 0}; out_index = n++; }
        if (err_open) { fds[n] = {err_read, POLLIN, 0}; err_index = n++; }
        if (in_write >= 0) { fds[n] = {in_write, POLLOUT, 0}; in_index = n++; }
        // The wait is limited to a second so that the deadline is looked at even when the child is
        // silent.
        int ready = poll(fds, (nfds_t)n, 1000);
        if (time(nullptr) > deadline) {
            kill(child, SIGKILL);
            break;
        }
        // Covers both a wait that ran out and one that a signal broke off; the revents are not to
        // be read then.
        if (ready <= 0) continue;
        char buffer[65536];
        // A hang-up can come with text still in the pipe or with none, so it leads to a read as
        // well, and only a read of zero or less closes the stream.
        if (out_index >= 0 && (fds[out_index].revents & (POLLIN | POLLHUP))) {
            ssize_t got = read(out_read, buffer, sizeof buffer);
            if (got <= 0) out_open = false;
            else result.out.append(buffer, (size_t)got);
        }
        if (err_index >= 0 && (fds[err_index].revents & (POLLIN | POLLHUP))) {
            ssize_t got = read(err_read, buffer, sizeof buffer);
            if (got <= 0) err_open = false;
            else result.err.append(buffer, (size_t)got);
        }
        if (in_index >= 0 && (fds[in_index].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // The child has closed its reading end, so the rest of the input can no longer be
            // delivered and is dropped.
            if (fds[in_index].revents & (POLLERR | POLLHUP)) {
                close(in_write);
                in_write = -1;
            } else {
                // No more than a pipe takes at once: a longer write would block while the
                // child waits for its output to be drained.
                size_t piece = input.size() - sent < 4096 ? input.size() - sent : 4096;
                ssize_t put = write(in_write, input.data() + sent, piece);
                if (put > 0) sent += (size_t)put;
                if (put < 0 || sent == input.size()) {
                    close(in_write);
                    in_write = -1;
                }
            }
        }
    }
    // Must come before the wait: a child that has closed its outputs but still reads its input
    // would otherwise never see the end, and wait4 would not return.
    if (in_write >= 0) close(in_write);
    int status = 0;
    rusage usage{};
    // Unlike waitpid, wait4 also hands over the resource usage of this one child, where getrusage
    // would add up all children waited for so far.
    wait4(child, &status, 0, &usage);
    result.peak_memory_kib = usage.ru_maxrss;
    result.user_seconds = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6;
    result.system_seconds = (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
    // A death by signal is reported the way a shell does it: the SIGKILL sent at the deadline is
    // 9, so a timeout shows as 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// In each pair, index 0 is the reading end and 1 the writing end. There is no destructor, so
// parent and child each close their ends by hand.
struct Pipes {
    int in[2], out[2], err[2];
    Pipes() {
        if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    }
};

// All six originals are closed after the copying. If the child kept the writing end of its own
// input, it would never see the end of that input. The parent must have descriptors 0 to 2 open,
// or a pipe could get one of these numbers and be closed here.
void wire_child(Pipes& p) {
    dup2(p.in[0], 0);
    dup2(p.out[1], 1);
    dup2(p.err[1], 2);
    for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1]}) close(fd);
}


}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morva-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer with a NUL at its
    // end.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back(0);
    if (mkdtemp(text.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = text.data();
}

TempDir::~TempDir() { remove_tree(path_); }

// Makes one level only, open to the owner alone; a directory already there is used as it is.
std::string TempDir::subdir(const std::string& name) const {
    std::string dir = file(name);
    mkdir(dir.c_str(), 0700);
    return dir;
}

// The first argument is the program's path. It is not searched for in PATH, and a relative one is
// taken from dir, because the child changes directory first.
RunResult run_program(const TempDir& dir, const std::vector<std::string>& argv, const RunOptions& options) {
    Pipes p;
    // A write to a child that has gone then fails with an error instead of ending the test
    // process. The setting stays after the return, and the child inherits it even across execv.
    signal(SIGPIPE, SIG_IGN);
    pid_t child = fork();
    if (child == 0) {
        wire_child(p);
        // The child leaves by _exit so that it neither flushes stdio buffers copied from the
        // parent nor runs its exit handlers. 126 means the directory could not be entered, 127
        // that the program could not be started.
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        for (auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // As long as the parent held the writing ends of the outputs, it would never see their end and
    // pump would run until the deadline.
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    RunResult result;
    pump(child, p.in[1], p.out[0], p.err[0], options.input, result, options.timeout_seconds);
    close(p.out[0]);
    close(p.err[0]);
    // Read after pump has waited for the child, so the files are as the child left them.
    result.files = regular_files(dir.path());
    return result;
}

RunResult run_morva(const TempDir& dir, const RunOptions& options) {
    std::vector<std::string> argv{MORVA_BINARY};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    return run_program(dir, argv, options);
}

// The fault settings go in after the caller's own, so they win over an entry of the same name. An
// empty marker adds no variable.
RunResult run_faulty_morva(const TempDir& dir, const RunOptions& options, const std::string& fault,
                           const std::string& marker) {
    RunOptions faulty = options;
    faulty.env.push_back({"MORVA_FAULT", fault});
    if (!marker.empty()) faulty.env.push_back({"MORVA_FAULT_MARK", marker});
    std::vector<std::string> argv{MORVA_FAULTY_BINARY};
    argv.insert(argv.end(), options.args.begin(), options.args.end());
    return run_program(dir, argv, faulty);
}

// Repeats the 975 records of the table behind one header and writes the new count into bytes 4 to
// 7, lowest byte first. Two copies make 1950, or 0x79E, stored as 9E 07 00 00. What follows the
// records in the source is dropped and a single end mark put back.
std::string dbase_f5_table(int copies) {
    std::string table = read_file(shared_data_path("dbf/dbase_f5.dbf"));
    const size_t header = 1921, record = 969, records = 975;
    std::string body = table.substr(header, record * records);
    std::string bigger = table.substr(0, header);
    uint32_t count = (uint32_t)(records * (size_t)copies);
    for (int b = 0; b < 4; ++b) bigger[(size_t)(4 + b)] = (char)(count >> (8 * b));
    for (int k = 0; k < copies; ++k) bigger += body;
    return bigger + "\x1A";
}

// The body works on a copy of the process, so what it changes in memory does not reach the caller;
// only its output and exit code do. The files of the result stay empty.
RunResult run_in_child(const std::string& input, void (*body)(void*), void* context) {
    Pipes p;
    signal(SIGPIPE, SIG_IGN);
    // Text still buffered at the fork would be copied into the child and turn up in its captured
    // output.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        wire_child(p);
        // Without buffers, text printed before a crash or an _exit in the body still reaches the
        // pipe.
        setvbuf(stdout, nullptr, _IONBF, 0);
        setvbuf(stderr, nullptr, _IONBF, 0);
        body(context);
        std::fflush(nullptr);
        _exit(0);
    }
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    RunResult result;
    pump(child, p.in[1], p.out[0], p.err[0], input, result, 60);
    close(p.out[0]);
    close(p.err[0]);
    return result;
}

// The first byte has few possible values, so a key on it ties often, while the other 99 bytes tell
// the tied records apart and show the order they were left in.
std::vector<std::string> tied_records(int count, unsigned seed) {
    Random random(seed);
    std::vector<std::string> records;
    for (int k = 0; k < count; ++k) {
        std::string record(100, ' ');
        record[0] = (char)('0' + random.next(4));
        for (int c = 1; c < 100; ++c) record[(size_t)c] = (char)random.next(256);
        records.push_back(record);
    }
    return records;
}

// A linear congruential generator that relies on unsigned wrap-around. Bits 16 to 23 are used
// because the lowest bits repeat after short periods. Seed 0 steps to 12345, which is below 65536,
// so its first byte is 0.
std::string random_records(int count, unsigned seed) {
    std::string all;
    for (int k = 0; k < count * 100; ++k) {
        seed = seed * 1103515245u + 12345u;
        all += (char)(seed >> 16);
    }
    return all;
}

// Orders 100-byte records from largest to smallest over all their bytes. Records that tie here are
// identical, so it does not matter that std::sort may swap them.
std::string sorted_records(const std::string& records) {
    std::vector<std::string> list;
    for (size_t at = 0; at < records.size(); at += 100) list.push_back(records.substr(at, 100));
    std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        // The operands are reversed to get the descending order, and the bytes are compared
        // unsigned so that 0xFF comes before 0x7F.
        return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                            [](char x, char y) { return (unsigned char)x < (unsigned char)y; });
    });
    std::string all;
    for (const std::string& r : list) all += r;
    return all;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\r\n";
    return all;
}

// Only the digits change: "Elapsed time (Sort) 12 seconds" becomes "Elapsed time (Sort) N
// seconds", with the blanks kept, so a change in the layout still shows.
std::string without_seconds(const std::string& out) {
    static const std::regex seconds("(Elapsed time \\((Sort|Merge|Total)\\) +)[0-9]+ seconds");
    return std::regex_replace(out, seconds, "$1N seconds");
}

// Equal file counts, with each name of the one found in the other, prove the same set of files.
// Contents are compared inside EXPECT_TRUE to keep whole binary files out of a failure message.
void expect_same_as_one_thread(const RunResult& one, const RunResult& many, const std::string& what) {
    EXPECT_EQ(many.exit_code, one.exit_code) << what;
    EXPECT_EQ(without_seconds(many.out), without_seconds(one.out)) << what;
    EXPECT_EQ(many.err, one.err) << what;
    ASSERT_EQ(many.files.size(), one.files.size()) << what;
    for (const auto& [name, contents] : one.files) {
        ASSERT_EQ(many.files.count(name), 1u) << what << ": " << name;
        EXPECT_TRUE(many.files.at(name) == contents) << what << ": " << name << " differs";
    }
}

// A file that cannot be opened reads as an empty string, the same as an empty file; file_exists
// tells them apart.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), (std::streamsize)contents.size());
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string source_path(const std::string& relative) { return std::string(MORVA_SOURCE_DIR) + "/" + relative; }

std::string shared_data_path(const std::string& relative) {
    return std::string(MORVA_SOURCE_DIR) + "/tests/data/" + relative;
}

const std::string console_input_notice =
    "\r\n\n\aUser i/p subroutine has not been linked.\n"
    "You may enter data from the console.  Use a null line or ^Z to\n"
    "Indicate End of Data.  Type ^BREAK to Quit.\n";
const std::string console_output_notice =
    "\r\n\n\aUser output subroutine has not been linked.\n"
    "Output will be printed on console.\n";

// The version comes from the macro, so the expected text follows a change of version by itself.
std::string banner_text() {
    return std::string(18, '\n') + "MORVA Sort/Merge  version " MORVA_VERSION "\n" +
           "Sorts and merges fixed, text, delimited and dBase record files.\n";
}

#include "disk/parameter_file.h"
#include "job/parameters.h"
#include "platform/status.h"

using namespace morva;

void write_parameter_file(const std::string& path, const SortParameters& block) {
    unsigned char bytes[parameter_block_size];
    encode_parameters(block, bytes);
    write_file(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

// The last line of the message is the system's text for EIO, so the lookup must have been made to
// fail with that error.
void expect_lookup_stop(const Status& stopped, const std::string& what, const std::string& label) {
    EXPECT_TRUE(stopped.stopped()) << label;
    EXPECT_EQ(stopped.exit_code(), 4) << label;
    EXPECT_EQ(stopped.stream(), MessageStream::error_stream) << label;
    EXPECT_EQ(stopped.message(), "Unable to look up " + what + ".  Processing Terminated.\nInput/output error\n") << label;
}

void fill_fixed_sort_block(SortParameters* block, char method) {
    *block = SortParameters{};
    block->method = method;
    block->mode = 'S';
    // One key is in use: the count is one more than the keys in the table.
    block->key_count = 2;
    // The values go in by position: -1 makes the key ascending and 10 is its length.
    block->key_table[0] = KeyField{0, 0, -1, 10, 'C', {0, 0}};
    block->record_length = 80;
    block->input_level = 1;
    block->work_file_count = 9;
    block->level1_drive = block->level2_drive = 'C';
    block->input_drive = 'C';
    block->end_mark = 26;
    block->hard_disk_mode = 1;
    std::strcpy(block->input_name, "C:IN.DAT");
    std::strcpy(block->output_name, "C:OUT.DAT");
}

// A length other than the exact block size returns false and leaves the block untouched. The bytes
// are decoded directly and do not pass through load_parameters.
bool read_parameter_block(const std::string& bytes, SortParameters* block) {
    if (bytes.size() != (size_t)parameter_block_size) return false;
    decode_parameter_block(reinterpret_cast<const unsigned char*>(bytes.data()), *block);
    return true;
}
