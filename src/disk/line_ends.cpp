#include "disk/line_ends.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "job/parameters.h"
#include "platform/files.h"

namespace morva {

namespace {

// Whether a file's first bytes are those of a gzip, bzip2, xz or zstd stream.
bool begins_compressed(const unsigned char* head, int got) {
    struct Magic {
        int length;
        unsigned char bytes[6];
    };
    static const Magic magics[] = {
        {3, {0x1f, 0x8b, 0x08}},                    // gzip (deflate)
        {3, {'B', 'Z', 'h'}},                       // bzip2, then a block size digit and a block mark
        {6, {0xfd, '7', 'z', 'X', 'Z', 0x00}},      // xz
        {4, {0x28, 0xb5, 0x2f, 0xfd}},              // zstd
    };
    for (const Magic& magic : magics) {
        if (got < magic.length || std::memcmp(head, magic.bytes, (size_t)magic.length) != 0) continue;
        if (magic.bytes[0] != 'B') return true;
        // "BZh" may begin a text: a bzip2 stream goes on with its block size and the mark of
        // a block (the digits of pi) or of the stream's end (those of the square root of pi).
        static const unsigned char block_mark[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
        static const unsigned char end_mark[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
        if (got >= 10 && head[3] >= '1' && head[3] <= '9' &&
            (std::memcmp(head + 4, block_mark, 6) == 0 || std::memcmp(head + 4, end_mark, 6) == 0))
            return true;
    }
    return false;
}

}  // namespace

Result<TextFileKind> inspect_text_file(const char* name) {
    int handle = -1;
    MORVA_ASSIGN_OR_RETURN(handle, file_open_read(name));
    TextFileKind found{LineEnds::none, false};
    if (!handle_is_open(handle)) return found;
    std::vector<unsigned char> buffer(65536);
    unsigned char* const block = buffer.data();
    LineEnds kind = LineEnds::none;
    bool first = true;
    unsigned char before = 0;  // the byte in front of the block
    // The first block that holds a line end decides: any CR LF in it makes a CR LF file (a
    // lone LF inside a record of such a file is data), LF alone an LF file. A failed read is
    // reported as the input's, as the loading would report it.
    for (int got; kind == LineEnds::none && (got = file_read_block(handle, block, (int)buffer.size())) != 0;) {
        if (got < 0) {
            Status failed = read_failure(name);
            file_close(handle);
            return failed;
        }
        if (first && begins_compressed(block, got)) {
            found.compressed = true;
            break;
        }
        first = false;
        const unsigned char* end = block + got;
        const unsigned char* lf = static_cast<const unsigned char*>(std::memchr(block, '\n', (size_t)got));
        for (const unsigned char* at = lf; at != nullptr && kind != LineEnds::cr_lf;
             at = static_cast<const unsigned char*>(std::memchr(at + 1, '\n', (size_t)(end - at - 1)))) {
            kind = (at == block ? before : at[-1]) == '\r' ? LineEnds::cr_lf : LineEnds::lf;
        }
        before = block[got - 1];
    }
    file_close(handle);
    found.line_ends = kind;
    return found;
}

Result<LineEnds> first_line_end(const char* name) {
    Result<TextFileKind> found = inspect_text_file(name);
    if (!found.is_ok()) return found.status();
    return found.value().line_ends;
}

Status choose_line_ends(Job& job) {
    SortParameters& block = job.params;
    if (block.record_length > 0) return Status::ok();  // fixed records and dBase tables have no lines
    const bool merge = block.method == 'm';
    const int inputs = merge ? block.string_count : 1;
    const char* lf_name = nullptr;
    const char* cr_lf_name = nullptr;
    int files = 0;
    for (int i = 1; i <= inputs; ++i) {
        const char* name = merge ? block.file_names[i].name() : block.input_name;
        if (name[0] == ':') continue;  // the user input routine hands over lines, not line ends
        ++files;
        TextFileKind inspected{};
        MORVA_ASSIGN_OR_RETURN(inspected, inspect_text_file(name));
        if (inspected.compressed) return Status::stop(4, std::string(name) + " is compressed: decompress it first.\n");
        const LineEnds kind = inspected.line_ends;
        if (kind == LineEnds::lf && lf_name == nullptr) lf_name = name;
        if (kind == LineEnds::cr_lf && cr_lf_name == nullptr) cr_lf_name = name;
    }
    if (lf_name != nullptr && cr_lf_name != nullptr) {
        return Status::stop(4, std::string(lf_name) + " ends its lines with LF and " + cr_lf_name +
                                   " with CR LF; merge files of one kind.\n");
    }
    // Files without any line end go with the others; alone, they are LF files.
    if (files > 0 && cr_lf_name == nullptr) block.options |= option_lf_lines;
    return Status::ok();
}

}  // namespace morva
