/*
 * Hands out the held pages again while they suffice, else swaps them for larger ones.
 */
#include "sort/chunk_work_area.h"

#include "platform/memory.h"

namespace morva {

void* ChunkWorkArea::take(int64_t bytes) {
    if (bytes <= 0) return nullptr;
    if (area_ != nullptr && bytes_ >= bytes) return area_;
    // Released first, so old and new pages are never held together.
    release();
    area_ = obtain_pages(bytes);
    bytes_ = area_ != nullptr ? bytes : 0;
    return area_;
}

void ChunkWorkArea::release() {
    release_pages(area_, bytes_);
    area_ = nullptr;
    bytes_ = 0;
}

}  // namespace morva
