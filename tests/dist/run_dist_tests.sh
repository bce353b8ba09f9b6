#!/usr/bin/env bash
# The tests of the label "dist" under an eight-node Slurm cluster on this host: installs
# Debian's slurm-wlm and munge when missing, starts the cluster in a temporary directory,
# runs the tests, and stops the daemons by their pid files, also when a test fails.
#   usage: run_dist_tests.sh BUILD_DIR [JOBS]
set -euo pipefail
build=${1:?usage: run_dist_tests.sh BUILD_DIR [JOBS]}
jobs=${2:-4}
here=$(cd "$(dirname "$0")" && pwd)
cluster=$here/../../contrib/slurm/one-host-cluster

if ! command -v slurmctld >/dev/null 2>&1 || ! command -v munged >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -y
  $SUDO apt-get install -y slurm-wlm munge
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/morva-slurm.XXXXXX")
stop() {
  "$cluster" stop "$dir" || true
  rm -rf "$dir"
}
trap stop EXIT
"$cluster" start "$dir"
export SLURM_CONF=$dir/slurm/slurm.conf
cd "$build"
ctest --output-on-failure --no-tests=error -j "$jobs" -L dist
