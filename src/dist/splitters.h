// Splitters of a spread sort: records with their input positions that cut the job's
// order into ranges. A record goes to the range of the splitters by the pair (key, input
// position), so one key that holds many records is shared out among ranges by position,
// and within a range equal keys still come in input order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace morva {

class Comparator;
struct Job;

struct Splitter {
    int64_t position = 0;
    std::vector<unsigned char> image;  // the record as the comparator takes it
};

// Whether record a, at input position pa, comes before record b at pb in the job's order.
bool comes_before(const Comparator& comparator, const unsigned char* a, int64_t pa, const unsigned char* b,
                  int64_t pb);

// Reads samples of the records of the job's open input (framed at record starts), puts
// them in the job's order and picks ranges - 1 splitters that cut them into equal parts.
std::vector<Splitter> choose_splitters(const Job& job, const Comparator& comparator, int handle, int ranges);

// The splitter file: a small binary file of the number of ranges and the splitters in order
// (none when the input had no record to sample: every record then goes to range 0).
bool write_splitters(const std::string& path, int ranges, const std::vector<Splitter>& splitters);
// False when the file is missing or damaged.
bool read_splitters(const std::string& path, int* ranges, std::vector<Splitter>* splitters);

// The range (0 .. splitters.size()) of a record at position.
int range_of(const Comparator& comparator, const std::vector<Splitter>& splitters, const unsigned char* image,
             int64_t position);

}  // namespace morva
