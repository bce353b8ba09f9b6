// The line ends of a job's text files. The first line end of an input decides: CR LF keeps
// the rules lines always had; LF alone makes every LF end a line (option_lf_lines). A merge
// takes files of one kind only.
#pragma once

namespace morva {

enum class LineEnds { none, cr_lf, lf };

// The kind of the first line end of the named file: none when the file holds no LF, or
// cannot be opened (its open fails later with the usual message). A failed read ends the
// run (exit code 4).
LineEnds first_line_end(const char* name);

// Sets option_lf_lines for a job of variable or delimited lines whose input ends its lines
// in LF alone (or holds no line end at all, so that its one line is a record). For a merge
// job, inputs of both kinds are refused: the message and exit code 4.
void choose_line_ends();

}  // namespace morva
