// The default console routines for ':' names, and loading a site's routines.
#include "disk/console_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/process.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {


// Reads records with user_input until it returns -1 and prints each as [result:text].
void read_all(void* room_pointer) {
    // Body of the child for the input tests. The job is reset before its first read so that the
    // default routines serve it.
    Job job;
    reset_console_io(job);
    int room = *static_cast<int*>(room_pointer);
    // The room passed in must not exceed these 64 bytes, because user_input is told the room and
    // not the size of the array.
    char destination[64];
    for (;;) {
        // A record's result counts its text and the closing NUL, so "abc" gives 4; a negative
        // result means that no record was stored, and the text is then not printed.
        int r = user_input(job, destination, room);
        std::printf("[%d", r);
        if (r < 0) break;
        std::printf(":%s]", destination);
    }
    std::printf("]");
}

// The address of the parameter can be handed over because run_in_child returns only after the
// child's output has been gathered.
RunResult read_console(const std::string& input, int room = 64) { return run_in_child(input, read_all, &room); }

// The CR is not part of the record, and the empty line ends the data, so "later" never appears.
TEST(ConsoleInput, NoticeComesOnceBeforeTheFirstRecord) {
    RunResult r = read_console("abc\r\nde\n\nlater\n");
    EXPECT_EQ(r.out, console_input_notice + "[4:abc][3:de][-1]");
}

// ^Z ends the data only as the first character of a line. Later in a line it is kept and counted:
// "a", ^Z and the NUL make 3.
TEST(ConsoleInput, TheDataEnd) {
    const struct {
        const char* label;
        const char* input;
        const char* records;
    } cases[] = {
        {"empty line", "x\n\nmore\n", "[2:x][-1]"},
        {"line beginning with ^Z", "x\n\x1Amore\nafter\n", "[2:x][-1]"},
        {"end of input", "x\n", "[2:x][-1]"},
        {"last line without line end", "x\ny", "[2:x][2:y][-1]"},
        {"no input at all", "", "[-1]"},
        {"^Z later in a line is data", "a\x1A\n", "[3:a\x1A][-1]"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_console(c.input).out, console_input_notice + c.records) << c.label;
}

TEST(ConsoleInput, ALineLongerThanTheRoomIsRefusedAndReadAgain) {
    // Room 5: at most four characters; the CR of a CR LF line end takes no room.
    RunResult r = read_console("abcdef\nabcd\r\nabcde\r\nxy\n", 5);
    // "abcd" with its NUL fills the room exactly. "abcdef" and "abcde" are refused, one message
    // each on standard error, and the next line is read in their place.
    EXPECT_EQ(r.out, console_input_notice + "[5:abcd][3:xy][-1]");
    EXPECT_EQ(r.err,
              "Console record too long: at most 4 characters.\n"
              "Console record too long: at most 4 characters.\n");
}

void write_records(void*) {
    Job job;
    reset_console_io(job);
    // The NUL inside tells the two ways of giving a length apart: 0 writes the text up to the NUL,
    // while 5 writes all five bytes with the NUL among them. A length of -1 writes the end mark
    // ^Z, and the record may then be null.
    const char abc[] = {'A', 'B', 'C', 0, 'Z'};
    user_output(job, abc, 0);
    user_output(job, abc, 3);
    user_output(job, abc, 5);
    user_output(job, nullptr, -1);
    user_output(job, abc, -1);
}

TEST(ConsoleOutput, NoticeThenTextsLengthsAndEndMarks) {
    RunResult r = run_in_child("", write_records, nullptr);
    // The length 6 is given because a string built from the bare literal would stop at the NUL.
    EXPECT_EQ(r.out, console_output_notice + "ABC\nABC\n" + std::string("ABC\0Z\n", 6) + "\x1A\x1A");
}

void write_long_record(void*) {
    Job job;
    reset_console_io(job);
    // Length 0 is used again, so the routine has to find the end of all 10,000 characters itself.
    std::string record(10000, 'q');
    user_output(job, record.c_str(), 0);
}

TEST(ConsoleOutput, RecordsLongerThanItsLineBufferAreWrittenWhole) {
    RunResult r = run_in_child("", write_long_record, nullptr);
    EXPECT_EQ(r.out, console_output_notice + std::string(10000, 'q') + "\n");
}

// The failure comes back as a Status and does not end the process, so no child is needed. The
// variable is removed before the check so that later tests do not inherit it.
TEST(UserExits, ALibraryThatCannotBeLoadedEndsTheRun) {
    setenv("MORVA_EXITS", "/nonexistent/exits.so", 1);
    const Status status = load_user_exits();
    unsetenv("MORVA_EXITS");
    EXPECT_STOPS(status, 4, "^Unable to load user exits /nonexistent/exits\\.so: .*No such file or directory");
}

// Does not call reset_console_io, so the output shows which routine load_user_exits left in place.
// The environment is changed in the child only.
void load_nothing(void*) {
    unsetenv("MORVA_EXITS");
    stop_run_if_stopped(load_user_exits());
    setenv("MORVA_EXITS", "", 1);
    stop_run_if_stopped(load_user_exits());
    Job job;
    user_output(job, "still the console", 0);
}

TEST(UserExits, NoLibraryKeepsTheDefaults) {
    RunResult r = run_in_child("", load_nothing, nullptr);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, console_output_notice + "still the console\n");
}

}  // namespace
