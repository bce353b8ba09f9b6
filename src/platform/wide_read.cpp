#include "platform/wide_read.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/files.h"
#include "platform/system_calls.h"
#include "platform/worker_pool.h"

namespace morva {

namespace {

// Pieces are whole multiples of this, and no smaller than wide_read_piece.
constexpr int64_t piece_grain = 1 << 16;
constexpr int64_t wide_read_piece = 1 << 20;

struct Piece {
    int64_t from = 0;  // offset in the block
    int64_t size = 0;
    int64_t got = 0;
    int error = 0;  // errno of a failed read
};

void read_piece(int handle, unsigned char* block, off_t start, Piece& piece) {
    while (piece.got < piece.size) {
        const ssize_t n = file_read_at(handle, block + piece.from + piece.got, (size_t)(piece.size - piece.got),
                                       start + piece.from + piece.got);
        if (n < 0) {
            piece.error = errno;
            return;
        }
        if (n == 0) return;
        piece.got += n;
    }
}

}  // namespace

Result<int> read_wide_or_fail(WorkerPool& pool, int handle, void* buffer, int want, const char* name) {
    const int threads = pool.threads();
    struct stat st;
    off_t start = -1;
    if (threads < 2 || want < wide_read_least || system_calls().fstat(handle, &st) != 0 || !S_ISREG(st.st_mode) ||
        (start = system_calls().lseek(handle, 0, SEEK_CUR)) < 0)
        return read_or_fail(handle, buffer, want, name);

    int64_t size = (int64_t)want / (2 * threads);
    size = size < wide_read_piece ? wide_read_piece : (size + piece_grain - 1) / piece_grain * piece_grain;
    std::vector<Piece> pieces;
    for (int64_t from = 0; from < want; from += size) {
        Piece piece;
        piece.from = from;
        piece.size = want - from < size ? want - from : size;
        pieces.push_back(piece);
    }
    auto* block = static_cast<unsigned char*>(buffer);
    pool.split(0, (int32_t)pieces.size() - 1, 1, [&](int32_t a, int32_t b) {
        for (int32_t k = a; k <= b; ++k) read_piece(handle, block, start, pieces[(size_t)k]);
    });
    // The block holds the pieces up to the first one the file's end cut short; what a later
    // piece holds lies beyond that end (a file that grew meanwhile) and is not taken.
    int64_t total = 0;
    for (const Piece& piece : pieces) {
        if (piece.error != 0) {
            errno = piece.error;
            return read_failure(name);
        }
        total += piece.got;
        if (piece.got < piece.size) break;
    }
    if (system_calls().lseek(handle, start + (off_t)total, SEEK_SET) < 0) return read_failure(name);
    return (int)total;
}

}  // namespace morva
