#!/usr/bin/env bash
# Fails unless get_module is the only symbol the module defines in its
# dynamic symbol table.
#   check-exports.sh path/to/vorlaxen.so
set -euo pipefail
module=${1:?usage: check-exports.sh MODULE}
exports=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort)
if [ "$exports" != "get_module" ]; then
  echo "$module exports more than get_module:" >&2
  echo "$exports" >&2
  exit 1
fi
echo "$module exports get_module only"
