// Replies that are not wholly what their question accepts, through the real binary, from
// each source. Given ahead (arguments, a response file) the run ends with the refusal's
// message and exit code 8 before anything is written, since the replies behind it were
// meant for later questions; typed, the question is asked again, the rest of the line
// dropped, and the job goes on from the next line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue_support.h"

namespace {

using Replies = std::vector<std::string>;

const Replies sort_lines{"S", "C", "C", "IN.TXT", "OUT.TXT"};
const Replies sort_stock{"S", "C", "C", "STOCK.DBF", "OUT.TXT"};
const Replies sort_staff{"S", "C", "C", "STAFF.DBF", "OUT.TXT"};
const Replies key_tail{"1", "C", "A", "0"};  // length, type, sequence, end of the keys

struct RefusedCase {
    const char* name;
    Replies before;      // the replies that lead to the question
    std::string bad;     // the refused reply
    Replies after;       // the right answer and the rest of the job
    std::string prompt;  // the question, asked again when the reply is typed
    std::string message;     // standard error when given ahead
    std::string typed_err;   // standard error when typed
    std::string typed_out;   // what the question shows between its two prompts when typed (its start)
    bool pause = false;      // typed, the refusal pauses for RETURN
};

// What a run wrote on standard error before its memory plan: the dialogue's part.
std::string dialogue_err(const std::string& err) {
    size_t plan = err.find(" bytes available for all tasks.");
    if (plan == std::string::npos) return err;
    size_t line = err.rfind('\n', plan);
    return err.substr(0, line == std::string::npos ? 0 : line + 1);
}

Replies operator+(Replies a, const Replies& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The replies as a line of a response file or a typed line: the empty one in quotes, and
// a long one too, as a response file's line is read in pieces of 126 characters.
std::string joined(const Replies& replies) {
    std::string text;
    for (const std::string& reply : replies)
        text += (text.empty() ? "" : " ") + (reply.empty() || reply.size() > 100 ? "\"" + reply + "\"" : reply);
    return text;
}

const std::string menu_choice = " is not a menu choice (S, Q, H, M, ? or X).\n";
const std::string field_type = " is not a field type (B, C, D, F, I, L, N, P, T, U, X, Y or Z).\n";
const std::string beyond_record = "\nSorry, field starting position exceeds record length\n\n";
const std::string not_found = "Sorry, I can't find the field!\n";
const std::string memo = "Sorry, I can't compare memo fields!\n";
const std::string no_key = "A job needs at least one key field.\n";
const std::string file_name_too_long = "File name too long: at most 255 characters.\n";
const std::string drive_help_start = "This program can only sort a limited amount of data at a time.";
const std::string type_help_start = "I don't understand your answer.";

RefusedCase refused(const char* name, Replies before, std::string bad, Replies after, std::string prompt,
                    std::string message, std::string typed_err = "", std::string typed_out = "", bool pause = false) {
    return RefusedCase{name, before, bad, after, prompt, message, typed_err, typed_out, pause};
}

const std::string count_prompt = "Enter number of input files (1-5) or ^C to QUIT: ";
const std::string name_prompt = "ENTER NAME OF INPUT FILE  ,\n:X--User Exit, ^C--QUIT: ";

const RefusedCase cases[] = {
    // the menu
    refused("MenuUnknownLetter", {}, "Z", sort_lines + Replies{"V", "1"} + key_tail, menu_prompt, "Z" + menu_choice),
    refused("MenuWord", {}, "SORT", sort_lines + Replies{"V", "1"} + key_tail, menu_prompt, "SORT" + menu_choice,
            "SORT" + menu_choice),
    refused("MenuEmpty", {}, "", sort_lines + Replies{"V", "1"} + key_tail, menu_prompt, "\"\"" + menu_choice),
    // the drives
    refused("DriveDigit", {"S"}, "3", Replies{"C", "C", "IN.TXT", "OUT.TXT", "V", "1"} + key_tail, level1_prompt,
            "3 is not a drive letter.\n", "", drive_help_start),
    refused("DriveWord", {"S", "C"}, "CD", Replies{"C", "IN.TXT", "OUT.TXT", "V", "1"} + key_tail, level2_prompt,
            "CD is not a drive letter.\n", "CD is not a drive letter.\n"),
    // a merge's number of files and a file name
    refused("MergeCountOutOfRange", {"M"}, "6", Replies{"1", "SORTED.TXT", "OUT.TXT", "V", "1"} + key_tail,
            count_prompt, "Number of input files 6 is out of range (1-5).\n"),
    refused("MergeCountNoNumber", {"M"}, "1x", Replies{"1", "SORTED.TXT", "OUT.TXT", "V", "1"} + key_tail,
            count_prompt, "1x is not a number.\n", "1x is not a number.\n"),
    refused("EmptyFileName", {"S", "C", "C"}, "", Replies{"IN.TXT", "OUT.TXT", "V", "1"} + key_tail, name_prompt,
            "\"\" is not a file name.\n"),
    refused("FileNameTooLong", {"S", "C", "C"}, std::string(300, 'N'),
            Replies{"IN.TXT", "OUT.TXT", "V", "1"} + key_tail, name_prompt, file_name_too_long, file_name_too_long),
    refused("FileNameTooLongWithItsDrive", {"S", "C", "C"}, std::string(254, 'N'),
            Replies{"IN.TXT", "OUT.TXT", "V", "1"} + key_tail, name_prompt, file_name_too_long, file_name_too_long),
    // the format and the record length
    refused("FormatLetter", sort_lines, "X", Replies{"V", "1"} + key_tail, format_prompt,
            "X is not a record format (F, V or D).\n"),
    refused("FormatWord", sort_lines, "FX", Replies{"V", "1"} + key_tail, format_prompt,
            "FX is not a record format (F, V or D).\n", "FX is not a record format (F, V or D).\n"),
    refused("RecordLengthNoNumber", sort_lines + Replies{"F"}, "2x", Replies{"2", "1"} + key_tail,
            record_length_prompt, "2x is not a number.\n", "2x is not a number.\n"),
    refused("RecordLengthZero", sort_lines + Replies{"F"}, "0", Replies{"2", "1"} + key_tail, record_length_prompt,
            "Record length 0 is out of range (1-4096).\n"),
    refused("RecordLengthBeyond", sort_lines + Replies{"F"}, "4097", Replies{"2", "1"} + key_tail,
            record_length_prompt, "Record length 4097 is out of range (1-4096).\n"),
    // the starting position
    refused("StartLetters", sort_lines + Replies{"V"}, "abc", Replies{"1"} + key_tail, position_prompt(1),
            "abc is not a number.\n", "abc is not a number.\n"),
    refused("StartDigitAndLetter", sort_lines + Replies{"V"}, "9x", Replies{"1"} + key_tail, position_prompt(1),
            "9x is not a number.\n", "9x is not a number.\n"),
    refused("StartLetterO", sort_lines + Replies{"V", "1", "1", "C", "A"}, "1O", Replies{"0"}, position_prompt(2),
            "1O is not a number.\n", "1O is not a number.\n"),
    refused("StartNegative", sort_lines + Replies{"V"}, "-3", Replies{"1"} + key_tail, position_prompt(1),
            "Starting position -3 is out of range (1-4096).\n"),
    refused("StartBeyondTheRecord", sort_lines + Replies{"F", "2"}, "3", Replies{"1"} + key_tail, position_prompt(1),
            beyond_record, "", beyond_record + press_return, true),
    refused("NoKeyAtAll", sort_lines + Replies{"V"}, "0", Replies{"1"} + key_tail, position_prompt(1), no_key,
            no_key),
    refused("MergeWithNoKey", {"M", "1", "SORTED.TXT", "OUT.TXT", "V"}, "0", Replies{"1"} + key_tail,
            position_prompt(1), no_key, no_key),
    // a delimited field's number
    refused("FieldNumberBeyond", sort_lines + Replies{"D"}, "9999", Replies{"1", "C", "A", "0"},
            field_number_prompt(1), "Field number 9999 is out of range (1-4096).\n"),
    refused("FieldNumberLetter", sort_lines + Replies{"D"}, "N", Replies{"1", "C", "A", "0"}, field_number_prompt(1),
            "N is not a number.\n", "N is not a number.\n"),
    // the length, the type and the sequence
    refused("LengthBeyond", sort_lines + Replies{"V", "1"}, "300", key_tail, length_prompt,
            "Field length 300 is out of range (1-255).\n"),
    refused("LengthZero", sort_lines + Replies{"V", "1"}, "0", key_tail, length_prompt,
            "Field length 0 is out of range (1-255).\n"),
    refused("LengthNoNumber", sort_lines + Replies{"V", "1"}, "1x", key_tail, length_prompt, "1x is not a number.\n",
            "1x is not a number.\n"),
    refused("TypeUnknown", sort_lines + Replies{"V", "1", "1"}, "Q", Replies{"C", "A", "0"}, type_prompt,
            "Q" + field_type, "", type_help_start),
    refused("TypeWord", sort_lines + Replies{"V", "1", "1"}, "CHAR", Replies{"C", "A", "0"}, type_prompt,
            "CHAR" + field_type, "CHAR" + field_type, type_help_start),
    refused("SequenceUnknown", sort_lines + Replies{"V", "1", "1", "C"}, "X", Replies{"A", "0"}, sequence_prompt,
            "X is not a sort sequence (A or D).\n"),
    refused("SequenceWord", sort_lines + Replies{"V", "1", "1", "C"}, "ASC", Replies{"A", "0"}, sequence_prompt,
            "ASC is not a sort sequence (A or D).\n", "ASC is not a sort sequence (A or D).\n"),
    // fields of dBase tables by name
    refused("DbaseThreeUnknownName", sort_stock, "NOSUCH", Replies{"CODE", "A", "0"}, dbase_field_prompt(1),
            not_found, "", not_found + "\r\nPress RETURN to try again...", true),
    refused("DbaseThreeMemoField", sort_stock, "DESC", Replies{"CODE", "A", "0"}, dbase_field_prompt(1), memo, "",
            memo + "\r\nPress RETURN to continue...", true),
    refused("DbaseThreeSigned", sort_stock, "+2", Replies{"CODE", "A", "0"}, dbase_field_prompt(1),
            "+2 is not a field name or a starting position.\n"),
    refused("DbaseThreeDigitAndLetters", sort_stock, "2X", Replies{"CODE", "A", "0"}, dbase_field_prompt(1),
            "2X is not a number.\n", "2X is not a number.\n"),
    refused("DbaseTwoUnknownName", sort_staff, "NOSUCH", Replies{"LAST", "A", "0"}, dbase_field_prompt(1),
            "No such field: NOSUCH.\n"),
};

class RefusedReply : public ::testing::TestWithParam<RefusedCase> {
protected:
    void SetUp() override {
        write_file(dir.file("IN.TXT"), "b\na\n");
        write_file(dir.file("SORTED.TXT"), "a\nb\n");
        write_file(dir.file("STOCK.DBF"), read_file(shared_data_path("dbf/dbase_83.dbf")));
        write_file(dir.file("STOCK.DBT"), read_file(shared_data_path("dbf/dbase_83.dbt")));
        write_file(dir.file("STAFF.DBF"), read_file(shared_data_path("dbf/dbase_02.dbf")));
    }
    void expect_refused(const RunResult& r, const char* source) {
        SCOPED_TRACE(source);
        const RefusedCase& c = GetParam();
        EXPECT_EQ(r.out, banner_text());
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.exit_code, 8);
        EXPECT_FALSE(r.files.count("OUT.TXT"));
        EXPECT_FALSE(r.files.count("SORTPARM.DAT"));
        EXPECT_FALSE(r.files.count("db3parm.dat"));
    }
    TempDir dir;
};

TEST_P(RefusedReply, GivenAheadEndsTheRun) {
    const RefusedCase& c = GetParam();
    Replies replies = c.before + Replies{c.bad} + c.after;
    expect_refused(run_morva(dir, RunOptions(Replies{"-Q"} + replies)), "arguments");
    write_file(dir.file("JOB.RSP"), joined(replies) + "\n");
    expect_refused(run_morva(dir, RunOptions({"@JOB.RSP"})), "response file");
}

TEST_P(RefusedReply, TypedIsAskedAgain) {
    const RefusedCase& c = GetParam();
    // The refused reply with the rest of the job on its line, which is dropped: the job
    // comes again on the next line.
    std::string rest = joined(c.after);
    std::string input = (c.bad.empty() ? "" : c.bad + " " + rest) + "\n" + (c.pause ? "\n" : "") + rest + "\n";
    RunResult r = run_morva(dir, RunOptions(Replies{"-Q"} + c.before, input));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dialogue_err(r.err), c.typed_err);
    std::string start = banner_text() + c.prompt;
    ASSERT_EQ(head(r.out, start), start);
    size_t again = r.out.find(c.prompt, start.size());
    ASSERT_NE(again, std::string::npos) << r.out;
    std::string between = r.out.substr(start.size(), again - start.size());
    if (c.typed_out.empty()) EXPECT_EQ(between, "");
    else EXPECT_EQ(between.substr(0, c.typed_out.size()), c.typed_out);
    // Asked twice, then answered from the next line without a prompt.
    EXPECT_EQ(r.out.find(c.prompt, again + c.prompt.size()), std::string::npos) << r.out;
    ASSERT_TRUE(r.files.count("OUT.TXT"));
    bool table = joined(c.before + c.after).find(".DBF") != std::string::npos;
    if (!table) {
        EXPECT_EQ(r.files["OUT.TXT"], "a\nb\n");  // the lines, or 2-byte records, in order
    }
}

INSTANTIATE_TEST_SUITE_P(Questions, RefusedReply, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<RefusedCase>& case_info) { return std::string(case_info.param.name); });

// A reply that opens with a double quote and is never closed would take the replies up to
// some later quote as one: a response file that holds one ends the run, a typed line that
// holds one is read again.
TEST(UnclosedQuote, EndsARunFromAResponseFileAndIsTypedAgain) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "b\na\n");
    write_file(dir.file("my file.txt"), "b\na\n");
    write_file(dir.file("JOB.RSP"), "S C C\n\"my file.txt OUT.TXT\nV 1 1 C A 0 \"\n");
    RunResult given = run_morva(dir, RunOptions({"@job.rsp"}));
    EXPECT_EQ(given.out, banner_text());
    EXPECT_EQ(given.err, "The response file JOB.RSP has a double quote that no quote closes: \"my file.txt OUT.TXT\n");
    EXPECT_EQ(given.exit_code, 8);
    EXPECT_FALSE(given.files.count("OUT.TXT"));
    EXPECT_FALSE(given.files.count("SORTPARM.DAT"));

    RunResult typed = run_morva(
        dir, RunOptions({"-Q", "S", "C", "C"}, "\"my file.txt OUT.TXT\n\"my file.txt\" OUT.TXT V 1 1 C A 0\n"));
    EXPECT_EQ(typed.exit_code, 0) << typed.err;
    EXPECT_EQ(dialogue_err(typed.err), "A double quote on the line opens a reply that no quote closes.\n");
    std::string expected =
        banner_text() + sort_input_prompt + sort_input_prompt + "sorting C:MY FILE.TXT ===> C:OUT.TXT\n";
    EXPECT_EQ(head(typed.out, expected), expected);
    EXPECT_EQ(typed.files["OUT.TXT"], "a\nb\n");
}

// What each question accepts whole: the letters in either case, a format's word or its
// start, a drive with its colon, signed and padded numbers.
TEST(AcceptedReplies, AreTakenWhole) {
    TempDir dir;
    write_file(dir.file("IN.TXT"), "xb\nxa\n");
    RunResult r = run_morva(dir, RunOptions({"-Q", "s", "c:", "C", "in.txt", "OUT.TXT", "var", "+02", "001", "c", "a",
                                             "0"}));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dialogue_err(r.err), "");
    EXPECT_EQ(r.files["OUT.TXT"], "xa\nxb\n");
    for (const char* format : {"F", "fixed", "FIX"}) {
        RunResult f = run_morva(dir, RunOptions({"-Q", "S", "C", "C", "IN.TXT", "OUT.TXT", format, "3", "2", "1", "C",
                                                 "D", "0"}));
        EXPECT_EQ(f.exit_code, 0) << format << f.err;
        EXPECT_EQ(f.files["OUT.TXT"], "xb\nxa\n") << format;
    }
}

}  // namespace
