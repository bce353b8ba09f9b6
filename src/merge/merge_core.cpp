#include "merge/merge_core.h"

#include <cstdio>
#include <cstring>

#include "disk/console_io.h"
#include "disk/file_layer.h"
#include "disk/table_header.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/dbase.h"
#include "keys/key_prefix.h"
#include "merge/work_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

int32_t group_counts[merge_input_limit + 1];
int output_handles[merge_input_limit];
int64_t output_counts[max_output_strings];

namespace {

constexpr int console_handle = -1;

}  // namespace

void report_merge_logic_error() {
    std::fputs("Merge Logic Error.\n", stderr);
    end_run(4);
}

void reset_merge_core() {
    std::memset(group_counts, 0, sizeof group_counts);
    std::memset(output_handles, 0, sizeof output_handles);
    std::memset(output_counts, 0, sizeof output_counts);
}

ProgressPlan progress_plan(int64_t sum) {
    if (sum >= 500000) return {1, sum / 100};
    if (sum >= 100000) return {2, sum / 50};
    if (sum >= 20000) return {10, sum / 10};
    if (sum >= 5000) return {20, sum / 5};
    return {50, sum / 2};
}

int merge_group(const MergeGroup& group, int* file_index, unsigned char** current_records) {
    const int files = group.files, consumed = group.consumed;
    const bool final = group.final;
    if (*file_index == files) *file_index = 0;
    int f = *file_index;
    char* name = params.file_names[group.first_output + f];
    int handle;
    if (group.index <= f)
        handle = create_work_file(name, !final);
    else
        handle = reopen_for_append(name);
    output_handles[f] = handle;

    // The final pass carries the table's header in front of the records.
    if (final) {
        const unsigned char* header = group.dbase3_header;
        write_table_header(handle, header, header != nullptr ? dbase3_header_length(header) : 0, name);
    }

    int n = group.strings - consumed < files ? group.strings - consumed : files;
    for (int k = 0; k < n; ++k) group_counts[k] = params.run_table[consumed + 1 + k];
    group_counts[n] = 0;

    print_progress("\t                    to %s\r", name);
    output_counts[group.index] = merge_strings(merge_channels, group_counts, handle, current_records, channel_done, n);
    // A file that ended before its string's count was used held fewer records than the
    // block says: the rest of the pass would take the wrong records.
    for (int k = 0; k < n; ++k)
        if (group_counts[k] > 0 && params.run_table[consumed + 1 + k] != uncounted_mark) report_merge_logic_error();
    print_progress("Complete.%46s\r", "");
    MergeChannel* output = &merge_channels[merge_output_channel];
    flush_channel(handle, output);
    if (handle == console_handle) {
        user_output(nullptr, -1);
        return n;
    }
    unsigned kind = dbase_kind();
    if (final && is_dbase_kind(kind)) {
        const unsigned char mark = end_of_data_mark;
        write_or_fail(handle, &mark, 1, name);
    }
    close_or_fail(handle, output_drive_text);
    output_handles[f] = 0;
    return n;
}

int64_t merge_strings(MergeChannel* channels, int32_t* counts, int handle, unsigned char** current_records,
                      uint8_t* done, int n) {
    int64_t sum = 0;
    int finished = 0;
    for (int k = 0; k < n; ++k) {
        sum += counts[k];
        if (done[k]) ++finished;
    }
    ProgressPlan plan = progress_plan(sum);
    int shown = 0;
    int64_t next_mark = 0;  // the record count at which the percentage is shown next
    MergeChannel* output = &channels[merge_output_channel];
    const int record_length = params.record_length;
    const unsigned kind = dbase_kind();

    // Each channel's current record with the prefix image of its first key, filled when
    // the record is read: records that both have an image and differ in it are ordered
    // without compare_records. A record without a usable image is compared in full.
    KeyPrefixPlan images = plan_key_prefixes();
    images.numerals = NumeralImage::bytes;  // every record of every string has an image of one form
    const bool ties_settled = key_prefixes_settle_ties(images);
    const int first_key = first_key_after_images(images);
    uint64_t prefixes[merge_input_limit] = {};
    bool imaged[merge_input_limit] = {};
    auto image = [&](int k) {
        imaged[k] = images.usable && current_records[k] != nullptr &&
                    key_prefix(images, current_records[k], &prefixes[k]) == KeyPrefixResult::ready;
    };
    for (int k = 0; k < n; ++k) image(k);
    // Whether the record of channel l must come strictly before that of channel k.
    auto comes_before = [&](int l, int k) {
        if (imaged[k] && imaged[l]) {
            if (prefixes[l] != prefixes[k]) return prefixes[l] < prefixes[k];
            if (ties_settled) return false;
            return compare_tied_images(first_key, current_records[k], current_records[l]) < 0;
        }
        return compare_records(current_records[k], current_records[l]) < 0;
    };

    int64_t written = 0;
    while (finished < n && written < sum) {
        int k = 0;
        while (k < n && (counts[k] <= 0 || done[k])) ++k;
        if (k == n) break;  // only ended files still owe records
        for (int l = k + 1; l < n; ++l)
            if (counts[l] > 0 && !done[l] && comes_before(l, k)) k = l;

        put_record(handle, current_records[k], record_length, output, channels[k].record_bytes);
        if (written == next_mark) {
            print_progress("\t%3d%% Complete.\r", shown);
            shown += plan.step;
            next_mark = plan.interval > 0 ? next_mark + plan.interval : -1;
        }
        current_records[k] = read_record(&channels[k], record_length, kind);
        image(k);
        if (current_records[k] == nullptr) {
            done[k] = 1;
            ++finished;
        }
        ++written;
        --counts[k];
    }
    return written;
}
