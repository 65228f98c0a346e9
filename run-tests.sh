#!/usr/bin/env bash
# Runs the test suite of the build made by ./setup.sh (QM_SANITIZE selects a sanitizer build).
set -euo pipefail
cd "$(dirname "$0")"
sanitize="${QM_SANITIZE:-}"
build_dir="build${sanitize:+-$sanitize}"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
