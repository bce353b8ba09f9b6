// Placeholder until the key comparison lands.
#include "keys/compare.h"

int compare_records(const unsigned char*, const unsigned char*) { return 0; }
void bind_key_compares() {}
int compare_binary(const unsigned char*, const unsigned char*, int) { return 0; }
int compare_chars(const unsigned char*, const unsigned char*, int) { return 0; }
int compare_chars_nocase(const unsigned char*, const unsigned char*, int) { return 0; }
int compare_double(const unsigned char*, const unsigned char*, int) { return 0; }
int compare_single(const unsigned char*, const unsigned char*, int) { return 0; }
int compare_short(const unsigned char*, const unsigned char*, int) { return 0; }
int compare_long(const unsigned char*, const unsigned char*, int) { return 0; }
int compare_logical(const unsigned char*, const unsigned char*, int) { return 0; }
int user_compare_x(const unsigned char*, const unsigned char*, int) { return 0; }
int user_compare_y(const unsigned char*, const unsigned char*, int) { return 0; }
int user_compare_z(const unsigned char*, const unsigned char*, int) { return 0; }
void install_user_compare(char, CompareRoutine) {}
