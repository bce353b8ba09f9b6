/*
 * Collects the starting offsets of strings in number order: opening empties the table, each note
 * must follow the one before, and closing marks it known when the count matches.
 */
#include "disk/string_starts.h"

namespace morva {

void open_string_starts(StringStarts* table, int files) {
    table->known = false;
    table->files = files;
    table->strings = 0;
}

void note_string_start(StringStarts* table, int string, int64_t offset) {
    if (table->strings < 0) return;
    if (string != table->strings + 1 || string > string_start_entries || offset < 0) {
        table->strings = -1;  // stays unknown
        return;
    }
    table->offsets[string] = offset;
    table->strings = string;
}

void close_string_starts(StringStarts* table, int strings) {
    // A refused note left strings at -1, which equals no positive count.
    table->known = table->strings == strings && strings > 0;
}

}  // namespace morva
