#!/usr/bin/env bash
# The metrics report: starts the daemon of the sandbox with the command
# handler beside the event dispatcher stand-in and the test module that
# answers the dispatcher's metrics query with its statistics, asks twice for
# the metrics (code 22) over "am_cmd_socket" and shows the parts of the
# "MetricsEvent" that the daemon fills from itself: its process, thread
# pools, command threads, and a few of the modules' statistics.
set -euo pipefail
. "$(dirname "$0")/daemon.bash"
modules=(libqorb_evtdispatcher.so libqorb_cmdhandler.so)
answerer=libqorbtest_metrics_answerer.so
[ -e "$build/lib/$answerer" ] && modules+=("$answerer")
daemon_install "${modules[@]}"
{
  echo '      <module name="libqorb_evtdispatcher.so" id="0x119000" args=""/>'
  echo '      <module name="libqorb_cmdhandler.so" id="0x132000" args=""/>'
  [ -e "$build/lib/$answerer" ] && echo "      <module name=\"$answerer\" id=\"0x600900\" args=\"\"/>"
} | daemon_feature_map
daemon_start "Create cmd_handler_main_thread"
cmd_socket_wait
echo "-- daemon worker: pid $(pgrep -n -f "^$install/zv_am" || echo '?')"

echo "-- request: code 22 (metrics), twice"
echo "   (the test answerer gives the modules' statistics: each counter holds its own block offset)"
# The request header is 68 bytes and the reply header 12, little-endian.
(cd "$work" && perl -MIO::Socket::UNIX -e '
  my $s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => "am_cmd_socket") or die "connect: $!\n";
  for my $seq (1, 2) {
    print $s pack("l< l< l< a48 l< l<", 1, $seq, 22, "", 0, 0);
    read($s, my $hdr, 12) == 12 or die "no reply\n";
    my ($rseq, $result, $length) = unpack("l< l< l<", $hdr);
    print "reply: seq=$rseq result=$result length=$length\n";
    next unless $result == 0 && $length > 0;
    read($s, my $doc, $length) == $length or die "short reply\n";
    my ($root) = $doc =~ /^(<MetricsEvent[^>]*>)/;
    print "  $root\n";
    for my $el (qw(ProcessStatus ThreadPoolEvent syncThreadPool asyncThreadPool singleThreadPool
                   syncProcessThreadPool IPCStatus OdsScan kxapiEngine)) {
      next unless $doc =~ /(<$el\b[^>]*>)/;
      my $el_text = $1;
      $el_text = substr($el_text, 0, 200) . " ..." if length($el_text) > 200;
      print "  $el_text\n";
    }
    print "  $1\n" if $doc =~ /(<Dalmet\b[^>]*?numOfCacheMiss="[^"]*")/;
  }
')

echo "-- stopping"
daemon_stop
grep -E "am_get_metrics|\[ANSWERER\]" "$work/zv_am.log" | cut -c1-160 | head -6
echo "daemon stopped"
