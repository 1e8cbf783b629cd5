#!/usr/bin/env bash
# The daemon in the sandbox: installs qorb as zv_am with the event
# dispatcher stand-in, makes the feature map with qorb-content, starts the
# daemon under its monitor, shows it running and stops it cleanly.
set -euo pipefail
root=${ZV_AGENT_ROOT:?ZV_AGENT_ROOT must name the sandbox}
build=$PWD/build
install=$root/opt/zv_agent
work=$root/var/opt/zv_agent/am
mkdir -p "$install/lib" "$work"

ln -sf "$build/bin/qorb" "$install/zv_am"
ln -sf "$build/lib/libqorb_evtdispatcher.so" "$install/lib/"

# A daemon left over from an earlier run goes first.
if [ -s "$work/zv_am.pid" ] && kill -0 "$(cat "$work/zv_am.pid")" 2>/dev/null; then
  kill -TERM "$(cat "$work/zv_am.pid")"
  for _ in $(seq 100); do [ -e "$work/zv_am.pid" ] || break; sleep 0.1; done
fi
rm -f "$work/zv_am.log" "$work/modules.dmp"

map=$(mktemp)
trap 'rm -f "$map"' EXIT
cat > "$map" <<'XML'
<?xml version="1.0"?>
<featureset>
  <product platform="0">
    <feature name="CORE">
      <module name="libqorb_evtdispatcher.so" id="0x119000" args=""/>
    </feature>
  </product>
</featureset>
XML
"$build/bin/qorb-content" encrypt "$map" "$work/feature_set_mapping.cfg"
echo "feature map: $work/feature_set_mapping.cfg (encrypted)"
# The settings file's "main" line: debug level 6 shows the notices too.
echo "main=debug_level=6,qorb_exit_timeout=5" > "$work/zv_am.ini"

# Started by its installed path, as the pid-file check expects.
"$install/zv_am" >/dev/null 2>&1
for _ in $(seq 300); do
  grep -q "Change QORB state ready done" "$work/zv_am.log" 2>/dev/null && break
  sleep 0.1
done
monitor=$(cat "$work/zv_am.pid")
echo "monitor pid: $monitor"
echo "-- start-up lines of zv_am.log"
grep -E "DAEMON\] (do_daemon|fork child)|Pid \(|qorb_version|Start module|Reload all config|state ready|wxLogging" \
  "$work/zv_am.log" | cut -c1-200
echo "-- modules.dmp"
cat "$work/modules.dmp"
echo "-- states (zv_am -s)"
"$install/zv_am" -s x 2>/dev/null

echo "-- stopping"
kill -TERM "$monitor"
for _ in $(seq 300); do [ -e "$work/zv_am.pid" ] || break; sleep 0.1; done
if [ -e "$work/zv_am.pid" ]; then
  echo "daemon did not stop" >&2
  exit 1
fi
grep -E "exit application|Stop module|Child process exited|Monitor process .* end" "$work/zv_am.log" | cut -c1-200
echo "-- modules.dmp"
cat "$work/modules.dmp"
