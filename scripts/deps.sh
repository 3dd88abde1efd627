#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing:
#   deps.sh demo    the [demo] set, what scripts/demo.sh needs
#   deps.sh         every set, what the build and the tests need
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case ${1:-all} in
  demo) sets=" demo " ;;
  all) sets=" demo tests " ;;
  *) echo "usage: deps.sh [demo]" >&2; exit 2 ;;
esac
wanted=()
set_name=
while read -r line; do
  line=${line%%#*}
  line=$(echo "$line" | tr -d '[:space:]')
  case $line in
    '') ;;
    \[*\]) set_name=${line:1:${#line}-2} ;;
    *) [[ $sets == *" $set_name "* ]] && wanted+=("$line") ;;
  esac
done < "$here/packages.txt"
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
