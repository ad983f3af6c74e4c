#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over every source file of the tree that the plain
# build compiles, and reports findings in the headers of every library folder.
#
# The header filter is built here from the libraries listed in the top-level CMakeLists.txt (plus
# bench/), so a library added there is checked without touching this script; sources and headers
# of the build folders (generated code) are left out. Needs the plain build's compile_commands.json
# (CMAKE_EXPORT_COMPILE_COMMANDS is on) and the generated headers, so run it after that build.
#
#   scripts/clang-tidy.sh [--all] [folder or file...]
#       only these sources, or those below these folders (default: every library's sources);
#       --all adds the sources of test, bench and fuzz folders
#
#   BUILD_DIR  plain build folder (default build)
#   JOBS       parallel clang-tidy processes (default: the number of processors)
# Exits non-zero when any file has a finding; every finding is printed. First runs
# scripts/check-wiring.sh (the wiring rules a line shows, such as no list of plain connections),
# which needs no build and fails the run on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/check-wiring.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
all=0
if [ "${1:-}" = "--all" ]; then
  all=1
  shift
fi
database="$BUILD_DIR/compile_commands.json"
if [ ! -f "$database" ]; then
  echo "no $database: configure and build the plain build first" >&2
  exit 2
fi

# First path component of every library folder of the build, with bench/ and cmake/.
folders=$(sed -n '/^set(VARNELLO_FOLDERS/,/^)/p' CMakeLists.txt | sed '1d;$d' | awk -F/ '{gsub(/ /, "", $1); print $1}' |
  sort -u | paste -sd'|')
# A unity batch of the build folder names its sources relative to its own folder, and clang keeps the
# path as spelled (<build>/<folder>/Unity/<target>/../../<source>): those paths count as the tree's.
header_filter="^${root}/(build[^/]*/([^/]+/)*Unity/[^/]+/(\\.\\./)+)?(${folders}|bench|cmake)/"

# The tree's own translation units, once each (the build compiles a few of them into several targets).
# A unity batch of the build folder stands for the sources it includes: one parse checks them all.
# Other files of the build folders (generated code) and of outside folders are left out. Without
# --all, only the libraries' sources: those of test, bench and fuzz folders are left out.
sources=$(/usr/bin/python3 - "$database" "$root" "$all" "$@" <<'PY'
import json, os, re, sys
database, root, everything = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
only = [f.strip("/") for f in sys.argv[4:]]
support = re.compile(r"(^|/)(test|tests|bench|fuzz)(/|$)")

def wanted(relative):
    if not everything and support.search(relative):
        return False
    return not only or any(relative == name or relative.startswith(name + "/") for name in only)

files = set()
for entry in json.load(open(database)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if relative.startswith(".."):
        continue
    if relative.split(os.sep)[0].startswith("build"):
        if not re.search(r"/Unity/[^/]+/unity_[0-9]+_cxx\.cxx$", relative):
            continue  # generated code
        included = re.findall(r'^#include "([^"]+)"', open(path).read(), re.M)
        # A batch names its sources relative to its own folder.
        batch = [os.path.relpath(os.path.realpath(os.path.join(os.path.dirname(path), name)), root)
                 for name in included]
        if batch and all(wanted(name) for name in batch):
            files.add(path)
    elif wanted(relative):
        files.add(path)
print("\n".join(sorted(files)))
PY
)
count=$(printf '%s\n' "$sources" | grep -c . || true)
echo "clang-tidy over $count files, headers matching $header_filter"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The build's units force-include a precompiled header made by GCC, which clang cannot read: clang
# gets the same commands without it (each source then parses the outside headers it includes itself).
mkdir "$work/database"
/usr/bin/python3 - "$database" "$work/database/compile_commands.json" <<'PY'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
for entry in entries:
    arguments = entry.pop("arguments", None) or shlex.split(entry["command"])
    kept = []
    skip = False
    for i, argument in enumerate(arguments):
        if skip:
            skip = False
        elif argument == "-include" and i + 1 < len(arguments) and arguments[i + 1].endswith("cmake_pch.hxx"):
            skip = True
        elif argument not in ("-Winvalid-pch", "-fpch-preprocess", "-Wno-error=invalid-pch"):
            kept.append(argument)
    entry["command"] = shlex.join(kept)
json.dump(entries, open(sys.argv[2], "w"), indent=1)
PY
# One output file per checked file; only those with findings are kept and printed.
printf '%s\n' "$sources" |
  xargs -P "$JOBS" -I{} sh -c 'out="$4/$(echo "$3" | tr / _).txt"
    clang-tidy -p "$1" --quiet --header-filter="$2" "$3" >"$out" 2>&1 && rm -f "$out"; exit 0' \
    _ "$work/database" "$header_filter" {} "$work"
failed=$(find "$work" -name '*.txt' | wc -l)
if [ "$failed" -ne 0 ]; then
  cat "$work"/*.txt | grep -v '^[0-9]* warnings\? generated\.$\|^[0-9]* warnings\? treated as errors$\|^Suppressed \|^Use -header-filter'
  echo "clang-tidy: $failed of $count files have findings" >&2
  exit 1
fi
echo "clang-tidy: no findings"
