#!/usr/bin/env bash
# Loads the compiled filter blob into the kernel filter driver stand-in with
# zvfc, shows the configuration the driver keeps, then clears it again.
set -euo pipefail
root=${ZV_AGENT_ROOT:?}
zvfc=$PWD/build/bin/zvfc
standin=$PWD/build/lib/libzva_driver_standin.so
blob=$root/var/opt/zv_agent/config.bin
kept=$root/dev/zva.config

if [ ! -f "$blob" ]; then
  if [ ! -x build/bin/zvc ] || [ ! -f zvx/samples/rules.xml ]; then
    echo "no compiled blob and no zvc to make one: skipping the driver load"
    exit 0
  fi
  mkdir -p "$(dirname "$blob")"
  build/bin/zvc -r -c zvx/samples/rules.xml -o "$blob" >/dev/null
fi

# The device node is a plain file in the sandbox; the preloaded stand-in
# answers the driver requests on it.  A sanitizer build needs its runtime
# first in the preload list.
mkdir -p "$root/dev"
: >"$root/dev/zva"
preload=$standin
asan=$(ldd "$zvfc" | awk '/libasan/ {print $3}')
[ -n "$asan" ] && preload=$asan:$preload
run_zvfc() { LD_PRELOAD=$preload "$zvfc" "$@"; }

echo "\$ zvfc -l $blob"
run_zvfc -l "$blob"
if cmp -s "$blob" "$kept"; then
  echo "driver keeps the configuration: $kept ($(stat -c %s "$kept") bytes, the loaded blob)"
else
  echo "driver did not keep the loaded blob" >&2
  exit 1
fi

echo "\$ zvfc -c"
run_zvfc -c
if [ -e "$kept" ]; then
  echo "driver still keeps a configuration after clearing" >&2
  exit 1
fi
echo "driver configuration cleared"
