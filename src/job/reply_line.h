// The reply line: every question is asked and answered through next_reply. Replies are
// blank-separated words that may be typed ahead, given as arguments or read from
// response files; the unread rest travels in saved_replies across checkpoints.
#pragma once

#include "platform/status.h"

namespace morva {

constexpr int reply_line_size = 1024;        // at most 1,023 characters
constexpr char append_marker = '\xFE';
constexpr char replace_marker = '\xFF';

// The line of replies one run answers its questions from, with where the next reply
// starts and how much of it was typed at the console. A member of the job.
class ReplyLine {
public:
    ReplyLine();  // empty, the state at program start
    ReplyLine(const ReplyLine& other);
    ReplyLine& operator=(const ReplyLine& other);

    // The three kinds, chosen by the prompt's first byte: 0xFE appends the rest of the prompt
    // and returns the unread rest; 0xFF makes the rest of the prompt the whole line and returns
    // it; anything else is a question: returns the next reply, prompting for a new line when
    // the line is used up. A question at the end of standard input stops the run (exit 8). A
    // typed line with a reply that opens with a double quote and is never closed is refused
    // with a message and read again. The markers' kinds never stop.
    Result<const char*> next_reply(const char* prompt);

    // A question asked as next_reply asks it (a reply given ahead answers it), whose asker
    // decides what the end of standard input means: nullptr then.
    const char* next_answer(const char* prompt);

    // True when the reply the last question took was typed at the console, false when it
    // was given ahead: an argument, a line of a response file or the saved replies.
    bool reply_was_typed() const { return last_reply_typed_; }

    // Drops the unread rest of a typed line, so that the next question prompts: after a typed
    // reply is refused, the replies typed behind it were meant for later questions.
    void drop_typed_rest();

    // A pause ("Press RETURN ..."): asked like a question, but at the end of standard input
    // it goes on with an empty reply.
    const char* next_pause(const char* prompt);

    // Appends text behind the unread rest; false (nothing changed) when it would not fit.
    bool append(const char* text);

    // The whole line and the unread rest of it.
    const char* text() const { return line_; }
    const char* unread() const { return cursor_; }

private:
    const char* ask(const char* prompt, bool pause);

    char line_[reply_line_size];
    char* cursor_;
    // Replies that start before typed_end_ came from a line typed at the console; the rest
    // were given ahead (arguments, response files, saved replies). A typed line replaces the
    // whole line, so typed text is only ever at the front.
    char* typed_end_;
    bool last_reply_typed_ = false;
};

// Shows the prompt, reads one line into line (room bytes) without its line end and
// returns its first character: 0 for an empty line, -1 at the end of standard input.
int prompt_line(const char* prompt, char* line, int room = reply_line_size);

// Skips blanks, cuts the token at the next separator (replaced by NUL), moves the cursor
// past it and past the blanks that follow. Returns the token (empty when only blanks remained).
char* take_token(char** cursor, char separator);

// 0-based position of the first c in text, or -1; a NUL is never found.
int char_index(const char* text, char c);

struct Job;

// Appends arguments first..argc-1, and the lines of response files named "@NAME", to the
// job's reply line; an argument or a response file that cannot be carried stops the run. A
// response file makes the job quiet, "@SORTPARM.@@@" first also sets its final pause.
Status feed_arguments(Job& job, int argc, char** argv, int first);

// Stores the unread rest of the job's reply line in its saved_replies (whole replies that
// fit in 126 characters).
void store_saved_replies(Job& job);

// Makes the job's saved_replies its reply line again, when their marker is set.
void restore_saved_replies(Job& job);

// The usual text-to-integer conversion: optional blanks and sign, leading digits; no digits gives 0.
int decimal_value(const char* text);

}  // namespace morva
