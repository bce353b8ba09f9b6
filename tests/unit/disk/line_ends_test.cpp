// The first block read that holds a line end decides a file's kind: a CR LF anywhere in it
// makes a CR LF file, so a record holding a lone LF does not turn it into an LF file.
#include "disk/line_ends.h"

#include <gtest/gtest.h>

#include <string>

#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

TEST(FirstLineEnd, TheFirstBlockWithALineEndDecides) {
    const std::string block(65536, 'x');  // the reading's piece: a CR LF may straddle it
    struct Case {
        const char* what;
        std::string contents;
        LineEnds kind;
    } cases[] = {
        {"empty", "", LineEnds::none},
        {"no line end", "pear", LineEnds::none},
        {"a lone CR is no line end", "pe\rar", LineEnds::none},
        {"LF", "pear\nApple\n", LineEnds::lf},
        {"CR LF", "pear\r\nApple\r\n", LineEnds::cr_lf},
        {"a lone LF in the first record of a CR LF file", "pe\nar\r\nApple\r\n", LineEnds::cr_lf},
        {"a CR LF later in the first block", "a\nb\nc\r\n", LineEnds::cr_lf},
        {"a lone LF after a CR LF", "pear\r\nApple\n", LineEnds::cr_lf},
        {"an LF first", "\n", LineEnds::lf},
        {"a CR before the line's end is data", "a\rb\n", LineEnds::lf},
        {"a CR LF only after the first block with an LF", "a\n" + block + "\r\n", LineEnds::lf},
        {"CR LF across two pieces", block.substr(1) + "\r\n", LineEnds::cr_lf},
        {"LF at the start of the second piece", block + "\n", LineEnds::lf},
        {"LF only after the first piece", block + "a\n", LineEnds::lf},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir.file("IN.TXT"), c.contents);
        EXPECT_EQ(value_of(first_line_end(("C:" + dir.file("IN.TXT")).c_str())), c.kind) << c.what;
    }
    EXPECT_EQ(value_of(first_line_end(("C:" + dir.file("MISSING.TXT")).c_str())), LineEnds::none);
}

}  // namespace
