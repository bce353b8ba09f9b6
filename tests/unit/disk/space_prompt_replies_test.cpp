// The free-space prompts are questions of the reply line: a reply given ahead (an argument,
// a response file, the saved replies) answers them without a prompt being read, and the
// end of standard input stops the run through the Status they return.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "disk/space_checks.h"
#include "job/job.h"
#include "job/reply_line.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

void run_body(void* context) { (*static_cast<std::function<void()>*>(context))(); }

// Drive C is a directory of 5,000 bytes, D one without limit, E one of 100 bytes.
class SpacePromptReplies : public ::testing::Test {
protected:
    TempDir dir;
    Job job;
    std::string c_dir = dir.subdir("c"), d_dir = dir.subdir("d"), e_dir = dir.subdir("e");

    // Runs body in a child whose standard input holds typed, the drive table set and the
    // reply line holding given.
    RunResult in_child(const std::string& typed, const std::string& given, std::function<void()> body) {
        std::string drives = "C=" + c_dir + ",5000;D=" + d_dir + ";E=" + e_dir + ",100";
        std::function<void()> wrapped = [&] {
            setenv("MORVA_DRIVES", drives.c_str(), 1);
            job.replies = ReplyLine();
            if (!given.empty()) (void)job.replies.next_reply(("\xFE" + given).c_str());
            body();
        };
        return run_in_child(typed, run_body, &wrapped);
    }
};

const std::string output_prompt =
    "Enter a new disk drive letter for the output file -OR-\r\n"
    "Press BREAK to quit MORVA without writing the output file.: ";
const std::string work_prompt = "Enter new drive letter for merge work files or press BREAK to quit: ";
const std::string short_of_room_e = "Not enough space on drive E.\nYou need 300 bytes and have only 100 bytes.\n";

TEST_F(SpacePromptReplies, AReplyGivenAheadAnswersTheOutputPrompt) {
    // Nothing is typed: the reply given ahead moves the output to D, and the reply behind it
    // is left for the next question.
    RunResult r = in_child("", "d later", [this] {
        char drive[2] = "E";
        char name[] = "E:OUT.DAT";
        stop_run_if_stopped(check_output_space(job, drive, 300, name, 1));
        std::printf("[%s %s] {%s}", drive, name, job.replies.next_reply("\xFE").value());
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, short_of_room_e);
    EXPECT_EQ(r.out, "[D D:OUT.DAT] {later }");
}

TEST_F(SpacePromptReplies, RepliesGivenAheadAnswerTheWorkPromptUntilTheyRunOut) {
    // The first reply names another full drive; the second, typed, one with room.
    RunResult r = in_child("d\n", "e", [this] {
        char drive[2] = "E";
        stop_run_if_stopped(check_work_space(job, drive, 300, 1));
        std::printf("[%s]", drive);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, short_of_room_e + short_of_room_e);
    EXPECT_EQ(r.out, work_prompt + "[D]");
}

TEST_F(SpacePromptReplies, TheMountRequestTakesAReplyGivenAhead) {
    RunResult r = in_child("", "d", [this] {
        char drive[2] = "C";
        char name[] = "C:OUT.DAT";
        stop_run_if_stopped(check_output_space(job, drive, 10, name, 0));
        std::printf("[%s %s]", drive, name);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[D C:OUT.DAT]");
    EXPECT_EQ(r.err, "");
}

// Called directly: at the end of standard input the prompts return a stop with exit code 4
// and no message of their own (what is short was said before the prompt).
TEST(SpacePromptStops, TheEndOfInputIsAStopWithoutAMessage) {
    TempDir dir;
    Job job;
    std::string e_dir = dir.subdir("e");
    setenv("MORVA_DRIVES", ("E=" + e_dir + ",100").c_str(), 1);
    char drive[2] = "E";
    char name[] = "E:OUT.DAT";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Status output = check_output_space(job, drive, 300, name, 1);
    const Status work = check_work_space(job, drive, 300, 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("MORVA_DRIVES");
    for (const Status* status : {&output, &work}) {
        EXPECT_TRUE(status->stopped());
        EXPECT_EQ(status->exit_code(), 4);
        EXPECT_EQ(status->message(), "");
    }
    EXPECT_EQ(out, output_prompt + work_prompt);
    EXPECT_EQ(err, short_of_room_e + short_of_room_e);
}

}  // namespace
