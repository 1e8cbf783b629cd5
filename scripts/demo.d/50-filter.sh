#!/usr/bin/env bash
# Compiles the sample rule document into the sandbox and shows the blob:
# its size, the plain header words a loader checks, and the statistics:
# the application types, the pattern rules and the size of their automata.
set -euo pipefail
zvc=$PWD/build/bin/zvc
work=${ZV_AGENT_ROOT:?}/var/opt/zv_agent
(umask 022; mkdir -p "$work")
cp zvx/samples/rules.xml "$work/rules.xml"
cd "$work"
"$zvc" -r -s -c rules.xml -o config.bin
echo "compiled $work/config.bin: $(stat -c %s config.bin) bytes"
read -r revision _ major minor patch build < <(od -An -tu4 -N24 -w24 config.bin)
echo "header: revision $revision, version $major.$minor.$patch.$build"
if [ "$revision" != 5063 ] || [ "$major.$minor.$patch.$build" != 12.6.0.5801 ]; then
  echo "unexpected blob header" >&2
  exit 1
fi
state_line=$'^[0-9]+\t[0-9]+\t[0-9]+\t\\*?$'
echo "statistics (zvc.stats):"
grep -v -E "$state_line" zvc.stats | sed 's/^/  /' || true
echo "  and $(grep -c -E "$state_line" zvc.stats || true) lines of automaton states (state, depth, children, match)"
