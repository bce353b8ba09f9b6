// The binary with a fault put into its file operations, for the tests only: MORVA_FAULT
// names the fault ("write:12:short"), MORVA_FAULT_MARK a file created when it springs.
// MORVA_FAULT_COUNTS names a file that gets, as the run exits, the calls it made of each
// operation ("open 12\nread 40\n..."): a test spreads its stop points over them.
// Called by a name whose last part is morva-sort (a link to it), it runs the sort filter.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/run_driver.h"
#include "pipeline/sort_options.h"
#include "pipeline/sort_run.h"
#include "fault_injection.h"

using namespace morva;

namespace {

const char* counts_path = nullptr;

void write_counts() {
    std::FILE* out = std::fopen(counts_path, "w");
    if (out == nullptr) return;
    const char* const names[] = {"open", "read", "write", "close", "rename", "remove", "sync"};
    for (int k = 0; k < 7; ++k) std::fprintf(out, "%s %ld\n", names[k], fault_calls((FaultOperation)k));
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* text = std::getenv("MORVA_FAULT")) {
        Fault fault;
        if (!parse_fault(text, &fault)) {
            std::fprintf(stderr, "MORVA_FAULT: no fault \"%s\"\n", text);
            return 99;
        }
        const char* marker = std::getenv("MORVA_FAULT_MARK");
        install_fault(fault, marker != nullptr ? marker : "");
        counts_path = std::getenv("MORVA_FAULT_COUNTS");
        if (counts_path != nullptr) std::atexit(write_counts);
    }
    const char* slash = std::strrchr(argv[0], '/');
    if (std::strcmp(slash != nullptr ? slash + 1 : argv[0], "morva-sort") == 0) {
        std::setlocale(LC_ALL, "");
        return run_pipe_sort(parse_pipe_options(argc, argv));
    }
    return run_driver(argc, argv);
}
