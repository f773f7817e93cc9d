#!/usr/bin/env bash
# Fails when a tracked C++ source or header differs from what .clang-format makes of it, and names
# the files. Fix with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."
bad=0
while IFS= read -r -d '' file; do
	if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
		echo "not formatted: $file" >&2
		bad=1
	fi
done < <(git ls-files -z -- '*.cpp' '*.h')
exit $bad
