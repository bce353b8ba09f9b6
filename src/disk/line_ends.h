// The line ends of a job's text files. The first block of an input that holds a line end
// decides: a CR LF anywhere in it keeps
// the rules lines always had; LF alone makes every LF end a line (option_lf_lines). A merge
// takes files of one kind only.
#pragma once

#include "job/job.h"
#include "platform/status.h"

namespace morva {

enum class LineEnds { none, cr_lf, lf };

// The kind of line end of the named file, by the first block read that holds an LF (CR LF
// when one of its LFs has a CR before it): none when the file holds no LF, or
// cannot be opened (its open fails later with the usual message). A failed read stops the
// run (exit code 4).
Result<LineEnds> first_line_end(const char* name);

// The line ends of the named file as first_line_end finds them, and whether its first
// block begins as a gzip, bzip2, xz or zstd stream does (then the line ends are not looked
// for). One reading for both.
struct TextFileKind {
    LineEnds line_ends;
    bool compressed;
};
Result<TextFileKind> inspect_text_file(const char* name);

// Stops at a compressed input (its message and exit code 4), then sets option_lf_lines for
// a job of variable or delimited lines whose input ends its lines in LF alone (or holds no
// line end at all, so that its one line is a record). For a merge job, inputs of both kinds
// stop the run: the message and exit code 4.
Status choose_line_ends(Job& job);

}  // namespace morva
