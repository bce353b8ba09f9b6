// Key set-ups with random records made to provoke the awkward cases of the key prefix
// images: NUL bytes, ties inside and beyond the image, descending keys, keys that reach
// past the end of a fixed record or a line's text, signed and floating values, numerals
// in many spellings, quoted and missing delimited fields.
#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/parameters.h"

using namespace morva;

struct KeyCase {
    const char* what;
    int record_length;           // -1 delimited, 0 lines, n fixed
    std::vector<KeyField> keys;
    // One record as the loaders hold it: fixed records their bytes, lines and delimited
    // records their text followed by two NULs.
    std::string (*make)(std::mt19937& random);
};

KeyField key_field(char type, int start, int length, int sequence = -1);

// Every case; the delimited ones include records without the field and numerals too
// long to align.
std::vector<KeyCase> key_cases();

// Sets the job's record_length and key table to the case's and binds the compares.
void use_key_case(Job& job, const KeyCase& c);

std::vector<std::string> make_records(const KeyCase& c, int count, uint32_t seed);
