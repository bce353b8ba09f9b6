// A sample module of site routines for MORVA. Build it as a shared library and name it
// in MORVA_EXITS; every routine it defines replaces the program's own:
//
//   morva_user_compare_x  orders a key of type X holding a date written DD/MM/YYYY
//                         by year, month and day.
//   morva_user_output     writes each record of a ':' output as one line on standard
//                         output, without the console notices and without a closing ^Z.
#include <cstdio>
#include <cstring>

#include "morva/user_exits.h"

namespace {

// Value of the digits at field[at .. at+count), non-digits counting as 0.
int digits_value(const unsigned char* field, int at, int count) {
    int value = 0;
    for (int k = at; k < at + count; ++k) value = value * 10 + (field[k] >= '0' && field[k] <= '9' ? field[k] - '0' : 0);
    return value;
}

int date_value(const unsigned char* field) {
    return digits_value(field, 6, 4) * 10000 + digits_value(field, 3, 2) * 100 + digits_value(field, 0, 2);
}

}  // namespace

extern "C" {

int morva_user_compare_x(const unsigned char* x, const unsigned char* y, int length) {
    if (length < 10) {
        // Too short to hold a date: plain byte order.
        int c = std::memcmp(x, y, (size_t)(length > 0 ? length : 0));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    int a = date_value(x), b = date_value(y);
    return a < b ? -1 : a > b ? 1 : 0;
}

void morva_user_output(const char* record, int length) {
    if (record == nullptr || length < 0) return;
    size_t count = length == 0 ? std::strlen(record) : (size_t)length;
    std::fwrite(record, 1, count, stdout);
    std::fputc('\n', stdout);
}

}  // extern "C"
