#include "merge/work_files.h"

#include <cstring>

#include "control/parameters.h"
#include "disk/file_layer.h"
#include "platform/files.h"

bool has_work_file_form(const char* name) {
    return std::strlen(name) >= 14 && std::memcmp(name + 1, ":WKMERGE", 8) == 0 &&
           std::memcmp(name + 10, ".DAT", 4) == 0;
}

bool is_merge_job() { return params.method == 'm' || params.method == 'M'; }

int create_work_file(char* name, bool mark_created) {
    if (mark_created && name[work_name_created_mark] == 0) name[work_name_created_mark] = ':';
    return create_or_fail(name);
}

int reopen_for_append(const char* name) {
    int handle = open_or_fail(name, open_mode_read_write);
    if (handle_is_open(handle)) file_seek_end(handle);
    return handle;
}

void remove_file_quietly(const char* name) { file_remove(name); }

void remove_work_files() {
    int user_inputs = is_merge_job() ? params.work_file_count : 0;
    for (int entry = 1; entry <= 18; ++entry) {
        const char* name = params.file_names[entry];
        if (entry <= user_inputs) continue;
        if (!has_work_file_form(name)) continue;
        if (std::strcmp(name, params.output_name) == 0) continue;  // the output took a work name
        remove_file_quietly(name);
    }
}
