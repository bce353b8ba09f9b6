// Drive letters on Linux: each letter A-Z maps to a host directory (its root),
// taken from MORVA_DRIVES ("A=/mnt/usb;B=/srv/work,1457664"). An unlisted letter
// maps to "/". Names are matched case-blind against the directories' entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace morva {

// Host path of a system name ("C:DATA.TXT", "A:\WORK\X.DAT", "SORTPARM.DAT").
// Every existing component is matched case-blind (an exact match wins, else the
// first case-blind match in name order); a component with no match keeps the
// spelling given, so creating a new file uses the system's own (upper-case) name.
// A name the user typed (remember_typed_name) is spelled as typed first: an input's
// file is its exact spelling, else a case-blind match; an output's directories are found
// so too, but the output itself is made, and found again, by its typed spelling only.
// A look-up on the way that fails (lookup_failure: the current directory, a component's
// status, the directory read for a case-blind match) is the stop returned.
Result<std::string> find_host_path(const char* name);

// The names a job holds are upper-cased; these are the spellings the user typed for them,
// qualified ("C:sub/Mixed.txt"), by role. A held name stands for the first spelling that
// matches it case-blind after its drive letter (a space prompt may change the letter).
enum class TypedRole : char { input = 'I', output = 'O' };
struct TypedName {
    TypedRole role;
    std::string spelling;
};
void remember_typed_name(TypedRole role, const std::string& spelling);
// The typed spelling a held name stands for, with the held name's drive letter; "" if none.
std::string typed_spelling(const char* held);
const std::vector<TypedName>& typed_names();
void forget_typed_names();

// The system name of the file a link at name leads to ("C:/host/path", from the root of
// name's drive), when name is a link whose file lies under that root; else name itself.
// Each routine here that looks names up returns the stop of a look-up that failed.
Result<std::string> link_target_name(const char* name);

// Free bytes on a drive, capped by its SIZE in the table.
// A drive whose directory does not exist has 0 bytes free.
Result<int64_t> drive_free_bytes(char letter);

// "C:" followed by the working directory with '\' separators, upper case.
Result<std::string> current_directory_text();

// Root directory of a drive letter and its SIZE (-1 when none) as the table gives them.
std::string drive_root(char letter);
int64_t drive_size_limit(char letter);

}  // namespace morva
