#!/usr/bin/env bash
# Windows: cross-builds the library's tests and the tools with mingw-w64 and
# runs them under wine: the lookup suites in all three modes (the damaged
# files among them), two processes sharing one named mapping, and a round
# trip through the tools (build, check, lookup) with Windows paths. GoogleTest
# for mingw is built once from Debian's source (/usr/src/googletest), the wine
# prefix made once; both are cached under /var/cache/vorlaxen-windows, keyed
# by the compiler's, googletest's and wine's versions.
source "$(dirname "$0")/common.sh"

wine=/usr/lib/wine/wine64
for tool in x86_64-w64-mingw32-g++-posix "$wine"; do
  command -v "$tool" >/dev/null || { echo "windows: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

# The Linux tools the Windows ones are compared with.
stage_build vorlaxen-build vorlaxen-lookup

cache_root=${VORLAXEN_WINDOWS_CACHE:-/var/cache/vorlaxen-windows}
toolchain="$VORLAXEN_TOP/scripts/windows/mingw-w64.cmake"
gcc_version=$(x86_64-w64-mingw32-g++-posix -dumpfullversion)
gtest_version=$(dpkg-query -W -f='${Version}' googletest 2>/dev/null || dpkg-query -W -f='${Version}' libgtest-dev)
wine_version=$("$wine" --version)

# GoogleTest for Windows.
gtest="$cache_root/googletest-$gtest_version-mingw-$gcc_version"
if [ ! -f "$gtest/.complete" ]; then
  rm -rf "$gtest" "$gtest.build"
  mkdir -p "$cache_root"
  cmake -S /usr/src/googletest -B "$gtest.build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$gtest.build" -j"$VORLAXEN_JOBS" >/dev/null
  cmake --install "$gtest.build" >/dev/null
  rm -rf "$gtest.build"
  touch "$gtest/.complete"
fi

# The wine prefix, made once (about half a minute); the stage only reads and
# writes temporary files of its own, so the cached prefix serves every run.
export WINEPREFIX="$cache_root/wine-prefix-${wine_version// /_}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/.complete" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  "$wine" cmd /c exit >/dev/null 2>&1 || true
  "$(dirname "$wine")/wineserver" -w || true
  touch "$WINEPREFIX/.complete"
fi

build="$VORLAXEN_BUILD_DIR-windows"
cmake -S "$VORLAXEN_TOP" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$gtest" >/dev/null
cmake --build "$build" -j"$VORLAXEN_JOBS" --target vorlaxen_lookup_tests vorlaxen_lookup_shm_tests \
  vorlaxen-build vorlaxen-check vorlaxen-lookup >/dev/null

work=$(mktemp -d)
cleanup() {
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# wine's drive Z: is the root of this machine: a Windows path to a file here.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

# The two test programs side by side (each names its own areas).
failed=0
for t in vorlaxen_lookup_tests vorlaxen_lookup_shm_tests; do
  "$wine" "$build/lookup/tests/$t.exe" --gtest_brief=1 >"$work/$t.log" 2>&1 &
  eval "pid_$t=\$!"
done
for t in vorlaxen_lookup_tests vorlaxen_lookup_shm_tests; do
  eval "pid=\$pid_$t"
  if ! wait "$pid"; then
    echo "windows: $t failed under wine:" >&2
    tail -n 60 "$work/$t.log" >&2
    failed=1
  fi
done
[ "$failed" = 0 ] || exit 1
grep -h 'PASSED' "$work"/vorlaxen_lookup_*tests.log | sed 's/^/windows: /'

# The tools' round trip, with drive letters and backslashes.
cp "$VORLAXEN_TOP/data/demo.csv" "$work/demo.csv"
db=$(winpath "$work/demo.bin")
tools="$build/tools"
"$wine" "$tools/build/vorlaxen-build.exe" --quiet --type 10 --date 2026-01-01 -o "$db" "$(winpath "$work/demo.csv")"
# Once more, over the file it made (MoveFileExW replaces it).
"$wine" "$tools/build/vorlaxen-build.exe" --quiet --type 10 --date 2026-01-01 -o "$db" "$(winpath "$work/demo.csv")"
"$VORLAXEN_BUILD_DIR/tools/build/vorlaxen-build" --quiet --type 10 --date 2026-01-01 -o "$work/linux.bin" "$work/demo.csv"
cmp -s "$work/demo.bin" "$work/linux.bin" ||
  { echo "windows: vorlaxen-build.exe wrote other bytes than vorlaxen-build" >&2; exit 1; }
"$wine" "$tools/check/vorlaxen-check.exe" "$db" >"$work/check.txt" ||
  { cat "$work/check.txt" >&2; echo "windows: vorlaxen-check.exe found the database unsound" >&2; exit 1; }
for mode in file cache shared; do
  "$wine" "$tools/lookup/vorlaxen-lookup.exe" --mode "$mode" --json "$db" 2001:db8::1 | tr -d '\r' >"$work/$mode.json"
  "$VORLAXEN_BUILD_DIR/tools/lookup/vorlaxen-lookup" --mode file --json "$work/linux.bin" 2001:db8::1 >"$work/linux.json"
  grep -q '"country_short":"NL"' "$work/$mode.json" && cmp -s "$work/$mode.json" "$work/linux.json" ||
    { echo "windows: vorlaxen-lookup.exe --mode $mode answered otherwise:" >&2; cat "$work/$mode.json" >&2; exit 1; }
done
echo "windows: vorlaxen-build, vorlaxen-check and vorlaxen-lookup work with Windows paths"
