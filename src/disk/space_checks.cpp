// Placeholder until the space checks land.
#include "disk/space_checks.h"

void check_output_space(char*, int32_t, char*, int) {}
void check_work_space(char*, int32_t, int) {}
int final_pass_test(int, char, int, int) { return 0; }
