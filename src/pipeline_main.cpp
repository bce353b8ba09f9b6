// morva-sort: the sort filter for pipelines and scripts, with the usual Unix sort's command line.
#include <clocale>

#include "pipeline/sort_options.h"
#include "pipeline/sort_run.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    morva::PipeOptions options = morva::parse_pipe_options(argc, argv);
    return morva::run_pipe_sort(options);
}
