/*
 * Hands the command line to run_driver, whose result becomes the exit status.
 */
#include "control/run_driver.h"

int main(int argc, char** argv) { return morva::run_driver(argc, argv); }
