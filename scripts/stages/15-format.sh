#!/usr/bin/env bash
# The C++ sources follow .clang-format (the generated arginfo header and the
# vendored node-addon-api headers aside):
# clang-format --dry-run lists every line it would change.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v clang-format >/dev/null || { echo "missing clang-format: apt-get install clang-format (scripts/deps.sh)" >&2; exit 1; }
cd "$top"
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v -e '_arginfo\.h$' -e '^node/vendor/')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2> "$report"; then
  head -n 40 "$report" >&2
  echo "format: the sources differ from .clang-format: run clang-format -i on them" >&2
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format ($(clang-format --version | sed 's/^.*version //'))"
