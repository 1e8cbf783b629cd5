#!/usr/bin/env bash
# The daemon in the sandbox: installs qorb as zv_am with the event
# dispatcher stand-in, makes the feature map with qorb-content, starts the
# daemon under its monitor, shows it running and stops it cleanly.
set -euo pipefail
. "$(dirname "$0")/daemon.bash"
daemon_install libqorb_evtdispatcher.so
daemon_stop     # a daemon left over from an earlier run goes first
daemon_feature_map <<'XML'
      <module name="libqorb_evtdispatcher.so" id="0x119000" args=""/>
XML
echo "feature map: $work/feature_set_mapping.cfg (encrypted)"
daemon_start "Change QORB state ready done"
monitor=$(cat "$work/zv_am.pid")
echo "monitor pid: $monitor"
echo "-- start-up lines of zv_am.log"
grep -E "DAEMON\] (do_daemon|fork child)|Pid \(|qorb_version|Start module|Reload all config|state ready|wxLogging" \
  "$work/zv_am.log" | cut -c1-200
echo "-- modules.dmp"
cat "$work/modules.dmp"
echo "-- states (zv_am -s)"
"$install/zv_am" -s 2>/dev/null

echo "-- stopping"
daemon_stop
grep -E "exit application|Stop module|Child process exited|Monitor process .* end" "$work/zv_am.log" | cut -c1-200
echo "-- modules.dmp"
cat "$work/modules.dmp"
