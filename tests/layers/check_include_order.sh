#!/bin/sh
# The folders of src/ form layers, lowest first. A file may include headers of its own
# folder and of lower layers only; folders that share a layer do not include each other.
# Prints every include that runs against the order and fails when there is one.
#   usage: check_include_order.sh SRC_DIR
src=${1:?usage: check_include_order.sh SRC_DIR}

layer() {
    case $1 in
        platform) echo 0 ;;      # the operating system, behind narrow routines
        job) echo 1 ;;           # the parameter block, run-wide flags and figures, the reply line
        keys) echo 2 ;;          # key types, comparison, prefix images, dBase headers
        disk) echo 3 ;;          # data files, the console channel, free space, the parameter file
        sort | merge) echo 4 ;;  # the two engines
        control) echo 5 ;;       # the dialogues and the run driver
        .) echo 6 ;;             # main.cpp
        *) echo "" ;;
    esac
}

status=0
cd "$src" || exit 2
for file in $(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort); do
    folder=$(dirname "$file")
    own=$(layer "$folder")
    if [ -z "$own" ]; then
        echo "$file: folder $folder has no layer"
        status=1
        continue
    fi
    against=$(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | while IFS= read -r line; do
        number=${line%%:*}
        header=$(echo "$line" | sed 's/^[^"]*"\([^"]*\)".*/\1/')
        target=$(dirname "$header")
        [ "$target" = "$folder" ] && continue
        theirs=$(layer "$target")
        if [ -z "$theirs" ] || [ "$theirs" -ge "$own" ]; then
            echo "$file:$number: includes $header: $folder (layer $own) may include only lower layers, $target is layer ${theirs:-unknown}"
        fi
    done)
    if [ -n "$against" ]; then
        echo "$against"
        status=1
    fi
done
[ $status -eq 0 ] && echo "include order holds"
exit $status
