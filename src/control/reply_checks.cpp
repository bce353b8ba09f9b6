/*
 * Decides whether a dialogue reply is acceptable and what follows when it is not. The asking loops
 * fetch a reply from job.replies, test it whole and return on success; otherwise they hand it to a
 * refusal. For a reply given ahead the refusal yields a stop that leaves the loop, while for a
 * typed one it yields ok and the question comes round again. A refusal must come before another
 * reply is fetched, since it asks how the last one arrived.
 */
#include "control/reply_checks.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "job/job.h"
#include "job/reply_line.h"

namespace morva {

bool whole_number(const char* reply, int* value) {
    const char* p = reply;
    if (*p == '+' || *p == '-') ++p;
    // An empty reply or a lone sign fails here, with *value left untouched.
    if (!std::isdigit((unsigned char)*p)) return false;
    while (std::isdigit((unsigned char)*p)) ++p;
    if (*p != 0) return false;
    *value = decimal_value(reply);
    return true;
}

std::string named_reply(const char* reply) { return reply[0] == 0 ? "\"\"" : reply; }

Status refuse_reply(Job& job, const std::string& message, bool quiet_when_typed) {
    if (!job.replies.reply_was_typed()) return Status::stop(8, message);
    if (!quiet_when_typed) std::fputs(message.c_str(), stderr);
    job.replies.drop_typed_rest();
    return Status::ok();
}

Status refuse_reply_with_pause(Job& job, const char* message, const char* pause) {
    if (!job.replies.reply_was_typed()) return refuse_reply(job, message);
    // Dropped before the pause, which would otherwise take the leftover text as its answer.
    job.replies.drop_typed_rest();
    std::fputs(message, stdout);
    job.replies.next_pause(pause);
    return Status::ok();
}

Result<int> ask_number(Job& job, const char* prompt, int low, int high, const char* what) {
    for (;;) {
        const char* reply = nullptr;
        MORVA_ASSIGN_OR_RETURN(reply, job.replies.next_reply(prompt));
        int value = 0;
        if (!whole_number(reply, &value)) {
            // An empty typed reply is asked again without a word, as always.
            MORVA_RETURN_IF_STOPPED(refuse_reply(job, named_reply(reply) + " is not a number.\n", reply[0] == 0));
            continue;
        }
        if (value >= low && value <= high) return value;
        char range[64];
        std::snprintf(range, sizeof range, " is out of range (%d-%d).\n", low, high);
        MORVA_RETURN_IF_STOPPED(refuse_reply(job, std::string(what) + " " + reply + range, true));
    }
}

namespace {

// True when text is, case-blind, the start of word.
bool starts_word(const char* text, const char* word) {
    // A text longer than the word fails at the word's closing zero, so "FIXEDX" against "FIXED"
    // never reads past it.
    for (; *text; ++text, ++word)
        if (std::toupper((unsigned char)*text) != *word) return false;
    return true;
}

}  // namespace

Result<int> ask_letter(Job& job, const char* prompt, const char* letters, const char* what, const char* const* words) {
    for (;;) {
        const char* reply = nullptr;
        MORVA_ASSIGN_OR_RETURN(reply, job.replies.next_reply(prompt));
        int letter = std::toupper((unsigned char)reply[0]);
        // strchr would match the closing zero of letters, so an empty reply is kept from it.
        const char* found = letter != 0 ? std::strchr(letters, letter) : nullptr;
        bool known = found != nullptr;
        if (known && (reply[1] == 0 || (words != nullptr && starts_word(reply, words[found - letters]))))
            return letter;
        // A reply whose first letter is no choice has always been asked again without a word.
        MORVA_RETURN_IF_STOPPED(refuse_reply(job, named_reply(reply) + " is not " + what + "\n", !known));
    }
}

}  // namespace morva
