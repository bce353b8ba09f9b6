#include "control/command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dist/dist_steps.h"
#include "job/job.h"
#include "job/parameters.h"
#include "platform/console.h"
#include "platform/status.h"
#include "platform/version.h"

namespace morva {

const char* const product_version = MORVA_VERSION;
const char* const product_copyright = "Copyright (c) 2026 The MORVA developers. MIT License (see LICENSE).";

namespace {

std::string usage_text();

// The texts of --help and --version end a run that did no wrong.
Status show_usage_and_end(Job&) { return Status::stop(0, usage_text(), MessageStream::console); }

Status show_version_and_end(Job&) {
    return Status::stop(0, "morva (MORVA Sort/Merge) " + std::string(product_version) + "\n" + product_copyright + "\n",
                        MessageStream::console);
}

Status hide_progress(Job&) {
    set_progress_shown(false);
    return Status::ok();
}
Status ask_stable(Job& job) {
    job.requested_options |= option_stable;
    return Status::ok();
}
Status ask_unique(Job& job) {
    job.requested_options |= option_stable | option_unique;
    return Status::ok();
}

struct LongOption {
    const char* name;
    const char* help;  // one line of the usage text
    Status (*apply)(Job& job);
    bool shapes_output;  // changes what the job writes, not how the run shows itself
};

const LongOption long_options[] = {
    {"--help", "write this text and end", show_usage_and_end, false},
    {"--version", "write the version and end", show_version_and_end, false},
    {"--no-progress", "for a log: no progress lines, no screen clearing (counts stay)", hide_progress, false},
    {"--stable", "records with equal keys keep their input order", ask_stable, true},
    {"--unique", "write only the first record of each key (implies --stable)", ask_unique, true},
};

const char* const usage_head =
    "Usage: morva [FLAG]... [REPLY]...\n"
    "Sorts one record file by up to 31 keys, or merges up to five sorted files.\n"
    "\n"
    "A job is described by replies to the questions MORVA asks, in this order:\n"
    "  1. the menu: S sort (Q QuickSort, H HeapSort), M merge, ? help, X quit\n"
    "  2. a sort: the drive of the level-1 and of the level-2 merge work files,\n"
    "     then the input file name;\n"
    "     a merge: the number of input files (1-5), then each input file name\n"
    "  3. the output file name (:X for the user output routine)\n"
    "  4. the format: F fixed (then the record length, 1-4096), V text lines,\n"
    "     D comma-delimited lines (not asked for a dBase table); lines end in CR LF\n"
    "     or in LF alone, as the input's first line end shows, and are written so\n"
    "  5. for each key: its starting position (1-based; the field number for D,\n"
    "     a field name for a dBase table), its length (1-255, not asked for D),\n"
    "     its type and its sequence (A ascending, D descending); 0 ends the keys\n"
    "Replies not given as arguments are asked for; several may be typed on one line,\n"
    "separated by blanks. A reply with blanks is one argument, or in double quotes\n"
    "(\"my file.txt\") on a typed line or in a response file. An argument @FILE reads\n"
    "replies from the response file FILE. A reply must be wholly what its question\n"
    "takes (9x is no number): one given ahead that is not ends the run, one typed\n"
    "is asked for again.\n"
    "\n"
    "Examples:\n"
    "  morva S C C IN.TXT OUT.TXT V 1 10 C A 0\n"
    "      sorts the text lines of IN.TXT by their first ten characters\n"
    "  morva M 2 A.DAT B.DAT AB.DAT F 80 1 4 L D 0\n"
    "      merges two files of 80-byte records on a descending 4-byte integer\n"
    "\n"
    "Flags (before the first reply):\n"
    "  -Q      show no reply hints\n"
    "  -R      resume the interrupted job saved in SORTPARM.DAT\n"
    "  -U<n>   memory to use (percent, or kilobytes above 100)\n"
    "  -F<n>   memory to leave free (percent, or kilobytes above 100)\n"
    "  -M      diskettes: ask for disks to be mounted\n"
    "  -H      fixed disks (the default)\n"
    "  -W      wait for a key at the end\n";

const char* const usage_tail =
    "\n"
    "Key types:\n"
    "  B binary             C character            U character, case ignored\n"
    "  I 2-byte integer     L 4-byte integer       N ASCII number (decimals allowed)\n"
    "  F single float       D double float         P packed decimal\n"
    "  T dBase logical      X Y Z user-defined (routines of MORVA_EXITS)\n"
    "\n"
    "Environment:\n"
    "  MORVA_DRIVES  drive letters as directories: 'A=/srv/work;B=/mnt/usb,1457664'\n"
    "                (a size after the directory caps what may be written there)\n"
    "  MORVA_MEMORY  the physical memory to plan with, in bytes, of any size\n"
    "                (unset: the machine's memory, lowered to its cgroup limit)\n"
    "  MORVA_THREADS the threads a job may use (default: the cores, at most 16)\n"
    "  MORVA_EXITS   a shared library of user routines (input, output, key types)\n"
    "  COMSPEC       the command interpreter that runs the file selector pickfile\n"
    "\n"
    "The menu's ? pages RERUVIR.HLP of the current directory, else the installed one\n"
    "(share/morva beside the bin directory of morva).\n"
    "\n"
    "Exit codes:\n"
    "  0  the job is done (also after help, X, and for an empty input file)\n"
    "  1  no memory for the merge; the file selector's work file holds no name\n"
    "     a name field can hold\n"
    "  4  a file cannot be opened, created or written; a job refused as given (a\n"
    "     line too long, a merge of LF and CR LF files, an output that is an input,\n"
    "     a damaged dBase table); no memory for the sort\n"
    "  8  the input file is missing; no memory for the dialogue; no more replies;\n"
    "     an argument that cannot be one reply; a reply given ahead (an argument\n"
    "     or a response file) that its question refuses\n";

std::string usage_text() {
    std::string text = usage_head;
    text += "\nOptions (with the flags):\n";
    for (const LongOption& option : long_options) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-14s %s\n", option.name, option.help);
        text += line;
    }
    text += dist_usage_text;
    return text + usage_tail;
}

}  // namespace

Result<bool> apply_long_option(Job& job, const char* argument) {
    bool dist_option = false;
    MORVA_ASSIGN_OR_RETURN(dist_option, apply_dist_option(job, argument));
    if (dist_option) return true;
    for (const LongOption& option : long_options) {
        if (std::strcmp(argument, option.name) == 0) {
            MORVA_RETURN_IF_STOPPED(option.apply(job));
            return true;
        }
    }
    return false;
}

bool is_output_option(const char* argument) {
    if (names_dist_option(argument)) return true;
    for (const LongOption& option : long_options)
        if (option.shapes_output && std::strcmp(argument, option.name) == 0) return true;
    return false;
}

void print_usage() { std::fputs(usage_text().c_str(), stdout); }

}  // namespace morva
