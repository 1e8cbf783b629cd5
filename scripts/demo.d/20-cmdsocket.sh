#!/usr/bin/env bash
# The command socket: starts the daemon of the sandbox again with the
# command handler beside the event dispatcher stand-in, sends one status
# request (code 10) to "am_cmd_socket", shows the reply and stops the daemon.
# The event peer listens on the event sockets meanwhile and shows what the
# daemon reported there on its own.
set -euo pipefail
. "$(dirname "$0")/daemon.bash"
daemon_install libqorb_evtdispatcher.so libqorb_cmdhandler.so
daemon_feature_map <<'XML'
      <module name="libqorb_evtdispatcher.so" id="0x119000" args=""/>
      <module name="libqorb_cmdhandler.so" id="0x132000" args="custom_ipc_conn_timeout=900"/>
XML
events_peer_start
daemon_start "Create cmd_handler_main_thread"
cmd_socket_wait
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
daemon_stop
grep -E "unexpected type code|Stop module .*cmdhandler" "$work/zv_am.log" | cut -c1-160
echo "daemon stopped"
events_peer_stop
