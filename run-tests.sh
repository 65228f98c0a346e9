#!/usr/bin/env bash
# Runs the test suite of the build made by ./setup.sh (QM_SANITIZE selects a sanitizer build).
set -euo pipefail
cd "$(dirname "$0")"
sanitize="${QM_SANITIZE:-}"
build_dir="build${sanitize:+-$sanitize}"
# Most tests wait on the simulated card's clock rather than compute, so twice as
# many run at once as there are processors (sanitizer builds compute more).
jobs=$(nproc)
[ -z "$sanitize" ] && jobs=$(( jobs * 2 ))
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" "$@"
