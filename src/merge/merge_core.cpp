#include "merge/merge_core.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "disk/console_io.h"
#include "disk/file_layer.h"
#include "disk/output_file.h"
#include "disk/string_starts.h"
#include "disk/table_header.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "keys/dbase.h"
#include "keys/key_prefix.h"
#include "keys/missing_fields.h"
#include "merge/work_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"

namespace morva {

int32_t group_counts[merge_input_limit + 1];
int output_handles[merge_input_limit];
int64_t output_counts[max_output_strings];

namespace {

constexpr int console_handle = -1;

// A unique merge's last written record, kept as the merge wrote it: a record equal to it
// is a later one with the same keys (the merge takes equal records in input order).
class LastWritten {
public:
    explicit LastWritten(int record_length) : record_length_(record_length) {}
    ~LastWritten() { std::free(bytes_); }
    LastWritten(const LastWritten&) = delete;
    LastWritten& operator=(const LastWritten&) = delete;

    bool repeated_by(const unsigned char* record) const { return held_ && compare_records(bytes_, record) == 0; }

    // A line record of line_bytes (it may hold a NUL) is kept with two NULs behind it, as
    // the channels hold it; the copy grows only for a longer record.
    void keep(const unsigned char* record, uint32_t line_bytes) {
        const size_t data = record_length_ > 0 ? (size_t)record_length_ : line_bytes;
        const size_t length = record_length_ > 0 ? data : data + 2;
        if (length > room_) {
            auto* grown = static_cast<unsigned char*>(std::realloc(bytes_, length));
            if (grown == nullptr) {
                settle_output();
                std::fputs("Insufficient Memory for Output Buffers!\n", stdout);
                end_run(1);
            }
            bytes_ = grown;
            room_ = length;
        }
        std::memcpy(bytes_, record, data);
        std::memset(bytes_ + data, 0, length - data);
        held_ = true;
    }

private:
    int record_length_;
    unsigned char* bytes_ = nullptr;
    size_t room_ = 0;
    bool held_ = false;
};

}  // namespace

bool comparisons_may_print() {
    if (params.record_length < 0) return true;
    for (int k = 0; k + 1 < params.key_count && k < key_table_size; ++k) {
        char type = params.key_table[k].type;
        if (type == 'X' || type == 'Y' || type == 'Z' || type == 'x' || type == 'y' || type == 'z') return true;
    }
    return false;
}

void report_merge_logic_error() {
    settle_output();
    std::fputs("Merge Logic Error.\n", stderr);
    end_run(4);
}

void reset_merge_core() {
    std::memset(group_counts, 0, sizeof group_counts);
    std::memset(output_handles, 0, sizeof output_handles);
    std::memset(output_counts, 0, sizeof output_counts);
}

std::string group_start_line(const char* output_name) {
    return std::string("\t                    to ") + output_name + "\r";
}

std::string group_percent_line(int shown) {
    char line[32];
    std::snprintf(line, sizeof line, "\t%3d%% Complete.\r", shown);
    return line;
}

std::string group_end_line() { return "Complete." + std::string(46, ' ') + "\r"; }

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
        handle = final ? value_or_stop_run(create_output_or_fail(name)) : create_work_file(name, true);  // merge/ converts this
    else
        handle = reopen_for_append(name);
    output_handles[f] = handle;
    if (group.next_starts != nullptr)
        note_string_start(group.next_starts, group.index + 1, group.index <= f ? 0 : file_seek_end(handle));

    int n = group.strings - consumed < files ? group.strings - consumed : files;
    int64_t counted = 0;  // the records the strings hold
    for (int k = 0; k < n; ++k) {
        group_counts[k] = params.run_table[consumed + 1 + k];
        counted += group_counts[k];
    }
    group_counts[n] = 0;

    // The final pass carries the table's header in front of the records, counting them.
    if (final) {
        const unsigned char* header = group.dbase3_header;
        stop_run_if_stopped(write_table_header(handle, header, header != nullptr ? dbase3_header_length(header) : 0, counted, name));  // merge/ converts this
    }

    // A failed write names the drive that filled: a work drive, or the output's.
    const char* device = final ? output_drive_text : work_drive_text;
    merge_channels[merge_output_channel].name = device;
    settle_output();
    print_progress("%s", group_start_line(name).c_str());
    output_counts[group.index] = merge_strings(merge_channels, group_counts, handle, current_records, channel_done, n);
    // A file that ended before its string's count was used held fewer records than the
    // block says: the rest of the pass would take the wrong records.
    for (int k = 0; k < n; ++k)
        if (group_counts[k] > 0 && params.run_table[consumed + 1 + k] != uncounted_mark) report_merge_logic_error();
    settle_output();
    print_progress("%s", group_end_line().c_str());
    MergeChannel* output = &merge_channels[merge_output_channel];
    flush_channel(handle, output);
    if (handle == console_handle) {
        user_output(nullptr, -1);
        return n;
    }
    unsigned kind = dbase_kind();
    if (final && is_dbase_kind(kind)) {
        const unsigned char mark = end_of_data_mark;
        stop_run_if_stopped(write_or_fail(handle, &mark, 1, name));  // merge/ converts this
        stop_run_if_stopped(correct_table_count(handle, counted, output_counts[group.index], name));  // merge/ converts this
    }
    if (final) stop_run_if_stopped(close_output_or_fail(handle, device));  // merge/ converts this
    else stop_run_if_stopped(close_or_fail(handle, device));  // merge/ converts this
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
    const bool comparisons_print = comparisons_may_print();
    const bool check_fields = params.record_length == -1 && is_merge_job();
    int shown = 0;
    int64_t next_mark = 0;  // the record count at which the percentage is shown next
    MergeChannel* output = &channels[merge_output_channel];
    const int record_length = params.record_length;
    const unsigned kind = dbase_kind();

    // Each channel's current record with the prefix image of its first key, filled when
    // the record is read: records that both have an image and differ in it are ordered
    // without compare_records. A record without a usable image is compared in full.
    KeyPrefixPlan images = plan_key_prefixes(bound_comparator());
    images.numerals = NumeralImage::bytes;  // every record of every string has an image of one form
    const bool ties_settled = key_prefixes_settle_ties(images);
    const int first_key = first_key_after_images(images);
    uint64_t prefixes[merge_input_limit] = {};
    bool imaged[merge_input_limit] = {};
    auto image = [&](int k) {
        // A threaded pass's read-ahead helper may have made the image already, by this plan.
        if (current_records[k] != nullptr && channels[k].image_state != 0) {
            imaged[k] = channels[k].image_state == 1;
            prefixes[k] = channels[k].image;
            return;
        }
        imaged[k] = images.usable && current_records[k] != nullptr &&
                    key_prefix(images, current_records[k], &prefixes[k]) == KeyPrefixResult::ready;
    };
    for (int k = 0; k < n; ++k) image(k);
    // Whether the record of channel l must come strictly before that of channel k.
    auto comes_before = [&](int l, int k) {
        if (imaged[k] && imaged[l]) {
            if (prefixes[l] != prefixes[k]) return prefixes[l] < prefixes[k];
            if (ties_settled) return false;
            return compare_tied_images(bound_comparator(), first_key, current_records[k], current_records[l]) < 0;
        }
        return compare_records(current_records[k], current_records[l]) < 0;
    };

    // A unique job writes only the first of records with equal keys, in this group's
    // channel order: across the strings and within one (a merge job's file). The loop is
    // built twice, so that the other jobs run it without a test for each record.
    auto merge = [&](auto unique_tag) {
        constexpr bool unique = decltype(unique_tag)::value;
        LastWritten last(record_length);
        int64_t taken = 0, written = 0;
        // The image of each channel that still gives records in this group (all ones for one
        // that does not): while every such channel has an image, the channel to take is
        // the first with the least image, found without a branch per channel, unless that
        // image is shared and does not settle the tie (then the scan below decides).
        uint64_t keys[merge_input_limit];
        bool without_image[merge_input_limit] = {};
        int unimaged = 0;  // channels that still give records and have no image
        auto key_of = [&](int k) {
            bool gives = counts[k] > 0 && !done[k];
            keys[k] = gives && imaged[k] ? prefixes[k] : UINT64_MAX;
            unimaged -= without_image[k] ? 1 : 0;
            without_image[k] = gives && !imaged[k];
            unimaged += without_image[k] ? 1 : 0;
        };
        for (int k = 0; k < n; ++k) key_of(k);
        while (finished < n && taken < sum) {
            int k = -1;
            if (unimaged == 0) {
                int best = 0;
                uint64_t least = keys[0];
                for (int l = 1; l < n; ++l) {
                    bool less = keys[l] < least;
                    best = less ? l : best;
                    least = less ? keys[l] : least;
                }
                if (least != UINT64_MAX) {
                    int sharing = 0;
                    if (!ties_settled)
                        for (int l = 0; l < n; ++l) sharing += keys[l] == least ? 1 : 0;
                    if (sharing <= 1) k = best;
                }
            }
            if (k < 0) {
                k = 0;
                while (k < n && (counts[k] <= 0 || done[k])) ++k;
                if (k == n) break;  // only ended files still owe records
                for (int l = k + 1; l < n; ++l)
                    if (counts[l] > 0 && !done[l] && comes_before(l, k)) k = l;
            }

            // A merge job's delimited records are checked for their key fields as they are written.
            if (check_fields) note_missing_key_fields(current_records[k]);
            if (!unique || !last.repeated_by(current_records[k])) {
                put_record(handle, current_records[k], record_length, output, channels[k].record_bytes);
                if (unique) last.keep(current_records[k], channels[k].record_bytes);
                ++written;
            }
            if (taken == next_mark) {
                const std::string line = group_percent_line(shown);
                if (comparisons_print) {
                    settle_output();
                    print_progress("%s", line.c_str());
                } else {
                    show_progress(handle, line.c_str());
                }
                shown += plan.step;
                next_mark = plan.interval > 0 ? next_mark + plan.interval : -1;
            }
            current_records[k] = read_record(&channels[k], record_length, kind);
            image(k);
            if (current_records[k] == nullptr) {
                done[k] = 1;
                ++finished;
            }
            ++taken;
            --counts[k];
            key_of(k);
        }
        return written;
    };
    return unique_job() ? merge(std::true_type{}) : merge(std::false_type{});
}

}  // namespace morva
