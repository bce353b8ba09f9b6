// The reply line with response files: arguments (one of them a response file) fill the
// line, questions take replies from it, and the unread rest goes to saved_replies and
// comes back. Input: the response file's bytes, a NUL, then the arguments, one a line.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "job/job.h"
#include "job/parameters.h"
#include "job/reply_line.h"

using namespace morva;

namespace {

// The job of one input: made new for each.
Job* job = nullptr;

void check_line() {
    const char* line = job->replies.text();
    const char* cursor = job->replies.unread();
    if (std::memchr(line, 0, reply_line_size) == nullptr) fuzz_fail("the reply line is not terminated");
    if (cursor < line || cursor >= line + reply_line_size) fuzz_fail("the cursor left the line");
}

// The replies a line still gives, until it runs out (the next question would prompt).
std::vector<std::string> remaining_replies() {
    std::vector<std::string> replies;
    while (replies.size() < 300) {
        const char* reply = nullptr;
        if (!runs_to_end([&] {
                Result<const char*> taken = job->replies.next_reply("q: ");
                if (taken.is_ok()) reply = taken.value();
                return taken.status();
            }))
            break;
        check_line();
        replies.emplace_back(reply);
    }
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_setup();
    const uint8_t* split = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t file_size = split ? (size_t)(split - data) : size;
    write_fuzz_file("R.RSP", data, file_size);

    // Response files other than R.RSP are looked for in the working directory only.
    std::vector<std::string> storage{"morva", "@r.rsp"};
    std::string argument;
    for (size_t i = file_size + 1; i <= size; ++i) {
        char c = i < size ? (char)data[i] : '\n';
        if (c == '\n') {
            storage.push_back(argument);
            argument.clear();
        } else if (c != 0) {
            argument += c == '/' ? '_' : c;
        }
    }
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);

    Job fresh;
    job = &fresh;
    if (!runs_to_end([&] { return feed_arguments(*job, (int)storage.size(), argv.data(), 1); })) return 0;
    check_line();
    if (job->quiet != 1) fuzz_fail("a response file left the hints on");

    // A few questions, then the rest is saved as a checkpoint does it: restored, it gives
    // the same replies as the line itself, whenever it fitted whole.
    for (int k = 0; k < 3; ++k) {
        if (!runs_to_end([] { return job->replies.next_reply("q: "); })) return 0;  // the line ran out
        check_line();
    }
    store_saved_replies(*job);
    if ((unsigned char)job->params.saved_replies[0] != 0xFF) fuzz_fail("saved replies without their marker");
    if (std::memchr(job->params.saved_replies + 1, 0, sizeof job->params.saved_replies - 1) == nullptr)
        fuzz_fail("saved replies run into the next field");
    std::string saved(job->params.saved_replies + 1);
    // The copy of the rest now ends in the blank of that save and one more.
    bool whole = std::string(job->replies.next_reply("\xFE").value()) == saved + " ";
    std::vector<std::string> from_line = remaining_replies();
    job->replies = ReplyLine();
    restore_saved_replies(*job);
    check_line();
    std::vector<std::string> restored = remaining_replies();
    if (whole && restored != from_line) fuzz_fail("the restored replies differ from the line's");
    return 0;
}
