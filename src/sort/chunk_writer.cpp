#include "sort/chunk_writer.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "disk/console_io.h"
#include "disk/file_layer.h"
#include "job/job.h"
#include "job/line_framing.h"
#include "job/parameters.h"
#include "job/sort_figures.h"
#include "platform/console.h"
#include "platform/worker_pool.h"
#include "sort/chunk_work_area.h"
#include "sort/equal_keys.h"
#include "sort/in_memory_sort.h"
#include "sort/record_loader.h"

namespace morva {

namespace {

constexpr int64_t preferred_staging = standard_buffer_size;
// The table's tail serves as staging up to this size: larger writes gain nothing, and a
// staging area that stays in the cache is filled and written out faster, without
// touching more memory than the sort already holds.
constexpr int64_t tail_staging_limit = (int64_t)1 << 20;
// Records are copied in sorted order, scattered over the buffers: their bytes are asked
// for this many records ahead.
constexpr int32_t prefetch_distance = 12;

// Asks for the cache lines of a record (and the next one, which a record may reach).
void prefetch_record(const unsigned char* record, bool two_lines) {
    __builtin_prefetch(record);
    if (two_lines) __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(record) + 64));
}

class Staging {
public:
    // floor: the longest record; tail_reserve: bytes kept free at the table's end.
    // device: the drive a failed write names.
    Staging(const RecordStore& store, const RecordTable& table, int32_t n, int64_t floor, int64_t tail_reserve, int channel, const char* device)
        : channel_(channel), device_(device) {
        if (floor < 1) floor = 1;
        if (floor > preferred_staging) return;
        int64_t size = preferred_staging;
        while (size >= floor && (allocated_ = static_cast<unsigned char*>(std::malloc((size_t)size))) == nullptr)
            size = size / 2 + size / 4 + size / 8;
        if (allocated_ == nullptr) return;
        start_ = allocated_;
        size_ = size;
        StagingRoom tail = store.staging_room(table, n, tail_reserve, tail_staging_limit);
        if (tail.bytes > size_) {
            std::free(allocated_);
            allocated_ = nullptr;
            start_ = tail.start;
            size_ = tail.bytes;
        }
    }
    ~Staging() { std::free(allocated_); }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;

    // Stages count bytes of data followed by the bytes of extra.
    void put(const unsigned char* data, int64_t count, const char* extra = "", int64_t extra_count = 0) {
        int64_t total = count + extra_count;
        if (start_ != nullptr && total <= size_) {
            if (fill_ + total > size_) flush();
            std::memcpy(start_ + fill_, data, (size_t)count);
            std::memcpy(start_ + fill_ + count, extra, (size_t)extra_count);
            fill_ += total;
            return;
        }
        // No staging, or a record longer than the staging area: write it as it stands.
        flush();
        write(data, count);
        write(reinterpret_cast<const unsigned char*>(extra), extra_count);
    }

    void flush() {
        write(start_, fill_);
        fill_ = 0;
    }

    // The first failed write, after which nothing more is written: the chunk stops with it.
    const Status& status() const { return status_; }

private:
    void write(const unsigned char* data, int64_t count) {
        if (count > 0 && status_.is_ok()) status_ = write_or_fail(channel_, data, (int)count, device_);
    }

    Status status_;
    int channel_;
    const char* device_;
    unsigned char* allocated_ = nullptr;
    unsigned char* start_ = nullptr;
    int64_t size_ = 0;
    int64_t fill_ = 0;
};

// The line end's length is a constant of each copy, so staging it costs no call per record.
template <int64_t line_end_bytes>
void stage_lines(Staging& staging, const RecordTable& table, int32_t n, const char* line_end) {
    for (int32_t k = 1; k <= n; ++k) {
        if (k + prefetch_distance <= n) prefetch_record(table.record(k + prefetch_distance), true);
        const unsigned char* record = table.record(k);
        staging.put(record, (int64_t)std::strlen(reinterpret_cast<const char*>(record)), line_end, line_end_bytes);
    }
}

// A large chunk on several threads: the workers gather batches of records into blocks of
// a ring, and the caller writes the blocks out in order, so the file gets the same bytes
// in writes of about a MiB. gather(k, at, ahead) copies record k as it is written to at
// and returns its bytes, at most longest. False (nothing written) when the chunk is
// written the plain way instead. A failed write is put in *status, and nothing more is written.
//
// The gatherers are started once and take the batches in turn; they and the writer hand
// blocks over through counters they watch and wait on with a HandOff, so while the output
// takes the writes at once the writer never has to wake a thread for a batch (hundreds of
// wake-ups cost the writer more than the writes), and while it is slow (a pipe read
// slowly) the waiting threads sleep. The writer gathers
// a batch itself when no gatherer has taken it yet, so it never waits on a thread that
// has not started.
constexpr int32_t batched_chunk = 16384;
constexpr int64_t batch_block = int64_t(1) << 20;
constexpr int most_blocks = 8;

template <typename Gather>
bool write_in_batches(WorkerPool& pool, ChunkWorkArea& work_area, int32_t n, int channel, const char* device, int64_t longest, Gather gather, Status* status) {
    const int threads = pool.threads();
    if (threads < 2 || n < batched_chunk || longest < 1 || longest > batch_block / 16) return false;
    const int blocks = threads < most_blocks ? threads : most_blocks;
    auto* area = static_cast<unsigned char*>(work_area.take(blocks * batch_block));
    if (area == nullptr) return false;
    const int32_t per_batch = (int32_t)(batch_block / longest);
    const int32_t batches = (int32_t)(((int64_t)n + per_batch - 1) / per_batch);
    struct Block {
        std::atomic<int32_t> holds{-1};  // the batch gathered into it, once its bytes are set
        int64_t bytes = 0;
    };
    std::vector<Block> ring((size_t)blocks);
    std::atomic<int32_t> next_batch{0};  // the first batch no thread has taken
    std::atomic<int32_t> written{0};     // batches written out
    HandOff hand_off;                    // notified as a block is filled or written out
    auto fill = [&](int32_t b) {
        Block& block = ring[(size_t)(b % blocks)];
        unsigned char* at = area + (int64_t)(b % blocks) * batch_block;
        const int32_t first = 1 + (int32_t)((int64_t)b * per_batch);
        const int32_t last = n - first < per_batch ? n : first + per_batch - 1;
        int64_t bytes = 0;
        for (int32_t k = first; k <= last; ++k) bytes += gather(k, at + bytes, k + prefetch_distance <= last);
        block.bytes = bytes;
        block.holds.store(b, std::memory_order_release);
        hand_off.notify();
    };
    WorkGroup gatherers;
    for (int g = 0; g < blocks - 1; ++g) {
        pool.submit(gatherers, [&] {
            for (int32_t b; (b = next_batch.fetch_add(1)) < batches;) {
                // The block is free once the batch before in it has been written.
                hand_off.wait([&] { return written.load(std::memory_order_acquire) > b - blocks; });
                fill(b);
            }
        });
    }
    for (int32_t b = 0; b < batches; ++b) {
        int32_t untaken = b;
        if (next_batch.compare_exchange_strong(untaken, b + 1)) fill(b);
        Block& block = ring[(size_t)(b % blocks)];
        hand_off.wait([&] { return block.holds.load(std::memory_order_acquire) == b; });
        if (status->is_ok()) *status = write_or_fail(channel, area + (int64_t)(b % blocks) * batch_block, (int)block.bytes, device);
        written.store(b + 1, std::memory_order_release);
        hand_off.notify();
    }
    pool.finish(gatherers);
    return true;
}

}  // namespace

Status write_lines(const Job& job, WorkerPool& pool, ChunkWorkArea& area, const RecordLoader& loader, const RecordTable& table,
                   int32_t n, int channel, int max_record_length, const char* device) {
    const bool lf = (job.params.options & option_lf_lines) != 0;
    const char* const line_end = lf ? "\n" : "\r\n";
    const int32_t end_bytes = lf ? 1 : 2;
    // The longest line is known unless it passed what max_record_length holds.
    if (!loader.lines_hold_nul() && max_record_length < INT16_MAX) {
        auto gather = [&](int32_t k, unsigned char* at, bool ahead) {
            if (ahead) prefetch_record(table.record(k + prefetch_distance), true);
            // One pass finds the line's end and copies it; the line end then covers its NUL.
            char* to = reinterpret_cast<char*>(at);
            const size_t length = (size_t)(stpcpy(to, reinterpret_cast<const char*>(table.record(k))) - to);
            std::memcpy(at + length, line_end, (size_t)end_bytes);
            return (int64_t)length + end_bytes;
        };
        Status written;
        if (write_in_batches(pool, area, n, channel, device, (int64_t)max_record_length + 2, gather, &written)) return written;
    }
    Staging staging(loader.store(), table, n, max_record_length, 64, channel, device);
    if (loader.lines_hold_nul()) {
        // Some line holds a NUL byte: every line's length comes from where it ended.
        for (int32_t k = 1; k <= n; ++k)
            staging.put(table.record(k), loader.line_length(table.record(k)), line_end, end_bytes);
    } else if (lf)
        stage_lines<1>(staging, table, n, "\n");
    else
        stage_lines<2>(staging, table, n, "\r\n");
    staging.flush();
    return staging.status();
}

Status write_fixed_records(WorkerPool& pool, ChunkWorkArea& area, const RecordStore& store, const RecordTable& table, int32_t n, int channel, int record_length, const char* device) {
    auto gather = [&](int32_t k, unsigned char* at, bool ahead) {
        if (ahead) prefetch_record(table.record(k + prefetch_distance), record_length > 64);
        std::memcpy(at, table.record(k), (size_t)record_length);
        return (int64_t)record_length;
    };
    Status written;
    if (write_in_batches(pool, area, n, channel, device, record_length, gather, &written)) return written;
    Staging staging(store, table, n, record_length, 0, channel, device);
    for (int32_t k = 1; k <= n; ++k) {
        if (k + prefetch_distance <= n) prefetch_record(table.record(k + prefetch_distance), record_length > 64);
        staging.put(table.record(k), record_length);
    }
    staging.flush();
    return staging.status();
}

Result<int32_t> sort_and_write_chunk(Job& job, const Comparator& comparator, WorkerPool& pool, ChunkSort& sort,
                                     const RecordLoader& loader, const RecordTable& table, int32_t n, int channel, const char* name, const char* device) {
    MemoryFigures& figures = job.figures;
    figures.chunk_percent_span = (int16_t)(job.consumed_percent() - figures.load_start_percent);
    print_progress("%s%3d%% Complete. ", clear_line_text, figures.load_start_percent);
    MORVA_RETURN_IF_STOPPED(sort_records(job, comparator, pool, table, n, sort));
    if (job.stable()) n = settle_equal_keys(comparator, loader.store(), table, n, job.unique());
    print_progress("\r%3d%% Complete.  %d records ", job.consumed_percent(), (int)n);
    const int record_length = job.params.record_length;
    if (channel == -1 && record_length > 0) {
        for (int32_t k = 1; k <= n; ++k) user_output(job, reinterpret_cast<const char*>(table.record(k)), record_length);
    } else if (channel == -1) {
        for (int32_t k = 1; k <= n; ++k) user_output_line(job, table.record(k), loader.line_length(table.record(k)));
    } else if (record_length > 0) {
        MORVA_RETURN_IF_STOPPED(write_fixed_records(pool, sort.area, loader.store(), table, n, channel, record_length, device));
    } else {
        MORVA_RETURN_IF_STOPPED(write_lines(job, pool, sort.area, loader, table, n, channel, job.params.max_record_length, device));
    }
    print_progress("written to %s.\r", name);
    // Without progress lines the count stays, as a line of its own.
    if (!progress_shown()) std::printf("%d records written to %s.\n", (int)n, name);
    return n;
}

}  // namespace morva
