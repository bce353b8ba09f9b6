// Every key type in one place: its compare routine (the order of two fields), its 8-byte
// image (a number that orders records as the routine orders their fields), the bytes it
// reads from the field start, and its rules for signs, NaN and NUL. The comparison binds
// the routines and the key prefixes the images from this one table, so changing a type's
// order is one change here.
#pragma once
#include <cstdint>

namespace morva {

// (field of record a, field of record b, length) -> -1, 0 or +1.
using CompareRoutine = int (*)(const unsigned char* x, const unsigned char* y, int length);

// The image of a field of a key of that length, in the top bytes of the result: whenever
// two images differ, the lower one belongs to the field the routine puts first. The bits
// below those the type uses are 0, so the next key's image can be put there.
using ImageRoutine = uint64_t (*)(const unsigned char* field, int length);

struct KeyType {
    char code;               // the type code that binds it ('C' also for codes not listed)
    CompareRoutine compare;
    ImageRoutine image;      // nullptr: imaged elsewhere (numerals) or not at all (packed)
    int width;               // bytes read from the field start; 0: the key's length
    bool stops_at_nul;       // reads nothing past the field's first NUL
    int image_bits;          // top bits of the image that hold the whole field; 0: a text
                             // (8 a byte, when the key fits) or imaged elsewhere
};

// The definition a type code binds; codes not listed bind 'C'. Not for 'X', 'Y', 'Z'
// (the user types: their routines are installed by the site).
const KeyType& key_type_for(char code);

// The definition whose compare routine is routine, or nullptr (a site's routine).
const KeyType* key_type_of(CompareRoutine routine);

// Bytes a type code reads from the field start: 8 'D', 4 'F' 'L', 2 'H', 1 'T'; else 0.
int key_type_width(char code);

int compare_binary(const unsigned char* x, const unsigned char* y, int length);
int compare_chars(const unsigned char* x, const unsigned char* y, int length);
int compare_chars_nocase(const unsigned char* x, const unsigned char* y, int length);
int compare_double(const unsigned char* x, const unsigned char* y, int length);
int compare_single(const unsigned char* x, const unsigned char* y, int length);
int compare_short(const unsigned char* x, const unsigned char* y, int length);
int compare_long(const unsigned char* x, const unsigned char* y, int length);
int compare_logical(const unsigned char* x, const unsigned char* y, int length);

}  // namespace morva
