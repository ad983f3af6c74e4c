#!/usr/bin/env bash
# Prints where a build's time went, from Ninja's log of the steps it ran (BUILD/.ninja_log): the
# slowest compile units and the slowest links, each with its share of the summed time of all
# steps, and the summed time per kind of code (library, test, benchmark, fuzz replay, and the shared
# precompiled headers with their hosts).
# Read it after a cold build (empty compiler cache): a step served from the cache takes
# milliseconds and says nothing about what the code costs. On a loaded machine read the ranks and
# shares rather than the seconds.
#
#   scripts/build-times.sh [BUILD [COUNT]]   (default: build, 25)
set -euo pipefail

build=${1:-build}
count=${2:-25}
log="$build/.ninja_log"
if [ ! -r "$log" ]; then
  echo "no Ninja log at $log: build the tree there first" >&2
  exit 1
fi

# Ninja's log (format 5): start and end in milliseconds, mtime, output, command hash. A step run
# again (an incremental build) appears again; its last line counts.
awk -F'\t' -v count="$count" '
  function kind(path) {
    if (path ~ /cmake_pch\.hxx\.gch$/ || path ~ /varnello_pch_/) return "precompiled header"
    if (path ~ /(^|\/)bench\//) return "benchmark"
    if (path ~ /(^|\/)fuzz\// || path ~ /Fuzz[^\/]*$/ || path ~ /FuzzReplayMain/) return "fuzz"
    if (path ~ /_bench \[batch/) return "benchmark"
    if (path ~ /_fuzz \[batch/) return "fuzz"
    if (path ~ /(^|\/)(test|testing)\// || path ~ /Test[^\/]*$/ || path ~ /_test(\/|$| \[batch)/) return "test"
    return "library"
  }
  # CMake names an object <folder>/CMakeFiles/<target>.dir/<source>.o: show <folder>/<source>. A
  # unity batch (<target>.dir/Unity/<target>/unity_<n>_cxx.cxx.o) has no source of its own: show
  # <folder>/<target> [batch <n>], whose kind follows the target name.
  function source(path,   batch) {
    if (match(path, /CMakeFiles\/[^\/]*\.dir\/cmake_pch\.hxx\.gch$/)) {
      sub(/\.dir\/cmake_pch\.hxx\.gch$/, "", path)
      sub(/^.*CMakeFiles\//, "", path)
      return path " [precompiled header]"
    }
    if (match(path, /CMakeFiles\/[^\/]*\.dir\/Unity\/[^\/]*\/unity_[0-9]+_cxx\.cxx\.o$/)) {
      batch = path
      sub(/^.*\/unity_/, "", batch)
      sub(/_cxx\.cxx\.o$/, "", batch)
      sub(/\.dir\/Unity\/.*$/, "", path)
      sub(/CMakeFiles\//, "", path)
      return path " [batch " batch "]"
    }
    sub(/CMakeFiles\/[^\/]*\.dir\//, "", path)
    sub(/\.o$/, "", path)
    return path
  }
  /^#/ { next }
  NF >= 4 { time[$4] = ($2 - $1) / 1000.0; if ($2 > last) last = $2 }
  END {
    for (out in time) {
      total += time[out]
      if (out ~ /\.o$/ || out ~ /\.gch$/) {
        compile[source(out)] = time[out]; compiles += time[out]; ncompile++
        bykind[kind(source(out))] += time[out]
      } else if (out ~ /\.(so|a)(\.[0-9.]+)?$/ || out !~ /\.[a-zA-Z0-9]+$/) {
        link[out] = time[out]; links += time[out]; nlink++
      } else {
        other += time[out]
      }
    }
    if (total == 0) { print "the log holds no steps"; exit }
    printf "steps summed: %.0f s (compiles %d: %.0f s, %.1f %%; links %d: %.0f s, %.1f %%; other %.0f s)\n",
           total, ncompile, compiles, 100 * compiles / total, nlink, links, 100 * links / total, other
    printf "last step ended %.0f s after the first began\n", last / 1000.0
    printf "\ncompile time by kind of code:\n"
    for (k in bykind) printf "  %-18s %8.1f s  %5.1f %%\n", k, bykind[k], 100 * bykind[k] / total | "sort -k2 -rn"
    close("sort -k2 -rn")
    printf "\nslowest %d compile units:\n", count
    for (c in compile) printf "%8.1f s  %5.2f %%  %s\n", compile[c], 100 * compile[c] / total, c | "sort -rn | head -n " count
    close("sort -rn | head -n " count)
    printf "\nslowest %d links:\n", count
    for (l in link) printf "%8.1f s  %5.2f %%  %s\n", link[l], 100 * link[l] / total, l | "sort -rn | head -n " count
    close("sort -rn | head -n " count)
  }
' "$log"
