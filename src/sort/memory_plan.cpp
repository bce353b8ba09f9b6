#include "sort/memory_plan.h"

#include <cstdio>

#include <string>

#include "job/job.h"
#include "job/parameters.h"
#include "sort/record_store.h"

namespace morva {

namespace {

constexpr int default_percent = 36;
// The loader enters at most record_store.record_limit() records (slots - 2).
constexpr int32_t smallest_pointer_count = 3;
constexpr int32_t console_line_room = 4096;

const MemoryPlan start_plan = {standard_buffer_size, 16, 256003, int64_t(standard_buffer_size) * 16 + 4 * 256003};

// The largest record buffer (its guard follows it) and the most pointer slots of one chunk.
// A machine of less than 2 GB never plans beyond either.
constexpr int64_t largest_buffer = INT32_MAX - record_guard_bytes - 64;
constexpr int64_t most_pointers = int64_t(1) << 30;

// A chunk of bytes in about `count` buffers, more (up to the store's slots) where one buffer
// would pass the largest; a fixed-length record never straddles two buffers.
MemoryPlan spread(int64_t bytes, int64_t pointers, int count, int64_t length) {
    int64_t per_buffer = (bytes + count - 1) / count;
    int64_t largest = length > 0 ? largest_buffer / length * length : largest_buffer;
    if (per_buffer > largest) {
        per_buffer = largest;
        int64_t needed = (bytes + largest - 1) / largest;
        count = (int)(needed < record_buffer_slots ? needed : record_buffer_slots);
    }
    MemoryPlan plan;
    plan.buffer_count = count;
    plan.buffer_size = (int32_t)per_buffer;
    plan.pointer_count = (int32_t)(pointers < most_pointers ? pointers : most_pointers);
    return plan;
}

// The sort's share of memory from -U / -F: a percentage of the memory figure, or the bytes
// a setting in kilobytes (above 100) comes to, used as it stands.
struct Share {
    int percent = default_percent;
    int64_t bytes = -1;  // -1: by percent
};

Share share_of_memory(const Job& job, int64_t memory, bool speak = true) {
    const int32_t use_memory = job.figures.use_memory, leave_free = job.figures.leave_free;
    Share share;
    int64_t percent = default_percent;
    if (use_memory >= 0) {
        if (use_memory <= 100) {
            percent = use_memory;
        } else if ((int64_t)use_memory * 1024 > memory) {
            if (speak)
                std::fprintf(stderr, "%dK bytes of memory is not available, using %lldK.\n", (int)use_memory,
                             (long long)((memory / 102400) * 99));
            percent = 99;
        } else {
            share.bytes = (int64_t)use_memory * 1024;
        }
    } else if (leave_free >= 0) {
        if (leave_free <= 100) {
            percent = 100 - leave_free;
        } else if (memory < (int64_t)leave_free * 1024) {
            if (speak) std::fprintf(stderr, "Not enough memory to leave %dK free, using defaults.\n", (int)leave_free);
            percent = default_percent;
        } else {
            share.bytes = memory - (int64_t)leave_free * 1024;
        }
    }
    if (percent < 0 || percent > 100) percent = default_percent;
    share.percent = (int)percent;
    return share;
}

// M, two thirds of the share: the record buffers' part of it.
int64_t sort_memory_of(int64_t memory, const Share& share) {
    return share.bytes >= 0 ? share.bytes * 2 / 3 : (memory * 2 / 300) * share.percent;
}

// The bytes announced as the sort's.
int64_t announced_share(int64_t memory, const Share& share) {
    return share.bytes >= 0 ? share.bytes : (memory / 100) * share.percent;
}

MemoryPlan plan_for(int64_t sort_memory, int64_t size, int64_t length, bool console_input) {
    MemoryPlan plan;
    if (!console_input && sort_memory > size) {
        int64_t bytes = length > 0 ? size + length + 1 : size + 1;
        if (bytes <= largest_buffer) return spread(bytes, bytes / 8 + 64, 1, length);
        // An input beyond one buffer: lines in sixteen buffers, with room for the part of
        // a line each buffer hands on to the next.
        if (length > 0) return spread(bytes, size / length + 5, 1, length);
        return spread(bytes + bytes / 15, bytes / 8 + 64, 16, length);
    } else if (length > 0) {
        int64_t share = sort_memory + sort_memory / 2;
        int64_t pointers = share / (length + 4);
        if (!console_input && pointers > size / length + 5) pointers = size / length + 5;
        int64_t bytes = pointers * length;
        if (!console_input && bytes < size && size < 2 * bytes) {
            pointers = (size / length) / 2 + 5;
            bytes = pointers * length;
        }
        // Console records go into the first buffer alone.
        if (console_input && bytes > largest_buffer) {
            bytes = largest_buffer / length * length;
            pointers = bytes / length + 5;
        }
        return spread(bytes, pointers, 1, length);
    } else {
        if (!console_input && sort_memory + sort_memory / 4 < size && size < 2 * sort_memory)
            sort_memory = size / 2 + 1024;
        plan.buffer_count = 16;
        plan.pointer_count = (int32_t)(sort_memory / 8 < most_pointers ? sort_memory / 8 : most_pointers);
        plan.buffer_size = (int32_t)(sort_memory / 16 < largest_buffer ? sort_memory / 16 : largest_buffer);
    }
    return plan;
}

bool holds_one_record(const MemoryPlan& plan, int record_length, bool console_input) {
    return plan.buffer_size >= smallest_record_buffer(record_length, console_input) &&
           plan.pointer_count >= smallest_pointer_count;
}

// The least share in bytes whose plan holds one record. A plan's buffer and table grow with
// its memory (an input that fits always gets room for itself), so it is found by halving.
int64_t least_share(int64_t size, int record_length, bool console_input) {
    int64_t low = 0, high = 64 * ((int64_t)smallest_record_buffer(record_length, console_input) + 64);
    while (low < high) {
        const int64_t middle = (low + high) / 2;
        const Share share{default_percent, middle};
        if (holds_one_record(plan_for(sort_memory_of(0, share), size, record_length, console_input), record_length,
                             console_input))
            high = middle;
        else
            low = middle + 1;
    }
    return high;
}

// A share given in kilobytes is used as it stands: one too small for the job is refused
// (a share of defaults would not be the memory asked for). The parameter file is kept.
// No job needs more than 97K (console lines), so today only -F comes this low.
Status refuse_share(const Job& job, int64_t memory, int64_t least) {
    const int32_t use_memory = job.figures.use_memory, leave_free = job.figures.leave_free;
    const std::string needed = std::to_string((least + 1023) / 1024);
    if (use_memory >= 0)
        return Status::stop(4, std::to_string((int)use_memory) + "K bytes of memory is less than the " + needed +
                                   "K this job needs.\n");
    return Status::stop(4, "Not enough memory to leave " + std::to_string((int)leave_free) + "K free: " +
                               std::to_string((memory - (int64_t)leave_free * 1024) / 1024) + "K is less than the " +
                               needed + "K this job needs.\n");
}

}  // namespace

int32_t smallest_record_buffer(int record_length, bool console_input) {
    if (console_input) return (record_length > 0 ? record_length : console_line_room) + 1;
    return record_length > 0 ? record_length : 2;
}

MemoryPlan enlarged_plan(const MemoryPlan& plan, int64_t factor, int record_length, bool console_input) {
    int64_t bytes = (int64_t)plan.buffer_size * plan.buffer_count * factor;
    int64_t pointers = (int64_t)plan.pointer_count * factor;
    const int64_t unit = record_length > 0 ? record_length : 1;
    if (console_input && bytes > largest_buffer) bytes = largest_buffer / unit * unit;
    MemoryPlan larger = spread(bytes, pointers, console_input ? 1 : plan.buffer_count, record_length);
    larger.share = plan.share * factor;
    return larger;
}

int64_t longest_line_taken(const Job& job, int64_t memory, int record_length) {
    if (memory <= 0) return start_plan.buffer_size;
    Share share = share_of_memory(job, memory, false);
    const int64_t endless = INT64_MAX / 4;
    auto holds = [&](const Share& tried) {
        return holds_one_record(plan_for(sort_memory_of(memory, tried), endless, record_length, false), record_length,
                                false);
    };
    if (!holds(share)) share = Share{};
    if (!holds(share)) return start_plan.buffer_size;
    return sort_memory_of(memory, share);
}

Result<MemoryPlan> plan_memory(const Job& job, int64_t memory, int64_t size_of_input, int record_length, bool console_input) {
    if (memory <= 0) return start_plan;
    Share share = share_of_memory(job, memory);
    MemoryPlan plan = plan_for(sort_memory_of(memory, share), size_of_input, record_length, console_input);
    if (!holds_one_record(plan, record_length, console_input)) {
        if (share.bytes >= 0) return refuse_share(job, memory, least_share(size_of_input, record_length, console_input));
        std::fputs("Memory setting too small, using defaults.\n", stderr);
        share = Share{};
        plan = plan_for(sort_memory_of(memory, share), size_of_input, record_length, console_input);
    }
    const int64_t announced = announced_share(memory, share);
    std::fprintf(stderr, "%ld bytes available for all tasks.  %ld bytes will be used by sort.\n", (long)memory,
                 (long)announced);
    // A machine too small even for the default share sorts with the start values.
    if (!holds_one_record(plan, record_length, console_input)) return start_plan;
    plan.share = announced;
    return plan;
}

}  // namespace morva
