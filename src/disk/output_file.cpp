#include "disk/output_file.h"

#include <cstdio>

#include "disk/end_mark.h"
#include "disk/file_layer.h"
#include "platform/drives.h"
#include "platform/files.h"

namespace morva {

// Beside the file the output stands for: through a link, beside the file it leads to, so
// that the rename stays within its file system.
std::string replacement_name(const char* output_name) { return link_target_name(output_name) + ".MORVA-TMP"; }

std::string output_file_name(const Job& job, const char* output_name) {
    return job.output_replaces_input() && output_name[0] != ':' ? replacement_name(output_name) : output_name;
}

Result<int> create_output_or_fail(const Job& job, const char* output_name) {
    if (!job.output_replaces_input() || output_name[0] == ':') return create_or_fail(output_name);
    const std::string name = replacement_name(output_name);
    int handle = file_create_exclusive(name.c_str(), output_name);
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
    const std::string name = replacement_name(output_name);
    if (file_kind(name.c_str()) == FileKind::missing) return Status::ok();
    if (file_replace(name.c_str(), output_name)) return Status::ok();
    return create_failure(output_name);
}

void remove_unfinished_output(const Job& job, const char* output_name) {
    if (!job.output_replaces_input() || output_name[0] == ':') return;
    file_remove_own(replacement_name(output_name).c_str());
}

}  // namespace morva
