#!/usr/bin/env bash
# Checks that every C and C++ source that git tracks follows the root
# .clang-format, and names those that do not (fix with `clang-format -i FILE`).
# Exits non-zero when one does not, or when there is nothing to check.
#
# Left out, on purpose:
#  - Sdk/VelkarnPluginSdk.h: the plug-in interface is a C header for plug-in
#    authors; its declarations stay at the left margin inside `extern "C"`,
#    which clang-format's brace style for this project would indent.
set -euo pipefail
cd "$(dirname "$0")/.."

excluded=(Sdk/VelkarnPluginSdk.h)

mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h' | grep -v -x -F "${excluded[@]/#/-e}")
if ((${#sources[@]} == 0)); then
  echo "check-format: no source found" >&2
  exit 1
fi

unformatted=()
for source in "${sources[@]}"; do
  clang-format --dry-run --Werror "$source" >/dev/null 2>&1 || unformatted+=("$source")
done

if ((${#unformatted[@]} > 0)); then
  echo "check-format: ${#unformatted[@]} of ${#sources[@]} sources do not follow .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format: ${#sources[@]} sources follow .clang-format"
