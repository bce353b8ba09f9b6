// The pages a chunk's sort and then its writer work in: the sort's keyed entries, and
// after them the blocks the writer gathers records into. One area serves both in turn and
// is kept from chunk to chunk, so a sort in many chunks does not map, fault in and give
// back fresh pages for every chunk (page faults on several threads at once contend).
// What is resident is never more than the larger of the two needs, as when each took its
// own pages.
#pragma once
#include <cstdint>

namespace morva {

class ChunkWorkArea {
public:
    ChunkWorkArea() = default;
    ~ChunkWorkArea() { release(); }
    ChunkWorkArea(const ChunkWorkArea&) = delete;
    ChunkWorkArea& operator=(const ChunkWorkArea&) = delete;

    // At least bytes of the area (its contents undefined), or nullptr when memory does not
    // allow it. A larger need replaces the area. Not for two users at once.
    void* take(int64_t bytes);

    // Gives the area back to the system (at the end of the chunk phase).
    void release();

private:
    void* area_ = nullptr;
    int64_t bytes_ = 0;
};

}  // namespace morva
