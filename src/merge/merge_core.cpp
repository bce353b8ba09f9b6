#include "merge/merge_core.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

namespace morva {

namespace {

constexpr int console_handle = -1;

// A unique merge's last written record, kept as the merge wrote it: a record equal to it
// is a later one with the same keys (the merge takes equal records in input order).
class LastWritten {
public:
    LastWritten(const Comparator& comparator, int record_length)
        : comparator_(comparator), record_length_(record_length) {}
    ~LastWritten() { std::free(bytes_); }
    LastWritten(const LastWritten&) = delete;
    LastWritten& operator=(const LastWritten&) = delete;

    bool repeated_by(const unsigned char* record) const { return held_ && comparator_.compare(bytes_, record) == 0; }

    // A line record of line_bytes (it may hold a NUL) is kept with two NULs behind it, as
    // the channels hold it; the copy grows only for a longer record. False when memory
    // for it runs out.
    bool keep(const unsigned char* record, uint32_t line_bytes) {
        const size_t data = record_length_ > 0 ? (size_t)record_length_ : line_bytes;
        const size_t length = record_length_ > 0 ? data : data + 2;
        if (length > room_) {
            auto* grown = static_cast<unsigned char*>(std::realloc(bytes_, length));
            if (grown == nullptr) return false;
            bytes_ = grown;
            room_ = length;
        }
        std::memcpy(bytes_, record, data);
        std::memset(bytes_ + data, 0, length - data);
        held_ = true;
        return true;
    }

private:
    const Comparator& comparator_;
    int record_length_;
    unsigned char* bytes_ = nullptr;
    size_t room_ = 0;
    bool held_ = false;
};

}  // namespace

bool comparisons_may_print(const Job& job) {
    if (job.params.record_length < 0) return true;
    for (int k = 0; k + 1 < job.params.key_count && k < key_table_size; ++k) {
        char type = job.params.key_table[k].type;
        if (type == 'X' || type == 'Y' || type == 'Z' || type == 'x' || type == 'y' || type == 'z') return true;
    }
    return false;
}

Status merge_logic_error(MergeChannels& channels) {
    // A write the helper failed is reported first, as the writes come before the check.
    if (!settle_output(&channels.output())) return channels.output().stop;
    return Status::stop(4, "Merge Logic Error.\n");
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

Result<int> merge_group(Job& job, const Comparator& comparator, MergePass& pass, const MergeGroup& group,
                        int* file_index, unsigned char** current_records) {
    int32_t* const group_counts = pass.group_counts;
    MergeChannel* const output = &pass.channels.output();
    const int files = group.files, consumed = group.consumed;
    const bool final = group.final;
    if (*file_index == files) *file_index = 0;
    int f = *file_index;
    FileSlot& slot = job.params.file_names[group.first_output + f];
    const char* const name = slot.name();
    Result<int> opened = group.index > f ? reopen_for_append(name)
                         : final         ? create_output_or_fail(job, name)
                                         : create_work_file(slot, true);
    if (!opened.is_ok()) return opened.status();
    const int handle = opened.value();
    pass.output_handles[f] = handle;
    if (group.next_starts != nullptr)
        note_string_start(group.next_starts, group.index + 1, group.index <= f ? 0 : file_seek_end(handle));

    int n = group.strings - consumed < files ? group.strings - consumed : files;
    int64_t counted = 0;  // the records the strings hold
    for (int k = 0; k < n; ++k) {
        group_counts[k] = job.params.run_table[consumed + 1 + k];
        counted += group_counts[k];
    }
    group_counts[n] = 0;

    // The final pass carries the table's header in front of the records, counting them.
    if (final) {
        const unsigned char* header = group.dbase3_header;
        MORVA_RETURN_IF_STOPPED(
            write_table_header(job, handle, header, header != nullptr ? dbase3_header_length(header) : 0, counted, name));
    }

    // A failed write names the drive that filled: a work drive, or the output's.
    const char* device = final ? output_drive_text : work_drive_text;
    output->name = device;
    if (!settle_output(output)) return output->stop;
    print_progress("%s", group_start_line(name).c_str());
    Result<int64_t> written = merge_strings(job, comparator, pass.channels.channel, group_counts, handle,
                                            current_records, pass.channels.done, n);
    if (!written.is_ok()) return written.status();
    pass.output_counts[group.index] = written.value();
    // A file that ended before its string's count was used held fewer records than the
    // block says: the rest of the pass would take the wrong records.
    for (int k = 0; k < n; ++k)
        if (group_counts[k] > 0 && job.params.run_table[consumed + 1 + k] != uncounted_mark)
            return merge_logic_error(pass.channels);
    if (!settle_output(output)) return output->stop;
    print_progress("%s", group_end_line().c_str());
    if (!flush_channel(handle, output)) return output->stop;
    if (handle == console_handle) {
        user_output(job, nullptr, -1);
        return n;
    }
    unsigned kind = job.dbase_kind();
    if (final && is_dbase_kind(kind)) {
        const unsigned char mark = end_of_data_mark;
        MORVA_RETURN_IF_STOPPED(write_or_fail(handle, &mark, 1, name));
        MORVA_RETURN_IF_STOPPED(correct_table_count(job, handle, counted, pass.output_counts[group.index], name));
    }
    MORVA_RETURN_IF_STOPPED(final ? close_output_or_fail(job, handle, device) : close_or_fail(handle, device));
    pass.output_handles[f] = 0;
    return n;
}

namespace {

// The channel a group takes its next record from. Each channel's current record has the
// prefix image of its first key, made when the record is read: records that both have an
// image and differ in it are ordered without a full comparison. A record without a usable
// image is compared in full.
class Selector {
public:
    Selector(const Comparator& comparator, MergeChannel* channels, unsigned char** current, const int32_t* counts,
             const uint8_t* done, int n)
        : comparator_(comparator), channels_(channels), current_(current), counts_(counts), done_(done), n_(n) {
        plan_ = plan_key_prefixes(comparator);
        plan_.numerals = NumeralImage::bytes;  // every record of every string has an image of one form
        ties_settled_ = key_prefixes_settle_ties(plan_);
        first_key_ = first_key_after_images(plan_);
        for (int k = 0; k < n; ++k) image(k);
        for (int k = 0; k < n; ++k) note(k);
    }

    // Makes the image of channel k's current record.
    void image(int k) {
        // A threaded pass's read-ahead helper may have made the image already, by this plan.
        if (current_[k] != nullptr && channels_[k].image_state != 0) {
            imaged_[k] = channels_[k].image_state == 1;
            prefixes_[k] = channels_[k].image;
            return;
        }
        imaged_[k] = plan_.usable && current_[k] != nullptr &&
                     key_prefix(plan_, current_[k], &prefixes_[k]) == KeyPrefixResult::ready;
    }

    // Notes whether channel k still gives records in this group, and by which image.
    void note(int k) {
        bool gives = counts_[k] > 0 && !done_[k];
        keys_[k] = gives && imaged_[k] ? prefixes_[k] : UINT64_MAX;
        unimaged_ -= without_image_[k] ? 1 : 0;
        without_image_[k] = gives && !imaged_[k];
        unimaged_ += without_image_[k] ? 1 : 0;
    }

    // The channel to take (the lowest of equal records), or -1 when only ended files still
    // owe records.
    int pick() const {
        int k = unimaged_ == 0 ? by_images() : -1;
        return k >= 0 ? k : by_comparison();
    }

private:
    // While every channel that gives records has an image (all ones for one that does
    // not): the first with the least image, found without a branch per channel, unless that
    // image is shared and does not settle the tie (-1: the comparison decides).
    int by_images() const {
        int best = 0;
        uint64_t least = keys_[0];
        for (int l = 1; l < n_; ++l) {
            bool less = keys_[l] < least;
            best = less ? l : best;
            least = less ? keys_[l] : least;
        }
        if (least == UINT64_MAX) return -1;
        int sharing = 0;
        if (!ties_settled_)
            for (int l = 0; l < n_; ++l) sharing += keys_[l] == least ? 1 : 0;
        return sharing <= 1 ? best : -1;
    }

    int by_comparison() const {
        int k = 0;
        while (k < n_ && !gives(k)) ++k;
        if (k == n_) return -1;
        for (int l = k + 1; l < n_; ++l)
            if (gives(l) && comes_before(l, k)) k = l;
        return k;
    }

    bool gives(int k) const { return counts_[k] > 0 && !done_[k]; }

    // Whether the record of channel l must come strictly before that of channel k.
    bool comes_before(int l, int k) const {
        if (imaged_[k] && imaged_[l]) {
            if (prefixes_[l] != prefixes_[k]) return prefixes_[l] < prefixes_[k];
            if (ties_settled_) return false;
            return compare_tied_images(comparator_, first_key_, current_[k], current_[l]) < 0;
        }
        return comparator_.compare(current_[k], current_[l]) < 0;
    }

    const Comparator& comparator_;
    MergeChannel* channels_;
    unsigned char** current_;
    const int32_t* counts_;
    const uint8_t* done_;
    int n_;
    KeyPrefixPlan plan_{};
    bool ties_settled_ = false;
    int first_key_ = 0;
    uint64_t prefixes_[merge_input_limit] = {};
    bool imaged_[merge_input_limit] = {};
    uint64_t keys_[merge_input_limit] = {};
    bool without_image_[merge_input_limit] = {};
    int unimaged_ = 0;  // channels that still give records and have no image
};

// The progress lines of a group: the percentage shown at each mark of its plan.
class GroupProgress {
public:
    GroupProgress(const Job& job, int64_t sum, MergeChannel* output, int handle)
        : plan_(progress_plan(sum)), print_(comparisons_may_print(job)), output_(output), handle_(handle) {}

    // After the record taken at count `taken`; false when the output stopped.
    bool after(int64_t taken) {
        if (taken != next_mark_) return true;
        const std::string line = group_percent_line(shown_);
        if (print_) {
            if (!settle_output(output_)) return false;
            print_progress("%s", line.c_str());
        } else {
            show_progress(output_, handle_, line.c_str());
        }
        shown_ += plan_.step;
        next_mark_ = plan_.interval > 0 ? next_mark_ + plan_.interval : -1;
        return true;
    }

private:
    ProgressPlan plan_;
    bool print_;  // comparisons may print: the line is printed in its place among them
    MergeChannel* output_;
    int handle_;
    int shown_ = 0;
    int64_t next_mark_ = 0;  // the record count at which the percentage is shown next
};

// The merge loop. A unique job writes only the first of records with equal keys, in this
// group's channel order: across the strings and within one (a merge job's file). The loop
// is built twice, so that the other jobs run it without a test for each record.
template <bool unique>
Result<int64_t> merge_records(Job& job, const Comparator& comparator, MergeChannel* channels, int32_t* counts,
                              int handle, unsigned char** current_records, uint8_t* done, int n) {
    int64_t sum = 0;
    int finished = 0;
    for (int k = 0; k < n; ++k) {
        sum += counts[k];
        if (done[k]) ++finished;
    }
    MergeChannel* output = &channels[merge_output_channel];
    GroupProgress progress(job, sum, output, handle);
    // Counted in the job: a side merge, which shares it with others, never checks fields
    // (it merges a sort's work files, or records whose comparisons print nothing).
    const bool check_fields = job.params.record_length == -1 && is_merge_job(job);
    const int record_length = job.params.record_length;
    const unsigned kind = job.dbase_kind();
    Selector selector(comparator, channels, current_records, counts, done, n);
    LastWritten last(comparator, record_length);
    int64_t taken = 0, written = 0;
    while (finished < n && taken < sum) {
        const int k = selector.pick();
        if (k < 0) break;  // only ended files still owe records
        // A merge job's delimited records are checked for their key fields as they are written.
        if (check_fields) note_missing_key_fields(job, current_records[k]);
        if (!unique || !last.repeated_by(current_records[k])) {
            if (!put_record(handle, current_records[k], record_length, output, channels[k].record_bytes))
                return output->stop;
            if (unique && !last.keep(current_records[k], channels[k].record_bytes)) {
                if (!settle_output(output)) return output->stop;
                return Status::stop(1, "Insufficient Memory for Output Buffers!\n", MessageStream::console);
            }
            ++written;
        }
        if (!progress.after(taken)) return output->stop;
        current_records[k] = read_record(&channels[k], record_length, kind);
        selector.image(k);
        if (current_records[k] == nullptr) {
            if (channels[k].stop.stopped()) return channels[k].stop;
            done[k] = 1;
            ++finished;
        }
        ++taken;
        --counts[k];
        selector.note(k);
    }
    return written;
}

}  // namespace

Result<int64_t> merge_strings(Job& job, const Comparator& comparator, MergeChannel* channels, int32_t* counts,
                              int handle, unsigned char** current_records, uint8_t* done, int n) {
    return job.unique() ? merge_records<true>(job, comparator, channels, counts, handle, current_records, done, n)
                        : merge_records<false>(job, comparator, channels, counts, handle, current_records, done, n);
}

}  // namespace morva
