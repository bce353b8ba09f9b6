#include "disk/output_file.h"

#include <cstdio>

#include "disk/end_mark.h"
#include "disk/file_layer.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace morva {

// Beside the file the output stands for: through a link, beside the file it leads to, so
// that the rename stays within its file system.
Result<std::string> replacement_name(const char* output_name) {
    std::string target;
    MORVA_ASSIGN_OR_RETURN(target, link_target_name(output_name));
    return target + ".MORVA-TMP";
}

Result<std::string> output_file_name(const Job& job, const char* output_name) {
    if (job.output_replaces_input() && output_name[0] != ':') return replacement_name(output_name);
    return std::string(output_name);
}

Result<int> create_output_or_fail(const Job& job, const char* output_name) {
    if (!job.output_replaces_input() || output_name[0] == ':') return create_or_fail(output_name);
    std::string name;
    MORVA_ASSIGN_OR_RETURN(name, replacement_name(output_name));
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, file_create_exclusive(name.c_str(), output_name));
    if (handle_is_open(handle)) return handle;
    return create_failure(name.c_str());
}

Status close_output_or_fail(const Job& job, int handle, const char* device_text) {
    if (!handle_is_open(handle)) return Status::ok();
    if (job.output_replaces_input()) MORVA_RETURN_IF_STOPPED(sync_or_fail(handle, device_text));
    return close_or_fail(handle, device_text);
}

Status put_output_in_place(const Job& job, const char* output_name) {
    if (!job.output_replaces_input() || output_name[0] == ':') return Status::ok();
    // Data of the input was left out (after a ^Z, or at its end): the input stays whole, as
    // the run ends with the report, and -R sorts it again.
    if (input_data_left_out(job)) return Status::ok();
    std::string name;
    MORVA_ASSIGN_OR_RETURN(name, replacement_name(output_name));
    FileKind kind = FileKind::missing;
    MORVA_ASSIGN_OR_RETURN(kind, file_kind(name.c_str()));
    if (kind == FileKind::missing) return Status::ok();
    bool replaced = false;
    MORVA_ASSIGN_OR_RETURN(replaced, file_replace(name.c_str(), output_name));
    if (replaced) return Status::ok();
    return create_failure(output_name);
}

Status remove_unfinished_output(const Job& job, const char* output_name) {
    if (!job.output_replaces_input() || output_name[0] == ':') return Status::ok();
    std::string name;
    MORVA_ASSIGN_OR_RETURN(name, replacement_name(output_name));
    return file_remove_own(name.c_str()).status();
}

}  // namespace morva
