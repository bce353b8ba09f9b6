// Reading files ahead on helper threads. A caller that takes each file's bytes in order
// gets them from blocks a helper has read already, so the system's reads overlap the
// caller's own work; the bytes a take returns are exactly those a read of the file at the
// same place would return.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace morva {

class ReadAhead {
public:
    // Each file gets `depth` blocks of `block_size` bytes; `helpers` threads read them, the
    // files dealt over them in turn.
    ReadAhead(int block_size, int depth, int guard_bytes, int helpers);
    ~ReadAhead();  // stops the helpers; the files stay open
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
    };

    void run(int helper);
    File* next_to_fill(int helper);
    void wake(const File& file) { wake_helpers_[(size_t)file.helper]->notify_one(); }

    const int block_size_;
    const int depth_;
    const int guard_bytes_;
    std::vector<std::unique_ptr<File>> files_;
    std::mutex lock_;
    std::vector<std::unique_ptr<std::condition_variable>> wake_helpers_;  // one a helper
    std::condition_variable wake_caller_;
    bool stopping_ = false;
    Prepare prepare_;
    std::vector<std::thread> helpers_;
};

}  // namespace morva
