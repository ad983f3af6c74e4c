#!/usr/bin/env bash
# Checks by text what clang-tidy has no check for: the house rules of the wiring that a reader can
# see in a line. Run by scripts/clang-tidy.sh before its own checks; needs no build.
#
#   scripts/check-wiring.sh
#
# 1. Connections own their slot: outside test, bench and fuzz folders no list of plain
#    ytl::Connection (std::vector, std::list, std::deque) is kept; such a list leaves the slots
#    connected unless someone disconnects them by hand. Keep a ytl::ScopedConnections, declared
#    after the members its slots use, instead.
# Exits non-zero and prints every offending line when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

failed=0

# The tree's C++ files (tracked or not), without build folders and support code.
sources() {
  find . -path './build*' -prune -o -path './.git' -prune -o \
    \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) -type f -print |
    grep -Ev '(^|/)(test|tests|bench|fuzz)/' | sort
}

connection_lists=$(sources | xargs grep -nE 'std::(vector|list|deque)<[[:space:]]*(::)?(varnello::)?ytl::Connection[[:space:]]*>' || true)
if [ -n "$connection_lists" ]; then
  printf '%s\n' "$connection_lists"
  echo "check-wiring: a list of ytl::Connection above; keep a ytl::ScopedConnections instead" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "check-wiring: no findings"
