/* SystemSetting elements: the key table, its value parsers, the special
 * keys kept in the parse state, and the slots derived after parsing. */
#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "zvc.h"

struct syssetting;
typedef void (*syssetting_parser)(zvc_pinfo *ps, const syssetting *row, const char *value);
// One row per key: a document's name, matched without regard to case, chooses the parser, which
// writes the slot numbered by index; zvc_settings_defaults writes def there beforehand, and for a
// throttle row def2 one slot higher.
struct syssetting {
    // Slot number as passed to zvc_setting and zvc_set_setting; the parsers and
    // zvc_settings_defaults cast it to int or scale it by 4.
    uint64_t index;
    const char *name;
    syssetting_parser parse;
    // Stored as its 32-bit two's complement, so -1 becomes 0xFFFFFFFF and -999 becomes 0xFFFFFC19
    // in the blob.
    int32_t def;
    int32_t def2; /* second slot of a throttle key */
};

/* A setting's number goes to a 32-bit slot: one the slot cannot hold, or
 * text that is no number, is an error and leaves the slot as it was. */
static void parse_syssetting_num(zvc_pinfo *ps, const syssetting *row, const char *value)
{
    uint32_t v;
    if (zvc_i32_attr(ps, "value", value, &v) == 0)
        zvc_set_setting(ps, (int)row->index, v);
}

// No unit conversion: a timeout's number goes to its slot unchanged, exactly as
// parse_syssetting_num stores it.
static void parse_syssetting_msec(zvc_pinfo *ps, const syssetting *row, const char *value)
{
    parse_syssetting_num(ps, row, value);
}

// Case-blind: "TRUE" gives 1 and "False" gives 0; any other text is reported through errf, and the
// slot then receives 0.
static void parse_syssetting_bool(zvc_pinfo *ps, const syssetting *row, const char *value)
{
    uint32_t v = 0;
    if (strcasecmp(value, "true") == 0)
        v = 1;
    else if (strcasecmp(value, "false") != 0)
        errf(ps, "invalid syntax for bool true/false setting");
    zvc_set_setting(ps, (int)row->index, v);
}

// "false" maps to 0 and "true" to 3; any other text must be a number in the int32 range, and only
// 0 to 3 reach the slot, e.g. "2" stores 2 and "5" is reported.
static void parse_syssetting_check(zvc_pinfo *ps, const syssetting *row, const char *value)
{
    long v;
    if (strcasecmp(value, "false") == 0) {
        v = 0;
    } else if (strcasecmp(value, "true") == 0) {
        v = 3;
    } else {
        int64_t n;
        if (zvc_int_attr(ps, "value", value, INT32_MIN, INT32_MAX, &n) != 0)
            return;
        v = (long)n;
    }
    // -1 is accepted without a message and leaves the slot as it was, e.g. checkTcpPAWSZero keeps
    // its default of -1.
    if (v == -1)
        return;
    if (v < 0 || v > 3) {
        errf(ps, "invalid check setting value");
        return;
    }
    zvc_set_setting(ps, (int)row->index, (uint32_t)v);
}

// Fills two slots: index gets 80% of the value and index + 1 the value itself, and the cleanup
// slot 38 may be raised.
static void parse_syssetting_throttle(zvc_pinfo *ps, const syssetting *row, const char *value)
{
    uint32_t v;
    if (zvc_uint_attr(ps, "value", value, ZVC_U32_MAX, &v) != 0)
        return;
    // A value under 10 is reported, and the slots below are still written.
    if (v < 10)
        errf(ps, "invalid throttle setting");
    // The product is taken in 64 bits because v * 8 exceeds 32 bits once v is above 536870911;
    // e.g. 500000 gives 400000.
    uint32_t soft = (uint32_t)((uint64_t)v * 8 / 10);
    zvc_set_setting(ps, (int)row->index, soft);
    zvc_set_setting(ps, (int)row->index + 1, v);
    // E.g. v = 500000: (500000 - 400000) / 20 = 5000, which replaces slot 38's default of 10. Slot
    // 38 is only ever raised here, so a larger maxConnectionsPacketizedCleanup set earlier stays;
    // one given later overwrites this.
    uint32_t cleanup = (v - soft) / 20;
    if (cleanup > zvc_setting(ps, 38))
        zvc_set_setting(ps, 38, cleanup);
}

// Splits a 64-bit number over two slots, the low word at index and the high word at index + 1:
// 0x100000002 stores 2 in slot 56 and 1 in slot 57.
static void parse_syssetting_num64(zvc_pinfo *ps, const syssetting *row, const char *value)
{
    uint64_t v;
    if (zvc_u64_attr(ps, "value", value, UINT64_MAX, &v) != 0)
        return;
    zvc_set_setting(ps, (int)row->index, (uint32_t)v);
    zvc_set_setting(ps, (int)row->index + 1, (uint32_t)(v >> 32));
}

/* The address's bytes in network order, as the driver reads them.  Only a
 * dotted address of four decimal numbers is one: inet_addr would store all
 * ones for anything else, and take "10.1" or "0x0a.0.0.1" as other
 * addresses than they seem. */
static void parse_syssetting_ip(zvc_pinfo *ps, const syssetting *row, const char *value)
{
    struct in_addr a;
    // inet_pton returns 1 only for a parsed address; for any other text the slot keeps its
    // previous value.
    if (inet_pton(AF_INET, value, &a) != 1) {
        errf(ps, "value=\"%.64s\": not a dotted IPv4 address", value);
        return;
    }
    // The four bytes are read as inet_pton stored them and go to the slot as one word.
    zvc_set_setting(ps, (int)row->index, zvx_get32((const uint8_t *)&a.s_addr));
}

// Searched in order until the row with a null name. Throttle and num64 rows use the next slot as
// well, which is why 32, 34, 36, 57 and 59 have no row of their own. logNodeMax and nodeMax both
// write slot 41.
static const syssetting systemsettings[] = {
    {0, "TIMEOUTFRAGMENT", parse_syssetting_msec, 60000, 0},
    {1, "TIMEOUTCLOSED", parse_syssetting_msec, 1000, 0},
    {2, "TIMEOUTSYNSENT", parse_syssetting_msec, 20000, 0},
    {3, "TIMEOUTSYNRCVD", parse_syssetting_msec, 60000, 0},
    {4, "TIMEOUTFINWAIT", parse_syssetting_msec, 120000, 0},
    {5, "TIMEOUTCLOSEWAIT", parse_syssetting_msec, 120000, 0},
    {6, "TIMEOUTCLOSING", parse_syssetting_msec, 1000, 0},
    {7, "TIMEOUTESTAB", parse_syssetting_msec, 10800000, 0},
    {8, "TIMEOUTLASTACK", parse_syssetting_msec, 30000, 0},
    {9, "TIMEOUTUDP", parse_syssetting_msec, 10000, 0},
    {10, "TIMEOUTICMP", parse_syssetting_msec, 60000, 0},
    {11, "TIMEOUTDISCONNECT", parse_syssetting_msec, 10000, 0},
    {12, "TIMEOUTERROR", parse_syssetting_msec, 10000, 0},
    {13, "TIMEOUTBOOTSTART", parse_syssetting_msec, 20000, 0},
    {14, "TIMEOUTCOLDSTART", parse_syssetting_msec, 20000, 0},
    {15, "vulnerabilityShieldPassiveMode", parse_syssetting_bool, 0, 0},
    {16, "networkDriverGlobalDetectOnlyMode", parse_syssetting_bool, 0, 0},
    {17, "TIMEOUTCONNCLEANUP", parse_syssetting_msec, 10000, 0},
    {18, "MAXIPFRAG", parse_syssetting_num, 1000, 0},
    {19, "IPFRAGSENDTIMEEXCEEDED", parse_syssetting_bool, 1, 0},
    {20, "BLOCKIPV6", parse_syssetting_bool, 0, 0},
    {21, "PASSNULLIP", parse_syssetting_bool, 1, 0},
    {22, "BLOCKSAMESRCDSTIP", parse_syssetting_bool, 1, 0},
    {25, "pcapMode", parse_syssetting_num, 1, 0},
    {26, "IDSCtrl", parse_syssetting_num, 0, 0},
    {27, "TIMEOUTENDPOINTHISTORY", parse_syssetting_msec, 3600000, 0},
    {28, "logsPerSec", parse_syssetting_num, 100, 0},
    {31, "maxConnectionsTcp", parse_syssetting_throttle, 500000, 1000000},
    {33, "maxConnectionsUdp", parse_syssetting_throttle, 500000, 1000000},
    {35, "maxConnectionsIcmp", parse_syssetting_throttle, 10000, 20000},
    {37, "maxConnectionsPeriodicCleanup", parse_syssetting_num, 1000, 0},
    {38, "maxConnectionsPacketizedCleanup", parse_syssetting_num, 10, 0},
    {39, "tcpNsQueueMax", parse_syssetting_num, 100, 0},
    {40, "tcpMssLimit", parse_syssetting_num, 0, 0},
    {41, "logNodeMax", parse_syssetting_num, 10000, 0},
    {41, "nodeMax", parse_syssetting_num, 10000, 0},
    {43, "tcpSilentRst", parse_syssetting_bool, 0, 0},
    {44, "debugMode", parse_syssetting_bool, 0, 0},
    {45, "debugPacketMax", parse_syssetting_num, 8, 0},
    {46, "traceSeverity", parse_syssetting_num, 1, 0},
    {47, "pduStateful", parse_syssetting_bool, 0, 0},
    {48, "pduStatefulFirst", parse_syssetting_bool, 0, 0},
    {50, "pduSnapLength", parse_syssetting_num, 1500, 0},
    {51, "standby", parse_syssetting_bool, 0, 0},
    {52, "lightweightNormalization", parse_syssetting_bool, 0, 0},
    {53, "standbyPulseInterval", parse_syssetting_num, 10000, 0},
    {54, "standbyPulseTimeout", parse_syssetting_num, 8, 0},
    {55, "standbyStablePulse", parse_syssetting_num, 2, 0},
    {56, "standbySecret1", parse_syssetting_num64, 0, 0},
    {58, "standbySecret2", parse_syssetting_num64, 0, 0},
    {60, "standbyDestIp", parse_syssetting_ip, 0, 0},
    {61, "standbyAdapter", parse_syssetting_num, 0, 0},
    {62, "profileMode", parse_syssetting_bool, 0, 0},
    {63, "timeoutAckStorm", parse_syssetting_msec, 1000, 0},
    {64, "connectionEventsTcp", parse_syssetting_bool, 0, 0},
    {65, "connectionEventsUdp", parse_syssetting_bool, 0, 0},
    {66, "connectionEventsIcmp", parse_syssetting_bool, 0, 0},
    {67, "bypassWaasConnections", parse_syssetting_bool, 0, 0},
    {68, "reassemblyOverlapFragAct", parse_syssetting_bool, -1, 0},
    {69, "reassemblyFragStreaming", parse_syssetting_bool, 0, 0},
    {70, "checkEvasiveRetransmit", parse_syssetting_check, 0, 0},
    {71, "checkTcpChecksum", parse_syssetting_check, 0, 0},
    {72, "fragMinOffset", parse_syssetting_num, 60, 0},
    {73, "fragMinSize", parse_syssetting_num, 120, 0},
    {74, "SSLSessionSize", parse_syssetting_num, 2500, 0},
    {75, "SSLSessionTime", parse_syssetting_msec, 86400000, 0},
    {76, "filterIPv4Tunnels", parse_syssetting_num, 1, 0},
    {77, "filterIPv6Tunnels", parse_syssetting_num, 1, 0},
    {78, "strictTeredoPortCheck", parse_syssetting_bool, 1, 0},
    {79, "dropTeredoAnomalies", parse_syssetting_bool, 1, 0},
    {80, "maxTunnelDepth", parse_syssetting_num, 1, 0},
    {81, "dropTunnelDepthExceeded", parse_syssetting_bool, 1, 0},
    {82, "TeredoConnTimeout", parse_syssetting_msec, 60000, 0},
    {83, "dropIPv6Type0", parse_syssetting_bool, 1, 0},
    {84, "dropIPZeroPayload", parse_syssetting_bool, 0, 0},
    {85, "dropIPv6SiteLocal", parse_syssetting_bool, 0, 0},
    {86, "dropIPv6Reserved", parse_syssetting_bool, 1, 0},
    {87, "dropIPv6Bogons", parse_syssetting_bool, 1, 0},
    {88, "drop6to4Bogons", parse_syssetting_bool, 1, 0},
    {89, "dropIPv6MinMTU", parse_syssetting_bool, 1, 0},
    {90, "firewallEnabled", parse_syssetting_bool, 0, 0},
    {91, "deepPackectInspectionEnabled", parse_syssetting_bool, 0, 0},
    {92, "allowEncryptedDataCollection", parse_syssetting_bool, 1, 0},
    {93, "wqsBlockMode", parse_syssetting_num, 0, 0},
    {94, "dropUnknownSSLProtocol", parse_syssetting_bool, 1, 0},
    {95, "tcpPAWSWindow", parse_syssetting_num, -999, 0},
    {96, "checkTcpPAWSZero", parse_syssetting_check, -1, 0},
    {97, "checkPAWS", parse_syssetting_check, 0, 0},
    {98, "checkFragmentedPackets", parse_syssetting_check, 0, 0},
    {99, "checkTCPZeroFlags", parse_syssetting_check, 3, 0},
    {100, "checkTCPCongestionFlags", parse_syssetting_check, 0, 0},
    {101, "checkTCPUrgentFlags", parse_syssetting_check, 0, 0},
    {102, "checkTCPSYNFINFlags", parse_syssetting_check, 3, 0},
    {103, "checkTCPSYNRSTFlags", parse_syssetting_check, 3, 0},
    {104, "checkTCPRSTFINFlags", parse_syssetting_check, 3, 0},
    {105, "checkTCPSYNWithData", parse_syssetting_check, 3, 0},
    {106, "checkTCPSplitHandshake", parse_syssetting_check, 3, 0},
    {107, "checkRSTnoconnection", parse_syssetting_check, 0, 0},
    {108, "checkFINnoconnection", parse_syssetting_check, 0, 0},
    {109, "checkOUTnoconnection", parse_syssetting_check, 0, 0},
    {110, "failureHandlingHardLimitsExceeded", parse_syssetting_check, 3, 0},
    {111, "failureHandlingSoftLimitsExceeded", parse_syssetting_check, 3, 0},
    {112, "failureHandlingSystemErrors", parse_syssetting_check, 3, 0},
    {113, "sslRawInspectionDepth", parse_syssetting_num, 20, 0},
    {114, "checkInvaidPacket", parse_syssetting_check, 3, 0},
    {115, "bypassUnconcernedMac", parse_syssetting_bool, 0, 0},
    {116, "checkFailOpenSystemFailure", parse_syssetting_check, 3, 0},
    {117, "checkFailOpenSanityFailure", parse_syssetting_check, 3, 0},
    {118, "virtualInterfaceFWEnabled", parse_syssetting_bool, 0, 0},
    {119, "virtualInterfaceDPIEnabled", parse_syssetting_bool, 1, 0},
    {120, "exclusiveInterfaces", parse_syssetting_num, 0, 0},
    {121, "WQSJammedRetransmitEventEnabled", parse_syssetting_bool, 0, 0},
    {122, "checkIpv6HeaderLength", parse_syssetting_check, 0, 0},
    {123, "firewallProvideProcessInformation", parse_syssetting_bool, 0, 0},
    {124, "firewallProvideContainerInformation", parse_syssetting_bool, 0, 0},
    {125, "sslDropUnknownRecord", parse_syssetting_bool, 0, 0},
    {126, "sslUnknownRecordLimit", parse_syssetting_num, 10, 0},
    {127, "forbidPacketDataCollection", parse_syssetting_bool, 0, 0},
    {128, "ConnectionMetricsEnabled", parse_syssetting_bool, 0, 0},
    {129, "ConnectionMetricsLimit", parse_syssetting_num, 10000, 0},
    {130, "SslBypassNonTLS", parse_syssetting_bool, 0, 0},
    {131, "SslInboundUmKeyEnabled", parse_syssetting_bool, 0, 0},
    {132, "SslOutboundUmKeyEnabled", parse_syssetting_bool, 0, 0},
    {133, "SslUmKeyExtraBufferMaximum", parse_syssetting_num, 0, 0},
    {134, "SslUmKeyTimeout", parse_syssetting_num, 200000, 0},
    {135, "AppIsolationEnabled", parse_syssetting_bool, 0, 0},
    {136, "SslUmKeyFwdScanLimit", parse_syssetting_num, 8192, 0},
    {137, "SslUmKeyBwdScanLimit", parse_syssetting_num, 8192, 0},
    {138, "SslUmKeyExtraBufferMaximumTls13", parse_syssetting_num, 0, 0},
    {139, "SslUmKeyBwdBufferEnabled", parse_syssetting_bool, 0, 0},
    {140, "SslUmKeyBwdBufferEnabledTls13", parse_syssetting_bool, 1, 0},
    {141, "ConnectionReferenceCountEnabled", parse_syssetting_bool, 0, 0},
    {142, "ConnectionMetricsNonStateful", parse_syssetting_bool, 0, 0},
    {143, "SslUmKeyOutboundRecordThrottle", parse_syssetting_num, 10, 0},
    {144, "SslUmKeyOutboundRecordTimeout", parse_syssetting_num, 1800, 0},
    {145, "SslUmKeyAppCtrlRecordTimeout", parse_syssetting_num, 0, 0},
    {146, "sslUnknownRecordLimitFTP", parse_syssetting_num, 50, 0},
    {147, "dpiFwdScanLimit", parse_syssetting_num, 65536, 0},
    {148, "dpiBwdScanLimit", parse_syssetting_num, 65536, 0},
    {149, "dpiWideRangePortsScanLimitEnabled", parse_syssetting_bool, 0, 0},
    {150, "udsoEnabled", parse_syssetting_bool, 0, 0},
    {151, "allowUserNameInNetworkEvents", parse_syssetting_bool, 0, 0},
    {152, "advFwEnabled", parse_syssetting_bool, 0, 0},
    {153, "SslUmKeyBwdBufferMaximum", parse_syssetting_num, 0, 0},
    {154, "dpiEventNoMerge", parse_syssetting_bool, 0, 0},
    {155, "SslUmKeyTotalBufferMaximum", parse_syssetting_num, 30, 0},
    {156, "SslUmKeyIdleTimeout", parse_syssetting_num, 500000, 0},
    {157, "customizeForceAllowZVA", parse_syssetting_bool, 0, 0},
    {158, "customizeForceAllowZVM", parse_syssetting_bool, 0, 0},
    {159, "SslBypassLsaPPLPrecheck", parse_syssetting_bool, 0, 0},
    {160, "SslSniWqsEnabled", parse_syssetting_bool, 1, 0},
    {161, "SslUmKeyOutboundFailureAllowed", parse_syssetting_num, 3, 0},
    {162, "wqsTxTimeout", parse_syssetting_num, 250000, 0},
    {163, "wqsRxTimeout", parse_syssetting_num, 500000, 0},
    {164, "httpTelemetryMode", parse_syssetting_num, 0, 0},
    {165, "httpTelemetricMaxUrlLength", parse_syssetting_num, 4096, 0},
    {166, "http2InboundEnabled", parse_syssetting_bool, 0, 0},
    {167, "http2OutboundEnabled", parse_syssetting_bool, 0, 0},
    {168, "http2ScanBeforeStreaming", parse_syssetting_bool, 0, 0},
    {169, "http2TransHttp1", parse_syssetting_bool, 1, 0},
    {170, "http2MaxConcurrentStreams", parse_syssetting_num, 100, 0},
    {171, "http2CustomPseudoHeaderLimit", parse_syssetting_num, 10, 0},
    {172, "http2MaxInflightSettings", parse_syssetting_num, 100, 0},
    {0, nullptr, nullptr, 0, 0},
};

// Builds the settings area of a header: the count word, then every slot zeroed before the table's
// defaults go in. A slot without a row, or a num64 high word, therefore starts at 0.
void zvc_settings_defaults(uint8_t *header)
{
    uint8_t *slots = header + ZVX_HDR_SETTINGS;
    zvx_put32(header + ZVX_HDR_SETTINGS_COUNT, ZVX_SETTINGS_COUNT);
    memset(slots, 0, 4 * ZVX_SETTINGS_COUNT);
    for (const syssetting *row = systemsettings; row->name; row++) {
        zvx_put32(slots + 4 * row->index, (uint32_t)row->def);
        if (row->parse == parse_syssetting_throttle)
            zvx_put32(slots + 4 * (row->index + 1), (uint32_t)row->def2);
    }
    // Slots 29, 30 and 49 have no table row; 49 is changed later only through pduStatefulPeriod.
    zvx_put32(slots + 4 * 29, 4096);
    zvx_put32(slots + 4 * 30, 16182);
    zvx_put32(slots + 4 * 49, 60);
}

// Writes one value to each of n listed slots, in order.
static void set_slots(zvc_pinfo *ps, const int *slots, size_t n, uint32_t value)
{
    for (size_t i = 0; i < n; i++)
        zvc_set_setting(ps, slots[i], value);
}

// Records the posture and overwrites whole groups of check slots. A slot set earlier in the
// document is lost, while a later SystemSetting for the same slot wins. Unlisted postures are only
// recorded.
static void security_posture(zvc_pinfo *ps, int posture)
{
    static const int strict[] = {70, 71, 97, 101, 107, 108, 109};
    static const int relaxed[] = {71, 101, 107, 108};
    static const int checks[] = {71, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 114};
    ps->security_posture = posture;
    switch (posture) {
    // 1 sets the seven strict checks to 3 and slot 113, sslRawInspectionDepth, to 0.
    case 1:
        set_slots(ps, strict, sizeof strict / sizeof strict[0], 3);
        zvc_set_setting(ps, 113, 0);
        break;
    // 2 clears four checks and sets slot 113 to 1.
    case 2:
        set_slots(ps, relaxed, sizeof relaxed / sizeof relaxed[0], 0);
        zvc_set_setting(ps, 113, 1);
        break;
    case 100:
        set_slots(ps, checks, sizeof checks / sizeof checks[0], 2);
        break;
    case 101:
        set_slots(ps, checks, sizeof checks / sizeof checks[0], 0);
        break;
    default:
        break;
    }
}

/* The special keys whose value is one number. */
static int numeric_special(const char *key)
{
    // These keys are parsed as numbers before special_setting acts on them; a bad number stops
    // there.
    static const char *const keys[] = {"securityPosture", "failureHandlingMode", "logRules", "pduStatefulPeriod",
                                       "forceAllowDhcpDns", "forceAllowIcmpT3C4"};
    for (const char *k : keys)
        if (strcasecmp(key, k) == 0)
            return 1;
    // Only ignoreStatus0, ignoreStatus1 and ignoreStatus2 match: "ignoreStatus3" fails the digit
    // test and "ignoreStatus10" fails the end test.
    return strncasecmp(key, "ignoreStatus", 12) == 0 && key[12] >= '0' && key[12] <= '2' && !key[13];
}

static void special_setting(zvc_pinfo *ps, const char *key, const char *value)
{
    // Stays 0 for keys parsed as text, such as the port lists or an unknown key.
    uint32_t word = 0;
    uint64_t msec = 0;
    // The bound (2^32) * 1000 - 1 keeps msec / 1000 within 32 bits: 4294967295999 gives 4294967295
    // seconds.
    if (strcasecmp(key, "pduStatefulPeriod") == 0) {
        /* milliseconds, kept in seconds in a 32-bit slot */
        if (zvc_u64_attr(ps, "value", value, (UINT32_MAX + 1ull) * 1000 - 1, &msec) != 0)
            return;
    } else if (numeric_special(key) && zvc_i32_attr(ps, "value", value, &word) != 0) {
        return;
    }
    // The word reinterpreted as a signed number for the parse-state fields.
    int num = (int)word;
    /* The port lists are checked here, so that a bad one is reported with
     * its own line and stops the run before any rule is generated. */
    int port_key = strcasecmp(key, "managerPort") == 0 || strcasecmp(key, "agentPort") == 0;
    /* An empty list would give no rule and no word: the agent or the
     * manager shut out in silence. */
    if (port_key && value[strspn(value, " \t")] == '\0') {
        // Only spaces and tabs count as empty, so " \t " is refused while "" is caught as well.
        errf(ps, "%s value=\"%.64s\": no port in the list", key, value);
        return;
    }
    if (strcasecmp(key, "managerPort") == 0) {
        // zvc_port_list is called with ZVC_PORT_LIST_ERROR before the text is kept, so a bad list
        // is reported on this element's line.
        zvc_port_list(ps, value, ZVC_PORT_LIST_ERROR);
        ps->manager_ports = value;
        ps->has_manager_ports = 1;
    } else if (strcasecmp(key, "agentPort") == 0) {
        zvc_port_list(ps, value, ZVC_PORT_LIST_ERROR);
        ps->agent_ports = value;
        ps->has_agent_ports = 1;
    } else if (strcasecmp(key, "securityPosture") == 0) {
        security_posture(ps, num);
    } else if (strcasecmp(key, "failureHandlingMode") == 0) {
        // Mode 4 is only recorded; any other mode is copied into the three failureHandling slots
        // 110 to 112, which override_system_settings may later force to 3.
        ps->failure_mode = num;
        if (num != 4)
            for (int slot = 110; slot <= 112; slot++)
                zvc_set_setting(ps, slot, (uint32_t)num);
    } else if (strcasecmp(key, "logRules") == 0) {
        ps->log_rules_mask = num;
    } else if (strncasecmp(key, "ignoreStatus", 12) == 0 && key[12] >= '0' && key[12] <= '2' && !key[13]) {
        // The index is 0, 1 or 2, guaranteed by the digit test on the same line.
        ps->ignore_status[key[12] - '0'] = num;
    } else if (strcasecmp(key, "pduStatefulPeriod") == 0) {
        // Truncated to whole seconds: 1500 ms gives 1 and 999 ms gives 0.
        zvc_set_setting(ps, 49, (uint32_t)(msec / 1000));
    } else if (strcasecmp(key, "forceAllowDhcpDns") == 0) {
        ps->force_dhcp_dns = num;
    } else if (strcasecmp(key, "forceAllowIcmpT3C4") == 0) {
        ps->force_icmp = num;
    } else {
        // An unknown key is only noted and does not fail the run.
        notef(ps, "unrecognised system setting %s=%s", key, value);
    }
}

// attrs holds name and value pairs up to a null name. If an attribute repeats, the last one wins,
// and a missing name or value is an error.
void parse_system_setting(zvc_pinfo *ps, const char *name, const char **attrs)
{
    const char *key = nullptr, *value = nullptr;
    for (int i = 0; attrs[i]; i += 2) {
        if (strcasecmp(attrs[i], "name") == 0)
            key = attrs[i + 1];
        else if (strcasecmp(attrs[i], "value") == 0)
            value = attrs[i + 1];
        else
            notef(ps, "unrecognised attribute");
    }
    if (!key || !value) {
        errf(ps, "invalid system setting");
        return;
    }
    // advFwEnabled is also recorded in the parse state; "TRUE" counts as true, and the table row
    // still writes slot 152.
    if (strcasecmp(key, "advFwEnabled") == 0)
        ps->is_adv_fw = strcasecmp(value, "true") == 0;
    // Table keys come first; only a key with no row reaches special_setting.
    for (const syssetting *row = systemsettings; row->name; row++) {
        if (strcasecmp(row->name, key) == 0) {
            row->parse(ps, row, value);
            return;
        }
    }
    special_setting(ps, key, value);
}

// Runs after the document is parsed, so these slots follow the compiled rules rather than the
// document. With no pf rules, the firewall slot and the IPv6 and tunnel blocks 20, 85 to 88, 76
// and 77 are cleared.
void override_system_settings(zvc_pinfo *ps)
{
    static const int ipv6_blocks[] = {20, 85, 86, 87, 88, 76, 77};
    if (ps->pfrules.count > 0) {
        zvc_set_setting(ps, 90, 1);
    } else {
        zvc_set_setting(ps, 90, 0);
        set_slots(ps, ipv6_blocks, sizeof ipv6_blocks / sizeof ipv6_blocks[0], 0);
    }
    zvc_set_setting(ps, 91, ps->port_records.count > 0 ? 1 : 0);
    // Unless both fail-open checks keep both low bits set, failure handling is forced to 3:
    // checkFailOpenSystemFailure=1 gives 1 & 3 = 1, so slots 110 to 112 become 3 whatever
    // failureHandlingMode set.
    if ((zvc_setting(ps, 116) & 3) != 3 || (zvc_setting(ps, 117) & 3) != 3)
        for (int slot = 110; slot <= 112; slot++)
            zvc_set_setting(ps, slot, 3);
}

uint32_t zvc_setting(const zvc_pinfo *ps, int index)
{
    // Slot index sits one word into ps->settings: slot 0 occupies bytes 4 to 7. zvc_set_setting
    // below uses the same offset.
    return zvx_get32(ps->settings + 4 * (size_t)(index + 1));
}

void zvc_set_setting(zvc_pinfo *ps, int index, uint32_t value)
{
    zvx_put32(ps->settings + 4 * (size_t)(index + 1), value);
}
