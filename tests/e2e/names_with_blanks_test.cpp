// File names with blanks through the real binary, from each source of replies: a
// command-line argument is one reply, and on a typed line or in a response file a reply in
// double quotes is one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

struct NameCase {
    const char* source;
    std::vector<std::string> args;
    std::string typed;                        // standard input
    std::string response_name, response;      // a response file, when named
};

TEST(NamesWithBlanks, AreOneReplyFromEverySource) {
    const std::string job_tail = " V 1 10 C A 0\n";
    const NameCase cases[] = {
        {"arguments", {"S", "C", "C", "my file.txt", "out file.txt", "V", "1", "10", "C", "A", "0"}, "", "", ""},
        {"typed line", {"-Q"}, "S C C \"my file.txt\" \"out file.txt\"" + job_tail, "", ""},
        {"typed lines", {"-Q", "S", "C", "C"}, "\"my file.txt\"\n  \"out file.txt\"  V\n1 10 C A 0\n", "", ""},
        {"response file", {"@RESP"}, "", "RESP", "S C C\n\"my file.txt\"\n\"out file.txt\"" + job_tail},
        {"response file with blanks", {"@my job"}, "", "my job", "S C C \"my file.txt\" \"out file.txt\"" + job_tail},
    };
    for (const NameCase& c : cases) {
        TempDir dir;
        write_file(dir.file("my file.txt"), "pear\r\nApple\r\nfig\r\n");
        if (!c.response_name.empty()) write_file(dir.file(c.response_name), c.response);
        RunResult r = run_morva(dir, RunOptions(c.args, c.typed));
        EXPECT_EQ(r.exit_code, 0) << c.source << ": " << r.out << r.err;
        EXPECT_NE(r.out.find("sorting C:MY FILE.TXT ===> C:OUT FILE.TXT\n"), std::string::npos) << c.source << r.out;
        // The output is made as its name was typed; the echo shows the held, upper-case name.
        ASSERT_TRUE(r.files.count("out file.txt")) << c.source;
        EXPECT_EQ(r.files.at("out file.txt"), "Apple\r\nfig\r\npear\r\n") << c.source;
        EXPECT_EQ(r.files.at("my file.txt"), "pear\r\nApple\r\nfig\r\n") << c.source;
    }
}

// Without quotes a typed name with a blank is still two replies, as it always was.
TEST(NamesWithBlanks, UnquotedOnATypedLineTheyAreTwoReplies) {
    TempDir dir;
    write_file(dir.file("MY"), "b\r\na\r\n");
    RunResult r = run_morva(dir, RunOptions({"-Q"}, "S C C my file.txt V 1 1 C A 0\n"));
    EXPECT_NE(r.out.find("sorting C:MY ===> C:FILE.TXT\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.files.at("file.txt"), "a\r\nb\r\n");  // made as typed
}

// An argument is taken as it is, quotes and all: a name that begins with a quote keeps it,
// as it always did; one whose quote stands before a blank cannot be one reply and is
// refused before anything is asked or written.
TEST(NamesWithBlanks, AnArgumentKeepsItsQuotes) {
    TempDir dir;
    write_file(dir.file("\"Q.TXT\""), "b\na\n");
    RunResult r = run_morva(dir, RunOptions({"S", "C", "C", "\"q.txt\"", "\"o 1\"", "V", "1", "1", "C", "A", "0"}));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("sorting C:\"Q.TXT\" ===> C:\"O 1\"\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.files.at("\"o 1\""), "a\nb\n");  // made as typed

    TempDir refused;
    write_file(refused.file("a \"b\" c.txt"), "b\na\n");
    r = run_morva(refused, RunOptions({"S", "C", "C", "a \"b\" c.txt", "out.txt", "V", "1", "1", "C", "A", "0"}));
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err, "The argument a \"b\" c.txt holds a double quote before a blank, so it cannot be one reply.\n");
    EXPECT_EQ(r.files.size(), 1u);
}

}  // namespace
