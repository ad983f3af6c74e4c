#!/usr/bin/env bash
# Checks by text what clang-tidy has no check for: the house rules of the wiring that a reader can
# see in a line. Run by scripts/clang-tidy.sh before its own checks; needs no build.
#
#   scripts/check-wiring.sh
#
# 1. Connections own their slot: outside test, bench and fuzz folders no container of plain
#    ytl::Connection (a sequence, a set, a map or an adaptor of the standard library, the
#    connection as its element or mapped value) is kept; such a container leaves the slots
#    connected unless someone disconnects them by hand. Keep a ytl::ScopedConnections or a
#    ytl::ScopedConnectionMap, declared after the members its slots use, instead.
# 2. The README's section "How one cloud travels" stays true: every `Class::member` it names is a
#    class or struct of the tree whose definition's file, or a definition `Class::member` /
#    `Class<...>::member`, names the member.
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

# The plain connection as the last template argument of a standard container: the element of a
# sequence or set, the mapped value of a map (`std::map<std::string, ytl::Connection>`).
containers='vector|list|forward_list|deque|array|set|multiset|unordered_set|unordered_multiset|map|multimap|unordered_map|unordered_multimap|stack|queue|priority_queue'
connection_containers=$(sources | xargs grep -nE "std::($containers)<([^;<>]*,)?[[:space:]]*(::)?(varnello::)?ytl::Connection[[:space:]]*(,[^;<>]*)?>" || true)
if [ -n "$connection_containers" ]; then
  printf '%s\n' "$connection_containers"
  echo "check-wiring: a container of ytl::Connection above; keep a ytl::ScopedConnections or ytl::ScopedConnectionMap instead" >&2
  failed=1
fi

stale_names=$(sources | /usr/bin/python3 -c '
import re, sys
section = re.search(r"^## How one cloud travels\n(.*?)^## ", open("README.md").read(), re.S | re.M)
if not section:
    print("README.md: no section \"How one cloud travels\"")
    sys.exit(0)
names = sorted(set(re.findall(r"`([A-Za-z_]\w*)::([A-Za-z_]\w*)", section.group(1))))
texts = [open(path, errors="ignore").read() for path in sys.stdin.read().split()]
for owner, member in names:
    defined = re.compile(r"\b(class|struct)\s+" + owner + r"\b[^;]*?\{")
    word = re.compile(r"\b" + member + r"\b")
    qualified = re.compile(r"\b" + owner + r"(<[^;{}]*?>)?::" + member + r"\b")
    if not any((defined.search(t) and word.search(t)) or qualified.search(t) for t in texts):
        print("README.md, How one cloud travels: no " + owner + "::" + member + " in the tree")
')
if [ -n "$stale_names" ]; then
  printf '%s\n' "$stale_names"
  echo "check-wiring: the README's cloud path names what the code no longer has; bring it up to date" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "check-wiring: no findings"
