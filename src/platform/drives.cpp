/*
 * Turns names as the job spells them, with a drive letter and either kind of slash, into host
 * paths, and answers for a letter's root, size limit and free space. The roots and limits come
 * from MORVA_DRIVES, parsed into a table that is kept until the text changes. A path grows from a
 * base directory one component at a time, each matched against the directory reached so far. The
 * remembered typed names come first: they give back the spelling the user typed and decide whether
 * the last component may be matched case-blind.
 */
#include "platform/drives.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/system_calls.h"

namespace morva {

namespace {

struct DriveEntry {
    std::string root;      // empty: not listed (host root)
    int64_t size = -1;     // -1: no SIZE given
};

struct DriveTable {
    std::string source;    // the MORVA_DRIVES text the table was built from
    bool built = false;
    DriveEntry entries[26];
};

DriveTable table;

std::vector<TypedName> typed;  // in the order given: a sort's input before its output

// A lone "/" stays. Other roots lose their end slash, which lies_under relies on when it looks for
// a slash right after the root.
std::string trim_trailing_slashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Rebuilt whenever MORVA_DRIVES changes, so a test may set it between calls.
const DriveTable& drive_table() {
    const char* text = system_calls().getenv("MORVA_DRIVES");
    std::string source = text ? text : "";
    // built is needed because an empty or unset variable equals the source of a table never
    // filled.
    if (table.built && table.source == source) return table;
    // Starting from a fresh table drops the letters that the new text no longer lists.
    table = DriveTable();
    table.source = source;
    table.built = true;
    size_t pos = 0;
    while (pos <= source.size()) {
        size_t end = source.find(';', pos);
        if (end == std::string::npos) end = source.size();
        std::string entry = source.substr(pos, end - pos);
        pos = end + 1;
        // An entry needs a letter, "=" and at least one more character; others are skipped without
        // a message.
        if (entry.size() < 3 || entry[1] != '=' || !std::isalpha((unsigned char)entry[0])) continue;
        int index = std::toupper((unsigned char)entry[0]) - 'A';
        std::string rest = entry.substr(2);
        int64_t size = -1;
        // "D=/data,5000" gives the root /data and the size 5000. Text after the last comma that is
        // not all digits belongs to the root, so a path may contain commas.
        size_t comma = rest.rfind(',');
        if (comma != std::string::npos) {
            std::string digits = rest.substr(comma + 1);
            if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit((unsigned char)c) != 0; })) {
                size = std::strtoll(digits.c_str(), nullptr, 10);
                rest = rest.substr(0, comma);
            }
        }
        // "D=,500" has no root, so the entry is dropped along with its size.
        if (rest.empty()) continue;
        // When a letter is listed twice, the later valid entry wins.
        table.entries[index].root = trim_trailing_slashes(rest);
        table.entries[index].size = size;
    }
    return table;
}

Result<std::string> working_directory() {
    char buffer[PATH_MAX];
    // Names could not be resolved: none is taken for one of another directory.
    if (system_calls().getcwd(buffer, sizeof buffer) == nullptr) return lookup_failure("the current directory");
    return std::string(buffer);
}

bool lies_under(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    // The byte after the root must be a slash: /data holds /data/x but not /database.
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

bool same_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower((unsigned char)*a) != std::tolower((unsigned char)*b)) return false;
    // Equal only when both ended together, so a name does not match a longer one it begins.
    return *a == *b;
}

// The entry of dir that the component names: an exact match, else the first
// case-blind match in name order, else the component unchanged.
Result<std::string> match_component(const std::string& dir, const std::string& component) {
    if (component == "." || component == "..") return component;
    std::string exact = dir + "/" + component;
    struct stat st;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, look_up_link_status(exact.c_str(), &st));
    if (found) return component;
    DIR* d = nullptr;
    MORVA_ASSIGN_OR_RETURN(d, look_up_directory(dir.c_str()));
    // With no directory to search, the spelling is kept, so the rest of a path that does not exist
    // yet can still be built.
    if (!d) return component;
    std::vector<std::string> matches;
    while (dirent* e = system_calls().readdir(d))
        if (same_ignoring_case(e->d_name, component.c_str())) matches.push_back(e->d_name);
    system_calls().closedir(d);
    if (matches.empty()) return component;
    // readdir promises no order; sorting makes the choice repeatable. For "data", the entries Data
    // and DATA give DATA.
    std::sort(matches.begin(), matches.end());
    return std::move(matches.front());
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir == "/") return "/" + name;
    return dir + "/" + name;
}

}  // namespace

std::string drive_root(char letter) {
    int index = std::toupper((unsigned char)letter) - 'A';
    if (index < 0 || index >= 26) return "/";
    const DriveEntry& entry = drive_table().entries[index];
    // An unlisted letter, like a character that is no letter, stands for the host root.
    return entry.root.empty() ? "/" : entry.root;
}

int64_t drive_size_limit(char letter) {
    int index = std::toupper((unsigned char)letter) - 'A';
    if (index < 0 || index >= 26) return -1;
    return drive_table().entries[index].size;
}

namespace {

const TypedName* typed_entry(const char* held) {
    if (!std::isalpha((unsigned char)held[0]) || held[1] != ':') return nullptr;
    // The comparison starts at the colon, so the drive letters may differ. The first match in the
    // order given wins.
    for (const TypedName& entry : typed)
        if (entry.spelling.size() > 1 && same_ignoring_case(entry.spelling.c_str() + 1, held + 1)) return &entry;
    return nullptr;
}

}  // namespace

void remember_typed_name(TypedRole role, const std::string& spelling) { typed.push_back({role, spelling}); }

std::string typed_spelling(const char* held) {
    const TypedName* entry = typed_entry(held);
    // The letter comes from held and the rest from the typed name: "C:REPORT.TXT" with
    // "d:Report.txt" remembered gives "C:Report.txt". Empty when nothing matches.
    return entry == nullptr ? std::string() : std::string(1, held[0]) + entry->spelling.substr(1);
}

const std::vector<TypedName>& typed_names() { return typed; }

void forget_typed_names() { typed.clear(); }

namespace {

Result<std::string> host_path_of(const char* name, bool exact_last);

}  // namespace

Result<std::string> find_host_path(const char* name) {
    const TypedName* entry = typed_entry(name);
    if (entry == nullptr) return host_path_of(name, false);
    const std::string spelled = typed_spelling(name);
    // An output's last component stays as typed, even beside an entry that differs only in case;
    // its directories are still matched.
    return host_path_of(spelled.c_str(), entry->role == TypedRole::output);
}

namespace {

// exact_last: the last component is taken as spelled, never matched case-blind.
Result<std::string> host_path_of(const char* name, bool exact_last) {
    std::string base;
    const char* rest = name;
    if (std::isalpha((unsigned char)name[0]) && name[1] == ':') {
        std::string root = drive_root(name[0]);
        rest = name + 2;
        if (*rest == '\\' || *rest == '/') {
            base = root;
        } else {
            std::string cwd;
            MORVA_ASSIGN_OR_RETURN(cwd, working_directory());
            // A letter without a slash is relative to the working directory if that lies under the
            // root, else to the root. With D at /data, "D:x" is /data/sub/x when run in /data/sub,
            // and /data/x when run in /home.
            base = lies_under(cwd, root) ? cwd : root;
        }
    } else if (*rest == '/' || *rest == '\\') {
        base = "/";
    } else {
        MORVA_ASSIGN_OR_RETURN(base, working_directory());
    }
    std::vector<std::string> components;
    std::string current;
    for (const char* p = rest;; ++p) {
        // The closing NUL counts as a separator, so the last component is stored before the loop
        // ends. Doubled slashes add no empty components.
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (!current.empty()) components.push_back(current);
            current.clear();
            if (*p == 0) break;
        } else {
            current += *p;
        }
    }
    std::string path = base;
    // A component with no match keeps its spelling, so a create makes the name as given.
    for (size_t k = 0; k < components.size(); ++k) {
        std::string component = components[k];
        // Order matters: path already holds the matched spelling of the directories before this
        // component, and the lookup happens in there.
        if (!exact_last || k + 1 != components.size()) MORVA_ASSIGN_OR_RETURN(component, match_component(path, component));
        path = join(path, component);
    }
    return path;
}

}  // namespace

Result<std::string> link_target_name(const char* name) {
    std::string path;
    MORVA_ASSIGN_OR_RETURN(path, find_host_path(name));
    // The path was looked up first, so a failed lookup is returned for a name without a drive
    // letter too.
    if (!std::isalpha((unsigned char)name[0]) || name[1] != ':') return std::string(name);
    struct stat st;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, look_up_link_status(path.c_str(), &st));
    if (!found || !S_ISLNK(st.st_mode)) return std::string(name);
    std::string target;
    MORVA_ASSIGN_OR_RETURN(target, look_up_real_path(path.c_str()));
    if (target.empty()) return std::string(name);
    std::string root = drive_root(name[0]), real_root;
    MORVA_ASSIGN_OR_RETURN(real_root, look_up_real_path(root.c_str()));
    // The target has its links resolved, so the root must be resolved as well, or a root reached
    // through a link would not seem to contain it.
    if (!real_root.empty()) root = real_root;
    if (!lies_under(target, root)) return std::string(name);
    // With D at /data, the target /data/a/b becomes "D:/a/b". The root "/" is not cut off, since
    // that would take the target's leading slash.
    return std::string(name, 2) + (root == "/" ? target : target.substr(root.size()));
}

Result<int64_t> drive_free_bytes(char letter) {
    std::string root = drive_root(letter);
    struct stat st;
    bool found = false;
    MORVA_ASSIGN_OR_RETURN(found, look_up_status(root.c_str(), &st));
    if (!found || !S_ISDIR(st.st_mode)) return int64_t{0};
    // An unlisted letter's files land in the working directory (its current directory),
    // which may lie on another file system than "/".
    int index = std::toupper((unsigned char)letter) - 'A';
    bool listed = index >= 0 && index < 26 && !drive_table().entries[index].root.empty();
    std::string measured = root;
    if (!listed) MORVA_ASSIGN_OR_RETURN(measured, working_directory());
    struct statvfs vfs;
    MORVA_ASSIGN_OR_RETURN(found, look_up_file_system(measured.c_str(), &vfs));
    if (!found) return int64_t{0};
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize; both are widened
    // before the product.
    int64_t free_bytes = (int64_t)vfs.f_bavail * (int64_t)vfs.f_frsize;
    int64_t limit = drive_size_limit(letter);
    if (limit >= 0) {
        int64_t used = 0;
        DIR* d = nullptr;
        MORVA_ASSIGN_OR_RETURN(d, look_up_directory(root.c_str()));
        if (d != nullptr) {
            Status entry_status;
            while (dirent* e = system_calls().readdir(d)) {
                struct stat fst;
                std::string path = join(root, e->d_name);
                Result<bool> entry = look_up_link_status(path.c_str(), &fst);
                if (!entry.is_ok()) {
                    entry_status = entry.status();
                    // Leaves the loop instead of returning, so that the directory is closed before
                    // the failure is passed on.
                    break;
                }
                // Only regular files directly in the root count: subdirectories are not entered
                // and links not followed. An entry that has vanished since it was listed adds
                // nothing.
                if (entry.value() && S_ISREG(fst.st_mode)) used += fst.st_size;
            }
            system_calls().closedir(d);
            MORVA_RETURN_IF_STOPPED(entry_status);
        }
        // A limit of 1000 with 300 bytes used allows at most 700, and with 1200 used 0; the file
        // system's own free space still caps the result.
        free_bytes = std::min(free_bytes, std::max<int64_t>(0, limit - used));
    }
    return free_bytes < 0 ? int64_t{0} : free_bytes;
}

Result<std::string> current_directory_text() {
    std::string directory;
    MORVA_ASSIGN_OR_RETURN(directory, working_directory());
    std::string text = "C:";
    // /home/user becomes C:\HOME\USER; the letter is C whatever MORVA_DRIVES lists.
    for (char c : directory) text += c == '/' ? '\\' : (char)std::toupper((unsigned char)c);
    return text;
}

}  // namespace morva
