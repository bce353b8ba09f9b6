#include "pipeline/sort_run.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "pipeline/debug_notes.h"
#include "pipeline/line_compare.h"
#include "pipeline/work_files.h"
#include "platform/memory.h"
#include "platform/system_calls.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"

namespace morva {

namespace {

// A line in memory: its image for the quick comparison, its bytes without the end byte.
struct Line {
    uint64_t image;
    const char* p;
    size_t len;
};

// What a line costs in memory beside its bytes: its entry and the sort's scratch entry.
constexpr int64_t line_overhead = 2 * int64_t(sizeof(Line));
constexpr size_t read_block = size_t(1) << 20;
constexpr size_t merge_buffer = size_t(1) << 18;
// Lines of the output one thread gathers at a time when several write it.
constexpr size_t lines_per_block = 16384;

std::string error_text(int error) { return std::strerror(error); }

int open_input(const std::string& name, const char* failure) {
    if (name == "-") return 0;
    int fd = system_calls().open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) pipe_fail(std::string(failure) + ": " + name + ": " + error_text(errno));
    return fd;
}

// The refusal of an input whose bytes are no whole number of fixed records.
[[noreturn]] void fail_short_record(const std::string& name, uint64_t bytes, int record_length) {
    pipe_fail(name + ": the last record is short (" + std::to_string(bytes % uint64_t(record_length)) + " of " +
              std::to_string(record_length) + " bytes)");
}

ssize_t read_some(int fd, char* to, size_t size) {
    for (;;) {
        ssize_t n = system_calls().read(fd, to, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

// The output: standard output, the -o file itself when it is no regular file, or a new
// file beside it that replaces it once complete.
class Output {
public:
    Output(const PipeOptions& options, const LineCompare& compare)
        : options_(options), compare_(compare), ends_(options.record_length == 0) {}

    void open() {
        if (!options_.has_output) {
            fd_ = 1;
            name_ = "'standard output'";
            // A pipe as wide as the output buffer takes each write in one piece, without the
            // reader and this run waking each other every 64 KB; a pipe that stays narrower
            // works as before.
            struct stat st;
            if (system_calls().fstat(1, &st) == 0 && S_ISFIFO(st.st_mode))
                system_calls().fcntl(1, F_SETPIPE_SZ, int(buffer_.size()));
            return;
        }
        name_ = options_.output;
        std::string target = options_.output;
        struct stat st;
        bool exists = system_calls().stat(target.c_str(), &st) == 0;
        // A look-up that fails otherwise than for a name that leads nowhere leaves the
        // run not knowing whether an output is there to keep.
        if (!exists && errno != ENOENT && errno != ENOTDIR && errno != EACCES && errno != ELOOP && errno != ENAMETOOLONG)
            pipe_fail("open failed: " + target + ": " + error_text(errno));
        if (exists && S_ISDIR(st.st_mode)) pipe_fail("open failed: " + target + ": " + error_text(EISDIR));
        if (exists && !S_ISREG(st.st_mode)) {
            fd_ = system_calls().open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd_ < 0) pipe_fail("open failed: " + target + ": " + error_text(errno));
            return;
        }
        struct stat lst;
        if (system_calls().lstat(target.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
            // The file the link names is replaced, not the link.
            char* real = system_calls().realpath(target.c_str(), nullptr);
            if (!real && errno != ENOENT) pipe_fail("open failed: " + target + ": " + error_text(errno));
            if (real) {
                target = real;
                std::free(real);
            }
        }
        // Opening the target first gives the refusal a direct open would (no directory, no
        // right to write) without touching its contents; a file it makes has the mode the
        // umask leaves, which the replacement then takes.
        int probe = system_calls().open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (probe < 0) pipe_fail("open failed: " + options_.output + ": " + error_text(errno));
        if (!exists) {
            created_ = target;
            hold_work_file(created_);
        }
        mode_t mode = exists ? st.st_mode & 07777 : 0;
        // The replacement belongs to whoever runs the sort: another owner's set-user and
        // set-group bits would make it a program that runs as this user.
        if (exists && st.st_uid != system_calls().geteuid()) mode &= ~(mode_t)06000;
        if (!exists) {
            struct stat made;
            int error = system_calls().fstat(probe, &made) == 0 ? 0 : errno;
            system_calls().close(probe);
            if (error) pipe_fail("open failed: " + options_.output + ": " + error_text(error));
            mode = made.st_mode & 07777;
        } else {
            system_calls().close(probe);
        }
        fd_ = make_file_beside(target, temp_);
        if (fd_ < 0 && exists && !options_.merge && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            // A file the user may write in a directory that takes no new file: every input
            // has been read, so it is written in place.
            fd_ = system_calls().open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
            if (fd_ < 0) pipe_fail("open failed: " + options_.output + ": " + error_text(errno));
            sync_ = true;
            return;
        }
        if (fd_ < 0) pipe_fail("open failed: " + options_.output + ": " + error_text(errno));
        if (system_calls().fchmod(fd_, mode) != 0) pipe_fail("open failed: " + options_.output + ": " + error_text(errno));
        final_ = target;
        sync_ = true;
    }

    void write(const char* p, size_t n, char end) {
        if (options_.debug) {
            compare_.annotate(p, n, notes_);
            p = notes_.data();
            n = notes_.size() - 1;
            end = '\n';
        }
        if (used_ + n + 1 > buffer_.size()) {
            flush(false);
            if (n + 1 > buffer_.size()) {
                raw_write(p, n, false);
                if (ends_) raw_write(&end, 1, false);
                return;
            }
        }
        std::memcpy(buffer_.data() + used_, p, n);
        used_ += n;
        if (ends_) buffer_[used_++] = end;
    }

    // A regular output is on the disk before it replaces the old one: the new file is
    // synced, renamed into place and its directory synced, so that a crash leaves the old
    // output or the whole new one. A failure before the rename leaves the old output as it was.
    // Bytes already laid out as the output holds them (lines with their ends), written
    // after what is buffered.
    void write_block(const char* p, size_t n) {
        flush(false);
        raw_write(p, n, false);
    }

    void finish() {
        flush(true);
        if (sync_ && system_calls().sync(fd_) != 0) pipe_fail("fsync failed: " + options_.output + ": " + error_text(errno));
        if (fd_ != 1 && system_calls().close(fd_) != 0) fail_write(errno, true);
        if (!temp_.empty()) {
            if (system_calls().rename(temp_.c_str(), final_.c_str()) != 0) {
                int error = errno;
                remove_work_file(temp_);
                pipe_fail("cannot create " + options_.output + ": " + error_text(error));
            }
            forget_work_file(temp_);
            temp_.clear();
            if (!created_.empty()) forget_work_file(created_);
            created_.clear();
            sync_directory();
        }
        if (!created_.empty()) forget_work_file(created_);
    }

private:
    // The directory that holds the renamed output, synced so that the new name lasts. A
    // directory the run may not open for reading, or a file system that syncs no
    // directory, is left as it is.
    void sync_directory() {
        size_t slash = final_.rfind('/');
        std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : final_.substr(0, slash);
        int fd = system_calls().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM) return;
            pipe_fail("fsync failed: " + dir + ": " + error_text(errno));
        }
        if (system_calls().sync(fd) != 0 && errno != EINVAL && errno != EROFS) {
            int error = errno;
            system_calls().close(fd);
            pipe_fail("fsync failed: " + dir + ": " + error_text(error));
        }
        system_calls().close(fd);
    }

    void flush(bool last) {
        if (used_) raw_write(buffer_.data(), used_, last);
        used_ = 0;
    }
    void raw_write(const char* p, size_t n, bool last) {
        while (n) {
            ssize_t w = system_calls().write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) fail_write(w < 0 ? errno : ENOSPC, last);
            p += w;
            n -= size_t(w);
            written_ += uint64_t(w);
        }
    }
    [[noreturn]] void fail_write(int error, bool last) {
        // A short output fails as its one flush at the end, a longer one as it is written.
        bool as_flush = last && written_ + used_ < 4096;
        pipe_fail(std::string(as_flush ? "fflush failed: " : "write failed: ") + name_ + ": " + error_text(error) +
                  "\n" + pipe_program_name + ": write error");
    }

    const PipeOptions& options_;
    const LineCompare& compare_;
    bool ends_;  // lines: each is followed by its end byte (fixed records have none)
    std::string notes_;  // a line with its --debug annotations
    int fd_ = -1;
    std::string name_;
    std::string temp_;
    std::string final_;
    std::string created_;  // the empty file made by the probe, removed on a failure
    bool sync_ = false;    // a regular file: synced before it is closed
    std::vector<char> buffer_ = std::vector<char>(size_t(1) << 20);
    size_t used_ = 0;
    uint64_t written_ = 0;
};

// A line-by-line reader of one stream (an input of a merge, a run, the input checked).
class LineSource {
public:
    // record: the length of fixed records without ends, 0 for lines.
    LineSource(int fd, std::string name, char end, bool own, size_t record = 0)
        : fd_(fd), name_(std::move(name)), end_(end), own_(own), record_(record) {
        buffer_.resize(merge_buffer);
    }
    ~LineSource() {
        if (own_ && fd_ > 0) system_calls().close(fd_);
    }
    LineSource(const LineSource&) = delete;
    LineSource& operator=(const LineSource&) = delete;

    // Moves to the next line; false at the end of the stream.
    bool next() {
        start_ = next_;
        if (record_) return next_record();
        if (scan_ < start_) scan_ = start_;
        for (;;) {
            const char* base = buffer_.data();
            const void* hit = scan_ < filled_ ? std::memchr(base + scan_, end_, filled_ - scan_) : nullptr;
            if (hit) {
                line_end_ = size_t((const char*)hit - base);
                next_ = scan_ = line_end_ + 1;
                return true;
            }
            scan_ = filled_;
            if (eof_) {
                if (start_ >= filled_) return false;
                line_end_ = next_ = filled_;
                return true;
            }
            // Keep the partial line at the buffer's front and read on.
            if (start_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
                filled_ -= start_;
                scan_ -= start_;
                next_ = start_ = 0;
            }
            if (filled_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
            ssize_t n = read_some(fd_, buffer_.data() + filled_, buffer_.size() - filled_);
            if (n < 0) pipe_fail("read failed: " + name_ + ": " + error_text(errno));
            if (n == 0) eof_ = true;
            else filled_ += size_t(n);
        }
    }
    bool next_record() {
        for (;;) {
            if (filled_ - start_ >= record_) {
                line_end_ = next_ = start_ + record_;
                return true;
            }
            if (eof_) {
                if (start_ >= filled_) return false;
                fail_short_record(name_, read_, int(record_));
            }
            if (start_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + start_, filled_ - start_);
                filled_ -= start_;
                next_ = start_ = 0;
            }
            ssize_t n = read_some(fd_, buffer_.data() + filled_, buffer_.size() - filled_);
            if (n < 0) pipe_fail("read failed: " + name_ + ": " + error_text(errno));
            if (n == 0) eof_ = true;
            filled_ += size_t(n);
            read_ += uint64_t(n);
        }
    }
    const char* line() const { return buffer_.data() + start_; }
    size_t length() const { return line_end_ - start_; }
    uint64_t image = 0;

private:
    int fd_;
    std::string name_;
    char end_;
    bool own_;
    size_t record_;
    std::vector<char> buffer_;
    size_t filled_ = 0, scan_ = 0, start_ = 0, line_end_ = 0, next_ = 0;
    uint64_t read_ = 0;  // bytes read, for the refusal of a short last record
    bool eof_ = false;
};

class PipeSort {
public:
    explicit PipeSort(const PipeOptions& options)
        : o_(options), compare_(options), end_(options.zero_terminated ? '\0' : '\n'),
          record_(size_t(options.record_length)), out_(options, compare_) {
        threads_ = options.parallel > 0 ? options.parallel : worker_threads();
        if (threads_ < 1) threads_ = 1;
        limit_ = options.buffer_size;
        if (limit_ <= 0) {
            int64_t memory = physical_memory();
            limit_ = memory > 0 ? memory / 4 : int64_t(1) << 30;
        }
        if (limit_ < (int64_t(1) << 16)) limit_ = int64_t(1) << 16;
        temp_dirs_ = options.temp_dirs;
        if (temp_dirs_.empty()) {
            const char* tmp = system_calls().getenv("TMPDIR");
            temp_dirs_.push_back(tmp && *tmp ? tmp : "/tmp");
        }
        images_ = compare_.prefix_images();
    }
    ~PipeSort() { std::free(data_); }

    int check() {
        std::string name = o_.files.empty() ? "-" : o_.files[0];
        int fd = open_input(name, "open failed");
        LineSource source(fd, name, end_, true, record_);
        std::string previous;
        uint64_t number = 0;
        while (source.next()) {
            ++number;
            if (number > 1) {
                int diff = compare_.compare(previous.data(), previous.size(), source.line(), source.length());
                if (diff > 0 || (o_.unique && diff == 0)) {
                    if (o_.check == 'c') {
                        std::string text = std::string(pipe_program_name) + ": " + name + ":" + std::to_string(number) +
                                           ": disorder: " + std::string(source.line(), source.length()) + end_;
                        if (::write(2, text.data(), text.size()) < 0) {
                        }
                    }
                    return 1;
                }
            }
            previous.assign(source.line(), source.length());
        }
        return 0;
    }

    int sort() {
        std::vector<std::string> inputs = o_.files;
        if (inputs.empty()) inputs.push_back("-");
        for (const std::string& name : inputs) read_input(name);
        if (runs_.empty()) {
            std::vector<Line> lines = cut_lines(size_);
            sort_lines(lines);
            out_.open();
            if (!o_.unique && !o_.debug && threads_ > 1 && lines.size() >= 4 * lines_per_block)
                write_in_blocks(lines);
            else
                write_lines(lines, [&](const char* p, size_t n) { out_.write(p, n, end_); });
            out_.finish();
            return 0;
        }
        if (size_) spill(size_);
        merge_runs();
        return 0;
    }

    int merge() {
        std::vector<std::string> inputs = o_.files;
        if (inputs.empty()) inputs.push_back("-");
        for (const std::string& name : inputs) runs_.push_back({name, false});
        merge_runs();
        return 0;
    }

private:
    struct Run {
        std::string path;
        bool work;  // a work file of ours, removed once merged
    };

    void grow(size_t need) {
        if (need <= capacity_) return;
        size_t cap = capacity_ ? capacity_ : read_block;
        while (cap < need) cap *= 2;
        char* bigger = (char*)std::realloc(data_, cap);
        if (!bigger) pipe_fail("memory exhausted");
        data_ = bigger;
        capacity_ = cap;
    }

    void read_input(const std::string& name) {
        int fd = open_input(name, "cannot read");
        uint64_t bytes = 0;
        for (;;) {
            grow(size_ + read_block);
            ssize_t n = read_some(fd, data_ + size_, read_block);
            if (n < 0) pipe_fail("read failed: " + name + ": " + error_text(errno));
            if (n == 0) break;
            bytes += uint64_t(n);
            if (record_) {
                size_ += size_t(n);
                lines_ = int64_t(size_ / record_);
                if (int64_t(size_) + lines_ * line_overhead >= limit_ && lines_ > 0) spill(size_t(lines_) * record_);
                continue;
            }
            lines_ += int64_t(std::count(data_ + size_, data_ + size_ + n, end_));
            size_ += size_t(n);
            if (int64_t(size_) + lines_ * line_overhead >= limit_) {
                // Spill the complete lines; the partial last one stays for the next chunk.
                const void* last = nullptr;
                for (size_t i = size_; i > 0; --i)
                    if (data_[i - 1] == end_) {
                        last = data_ + i - 1;
                        break;
                    }
                if (last) spill(size_t((const char*)last - data_) + 1);
            }
        }
        if (fd != 0) system_calls().close(fd);
        if (record_) {
            if (bytes % record_) fail_short_record(name, bytes, int(record_));
            return;
        }
        if (size_ && data_[size_ - 1] != end_) {
            grow(size_ + 1);
            data_[size_++] = end_;
            ++lines_;
        }
    }

    // The lines of data_[0, bytes), each ended by end_ (the last one too).
    std::vector<Line> cut_lines(size_t bytes) {
        std::vector<Line> lines;
        lines.reserve(size_t(lines_) + 1);
        const char* p = data_;
        const char* lim = data_ + bytes;
        if (record_) {
            for (; p < lim; p += record_) lines.push_back({0, p, record_});
            return lines;
        }
        while (p < lim) {
            const char* e = (const char*)std::memchr(p, end_, size_t(lim - p));
            if (!e) e = lim;
            size_t len = size_t(e - p);
            lines.push_back({0, p, len});
            p = e + 1;
        }
        return lines;
    }

    bool less(const Line& a, const Line& b) const {
        if (images_) {
            if (a.image != b.image) return a.image < b.image;
            if (compare_.image_is_whole(a.image)) return compare_.compare_after_first_key(a.p, a.len, b.p, b.len) < 0;
        }
        return compare_.compare(a.p, a.len, b.p, b.len) < 0;
    }

    // How many of the first k lines of the merge of a[0, na) and b[0, nb) come from a, where
    // a wins ties (as std::merge takes them).
    template <typename Less>
    static size_t merge_split(const Line* a, size_t na, const Line* b, size_t nb, size_t k, const Less& less) {
        size_t lo = k > nb ? k - nb : 0, hi = std::min(k, na);
        while (lo < hi) {
            size_t i = lo + (hi - lo) / 2;
            // a[i] comes out before b[k - i - 1] unless that line is less: more lines of a.
            if (!less(b[k - i - 1], a[i])) lo = i + 1;
            else hi = i;
        }
        return lo;
    }

    void sort_lines(std::vector<Line>& lines) {
        auto by_order = [this](const Line& a, const Line& b) { return less(a, b); };
        auto image = [this, &lines](size_t lo, size_t hi) {
            if (images_)
                for (size_t i = lo; i < hi; ++i) lines[i].image = compare_.prefix_image(lines[i].p, lines[i].len);
        };
        size_t n = lines.size();
        int parts = threads_;
        if (parts > 1 && n >= 50000) {
            if (size_t(parts) > n / 10000) parts = int(n / 10000);
            std::vector<size_t> bounds;
            for (int i = 0; i <= parts; ++i) bounds.push_back(n * size_t(i) / size_t(parts));
            WorkerPool pool(parts - 1);
            WorkGroup group;
            for (int i = 0; i < parts; ++i) {
                size_t lo = bounds[(size_t)i], hi = bounds[(size_t)i + 1];
                pool.submit(group, [&, lo, hi] {
                    image(lo, hi);
                    std::stable_sort(lines.begin() + (std::ptrdiff_t)lo, lines.begin() + (std::ptrdiff_t)hi, by_order);
                });
            }
            pool.finish(group);
            // Merge neighbouring parts pairwise; the earlier part wins ties, as one sort would.
            std::vector<Line> scratch(n);
            std::vector<Line>* from = &lines;
            std::vector<Line>* to = &scratch;
            while (bounds.size() > 2) {
                std::vector<size_t> next;
                WorkGroup merging;
                // Each merge is cut into pieces of its output, so that the last rounds, which
                // merge few long parts, keep every thread busy too.
                const size_t piece = std::max<size_t>(n / (size_t(parts) * 4), 4096);
                for (size_t i = 0; i + 1 < bounds.size(); i += 2) {
                    size_t lo = bounds[i];
                    size_t mid = bounds[i + 1];
                    size_t hi = i + 2 < bounds.size() ? bounds[i + 2] : mid;
                    next.push_back(lo);
                    const Line* a = from->data() + lo;
                    const Line* b = from->data() + mid;
                    size_t na = mid - lo, nb = hi - mid;
                    for (size_t k0 = 0; k0 < na + nb; k0 += piece) {
                        size_t k1 = std::min(na + nb, k0 + piece);
                        Line* out = to->data() + lo;
                        pool.submit(merging, [=, &by_order] {
                            size_t i0 = merge_split(a, na, b, nb, k0, by_order);
                            size_t i1 = merge_split(a, na, b, nb, k1, by_order);
                            std::merge(a + i0, a + i1, b + (k0 - i0), b + (k1 - i1), out + k0, by_order);
                        });
                    }
                }
                next.push_back(n);
                pool.finish(merging);
                std::swap(from, to);
                bounds = next;
            }
            if (from != &lines) lines.swap(scratch);
            return;
        }
        image(0, n);
        std::stable_sort(lines.begin(), lines.end(), by_order);
    }

    // The sorted lines gathered into blocks of the output on every thread, a wave of blocks
    // at a time, and written in their order: the output's bytes are those of write_lines.
    void write_in_blocks(const std::vector<Line>& lines) {
        struct Block {
            std::unique_ptr<char[]> bytes;
            size_t room = 0, size = 0;
        };
        const size_t n = lines.size();
        const size_t ends = record_ ? 0 : 1;
        std::vector<Block> blocks(static_cast<size_t>(threads_));
        WorkerPool pool(threads_ - 1);
        for (size_t first = 0; first < n; first += lines_per_block * blocks.size()) {
            WorkGroup wave;
            size_t filled = 0;
            for (; filled < blocks.size() && first + filled * lines_per_block < n; ++filled) {
                size_t lo = first + filled * lines_per_block;
                size_t hi = std::min(n, lo + lines_per_block);
                Block& block = blocks[filled];
                pool.submit(wave, [&, lo, hi] {
                    size_t size = 0;
                    for (size_t i = lo; i < hi; ++i) size += lines[i].len + ends;
                    if (size > block.room) {
                        block.bytes.reset(new char[size]);
                        block.room = size;
                    }
                    char* to = block.bytes.get();
                    for (size_t i = lo; i < hi; ++i) {
                        std::memcpy(to, lines[i].p, lines[i].len);
                        to += lines[i].len;
                        if (ends) *to++ = end_;
                    }
                    block.size = size;
                });
            }
            pool.finish(wave);
            for (size_t b = 0; b < filled; ++b) out_.write_block(blocks[b].bytes.get(), blocks[b].size);
        }
    }

    template <typename Sink>
    void write_lines(const std::vector<Line>& lines, Sink sink) {
        const Line* previous = nullptr;
        for (const Line& line : lines) {
            if (o_.unique && previous &&
                compare_.equal_for_unique(previous->p, previous->len, line.p, line.len))
                continue;
            sink(line.p, line.len);
            previous = &line;
        }
    }

    // Sorts data_[0, bytes) and writes it to a new run; the bytes after it move to the front.
    void spill(size_t bytes) {
        std::vector<Line> lines = cut_lines(bytes);
        sort_lines(lines);
        std::string path;
        int fd = make_work_file(temp_dirs_, path);
        runs_.push_back({path, true});
        RunWriter run{fd, path, std::vector<char>(size_t(1) << 20)};
        write_lines(lines, [&](const char* p, size_t n) {
            run.put(p, n);
            if (!record_) run.put(&end_, 1);
        });
        run.flush();
        if (system_calls().close(fd) != 0) pipe_fail("write failed: " + path + ": " + error_text(errno));
        std::memmove(data_, data_ + bytes, size_ - bytes);
        size_ -= bytes;
        lines_ = record_ ? int64_t(size_ / record_) : int64_t(std::count(data_, data_ + size_, end_));
    }

    static void write_run(int fd, const std::string& path, const char* p, size_t n) {
        while (n) {
            ssize_t w = system_calls().write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) pipe_fail("write failed: " + path + ": " + error_text(w < 0 ? errno : ENOSPC));
            p += w;
            n -= size_t(w);
        }
    }

    // A work file's bytes gathered in a buffer and written in large pieces; a piece larger
    // than the buffer goes straight out.
    struct RunWriter {
        int fd;
        const std::string& path;
        std::vector<char> buffer;
        size_t used = 0;
        void put(const char* p, size_t n) {
            if (n == 0) return;
            if (used + n > buffer.size()) {
                flush();
                if (n > buffer.size()) {
                    write_run(fd, path, p, n);
                    return;
                }
            }
            std::memcpy(buffer.data() + used, p, n);
            used += n;
        }
        void flush() {
            write_run(fd, path, buffer.data(), used);
            used = 0;
        }
    };

    // Merges runs_ into the output, batch_size at a time: a group merged into a work file
    // takes the group's place, so earlier inputs still win ties.
    void merge_runs() {
        size_t batch = size_t(o_.batch_size < 2 ? 2 : o_.batch_size);
        while (runs_.size() > batch) {
            std::vector<Run> next;
            for (size_t i = 0; i < runs_.size(); i += batch) {
                size_t hi = std::min(runs_.size(), i + batch);
                if (hi - i == 1) {
                    next.push_back(runs_[i]);
                    continue;
                }
                std::string path;
                int fd = make_work_file(temp_dirs_, path);
                Output* none = nullptr;
                merge_group(i, hi, none, fd, path);
                if (system_calls().close(fd) != 0) pipe_fail("write failed: " + path + ": " + error_text(errno));
                next.push_back({path, true});
            }
            runs_ = next;
        }
        merge_group(0, runs_.size(), &out_, -1, "");
        out_.finish();
    }

    void merge_group(size_t lo, size_t hi, Output* output, int fd, const std::string& path) {
        std::vector<std::unique_ptr<LineSource>> sources;
        for (size_t i = lo; i < hi; ++i) {
            int in = open_input(runs_[i].path, "cannot read");
            sources.emplace_back(new LineSource(in, runs_[i].path, end_, true, record_));
        }
        // The output is made once every input opened.
        if (output) output->open();
        // A heap of the sources that have a line, the least line (then the earliest source) on top.
        std::vector<int> heap;
        auto before = [&](int a, int b) {
            LineSource& x = *sources[size_t(a)];
            LineSource& y = *sources[size_t(b)];
            if (images_ && x.image != y.image) return x.image < y.image;
            int diff = compare_.compare(x.line(), x.length(), y.line(), y.length());
            return diff < 0 || (diff == 0 && a < b);
        };
        auto sift_down = [&](size_t i) {
            size_t n = heap.size();
            for (;;) {
                size_t l = 2 * i + 1, best = i;
                if (l < n && before(heap[l], heap[best])) best = l;
                if (l + 1 < n && before(heap[l + 1], heap[best])) best = l + 1;
                if (best == i) return;
                std::swap(heap[i], heap[best]);
                i = best;
            }
        };
        for (size_t i = 0; i < sources.size(); ++i) {
            if (sources[i]->next()) {
                if (images_) sources[i]->image = compare_.prefix_image(sources[i]->line(), sources[i]->length());
                heap.push_back(int(i));
            }
        }
        for (size_t i = heap.size(); i-- > 0;) sift_down(i);
        std::string previous;
        bool have_previous = false;
        RunWriter run{fd, path, std::vector<char>(output ? 0 : size_t(1) << 20)};
        while (!heap.empty()) {
            LineSource& top = *sources[size_t(heap[0])];
            bool keep = true;
            if (o_.unique) {
                if (have_previous &&
                    compare_.equal_for_unique(previous.data(), previous.size(), top.line(), top.length()))
                    keep = false;
                else {
                    previous.assign(top.line(), top.length());
                    have_previous = true;
                }
            }
            if (keep) {
                if (output) {
                    output->write(top.line(), top.length(), end_);
                } else {
                    run.put(top.line(), top.length());
                    if (!record_) run.put(&end_, 1);
                }
            }
            if (top.next()) {
                if (images_) top.image = compare_.prefix_image(top.line(), top.length());
            } else {
                heap[0] = heap.back();
                heap.pop_back();
            }
            if (!heap.empty()) sift_down(0);
        }
        if (!output) run.flush();
        sources.clear();
        for (size_t i = lo; i < hi; ++i)
            if (runs_[i].work) remove_work_file(runs_[i].path);
    }

    const PipeOptions& o_;
    LineCompare compare_;
    char end_;
    size_t record_;  // fixed records of this length without ends; 0: lines
    Output out_;
    int threads_ = 1;
    int64_t limit_ = 0;
    std::vector<std::string> temp_dirs_;
    bool images_ = false;
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    int64_t lines_ = 0;
    std::vector<Run> runs_;
};

std::vector<std::string> names_from(const std::string& list) {
    int fd = list == "-" ? 0 : system_calls().open(list.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) pipe_fail("open failed: " + list + ": " + error_text(errno));
    std::string text;
    char block[65536];
    for (;;) {
        ssize_t n = read_some(fd, block, sizeof block);
        if (n < 0) pipe_fail("read failed: " + list + ": " + error_text(errno));
        if (n == 0) break;
        text.append(block, size_t(n));
    }
    if (fd != 0) system_calls().close(fd);
    std::vector<std::string> names;
    size_t start = 0;
    uint64_t number = 0;
    while (start < text.size()) {
        size_t nul = text.find('\0', start);
        if (nul == std::string::npos) nul = text.size();
        ++number;
        std::string name = text.substr(start, nul - start);
        if (name.empty()) pipe_fail(list + ":" + std::to_string(number) + ": invalid zero-length file name");
        if (list == "-" && name == "-")
            pipe_fail("when reading file names from stdin, no file name of '-' allowed");
        names.push_back(name);
        start = nul + 1;
    }
    if (names.empty()) pipe_fail("no input from '" + list + "'");
    return names;
}

}  // namespace

int run_pipe_sort(const PipeOptions& given) {
    PipeOptions options = given;
    if (options.has_files0_from) options.files = names_from(options.files0_from);
    guard_work_files();
    if (options.debug) print_debug_notes(options);
    PipeSort job(options);
    int code;
    if (options.check) code = job.check();
    else if (options.merge) code = job.merge();
    else code = job.sort();
    remove_all_work_files();
    return code;
}

}  // namespace morva
