#!/usr/bin/env bash
# Runs the test suite of the build made by ./setup.sh (QM_SANITIZE selects a sanitizer build).
set -euo pipefail
cd "$(dirname "$0")"
sanitize="${QM_SANITIZE:-}"
build_dir="build${sanitize:+-$sanitize}"
# Most tests wait on the simulated card's clock rather than compute, so three
# times as many run at once as there are processors (sanitizer builds compute
# more). With twice as many a run on two processors kept them about 60 % busy.
jobs=$(nproc)
if [ -z "$sanitize" ]; then
  jobs=$(( jobs * 3 ))
else
  # An instrumented test program takes up to about 3 GiB under the thread
  # sanitizer (1.5 GiB under the address sanitizer); more at once than the
  # memory holds and the kernel kills tests in the middle of their run.
  per_job_mib=1536
  [ "$sanitize" = thread ] && per_job_mib=3072
  avail_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
  by_memory=$(( avail_mib / per_job_mib ))
  [ "$by_memory" -lt 1 ] && by_memory=1
  [ "$by_memory" -lt "$jobs" ] && jobs=$by_memory
fi
failed_log="$build_dir/Testing/Temporary/LastTestsFailed.log"
rm -f "$failed_log"  # only this run's failures may be run again
status=0
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j "$jobs" "$@" || status=$?
[ "$status" -eq 0 ] && exit 0

# Tests labelled "card" play to a simulated card whose clock runs in real
# time beside the engine's threads; on a machine starved by the other tests
# they can fall behind it. When every failure is such a test, those tests run
# once more, one at a time, and decide the result; any other failure stands.
[ -s "$failed_log" ] || exit "$status"
card_names() { ctest --test-dir "$build_dir" -N -L '^card$' | sed -n 's/^ *Test *#[0-9]*: //p'; }
if grep -vxqFf <(card_names) <(cut -d: -f2- "$failed_log"); then
  echo "run-tests: failures other than card tests; no second run" >&2
  exit "$status"
fi
echo "run-tests: $(wc -l < "$failed_log") card test(s) failed beside the others; running them once more alone:" >&2
sed 's/^/  /' "$failed_log" >&2
ctest --test-dir "$build_dir" --output-on-failure "$@" -j 1 --rerun-failed
