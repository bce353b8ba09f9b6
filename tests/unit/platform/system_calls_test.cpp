// The system calls' table: each routine of the platform that asks the system something
// asks it through the table (the fault-injecting table counts the call), a fault can be
// named for every call the table holds, and a look-up that finds nothing is passed on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "fault_injection.h"
#include "platform/command.h"
#include "platform/directory_lock.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/loadable_module.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "platform/system_calls.h"
#include "platform/threads.h"
#include "test_support.h"

using namespace morva;

namespace {

// Checks that the platform's routines reach the system through the table of calls, that a failed
// call becomes the routine's failure, and that each operation has a name a fault can be given by.
// The first test runs one routine per row with a fault set too far off to strike, then asks how
// many calls were counted. The later ones plant a fault on the first call, or look up names that
// are not there. DATA.TXT, 12 bytes long, and a pipe without a writer are made anew for each
// fixture test.
class SystemCallsTable : public ::testing::Test {
public:
    void SetUp() override {
        write_file(dir.file("DATA.TXT"), "some bytes\r\n");
        // Nothing opens this pipe for writing, which is the state the stream rows need.
        ASSERT_EQ(mkfifo(dir.file("PIPE").c_str(), 0600), 0);
    }
    void TearDown() override { remove_fault(); }
    // The name of a file of dir as the job holds it (drive C is the host root).
    std::string held(const std::string& name) const { return "C:" + dir.file(name); }
    // Public with the rest of the fixture because the lambdas reach it through a SystemCallsTable
    // reference, and a test's derived class may not use protected members that way.
    TempDir dir;
};

// The rows share one directory and run in order, so what one does to DATA.TXT is there for the
// next.
TEST_F(SystemCallsTable, EveryRoutineAsksTheSystemThroughIt) {
    const struct {
        FaultOperation operation;
        const char* what;
        std::function<void(SystemCallsTable&)> use;
    } uses[] = {
        {FaultOperation::open, "open", [](SystemCallsTable& t) { file_close(file_open_read(t.held("DATA.TXT").c_str()).value()); }},
        {FaultOperation::lseek, "seek", [](SystemCallsTable& t) {
             int handle = file_open_read(t.held("DATA.TXT").c_str()).value();
             // "some bytes" is 10 bytes, and the carriage return and line feed make 12. This row
             // must come before the truncating one.
             EXPECT_EQ(file_seek_end(handle), 12);
             file_close(handle);
         }},
        {FaultOperation::ftruncate, "truncate", [](SystemCallsTable& t) {
             int handle = file_open_read_write(t.held("DATA.TXT").c_str()).value();
             // From here on DATA.TXT holds 4 bytes, so the later rows ask only for a size above 0
             // or for the first character.
             EXPECT_TRUE(file_truncate(handle, 4));
             file_close(handle);
         }},
        {FaultOperation::fstat, "handle size", [](SystemCallsTable& t) {
             int handle = file_open_read(t.held("DATA.TXT").c_str()).value();
             EXPECT_GT(file_handle_size(handle), 0);
             file_close(handle);
         }},
        {FaultOperation::stat, "size", [](SystemCallsTable& t) {
             int64_t size = 0;
             EXPECT_TRUE(file_size(t.held("DATA.TXT").c_str(), &size).value());
         }},
        {FaultOperation::lstat, "own file", [](SystemCallsTable& t) {
             EXPECT_EQ(own_file_state(t.held("DATA.TXT").c_str()).value(), OwnFile::own);
         }},
        {FaultOperation::fchmod, "mode", [](SystemCallsTable& t) {
             // The second name is the file whose mode the new one takes, which is what brings in
             // fchmod. NEW.TXT must not exist yet, as the create is exclusive.
             int handle = file_create_exclusive(t.held("NEW.TXT").c_str(), t.held("DATA.TXT").c_str()).value();
             EXPECT_TRUE(handle_is_open(handle));
             file_close(handle);
         }},
        {FaultOperation::realpath, "same file", [](SystemCallsTable& t) {
             // Neither name exists, so there is no file status to compare and the paths have to be
             // resolved.
             EXPECT_TRUE(same_file(t.held("NONE/X").c_str(), t.held("NONE/./X").c_str()).value());
         }},
        {FaultOperation::opendir, "case-blind name", [](SystemCallsTable& t) {
             // The lower-case name is not on disk, which forces the search through the directory.
             EXPECT_EQ(find_host_path(t.held("data.txt").c_str()).value(), t.dir.file("DATA.TXT"));
         }},
        {FaultOperation::getcwd, "working directory", [](SystemCallsTable&) { EXPECT_FALSE(current_directory_text().value().empty()); }},
        {FaultOperation::statvfs, "free space", [](SystemCallsTable&) { EXPECT_GT(drive_free_bytes('C').value(), 0); }},
        {FaultOperation::flock, "lock", [](SystemCallsTable& t) { EXPECT_TRUE(lock_directory(t.dir.path()).value()); }},
        {FaultOperation::fopen, "text file", [](SystemCallsTable& t) {
             std::FILE* file = text_file_open(t.dir.file("DATA.TXT"), "re");
             // A failed ASSERT leaves only this lambda, and the loop below goes on to the count.
             // It also keeps a null file from being read.
             ASSERT_NE(file, nullptr);
             EXPECT_EQ(text_file_char(file), 's');
             text_file_close(file);
         }},
        {FaultOperation::poll, "pipe without a writer", [](SystemCallsTable& t) {
             bool no_writer = false;
             char first[8];
             int got = 0;
             // With no writer the open gives a negative handle and sets no_writer, which tells
             // this case from other failures.
             EXPECT_LT(file_open_stream(t.held("PIPE").c_str(), 0, &no_writer, first, sizeof first, &got).value(), 0);
             EXPECT_TRUE(no_writer);
         }},
        {FaultOperation::fcntl, "standard handles", [](SystemCallsTable&) { guard_standard_handles(); }},
        {FaultOperation::readlink, "installed data", [](SystemCallsTable&) { EXPECT_FALSE(installed_data_path("X").empty()); }},
        {FaultOperation::thread, "thread", [](SystemCallsTable&) {
             bool ran = false;
             Result<std::thread> started = start_thread([&ran] { ran = true; });
             ASSERT_TRUE(started.is_ok());
             // The thread writes to ran by reference, so it is joined before ran is read or goes
             // out of scope.
             started.value().join();
             EXPECT_TRUE(ran);
         }},
        {FaultOperation::time, "clock", [](SystemCallsTable&) { EXPECT_GT(clock_seconds(), 0); }},
        {FaultOperation::mmap, "pages", [](SystemCallsTable&) {
             void* pages = obtain_pages(4096);
             EXPECT_NE(pages, nullptr);
             release_pages(pages, 4096);
         }},
        {FaultOperation::dlopen, "module", [](SystemCallsTable& t) {
             const char* error = nullptr;
             // The module does not exist; the attempt to load it is enough for the count.
             EXPECT_EQ(load_module(t.dir.file("NONE.so").c_str(), &error), nullptr);
         }},
        {FaultOperation::fork, "command", [](SystemCallsTable&) { EXPECT_EQ(run_command_line("true"), 0); }},
    };
    for (const auto& use : uses) {
        // A fault planned past any call the routine makes: the table only counts.
        install_fault({use.operation, 1000000, FaultAction::fail});
        use.use(*this);
        EXPECT_GT(fault_calls(use.operation), 0) << use.what;
        remove_fault();
    }
}

TEST_F(SystemCallsTable, AFailingCallIsTheRoutinesFailure) {
    // The fault can be set before the open because opening makes no lseek call; the first one is
    // made by file_seek_end.
    install_fault({FaultOperation::lseek, 1, FaultAction::fail});
    int handle = file_open_read(held("DATA.TXT").c_str()).value();
    EXPECT_EQ(file_seek_end(handle), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(file_seek_end(handle), 12);  // the next call is the system's again
    file_close(handle);

    install_fault({FaultOperation::fstat, 1, FaultAction::fail});
    handle = file_open_read(held("DATA.TXT").c_str()).value();  // the check for a directory is let go
    EXPECT_TRUE(handle_is_open(handle));
    // The open used up the first fstat, so the fault is set again to strike the one in
    // file_handle_size.
    install_fault({FaultOperation::fstat, 1, FaultAction::fail});
    EXPECT_EQ(file_handle_size(handle), -1);
    file_close(handle);

    // A pipe whose kind cannot be had is not opened: taken for a file, it would end at once.
    install_fault({FaultOperation::fstat, 1, FaultAction::fail});
    bool no_writer = false;
    char first[8];
    int got = 0;
    EXPECT_LT(file_open_stream(held("PIPE").c_str(), 0, &no_writer, first, sizeof first, &got).value(), 0);
    // no_writer stays false, so the caller sees an error with its reason in errno and does not
    // take it for a pipe nobody writes to.
    EXPECT_FALSE(no_writer);
    EXPECT_EQ(errno, EIO);
}

TEST_F(SystemCallsTable, ALookUpThatFindsNothingIsPassedOn) {
    struct stat st;
    Result<bool> found = look_up_status(dir.file("NONE").c_str(), &st);
    EXPECT_TRUE(found.is_ok() && !found.value());
    EXPECT_EQ(errno, ENOENT);
    // DATA.TXT is a file, so nothing can lie below it: the system says ENOTDIR, and this too
    // counts as not found and not as a stop.
    found = look_up_link_status(dir.file("DATA.TXT/X").c_str(), &st);
    EXPECT_TRUE(found.is_ok() && !found.value());
    EXPECT_EQ(errno, ENOTDIR);
    Result<std::string> real = look_up_real_path(dir.file("NONE").c_str());
    // An empty path stands for not found here, as a null pointer does for the directory below.
    EXPECT_TRUE(real.is_ok() && real.value().empty());
    EXPECT_EQ(errno, ENOENT);
    Result<DIR*> directory = look_up_directory(dir.file("NONE").c_str());
    EXPECT_TRUE(directory.is_ok() && directory.value() == nullptr);
    EXPECT_EQ(errno, ENOENT);
    found = look_up_status(dir.file("DATA.TXT").c_str(), &st);
    EXPECT_TRUE(found.is_ok() && found.value());
    EXPECT_EQ(st.st_size, 12);
}

TEST(FaultNames, EveryCallOfTheTableCanBeNamed) {
    // The order must be that of FaultOperation, since the loop takes a name's index as its
    // operation.
    const char* const names[] = {"open",   "read",     "write",    "close",  "rename",  "remove", "sync",
                                 "lseek",  "ftruncate", "stat",    "lstat",  "fstat",   "fchmod", "access",
                                 "fcntl",  "poll",     "realpath", "readlink", "getcwd", "flock",  "opendir",
                                 "statvfs", "fopen",   "fork",     "thread", "time",    "mmap",   "dlopen", "copy_range",
                                 "sigaction", "getrlimit"};
    // An operation added without a name here fails to compile; a wrong order is caught by the
    // comparison in the loop.
    static_assert(sizeof names / sizeof names[0] == (size_t)FaultOperation::count, "every operation named");
    for (size_t k = 0; k < sizeof names / sizeof names[0]; ++k) {
        Fault fault;
        // For example "lseek:3:fail@open:2" gives lseek as the operation, 3 as the call and open
        // as the operation after the "@".
        ASSERT_TRUE(parse_fault(std::string(names[k]) + ":3:fail@open:2", &fault)) << names[k];
        EXPECT_EQ(fault.operation, (FaultOperation)k) << names[k];
        EXPECT_EQ(fault.call, 3);
        EXPECT_EQ(fault.from_operation, FaultOperation::open);
    }
    Fault fault;
    // Refused in turn: a short count for a call that moves no bytes, an unknown name, a call
    // number below 1, the enum's end marker, and a fault without an action.
    for (const char* refused : {"lseek:1:short", "threads:1:fail", "stat:0:fail", "count:1:fail", "flock:1"})
        EXPECT_FALSE(parse_fault(refused, &fault)) << refused;
}

}  // namespace
