#!/bin/sh
# The folders of src/ form layers, lowest first. A file may include headers of its own
# folder and of lower layers only; folders that share a layer do not include each other.
# Prints every include that runs against the order and fails when there is one.
#   usage: check_include_order.sh SRC_DIR
src=${1:?usage: check_include_order.sh SRC_DIR}
cd "$src" || exit 2
find . \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort | xargs awk '
function layer(folder) {
    if (folder == "platform") return 0   # the operating system, behind narrow routines
    if (folder == "job") return 1        # the parameter block, run-wide flags and figures, the reply line
    if (folder == "keys") return 2       # key types, comparison, prefix images, dBase headers
    if (folder == "disk") return 3       # data files, the console channel, free space, the parameter file
    if (folder == "sort" || folder == "merge") return 4   # the two engines
    if (folder == "dist") return 4       # the steps of a sort spread over machines
    if (folder == "control") return 5    # the dialogues and the run driver
    if (folder == "pipeline") return 5   # the sort filter with the Unix sort command line
    if (folder == ".") return 6          # main.cpp, pipeline_main.cpp
    return ""
}
function folder_of(path) { if (path !~ /\//) return "."; sub(/\/[^\/]*$/, "", path); return path }
FNR == 1 {
    folder = folder_of(FILENAME)
    own = layer(folder)
    if (own == "") { print FILENAME ": folder " folder " has no layer"; bad = 1 }
}
own != "" && /^[ \t]*#[ \t]*include[ \t]*"/ {
    header = $0
    sub(/^[^"]*"/, "", header)
    sub(/".*$/, "", header)
    target = folder_of(header)
    if (target == folder) next
    theirs = layer(target)
    if (theirs == "" || theirs >= own) {
        print FILENAME ":" FNR ": includes " header ": " folder " (layer " own ") may include only lower layers, " target " is layer " (theirs == "" ? "unknown" : theirs)
        bad = 1
    }
}
END { if (!bad) print "include order holds"; exit bad }' || exit 1
