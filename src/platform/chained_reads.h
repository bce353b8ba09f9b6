// An input read as several files one after another without copying them: a name whose
// reads run through parts (byte ranges of files, or bytes held here) in order. file_open_read,
// file_size and the reads, seeks and sizes of its handles (platform/files.h) take the name
// as given for the chain: its size is the sum of its parts, a read runs on across a part's
// end, and an offset maps onto the part that holds it. A part file is opened as a read
// reaches it; one that is shorter than its length when read makes the read fail (EIO).
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace morva {

struct ChainPart {
    std::string path;    // a host path; empty for the bytes below
    int64_t offset = 0;  // where the part begins in its file
    int64_t length = 0;
    std::string bytes;   // the part itself when path is empty
};

// From now on the name (as the job spells it) reads the parts, in order.
void read_input_from_chain(const char* name, std::vector<ChainPart> parts);
// The name reads its own file again (for tests).
void forget_input_chain(const char* name);

namespace chained {

// The handles of chains, one bit a descriptor: one load for the reads of every other handle.
constexpr int handle_bits = 1 << 16;
extern std::atomic<uint64_t> handle_set[handle_bits / 64];

// The routines platform/files.cpp hands a chain's names and handles to.
bool names_chain(const char* name, int64_t* size);
int open(const char* name);  // a handle, or -1 with errno set
ssize_t read(int handle, void* buffer, size_t count);
ssize_t read_at(int handle, void* buffer, size_t count, int64_t offset);
int64_t seek(int handle, int64_t offset, int whence);
int64_t size(int handle);
int close(int handle);

inline bool is_handle(int handle) {
    return handle >= 0 && handle < handle_bits &&
           (handle_set[handle / 64].load(std::memory_order_acquire) >> (handle % 64) & 1) != 0;
}

}  // namespace chained

}  // namespace morva
