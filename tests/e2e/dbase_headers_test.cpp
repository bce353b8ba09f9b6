// The header of a dBase table tells the truth, through the real binary: the output's
// record count is the records written (a unique job, a cut input), a header that does not
// describe its file is refused before anything is written, and one that counts other
// records than the file holds is sorted with a warning. The real tables of tests/data/dbf,
// in memory and through merge passes, on one thread and on several, and resumed with -R.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

unsigned byte_at(const std::string& t, size_t at) { return (unsigned char)t[at]; }
unsigned word_at(const std::string& t, size_t at) { return byte_at(t, at) | byte_at(t, at + 1) << 8; }

std::string with_value(std::string t, size_t at, uint32_t value, int size) {
    for (int b = 0; b < size; ++b) t[at + (size_t)b] = (char)(value >> (8 * b));
    return t;
}

bool dbase2(const std::string& t) { return byte_at(t, 0) == 2; }
size_t header_length(const std::string& t) { return dbase2(t) ? 521 : word_at(t, 8); }
size_t record_length(const std::string& t) { return word_at(t, dbase2(t) ? 6 : 10); }
size_t count_at(const std::string& t) { return dbase2(t) ? 1 : 4; }
int count_size(const std::string& t) { return dbase2(t) ? 2 : 4; }
uint32_t count_of(const std::string& t) {
    uint32_t count = 0;
    for (int b = count_size(t) - 1; b >= 0; --b) count = count << 8 | byte_at(t, count_at(t) + (size_t)b);
    return count;
}
std::string with_count(const std::string& t, uint32_t count) { return with_value(t, count_at(t), count, count_size(t)); }

// The whole records of a table, up to its end mark.
std::vector<std::string> records_of(const std::string& t) {
    std::vector<std::string> records;
    const size_t length = record_length(t);
    for (size_t at = header_length(t); at + length <= t.size() && t[at] != 0x1A; at += length)
        records.push_back(t.substr(at, length));
    return records;
}

// The table a stable sort by the binary key of `length` bytes at 1-based `position` gives:
// the input's header counting the records written, the records, the end mark.
std::string sorted_table(const std::string& t, size_t position, size_t length, bool unique) {
    std::vector<std::string> records = records_of(t);
    auto key = [&](const std::string& r) { return r.substr(position - 1, length); };
    std::stable_sort(records.begin(), records.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    if (unique)
        records.erase(std::unique(records.begin(), records.end(),
                                  [&](const std::string& a, const std::string& b) { return key(a) == key(b); }),
                      records.end());
    std::string out = with_count(t.substr(0, header_length(t)), (uint32_t)records.size());
    for (const std::string& r : records) out += r;
    return out + "\x1A";
}

struct Source {
    const char* table;
    const char* memo;          // beside the input (nullptr: none)
    const char* memo_ending;
};
const Source dbase_02{"dbase_02.dbf", nullptr, ""};
const Source dbase_03{"dbase_03.dbf", nullptr, ""};
const Source dbase_83{"dbase_83.dbf", "dbase_83.dbt", "DBT"};
const Source dbase_f5{"dbase_f5.dbf", "dbase_f5.fpt", "FPT"};

// A small memory figure with -U1 makes the sort write strings and merge them in passes.
const Environment merge_passes{{"MORVA_MEMORY", "2000000"}};

std::vector<std::string> sort_arguments(const std::vector<std::string>& flags, size_t position, size_t length) {
    std::vector<std::string> args = flags;
    for (const char* reply : {"S", "C", "C", "STOCK.DBF", "OUT.DBF"}) args.push_back(reply);
    for (const std::string& reply : {std::to_string(position), std::to_string(length), std::string("B"),
                                     std::string("A"), std::string("0")})
        args.push_back(reply);
    return args;
}

void put_input(const TempDir& dir, const Source& source, const std::string& table) {
    write_file(dir.file("STOCK.DBF"), table);
    if (source.memo != nullptr)
        write_file(dir.file(std::string("STOCK.") + source.memo_ending), read_file(shared_data_path(std::string("dbf/") + source.memo)));
}

std::string real_table(const Source& source) { return read_file(shared_data_path(std::string("dbf/") + source.table)); }

std::string count_warning(uint32_t counted, size_t held) {
    return "Warning: the header of C:STOCK.DBF counts " + std::to_string(counted) + " records, the file holds " +
           std::to_string(held) + ".\n";
}

// The elapsed times depend on the clock.
std::string without_times(const std::string& out) {
    static const std::regex seconds("(Elapsed time \\((Sort|Merge|Total)\\) +)[0-9]+ seconds");
    return std::regex_replace(out, seconds, "$1N seconds");
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---------------------------------------------------------------- tables that are sorted

struct SortedCase {
    const char* what;
    const Source* source;
    std::function<std::string(const std::string&)> change;  // of the real table
    std::vector<std::string> flags;  // --unique, --stable, -U1
    size_t position, length;         // the one binary key
    std::vector<std::string> warnings;  // the warning lines standard error must hold
};

std::string unchanged(const std::string& t) { return t; }

std::vector<SortedCase> sorted_cases() {
    const std::string f5 = real_table(dbase_f5);
    const size_t f5_header = 1921, f5_record = 969;
    auto cut_f5 = [=](size_t records, size_t more) {
        return [=](const std::string& t) { return t.substr(0, f5_header + f5_record * records + more); };
    };
    // The dBase II table's records 200 times over, counted: enough for merge passes.
    auto grown_02 = [](const std::string& t) {
        std::string body;
        for (const std::string& r : records_of(t)) body += r;
        std::string grown = with_count(t.substr(0, 521), 9 * 200);
        for (int k = 0; k < 200; ++k) grown += body;
        return grown + "\x1A";
    };
    return {
        // Every real table sorts as before: its header unchanged, as it counts what it holds.
        {"dBase II table", &dbase_02, unchanged, {"--stable"}, 2, 126, {}},
        {"dBase III table", &dbase_03, unchanged, {"--stable"}, 2, 255, {}},
        {"dBase III table with memos", &dbase_83, unchanged, {"--stable"}, 2, 255, {}},
        {"FoxPro table", &dbase_f5, unchanged, {}, 2, 255, {}},
        {"FoxPro table through merge passes", &dbase_f5, unchanged, {"-U1"}, 2, 255, {}},
        // A header with one byte behind the descriptors' end mark, as some writers make it.
        {"header with a byte behind its end mark", &dbase_03,
         [](const std::string& t) { return with_value(t.substr(0, 1025) + '\0' + t.substr(1025), 8, 1026, 2); },
         {"--stable"}, 2, 12, {}},
        // A unique job writes fewer records than it read: the count is the records written.
        {"--unique in memory", &dbase_f5, unchanged, {"--unique"}, 7, 1, {}},
        {"--unique in memory, more keys", &dbase_f5, unchanged, {"--unique"}, 8, 3, {}},
        {"--unique through merge passes", &dbase_f5, unchanged, {"-U1", "--unique"}, 7, 1, {}},
        {"--unique through merge passes, more keys", &dbase_f5, unchanged, {"-U1", "--unique"}, 8, 3, {}},
        {"--unique dBase II", &dbase_02, unchanged, {"--unique"}, 117, 3, {}},
        {"--unique dBase III", &dbase_03, unchanged, {"--unique"}, 14, 4, {}},
        {"--stable through merge passes", &dbase_f5, unchanged, {"-U1", "--stable"}, 7, 1, {}},
        {"dBase II through merge passes", &dbase_02, grown_02, {"-U1", "--stable"}, 2, 126, {}},
        {"--unique dBase II through merge passes", &dbase_02, grown_02, {"-U1", "--unique"}, 117, 3, {}},
        // A header counting other records than the file holds: every record present is
        // sorted, with a warning that names both.
        {"count larger", &dbase_03, [](const std::string& t) { return with_count(t, 20); }, {"--stable"}, 2, 12,
         {count_warning(20, 14)}},
        {"count larger, dBase II", &dbase_02, [](const std::string& t) { return with_count(t, 12); }, {"--stable"}, 2,
         126, {count_warning(12, 9)}},
        {"count smaller", &dbase_f5, [](const std::string& t) { return with_count(t, 900); }, {}, 2, 255,
         {count_warning(900, 975)}},
        {"count smaller through merge passes", &dbase_f5, [](const std::string& t) { return with_count(t, 900); },
         {"-U1"}, 2, 255, {count_warning(900, 975)}},
        {"truncated at a record's end", &dbase_f5, cut_f5(500, 0), {}, 2, 255, {count_warning(975, 500)}},
        {"truncated through merge passes", &dbase_f5, cut_f5(500, 0), {"-U1"}, 2, 255, {count_warning(975, 500)}},
        {"truncated, --unique", &dbase_f5, cut_f5(600, 0), {"-U1", "--unique"}, 7, 1, {count_warning(975, 600)}},
        // A record cut by the file's end is not a record: its bytes are named too, and the
        // run ends with exit code 4 once the table is written.
        {"truncated inside a record", &dbase_f5, cut_f5(500, 100), {}, 2, 255,
         {"Warning: 100 bytes after the last whole record were not sorted.\n", count_warning(975, 500)}},
        {"truncated inside a record through merge passes", &dbase_f5, cut_f5(500, 100), {"-U1"}, 2, 255,
         {"Warning: 100 bytes after the last whole record were not sorted.\n", count_warning(975, 500)}},
    };
}

bool uses_merge_passes(const SortedCase& c) { return std::find(c.flags.begin(), c.flags.end(), "-U1") != c.flags.end(); }

bool is_unique(const SortedCase& c) { return std::find(c.flags.begin(), c.flags.end(), "--unique") != c.flags.end(); }

TEST(DbaseHeaders, TheOutputHeaderCountsTheRecordsWritten) {
    for (const SortedCase& c : sorted_cases()) {
        SCOPED_TRACE(c.what);
        const std::string table = c.change(real_table(*c.source));
        const std::string expected = sorted_table(table, c.position, c.length, is_unique(c));
        RunResult first;
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(threads);
            TempDir dir;
            put_input(dir, *c.source, table);
            Environment env = uses_merge_passes(c) ? merge_passes : Environment{};
            env.emplace_back("MORVA_THREADS", threads);
            RunResult r = run_morva(dir, RunOptions(sort_arguments(c.flags, c.position, c.length), "", env));
            // A record cut short is left out of the written table, and fails the run.
            bool cut = false;
            for (const std::string& warning : c.warnings) cut = cut || warning.find("last whole record") != std::string::npos;
            ASSERT_EQ(r.exit_code, cut ? 4 : 0) << r.err;
            r.out = without_times(r.out);
            const std::string& out = r.files["OUT.DBF"];
            EXPECT_EQ(count_of(out), (uint32_t)records_of(out).size());
            EXPECT_EQ(out, expected);
            EXPECT_EQ(r.files["STOCK.DBF"], table);
            EXPECT_EQ(uses_merge_passes(c), r.out.find("End Merge.") != std::string::npos);
            // The warnings, each once, and no other.
            EXPECT_EQ(occurrences(r.err, "Warning"), c.warnings.size()) << r.err;
            for (const std::string& warning : c.warnings) EXPECT_EQ(occurrences(r.err, warning), 1u) << r.err;
            // Several threads write what one writes, and say what it says.
            if (first.exit_code == -1) {
                first = r;
            } else {
                EXPECT_EQ(r.out, first.out);
                EXPECT_EQ(r.err, first.err);
            }
        }
    }
}

// ---------------------------------------------------------------- tables that are refused

struct DamagedCase {
    const char* what;
    const Source* source;
    std::function<std::string(const std::string&)> damage;
    std::string problem;  // what the message says is wrong
};

std::vector<DamagedCase> damaged_cases() {
    auto word = [](size_t at, uint32_t value) {
        return [=](const std::string& t) { return with_value(t, at, value, 2); };
    };
    return {
        {"dBase III record length 0", &dbase_f5, word(10, 0), "its record length 0 is not 1 to 4096"},
        {"dBase III record length 1", &dbase_f5, word(10, 1), "its record length 1 is not the 969 bytes of its 59 fields"},
        {"dBase III record length above 4096", &dbase_03, word(10, 4097), "its record length 4097 is not 1 to 4096"},
        {"dBase III record length one short", &dbase_83, word(10, 804),
         "its record length 804 is not the 805 bytes of its 15 fields"},
        {"dBase II record length 0", &dbase_02, word(6, 0), "its record length 0 is not 1 to 4096"},
        {"dBase II record length 1", &dbase_02, word(6, 1), "its record length 1 is not the 127 bytes of its 14 fields"},
        {"dBase II record length above 4096", &dbase_02, word(6, 5000), "its record length 5000 is not 1 to 4096"},
        {"header length 33", &dbase_f5, word(8, 33), "its header length 33 ends before the end of its field descriptors"},
        {"header length 1024", &dbase_03, word(8, 1024),
         "its header length 1024 ends before the end of its field descriptors"},
        {"header length 1027", &dbase_03, word(8, 1027), "its header length 1027 is not 1025 or 1026 for 31 fields"},
        {"header length 4096", &dbase_83, word(8, 4096), "its header length 4096 is not 513 or 514 for 15 fields"},
        {"header length below 33", &dbase_83, word(8, 32), "its header length 32 is less than 33"},
        {"file shorter than its header", &dbase_03, [](const std::string& t) { return t.substr(0, 600); },
         "its header length 1025 is more than the file's 600 bytes"},
        {"dBase II file shorter than its header", &dbase_02, [](const std::string& t) { return t.substr(0, 400); },
         "the file holds 400 bytes, less than a dBase II header of 521"},
    };
}

// Each job form meets the damaged table: nothing at all is written.
const std::vector<std::vector<std::string>> refused_flags{{}, {"--unique"}, {"-U1", "--stable"}};

TEST(DbaseHeaders, ATableWhoseHeaderDoesNotDescribeItsFileIsRefused) {
    for (const DamagedCase& c : damaged_cases()) {
        SCOPED_TRACE(c.what);
        const std::string table = c.damage(real_table(*c.source));
        for (const std::vector<std::string>& flags : refused_flags) {
            TempDir dir;
            put_input(dir, *c.source, table);
            RunResult r = run_morva(dir, RunOptions(sort_arguments(flags, 2, 10), "", merge_passes));
            EXPECT_EQ(r.exit_code, 4);
            EXPECT_EQ(r.err, "C:STOCK.DBF is a damaged dBase table: " + c.problem + ".\n");
            const size_t inputs = c.source->memo != nullptr ? 2 : 1;
            EXPECT_EQ(r.files.size(), inputs);  // no SORTPARM.DAT, db3parm.dat, work file or output
            EXPECT_EQ(r.files["STOCK.DBF"], table);
        }
    }
}

// ---------------------------------------------------------------- resumed jobs

// A job described while its table was sound, resumed with -R after the table changed: the
// header the sort reads is checked again, before the output is created.
TEST(DbaseHeaders, AResumedJobChecksTheTableAgain) {
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> change;
        int exit_code;
        std::string err_part;
    } cases[] = {
        {"record length changed", [](const std::string& t) { return with_value(t, 10, 1, 2); }, 4,
         "C:STOCK.DBF is a damaged dBase table: its record length 1 is not the 969 bytes of its 59 fields.\n"},
        {"truncated", [](const std::string& t) { return t.substr(0, 1921 + 969 * 300); }, 0, count_warning(975, 300)},
    };
    const std::string table = real_table(dbase_f5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        put_input(dir, dbase_f5, table);
        // The run stops once the job is saved (SORTPARM.DAT put in place).
        RunResult stopped = run_faulty_morva(dir, RunOptions(sort_arguments({"--unique"}, 7, 1)), "rename:1:after");
        ASSERT_EQ(stopped.files.count("SORTPARM.DAT"), 1u);
        ASSERT_EQ(stopped.files.count("OUT.DBF"), 0u);
        const std::string changed = c.change(table);
        write_file(dir.file("STOCK.DBF"), changed);
        RunResult r = run_morva(dir, RunOptions({"-R"}));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
        if (c.exit_code == 0) {
            EXPECT_EQ(r.files["OUT.DBF"], sorted_table(changed, 7, 1, true));
        } else {
            EXPECT_EQ(r.files.count("OUT.DBF"), 0u);
            EXPECT_EQ(r.files.count("SORTPARM.DAT"), 1u);  // kept for a run with the table mended
        }
    }
}

// A unique job through merge passes stopped at any of its writes and resumed with -R writes
// the table an uninterrupted run writes: the count is rewritten before the job is saved
// as merged, so a stop before that repeats the final pass.
TEST(DbaseHeaders, AUniqueJobResumedAfterAnyStopCountsItsRecords) {
    const std::string table = real_table(dbase_f5);
    const std::string expected = sorted_table(table, 8, 3, true);
    const std::vector<std::string> args = sort_arguments({"-U1", "--unique"}, 8, 3);
    int stops = 0;
    for (int call = 3; call < 2000; call += 3) {  // from the first write after SORTPARM.DAT
        SCOPED_TRACE(call);
        TempDir dir;
        put_input(dir, dbase_f5, table);
        const std::string action = call % 2 == 0 ? "before" : "after";
        RunResult stopped = run_faulty_morva(dir, RunOptions(args, "", merge_passes),
                                             "write:" + std::to_string(call) + ":" + action);
        if (stopped.exit_code == 0) break;  // the run made fewer writes: every stop is tried
        ++stops;
        RunResult r = run_morva(dir, RunOptions({"-R"}, "", merge_passes));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.files["OUT.DBF"], expected);
    }
    EXPECT_GT(stops, 10);
}

}  // namespace
