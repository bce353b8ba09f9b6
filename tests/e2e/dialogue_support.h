// Shared pieces of the dialogue's end-to-end tests: the fixed prompts, the saved
// block, and a job that stops after its first checkpoint.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "job/parameters.h"
#include "test_support.h"

using namespace morva;

inline const std::string reply_hints =
    "Multiple replies may be typed on a single line.\nSeparate each reply with one or more spaces.\n";
inline const std::string menu_prompt =
    "Enter:\n\n\tS to sort a file.\n\tH to sort a file using a modified HeapSort\n"
    "\tQ to sort a file using a modified QuickSort\n\tM to merge 2 - 5 files\n\t? for help\n\tX to QUIT: ";
inline const std::string level1_prompt = "What drive should be used for level 1 merge files (? for help): ";
inline const std::string level2_prompt = "What drive should be used for level 2 merge files (? for help): ";
inline const std::string sort_input_prompt = "ENTER NAME OF INPUT FILE  ,\n:X--User Exit, ^C--QUIT: ";
inline const std::string output_prompt = "ENTER NAME OF OUTPUT FILE\n:X--User Exit,  ^C--QUIT: ";
inline const std::string format_prompt =
    "ENTER FORMAT OF INPUT FILE (F[ixed], V[ariable], D[elimited], ^C to QUIT: ";
inline const std::string record_length_prompt = "Enter RECORD LENGTH (1-4096), ^C to QUIT: ";
inline const std::string length_prompt = "\tEnter field length (1-255): ";
inline const std::string type_prompt = "\tEnter field type(B,C,D,F,I,L,N,P,U,X,Y,Z or ? for help): ";
inline const std::string sequence_prompt = "\tEnter Sort sequence(A,D): ";
inline const std::string press_return = "\nPress RETURN to continue...";

inline std::string numbered(const char* form, int number) {
    char text[200];
    std::snprintf(text, sizeof text, form, number);
    return text;
}
inline std::string position_prompt(int field) {
    return numbered("Field %5d\n\tEnter starting position (1-4096) or 0 when done: ", field);
}
inline std::string field_number_prompt(int field) {
    return numbered("Field %5d\n\tEnter field number (from 1), 0 when done: ", field);
}
inline std::string dbase_field_prompt(int field) {
    return numbered("Field %5d\n\tEnter field name or starting position (1-4096),\n\t\t0 when done.", field);
}
inline std::string merge_input_prompt(int file) {
    return numbered("ENTER NAME OF INPUT FILE %d,\n:X--User Exit, ^C--QUIT: ", file);
}

// The job a run saved in SORTPARM.DAT; false when there is none of the right size.
inline bool saved_block(const RunResult& r, SortParameters* block) {
    auto found = r.files.find("SORTPARM.DAT");
    return found != r.files.end() && read_parameter_block(found->second, block);
}

// Makes the output name a directory: no engine can create the output, so the run ends
// abnormally after checkpoint 1 and SORTPARM.DAT stays behind for checking.
inline void block_output(const TempDir& dir, const std::string& name) { dir.subdir(name); }

// The first bytes of the output, as long as the expected text, for a readable comparison.
inline std::string head(const std::string& out, const std::string& expected) {
    return out.substr(0, expected.size());
}
