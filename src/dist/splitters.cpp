/*
 * Cuts the input's order into ranges by sampling records at even distances, and tells the range of
 * a given record. choose_splitters sorts its samples and picks the cuts, write_splitters and
 * read_splitters carry them through a file, and range_of searches them. Sorting and searching both
 * use comes_before, so the splitters must stay in the order they were picked and be used with a
 * comparator that orders records the same way.
 */
#include "dist/splitters.h"

#include <algorithm>
#include <cstring>

#include "dist/record_frames.h"
#include "job/line_framing.h"
#include "job/parameters.h"
#include "keys/compare.h"
#include "platform/files.h"
#include "platform/host_files.h"

namespace morva {

namespace {

constexpr char splitter_magic[8] = {'M', 'V', 'S', 'P', 'L', 'I', 'T', '1'};
// Samples taken per range: enough that each range keeps within a few percent of the mean.
constexpr int64_t samples_per_range = 8192;
// The cap takes hold above 128 ranges (128 * 8192 is 1048576); at 999 ranges about 1049 samples
// are left for each.
constexpr int64_t most_samples = 1 << 20;

// Low byte first whatever the machine's own order, and get64 reads it back the same way: 0x0102 is
// stored as 02 01 and six zero bytes.
void put64(std::string& out, uint64_t value) {
    for (int k = 0; k < 8; ++k) out.push_back((char)(value >> (8 * k)));
}

uint64_t get64(const unsigned char* from) {
    uint64_t value = 0;
    for (int k = 7; k >= 0; --k) value = value << 8 | from[k];
    return value;
}

// The record that starts first at or after at, as the comparator takes it, read through a
// small window (grown for a long line); false when there is none there.
bool read_record_at(int handle, const InputLayout& layout, int64_t at, std::vector<unsigned char>* image,
                    int64_t* position, std::vector<unsigned char>* window) {
    if (layout.shape == RecordShape::fixed) {
        int64_t start = first_record_start(handle, layout, at);
        if (start + layout.record_length > layout.data_end) return false;
        image->resize((size_t)layout.record_length);
        if (file_read_full_at(handle, image->data(), layout.record_length, start) != layout.record_length) return false;
        *position = start;
        return true;
    }
    const int end_length = layout.lf ? 1 : 2;
    const int64_t from = at <= layout.data_start ? layout.data_start : at - end_length;
    // The window grows from 4 KiB by fours to 64 MiB, and each round reads again from the same
    // offset. A line that does not fit the last size gives no sample.
    for (size_t size = 4096; size <= ((size_t)1 << 26); size *= 4) {
        window->resize(size);
        int got = file_read_full_at(handle, window->data(), (int)size, from);
        if (got <= 0) return false;
        unsigned char* begin = window->data();
        unsigned char* stop = begin + got;
        if (at > layout.data_start) {
            unsigned char* end = find_line_end(begin, (size_t)got, layout.lf);
            if (end == nullptr) {
                if (got < (int)size) return false;
                continue;
            }
            begin = end + end_length;
        }
        if (begin >= stop && got < (int)size) return false;
        if (!layout.lf && begin < stop && *begin == end_of_data_mark) return false;
        unsigned char* end = find_line_end(begin, (size_t)(stop - begin), layout.lf);
        if (end == nullptr) {
            if (got == (int)size) continue;
            if (!layout.lf) return false;  // a last line without its CR LF is no record
            end = stop;
        }
        image->assign(begin, end);
        // The NUL gives a line the same form as the scanner's image, so samples and routed records
        // compare alike.
        image->push_back(0);
        *position = from + (begin - window->data());
        return true;
    }
    return false;
}

}  // namespace

bool comes_before(const Comparator& comparator, const unsigned char* a, int64_t pa, const unsigned char* b,
                  int64_t pb) {
    // A positive result of compare means a goes first, the reverse of memcmp. The position breaks
    // ties, so two records with equal keys still have one fixed order, and a record does not come
    // before itself.
    int order = comparator.compare(a, b);
    return order > 0 || (order == 0 && pa < pb);
}

std::vector<Splitter> choose_splitters(const Job& job, const Comparator& comparator, int handle, int ranges) {
    std::vector<Splitter> samples;
    const InputLayout layout = layout_of_file(job, handle, job.params.input_name);
    const int64_t span = layout.data_end - layout.data_start;
    if (ranges < 2 || span <= 0) return {};
    int64_t count = std::min<int64_t>(samples_per_range * ranges, most_samples);
    if (layout.shape == RecordShape::fixed) count = std::min<int64_t>(count, span / layout.record_length);
    if (count < 1) return {};
    samples.reserve((size_t)count);
    int64_t last = -1;
    std::vector<unsigned char> window;
    for (int64_t k = 0; k < count; ++k) {
        // A span of 1000 and 4 samples give offsets 0, 250, 500 and 750. The product is taken in
        // long double because span * k could overflow 64 bits for a huge file.
        int64_t at = layout.data_start + (int64_t)((long double)span * k / count);
        Splitter sample;
        if (!read_record_at(handle, layout, at, &sample.image, &sample.position, &window)) continue;
        // Several offsets inside one long line lead to the same next record; as the offsets rise,
        // comparing with the last position is enough to drop the repeats.
        if (sample.position <= last) continue;
        last = sample.position;
        samples.push_back(std::move(sample));
    }
    std::stable_sort(samples.begin(), samples.end(), [&comparator](const Splitter& x, const Splitter& y) {
        return comes_before(comparator, x.image.data(), x.position, y.image.data(), y.position);
    });
    std::vector<Splitter> splitters;
    if (samples.empty()) return splitters;
    // Ten samples and 3 ranges pick samples 3 and 6. With fewer samples than ranges one is picked
    // twice, as 2 samples and 4 ranges pick 0, 1 and 1, and the range between the equal splitters
    // gets no record.
    for (int r = 1; r < ranges; ++r) splitters.push_back(samples[(size_t)((int64_t)samples.size() * r / ranges)]);
    return splitters;
}

bool write_splitters(const std::string& path, int ranges, const std::vector<Splitter>& splitters) {
    std::string out(splitter_magic, sizeof splitter_magic);
    put64(out, (uint64_t)ranges);
    put64(out, splitters.size());
    for (const Splitter& s : splitters) {
        put64(out, (uint64_t)s.position);
        put64(out, s.image.size());
        out.append(reinterpret_cast<const char*>(s.image.data()), s.image.size());
    }
    std::string temporary = path + ".part";
    if (host_own_state(temporary) == OwnFile::own) host_remove(temporary);
    int handle = host_create_new(temporary);
    if (handle < 0) return false;
    // The bytes are synced before the rename, so that path does not come to name a file whose
    // contents are not yet on disk.
    bool written = file_write(handle, out.data(), (int)out.size()) == (int)out.size() && file_sync(handle);
    if (file_close(handle) != 0) written = false;
    if (!written || !host_rename(temporary, path)) {
        host_remove(temporary);
        return false;
    }
    return true;
}

bool read_splitters(const std::string& path, int* ranges, std::vector<Splitter>* splitters) {
    int handle = host_open_read(path);
    if (handle < 0) return false;
    std::string data;
    unsigned char block[65536];
    int got;
    while ((got = file_read(handle, block, sizeof block)) > 0) data.append(reinterpret_cast<char*>(block), (size_t)got);
    file_close(handle);
    if (got < 0 || data.size() < 24 || std::memcmp(data.data(), splitter_magic, 8) != 0) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    uint64_t range_count = get64(bytes + 8);
    uint64_t count = get64(bytes + 16);
    if (range_count < 1 || range_count > 999 || (count != 0 && count != range_count - 1)) return false;
    *ranges = (int)range_count;
    size_t at = 24;
    splitters->clear();
    for (uint64_t k = 0; k < count; ++k) {
        if (at + 16 > data.size()) return false;
        Splitter s;
        s.position = (int64_t)get64(bytes + at);
        uint64_t size = get64(bytes + at + 8);
        at += 16;
        // The size is compared with the bytes left, not added to at first, since a damaged size
        // could make that sum wrap round.
        if (size > data.size() - at) return false;
        s.image.assign(bytes + at, bytes + at + size);
        at += size;
        splitters->push_back(std::move(s));
    }
    // Bytes after the last splitter count as damage. By then *ranges and *splitters have been
    // changed, so a caller must not use them after a false.
    return at == data.size();
}

int range_of(const Comparator& comparator, const std::vector<Splitter>& splitters, const unsigned char* image,
             int64_t position) {
    // The number of splitters that come before the record.
    size_t low = 0, high = splitters.size();
    // Splitters below low come before the record, those from high on do not. With three splitters
    // and a record after the first two, mid 1 moves low to 2, mid 2 moves high to 2, and the range
    // is 2. A record that is itself a splitter falls in the range below it.
    while (low < high) {
        size_t mid = (low + high) / 2;
        if (comes_before(comparator, splitters[mid].image.data(), splitters[mid].position, image, position))
            low = mid + 1;
        else
            high = mid;
    }
    return (int)low;
}

}  // namespace morva
