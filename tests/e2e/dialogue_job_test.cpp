// The job dialogue through the real binary: replies on the command line, typed on
// standard input and in response files; menu, drives, names, sizes, formats and help.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dialogue_support.h"

namespace {

// Runs the real binary through its job dialogue and checks which questions appear, in what order,
// and what ends up in the saved job. Replies come from the command line, from typed lines or from
// a response file, and a prompt shows up when no reply is waiting, so the way a test splits its
// replies decides the screen it expects. The JobDialogue fixture blocks OUT.DAT so that a job
// stops after saving, which lets tests inspect block or the raw SORTPARM.DAT. The help tests need
// no job and use a bare directory.
const std::string drive_help =
    "This program can only sort a limited amount of data at a time.  If you have \n"
    "to sort more data than will fit in memory, the data is sorted in chunks and \n"
    "written to a merge file.  After all the data has been sorted, the merge files\n"
    "are combined to create a fully sorted output file.\n\n"
    "Please tell the program what disk drives should be used for merge files\n"
    "by typing in a drive letter (A,B,C ...).\n\n"
    "If you have are using a PC with two floppy disks and no hard disk,\n"
    "place your level 1 merge files on which ever drive does NOT contain\n"
    "your input file.  Place your level 2 merge files on the other drive.\n\n"
    "If your PC has a hard disk, use the drive letter for the hard disk\n"
    "for both level 1 and level 2 merge files.\n";

class JobDialogue : public ::testing::Test {
protected:
    // A small input and an output that stops the job after checkpoint 1.
    void SetUp() override {
        // 160 bytes are two whole records for the jobs below that describe 80-byte records.
        write_file(dir.file("IN.DAT"), std::string(160, 'x'));
        block_output(dir, "OUT.DAT");
    }
    TempDir dir;
    SortParameters block;
};

TEST_F(JobDialogue, QuickSortOfLinesAsksNothingBeforeTheKeys) {
    write_file(dir.file("DATA.TXT"), "b\r\na\r\n");
    block_output(dir, "OUT.TXT");
    // The command line runs out after V, so the first key position is the one question shown. The
    // typed line then answers it and everything after it.
    RunResult r = run_morva(dir, RunOptions({"Q", "C", "C", "DATA.TXT", "OUT.TXT", "V"}, "1 10 C A 0\n"));
    std::string expected = banner_text() + reply_hints + position_prompt(1) + "sorting C:DATA.TXT ===> C:OUT.TXT\n";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(r.files.count("SORTPARM.DAT"));
    const std::string& saved = r.files["SORTPARM.DAT"];
    // This test reads the file by fixed byte offsets instead of through SortParameters, so it pins
    // the layout on disk that a resumed job depends on. Moving or resizing a field breaks it even
    // if the struct still agrees with itself.
    ASSERT_EQ(saved.size(), 10532u);
    EXPECT_EQ(saved[10520], 'q');   // method
    EXPECT_EQ(saved[10523], 'C');   // level1_drive
    EXPECT_EQ(saved[10524], 'C');   // level2_drive
    // Variable-length lines are stored as record length 0; a delimited file gives -1 and a fixed
    // one its real length.
    EXPECT_EQ(saved[4100], 0);      // record_length, low byte
    EXPECT_EQ(saved[4101], 0);      // record_length, high byte
    EXPECT_EQ(saved[10526], 'S');   // mode
    // The explicit length 11 keeps the NUL inside the compared string: ten characters of name and
    // the terminator.
    EXPECT_EQ(saved.substr(9877, 11), std::string("C:DATA.TXT\0", 11));  // input_name
    EXPECT_EQ(saved[10521], 2);     // key_count
    EXPECT_EQ(saved[10522], 9);     // work_file_count
    EXPECT_EQ(saved[10519], 'C');   // input_drive
    EXPECT_EQ(saved[10517], 1);     // input_level
    EXPECT_EQ(saved.substr(10528), std::string("\x1A\0\0\0", 4));
}

// One job given in different ways. The saved description must come out the same for each, so a
// case states just its replies and the two things that may differ: the prompts before the sorting
// line and the reply text left in the block.
struct WholeJob {
    const char* name;
    std::vector<std::string> args;
    std::string typed;
    std::string before_sorting;  // what the run shows between the banner and the sorting line
    std::string unused_replies;  // saved_replies text
};

class WholeJobs : public JobDialogue, public ::testing::WithParamInterface<WholeJob> {};

TEST_P(WholeJobs, DescribeTheJobWithoutFurtherQuestions) {
    const WholeJob& job = GetParam();
    // Written for every case, though one case alone names it. The missing line end checks that the
    // final 0 still counts as a complete reply instead of running into the end of the replies.
    write_file(dir.file("JOB.RSP"), "S C D\nIN.DAT OUT.DAT\nF 80 1 10 C A 0");  // last line without line end
    RunResult r = run_morva(dir, RunOptions(job.args, job.typed));
    std::string expected = banner_text() + job.before_sorting + "sorting C:IN.DAT ===> C:OUT.DAT\n";
    EXPECT_EQ(head(r.out, expected), expected);
    EXPECT_EQ(r.err.find("No more replies"), std::string::npos);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.method, 's');
    EXPECT_EQ(block.level1_drive, 'C');
    EXPECT_EQ(block.level2_drive, 'D');
    EXPECT_EQ(block.record_length, 80);
    EXPECT_EQ(block.key_count, 2);
    // A typed position counts from 1 and the stored start from 0, so position 1 becomes 0.
    EXPECT_EQ(block.key_table[0].start, 0);
    EXPECT_EQ(block.key_table[0].length, 10);
    EXPECT_EQ(block.key_table[0].type, 'C');
    EXPECT_EQ(block.key_table[0].sequence, -1);
    EXPECT_STREQ(block.output_name, "C:OUT.DAT");
    // The cast matters where char is signed: the byte would otherwise compare as -1 and not as
    // 0xFF.
    EXPECT_EQ((unsigned char)block.saved_replies[0], 0xFF);
    EXPECT_EQ(std::string(block.saved_replies + 1), job.unused_replies);
    // The work-file names are built for the two drives, not yet created: as the file holds
    // them (entry k at 5013 + 256 k), a NUL after the drive.
    const std::string& bytes = r.files["SORTPARM.DAT"];
    EXPECT_EQ(bytes.substr(5013 + 256 * 1, 14), std::string("C\0WKMERGE1.DAT", 14));
    EXPECT_EQ(bytes.substr(5013 + 256 * 18, 14), std::string("D\0WKMERGEI.DAT", 14));
}

// The lambda turns each case's name into the test's suffix, so it must be unique and hold only
// characters that GoogleTest allows in a name. The response file case expects neither hints nor
// menu, as its replies are waiting from the start.
INSTANTIATE_TEST_SUITE_P(
    Replies, WholeJobs,
    ::testing::Values(
        WholeJob{"CommandLine", {"S", "C", "D", "IN.DAT", "OUT.DAT", "F", "80", "1", "10", "C", "A", "0"}, "",
                 reply_hints, " "},
        WholeJob{"TypedOnOneLine", {}, "S C D IN.DAT OUT.DAT F 80 1 10 C A 0\n", reply_hints + menu_prompt, " "},
        WholeJob{"ResponseFile", {"@job.rsp"}, "", "", "@JOB.RSP "}),
    [](const ::testing::TestParamInfo<WholeJob>& case_info) { return std::string(case_info.param.name); });

TEST_F(JobDialogue, QuietWithNothingWaitingShowsTheMenuFirst) {
    // -Q drops the reply hints, but the menu still appears because no reply is waiting.
    RunResult r = run_morva(dir, RunOptions({"-Q"}, "X\n"));
    EXPECT_EQ(r.out, banner_text() + menu_prompt);
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(JobDialogue, MenuAsksAgainUntilItKnowsTheChoice) {
    // The empty line and the unknown k each bring the menu back; x is then accepted, which makes
    // three menus.
    RunResult r = run_morva(dir, RunOptions({"-Q"}, "\nk\nx\n"));
    EXPECT_EQ(r.out, banner_text() + menu_prompt + menu_prompt + menu_prompt);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.files.count("SORTPARM.DAT"));
}

TEST_F(JobDialogue, EndOfInputInTheMiddleEndsTheRun) {
    // C answers the level 1 question, so the level 2 prompt is the one that meets the empty
    // standard input. That ends the run with code 8 instead of asking for ever.
    RunResult r = run_morva(dir, RunOptions({"S", "C"}));
    EXPECT_EQ(r.out, banner_text() + reply_hints + level2_prompt);
    EXPECT_EQ(r.err, "\nNo more replies: standard input has ended.\n");
    EXPECT_EQ(r.exit_code, 8);
}

TEST_F(JobDialogue, MergeOfFiveFilesAsksEachNameByNumber) {
    // 0 and 6 lie just outside the range 1 to 5, hence three count prompts before 5 is taken. One
    // reply to a line makes each later question visible. The five input files are not created: the
    // job is saved before their absence matters.
    RunResult r = run_morva(
        dir, RunOptions({}, "m\n0\n6\n5\na.txt\nB.TXT\nC.TXT\nD.TXT\nE.TXT\nOUT.DAT\nV\n1\n5\nC\nA\n0\n"));
    std::string count_prompt = "Enter number of input files (1-5) or ^C to QUIT: ";
    std::string expected = banner_text() + reply_hints + menu_prompt + count_prompt + count_prompt + count_prompt;
    for (int i = 1; i <= 5; ++i) expected += merge_input_prompt(i);
    expected += output_prompt + format_prompt + position_prompt(1) + length_prompt + type_prompt + sequence_prompt +
                position_prompt(2) + "Merging:\n\tC:A.TXT\n\tC:B.TXT\n\tC:C.TXT\n\tC:D.TXT\n\tC:E.TXT\n===> \tC:OUT.DAT\n";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.method, 'm');
    EXPECT_EQ(block.mode, 'M');
    EXPECT_EQ(block.string_count, 5);
    EXPECT_EQ(block.work_file_count, 5);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(block.run_table[i], 0x0FFFFFFF) << i;
    // Entry 6 is the first behind the five inputs; here and in file_names it must stay unused.
    EXPECT_EQ(block.run_table[6], 0);
    EXPECT_STREQ(block.file_names[1].name(), "C:A.TXT");
    EXPECT_STREQ(block.file_names[5].name(), "C:E.TXT");
    EXPECT_FALSE(block.file_names[6].in_use());
    // A merge has no single input file, so this field holds the drive letter alone.
    EXPECT_STREQ(block.input_name, "C");
    EXPECT_EQ(block.input_drive, 'C');
    EXPECT_EQ(block.level1_drive, 'A');  // the defaults: a merge asks no drives
    EXPECT_EQ(block.level2_drive, 'B');
    EXPECT_EQ(block.dbase_header[0], 0);
}

TEST_F(JobDialogue, MergeOfOneFileIsAccepted) {
    // One is the lower bound of the count, and with all replies on the command line no question is
    // shown.
    RunResult r = run_morva(dir, RunOptions({"M", "1", "A.TXT", "OUT.DAT", "V", "1", "1", "C", "A", "0"}));
    std::string expected = banner_text() + reply_hints + "Merging:\n\tC:A.TXT\n===> \tC:OUT.DAT\n";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.string_count, 1);
    EXPECT_EQ(block.key_count, 2);
}

TEST_F(JobDialogue, DriveRepliesThatAreNoLetterShowTheDriveHelp) {
    // At level 1 both the digit and the empty line bring the help and the question again; at level
    // 2 the question mark does. The lower-case c and d are accepted and stored as capitals.
    RunResult r = run_morva(dir, RunOptions({"S"}, "3\n\nc\n?\nd IN.DAT OUT.DAT V 1 1 C A 0\n"));
    std::string expected = banner_text() + reply_hints + level1_prompt + drive_help + level1_prompt + drive_help +
                           level1_prompt + level2_prompt + drive_help + level2_prompt +
                           "sorting C:IN.DAT ===> C:OUT.DAT\n";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.level1_drive, 'C');
    EXPECT_EQ(block.level2_drive, 'D');
}

TEST_F(JobDialogue, RecordLengthOutsideOneTo4096IsAskedAgain) {
    // Four prompts for four replies: 0 and 4097 are just outside the range, "ten" is no number,
    // and 4096 is the largest length accepted.
    RunResult r = run_morva(dir, RunOptions({}, "S C C IN.DAT OUT.DAT F\n0\n4097\nten\n4096\n1 1 C A 0\n"));
    std::string expected = banner_text() + reply_hints + menu_prompt + record_length_prompt + record_length_prompt +
                           record_length_prompt + record_length_prompt + position_prompt(1) + "sorting";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.record_length, 4096);
}

TEST_F(JobDialogue, FormatAsksAgainUntilDFOrV) {
    // The word "delimited" is taken as D, after x and an empty line were refused. A key of a
    // delimited file takes three replies, here 1, C and A, with no length among them.
    RunResult r = run_morva(dir, RunOptions({}, "S C C IN.DAT OUT.DAT\nx\n\ndelimited 1 C A 0\n"));
    std::string expected =
        banner_text() + reply_hints + menu_prompt + format_prompt + format_prompt + format_prompt + "sorting";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.record_length, -1);
}

// An input size in bytes and the work-file count the job must store for it; the two cases sit on
// either side of one limit.
struct SizeCase {
    long long size;
    int work_file_count;
};

class InputSizes : public JobDialogue, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(InputSizes, DecideTheNumberOfWorkFiles) {
    // Extends the 160-byte file from SetUp without writing data, so a size near 13 million bytes
    // costs nothing. At 12960000 bytes the job plans 9 work files, and a single byte more lowers
    // that to 8.
    ASSERT_EQ(truncate(dir.file("IN.DAT").c_str(), GetParam().size), 0);  // sparse
    RunResult r =
        run_morva(dir, RunOptions({"S", "C", "C", "IN.DAT", "OUT.DAT", "F", "4096", "1", "1", "C", "A", "0"}));
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(block.work_file_count, GetParam().work_file_count);
}

INSTANTIATE_TEST_SUITE_P(Boundary, InputSizes,
                         ::testing::Values(SizeCase{12960000, 9}, SizeCase{12960001, 8}));

TEST_F(JobDialogue, InputOfTwoGigabytesGoesOnToTheRecordFormat) {
    // In a subdirectory, where the test harness does not read it back.
    std::string big = dir.subdir("BIG") + "/IN.DAT";
    write_file(big, "");
    // 2147483648 is 2 to the power 31, one more than a signed 32-bit integer can hold, so a size
    // kept in such a type would turn negative here.
    ASSERT_EQ(truncate(big.c_str(), 2147483648LL), 0);
    // The lower-case path must still find BIG/IN.DAT. No reply is left for the format question, so
    // the run goes no further than that prompt and the huge file is not read through.
    RunResult r = run_morva(dir, RunOptions({"S", "C", "C", "big/in.dat", "OUT.DAT"}, ""));
    EXPECT_EQ(head(r.out, banner_text() + reply_hints + "ENTER FORMAT OF INPUT FILE"),
              banner_text() + reply_hints + "ENTER FORMAT OF INPUT FILE");
    EXPECT_EQ(r.err.find("too large"), std::string::npos) << r.err;
}

TEST_F(JobDialogue, UserInputIsNotLookedUp) {
    // There is no file called :X, yet the run reports none missing: a name with a leading colon
    // gets no drive prefix and no size check.
    RunResult r =
        run_morva(dir, RunOptions({"S", "C", "C", ":X", "OUT.DAT", "V", "1", "1", "C", "A", "0"}, "record\n"));
    std::string expected = banner_text() + reply_hints + "sorting :X ===> C:OUT.DAT\n";
    EXPECT_EQ(head(r.out, expected), expected);
    ASSERT_TRUE(saved_block(r, &block));
    // With no file size to go by, the plan is 5 work files, where a small file gets 9.
    EXPECT_EQ(block.work_file_count, 5);
    EXPECT_STREQ(block.input_name, ":X");
    EXPECT_EQ(block.input_drive, ':');
}

TEST_F(JobDialogue, UserOutputIsKeptAsTyped) {
    // The lower-case y shows that the name is not changed to capitals, while in.dat beside it
    // becomes C:IN.DAT.
    RunResult r = run_morva(dir, RunOptions({"S", "C", "C", "in.dat", ":y", "V", "1", "1", "C", "A", "0"}));
    std::string expected = banner_text() + reply_hints + "sorting C:IN.DAT ===> :y\n";
    EXPECT_EQ(head(r.out, expected), expected);
}

TEST_F(JobDialogue, MissingInputShowsTheSystemTextAndWaits) {
    // The typed x answers the pause that follows the message. The run then ends with code 8 and
    // does not ask for another name.
    RunResult r = run_morva(dir, RunOptions({"S", "C", "C", "NONE.DAT", "OUT.DAT"}, "x"));
    EXPECT_EQ(r.err, "C:NONE.DAT: No such file or directory\n\n\nPlease press RETURN\n\n");
    EXPECT_EQ(r.out, banner_text() + reply_hints);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_FALSE(r.files.count("SORTPARM.DAT"));
}

TEST_F(JobDialogue, FileNamesThatDoNotFitTheirFieldAreAskedAgain) {
    std::string too_long_reply(300, 'N');
    std::string too_long_qualified(254, 'N');  // 256 bytes with "C:" and the NUL
    // "C:" and 253 characters make 255, or 256 bytes with the NUL, the longest name accepted. With
    // 254 characters the qualified name has 256 and is refused, and 300 is too long even before
    // the drive is added.
    std::string longest(253, 'N');
    // The fixture blocks OUT.DAT alone, so this output needs its own block to stop the job after
    // it is saved.
    block_output(dir, longest);
    RunResult r = run_morva(dir, RunOptions({"S", "C", "C", "IN.DAT"},
                                            "\n" + too_long_reply + "\n" + too_long_qualified + "\n" + longest +
                                                " V 1 1 C A 0\n"));
    std::string expected = banner_text() + reply_hints + output_prompt + output_prompt + output_prompt +
                           output_prompt + "sorting C:IN.DAT ===> C:" + longest + "\n";
    EXPECT_EQ(head(r.out, expected), expected);
    std::string refusal = "File name too long: at most 255 characters.\n";
    // Four prompts but two messages: the empty reply is asked again silently. Just the start of
    // the error text is compared, since the stopped job may add to it.
    EXPECT_EQ(r.err.substr(0, 2 * refusal.size()), refusal + refusal);
    ASSERT_TRUE(saved_block(r, &block));
    EXPECT_EQ(std::string(block.output_name), "C:" + longest);
}

// The help file and the two choices that end at the menu.
class HelpFile : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(HelpFile, FiftyLinesArePagedTwentyTwoTwentyTwoSix) {
    std::string text, page[3];
    for (int line = 1; line <= 50; ++line) {
        std::string row = "line " + std::to_string(line);
        text += row + "\n";
        int p = line <= 22 ? 0 : line <= 44 ? 1 : 2;
        page[p] += row + (line == 22 || line == 44 ? "" : "\n");  // a page's last line end is not shown
    }
    write_file(dir.file("RERUVIR.HLP"), text);
    // Two empty lines answer the two pauses; no pause follows the last page, so nothing more is
    // needed.
    RunResult r = run_morva(dir, RunOptions({"?"}, "\n\n"));
    std::string pause = "\n\nPlease Press Return";
    EXPECT_EQ(r.out, banner_text() + reply_hints + page[0] + pause + page[1] + pause + page[2]);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(r.files.count("SORTPARM.DAT"));
}

TEST_F(HelpFile, MissingHelpFileIsReported) {
    RunResult r = run_morva(dir, RunOptions({"-Q"}, "?\n"));
    // The menu is shown once: after the missing help file is reported the run ends with code 0 and
    // does not return to the menu.
    EXPECT_EQ(r.out, banner_text() + menu_prompt);
    EXPECT_EQ(r.err, "Help not available.\nIs the file: RERUVIR.HLP on your logged drive?\n");
    EXPECT_EQ(r.exit_code, 0);
}

TEST_F(HelpFile, XEndsTheRunAtOnce) {
    // The S behind x must be ignored; the empty file list proves that no job was begun.
    RunResult r = run_morva(dir, RunOptions({"x", "S"}));
    EXPECT_EQ(r.out, banner_text() + reply_hints);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.files.empty());
}

TEST_F(HelpFile, BundledHelpTextIsLongerThanOnePage) {
    write_file(dir.file("RERUVIR.HLP"), read_file(source_path("examples/RERUVIR.HLP")));
    // Twenty returns are more than the text should need, so it can grow without changing this
    // test: at 22 lines to a page they cover 21 pages, or 462 lines.
    RunResult r = run_morva(dir, RunOptions({"-Q", "?"}, std::string(20, '\n')));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\n\nPlease Press Return"), std::string::npos);
    EXPECT_NE(r.out.find("MORVA_DRIVES"), std::string::npos);
    EXPECT_NE(r.out.find("-R"), std::string::npos);
}

}  // namespace
