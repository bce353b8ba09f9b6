// Reading files ahead on helper threads of the run's pool. A caller that takes each file's
// bytes in order gets them from blocks a helper has read already, so the system's reads
// overlap the caller's own work; the bytes a take returns are exactly those a read of the
// file at the same place would return. The caller and the helpers wait for each other as
// every thread of the pool waits: a moment's look, then sleep (HandOff).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/worker_pool.h"

namespace morva {

class ReadAhead {
public:
    // Each file gets `depth` blocks of `block_size` bytes; `helpers` helper threads of pool
    // read them, the files dealt over them in turn.
    ReadAhead(WorkerPool& pool, int block_size, int depth, int guard_bytes, int helpers);
    ~ReadAhead();  // stops the helpers and waits for them; the files stay open
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Work the helper does on each block it has read, before the caller gets it (the data
    // and its size; the file's number and the block's). Set before the first add.
    using Prepare = std::function<void(int file, int block, unsigned char* data, int size)>;
    void set_prepare(Prepare prepare) { prepare_ = std::move(prepare); }

    // Adds a file, read from its current position on; returns its number for take.
    int add(int handle);

    // Copies the next bytes of file `file`, up to want, into buffer; fewer only at the
    // end of the file. -1, with errno set, once the caller has taken every byte before a
    // read that failed in the helper.
    int take(int file, unsigned char* buffer, int want);

    // The other way to take a file's bytes (not mixed with take on one file): whole blocks,
    // lent in their order. Each has `headroom` bytes before its data that the caller may
    // write (to put a record cut by the block before in front of it) and zeroed guard bytes
    // after block_size. A block stays the caller's until given back, so two can be held.
    struct Lent {
        unsigned char* data;
        int size;   // fewer than block_size only at the end of the file
        bool last;  // the file ends with it
        int block;  // for give_back
    };
    // Waits for the next block; false, with errno set, when its read failed.
    bool lend(int file, Lent* lent);
    void give_back(int file, int block);
    static constexpr int headroom = 64 * 1024;

private:
    struct Block {
        std::unique_ptr<unsigned char[]> room;  // headroom, block_size bytes, guard
        unsigned char* data() const { return room.get() + headroom; }
        int size = 0;        // bytes held
        bool full = false;   // read and not yet used up
        bool lent = false;   // the caller's until given back
        bool last = false;   // the file ends with this block (or its read failed)
        int error = 0;       // errno of a failed read
    };
    struct File {
        int handle;
        int number = 0;
        int helper = 0;      // the helper that reads it
        std::vector<Block> blocks;  // a ring: `front` is the caller's, the helper fills after it
        int front = 0;
        int offset = 0;      // bytes of the front block already taken
        int filling = 0;     // the block the helper fills next
        bool ended = false;  // the helper has read the last block
        // Blocks filled and blocks the caller has gone past, for a caller waiting without
        // the lock: the front block is full while filled > passed.
        std::atomic<long> filled{0};
        long passed = 0;
    };
    // What a helper waits on: the changes that may give it a block to fill.
    struct Wake {
        std::atomic<long> changes{0};
        HandOff hand_off;
    };

    void run(int helper);
    File* next_to_fill(int helper);
    void wake(const File& file);
    // Waits, the lock let go meanwhile, until the front block of file is full.
    void wait_for_front(File& file, std::unique_lock<std::mutex>& hold);

    const int block_size_;
    const int depth_;
    const int guard_bytes_;
    std::vector<std::unique_ptr<File>> files_;
    WorkerPool& pool_;
    std::mutex lock_;
    std::vector<std::unique_ptr<Wake>> wake_helpers_;  // one a helper
    HandOff filled_;  // notified as a block is filled
    bool stopping_ = false;
    Prepare prepare_;
    std::vector<WorkerPool::Helper> helpers_;
};

}  // namespace morva
