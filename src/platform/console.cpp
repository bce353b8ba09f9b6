/*
 * Reads standard input by line, character or key, and prints progress to standard output behind
 * one process-wide switch. On a terminal the key wait reads the descriptor itself with changed
 * settings; otherwise it takes one character as the other reads do.
 */
#include "platform/console.h"

#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "platform/system_calls.h"

namespace morva {

namespace {
bool progress_on = true;
}

void make_console_unbuffered() {
    setvbuf(stdout, nullptr, _IONBF, 0);
    setvbuf(stderr, nullptr, _IONBF, 0);
}

int read_console_line(char* buffer, int room, bool* too_long) {
    if (too_long) *too_long = false;
    int length = 0;
    bool any = false;
    int overflow = 0;            // bytes of the line that did not fit
    bool overflow_ends_cr = false;
    for (;;) {
        int c = system_calls().getchar();
        if (c == EOF) {
            // Input that ends without a line feed still yields its last line; only an end before
            // any byte gives -1.
            if (!any) {
                if (room > 0) buffer[0] = 0;
                return -1;
            }
            break;
        }
        any = true;
        if (c == '\n') break;
        // One byte is kept for the NUL. With room 4, "abc" and CR LF stores abc and overflows by
        // the CR alone, which does not count as too long.
        if (length < room - 1) {
            buffer[length++] = (char)c;
        } else {
            ++overflow;
            overflow_ends_cr = c == '\r';
        }
    }
    // The CR of a CR LF line end that did not fit is no part of the line.
    if (overflow == 1 && overflow_ends_cr) overflow = 0;
    if (too_long) *too_long = overflow > 0;
    // If bytes were cut off, a CR stored last came from the middle of the line and stays.
    if (length > 0 && buffer[length - 1] == '\r' && overflow == 0) --length;
    if (room > 0) buffer[length] = 0;
    return length;
}

bool console_read_failed() { return std::ferror(stdin) != 0; }

int read_console_char() {
    int c = system_calls().getchar();
    return c == EOF ? -1 : c;
}

void wait_key_press() {
    const SystemCalls& sys = system_calls();
    if (sys.isatty(STDIN_FILENO)) {
        termios saved;
        if (sys.tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios raw = saved;
            // Without ICANON the read returns at a byte instead of waiting for the line end.
            raw.c_lflag &= ~(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            sys.tcsetattr(STDIN_FILENO, TCSANOW, &raw);
            unsigned char key;
            ssize_t got = sys.read(STDIN_FILENO, &key, 1);
            (void)got;
            // Restored whatever the read returned, or the terminal would stay without echo.
            sys.tcsetattr(STDIN_FILENO, TCSANOW, &saved);
            return;
        }
    }
    read_console_char();
}

void set_progress_shown(bool shown) { progress_on = shown; }

bool progress_shown() { return progress_on; }

void print_progress(const char* format, ...) {
    if (!progress_on) return;
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
}

}  // namespace morva
