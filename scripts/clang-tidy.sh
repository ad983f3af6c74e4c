#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over every source file of the tree that the plain
# build compiles, and reports findings in the headers of every library folder.
#
# The header filter is built here from the libraries listed in the top-level CMakeLists.txt (plus
# bench/), so a library added there is checked without touching this script; sources and headers
# of the build folders (generated code) are left out. Needs the plain build's compile_commands.json
# (CMAKE_EXPORT_COMPILE_COMMANDS is on) and the generated headers, so run it after that build.
#
#   scripts/clang-tidy.sh [folder or file...]   only these sources, or those below these folders
#                                               (default: all)
#
#   BUILD_DIR  plain build folder (default build)
#   JOBS       parallel clang-tidy processes (default: the number of processors)
# Exits non-zero when any file has a finding; every finding is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
database="$BUILD_DIR/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "no $database: configure and build the plain build first" >&2
  exit 2
fi

# First path component of every library folder of the build, with bench/ and cmake/.
folders=$(sed -n '/^set(VARNELLO_FOLDERS/,/^)/p' CMakeLists.txt | sed '1d;$d' | awk -F/ '{gsub(/ /, "", $1); print $1}' |
  sort -u | paste -sd'|')
header_filter="^${root}/(${folders}|bench|cmake)/"

# The tree's own translation units, once each (the build compiles a few of them into several targets).
sources=$(/usr/bin/python3 - "$database" "$root" "$@" <<'PY'
import json, os, sys
database, root, only = sys.argv[1], sys.argv[2], [f.strip("/") for f in sys.argv[3:]]
files = set()
for entry in json.load(open(database)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if relative.startswith("..") or relative.split(os.sep)[0].startswith("build"):
        continue  # outside the tree, or generated in a build folder
    if not only or any(relative == name or relative.startswith(name + "/") for name in only):
        files.add(path)
print("\n".join(sorted(files)))
PY
)
count=$(printf '%s\n' "$sources" | grep -c . || true)
echo "clang-tidy over $count files, headers matching $header_filter"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One output file per checked file; only those with findings are kept and printed.
printf '%s\n' "$sources" |
  xargs -P "$JOBS" -I{} sh -c 'out="$4/$(echo "$3" | tr / _).txt"
    clang-tidy -p "$1" --quiet --header-filter="$2" "$3" >"$out" 2>&1 && rm -f "$out"; exit 0' \
    _ "$BUILD_DIR" "$header_filter" {} "$work"
failed=$(find "$work" -name '*.txt' | wc -l)
if [ "$failed" -ne 0 ]; then
  cat "$work"/*.txt | grep -v '^[0-9]* warnings\? generated\.$\|^[0-9]* warnings\? treated as errors$\|^Suppressed \|^Use -header-filter'
  echo "clang-tidy: $failed of $count files have findings" >&2
  exit 1
fi
echo "clang-tidy: no findings"
