// File names the dialogue accepts: a reply "?" runs the external file selector
// "pickfile", and every name is brought to its canonical form, upper case with a
// drive letter and a colon in front, since later steps read the drive from character 0.
#pragma once
#include <string>

#include "platform/status.h"

namespace morva {

// Refusal printed (standard error) when a name does not fit its 256-byte field.
extern const char* const file_name_too_long;

// Qualifies the NUL-terminated name in its 256-byte field in place. A name beginning
// with '?' is replaced by the whole name the selector leaves in "pickfile.$$$" (a
// missing work file, or one that holds no name the field can hold with its drive, stops
// the run). Returns false, after printing file_name_too_long,
// when the drive prefix would not fit; the caller then asks again. typed, when given,
// gets the qualified name in the case it was typed (or chosen) in.
Result<bool> qualify_file_name(char* name, std::string* typed = nullptr);

}  // namespace morva
