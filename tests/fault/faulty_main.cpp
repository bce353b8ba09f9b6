// The binary with a fault put into its file operations, for the tests only: MORVA_FAULT
// names the fault ("write:12:short"), MORVA_FAULT_MARK a file created when it springs.
#include <cstdio>
#include <cstdlib>

#include "control/run_driver.h"
#include "fault_injection.h"

using namespace morva;

int main(int argc, char** argv) {
    if (const char* text = std::getenv("MORVA_FAULT")) {
        Fault fault;
        if (!parse_fault(text, &fault)) {
            std::fprintf(stderr, "MORVA_FAULT: no fault \"%s\"\n", text);
            return 99;
        }
        const char* marker = std::getenv("MORVA_FAULT_MARK");
        install_fault(fault, marker != nullptr ? marker : "");
    }
    return run_driver(argc, argv);
}
