#!/usr/bin/env bash
# The command socket: starts the daemon of the sandbox again with the
# command handler beside the event dispatcher stand-in, sends one status
# request (code 10) to "am_cmd_socket", shows the reply and stops the daemon.
set -euo pipefail
root=${ZV_AGENT_ROOT:?ZV_AGENT_ROOT must name the sandbox}
build=$PWD/build
install=$root/opt/zv_agent
work=$root/var/opt/zv_agent/am
mkdir -p "$install/lib" "$work"
ln -sf "$build/bin/qorb" "$install/zv_am"
ln -sf "$build/lib/libqorb_evtdispatcher.so" "$build/lib/libqorb_cmdhandler.so" "$install/lib/"

map=$(mktemp)
trap 'rm -f "$map"' EXIT
cat > "$map" <<'XML'
<?xml version="1.0"?>
<featureset>
  <product platform="0">
    <feature name="CORE">
      <module name="libqorb_evtdispatcher.so" id="0x119000" args=""/>
      <module name="libqorb_cmdhandler.so" id="0x132000" args="custom_ipc_conn_timeout=900"/>
    </feature>
  </product>
</featureset>
XML
"$build/bin/qorb-content" encrypt "$map" "$work/feature_set_mapping.cfg"
echo "main=debug_level=6,qorb_exit_timeout=5" > "$work/zv_am.ini"
rm -f "$work/zv_am.log"

"$install/zv_am" >/dev/null 2>&1
for _ in $(seq 300); do
  [ -S "$work/am_cmd_socket" ] && grep -q "Create cmd_handler_main_thread" "$work/zv_am.log" 2>/dev/null && break
  sleep 0.1
done
echo "-- command socket: $work/am_cmd_socket"
grep -E "cmd_handler_main_thread" "$work/zv_am.log" | cut -c1-160

echo "-- request: code 10 (status), seq 1, host machine"
# The request header is 68 bytes and the reply header 12, little-endian.
(cd "$work" && perl -MIO::Socket::UNIX -e '
  my $s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => "am_cmd_socket") or die "connect: $!\n";
  print $s pack("l< l< l< a48 l< l<", 1, 1, 10, "0000-0000-0000", 0, 0);
  read($s, my $hdr, 12) == 12 or die "no reply\n";
  my ($seq, $result, $length) = unpack("l< l< l<", $hdr);
  print "reply: seq=$seq result=$result length=$length\n";
  if ($result == 0 && $length > 0) { read($s, my $body, $length); print $body; print "\n" unless $body =~ /\n\z/; }
  print $s pack("l< l< l< a48 l< l<", 1, 2, 50, "", 0, 0);
  read($s, $hdr, 12) == 12 or die "no reply\n";
  ($seq, $result, $length) = unpack("l< l< l<", $hdr);
  print "unknown code 50: seq=$seq result=$result length=$length\n";
')

echo "-- stopping"
monitor=$(cat "$work/zv_am.pid")
kill -TERM "$monitor"
for _ in $(seq 300); do [ -e "$work/zv_am.pid" ] || break; sleep 0.1; done
if [ -e "$work/zv_am.pid" ]; then
  echo "daemon did not stop" >&2
  exit 1
fi
grep -E "unexpected type code|Stop module .*cmdhandler" "$work/zv_am.log" | cut -c1-160
echo "daemon stopped"
