// dBase tables: detection of the kinds, the header checks, the record lengths and the
// lookups of fields by name, on small tables built here and on real ones.
#include "keys/dbase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/key_dialogue.h"
#include "job/parameters.h"
#include "job/job.h"
#include "job/reply_line.h"
#include "platform/process.h"
#include "status_checks.h"
#include "test_support.h"

using namespace morva;

namespace {

using Bytes = std::vector<unsigned char>;

// Names are copied into a header without a bound or a terminator, so a name may have at most 11
// characters; the type code is stored at byte 11, straight behind it. The length has one byte in
// the header, so it must not exceed 255.
struct Field {
    std::string name;
    char type;
    int length;
};

// Low byte first, as the headers store their words: 9401 (0x24B9) becomes B9 24. Going through the
// masks lets a caller pass 0x8000 or 0xFFFF to plant a word that reads back as negative.
void put_word(Bytes& b, size_t at, int value) {
    b[at] = (unsigned char)(value & 0xFF);
    b[at + 1] = (unsigned char)((value >> 8) & 0xFF);
}

// The sum starts at 1 for the byte in front of the first field, which is a blank in the records
// built here. Fields of 5 and 20 bytes thus give 26.
int record_length_of(const std::vector<Field>& fields) {
    int length = 1;
    for (const Field& f : fields) length += f.length;
    return length;
}

// A dBase III header: 32 bytes, a descriptor per field, the 0x0D end.
Bytes dbase3_header(unsigned kind, const std::vector<Field>& fields) {
    // Zero-filled, so a name shorter than 11 bytes is padded with zeros. Two fields give 32 + 64 +
    // 1 = 97 bytes, and that size is also the header length stored at byte 8.
    Bytes h(32 + 32 * fields.size() + 1, 0);
    h[0] = (unsigned char)kind;
    put_word(h, 8, (int)h.size());
    put_word(h, 10, record_length_of(fields));
    for (size_t k = 0; k < fields.size(); ++k) {
        unsigned char* d = h.data() + 32 + 32 * k;
        std::memcpy(d, fields[k].name.data(), fields[k].name.size());
        d[11] = (unsigned char)fields[k].type;
        d[16] = (unsigned char)fields[k].length;
    }
    h.back() = 0x0D;
    return h;
}

// A dBase II header: 521 bytes, descriptors of 16 bytes from byte 8, the 0x0D end.
Bytes dbase2_header(const std::vector<Field>& fields) {
    // 521 is 8 bytes, 32 descriptors of 16 bytes and one last byte. The size is fixed, so more
    // than 32 fields would write past the end of the vector.
    Bytes h(521, 0);
    h[0] = 2;
    put_word(h, 6, record_length_of(fields));
    for (size_t k = 0; k < fields.size(); ++k) {
        unsigned char* d = h.data() + 8 + 16 * k;
        std::memcpy(d, fields[k].name.data(), fields[k].name.size());
        d[11] = (unsigned char)fields[k].type;
        d[12] = (unsigned char)fields[k].length;
    }
    // With 32 fields the list is full and byte 520 stays 0, which gives a header without an end
    // mark; the test of the image bounds relies on this.
    if (fields.size() < 32) h[8 + 16 * fields.size()] = 0x0D;
    return h;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

const std::vector<Field> sales_fields = {{"ID", 'C', 5}, {"NAME", 'C', 20}};

// The file is 97 header bytes, two records of 26 and the closing 0x1A, 150 bytes together. The
// damaged-header cases quote that size, so a change to the records or fields here changes their
// expected messages.
std::string sales_table(unsigned kind) {
    std::string records = " 00001Alpha" + std::string(15, ' ') + " 00002Beta" + std::string(16, ' ');  // 26 bytes each
    return as_text(dbase3_header(kind, sales_fields)) + records + "\x1A";
}

// Each test runs inside its own temporary directory, so that a name such as C:SALES.DBF reaches
// the file written there. The job and the work buffer belong to the fixture and are shared by the
// steps of one test.
class DbaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // 0xEE marks bytes that detection has not written. Tests look for it behind a header, or
        // at the start of the buffer, to prove that nothing was stored there.
        work.assign(dbase_work_buffer_size, 0xEE);
        std::memset(job.params.dbase_header, 0xEE, sizeof job.params.dbase_header);
    }
    // Leaves the temporary directory before the dir member is destroyed, so the process is not
    // left standing in it.
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    void detect(const char* name) { EXPECT_GOES_ON(detect_dbase_table(job, name, work.data())); }

    TempDir dir;
    Job job;
    Bytes work;
};

// ---------------------------------------------------------------- detection

TEST_F(DbaseTest, TheDbase3FamilyIsDetectedAndItsHeaderRead) {
    for (unsigned kind : {0x03u, 0x83u, 0xF5u}) {
        SCOPED_TRACE(kind);
        std::string table = sales_table(kind);
        write_file(dir.file("SALES.DBF"), table);
        // Filled afresh for each kind; otherwise the header of the kind before could satisfy the
        // comparison when the new one was not read.
        work.assign(dbase_work_buffer_size, 0xEE);
        detect("C:SALES.DBF");
        EXPECT_EQ(job.dbase_kind(), kind);
        EXPECT_TRUE(is_dbase3_kind(job.dbase_kind()));
        const size_t header_length = 32 + 32 * 2 + 1;
        EXPECT_EQ(std::string(work.begin(), work.begin() + header_length), table.substr(0, header_length));
        EXPECT_EQ(work[header_length], 0xEE);  // nothing beyond the header is read
        // One leading byte, then ID with 5 and NAME with 20.
        EXPECT_EQ(dbase3_record_length(work.data()), 26);
    }
}

// A dBase II header goes into the job's own parameters, not into the work buffer as a dBase III
// header does. The untouched 0xEE at the start of the work buffer shows that the two paths stay
// apart.
TEST_F(DbaseTest, ADbase2TableFillsTheWholeHeaderImage) {
    Bytes header = dbase2_header({{"CODE", 'C', 4}, {"PAID", 'L', 1}});
    write_file(dir.file("OLD.DBF"), as_text(header) + " ABCDY\x1A");
    detect("C:OLD.DBF");
    EXPECT_EQ(job.dbase_kind(), 2);
    EXPECT_EQ(Bytes(job.params.dbase_header, job.params.dbase_header + 521), header);
    // 1 + 4 + 1, the leading byte with CODE and PAID.
    EXPECT_EQ(dbase2_record_length(job.params.dbase_header), 6);
    EXPECT_EQ(work[0], 0xEE);
}

// Kind 0 stands for a plain file. Both the .DBF ending and a known first byte are needed: the same
// table fails once by its first byte and once by its name, and neither failure stops the run.
TEST_F(DbaseTest, OtherFilesArePlainFiles) {
    struct Case {
        const char* what;
        const char* file;
        std::string contents;
        const char* name;
    } cases[] = {
        {"a .DBF of another first byte", "OTHER.DBF", std::string("\x30") + sales_table(3).substr(1), "C:OTHER.DBF"},
        {"a dBase III table not named .DBF", "SALES.DAT", sales_table(3), "C:SALES.DAT"},
        {"a name without .DBF is not even opened", "", "", "C:NOWHERE.DAT"},
        {"an empty .DBF", "EMPTY.DBF", "", "C:EMPTY.DBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case without a file name writes nothing, so detection can go on only if it decides
        // by the name before trying to open the file.
        if (c.file[0]) write_file(dir.file(c.file), c.contents);
        // A value other than 0 goes in first, so that a 0 found after detection cannot be a
        // leftover from the case before.
        job.params.dbase_header[0] = 0xEE;
        detect(c.name);
        EXPECT_EQ(job.dbase_kind(), 0);
        EXPECT_FALSE(is_dbase3_kind(job.dbase_kind()));
    }
}

TEST_F(DbaseTest, Dbase3KindsAreExactlyThree) {
    // Walks through the whole range of a byte, so a kind added by mistake shows up, and the
    // streamed value tells which one.
    for (unsigned kind = 0; kind < 256; ++kind)
        EXPECT_EQ(is_dbase3_kind(kind), kind == 3 || kind == 0x83 || kind == 0xF5) << kind;
}

// The dBase II word lies at byte 6 and the dBase III word at byte 10, so one small buffer serves
// both. 0xFFFF must come back as -1 and not 65535; the header checks depend on the sign to report
// lengths below zero.
TEST_F(DbaseTest, RecordLengthsAreSignedWords) {
    Bytes h(16, 0);
    put_word(h, 6, 4000);
    put_word(h, 10, 0xFFFF);
    EXPECT_EQ(dbase2_record_length(h.data()), 4000);
    EXPECT_EQ(dbase3_record_length(h.data()), -1);
}

TEST_F(DbaseTest, RealTablesAreDetectedByTheirKind) {
    struct Case {
        const char* file;
        unsigned kind;
        // For the dBase III kinds this is 32 + 32 per field + 1: 513 means 15 fields, 1025 means
        // 31. The last case is a .DBF whose kind is not supported, so it counts as a plain file
        // and its two lengths are not checked.
        int header_length;
        int record_length;
    } cases[] = {
        {"dbase_03.dbf", 0x03, 1025, 590},
        {"dbase_83.dbf", 0x83, 513, 805},
        {"dbase_f5.dbf", 0xF5, 1921, 969},
        {"dbase_02.dbf", 0x02, 521, 127},
        {"dbase_30.dbf", 0x00, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string name = "C:" + shared_data_path(std::string("dbf/") + c.file);
        // The whole path is changed, directories included, so detection has to find a file whose
        // name on disk is in lower case. The cast to unsigned char keeps toupper defined for
        // characters above 127.
        for (char& ch : name) ch = (char)std::toupper((unsigned char)ch);  // names arrive upper-cased
        work.assign(dbase_work_buffer_size, 0xEE);
        detect(name.c_str());
        EXPECT_EQ(job.dbase_kind(), c.kind);
        std::string contents = read_file(shared_data_path(std::string("dbf/") + c.file));
        // The place to look depends on the kind: the job's parameters for dBase II, the work
        // buffer for the others.
        if (c.kind == 2) {
            EXPECT_EQ(dbase2_record_length(job.params.dbase_header), c.record_length);
            EXPECT_EQ(std::string(job.params.dbase_header, job.params.dbase_header + 521), contents.substr(0, 521));
        } else if (c.kind != 0) {
            EXPECT_EQ(dbase3_record_length(work.data()), c.record_length);
            EXPECT_EQ(std::string(work.begin(), work.begin() + c.header_length), contents.substr(0, (size_t)c.header_length));
            EXPECT_EQ(work[(size_t)c.header_length], 0xEE);
        }
    }
}

// ---------------------------------------------------------------- damaged headers

struct DamagedCase {
    const char* what;
    std::string contents;
    std::string problem;  // what the message says is wrong
};

// Takes the table by value, so the caller's good table stays intact and each case carries a single
// wrong word. The table must reach at least to byte at + 1.
std::string with_word(std::string table, size_t at, int value) {
    table[at] = (char)(value & 0xFF);
    table[at + 1] = (char)((value >> 8) & 0xFF);
    return table;
}

// Each case breaks a sound table in one place, so the message shows which check refused it. The
// order of the checks matters too: the case of 9401 bytes is padded with 9500 blanks, because in a
// short file the header would also be longer than the file.
std::vector<DamagedCase> damaged_cases() {
    // Here the sound values are a header length of 97, or 98 with the extra byte, and a record
    // length of 26. So 96 cuts the second descriptor list short by its end mark, while 99 is past
    // what two fields allow.
    std::string good3 = sales_table(3);
    // One field of 4 bytes makes the record length 5. A stored 1 is within 1 to 4096 and is
    // refused only because it differs from that sum.
    std::string good2 = as_text(dbase2_header({{"CODE", 'C', 4}})) + " ABCD\x1A";
    return {
        {"header length below 33", with_word(good3, 8, 32), "its header length 32 is less than 33"},
        {"negative header length", with_word(good3, 8, 0x8000), "its header length -32768 is less than 33"},
        {"header length above 9400", with_word(good3, 8, 9401) + std::string(9500, ' '),
         "its header length 9401 is more than 9400"},
        {"header longer than the file", with_word(good3, 8, 200), "its header length 200 is more than the file's 150 bytes"},
        {"header length 33 with fields", with_word(good3, 8, 33),
         "its header length 33 ends before the end of its field descriptors"},
        {"header length one descriptor short", with_word(good3, 8, 96),
         "its header length 96 ends before the end of its field descriptors"},
        {"header length past the end mark", with_word(good3, 8, 99), "its header length 99 is not 97 or 98 for 2 fields"},
        {"dBase III record length 0", with_word(good3, 10, 0), "its record length 0 is not 1 to 4096"},
        {"dBase III record length negative", with_word(good3, 10, 0xFFF0), "its record length -16 is not 1 to 4096"},
        {"dBase III record length 1", with_word(good3, 10, 1), "its record length 1 is not the 26 bytes of its 2 fields"},
        {"dBase III record length above 4096", with_word(good3, 10, 4097), "its record length 4097 is not 1 to 4096"},
        {"dBase III file shorter than a header", good3.substr(0, 20),
         "the file holds 20 bytes, less than a dBase III header of 33"},
        {"dBase II file shorter than 521 bytes", good2.substr(0, 300),
         "the file holds 300 bytes, less than a dBase II header of 521"},
        {"dBase II record length 0", with_word(good2, 6, 0), "its record length 0 is not 1 to 4096"},
        {"dBase II record length negative", with_word(good2, 6, 0x8001), "its record length -32767 is not 1 to 4096"},
        {"dBase II record length 1", with_word(good2, 6, 1), "its record length 1 is not the 5 bytes of its 1 field"},
        {"dBase II record length above 4096", with_word(good2, 6, 5000), "its record length 5000 is not 1 to 4096"},
    };
}

// Runs in a child process, because a stopped status ends the process here. The kind is printed
// only when detection goes on, so empty output proves that the run ended before that line.
void detect_in_child(void* context) {
    static Bytes child_work(dbase_work_buffer_size);
    Job job;
    stop_run_if_stopped(detect_dbase_table(job, static_cast<const char*>(context), child_work.data()));
    std::printf("kind %u\n", (unsigned)job.dbase_kind());
}

// A header that does not describe its file is refused at once (exit code 4, no pause): read
// by it, every record would be cut at the wrong place.
TEST_F(DbaseTest, DamagedHeadersEndTheRun) {
    for (const DamagedCase& c : damaged_cases()) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("BAD.DBF"), c.contents);
        // The message must travel in the returned status; detection itself may not print it, so
        // the captured output has to be empty.
        testing::internal::CaptureStdout();
        const Status status = detect_dbase_table(job, "C:BAD.DBF", work.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(status.stopped());
        EXPECT_EQ(status.exit_code(), 4);
        EXPECT_EQ(status.message(), "C:BAD.DBF is a damaged dBase table: " + c.problem + ".\n");
    }
}

TEST_F(DbaseTest, HeaderLengthsAtTheLimitsAreAccepted) {
    // 33: the fixed part and the end of the descriptor list; 4129: all 128 descriptors and
    // the end mark; each also with the one byte some writers put behind the end mark.
    Bytes shortest = dbase3_header(3, {});
    put_word(shortest, 10, 1);
    std::vector<Field> most;
    for (int k = 0; k < 128; ++k) most.push_back({"F" + std::to_string(k), 'C', 1});
    Bytes longest = dbase3_header(3, most);
    // Works on a copy. The byte is added before the length is stored, so the word at byte 8 counts
    // it: 33 becomes 34 and 4129 becomes 4130.
    auto with_extra_byte = [](Bytes header) {
        header.push_back(0);
        put_word(header, 8, (int)header.size());
        return header;
    };
    const Bytes headers[] = {shortest, with_extra_byte(shortest), longest, with_extra_byte(longest)};
    for (const Bytes& header : headers) {
        SCOPED_TRACE(header.size());
        // A header length equal to the file size must pass; only a longer one is refused.
        write_file(dir.file("EDGE.DBF"), as_text(header));  // the file ends with its header
        EXPECT_GOES_ON(detect_dbase_table(job, "C:EDGE.DBF", work.data()));
        EXPECT_EQ(job.dbase_kind(), 3u);
    }
}

// This ending differs from that of a damaged header: the exit code is 8, and the message and the
// request for RETURN go to the error output, with nothing on the standard output.
TEST_F(DbaseTest, ATableThatCannotBeOpenedEndsTheRunAfterAPause) {
    char name[] = "C:MISSING.DBF";
    RunResult r = run_in_child("x", detect_in_child, name);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unable to open C:MISSING.DBF\n\nPlease press RETURN\n");
}

// ---------------------------------------------------------------- lookups by name

struct LookupCase {
    const char* name;
    int position;
    int length;
    char type;
};

void expect_lookup(DbaseField got, const LookupCase& c) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(got.position, c.position);
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.type, c.type);
}

TEST_F(DbaseTest, Dbase3LookupsGivePositionLengthAndTypeCode) {
    Bytes header = dbase3_header(3, {{"ID", 'C', 5},
                                     {"NAME", 'C', 20},
                                     {"NOTES", 'C', 200},
                                     {"AFTER", 'N', 7},
                                     {"WHEN", 'D', 8},
                                     {"PAID", 'L', 1},
                                     {"RATE", 'F', 9},
                                     {"ODD", 'I', 4},
                                     {"ELEVENCHARS", 'C', 3}});
    const LookupCase cases[] = {
        {"ID", 2, 5, 'C'},      {"NAME", 7, 20, 'C'},   {"NOTES", 27, 200, 'C'}, {"AFTER", 227, 7, 'N'},
        {"WHEN", 234, 8, 'C'},  {"PAID", 242, 1, 'T'},  {"RATE", 243, 9, 'N'},   {"ODD", 252, 4, 'I'},
        {"ELEVENCHARS", 256, 3, 'C'},
    };
    testing::internal::CaptureStdout();
    for (const LookupCase& c : cases) expect_lookup(find_dbase3_field(header.data(), c.name), c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Unlike in dBase III, a D stays D here; L still becomes T. WIDE has a length above 127, so LAST
// at 17 + 250 = 267 again depends on an unsigned length. COD and CODES show that a name must match
// in full, neither shorter nor longer.
TEST_F(DbaseTest, Dbase2LookupsMapOnlyTheLogicalType) {
    Bytes header = dbase2_header({{"CODE", 'C', 4}, {"AMOUNT", 'N', 10}, {"PAID", 'L', 1}, {"WIDE", 'C', 250},
                                  {"LAST", 'D', 8}});
    const LookupCase cases[] = {
        {"CODE", 2, 4, 'C'}, {"AMOUNT", 6, 10, 'N'}, {"PAID", 16, 1, 'T'}, {"WIDE", 17, 250, 'C'}, {"LAST", 267, 8, 'D'},
        {"NONE", -1, 0, 0},  {"COD", -1, 0, 0},      {"CODES", -1, 0, 0},
    };
    testing::internal::CaptureStdout();
    for (const LookupCase& c : cases) expect_lookup(find_dbase2_field(header.data(), c.name), c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // dBase II refuses silently
}

TEST_F(DbaseTest, RealTablesAreLookedUpByTheirFieldNames) {
    std::string t83 = read_file(shared_data_path("dbf/dbase_83.dbf"));
    // Cut to exactly the header length, so the lookup has no record bytes to lean on.
    Bytes w83(t83.begin(), t83.begin() + 513);
    // ACTIVE, one byte at 805, ends the record exactly: 805 is also the record length that
    // detection reports for this table.
    const LookupCase cases83[] = {{"ID", 2, 19, 'N'},         {"CODE", 97, 50, 'C'}, {"IMAGE", 501, 254, 'C'},
                                  {"PRICE", 755, 13, 'N'},    {"TAXABLE", 804, 1, 'T'}, {"ACTIVE", 805, 1, 'T'}};
    for (const LookupCase& c : cases83) expect_lookup(find_dbase3_field(w83.data(), c.name), c);

    std::string t03 = read_file(shared_data_path("dbf/dbase_03.dbf"));
    Bytes w03(t03.begin(), t03.begin() + 1025);
    // The dialogue hands the name upper-cased: mixed-case field names are matched case-blind,
    // and of the two fields named Point_ID the first wins.
    const LookupCase cases03[] = {{"Point_ID", 2, 12, 'C'}, {"POINT_ID", 2, 12, 'C'}, {"DATE_VISIT", 234, 8, 'C'},
                                  {"Max_PDOP", 252, 5, 'N'}};
    for (const LookupCase& c : cases03) expect_lookup(find_dbase3_field(w03.data(), c.name), c);

    std::string t02 = read_file(shared_data_path("dbf/dbase_02.dbf"));
    Bytes h02(t02.begin(), t02.begin() + 521);
    // A colon is an ordinary character in these names, so PAY does not match the end of START:PAY.
    const LookupCase cases02[] = {{"EMP:NMBR", 2, 3, 'N'}, {"LAST", 5, 10, 'C'}, {"ZIP:CODE", 60, 10, 'C'},
                                  {"START:PAY", 120, 8, 'N'}, {"PAY", -1, 0, 0}};
    for (const LookupCase& c : cases02) expect_lookup(find_dbase2_field(h02.data(), c.name), c);
}

// Carries the arguments through the single void pointer that a child function receives. The name
// is not copied, so its text must outlive the run.
struct PauseContext {
    Bytes header;
    const char* name;
};

// The looking-up variant needs a job because it prints the reason and pauses, which the plain find
// functions do not. The bar separates its messages from the result printed afterwards; the type is
// printed as a number, so a refusal ends in 0.
void lookup_in_child(void* context) {
    PauseContext* c = static_cast<PauseContext*>(context);
    Job job;
    DbaseField f = look_up_dbase3_field(job, c->header.data(), c->name);
    std::printf("|%d %d %d", f.position, f.length, f.type);
}

// Memo fields exist in the table but are refused with their own message and prompt. The last case
// has no input at all: the end of input must finish the pause like RETURN does, and the lookup
// still returns its refusal.
TEST_F(DbaseTest, RefusedDbase3LookupsPrintTheirMessageAndPause) {
    Bytes header = dbase3_header(0x83, {{"ID", 'C', 5}, {"MEMO", 'M', 10}});
    struct Case {
        const char* name;
        const char* input;
        std::string out;
    } cases[] = {
        {"MEMO", "\n", "Sorry, I can't compare memo fields!\n\r\nPress RETURN to continue...|-1 0 0"},
        {"NAME", "\n", "Sorry, I can't find the field!\n\r\nPress RETURN to try again...|-1 0 0"},
        {"NAME", "", "Sorry, I can't find the field!\n\r\nPress RETURN to try again...|-1 0 0"},  // input ended
    };
    for (const Case& c : cases) {
        // Two cases share the name NAME, so the label adds what tells them apart.
        SCOPED_TRACE(std::string(c.name) + (c.input[0] ? "" : " at the end of input"));
        PauseContext context{header, c.name};
        RunResult r = run_in_child(c.input, lookup_in_child, &context);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(DbaseTest, APauseIsAnsweredFromTheReplyLine) {
    Bytes header = dbase3_header(3, {{"ID", 'C', 5}, {"NOTES", 'M', 10}});
    // Queues three words. Each of the two refused lookups below uses up one for its pause, GO and
    // then ON, without showing the prompt; NEXT must still be there at the end, which proves that
    // a pause takes exactly one word.
    value_of(job.replies.next_reply("\xFF" "GO ON NEXT"));
    testing::internal::CaptureStdout();
    DbaseField missing = look_up_dbase3_field(job, header.data(), "NAME");
    DbaseField memo = look_up_dbase3_field(job, header.data(), "NOTES");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Sorry, I can't find the field!\nSorry, I can't compare memo fields!\n");
    EXPECT_EQ(missing.position, -1);
    EXPECT_EQ(memo.position, -1);
    EXPECT_STREQ(value_of(job.replies.next_reply("next: ")), "NEXT");
}

// Lookups read only the header image: at most 32 or 128 descriptors, and never past L.
TEST_F(DbaseTest, LookupsStayInsideTheHeaderImage) {
    // 130 descriptors and no end mark in a full work buffer: only the first 128 count.
    Bytes full(dbase_work_buffer_size, 0);
    full[0] = 3;
    put_word(full, 8, dbase_work_buffer_size);
    for (int k = 0; k < 130; ++k) {
        unsigned char* d = full.data() + 32 + 32 * k;
        std::string name = "F" + std::to_string(k);
        std::memcpy(d, name.data(), name.size());
        d[11] = 'C';
        d[16] = 2;
    }
    testing::internal::CaptureStdout();
    // F127 is the 128th descriptor, the last that counts; with 2 bytes per field it starts at 2 +
    // 254 = 256. F128 has a proper descriptor too, yet must not be found.
    EXPECT_EQ(find_dbase3_field(full.data(), "F127").position, 2 + 127 * 2);
    // Gives the pause of the refused lookup its answer; without a queued word it would turn to the
    // standard input.
    value_of(job.replies.next_reply("\xFF" "GO"));
    EXPECT_EQ(look_up_dbase3_field(job, full.data(), "F128").position, -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Sorry, I can't find the field!\n");

    // A header image of exactly L bytes whose list has no end mark: nothing past L is read.
    Bytes cut = dbase3_header(3, {{"ID", 'C', 5}, {"NAME", 'C', 20}});
    cut.back() = 'G';  // the end mark's place holds the start of a name
    // The copy holds exactly the 97 bytes that the header declares. A lookup that took the last
    // byte for the start of a third descriptor would read beyond the vector, so G must be refused
    // while NAME, wholly inside, is still found.
    Bytes image(cut.begin(), cut.end());
    value_of(job.replies.next_reply("\xFF" "GO"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(look_up_dbase3_field(job, image.data(), "G").position, -1);
    EXPECT_EQ(find_dbase3_field(image.data(), "NAME").position, 7);
    testing::internal::GetCapturedStdout();

    // A dBase II header of 32 descriptors without an end mark, in exactly 521 bytes.
    std::vector<Field> fields;
    for (int k = 0; k < 32; ++k) fields.push_back({"D" + std::to_string(k), 'C', 3});
    Bytes h2 = dbase2_header(fields);
    // Byte 520 is where a 33rd descriptor would begin (8 + 16 * 32). The search must stop by its
    // count of 32 there, since no end mark stops it.
    h2[520] = 'X';
    EXPECT_EQ(find_dbase2_field(h2.data(), "D31").position, 2 + 31 * 3);
    EXPECT_EQ(find_dbase2_field(h2.data(), "X").position, -1);
}

// The lookups themselves never print or pause: they say why they refused.
TEST_F(DbaseTest, RefusedLookupsSayWhyWithoutPrinting) {
    Bytes header3 = dbase3_header(3, {{"ID", 'C', 5}, {"NOTES", 'M', 10}});
    Bytes header2 = dbase2_header({{"ID", 'C', 5}});
    struct Case {
        DbaseField got;
        DbaseRefusal refusal;
    };
    testing::internal::CaptureStdout();
    // The lookups run while this array is being built, so the capture has to start before it and
    // covers all five.
    const Case cases[] = {
        {find_dbase3_field(header3.data(), "ID"), DbaseRefusal::none},
        {find_dbase3_field(header3.data(), "NAME"), DbaseRefusal::not_found},
        {find_dbase3_field(header3.data(), "NOTES"), DbaseRefusal::memo_field},
        {find_dbase2_field(header2.data(), "ID"), DbaseRefusal::none},
        {find_dbase2_field(header2.data(), "NAME"), DbaseRefusal::not_found},
    };
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.refusal, c.refusal);
        // Ties the two ways of telling a refusal together: the position is negative exactly when a
        // reason is given, so callers may test either.
        EXPECT_EQ(c.got.position < 0, c.refusal != DbaseRefusal::none);
    }
}

}  // namespace
