// Merge jobs (menu choice M) through the real binary: one to five files, the pass line
// of a merge job, the user's files kept whatever their names, record framing of the
// user's files, and a merge job whose output lies on the other merge drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

std::string lines(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += t + "\r\n";
    return all;
}

std::vector<std::string> merge_job(const std::vector<std::string>& inputs, const std::vector<std::string>& tail) {
    std::vector<std::string> args{"M", std::to_string(inputs.size())};
    args.insert(args.end(), inputs.begin(), inputs.end());
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// Standard output of a merge job up to its total time, and the line of the total time.
void expect_merge_output(const RunResult& r, const std::string& body) {
    const std::string total = "Elapsed time (Total) ";
    size_t at = r.out.rfind(total);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, at), banner_text() +
                                       "Multiple replies may be typed on a single line.\n"
                                       "Separate each reply with one or more spaces.\n" +
                                       body);
    std::string rest = r.out.substr(at + total.size());
    EXPECT_TRUE(rest == "0 seconds.\n" || rest == "1 seconds.\n") << rest;
    EXPECT_EQ(r.out.find("Elapsed time (Sort)"), std::string::npos);
}

std::string group_lines(const std::string& output, const std::vector<int>& percents, long records) {
    std::string text = "\t                    to " + output + "\r";
    for (int p : percents) {
        char line[32];
        std::snprintf(line, sizeof line, "\t%3d%% Complete.\r", p);
        text += line;
    }
    return text + "Complete." + std::string(46, ' ') + "\r" + "End Merge.  " + std::to_string(records) +
           " records written." + std::string(31, ' ') + "\n" + "Merge Complete.\n";
}

// A NUL byte inside a line is data: the line keeps every byte after it, to a file and to
// the console; its key still ends at the NUL.
TEST(MergeJob, LinesHoldingNulBytesKeepEveryByte) {
    const std::string a = lines({std::string("AAA\0tail1", 9), std::string("CCC\0\0x", 6)});
    const std::string b = lines({std::string("BBB\0tail2", 9)});
    const std::string merged = lines({std::string("AAA\0tail1", 9), std::string("BBB\0tail2", 9),
                                      std::string("CCC\0\0x", 6)});
    TempDir dir;
    write_file(dir.file("A.TXT"), a);
    write_file(dir.file("B.TXT"), b);
    RunResult r = run_morva(dir, RunOptions(merge_job({"A.TXT", "B.TXT"}, {"OUT.TXT", "V", "1", "10", "C", "A", "0"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files["OUT.TXT"], merged);
    RunResult console = run_morva(dir, RunOptions(merge_job({"A.TXT", "B.TXT"}, {":X", "V", "1", "10", "C", "A", "0"})));
    ASSERT_EQ(console.exit_code, 0) << console.err;
    for (const std::string& line : {std::string("AAA\0tail1\n", 10), std::string("BBB\0tail2\n", 10),
                                   std::string("CCC\0\0x\n", 7)})
        EXPECT_NE(console.out.find(line), std::string::npos) << line;
}

TEST(MergeJob, TwoFilesAreMergedAndKept) {
    TempDir dir;
    write_file(dir.file("A.TXT"), lines({"apple", "cherry", "plum"}));
    write_file(dir.file("B.TXT"), lines({"banana", "date"}));
    RunResult r = run_morva(dir, RunOptions(merge_job({"A.TXT", "B.TXT"}, {"OUT.TXT", "V", "1", "10", "C", "A", "0"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_merge_output(r, "Merging:\n\tC:A.TXT\n\tC:B.TXT\n===> \tC:OUT.TXT\n"
                           "Pass 1.  Merging 2  strings to 1 files.\n" +
                               group_lines("C:OUT.TXT", {0}, 5));
    EXPECT_EQ(r.files.at("OUT.TXT"), lines({"apple", "banana", "cherry", "date", "plum"}));
    EXPECT_EQ(r.files.at("A.TXT"), lines({"apple", "cherry", "plum"}));
    EXPECT_EQ(r.files.at("B.TXT"), lines({"banana", "date"}));
    EXPECT_EQ(r.files.count("SORTPARM.DAT"), 0u);
}

TEST(MergeJob, OneFileIsCopied) {
    TempDir dir;
    write_file(dir.file("ONLY.TXT"), lines({"a", "b", "c"}));
    RunResult r = run_morva(dir, RunOptions(merge_job({"ONLY.TXT"}, {"OUT.TXT", "V", "1", "1", "C", "A", "0"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    expect_merge_output(r, "Merging:\n\tC:ONLY.TXT\n===> \tC:OUT.TXT\n"
                           "Pass 1.  Merging 1  strings to 1 files.\n" +
                               group_lines("C:OUT.TXT", {0}, 3));
    EXPECT_EQ(r.files.at("OUT.TXT"), lines({"a", "b", "c"}));
    EXPECT_EQ(r.files.count("ONLY.TXT"), 1u);
}

TEST(MergeJob, FiveFilesWithAnEmptyOneAndADescendingKey) {
    TempDir dir;
    write_file(dir.file("F1.TXT"), lines({"9,x", "5,x", "1,x"}));
    write_file(dir.file("F2.TXT"), "");
    write_file(dir.file("F3.TXT"), lines({"8,y", "5,y"}));
    write_file(dir.file("F4.TXT"), lines({"7,z"}));
    write_file(dir.file("F5.TXT"), lines({"6,w", "5,w", "0,w"}));
    RunResult r = run_morva(dir, RunOptions(merge_job({"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT"},
                                                      {"OUT.TXT", "D", "1", "N", "D", "0"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Pass 1.  Merging 5  strings to 1 files.\n"), std::string::npos) << r.out;
    // Equal keys come from the lowest-numbered file first.
    EXPECT_EQ(r.files.at("OUT.TXT"), lines({"9,x", "8,y", "7,z", "6,w", "5,x", "5,y", "5,w", "1,x", "0,w"}));
    for (const char* input : {"F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT", "F5.TXT"})
        EXPECT_EQ(r.files.count(input), 1u) << input;
}

TEST(MergeJob, OutputToTheUserRoutineGoesToTheConsole) {
    TempDir dir;
    write_file(dir.file("A.TXT"), lines({"apple", "cherry"}));
    write_file(dir.file("B.TXT"), lines({"banana"}));
    RunResult r = run_morva(dir, RunOptions(merge_job({"A.TXT", "B.TXT"}, {":", "V", "1", "10", "C", "A", "0"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Pass 1.  Merging 2  strings to 1 files.\n\t                    to :\r"
                         "\r\n\n\aUser output subroutine has not been linked.\nOutput will be printed on console.\n"
                         "apple\n\t  0% Complete.\rbanana\ncherry\nComplete." +
                         std::string(46, ' ') + "\r\x1A" + "End Merge.  3 records written."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.files.size(), 2u);  // no output file
}

TEST(MergeJob, LoneCarriageReturnsAndLineFeedsStayInsideTheirRecords) {
    TempDir dir;
    write_file(dir.file("A.TXT"), "a\rlone CR\r\nc\nlone LF\r\n");
    write_file(dir.file("B.TXT"), "b\r\r\nd\n\n\r\n");
    RunResult r = run_morva(dir, RunOptions(merge_job({"A.TXT", "B.TXT"}, {"OUT.TXT", "V", "1", "1", "C", "A", "0"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files.at("OUT.TXT"), "a\rlone CR\r\nb\r\r\nc\nlone LF\r\nd\n\n\r\n");
    EXPECT_NE(r.out.find("End Merge.  4 records written."), std::string::npos);
}

// The merge is written whole from the records there are; the bytes left out are named,
// and the run ends with exit code 4, as no byte of the user's may go without a failure.
TEST(MergeJob, BytesAfterTheLastRecordAreReported) {
    TempDir dir;
    write_file(dir.file("A.DAT"), "aaaa" "cccc" "xy");
    write_file(dir.file("B.DAT"), "bbbb");
    write_file(dir.file("C.TXT"), lines({"a"}) + "tail");
    write_file(dir.file("D.TXT"), lines({"b"}));
    RunResult fixed =
        run_morva(dir, RunOptions(merge_job({"A.DAT", "B.DAT"}, {"OUT.DAT", "F", "4", "1", "4", "C", "A", "0"})));
    ASSERT_EQ(fixed.exit_code, 4) << fixed.err;
    EXPECT_EQ(fixed.err, "Warning: 2 bytes after the last whole record were not sorted.\n");
    EXPECT_EQ(fixed.files.at("OUT.DAT"), "aaaabbbbcccc");
    RunResult text =
        run_morva(dir, RunOptions(merge_job({"C.TXT", "D.TXT"}, {"OUT.TXT", "V", "1", "1", "C", "A", "0"})));
    ASSERT_EQ(text.exit_code, 4) << text.err;
    EXPECT_EQ(text.err, "Warning: 4 bytes after the last line end were not sorted.\n");
    EXPECT_EQ(text.files.at("OUT.TXT"), lines({"a", "b"}));
}

TEST(MergeJob, InputsNamedLikeWorkFilesAreKept) {
    TempDir dir;
    write_file(dir.file("WKMERGE1.DAT"), lines({"a"}));
    write_file(dir.file("WKMERGEA.DAT"), lines({"b"}));
    RunResult r = run_morva(
        dir, RunOptions(merge_job({"WKMERGE1.DAT", "WKMERGEA.DAT"}, {"OUT.TXT", "V", "1", "1", "C", "A", "0"})));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.files.at("OUT.TXT"), lines({"a", "b"}));
    EXPECT_EQ(r.files.count("WKMERGE1.DAT"), 1u);
    EXPECT_EQ(r.files.count("WKMERGEA.DAT"), 1u);
}

// Creating the output would empty the input of the same name before the merge has read it:
// refused as it is named (given ahead, the run ends with exit code 8 before anything is written).
TEST(MergeJob, AnOutputThatIsOneOfItsInputsIsRefused) {
    TempDir dir;
    // More than one read of the merge buffers, so a truncated input would lose records.
    std::vector<std::string> odd, even;
    for (int k = 0; k < 40000; ++k) (k % 2 ? odd : even).push_back(std::to_string(100000 + k));
    write_file(dir.file("A.TXT"), lines(even));
    write_file(dir.file("B.TXT"), lines(odd));
    RunResult r = run_morva(dir, RunOptions(merge_job({"A.TXT", "B.TXT"}, {"a.txt", "V", "1", "6", "C", "A", "0"})));
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.files.count("SORTPARM.DAT"), 0u);
    EXPECT_EQ(r.err, "C:A.TXT is also an input of the merge; give the output another name.\n");
    EXPECT_EQ(r.out.find("End Merge."), std::string::npos);
    EXPECT_EQ(r.files.at("A.TXT"), lines(even));
    EXPECT_EQ(r.files.at("B.TXT"), lines(odd));
}

// Inputs on merge drive A and the output on merge drive B, with diskettes: a sort would
// first merge onto a work drive, but a merge job has no work files, so its pass is final.
TEST(MergeJob, AnOutputOnTheOtherMergeDriveIsWrittenDirectly) {
    TempDir dir;
    std::string a = dir.subdir("a"), b = dir.subdir("b");
    write_file(a + "/X.TXT", lines({"a", "c"}));
    write_file(a + "/Y.TXT", lines({"b"}));
    RunResult r = run_morva(dir, RunOptions({"-M", "M", "2", "A:X.TXT", "A:Y.TXT", "B:OUT.TXT", "V", "1", "1", "C",
                                             "A", "0"},
                                            "\n", {{"MORVA_DRIVES", "A=" + a + ";B=" + b}}));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Pass 1.  Merging 2  strings to 1 files.\nMount the output disk on drive B"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Pass 2."), std::string::npos);
    EXPECT_EQ(read_file(b + "/OUT.TXT"), lines({"a", "b", "c"}));
}

}  // namespace
