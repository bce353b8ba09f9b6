// How the text lines of a job's files end: CR LF, as always (options byte 0), or LF alone
// (option_lf_lines, chosen from the input's first line end). Loading, the writers and
// every merge pass frame lines by it; in memory a line is its text and a NUL.
#pragma once
#include <cstddef>
#include <cstring>

#include "job/parameters.h"

namespace morva {

inline bool lf_lines(const SortParameters& block) { return (block.options & option_lf_lines) != 0; }

// The bytes that end a written line, and how many there are.
inline const char* line_end_text(bool lf) { return lf ? "\n" : "\r\n"; }
inline int line_end_length(bool lf) { return lf ? 1 : 2; }

// The first line end within length bytes from from: the CR of a CR LF pair, or the LF when
// lines end in LF alone; nullptr when there is none. Other CRs and LFs are data.
inline unsigned char* find_line_end(unsigned char* from, size_t length, bool lf_only) {
    if (lf_only) return static_cast<unsigned char*>(std::memchr(from, '\n', length));
    unsigned char* stop = from + length;
    while (from < stop) {
        auto* cr = static_cast<unsigned char*>(std::memchr(from, '\r', (size_t)(stop - from)));
        if (cr == nullptr || cr + 1 >= stop) return nullptr;
        if (cr[1] == '\n') return cr;
        from = cr + 1;
    }
    return nullptr;
}

}  // namespace morva
