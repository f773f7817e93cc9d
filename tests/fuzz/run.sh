#!/usr/bin/env bash
# Runs one libFuzzer target for a while: tests/fuzz/run.sh fuzz_xml 60
# Needs the clang build in build/fuzz (see HACKING.md). New inputs collect in
# build/fuzz/corpus/<target>; the committed corpus is only read. A crash leaves its input in
# build/fuzz/artifacts/<target>/: add it to tests/data/fuzz/<target>/ together with the mend.
# The run goes on after a crash (in a fork), so one run collects every fault it meets.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:?target, e.g. fuzz_xml}
seconds=${2:-60}
build="${FUZZ_BUILD_DIR:-$here/build/fuzz}"
work="$build/corpus/$target"
artifacts="$build/artifacts/$target/"
mkdir -p "$work" "$artifacts"
dict=()
[ -f "$here/tests/fuzz/$target.dict" ] && dict=(-dict="$here/tests/fuzz/$target.dict")
# Readers print what they refuse: both outputs are closed (FUZZ_QUIET=0 keeps them, for the
# sanitizer report of a crash; its input is saved either way). Leak checks after every input
# would slow a run tenfold: FUZZ_LEAKS=1 turns them on, e.g. for a pass over the grown corpus
# with a duration of 0 (-runs over the corpus once).
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$here/tests/lsan.supp":print_suppressions=0 \
exec "$build/tests/fuzz/${target}_fuzzer" "${dict[@]}" -max_total_time="$seconds" -timeout=20 \
	-fork="${FUZZ_JOBS:-1}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -rss_limit_mb=2048 -detect_leaks=${FUZZ_LEAKS:-0} -max_len=8192 -close_fd_mask=${FUZZ_QUIET:-3} -print_final_stats=1 \
	-artifact_prefix="$artifacts" "$work" "$here/tests/data/fuzz/$target"
