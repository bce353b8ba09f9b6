// The reply line: the three kinds of next_reply, typing ahead, saved replies,
// take_token, char_index, response files and the capacity limits.
#include "job/job.h"
#include "job/reply_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "disk/parameter_file.h"
#include "job/parameters.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

class ReplyLineTest : public ::testing::Test {
protected:
    void SetUp() override {
    }

    // Feeds the words as command-line arguments (argv[0] is the program).
    void feed(std::vector<std::string> words) {
        words.insert(words.begin(), "morva");
        storage = words;
        argv.clear();
        for (auto& w : storage) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        stop_run_if_stopped(feed_arguments(job, (int)storage.size(), argv.data(), 1));
    }

    Job job;
    std::vector<std::string> storage;
    std::vector<char*> argv;
};

TEST_F(ReplyLineTest, AskKindTakesRepliesInOrderWithoutPrompting) {
    feed({"S", "C", "D"});
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("menu: ")), "S");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("level 1: ")), "C");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("level 2: ")), "D");
}

TEST_F(ReplyLineTest, AppendKindCopiesTheUnreadRestAndLeavesItUnread) {
    feed({"X", "Y", "N"});
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "X");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("\xFE")), "Y N ");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "Y");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "N");
}

TEST_F(ReplyLineTest, ReplaceKindMakesTheTextTheWholeLine) {
    feed({"A", "B"});
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("\xFF   P Q")), "P Q");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "P");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "Q");
}

TEST_F(ReplyLineTest, SavedRepliesHoldTheUnreadRestAndComeBack) {
    feed({"S", "A", "B"});
    value_or_stop_run(job.replies.next_reply("q: "));
    store_saved_replies(job);
    EXPECT_EQ((unsigned char)job.params.saved_replies[0], 0xFF);
    EXPECT_STREQ(job.params.saved_replies + 1, "A B ");
    job.replies = ReplyLine();
    restore_saved_replies(job);
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "A");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "B");
}

// The stored text is the copy of the unread rest byte for byte: with nothing left it is
// one blank (FF 20 00), and a rest that starts with a blank keeps it.
TEST_F(ReplyLineTest, SavedRepliesHoldTheCopyOfTheRestExactly) {
    store_saved_replies(job);
    EXPECT_EQ(std::string(job.params.saved_replies, 3), std::string("\xFF \0", 3));
    job.replies = ReplyLine();
    feed({"A", "B"});  // appended behind the empty line: the rest starts with a blank
    store_saved_replies(job);
    EXPECT_STREQ(job.params.saved_replies + 1, " A B ");
    job.replies = ReplyLine();
    restore_saved_replies(job);
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "A");
}

TEST_F(ReplyLineTest, SavedRepliesKeepOnlyWholeRepliesWithin126Characters) {
    std::vector<std::string> words;
    words.push_back("S");
    for (int i = 0; i < 30; ++i) words.push_back("WORD" + std::to_string(i));  // about 200 characters
    feed(words);
    value_or_stop_run(job.replies.next_reply("menu: "));
    RunResult r = run_in_child("", [](void* p) {
        Job& child = *static_cast<Job*>(p); store_saved_replies(child); unsigned char bytes[parameter_block_size]; encode_parameters(child.params, bytes); std::fwrite(bytes, 1, sizeof bytes, stdout); },
                               &job);
    ASSERT_EQ(r.out.size(), (size_t)parameter_block_size);
    EXPECT_EQ(r.err, "Warning: replies beyond 126 characters were not saved.\n");
    std::string saved(r.out.c_str() + block_offset::saved_replies + 1);
    EXPECT_LE(saved.size(), 126u);
    EXPECT_EQ(saved.back(), ' ');
    EXPECT_EQ(saved.rfind("WORD0 WORD1 ", 0), 0u);
    // Every saved reply is whole.
    size_t pos = 0;
    int index = 0;
    while (pos < saved.size()) {
        size_t blank = saved.find(' ', pos);
        EXPECT_EQ(saved.substr(pos, blank - pos), "WORD" + std::to_string(index++));
        pos = blank + 1;
    }
}


// A reply whose last character is the 126th is whole and kept; only replies that do not
// fit are dropped, and only then is the warning printed.
struct SavedBoundaryCase {
    const char* name;
    std::vector<std::string> unread;
    std::string saved;
    bool warned;
};

class SavedRepliesBoundary : public ReplyLineTest, public ::testing::WithParamInterface<SavedBoundaryCase> {};

TEST_P(SavedRepliesBoundary, KeepEveryWholeReplyThatFits) {
    const SavedBoundaryCase& c = GetParam();
    std::vector<std::string> words{"S"};
    words.insert(words.end(), c.unread.begin(), c.unread.end());
    feed(words);
    value_or_stop_run(job.replies.next_reply("menu: "));  // the rest then starts with a reply, as after any question
    RunResult r = run_in_child("", [](void* p) {
        Job& child = *static_cast<Job*>(p); store_saved_replies(child); unsigned char bytes[parameter_block_size]; encode_parameters(child.params, bytes); std::fwrite(bytes, 1, sizeof bytes, stdout); },
                               &job);
    ASSERT_EQ(r.out.size(), (size_t)parameter_block_size);
    EXPECT_EQ(std::string(r.out.c_str() + block_offset::saved_replies + 1), c.saved);
    EXPECT_EQ(r.err, c.warned ? "Warning: replies beyond 126 characters were not saved.\n" : "");
}

const std::string a60(60, 'A'), b65(65, 'B'), b66(66, 'B');

INSTANTIATE_TEST_SUITE_P(
    Boundary, SavedRepliesBoundary,
    ::testing::Values(SavedBoundaryCase{"FitsWithItsBlank", {std::string(125, 'A')}, std::string(125, 'A') + " ", false},
                      SavedBoundaryCase{"EndsAtTheLastCharacter", {std::string(126, 'A')}, std::string(126, 'A'), false},
                      SavedBoundaryCase{"EndsAtTheLastCharacterThenMore", {a60, b65, "C"}, a60 + " " + b65, true},
                      SavedBoundaryCase{"CrossesTheEnd", {a60, b66}, a60 + " ", true},
                      // an argument with blanks is one quoted reply, never cut at its blank
                      SavedBoundaryCase{"QuotedCrossesTheEnd", {a60, "with " + std::string(60, 'q'), "C"}, a60 + " ",
                                        true}),
    [](const ::testing::TestParamInfo<SavedBoundaryCase>& case_info) { return std::string(case_info.param.name); });
// A reply in double quotes holds blanks; what is no quoted reply stays a plain word.
TEST_F(ReplyLineTest, QuotedRepliesOnATypedLine) {
    struct Case {
        const char* line;
        std::vector<std::string> replies;
    } cases[] = {
        {"\"my file.txt\" out.txt", {"my file.txt", "out.txt"}},
        {"  \"a  b\"   \"c\"", {"a  b", "c"}},
        {"\"\" X", {"", "X"}},                       // the empty reply
        {"a\"b c\"", {"a\"b", "c\""}},                // quotes inside words are data
        {"\"say \"hi\"\" Z", {"say \"hi\"", "Z"}},     // closed by the quote before a blank
        {"\"x\"y\" Q", {"x\"y", "Q"}},
    };
    for (const Case& c : cases) {
        job.replies = ReplyLine();
        struct Context {
            const Case* c;
            Job* job;
        } context{&c, &job};
        RunResult r = run_in_child(std::string(c.line) + "\n", [](void* p) {
            const Case* given = static_cast<Context*>(p)->c;
            Job& child = *static_cast<Context*>(p)->job;
            for (size_t k = 0; k < given->replies.size(); ++k) std::printf("[%s]", value_or_stop_run(child.replies.next_reply(k == 0 ? "q: " : "")));
            std::printf("{%s}", value_or_stop_run(child.replies.next_reply("\xFE")));
        }, &context);
        std::string expected = "q: ";
        for (const std::string& reply : c.replies) expected += "[" + reply + "]";
        EXPECT_EQ(r.out, expected + "{ }") << c.line;
    }
}

TEST_F(ReplyLineTest, AnArgumentWithBlanksIsOneReplyAndSurvivesTheSavedReplies) {
    feed({"S", "my input.txt", "  two  blanks ", "B"});
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "S");
    store_saved_replies(job);
    job.replies = ReplyLine();
    restore_saved_replies(job);
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "my input.txt");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "  two  blanks ");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "B");
}

// An argument keeps its quotes: one that begins with a quote is no quoted reply of its
// own, and quotes inside one with blanks are data; an empty one is the empty reply. Each
// comes back whole after a checkpoint.
TEST_F(ReplyLineTest, AnArgumentKeepsItsQuotes) {
    const std::vector<std::string> arguments{"\"q.txt\"", "\"", "\"a b\"", "x\"", "say \"hi\"", "\"\"", "", "B"};
    std::vector<std::string> words{"S"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    feed(words);
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "S");
    store_saved_replies(job);
    job.replies = ReplyLine();
    restore_saved_replies(job);
    for (const std::string& argument : arguments) EXPECT_EQ(value_or_stop_run(job.replies.next_reply("q: ")), argument);
}

// A quote before a blank would end the quoted reply early and shift every later reply:
// such an argument is refused before any question.
TEST_F(ReplyLineTest, AnArgumentWithAQuoteBeforeABlankIsRefused) {
    std::vector<std::string> words{"morva", "a \"b\" c.txt", "out.txt"};
    std::vector<char*> arguments;
    for (auto& w : words) arguments.push_back(&w[0]);
    const Status status = feed_arguments(job, (int)arguments.size(), arguments.data(), 1);
    EXPECT_EQ(status.exit_code(), 8);
    EXPECT_EQ(status.message(), "The argument a \"b\" c.txt holds a double quote before a blank, so it cannot be one reply.\n");
    EXPECT_TRUE(status.stopped());
}

TEST_F(ReplyLineTest, TypedLineAnswersSeveralQuestions) {
    RunResult r = run_in_child("C D\n", [](void* p) {
        Job& child = *static_cast<Job*>(p);
        std::printf("[%s]", value_or_stop_run(child.replies.next_reply("level 1: ")));
        std::printf("[%s]", value_or_stop_run(child.replies.next_reply("level 2: ")));
    }, &job);
    EXPECT_EQ(r.out, "level 1: [C][D]");
}

TEST_F(ReplyLineTest, EmptyTypedLineIsTheEmptyReply) {
    RunResult r = run_in_child("   \nQ\n", [](void* p) {
        Job& child = *static_cast<Job*>(p);
        std::printf("[%s]", value_or_stop_run(child.replies.next_reply("a: ")));
        std::printf("[%s]", value_or_stop_run(child.replies.next_reply("b: ")));
    }, &job);
    EXPECT_EQ(r.out, "a: []b: [Q]");
}

TEST_F(ReplyLineTest, QuestionAtEndOfInputEndsTheRun) {
    RunResult r = run_in_child("", [](void* p) {
        Job& child = *static_cast<Job*>(p); value_or_stop_run(child.replies.next_reply("menu: ")); std::printf("not reached"); }, &job);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "menu: ");
    EXPECT_EQ(r.err, "\nNo more replies: standard input has ended.\n");
}

TEST_F(ReplyLineTest, PauseAtEndOfInputGoesOn) {
    RunResult r = run_in_child("", [](void* p) {
        Job& child = *static_cast<Job*>(p); std::printf("[%s]", child.replies.next_pause("\nPress RETURN to continue...")); },
                               &job);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "\nPress RETURN to continue...[]");
}

TEST_F(ReplyLineTest, PauseConsumesAWaitingReply) {
    feed({"GO", "NEXT"});
    EXPECT_STREQ(job.replies.next_pause("\nPress RETURN to continue..."), "GO");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "NEXT");
}

TEST_F(ReplyLineTest, TypedLineTooLongIsRefusedAndAskedAgain) {
    std::string input = std::string(1100, 'A') + "\nOK\n";
    RunResult r = run_in_child(input, [](void* p) {
        Job& child = *static_cast<Job*>(p); std::printf("[%s]", value_or_stop_run(child.replies.next_reply("q: "))); }, &job);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "q: q: [OK]");
    EXPECT_EQ(r.err, "Too many replies: the reply line holds at most 1023 characters.\n");
}

TEST_F(ReplyLineTest, ArgumentsBeyondTheLineEndTheRun) {
    std::string big(600, 'B');
    char* arguments[] = {(char*)"morva", &big[0], &big[0], nullptr};
    const Status status = feed_arguments(job, 3, arguments, 1);
    EXPECT_TRUE(status.stopped());
    EXPECT_EQ(status.exit_code(), 8);
    EXPECT_EQ(status.message(), "Too many replies: the reply line holds at most 1023 characters.\n");
}

TEST_F(ReplyLineTest, LongArgumentIsAppendedWhole) {
    std::string big(300, 'L');
    feed({big, "NEXT"});
    EXPECT_EQ(std::string(value_or_stop_run(job.replies.next_reply("q: "))), big);
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "NEXT");
}

TEST_F(ReplyLineTest, ResponseFileLinesComeBeforeTheArgumentItself) {
    TempDir dir;
    write_file(dir.file("RESP"), "S\nC D");  // last line without a line end
    std::string argument = "@" + dir.file("RESP");
    feed({argument});
    EXPECT_EQ(job.quiet, 1);
    EXPECT_EQ(job.final_pause, 0);
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "S");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "C");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "D");
    // The first argument is upper-cased in place; the file was still found case-blind.
    std::string upper = argument;
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    EXPECT_EQ(std::string(value_or_stop_run(job.replies.next_reply("q: "))), upper);
}

TEST_F(ReplyLineTest, ResponseFileWithCrLfLinesAndLongLines) {
    TempDir dir;
    std::string long_line(200, 'W');  // read in pieces of at most 126 characters
    write_file(dir.file("R2"), "A B\r\n" + long_line + "\r\nZ\r\n");
    feed({"@" + dir.file("R2")});
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "A");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "B");
    EXPECT_EQ(std::string(value_or_stop_run(job.replies.next_reply("q: "))), std::string(126, 'W'));
    EXPECT_EQ(std::string(value_or_stop_run(job.replies.next_reply("q: "))), std::string(74, 'W'));
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "Z");
}

TEST_F(ReplyLineTest, SortparmResponseFileAsFirstArgumentSetsTheFinalPause) {
    TempDir dir;
    write_file(dir.file("SORTPARM.@@@"), "S\n");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    feed({"@sortparm.@@@"});
    EXPECT_EQ(job.final_pause, 1);
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "S");
    EXPECT_STREQ(value_or_stop_run(job.replies.next_reply("q: ")), "@SORTPARM.@@@");
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(ReplyLineTest, MissingResponseFileEndsTheRun) {
    char a0[] = "morva", a1[] = "@/nonexistent/RESP";
    char* arguments[] = {a0, a1, nullptr};
    const Status status = feed_arguments(job, 2, arguments, 1);
    EXPECT_TRUE(status.stopped());
    EXPECT_EQ(status.exit_code(), 4);
    EXPECT_EQ(status.message(), "Unable to open response file /NONEXISTENT/RESP.\nNo such file or directory\n");
}

TEST(TakeToken, CutsAtTheSeparatorAndSkipsBlanks) {
    struct Case {
        const char* text;
        char separator;
        const char* token;
        const char* rest;
    };
    const Case cases[] = {
        {"  ab cd", ' ', "ab", "cd"},
        {"ab", ' ', "ab", ""},
        {"   ", ' ', "", ""},
        {"x,y", ',', "x", "y"},
        {"a   ", ' ', "a", ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.text);
        char* cursor = buffer;
        EXPECT_STREQ(take_token(&cursor, c.separator), c.token) << c.text;
        EXPECT_STREQ(cursor, c.rest) << c.text;
    }
}

TEST(CharIndex, FindsTheFirstOccurrenceButNeverTheNul) {
    EXPECT_EQ(char_index("QHS", 'H'), 1);
    EXPECT_EQ(char_index("QHS", 'Q'), 0);
    EXPECT_EQ(char_index("QHS", 'X'), -1);
    EXPECT_EQ(char_index("QHS", 0), -1);
}

TEST(DecimalValue, ReadsLikeTheUsualConversion) {
    EXPECT_EQ(decimal_value("42"), 42);
    EXPECT_EQ(decimal_value("  -7x"), -7);
    EXPECT_EQ(decimal_value("abc"), 0);
    EXPECT_EQ(decimal_value(""), 0);
    EXPECT_EQ(decimal_value("99999999999999"), 2147483647);
}

}  // namespace

namespace {

// Where the reply a question took came from: given ahead (arguments, response files,
// saved replies) or typed; a refused typed reply drops only the rest of its typed line.
TEST(ReplyOrigin, FollowsEachReplyToItsSource) {
    RunResult r = run_in_child("T1 T2 T3\nT4\n", [](void*) {
        Job job;
        auto ask = [&job] {
            const char* reply = value_or_stop_run(job.replies.next_reply("q: "));
            std::printf("%s:%d ", reply, job.replies.reply_was_typed());
        };
        value_or_stop_run(job.replies.next_reply("\xFE" "A1 A2"));
        ask();
        ask();
        ask();
        job.replies.drop_typed_rest();  // T2 and T3 go
        ask();
        value_or_stop_run(job.replies.next_reply("\xFF" "S1 S2"));  // saved replies put back
        ask();
        job.replies.drop_typed_rest();  // nothing typed to drop
        ask();
    }, nullptr);
    EXPECT_EQ(r.out, "A1:0 A2:0 q: T1:1 q: T4:1 S1:0 S2:0 ");
}

TEST(ReplyOrigin, AnEmptyTypedLineIsATypedReply) {
    RunResult r = run_in_child("  \n", [](void*) {
        Job job;
        const char* reply = value_or_stop_run(job.replies.next_reply("q: "));
        std::printf("[%s]:%d", reply, job.replies.reply_was_typed());
    }, nullptr);
    EXPECT_EQ(r.out, "q: []:1");
}

// A quote that opens a reply and is never closed would take every reply up to some later
// quote as one: refused on a typed line (read again) and in a response file (the run ends).
TEST(UnclosedQuotes, AreRefusedOnATypedLineAndInAResponseFile) {
    RunResult typed = run_in_child("\"my file.txt OUT\n\"my file.txt\" OUT\n", [](void*) {
        Job job;
        std::printf("[%s]", value_or_stop_run(job.replies.next_reply("q: ")));
        std::printf("[%s]", value_or_stop_run(job.replies.next_reply("q: ")));
    }, nullptr);
    EXPECT_EQ(typed.out, "q: q: [my file.txt][OUT]");
    EXPECT_EQ(typed.err, "A double quote on the line opens a reply that no quote closes.\n");

    TempDir dir;
    static std::string name;
    name = dir.file("R");
    std::string long_quoted = "\"" + std::string(130, 'w') + " x\" Z";  // closed in the line's second piece
    write_file(name, "S \"a b\"\n" + long_quoted + "\n");
    RunResult fine = run_in_child("", [](void*) {
        Job job;
        std::string argument = "@" + name;
        char* argv[] = {(char*)"morva", &argument[0], nullptr};
        stop_run_if_stopped(feed_arguments(job, 2, argv, 1));
        for (int k = 0; k < 4; ++k) std::printf("[%zu]", std::strlen(value_or_stop_run(job.replies.next_reply("q: "))));
    }, nullptr);
    EXPECT_EQ(fine.out, "[1][3][133][1]");  // S, a b, the quoted reply with the pieces' blank, Z
    EXPECT_EQ(fine.exit_code, 0) << fine.err;

    write_file(name, "S\n\"a b\nC D\"\n");
    Job job;
    std::string argument = "@" + name;
    char* argv[] = {(char*)"morva", &argument[0], nullptr};
    const Status refused = feed_arguments(job, 2, argv, 1);
    std::string upper = name;  // the first argument is upper-cased in place
    for (char& c : upper) c = (char)std::toupper((unsigned char)c);
    EXPECT_TRUE(refused.stopped());
    EXPECT_EQ(refused.message(), "The response file " + upper + " has a double quote that no quote closes: \"a b\n");
    EXPECT_EQ(refused.exit_code(), 8);
}

}  // namespace
