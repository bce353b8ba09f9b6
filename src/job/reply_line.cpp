#include "job/reply_line.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "job/job.h"
#include "job/parameters.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace morva {

namespace {

const char* const too_many_replies = "Too many replies: the reply line holds at most 1023 characters.\n";
const char* const unclosed_quote_typed = "A double quote on the line opens a reply that no quote closes.\n";
constexpr int saved_text_room = 126;

void skip_blanks(char** cursor) {
    while (**cursor == ' ') ++*cursor;
}

// A reply in double quotes runs to the first quote followed by a blank or the line's end,
// so that it may hold blanks. Returns that closing quote, or nullptr when text is no
// quoted reply (then it is a word like any other).
const char* closing_quote(const char* text) {
    if (*text != '"') return nullptr;
    for (const char* p = text + 1; *p; ++p)
        if (*p == '"' && (p[1] == ' ' || p[1] == 0)) return p;
    return nullptr;
}

// Where the reply that starts at text ends: past its closing quote, or at the next blank.
const char* reply_end(const char* text) {
    if (const char* quote = closing_quote(text)) return quote + 1;
    const char* blank = std::strchr(text, ' ');
    return blank ? blank : text + std::strlen(text);
}

// True when every reply of the text that opens with a double quote is closed within it.
// A quote left open would be closed by some later reply, and every reply between would
// answer the wrong question.
bool quotes_are_closed(const char* text) {
    for (const char* p = text;;) {
        while (*p == ' ') ++p;
        if (*p == 0) return true;
        if (*p == '"' && closing_quote(p) == nullptr) return false;
        p = reply_end(p);
    }
}

// The next reply at the cursor: a quoted one without its quotes, otherwise the next word.
char* take_reply(char** cursor) {
    skip_blanks(cursor);
    char* quote = const_cast<char*>(closing_quote(*cursor));
    if (quote == nullptr) return take_token(cursor, ' ');
    char* reply = *cursor + 1;
    *quote = 0;
    *cursor = quote + 1;
    skip_blanks(cursor);
    return reply;
}

Status append_or_stop(ReplyLine& replies, const char* text) {
    if (replies.append(text)) return Status::ok();
    return Status::stop(8, too_many_replies);
}

// One argument is one reply, blanks and quotes and all. One with a blank, one that begins
// with a quote (which would read as a quoted reply and lose its quotes) and an empty one
// (which would be no reply at all, and the next would answer its question) go on the line
// in quotes. A quoted reply ends at its first quote before a blank, so an argument holding
// one cannot be carried whole: refused, rather than split into replies that would answer
// the wrong questions.
Status append_argument(ReplyLine& replies, const char* argument) {
    if (argument[0] != 0 && std::strchr(argument, ' ') == nullptr && argument[0] != '"') return append_or_stop(replies, argument);
    if (std::strstr(argument, "\" ") != nullptr) {
        return Status::stop(8, "The argument " + std::string(argument) +
                                   " holds a double quote before a blank, so it cannot be one reply.\n");
    }
    return append_or_stop(replies, ("\"" + std::string(argument) + "\"").c_str());
}

Status feed_response_file(ReplyLine& replies, const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    FILE* file = text_file_open(path, "re");
    if (file == nullptr) {
        std::string text = error_text();
        return Status::stop(4, "Unable to open response file " + std::string(name) + ".\n" + text);
    }
    // A line is read in pieces, each its own text on the reply line; the pieces of one
    // line are checked together, as a quoted reply may span them.
    char piece[saved_text_room + 2];
    std::string line;
    bool in_line = false;
    auto end_line = [&] {
        if (!quotes_are_closed(line.c_str())) {
            return Status::stop(8, "The response file " + std::string(name) +
                                       " has a double quote that no quote closes: " + line + "\n");
        }
        Status appended = append_or_stop(replies, line.c_str());
        line.clear();
        in_line = false;
        return appended;
    };
    Status status;
    while (text_file_line(piece, sizeof piece - 1, file) != nullptr) {
        size_t length = std::strlen(piece);
        bool line_end = length > 0 && piece[length - 1] == '\n';
        if (line_end) piece[--length] = 0;
        if (length > 0 && piece[length - 1] == '\r') piece[--length] = 0;
        if (in_line) line += ' ';
        line += piece;
        in_line = true;
        if (line_end && (status = end_line()).stopped()) break;
    }
    if (status.is_ok() && std::ferror(file)) status = read_failure(name);
    if (status.is_ok() && in_line) status = end_line();
    text_file_close(file);
    return status;
}

}  // namespace

ReplyLine::ReplyLine() : cursor_(line_), typed_end_(line_) { std::memset(line_, 0, sizeof line_); }

ReplyLine::ReplyLine(const ReplyLine& other) : ReplyLine() { *this = other; }

// The cursors point into the line, so a copy points into its own.
ReplyLine& ReplyLine::operator=(const ReplyLine& other) {
    if (this == &other) return *this;
    std::memcpy(line_, other.line_, sizeof line_);
    cursor_ = line_ + (other.cursor_ - other.line_);
    typed_end_ = line_ + (other.typed_end_ - other.line_);
    last_reply_typed_ = other.last_reply_typed_;
    return *this;
}

// The unread rest is first moved to the start of the line so
// that consumed replies take no room. Returns false (nothing changed) when it would not fit.
bool ReplyLine::append(const char* text) {
    size_t rest = std::strlen(cursor_);
    size_t extra = std::strlen(text);
    if (rest + 1 + extra > reply_line_size - 1) return false;
    std::memmove(line_, cursor_, rest + 1);
    typed_end_ = typed_end_ > cursor_ ? line_ + (typed_end_ - cursor_) : line_;
    cursor_ = line_;
    line_[rest] = ' ';
    std::memcpy(line_ + rest + 1, text, extra + 1);
    return true;
}

// The next reply, nullptr at the end of standard input (a pause: an empty reply then).
const char* ReplyLine::ask(const char* prompt, bool pause) {
    bool typed = false;  // the reply comes from a line read here
    skip_blanks(&cursor_);
    while (*cursor_ == 0) {
        cursor_ = line_;
        typed_end_ = line_;
        bool too_long = false;
        std::fputs(prompt, stdout);
        int length = read_console_line(line_, reply_line_size, &too_long);
        if (length < 0) {
            line_[0] = 0;
            return pause ? line_ : nullptr;
        }
        if (too_long) {
            std::fputs(too_many_replies, stderr);
            line_[0] = 0;
            continue;
        }
        if (!quotes_are_closed(line_)) {
            std::fputs(unclosed_quote_typed, stderr);
            line_[0] = 0;
            continue;
        }
        typed_end_ = line_ + length;
        typed = true;
        skip_blanks(&cursor_);
        if (*cursor_ == 0) break;  // an empty line is the empty reply
    }
    last_reply_typed_ = typed || cursor_ < typed_end_;
    return take_reply(&cursor_);
}

Result<const char*> ReplyLine::next_reply(const char* prompt) {
    if (prompt[0] == append_marker) {
        append(prompt + 1);  // a copy of the rest still works when the line is full
        return cursor_;
    }
    if (prompt[0] == replace_marker) {
        const char* text = prompt + 1;
        while (*text == ' ') ++text;
        size_t length = strnlen(text, reply_line_size - 1);
        std::memmove(line_, text, length);
        line_[length] = 0;
        cursor_ = line_;
        typed_end_ = line_;
        return line_;
    }
    const char* reply = ask(prompt, false);
    if (reply == nullptr) return Status::stop(8, "\nNo more replies: standard input has ended.\n");
    return reply;
}

const char* ReplyLine::next_answer(const char* prompt) { return ask(prompt, false); }

void ReplyLine::drop_typed_rest() {
    if (cursor_ >= typed_end_) return;
    std::memmove(cursor_, typed_end_, std::strlen(typed_end_) + 1);
    typed_end_ = cursor_;
}

const char* ReplyLine::next_pause(const char* prompt) { return ask(prompt, true); }

int prompt_line(const char* prompt, char* line, int room) {
    std::fputs(prompt, stdout);
    if (read_console_line(line, room) < 0) return -1;
    return (unsigned char)line[0];
}

char* take_token(char** cursor, char separator) {
    skip_blanks(cursor);
    char* token = *cursor;
    char* found = std::strchr(token, separator);
    if (found != nullptr && separator != 0) {
        *found = 0;
        *cursor = found + 1;
    } else {
        *cursor = token + std::strlen(token);
    }
    skip_blanks(cursor);
    return token;
}

int char_index(const char* text, char c) {
    if (c == 0) return -1;
    const char* found = std::strchr(text, c);
    return found ? (int)(found - text) : -1;
}

Status feed_arguments(Job& job, int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
        if (argv[i][0] == '@') {
            job.quiet = 1;
            for (char* p = argv[1]; *p; ++p) *p = (char)std::toupper((unsigned char)*p);
            if (std::strcmp(argv[1], "@SORTPARM.@@@") == 0) job.final_pause = 1;
            MORVA_RETURN_IF_STOPPED(feed_response_file(job.replies, argv[i] + 1));
        }
        MORVA_RETURN_IF_STOPPED(append_argument(job.replies, argv[i]));
    }
    return Status::ok();
}

void store_saved_replies(Job& job) {
    // Stored exactly as the copy of the unread rest comes back, leading blanks and the
    // appended blank included: other readers of the file expect those bytes.
    const char* rest = job.replies.next_reply("\xFE").value();
    size_t length = std::strlen(rest);
    if (length > saved_text_room) {
        // Keep whole replies only: cut behind the last reply that ends within the room.
        size_t cut = 0;
        for (const char* p = rest; *p;) {
            const char* end = reply_end(p);
            if ((size_t)(end - rest) > saved_text_room) break;
            cut = (size_t)(end - rest);
            if (rest[cut] == ' ' && cut < saved_text_room) ++cut;  // with its blank, as it was typed
            for (p = end; *p == ' ';) ++p;
        }
        length = cut;
        const char* dropped = rest + cut;
        while (*dropped == ' ') ++dropped;
        if (*dropped != 0) std::fputs("Warning: replies beyond 126 characters were not saved.\n", stderr);
    }
    char* saved = job.params.saved_replies;
    saved[0] = replace_marker;
    std::memcpy(saved + 1, rest, length);
    std::memset(saved + 1 + length, 0, sizeof job.params.saved_replies - 1 - length);
}

void restore_saved_replies(Job& job) {
    if ((unsigned char)job.params.saved_replies[0] == 0xFF) (void)job.replies.next_reply(job.params.saved_replies);
}

int decimal_value(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    for (; std::isdigit((unsigned char)*text); ++text) {
        value = value * 10 + (*text - '0');
        if (value > INT_MAX) value = (long long)INT_MAX + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}

}  // namespace morva
