#include "disk/read_ahead.h"

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/threads.h"

namespace morva {

ReadAhead::ReadAhead(WorkerPool& pool, int block_size, int depth, int guard_bytes, int helpers)
    : block_size_(block_size), depth_(depth), guard_bytes_(guard_bytes), pool_(pool) {
    const int count = helpers > 0 ? helpers : 1;
    for (int k = 0; k < count; ++k) wake_helpers_.push_back(std::make_unique<Wake>());
    for (int k = 0; k < count; ++k) helpers_.push_back(pool_.start_helper([this, k] { run(k); }));
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        for (auto& wake : wake_helpers_) wake->changes.fetch_add(1, std::memory_order_release);
    }
    for (auto& wake : wake_helpers_) wake->hand_off.notify();
    for (const WorkerPool::Helper& helper : helpers_) pool_.join_helper(helper);
}

// Called with the lock held, after a change that may give the file's helper a block to fill.
void ReadAhead::wake(const File& file) {
    Wake& wake = *wake_helpers_[(size_t)file.helper];
    wake.changes.fetch_add(1, std::memory_order_release);
    wake.hand_off.notify();
}

void ReadAhead::wait_for_front(File& file, std::unique_lock<std::mutex>& hold) {
    if (file.filled.load(std::memory_order_relaxed) > file.passed) return;
    hold.unlock();
    filled_.wait([&] { return file.filled.load(std::memory_order_acquire) > file.passed; });
    hold.lock();
}

int ReadAhead::add(int handle) {
    auto file = std::make_unique<File>();
    file->handle = handle;
    file->blocks.resize((size_t)depth_);
    for (Block& block : file->blocks) {
        size_t size = (size_t)headroom + (size_t)block_size_ + (size_t)guard_bytes_;
        block.room.reset(new unsigned char[size]);
        std::memset(block.room.get() + size - (size_t)guard_bytes_, 0, (size_t)guard_bytes_);
    }
    std::lock_guard<std::mutex> hold(lock_);
    file->number = (int)files_.size();
    file->helper = file->number % (int)wake_helpers_.size();
    wake(*file);
    files_.push_back(std::move(file));
    return (int)files_.size() - 1;
}

// The file whose next block is empty and that has the fewest blocks waiting: the one its
// caller will run out of first. Called with the lock held.
ReadAhead::File* ReadAhead::next_to_fill(int helper) {
    File* best = nullptr;
    int best_waiting = depth_;
    for (auto& file : files_) {
        const Block& next = file->blocks[(size_t)file->filling];
        if (file->helper != helper || file->ended || next.full || next.lent) continue;
        int waiting = 0;
        for (const Block& block : file->blocks) waiting += block.full ? 1 : 0;
        if (best == nullptr || waiting < best_waiting) {
            best = file.get();
            best_waiting = waiting;
        }
    }
    return best;
}

void ReadAhead::run(int helper) {
    Wake& wake = *wake_helpers_[(size_t)helper];
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        File* file = next_to_fill(helper);
        if (stopping_) return;
        if (file == nullptr) {
            // Read under the lock after the look, so a change made after it is seen.
            const long seen = wake.changes.load(std::memory_order_relaxed);
            hold.unlock();
            wake.hand_off.wait([&] { return wake.changes.load(std::memory_order_acquire) != seen; });
            hold.lock();
            continue;
        }
        Block& block = file->blocks[(size_t)file->filling];
        const int filling = file->filling;
        int handle = file->handle;
        hold.unlock();
        // The block is the helper's until it is marked full: the caller never looks at it.
        int got = 0, error = 0;
        while (got < block_size_) {
            int n = file_read(handle, block.data() + got, block_size_ - got);
            if (n < 0) {
                error = errno != 0 ? errno : EIO;
                break;
            }
            if (n == 0) break;
            got += n;
        }
        if (error == 0 && prepare_) prepare_(file->number, filling, block.data(), got);
        hold.lock();
        block.size = got;
        block.error = error;
        block.last = error != 0 || got < block_size_;
        block.full = true;
        if (block.last) file->ended = true;
        file->filling = (file->filling + 1) % depth_;
        file->filled.fetch_add(1, std::memory_order_release);
        filled_.notify();
    }
}

int ReadAhead::take(int number, unsigned char* buffer, int want) {
    std::unique_lock<std::mutex> hold(lock_);
    File& file = *files_[(size_t)number];
    int got = 0;
    while (got < want) {
        Block& block = file.blocks[(size_t)file.front];
        wait_for_front(file, hold);
        int piece = block.size - file.offset;
        if (piece > want - got) piece = want - got;
        if (piece > 0) {
            // The block is the caller's while it is full: the helper does not touch it.
            hold.unlock();
            std::memcpy(buffer + got, block.data() + file.offset, (size_t)piece);
            hold.lock();
            got += piece;
            file.offset += piece;
        }
        if (file.offset < block.size) break;  // want is met
        if (block.last) {
            if (block.error != 0) {
                errno = block.error;
                return -1;
            }
            break;  // the end of the file: the block stays, so later takes bring nothing
        }
        block.full = false;
        file.offset = 0;
        file.front = (file.front + 1) % depth_;
        ++file.passed;
        wake(file);
    }
    return got;
}

bool ReadAhead::lend(int number, Lent* lent) {
    std::unique_lock<std::mutex> hold(lock_);
    File& file = *files_[(size_t)number];
    Block& block = file.blocks[(size_t)file.front];
    wait_for_front(file, hold);
    if (block.error != 0) {
        errno = block.error;
        return false;
    }
    *lent = Lent{block.data(), block.size, block.last, file.front};
    if (block.last) return true;  // the end: the block stays, so a later lend brings it again
    block.full = false;
    block.lent = true;
    file.front = (file.front + 1) % depth_;
    ++file.passed;
    return true;
}

void ReadAhead::give_back(int number, int index) {
    std::lock_guard<std::mutex> hold(lock_);
    Block& block = files_[(size_t)number]->blocks[(size_t)index];
    if (!block.lent) return;
    block.lent = false;
    wake(*files_[(size_t)number]);
}

}  // namespace morva
