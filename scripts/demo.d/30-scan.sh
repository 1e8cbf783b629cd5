#!/usr/bin/env bash
# Scanning: the daemon with the event dispatcher, the command handler, the
# on-demand scan stand-in, the test module that starts the scan and scan
# control.  The command handler applies the configuration that the
# configuration step stored (scan folder "scan" of the working folder for
# the host "0000-0000-0000", detections quarantined, the SAP scan feature
# on, so that the on-demand scan asks for the active-content step).
# A scan folder holds the standard anti-virus test file, an HTML page with
# script and a clean file; the pattern file "mox$gar.001" comes from
# urvo-pattern.  The scan finds the test file, quarantines it into
# "../guests/0000-0000-0000/quarantined", finds the script in the page
# (status 12, active content), keeps the clean file, and the command handler
# logs the scan result and passes the scan's events on to the event peer
# beside the daemon.
set -euo pipefail
. "$(dirname "$0")/daemon.bash"
daemon_install libqorb_evtdispatcher.so libqorb_cmdhandler.so libqorb_odscan.so \
  libqorbtest_scan_fixture.so libqorb_scanctrl.so
daemon_feature_map <<'XML'
      <module name="libqorb_evtdispatcher.so" id="0x119000" args=""/>
      <module name="libqorb_cmdhandler.so" id="0x132000" args="custom_ipc_conn_timeout=900"/>
      <module name="libqorb_odscan.so" id="0x232000" args="workers=2"/>
      <module name="libqorbtest_scan_fixture.so" id="0x401000" args="config=0"/>
      <module name="libqorb_scanctrl.so" id="0x47D000" args="max_objs=8"/>
XML
# Level 7 shows the informational lines too: each file's verdict and the
# command handler's scan events.
echo "main=debug_level=7,qorb_exit_timeout=5" > "$work/zv_am.ini"

qtn="$work/../guests/0000-0000-0000/quarantined"
mkdir -p "$qtn" "$work/kxapi/tmp" "$work/scan"
rm -f "$qtn"/* "$work"/mox\$gar.* "$work/pattern.info"
# The standard anti-virus test file, written from pieces so that this
# script itself is never taken for it.
printf '%s%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD' '-ANTIVIRUS-TEST-FILE!$H+H*' > "$work/scan/eicar.com"
echo "quarterly figures, nothing to see" > "$work/scan/clean.txt"
echo '<html><body><p>hello</p><script>alert(1)</script></body></html>' > "$work/scan/page.html"
printf 'Demo.Marker\t%s\ttype=Virus\n' "$(printf 'QORB-DEMO-MARKER' | od -An -tx1 | tr -d ' \n')" |
  "$build/bin/urvo-pattern" "$work/mox\$gar.001" 12345678
echo "-- scan folder: $(cd "$work/scan" && ls | tr '\n' ' ')"

events_peer_start
trap 'daemon_stop || true; [ -z "${events_pid:-}" ] || kill "$events_pid" 2>/dev/null || true' EXIT
daemon_start "scan of machine 0000-0000-0000 \(completed\|cancelled\|stopped\)"
echo "-- detection and quarantine"
grep -E "\[ODS\] (SAP scan feature|.*: (scan status|not scanned|symbolic link))|virus found" "$work/zv_am.log" |
  cut -d'|' -f2 | head -20
echo "-- scan result at the command handler"
grep -E "scan vm (started|result|stopped)|\[ODS\] scan of machine" "$work/zv_am.log" | cut -d'|' -f2 | head -10
echo "-- quarantine folder: $(ls "$qtn" | tr '\n' ' ')"
echo "-- scan folder now: $(cd "$work/scan" && ls | tr '\n' ' ')"

echo "-- stopping"
daemon_stop
grep -E "Stop module .*scanctrl" "$work/zv_am.log" | cut -d'|' -f2 | head -5
echo "daemon stopped"
events_peer_stop
