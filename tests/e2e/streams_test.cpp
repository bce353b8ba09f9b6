// Inputs that are no regular files, through the real binary with a time limit: devices,
// pipes with and without a writer, standard input, process substitution, files of /proc,
// as a sort's input and as a merge job's, and -R of a job whose input was a stream.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The input always lands at index 3, which the test of endless inputs relies on when it makes a
// FIFO under args[3]. The default tail suits keyed_lines: its "1" and "6" span the six-digit key
// that starts each line.
std::vector<std::string> sort_args(const std::string& input, const std::vector<std::string>& tail = {"V", "1", "6", "C", "A", "0"}) {
    std::vector<std::string> args{"S", "C", "C", input, "OUT.TXT"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// The size check has to come first: with a 3-byte text and a 5-byte end the subtraction would wrap
// round, and compare would throw instead of giving false.
bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool holds(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Unique six-digit keys in a shuffled order, LF lines, and the same sorted.
std::string keyed_lines(int n, unsigned seed, std::string* sorted_out) {
    std::vector<std::string> lines;
    Random random(seed);
    // Keys rise with k from 100000, so lines is already in order and the expected text needs no
    // sort that could share a mistake with the program. Beyond 900000 lines the keys would grow to
    // seven digits and break this.
    for (int k = 0; k < n; ++k) lines.push_back(std::to_string(100000 + k) + std::string(random.next(30), 'q'));
    std::vector<std::string> shuffled = lines;
    // A shuffle from the back: with k = 3, slot 2 swaps with one of slots 0 to 2, then k = 2
    // settles slot 1. It needs random.next(k) to stay below k.
    for (size_t k = shuffled.size(); k > 1; --k) std::swap(shuffled[k - 1], shuffled[random.next((unsigned)k)]);
    std::string text, sorted;
    for (const std::string& line : shuffled) text += line + "\n";
    for (const std::string& line : lines) sorted += line + "\n";
    *sorted_out = sorted;
    return text;
}

// A thread that writes data into the pipe at path once a reader opens it, and that the
// test can always join: a reader that never came is stood in for.
class PipeWriter {
public:
    PipeWriter(std::string path, std::string data) : path_(std::move(path)), data_(std::move(data)) {
        // Started in the constructor's body, when path_ and data_ are already set. The thread
        // holds this, so the object must stay where it is until the destructor has joined.
        thread_ = std::thread([this] {
            // Opening a FIFO for writing blocks until some reader opens it, which is why this runs
            // on a thread of its own.
            int handle = open(path_.c_str(), O_WRONLY);
            if (handle < 0) return;
            size_t done = 0;
            while (done < data_.size()) {
                ssize_t put = write(handle, data_.data() + done, data_.size() - done);
                // A write may take only part of the data, so the loop goes on from done; an error
                // ends it, and the test then sees the short output.
                if (put <= 0) break;
                done += (size_t)put;
            }
            close(handle);
        });
    }
    ~PipeWriter() {
        // A non-blocking open for reading succeeds at once even without a writer, and it releases
        // a thread still blocked in its own open. It must come before the join, which could
        // otherwise wait forever, and the handle is kept until the thread has ended.
        int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        thread_.join();
        if (reader >= 0) close(reader);
    }

private:
    std::string path_, data_;
    std::thread thread_;
};

TEST(Streams, InputsThatAreNoRegularFilesAreReadToTheirEnd) {
    std::string sorted;
    const std::string data = keyed_lines(3000, 7, &sorted);
    struct Case {
        const char* what;
        const char* input;
        bool through_stdin;
        bool through_pipe;
    } cases[] = {
        {"/dev/stdin fed from standard input", "/dev/stdin", true, false},
        {"a FIFO with a writer", "FIFO", false, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Declared after dir, so that on an early return the writer is joined while the FIFO's
        // directory still exists.
        std::unique_ptr<PipeWriter> writer;
        if (c.through_pipe) {
            // The FIFO must exist before the writer starts, or the thread's open would fail and it
            // would end without writing anything.
            ASSERT_EQ(mkfifo(dir.file(c.input).c_str(), 0600), 0);
            writer.reset(new PipeWriter(dir.file(c.input), data));
        }
        RunOptions options(sort_args(c.input), c.through_stdin ? data : "");
        options.timeout_seconds = 60;
        RunResult r = run_morva(dir, options);
        writer.reset();
        EXPECT_EQ(r.exit_code, 0) << c.what << "\n" << r.err;
        EXPECT_EQ(r.files["OUT.TXT"], sorted) << c.what;
        EXPECT_FALSE(holds(r.err, "File is empty.")) << c.what;
        EXPECT_EQ(r.files.count("WKSPOOL0.DAT"), 0u) << c.what << ": the copy goes at the end";
        EXPECT_EQ(r.files.count("SORTPARM.DAT"), 0u) << c.what;
    }
}

TEST(Streams, ProcessSubstitutionAndProcFilesHoldData) {
    std::string sorted;
    const std::string data = keyed_lines(200, 9, &sorted);
    TempDir dir;
    write_file(dir.file("DATA"), data);
    // The <( ) form is shell syntax, so bash runs the command and passes the program a path to the
    // pipe that cat writes to.
    RunOptions options({"/bin/bash", "-c", std::string(MORVA_BINARY) + " S C C <(cat DATA) OUT.TXT V 1 6 C A 0"});
    options.timeout_seconds = 60;
    RunResult r = run_program(dir, options.args, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files["OUT.TXT"], sorted);

    // The status file says 0 bytes: its lines are the program's own, sorted.
    TempDir proc;
    RunOptions status(sort_args("/proc/self/status", {"V", "1", "20", "C", "A", "0"}));
    status.timeout_seconds = 60;
    RunResult s = run_morva(proc, status);
    EXPECT_EQ(s.exit_code, 0) << s.err;
    const std::string& out = s.files["OUT.TXT"];
    // /proc/self stands for whichever process opens it, so this name shows that the program itself
    // read the file.
    EXPECT_TRUE(holds(out, "Name:\tmorva\n")) << out;
    std::vector<std::string> lines;
    // Only the first 20 bytes are compared, as the sort key covers no more; lines with equal keys
    // may differ after it in either order. Shorter lines, such as the 11 bytes of the Name line,
    // are kept whole.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, std::min<size_t>(end - at, 20)));
    // An empty or one-line output would pass the order check below without proving anything.
    EXPECT_GT(lines.size(), 10u);
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
}

TEST(Streams, EndlessOrSilentInputsStopWithAMessage) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        Environment env;
        // Makes a FIFO under args[3], which is the input only in a sort's arguments; in the merge
        // case above all that index holds B.TXT.
        bool fifo;
        int exit_code;
        std::string err_end;
    };
    const Case cases[] = {
        {"/dev/zero as V input", {"-U1", "S", "C", "C", "/dev/zero", "OUT.TXT", "V", "1", "4", "C", "A", "0"},
         {{"MORVA_MEMORY", "3000000"}}, false, 4,
         "Record too long: a line of more than 20000 bytes after record 0.\n"},
        {"/dev/zero as a merge input", {"M", "2", "/dev/zero", "B.TXT", "OUT.TXT", "V", "1", "1", "C", "A", "0"}, {},
         false, 1, "Record too long for the merge buffers: a line of more than 106666 bytes.\n"},
        {"/dev/zero as F input", {"S", "A", "A", "/dev/zero", "OUT.TXT", "F", "10", "1", "10", "C", "A", "0"},
         {{"MORVA_DRIVES", "A=WORK,3000000"}}, false, 4,
         "Not enough space on drive A.\nYou need 3145728 bytes and have only 3000000 bytes.\n"},
        {"a FIFO without a writer", sort_args("FIFO"), {}, true, 4,
         "C:FIFO: no program opened this pipe for writing within 10 seconds.\n"},
        {"a FIFO named as a dBase table", sort_args("T.DBF"), {}, true, 4,
         "C:T.DBF is no regular file; a dBase table must be one.\n"},
        {"/dev/null", sort_args("/dev/null"), {}, false, 0, "File is empty.\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("B.TXT"), "a\nb\n");
        dir.subdir("WORK");
        Environment env = c.env;
        // The table can't know the temporary directory, so its WORK is replaced here by the real
        // path, with the same limit of 3000000 bytes, just under the 3145728 the message asks for.
        for (auto& [name, value] : env)
            if (name == "MORVA_DRIVES") value = "A=" + dir.file("WORK") + ",3000000";
        if (c.fifo) {
            ASSERT_EQ(mkfifo(dir.file(c.args[3]).c_str(), 0600), 0);
        }
        RunOptions options(c.args, "", env);
        // Well above the 10 seconds the program waits for a writer, so that its own message ends
        // the run and not this limit.
        options.timeout_seconds = 40;
        const auto start = std::chrono::steady_clock::now();
        RunResult r = run_morva(dir, options);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what << "\n" << r.err;
        EXPECT_TRUE(ends_with(r.err, c.err_end)) << c.what << "\n" << r.err;
        EXPECT_EQ(r.files.count("OUT.TXT"), 0u) << c.what;
        EXPECT_EQ(r.files.count("WKSPOOL0.DAT") + r.files.count("WKSPOOL1.DAT"), 0u) << c.what << ": no partial copy";
        EXPECT_FALSE(file_exists(dir.file("WORK/WKSPOOL0.DAT"))) << c.what;
        // Only the message about the missing writer contains this word. The bound of 8 seconds
        // shows that the program did wait, with some slack below its 10.
        if (holds(c.err_end, "within")) {
            EXPECT_GT(seconds, 8.0) << c.what;
        }
    }
}

TEST(Streams, AMergeJobTakesStreamsAmongItsFiles) {
    TempDir dir;
    write_file(dir.file("B.TXT"), "b\nd\nf\n");
    ASSERT_EQ(mkfifo(dir.file("FIFO").c_str(), 0600), 0);
    PipeWriter writer(dir.file("FIFO"), "c\ne\n");
    // The keys of the three inputs interleave, a and g from standard input, b, d and f from the
    // file, c and e from the FIFO, so the output is right only if each one is read to its end.
    RunOptions options({"M", "3", "/dev/stdin", "B.TXT", "FIFO", "OUT.TXT", "V", "1", "1", "C", "A", "0"}, "a\ng\n",
                       {{"MORVA_THREADS", "4"}});
    options.timeout_seconds = 60;
    RunResult r = run_morva(dir, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files["OUT.TXT"], "a\nb\nc\nd\ne\nf\ng\n");
    EXPECT_TRUE(holds(r.out, "End Merge.  7 records written."));
    // The streams are the first and third inputs; B.TXT, the second, is a regular file.
    for (const char* copy : {"WKSPOOL1.DAT", "WKSPOOL3.DAT", "SORTPARM.DAT"}) EXPECT_EQ(r.files.count(copy), 0u) << copy;

    // One stream named twice: both inputs read its one copy.
    TempDir twice;
    RunOptions same({"M", "2", "/dev/stdin", "/dev/stdin", "OUT.TXT", "V", "1", "1", "C", "A", "0"}, "a\nb\n");
    same.timeout_seconds = 60;
    RunResult t = run_morva(twice, same);
    EXPECT_EQ(t.exit_code, 0) << t.err;
    // Standard input can be read through only once: a second reading would find it at its end and
    // give a single a and b.
    EXPECT_EQ(t.files["OUT.TXT"], "a\na\nb\nb\n");
}

// A stream's copy is kept for -R: a run stopped in its sort phase resumes from the copy,
// and one whose copy is gone is refused.
TEST(Streams, ResumeReadsTheCopyOfAStream) {
    std::string sorted;
    const std::string data = keyed_lines(30000, 11, &sorted);
    const Environment env{{"MORVA_MEMORY", "3000000"}};
    std::vector<std::string> args = sort_args("/dev/stdin");
    args.insert(args.begin(), "-U1");
    {
        TempDir dir;
        // Killed before the sort phase's checkpoint replaces the dialogue's.
        RunOptions options(args, data, env);
        options.timeout_seconds = 60;
        RunResult stopped = run_faulty_morva(dir, options, "rename:2:before");
        ASSERT_NE(stopped.exit_code, 0);
        // Stops here if there is no copy, since the resume below would then have nothing to read.
        ASSERT_EQ(stopped.files.count("WKSPOOL0.DAT"), 1u);
        EXPECT_EQ(stopped.files["WKSPOOL0.DAT"], data);
        // Standard input is empty this time, so the sorted lines can come only from the copy and
        // the saved job.
        RunOptions resume({"-U1", "-R"}, "", env);
        resume.timeout_seconds = 60;
        RunResult r = run_morva(dir, resume);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.files["OUT.TXT"], sorted);
        EXPECT_EQ(r.files.count("WKSPOOL0.DAT"), 0u);
    }
    {
        TempDir dir;
        RunOptions options(args, data, env);
        options.timeout_seconds = 60;
        RunResult stopped = run_faulty_morva(dir, options, "rename:2:before");
        ASSERT_NE(stopped.exit_code, 0);
        // Makes sure the copy was there, so that the refusal below comes from its removal and not
        // from a run that stopped too early.
        ASSERT_TRUE(file_exists(dir.file("WKSPOOL0.DAT")));
        unlink(dir.file("WKSPOOL0.DAT").c_str());
        RunOptions resume({"-U1", "-R"}, "", env);
        resume.timeout_seconds = 60;
        RunResult r = run_morva(dir, resume);
        EXPECT_EQ(r.exit_code, 4);
        // The message gives the input's name in upper case, though the job named it in lower case.
        EXPECT_TRUE(ends_with(r.err, "C:/DEV/STDIN is no regular file and its copy C:WKSPOOL0.DAT is gone; the job "
                                     "cannot be resumed.\n"))
            << r.err;
    }
}

}  // namespace
