// Placeholder until the console routines land.
#include "sort/console_io.h"

int user_input(char*, int) { return -1; }
void user_output(const char*, int) {}
void load_user_exits() {}
void reset_console_io() {}
