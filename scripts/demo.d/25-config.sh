#!/usr/bin/env bash
# Configuration over the command socket: starts the daemon with the command
# handler, sends a global configuration (code 1) and the host machine's
# configuration (code 2, machine "0000-0000-0000": on-demand scans of the
# working folder's "scan" folder, detections quarantined; the global one
# turns the SAP scan feature on, for active content) to
# "am_cmd_socket", shows
# the stored files with their enciphered secrets and the suspicious-object
# list file, then restarts the daemon to show the stored configuration
# applied again at start-up.  The scan step after it scans with this stored
# configuration.
set -euo pipefail
. "$(dirname "$0")/daemon.bash"
daemon_install libqorb_evtdispatcher.so libqorb_cmdhandler.so
daemon_feature_map <<'XML'
      <module name="libqorb_evtdispatcher.so" id="0x119000" args=""/>
      <module name="libqorb_cmdhandler.so" id="0x132000" args=""/>
XML
# Level 7: the lines of applying a machine's configuration are at level 6.
echo "main=debug_level=7,qorb_exit_timeout=5" > "$work/zv_am.ini"
scan_dir=$work/scan
mkdir -p "$scan_dir" "$work/../guests/0000-0000-0000" "$work/../patterns"
echo "demo pattern" > "$work/../patterns/mox\$gar.100"

global='<AmGlobalConfig agentVersion="20.0.1.1000" sapFeatureOn="true" databaseKey="demo-db-key" jqdDeviceKey="demo-device-key" hostName="demo-host" timeoutZvamCommandChannel="600"><NebuSetting pravixEnabled="false" pravixServers="nebu1.example,nebu2.example"/><QuarantineSetting maxQuarantinedSpaceMB="100" maxGuestQuarantinedSpaceMB="100" maxQuarantinedFileSizeBytes="10485760"/><ProxyConfigurations><ProxyConfiguration id="1" address="proxy.example" port="8080" user="demo" password="demo-proxy-pw"/></ProxyConfigurations><SuspiciousObjects><SuspiciousObject ruleName="demo-rule" filterCRC="1a2b" sha1="00112233445566778899aabbccddeeff00112233" detectedAction="3" sourceType="0" expireTime="1900000000"/></SuspiciousObjects><Features><Feature name="AM" state="1"/></Features></AmGlobalConfig>'
machine="<AmSecurityConfig tenantId=\"1\"><AntiMalwares><AntiMalware id=\"1\" name=\"demo manual scan\" scanAction=\"2\" scanCustomAction1=\"3\" scanCustomAction2=\"1\" scanCustomActionForVirus=\"3\" scanCustomActionForTrojan=\"3\" scanCustomActionForGeneric=\"3\" scanCustomActionForOtherThreat=\"3\" scanCustomActionForSpyware=\"3\" scanCustomActionForPacker=\"3\" scanCustomActionForKxapixPattern=\"3\" scanCustomActionForUrvoLevel1=\"3\" scanCustomActionForUrvoLevel2=\"3\" scanCustomActionForUrvoLevel3=\"3\" scanCustomActionForUrvoLevel4=\"3\" scanDirList=\"1\" filesToScan=\"1\" scanCompressed=\"true\" detectionLevel=\"2\" preventionLevel=\"2\"/></AntiMalwares><ScanDirectoryLists><ScanDirectoryList id=\"1\" name=\"scan folder\" items=\"$scan_dir\"/></ScanDirectoryLists><AntiMalwareAssignments><AntiMalwareAssignment antiMalwareId=\"1\" antiMalwareType=\"1\"/><AntiMalwareAssignment antiMalwareId=\"1\" antiMalwareType=\"2\"/></AntiMalwareAssignments></AmSecurityConfig>"

daemon_start "Create cmd_handler_main_thread"
cmd_socket_wait

echo "-- requests: code 1 (global configuration), code 2 (machine 0000-0000-0000)"
# The request header is 68 bytes and the reply header 12, little-endian.
(cd "$work" && GLOBAL=$global MACHINE=$machine perl -MIO::Socket::UNIX -e '
  my $s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => "am_cmd_socket") or die "connect: $!\n";
  my $seq = 0;
  for my $rq ([1, "", $ENV{GLOBAL}], [2, "0000-0000-0000", $ENV{MACHINE}]) {
    my ($code, $vm, $body) = @$rq;
    print $s pack("l< l< l< a48 l< l<", 1, ++$seq, $code, $vm, length($body), 0), $body;
    read($s, my $hdr, 12) == 12 or die "no reply\n";
    my ($rseq, $result, $length) = unpack("l< l< l<", $hdr);
    my $text = "";
    read($s, $text, $length) if $length > 0;
    $text =~ s/\0+\z//;
    print "code $code: seq=$rseq result=$result reply=\"$text\"\n";
  }
')

echo "-- stored: $work/amgblcfg.xml (secrets enciphered)"
grep -oE '(databaseKey|jqdDeviceKey|password)="[^"]{0,40}' "$work/amgblcfg.xml" | sed 's/$/..."/'
echo "-- stored: $work/../guests/0000-0000-0000/amvmcfg.xml ($(wc -c < "$work/../guests/0000-0000-0000/amvmcfg.xml") bytes, as sent)"
echo "-- suspicious-object list: TavrinListCDF.dat ($(wc -c < "$work/TavrinListCDF.dat") bytes: count and one 64-byte record)"
echo "-- pattern link: $(cd "$work" && ls -l 'mox$gar.100' | sed 's/.* \(mox\)/\1/')"
grep -E "cmd_handler - am_set_global_config\(\)|cmd_handler - am_set_vm_config\('|Write 1 entries" "$work/zv_am.log" | cut -c1-160

echo "-- restarting: the stored configuration is applied again at start-up"
daemon_stop
daemon_start "Create cmd_handler_main_thread"
for _ in $(seq 100); do grep -q "am_set_vm_config('0000-0000-0000')" "$work/zv_am.log" && break; sleep 0.1; done
grep -E "reload all config|cmd_handler - am_set_global_config\(\)|cmd_handler - am_set_vm_config\('" "$work/zv_am.log" | cut -c1-160
daemon_stop
# The demo pattern is no engine pattern: it must not reach a later step's
# engine through its link.
rm -f "$work/../patterns/mox\$gar.100" "$work/mox\$gar.100"
echo "daemon stopped"
