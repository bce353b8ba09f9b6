/*
 * Serves a name whose contents are several parts laid end to end. One table maps names to chains,
 * and opening a name enters a handle in a second table under a real descriptor number, by which
 * the later calls find their state. One mutex guards both tables and stays held during part reads,
 * so reads of different handles take turns. A read turns its chain offset into a part and an
 * offset within it, and goes on until the count is met, the chain ends or a part gives nothing.
 */
#include "platform/chained_reads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/system_calls.h"

namespace morva {

namespace {

const SystemCalls& sys() { return system_calls(); }

struct Chain {
    std::vector<ChainPart> parts;
    // One entry more than parts: lengths 10 and 5 give 0, 10, 15, so starts[k + 1] is where part k
    // ends.
    std::vector<int64_t> starts;  // by part: its first byte in the chain; then the chain's size
};

// One open handle of a chain: its position, and the part file open for its reads.
struct ChainHandle {
    // Shared with the name table, so forgetting or replacing the name leaves an open handle on the
    // parts it began with.
    std::shared_ptr<const Chain> chain;
    int64_t position = 0;
    size_t open_part = 0;
    // -1 while no part file is open; open_part counts only when this is not -1.
    int part_handle = -1;
};

std::mutex chains_lock;
std::map<std::string, std::shared_ptr<const Chain>> chains;  // by the name as the job spells it
std::map<int, ChainHandle> handles;

// The part that holds byte at of the chain (the number of parts at its end).
size_t part_at(const Chain& chain, int64_t at) {
    // Binary search for the first part that ends beyond at: with starts 0, 10, 15, byte 9 gives
    // part 0 and byte 10 part 1. A part of length 0 ends where it begins and is passed over.
    size_t lo = 0, hi = chain.parts.size();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (chain.starts[mid + 1] <= at) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// Reads from one part, at most count bytes at its offset within: the bytes read, 0 when the
// part is shorter than it was said to be (errno EIO), -1 on a failed read.
ssize_t read_part(ChainHandle& handle, size_t k, unsigned char* into, size_t count, int64_t within) {
    const ChainPart& part = handle.chain->parts[k];
    if (part.path.empty()) {
        // The caller limits count to what is left of the part, so copy delivers exactly count
        // bytes.
        part.bytes.copy(reinterpret_cast<char*>(into), count, (size_t)within);
        return (ssize_t)count;
    }
    // The part file stays open between calls, so reading on within a part opens it once. Moving to
    // another part closes the old file first: a handle holds at most one.
    if (handle.part_handle < 0 || handle.open_part != k) {
        if (handle.part_handle >= 0) sys().close(handle.part_handle);
        handle.part_handle = sys().open(part.path.c_str(), O_RDONLY | O_CLOEXEC, 0);
        handle.open_part = k;
        if (handle.part_handle < 0) return -1;
    }
    ssize_t got;
    do got = sys().read_at(handle.part_handle, into, count, (off_t)(part.offset + within));
    while (got < 0 && errno == EINTR);
    if (got == 0) errno = EIO;
    return got;
}

ssize_t read_chain(ChainHandle& handle, void* buffer, size_t count, int64_t at) {
    const Chain& chain = *handle.chain;
    const int64_t size = chain.starts.back();
    auto* into = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < count && at < size) {
        const size_t k = part_at(chain, at);
        const int64_t within = at - chain.starts[k];
        const int64_t left = chain.parts[k].length - within;
        // No request crosses a part's end. With parts of 10 and 5 bytes, 10 bytes asked for at 8
        // are read as 2 and then 5, and 7 is returned.
        const size_t want = (int64_t)(count - done) < left ? count - done : (size_t)left;
        ssize_t got = read_part(handle, k, into + done, want, within);
        // Bytes already gathered are returned before the failure; a caller that reads on from
        // there meets it with done at 0 and gets -1.
        if (got <= 0) return done > 0 ? (ssize_t)done : -1;
        done += (size_t)got;
        at += got;
    }
    return (ssize_t)done;
}

ChainHandle* find_handle(int handle) {
    auto found = handles.find(handle);
    return found == handles.end() ? nullptr : &found->second;
}

}  // namespace

namespace chained {
std::atomic<uint64_t> handle_set[handle_bits / 64];
}

void read_input_from_chain(const char* name, std::vector<ChainPart> parts) {
    auto chain = std::make_shared<Chain>();
    chain->starts.push_back(0);
    for (ChainPart& part : parts) {
        // Bytes held in memory set the length themselves, whatever length the caller gave.
        if (part.path.empty()) part.length = (int64_t)part.bytes.size();
        chain->starts.push_back(chain->starts.back() + part.length);
    }
    chain->parts = std::move(parts);
    std::lock_guard<std::mutex> hold(chains_lock);
    chains[name] = std::move(chain);
}

void forget_input_chain(const char* name) {
    std::lock_guard<std::mutex> hold(chains_lock);
    chains.erase(name);
}

namespace chained {

bool names_chain(const char* name, int64_t* size) {
    std::lock_guard<std::mutex> hold(chains_lock);
    auto found = chains.find(name);
    if (found == chains.end()) return false;
    if (size != nullptr) *size = found->second->starts.back();
    return true;
}

int open(const char* name) {
    std::shared_ptr<const Chain> chain;
    {
        std::lock_guard<std::mutex> hold(chains_lock);
        auto found = chains.find(name);
        if (found == chains.end()) {
            errno = ENOENT;
            return -1;
        }
        // The shared pointer is copied so that the lock can be let go before the system's open.
        chain = found->second;
    }
    // A descriptor of its own keeps the handle's number from any other file.
    int handle = sys().open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
    if (handle < 0) return -1;
    // handle_set has no bit for such a number, so is_handle could not recognise it.
    if (handle >= handle_bits) {
        sys().close(handle);
        errno = EMFILE;
        return -1;
    }
    std::lock_guard<std::mutex> hold(chains_lock);
    handles[handle] = ChainHandle{std::move(chain), 0, 0, -1};
    // Handle 70 is bit 6 of word 1.
    handle_set[handle / 64].fetch_or(uint64_t(1) << (handle % 64));
    return handle;
}

ssize_t read(int handle, void* buffer, size_t count) {
    std::lock_guard<std::mutex> hold(chains_lock);
    ChainHandle* chain = find_handle(handle);
    if (chain == nullptr) {
        errno = EBADF;
        return -1;
    }
    ssize_t got = read_chain(*chain, buffer, count, chain->position);
    // A failed read leaves the position where it was.
    if (got > 0) chain->position += got;
    return got;
}

ssize_t read_at(int handle, void* buffer, size_t count, int64_t offset) {
    std::lock_guard<std::mutex> hold(chains_lock);
    ChainHandle* chain = find_handle(handle);
    if (chain == nullptr || offset < 0) {
        errno = chain == nullptr ? EBADF : EINVAL;
        return -1;
    }
    return read_chain(*chain, buffer, count, offset);
}

int64_t seek(int handle, int64_t offset, int whence) {
    std::lock_guard<std::mutex> hold(chains_lock);
    ChainHandle* chain = find_handle(handle);
    if (chain == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Any whence other than SEEK_END and SEEK_CUR counts from the start.
    const int64_t base = whence == SEEK_END ? chain->chain->starts.back() : whence == SEEK_CUR ? chain->position : 0;
    if (base + offset < 0) {
        errno = EINVAL;
        return -1;
    }
    // A position past the end is accepted; a read there returns 0.
    chain->position = base + offset;
    return chain->position;
}

int64_t size(int handle) {
    std::lock_guard<std::mutex> hold(chains_lock);
    ChainHandle* chain = find_handle(handle);
    if (chain == nullptr) {
        errno = EBADF;
        return -1;
    }
    return chain->chain->starts.back();
}

int close(int handle) {
    std::lock_guard<std::mutex> hold(chains_lock);
    ChainHandle* chain = find_handle(handle);
    if (chain == nullptr) {
        errno = EBADF;
        return -1;
    }
    if (chain->part_handle >= 0) sys().close(chain->part_handle);
    handles.erase(handle);
    // The entry and the bit go before the descriptor is closed, since the system may give the
    // number to another file as soon as it is free.
    handle_set[handle / 64].fetch_and(~(uint64_t(1) << (handle % 64)));
    return sys().close(handle);
}

}  // namespace chained

}  // namespace morva
