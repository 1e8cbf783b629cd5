# Sourced by the daemon demo steps: lays qorb out in the sandbox as zv_am,
# writes its encrypted feature map, starts and stops it.
root=${ZV_AGENT_ROOT:?ZV_AGENT_ROOT must name the sandbox}
# The daemon starts only in folders and with files no other user may
# write: what these steps make is made so whatever the caller's umask.
umask 022
build=$PWD/build
install=$root/opt/zv_agent
work=$root/var/opt/zv_agent/am

# daemon_install LIB...: the program under its installed name and the
# module libraries in its library folder.
daemon_install() {
  mkdir -p "$install/lib" "$work"
  ln -sf "$build/bin/qorb" "$install/zv_am"
  local lib
  for lib in "$@"; do ln -sf "$build/lib/$lib" "$install/lib/"; done
}

# daemon_feature_map: the "CORE" feature with the <module> lines read from
# standard input, encrypted with qorb-content.
daemon_feature_map() {
  local map
  map=$(mktemp)
  { printf '<?xml version="1.0"?>\n<featureset>\n  <product platform="0">\n    <feature name="CORE">\n'
    cat
    printf '    </feature>\n  </product>\n</featureset>\n'; } > "$map"
  "$build/bin/qorb-content" encrypt "$map" "$work/feature_set_mapping.cfg"
  rm -f "$map"
  # The settings file's "main" line: debug level 6 shows the notices too.
  echo "main=debug_level=6,qorb_exit_timeout=5" > "$work/zv_am.ini"
}

# daemon_start PATTERN: started by its installed path, as the pid-file check
# expects; waits until the log shows PATTERN.
daemon_start() {
  rm -f "$work/zv_am.log" "$work/modules.dmp"
  "$install/zv_am" >/dev/null 2>&1
  local _
  for _ in $(seq 300); do
    grep -q "$1" "$work/zv_am.log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "daemon did not log: $1" >&2
  return 1
}

# cmd_socket_wait: until the command handler's socket is there.
cmd_socket_wait() {
  local _
  for _ in $(seq 100); do [ -S "$work/am_cmd_socket" ] && return 0; sleep 0.1; done
  echo "no command socket" >&2
  return 1
}

# daemon_stop: SIGTERM to the monitor; the pid file goes with a clean stop.
daemon_stop() {
  [ -s "$work/zv_am.pid" ] || return 0
  kill -TERM "$(cat "$work/zv_am.pid")" 2>/dev/null || true
  local _
  for _ in $(seq 300); do [ -e "$work/zv_am.pid" ] || return 0; sleep 0.1; done
  echo "daemon did not stop" >&2
  return 1
}

# events_peer_start: the plugin's side of the event sockets, beside the
# daemon: the test peer listens on "../event_socket_am" and
# "../event_socket_ac" of the working folder and writes each event it
# decodes to a file.  Start it before the daemon.
events_peer_start() {
  events_dir=$(dirname "$work")
  events_out=$events_dir/events.txt
  "$build/tests/qorbtest-evt-peer" -d "$events_dir" > "$events_out" 2>/dev/null &
  events_pid=$!
  # A step that fails midway leaves no peer behind.
  trap '[ -z "${events_pid:-}" ] || kill "$events_pid" 2>/dev/null || true' EXIT
  local _
  for _ in $(seq 100); do
    [ -S "$events_dir/event_socket_ac" ] && return 0
    sleep 0.1
  done
  echo "event peer did not listen" >&2
  return 1
}

# events_peer_stop: stops the peer and prints every event it decoded.
events_peer_stop() {
  [ -n "${events_pid:-}" ] || return 0
  kill -TERM "$events_pid" 2>/dev/null || true
  wait "$events_pid" || { echo "event peer failed" >&2; cat "$events_out"; return 1; }
  events_pid=
  echo "-- events on $events_dir/event_socket_am and event_socket_ac:"
  cat "$events_out"
}
