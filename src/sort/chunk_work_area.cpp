#include "sort/chunk_work_area.h"

#include "platform/memory.h"

namespace morva {

namespace {

void* area = nullptr;
int64_t area_bytes = 0;

}  // namespace

void* chunk_work_area(int64_t bytes) {
    if (bytes <= 0) return nullptr;
    if (area != nullptr && area_bytes >= bytes) return area;
    release_chunk_work_area();
    area = obtain_pages(bytes);
    area_bytes = area != nullptr ? bytes : 0;
    return area;
}

void release_chunk_work_area() {
    release_pages(area, area_bytes);
    area = nullptr;
    area_bytes = 0;
}

}  // namespace morva
