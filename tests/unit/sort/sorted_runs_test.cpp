// Finding the sorted runs of a table and merging them: maximal runs left to right, equal
// neighbours refused or kept in ascending runs only, the most runs allowed; the merge in
// key order with equal keys in table order, and stopped when its taker says so.
#include "sort/sorted_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using namespace morva;

namespace {

// Entries are (key, place in the table): compared by key alone.
using Entry = std::pair<int, int>;
// The place is left out on purpose: entries with equal keys compare as 0, so their order in a
// merge must come from the merge itself.
int by_key(const Entry& a, const Entry& b) { return a.first < b.first ? -1 : a.first > b.first ? 1 : 0; }

// The place makes entries with equal keys distinguishable: keys 1, 2, 2 become (1,0), (2,1),
// (2,2).
std::vector<Entry> table_of(const std::vector<int>& keys) {
    std::vector<Entry> table;
    for (size_t k = 0; k < keys.size(); ++k) table.emplace_back(keys[k], (int)k);
    return table;
}

// Puts all runs in one string, such as "0-2a 3-4d", so a single comparison covers bounds,
// directions and number of runs; no runs give "".
std::string runs_text(const std::vector<SortedRun>& runs) {
    std::string out;
    for (const SortedRun& run : runs)
        out += (out.empty() ? "" : " ") + std::to_string(run.lo) + "-" + std::to_string(run.hi) + (run.descending ? "d" : "a");
    return out;
}

TEST(SortedRuns, TheFewestMaximalRunsLeftToRight) {
    struct Case {
        const char* what;
        std::vector<int> keys;
        bool ties_allowed;
        int most;
        RunsFound found;
        const char* runs;  // lo-hi and a(scending) or d(escending), 0-based
    };
    // Keys 5, 4, 4, 1 show both treatments of ties. Refused, the equal pair gives ties whatever
    // the limit. Allowed, the second 4 may not join the descending run 5, 4, since reading that
    // run backwards would swap the equal keys; it starts a new run 4, 1, hence "0-1d 2-3d".
    const Case cases[] = {
        {"empty", {}, false, 4, RunsFound::found, ""},
        {"one entry", {5}, false, 4, RunsFound::found, "0-0a"},
        {"ascending", {1, 2, 3, 4, 5}, false, 1, RunsFound::found, "0-4a"},
        {"descending", {5, 4, 3, 2, 1}, false, 1, RunsFound::found, "0-4d"},
        {"two ascending runs", {1, 3, 5, 2, 4, 6}, false, 2, RunsFound::found, "0-2a 3-5a"},
        {"up then down", {1, 4, 6, 5, 2}, false, 2, RunsFound::found, "0-2a 3-4d"},
        {"down then up", {6, 4, 1, 2, 5}, false, 2, RunsFound::found, "0-2d 3-4a"},
        {"three runs", {1, 2, 9, 3, 4, 8, 0, 7}, false, 3, RunsFound::found, "0-2a 3-5a 6-7a"},
        {"runs of one entry at the end", {1, 2, 3, 0}, false, 2, RunsFound::found, "0-2a 3-3a"},
        {"a run of one entry between", {1, 5, 4, 6}, false, 2, RunsFound::found, "0-1a 2-3a"},
        {"more runs than allowed", {1, 3, 5, 2, 4, 6}, false, 1, RunsFound::too_many, ""},
        {"random order", {5, 1, 4, 2, 3, 0, 6, 2}, false, 3, RunsFound::too_many, ""},
        {"equal neighbours refused", {1, 2, 2, 3}, false, 4, RunsFound::ties, ""},
        {"equal first pair refused", {2, 2, 3}, false, 4, RunsFound::ties, ""},
        {"equal neighbours in a descending run refused", {5, 4, 4, 1}, false, 4, RunsFound::ties, ""},
        {"equal keys in two runs are no neighbours", {1, 2, 3, 1, 2, 3}, false, 2, RunsFound::found, "0-2a 3-5a"},
        {"equal neighbours kept in an ascending run", {1, 2, 2, 3, 3}, true, 1, RunsFound::found, "0-4a"},
        {"all equal, kept", {7, 7, 7, 7}, true, 1, RunsFound::found, "0-3a"},
        {"a descending run ends before an equal key", {5, 4, 4, 1}, true, 2, RunsFound::found, "0-1d 2-3d"},
        {"an equal first pair starts an ascending run", {3, 3, 1}, true, 2, RunsFound::found, "0-1a 2-2a"},
    };
    for (const Case& c : cases) {
        std::vector<Entry> table = table_of(c.keys);
        // Begins with a stale run, so a finder that only appended would fail: the empty table
        // would give "9-9d" instead of "".
        std::vector<SortedRun> runs{{9, 9, true}};
        // The bounds are inclusive, so an empty table is passed as 0 to -1.
        const RunsFound found =
            find_sorted_runs(table.data(), 0, (int32_t)table.size() - 1, c.ties_allowed, c.most, by_key, &runs);
        EXPECT_EQ((int)found, (int)c.found) << c.what;
        // After a refusal the contents of runs are left unchecked, so the "" in those cases is
        // only a filler.
        if (found == RunsFound::found) {
            EXPECT_EQ(runs_text(runs), c.runs) << c.what;
        }
    }
}

TEST(SortedRuns, TheMergeGivesKeyOrderWithEqualKeysInTableOrder) {
    struct Case {
        const char* what;
        std::vector<int> keys;
    };
    // In the five-run case key 6 stands at places 1, 10, 12 and 13, in three different runs, and
    // must come out in that order.
    const Case cases[] = {
        {"empty", {}},
        {"one entry", {4}},
        {"ascending", {1, 2, 3, 4}},
        {"descending", {9, 7, 5, 3, 1}},
        {"two interleaved runs", {0, 2, 4, 6, 8, 1, 3, 5, 7, 9}},
        {"two runs with ties between them", {1, 2, 3, 4, 1, 2, 3, 4}},
        {"ties within and between runs", {1, 1, 2, 5, 5, 0, 1, 5, 5, 9}},
        {"up, down, up", {1, 5, 9, 8, 4, 0, 2, 6, 7}},
        {"five runs with ties", {3, 6, 9, 2, 5, 8, 1, 4, 7, 3, 6, 9, 6, 6}},
        {"runs of one entry", {5, 4, 4, 3, 3, 2}},
    };
    for (const Case& c : cases) {
        std::vector<Entry> table = table_of(c.keys);
        std::vector<SortedRun> runs;
        // Ties are allowed and the limit of 100 exceeds every table's size, so each case must
        // yield runs to merge.
        ASSERT_EQ(find_sorted_runs(table.data(), 0, (int32_t)table.size() - 1, true, 100, by_key, &runs),
                  RunsFound::found)
            << c.what;
        std::vector<Entry> merged;
        // The taker receives a place in the whole table, not one within a run, and returns true to
        // go on; the merge returns true once it has run to its end.
        EXPECT_TRUE(merge_sorted_runs(table.data(), runs, by_key, [&](int32_t k) {
            merged.push_back(table[(size_t)k]);
            return true;
        })) << c.what;
        std::vector<Entry> expected = table;
        std::stable_sort(expected.begin(), expected.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
        // Pairs compare by key and place, so two equal keys in the wrong order fail here although
        // the keys alone would match.
        EXPECT_EQ(merged, expected) << c.what << " (" << runs_text(runs) << ")";
    }
}

TEST(SortedRuns, TheMergeStopsWhenTheTakerSaysSo) {
    for (int count : {1, 2, 3}) {
        std::vector<int> keys;
        // The runs interleave without ties: for count 3 they are 0 3 6 9 12, 1 4 7 10 13 and 2 5 8
        // 11 14. Each drop, as from 12 to 1, starts the next run.
        for (int r = 0; r < count; ++r)
            for (int k = 0; k < 5; ++k) keys.push_back(k * count + r);
        std::vector<Entry> table = table_of(keys);
        std::vector<SortedRun> runs;
        ASSERT_EQ(find_sorted_runs(table.data(), 0, (int32_t)table.size() - 1, false, 3, by_key, &runs), RunsFound::found);
        ASSERT_EQ((int)runs.size(), count);
        int taken = 0;
        // The taker accepts three entries and refuses the fourth. Even the smallest table has
        // five, so the merge is cut short, and taken would pass 4 if it called again after the
        // refusal.
        EXPECT_FALSE(merge_sorted_runs(table.data(), runs, by_key, [&](int32_t) { return ++taken < 4; }));
        EXPECT_EQ(taken, 4) << count << " runs";
    }
}

}  // namespace
