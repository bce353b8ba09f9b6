// Reading files ahead on a helper thread. A caller that takes each file's bytes in order
// gets them from blocks the helper has read already, so the system's reads overlap the
// caller's own work; the bytes a take returns are exactly those a read of the file at the
// same place would return.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class ReadAhead {
public:
    // Each file gets `depth` blocks of `block_size` bytes.
    ReadAhead(int block_size, int depth, int guard_bytes);
    ~ReadAhead();  // stops the helper; the files stay open
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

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
        std::vector<Block> blocks;  // a ring: `front` is the caller's, the helper fills after it
        int front = 0;
        int offset = 0;      // bytes of the front block already taken
        int filling = 0;     // the block the helper fills next
        bool ended = false;  // the helper has read the last block
    };

    void run();
    File* next_to_fill();

    const int block_size_;
    const int depth_;
    const int guard_bytes_;
    std::vector<std::unique_ptr<File>> files_;
    std::mutex lock_;
    std::condition_variable wake_helper_;
    std::condition_variable wake_caller_;
    bool stopping_ = false;
    std::thread helper_;
};
