#include "sort/sort_driver.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "disk/console_io.h"
#include "disk/file_layer.h"
#include "disk/input_spool.h"
#include "disk/output_file.h"
#include "disk/parameter_file.h"
#include "disk/space_checks.h"
#include "disk/string_starts.h"
#include "disk/table_header.h"
#include "job/parameters.h"
#include "job/reply_line.h"
#include "job/job.h"
#include "job/sort_figures.h"
#include "keys/dbase.h"
#include "keys/key_prefix.h"
#include "keys/missing_fields.h"
#include "platform/console.h"
#include "platform/drives.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/threads.h"
#include "platform/worker_pool.h"
#include "sort/chunk_work_area.h"
#include "sort/chunk_writer.h"
#include "sort/in_memory_sort.h"
#include "sort/memory_plan.h"
#include "sort/record_loader.h"
#include "sort/record_store.h"

namespace morva {

namespace {


bool is_console_name(const char* name) { return name[0] == ':'; }

// One run of the sort: the job it sorts, the store the chunks are loaded into, and the
// chunk sort the chunks are sorted with.
class SortRun {
public:
    explicit SortRun(Job& run_job) : job(run_job), loader(store) { sort.store = &store; }

    Result<int> run(WorkerPool& pool);

private:
    // The store's figures, kept in the job for the merge that follows.
    void note_store_figures() {
        job.figures.buffer_size = store.buffer_size();
        job.figures.buffer_count = store.buffer_count();
        if (store.total_buffer_bytes() >= 0) job.figures.total_buffer_bytes = store.total_buffer_bytes();
    }

    // The input's size; an empty file stops the run here (exit code 0).
    Status measure_input() {
        job.figures.input_size = 0;
        if (is_console_name(job.params.input_name)) return Status::ok();
        int64_t size = 0;
        bool found = false;
        MORVA_ASSIGN_OR_RETURN(found, file_size(job.params.input_name, &size));
        if (!found) {
            // A missing input is reported before any memory is planned for it.
            int handle = -1;
            MORVA_ASSIGN_OR_RETURN(handle, open_or_fail(job.params.input_name));
            file_close(handle);
            return Status::ok();
        }
        if (size == 0) {
            MORVA_RETURN_IF_STOPPED(remove_input_copies(job));  // an empty stream's copy holds nothing to resume
            return Status::stop(0, "File is empty.\n");
        }
        job.figures.input_size = size;
        return Status::ok();
    }

    // Reads count bytes of the header: false (after *status is set) when they are not all there.
    bool read_header(int channel, void* into, int32_t count, Status* status) {
        int got = file_read_block(channel, into, count);
        if (got < 0) *status = read_failure(job.params.input_name);
        else if (got != count) *status = damaged_table(job.params.input_name, "the file ends inside its header");
        return status->is_ok();
    }

    // The header read for the sort must be the one the job was described by: the records are
    // cut at the job's record length.
    Status check_job_record_length(int record_length) {
        if (record_length == job.params.record_length) return Status::ok();
        char what[96];
        std::snprintf(what, sizeof what, "its record length %d is not the job's %d", record_length, job.params.record_length);
        return damaged_table(job.params.input_name, what);
    }

    // The dBase headers: a dBase II header replaces the image in the block; a dBase III
    // header stays in front of the first buffer. Returns the capacity left for records.
    // A header that does not describe its file stops the run before anything is written.
    Result<int32_t> read_dbase_header(int channel, int32_t capacity) {
        unsigned kind = job.dbase_kind();
        header_records = -1;
        Status status;
        if (kind == 2) {
            if (!read_header(channel, job.params.dbase_header, dbase2_header_size, &status)) return status;
            MORVA_RETURN_IF_STOPPED(check_dbase_header(job.params.input_name, kind, job.params.dbase_header));
            MORVA_RETURN_IF_STOPPED(check_job_record_length(dbase2_record_length(job.params.dbase_header)));
            header_records = dbase_record_count(kind, job.params.dbase_header);
            job.set_input_bytes(dbase2_header_size);
            return capacity;
        }
        if (!is_dbase3_kind(kind) || channel == -1) return capacity;
        unsigned char* base = store.first_buffer_base();
        if (!read_header(channel, base, 32, &status)) return status;
        int32_t length = dbase3_header_length(base);
        MORVA_RETURN_IF_STOPPED(check_dbase3_header_length(job.params.input_name, length));
        if (capacity - length < job.params.record_length) return Status::stop(4, "Insufficient Memory!\n");
        if (!read_header(channel, base + 32, length - 32, &status)) return status;
        MORVA_RETURN_IF_STOPPED(check_dbase_header(job.params.input_name, kind, base));
        MORVA_RETURN_IF_STOPPED(check_job_record_length(dbase3_record_length(base)));
        header_records = dbase_record_count(kind, base);
        store.keep_header_in_front(length);
        job.params.dbase_header_length = (int16_t)length;
        job.set_input_bytes(length + 1);  // and the table's closing 0x1A
        return capacity - length;
    }

    // A table whose header counts other records than the file holds is sorted as it is: every
    // record present, and the output's header counts what was written.
    void warn_of_other_count(int64_t records) {
        if (header_records < 0 || header_records == records) return;
        std::fprintf(stderr, "Warning: the header of %s counts %lld records, the file holds %lld.\n", job.params.input_name,
                     (long long)header_records, (long long)records);
    }

    Status write_dbase_header(int channel, int64_t records) {
        const unsigned char* header = store.header_offset() > 0 ? store.first_buffer_base() : nullptr;
        return write_table_header(job, channel, header, store.header_offset(), records, job.params.output_name);
    }

    bool is_dbase_input() { return is_dbase_kind(job.dbase_kind()); }

    // The whole input is in memory: it goes straight to the output.
    Status write_output(WorkerPool& pool, const Comparator& comparator, int input, int32_t count) {
        if (input != -1) file_close(input);
        MORVA_RETURN_IF_STOPPED(check_output_file_space(job, job.params.output_name, job.input_bytes(), job.params.hard_disk_mode));
        int output = -1;
        MORVA_ASSIGN_OR_RETURN(output, create_output_or_fail(job, job.params.output_name));
        MORVA_RETURN_IF_STOPPED(write_dbase_header(output, count));
        int32_t written = 0;
        MORVA_ASSIGN_OR_RETURN(written, sort_and_write_chunk(job, comparator, pool, sort, loader, store.table(), count, output, job.params.output_name));
        if (output == -1) {
            user_output(job, nullptr, -1);
        } else {
            if (is_dbase_input()) {
                MORVA_RETURN_IF_STOPPED(write_or_fail(output, &end_of_data_mark, 1, job.params.output_name));
                MORVA_RETURN_IF_STOPPED(correct_table_count(job, output, count, written, job.params.output_name));
            }
            MORVA_RETURN_IF_STOPPED(close_output_or_fail(job, output, job.params.output_name));
            if (job.output_replaces_input()) {
                // Complete on disk: saved as merged, so that -R only puts it in place.
                job.params.job_state = job_state_merged;
                MORVA_RETURN_IF_STOPPED(save_parameters(job));
                MORVA_RETURN_IF_STOPPED(put_output_in_place(job, job.params.output_name));
            }
        }
        // Without progress lines there is no line to return over.
        std::fputs(progress_shown() ? "\rSort Complete.\n" : "Sort Complete.\n", stderr);
        return Status::ok();
    }

    // Delimited records are checked for their key fields once, as they enter: looked at on
    // the worker threads, then the few that lack one are warned about in input order. The
    // chunk's comparisons are quiet when no record has a numeric key field too long to align.
    void check_delimited_chunk(WorkerPool& pool, Comparator& comparator, int32_t count) {
        const RecordTable& table = store.table();
        std::atomic<unsigned> found{0};
        auto look = [&](int32_t lo, int32_t hi) {
            unsigned here = 0;
            for (int32_t k = lo; k <= hi; ++k) here |= check_key_fields(job, table.record(k));
            if (here != 0) found.fetch_or(here);
        };
        const int threads = pool.threads();
        constexpr int32_t least_piece = 16384;
        if (threads > 1 && count >= 4 * least_piece)
            pool.split(1, count, std::max<int32_t>(least_piece, count / (8 * threads)), look);
        else if (count > 0)
            look(1, count);
        if (found & key_field_missing)
            for (int32_t k = 1; k <= count; ++k) note_missing_key_fields(job, table.record(k));
        comparator.note_delimited_fields_fit((found & numeral_too_long) == 0);
    }

    // Loads the next chunk, counting the input's bytes in 64 bits.
    Result<int> load_next_chunk(WorkerPool& pool, Comparator& comparator, int input, int32_t* count, int32_t capacity) {
        int64_t bytes = job.input_bytes();
        int loaded = 0;
        MORVA_ASSIGN_OR_RETURN(loaded, loader.load_chunk(job, pool, count, capacity, input, job.params.record_length, &job.params.max_record_length, &bytes));
        job.set_input_bytes(bytes);
        if (job.params.record_length == -1) check_delimited_chunk(pool, comparator, *count);
        return loaded;
    }

    // The chunk plan in force, and the string count at which console input last had its chunks enlarged.
    struct ChunkGrowth {
        MemoryPlan plan;
        int grown_at;
    };

    // The run table holds max_strings strings: an input that would need more makes its chunks
    // larger. Called after `strings` strings with more input to come; true when the store was
    // obtained anew (job.figures.buffer_size is then the capacity of each buffer).
    Result<bool> enlarge_chunks(ChunkGrowth& growth, int strings, bool console_input) {
        const int left = max_strings - strings;
        if (left <= 0) return false;
        int64_t factor;
        if (console_input) {
            // Console input has no size: four times the chunk whenever half the strings left are used.
            if (strings - growth.grown_at < (max_strings - growth.grown_at) / 2) return false;
            growth.grown_at = strings;
            factor = 4;
        } else {
            // The strings so far tell the bytes a chunk takes; one string is kept spare for the
            // chunks' uneven ends.
            const int64_t per_string = job.input_bytes() / strings;
            const int64_t remaining = job.figures.input_size - job.input_bytes();
            const int64_t spare = left > 1 ? left - 1 : 1;
            if (per_string <= 0 || remaining <= per_string * (left - 1)) return false;
            factor = remaining / (per_string * spare) + 2;
        }
        // The record buffers grow to half the machine's memory at most; beyond it the job still
        // stops at the table's last string.
        const int64_t bytes = (int64_t)growth.plan.buffer_size * growth.plan.buffer_count;
        const int64_t most = machine_memory() / 2;
        if (bytes > 0 && factor > most / bytes) factor = most / bytes;
        if (factor < 2) return false;
        growth.plan = enlarged_plan(growth.plan, factor, job.params.record_length, console_input);
        store.set_share(growth.plan.share);
        const Status obtained =
            loader.obtain_keeping_unfinished_line(growth.plan.buffer_size, growth.plan.buffer_count, growth.plan.pointer_count);
        note_store_figures();
        MORVA_RETURN_IF_STOPPED(obtained);
        return true;
    }

    Status too_many_strings() {
        return Status::stop(4, "Too many strings: the input needs more than " + std::to_string(max_strings) +
                                   " sorted strings; give the sort more memory (-U).\n");
    }

    // A work file by the input's name would overwrite the input: at once for a level-1 file
    // (while the input is still being read), in the first pass for a level-2 one.
    Status refuse_input_among_work_files(int files) {
        if (is_console_name(job.params.input_name)) return Status::ok();
        for (int i = 1; i <= files; ++i) {
            for (int entry : {i, 9 + i}) {
                char name[file_name_size];
                job.params.file_names[entry].made_name(name);
                bool same = false;
                MORVA_ASSIGN_OR_RETURN(same, same_file(name, job.params.input_name));
                if (!same) continue;
                return Status::stop(4, std::string(job.params.input_name) +
                                           " is the input and also a work file of the sort; give the input another name.\n");
            }
        }
        return Status::ok();
    }

    // Every chunk becomes a string on a level-1 work file, dealt to the files in turn.
    Status write_strings(WorkerPool& pool, Comparator& comparator, int input, int32_t count, int32_t capacity, int loaded, const MemoryPlan& plan) {
        char drive[2];
        char other;
        if (job.params.input_name[0] == job.params.level1_drive) {
            drive[0] = job.params.level2_drive;
            other = job.params.level1_drive;
        } else {
            drive[0] = job.params.level1_drive;
            other = job.params.level2_drive;
        }
        drive[1] = 0;
        MORVA_RETURN_IF_STOPPED(check_work_space(job, drive, job.figures.input_size, job.params.hard_disk_mode));

        // A block without a work file count still deals its strings somewhere.
        if (job.params.work_file_count < 1 || job.params.work_file_count > 9) job.params.work_file_count = 9;
        const int files = job.params.work_file_count;
        int channels[10] = {0};
        for (int i = 1; i <= files; ++i) {
            job.params.file_names[i].set_drive(drive[0]);
            job.params.file_names[9 + i].set_drive(other);
        }
        MORVA_RETURN_IF_STOPPED(refuse_input_among_work_files(files));
        auto open_work_file = [&](int w) {
            if (handle_is_open(channels[w])) return Status::ok();
            job.params.file_names[w].mark_created();
            Result<int> made = create_own_or_fail(job.params.file_names[w].name());
            if (made.is_ok()) channels[w] = made.value();
            return made.status();
        };
        int strings = 0;
        int64_t records = 0;
        int w = 1;
        open_string_starts(&job.string_starts, files);
        ChunkGrowth growth{plan, 0};
        auto write_string = [&]() {
            if (strings == max_strings) return too_many_strings();
            MORVA_RETURN_IF_STOPPED(open_work_file(w));
            note_string_start(&job.string_starts, strings + 1, file_seek_end(channels[w]));
            // A unique job's string may hold fewer records than were read.
            Result<int32_t> written =
                sort_and_write_chunk(job, comparator, pool, sort, loader, store.table(), count, channels[w], job.params.file_names[w].name(), work_drive_text);
            if (!written.is_ok()) return written.status();
            job.params.run_table[++strings] = written.value();
            records += count;
            return Status::ok();
        };
        for (;;) {
            if (loaded == -1) {
                MORVA_RETURN_IF_STOPPED(open_work_file(w));
                if (count > 0) MORVA_RETURN_IF_STOPPED(write_string());
                break;
            }
            MORVA_RETURN_IF_STOPPED(write_string());
            w = w == files ? 1 : w + 1;
            bool enlarged = false;
            MORVA_ASSIGN_OR_RETURN(enlarged, enlarge_chunks(growth, strings, is_console_name(job.params.input_name)));
            if (enlarged) capacity = job.figures.buffer_size;
            MORVA_ASSIGN_OR_RETURN(loaded, load_next_chunk(pool, comparator, input, &count, capacity));
        }
        if (input != -1) file_close(input);
        job.params.string_count = (int16_t)strings;
        close_string_starts(&job.string_starts, strings);
        // The end mark closes each file; records of one byte go without it, since the merge
        // could not tell it from a record (a longer record length leaves it a lone byte over).
        const bool marked = job.params.record_length != 1;
        for (int i = 1; i <= files; ++i) {
            if (handle_is_open(channels[i])) {
                if (marked) MORVA_RETURN_IF_STOPPED(write_or_fail(channels[i], &end_of_data_mark, 1, job.params.file_names[i].name()));
                MORVA_RETURN_IF_STOPPED(close_or_fail(channels[i], job.params.file_names[i].name()));
            } else {
                job.params.file_names[i].clear_drive();
            }
        }
        std::printf("%s%ld records read.\n", progress_shown() ? clear_line_text : "", (long)records);
        warn_of_other_count(records);
        store_saved_replies(job);
        job.params.mode = 'M';
        return save_parameters(job);
    }

    Job& job;
    RecordStore store;
    RecordLoader loader;
    ChunkSort sort;
    // The record count the input table's header gives, read with the header (-1: no table).
    int64_t header_records = -1;
};

}  // namespace

Result<int> SortRun::run(WorkerPool& pool) {
    if (job.params.job_state == job_state_merged) {
        // A sort onto its input stopped once its output was complete: only the rename is left.
        MORVA_RETURN_IF_STOPPED(put_output_in_place(job, job.params.output_name));
        std::fputs("Sort Complete.\n", stderr);
        return 0;
    }
    const bool console_input = is_console_name(job.params.input_name);
    MORVA_RETURN_IF_STOPPED(measure_input());
    MemoryPlan plan;
    MORVA_ASSIGN_OR_RETURN(plan,
                           plan_memory(job, physical_memory(), job.figures.input_size, job.params.record_length, console_input));
    store.set_share(plan.share);
    const Status obtained = store.obtain(plan.buffer_size, plan.buffer_count, plan.pointer_count);
    note_store_figures();
    MORVA_RETURN_IF_STOPPED(obtained);
    int32_t capacity = job.figures.buffer_size;

    restore_saved_replies(job);
    job.params.max_record_length = job.params.record_length;
    int input = -1;
    MORVA_ASSIGN_OR_RETURN(input, open_or_fail(job.params.input_name));
    MORVA_ASSIGN_OR_RETURN(capacity, read_dbase_header(input, capacity));

    // The job's keys, bound once for the whole sort.
    Comparator comparator(job.params);
    int32_t count = 0;
    int loaded = 0;
    MORVA_ASSIGN_OR_RETURN(loaded, load_next_chunk(pool, comparator, input, &count, capacity));
    int result = 0;
    if (loaded == -1) {
        warn_of_other_count(count);
        MORVA_RETURN_IF_STOPPED(write_output(pool, comparator, input, count));
    } else {
        // The plan as memory allowed it, for chunks made larger later.
        const MemoryFigures& figures = job.figures;
        const MemoryPlan obtained_plan{figures.buffer_size, (int32_t)(figures.total_buffer_bytes / figures.buffer_size),
                                       store.slots(), plan.share};
        MORVA_RETURN_IF_STOPPED(write_strings(pool, comparator, input, count, capacity, loaded, obtained_plan));
        result = 1;
    }
    store.release();
    sort.area.release();
    return result;
}

Result<int> run_sort(Job& job, WorkerPool& pool) {
    SortRun sort_run(job);
    return sort_run.run(pool);
}

}  // namespace morva
