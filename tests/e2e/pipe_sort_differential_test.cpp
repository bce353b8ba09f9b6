// morva-sort against the machine's own sort filter: generated inputs times generated option
// sets, in the C locale and in a UTF-8 locale, comparing output bytes, messages and exit codes.
// The cases run in batches of shell scripts, several at once, so thousands take seconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace {

// The build fixes this path, while the reference is plain sort, which the shell finds on its PATH.
const std::string pipe_sort = MORVA_SORT_BINARY;

// Words of every kind the orderings read: numerals in each notation, months, versions,
// mixed case, punctuation, accented UTF-8, blanks.
const char* const words[] = {
    "0", "00", "-0", "1", "01", "-1", "10", "9", "-10", "1.5", "-1.50", ".5", "-.5", "1.", "0.0",
    "123456789012345678901234", "1,234", "1,2,3", "12,5", "+3", "3+", "1e3", "-2E-2", "0x1A", "inf", "-inf",
    "nan", "NaN", "1K", "2k", "1.5M", "-3G", "10T", "1P", "7E", "0K", "1Ki", "2KB", "jan", "FEB", "Mar", " apr",
    "mAy", "JUNE", "jul", "Aug", "sep", "OCT", "nov", "Dec", "xyz", "1.2.10", "1.2.9", "1.2.9a", "1.2.9~rc1",
    "a-1.0.tar.gz", "a-1.0.tgz", ".hidden", ".", "..", "v2", "v10", "abc", "ABC", "Abc", "aBC", "a b", "a\tb",
    "zeta", "Zeta", "_x", "x_", "#1", "@", "!", "~", "~1", "caf\xc3\xa9", "CAF\xc3\x89", "\xc3\xa9t\xc3\xa9",
    "na\xc3\xafve", "\xc3\x85ngstr\xc3\xb6m", "\xe2\x82\xac" "5", "", "", " ", "  ", "\t", "x\x01y", "\x7f",
    "\xff", "a,b", ",", ":", "2:3", "a:b:c",
};

// Makes one literal shell word. Inside single quotes just the quote itself is special, so each one
// closes the word, adds an escaped quote and opens it again: a'b becomes 'a'\''b'. Tabs, blanks
// and newlines pass unchanged.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The arguments hold options alone; run_batch writes each input to a file and adds the names
// itself.
struct Case {
    std::vector<std::string> args;
    std::vector<std::string> inputs;  // file contents, in order
    // Set only with a single input, because the script redirects from one name.
    bool stdin_input = false;
    // Quoted as in the scripts, so the options in a failure message can be pasted into a shell.
    std::string describe() const {
        std::string s;
        for (const std::string& a : args) s += shell_quote(a) + " ";
        return s;
    }
};

// Every choice is drawn from one random sequence, so a seed stands for a whole series of cases.
// Adding, dropping or moving a draw changes everything generated after it.
class Generator {
public:
    explicit Generator(unsigned seed) : r_(seed) {}

    // About 70 fields in 100 come from the word table, 15 are one to six letters of mixed case, 12
    // are numbers from -1000 to 999, a third of them with a fraction, and 3 are one letter
    // repeated 200 to 499 times.
    std::string field() {
        unsigned pick = r_.next(100);
        if (pick < 70) return words[r_.next(sizeof words / sizeof words[0])];
        if (pick < 85) {
            std::string w;
            int n = 1 + int(r_.next(6));
            for (int i = 0; i < n; ++i) w += char(r_.next(2) ? 'a' + r_.next(26) : 'A' + r_.next(26));
            return w;
        }
        if (pick < 97) return std::to_string(int(r_.next(2000)) - 1000) + (r_.next(3) ? "" : "." + std::to_string(r_.next(100)));
        return std::string(200 + r_.next(300), char('a' + r_.next(3)));
    }

    // A tab of 0 means no -t option: fields are then parted by a blank, two blanks or a tab
    // character. One line in fifteen is empty, and the others have one to five fields.
    std::string line(char tab, bool nul_ok) {
        if (r_.next(15) == 0) return "";
        std::string s;
        int n = 1 + int(r_.next(5));
        for (int i = 0; i < n; ++i) {
            if (i) {
                if (tab) s += tab;
                else s += r_.next(4) == 0 ? "\t" : (r_.next(3) == 0 ? "  " : " ");
            } else if (r_.next(5) == 0) {
                // Leading blanks belong to the first field when there is no -t, which is what the
                // b letter acts on. With a tab character as separator, a leading one makes an
                // empty first field instead.
                s += r_.next(2) ? " " : "\t";
            }
            std::string f = field();
            if (tab) {
                // A separator inside a word would shift the later fields, so it becomes a dot:
                // with a comma as separator, 1,234 goes in as 1.234.
                for (char& c : f)
                    if (c == tab) c = '.';
            }
            s += f;
        }
        // A NUL is put in just where newlines end the records; under -z it would split the line in
        // two.
        if (nul_ok && r_.next(30) == 0) s.insert(s.size() / 2, 1, '\0');
        return s;
    }

    std::string text(char tab, char end) {
        std::string s;
        int n = int(r_.next(25));
        for (int i = 0; i < n; ++i) {
            std::string l = line(tab, end == '\n');
            if (end == '\0') {
                for (char& c : l)
                    if (c == '\0') c = '\n';
            }
            s += l;
            // The last record goes without its terminator one time in four, so both programs also
            // meet input that stops in mid-record. With no lines at all the input is empty.
            if (i + 1 < n || r_.next(4)) s += end;
        }
        return s;
    }

    // Ordering letters for the whole line or for one key. Kinds 1 to 5 give one main ordering; 0
    // and 6 to 8 give none, so four draws in nine leave the default comparison.
    std::string letters(bool allow_numeric) {
        std::string s;
        unsigned kind = allow_numeric ? r_.next(9) : 0;
        switch (kind) {
        case 1: s += 'n'; break;
        case 2: s += 'g'; break;
        case 3: s += 'h'; break;
        case 4: s += 'M'; break;
        case 5: s += 'V'; break;
        default: break;
        }
        bool numeric = kind >= 1 && kind <= 4;
        // The reference refuses d or i beside n, g, h or M, so one call never pairs them; V may
        // have them. A key can still join the two from its separate ends, as in 1n,2d, and then
        // the refusals are compared.
        if (!numeric && r_.next(4) == 0) s += r_.next(2) ? 'd' : 'i';
        if (r_.next(4) == 0) s += 'f';
        if (r_.next(3) == 0) s += 'b';
        if (r_.next(4) == 0) s += 'r';
        return s;
    }

    // A field from 1 to 4, sometimes with a character offset. An end offset may be 0, which means
    // the last character of the field; a start offset counts from 1, so 0 is kept out there.
    std::string position(bool end) {
        std::string s = std::to_string(1 + r_.next(4));
        if (r_.next(3) == 0) s += "." + std::to_string((end ? 0 : 1) + r_.next(4));
        return s;
    }

    // Options are drawn first because the inputs depend on them: the separator and the record end
    // shape the text, and the mode limits the number of files.
    Case make() {
        Case c;
        char tab = 0;
        unsigned t = r_.next(6);
        if (t == 1) tab = ',';
        else if (t == 2) tab = ':';
        else if (t == 3) tab = '\t';
        bool zero = r_.next(10) == 0;
        char end = zero ? '\0' : '\n';
        if (tab) c.args.push_back(std::string("-t") + tab);
        if (zero) c.args.push_back("-z");
        std::string global = letters(true);
        if (!global.empty()) c.args.push_back("-" + global);
        int keys = int(r_.next(5));
        for (int k = 0; k < keys; ++k) {
            std::string key = position(false);
            if (r_.next(3)) key += letters(true);
            // One key in four has no end and so runs to the end of the line.
            if (r_.next(4)) {
                key += "," + position(true);
                if (r_.next(4) == 0) key += letters(false);
            }
            c.args.push_back(r_.next(2) ? "-k" + key : "--key=" + key);
        }
        if (r_.next(8) == 0) c.args.push_back("--debug");
        if (r_.next(5) == 0) c.args.push_back("-s");
        if (r_.next(5) == 0) c.args.push_back("-u");
        unsigned mode = r_.next(12);
        if (mode == 0) c.args.push_back("-c");
        else if (mode == 1) c.args.push_back("-C");
        // A merge gets two to four inputs; other runs get one, or two a quarter of the time. The
        // check modes are cut back to one below, since sort takes no second file with -c or -C.
        int files = mode == 2 ? 2 + int(r_.next(3)) : (r_.next(4) == 0 ? 2 : 1);
        if (mode == 2) c.args.push_back("-m");
        if (mode <= 1) files = 1;
        // Whether two not-a-number keys are duplicates is left to chance by the reference
        // (it compares their undefined padding), so -u with -g gets no such keys.
        bool general = false, unique = false;
        // The letter g is looked for in global letters and in keys of both spellings, but not in
        // the separator option. It also matches --debug, which merely changes more inputs than
        // needed.
        for (const std::string& a : c.args) {
            unique = unique || a == "-u";
            general = general || (a[0] == '-' && a.find('g') != std::string::npos && a.rfind("-t", 0) != 0);
        }
        for (int i = 0; i < files; ++i) {
            std::string body = text(tab, end);
            // Setting bit 0x20 folds the case, so NaN becomes Nam and nan becomes nam. The bound
            // is written as k + 2 < size because size - 2 would wrap round on a body shorter than
            // two bytes.
            if (general && unique) {
                for (size_t k = 0; k + 2 < body.size(); ++k)
                    if ((body[k] | 0x20) == 'n' && (body[k + 1] | 0x20) == 'a' && (body[k + 2] | 0x20) == 'n')
                        body[k + 2] = 'm';
            }
            c.inputs.push_back(body);
        }
        c.stdin_input = files == 1 && r_.next(2);
        return c;
    }

private:
    Random r_;
};

// Builds a UTF-8 locale other than C.UTF-8 into a directory of its own when the machine has
// none; returns the LOCPATH to use (empty for the system's) and the locale's name, or
// leaves the name empty when no such locale can be had.
struct Utf8Locale {
    std::string locpath;
    std::string name;
};

// A locale built here lies inside dir, so the caller must keep dir for as long as it uses the
// returned locpath.
Utf8Locale find_utf8_locale(const TempDir& dir) {
    Utf8Locale found;
    RunOptions list({"-c", "locale -a 2>/dev/null"});
    RunResult r = run_program(dir, {"/bin/sh", "-c", "locale -a 2>/dev/null"}, list);
    std::istringstream in(r.out);
    std::string name;
    while (std::getline(in, name)) {
        // C.UTF-8 orders by code point, much as the C locale orders by byte, so it would not
        // exercise language collation rules.
        if ((name.find("utf8") != std::string::npos || name.find("UTF-8") != std::string::npos) &&
            name.rfind("C.", 0) != 0) {
            found.name = name;
            return found;
        }
    }
    std::string place = dir.subdir("locales");
    RunResult built = run_program(dir, {"/bin/sh", "-c", "localedef -i en_US -f UTF-8 " + place + "/en_US.UTF-8 2>&1"},
                                  RunOptions());
    // localedef can exit non-zero for mere warnings after writing the locale, so a finished
    // LC_COLLATE file counts as success too.
    if (built.exit_code == 0 || file_exists(place + "/en_US.UTF-8/LC_COLLATE")) {
        found.locpath = place;
        found.name = "en_US.UTF-8";
    }
    return found;
}

// Puts morva-sort's name into the reference's messages so that the two can be compared byte for
// byte. The prefix counts only at the start of the text or after a newline or NUL; the same
// letters inside a quoted record stay.
std::string replaced_name(std::string text) {
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t hit = text.find("sort: ", at);
        if (hit == std::string::npos) break;
        bool line_start = hit == 0 || text[hit - 1] == '\n' || text[hit - 1] == '\0';
        out += text.substr(at, hit - at);
        out += line_start ? "morva-sort: " : "sort: ";
        at = hit + 6;
    }
    return out + text.substr(at);
}

// Runs count generated cases from seed in the locale env and checks each against the reference.
void run_batch(unsigned seed, int count, const std::vector<std::pair<std::string, std::string>>& env,
               const char* locale_label) {
    TempDir dir;
    Generator gen(seed);
    std::vector<Case> cases;
    // Cases are dealt out in turn, so 1500 of them make eight scripts of 187 or 188 cases.
    const int shards = 8;
    std::vector<std::string> scripts(shards, "");
    std::string exports;
    for (const auto& kv : env) exports += "export " + kv.first + "=" + shell_quote(kv.second) + "\n";
    for (int i = 0; i < count; ++i) {
        Case c = gen.make();
        std::string base = dir.file("c" + std::to_string(i));
        std::string names;
        for (size_t f = 0; f < c.inputs.size(); ++f) {
            std::string content = c.inputs[f];
            bool is_merge = false;
            for (const std::string& a : c.args) is_merge = is_merge || a == "-m";
            write_file(base + "_in" + std::to_string(f), content);
            // A merge reads the _s files, which the script makes from the _in files before either
            // program merges them.
            if (is_merge) names += " " + base + "_s" + std::to_string(f);
            else names += " " + base + "_in" + std::to_string(f);
        }
        std::string args;
        for (const std::string& a : c.args) args += " " + shell_quote(a);
        std::string& s = scripts[size_t(i % shards)];
        bool is_merge = names.find("_s") != std::string::npos;
        if (is_merge) {
            // The merged inputs are first sorted by the same options.
            std::string sort_args;
            // Merging needs inputs already in the order of the same keys. The reference sorts them
            // for both programs, so a difference can come only from the merge.
            for (const std::string& a : c.args)
                if (a != "-m") sort_args += " " + shell_quote(a);
            for (size_t f = 0; f < c.inputs.size(); ++f)
                s += "sort" + sort_args + " " + base + "_in" + std::to_string(f) + " > " + base + "_s" +
                     std::to_string(f) + "\n";
        }
        std::string input = c.stdin_input ? " <" + names : names;
        // Output, messages and exit code go to separate files, with g for the reference and m for
        // morva-sort. The echo must follow its command directly, as $? holds the status of the
        // last command alone.
        s += "sort" + args + input + " > " + base + "_gout 2> " + base + "_gerr; echo $? > " + base + "_grc\n";
        s += shell_quote(pipe_sort) + args + input + " > " + base + "_mout 2> " + base + "_merr; echo $? > " + base +
             "_mrc\n";
        cases.push_back(c);
    }
    std::vector<std::thread> workers;
    for (int k = 0; k < shards; ++k) {
        std::string path = dir.file("shard" + std::to_string(k) + ".sh");
        write_file(path, exports + scripts[size_t(k)]);
        // The path is captured by copy because it ends with this loop pass while the thread runs
        // on; dir outlives the join below. The run's own result is dropped, as the verdict comes
        // from the files.
        workers.emplace_back([&dir, path] {
            RunOptions o;
            o.timeout_seconds = 240;
            run_program(dir, {"/bin/sh", path}, o);
        });
    }
    // No result file may be read before every script has ended.
    for (std::thread& t : workers) t.join();
    int failures = 0;
    // Stops after five failures, so that one broken ordering does not flood the log.
    for (int i = 0; i < count && failures < 5; ++i) {
        std::string base = dir.file("c" + std::to_string(i));
        std::string gout = read_file(base + "_gout"), mout = read_file(base + "_mout");
        std::string gerr = replaced_name(read_file(base + "_gerr")), merr = read_file(base + "_merr");
        std::string grc = read_file(base + "_grc"), mrc = read_file(base + "_mrc");
        if (gout != mout || gerr != merr || grc != mrc) {
            ++failures;
            // MORVA_DIFF_KEEP=DIR keeps the failing batch's files there.
            if (const char* keep = std::getenv("MORVA_DIFF_KEEP"))
                run_program(dir, {"/bin/sh", "-c", "rm -rf " + shell_quote(keep) + " && cp -r " + dir.path() + " " + shell_quote(keep)},
                            RunOptions());
            std::string inputs;
            for (size_t f = 0; f < cases[size_t(i)].inputs.size(); ++f) {
                std::string in = cases[size_t(i)].inputs[f];
                if (in.size() > 2000) in = in.substr(0, 2000) + "...";
                inputs += "input " + std::to_string(f) + ":\n" + in + "\n";
            }
            ADD_FAILURE() << locale_label << " seed " << seed << " case " << i << ": sort " << cases[size_t(i)].describe()
                          << "\nexit " << grc << " vs " << mrc << "\nstderr:\n" << gerr << "---\n" << merr
                          << "\n" << inputs << "expected:\n" << gout << "\ngot:\n" << mout;
        }
    }
}

// Text that is not a number gives seed 0, as strtoul does.
unsigned base_seed() {
    if (const char* s = std::getenv("MORVA_DIFF_SEED")) return unsigned(std::strtoul(s, nullptr, 10));
    return 20261221u;  // MORVA_DIFF_SEED=N runs other cases
}

TEST(PipeSortDifferential, MatchesTheSystemSortInTheCLocale) {
    run_batch(base_seed(), 1500, {{"LC_ALL", "C"}}, "C locale");
}

TEST(PipeSortDifferential, MatchesTheSystemSortInAUtf8Locale) {
    TempDir dir;
    // Must stay in scope until run_batch returns, since LOCPATH may point into it.
    Utf8Locale locale = find_utf8_locale(dir);
    if (locale.name.empty()) GTEST_SKIP() << "no UTF-8 locale on this machine and localedef could not build one";
    std::vector<std::pair<std::string, std::string>> env = {{"LC_ALL", locale.name}};
    // Set only for a locale built here: LOCPATH takes the search away from the system's own
    // directory.
    if (!locale.locpath.empty()) env.push_back({"LOCPATH", locale.locpath});
    // The next seed gives this locale other cases than the C locale test had.
    run_batch(base_seed() + 1, 1500, env, locale.name.c_str());
}

}  // namespace
