/* The stages after parsing: micro tables of simple bypass rules, and the
 * per-port check of the application types' port records, the latter also
 * against a port-by-port model over random record tables. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zvc.h"
#include "zvc_compile_fixture.h"

namespace {

// Fixture for the micro-table and port-record checks; its helpers read ps, cfg and err, which
// ZvcCompile provides, so they only mean something after a call to compile has filled them.
class ZvcMicro : public ZvcCompile {
protected:
    /* Entry e of the table of one direction. */
    const uint8_t *entry(int incoming, uint32_t e) const
    {
        // A nonzero incoming picks table 0 and zero picks table 1. Each entry is
        // ZVX_MICRO_TABLE_SIZE bytes, so entry 2 starts at twice that size, and the size_t cast
        // makes the product wide before it is added to the pointer.
        return ps->micro[incoming ? 0 : 1] + (size_t)e * ZVX_MICRO_TABLE_SIZE;
    }
    // Bit n lives in byte n / 8 at position n % 8, least significant first: port 22 is bit 6 of
    // byte 2.
    static int bit(const uint8_t *map, uint32_t n) { return (map[n / 8] >> (n % 8)) & 1; }
    /* The bits set in one map. */
    static std::vector<uint32_t> bits(const uint8_t *map, uint32_t nbits)
    {
        std::vector<uint32_t> out;
        // Scanning upward returns the set bits already sorted, so results compare directly with
        // sorted expected vectors. Callers pass 65536 for a port map, 256 for a protocol map and
        // ZVX_MICRO_TABLE_SIZE * 8 for a whole entry.
        for (uint32_t n = 0; n < nbits; n++)
            if (bit(map, n))
                out.push_back(n);
        return out;
    }
    // Number of entries in each direction's table, as recorded in the output header.
    uint32_t micro_count() const { return zvx_get32(cfg.header + ZVX_HDR_MICRO_COUNT); }
    // Slot k is the 32-bit word 4 * k bytes into the slot array; the tests read it as the entry
    // used by interface k, with 0 meaning the shared entry.
    uint32_t micro_slot(int k) const { return zvx_get32(cfg.header + ZVX_HDR_MICRO_SLOT + 4 * k); }
    static std::string engine(const std::string &body)
    {
        // Every document gets agent port 4118 and one PacketEngine element, all on a single line.
        return "<fset><SystemSetting name=\"agentPort\" value=\"4118\"/><PacketEngine>" + body +
               "</PacketEngine></fset>";
    }
    /* A bypass rule: priority 4, action 4, IPv4. */
    static std::string bypass(const std::string &attrs, const std::string &children = "")
    {
        // attrs follows frameType after a space, so it needs no leading space of its own; children
        // go between the tags.
        return "<PacketFilter priority=\"4\" filterAction=\"4\" frameType=\"0x0800\" " + attrs + ">" + children +
               "</PacketFilter>";
    }
};

TEST_F(ZvcMicro, PortBypassOnAllInterfacesAndOnOne)
{
    // Rule 1 has no interfaces and lands in entry 0; rule 2's interfaces="8" is bit 3, which gets
    // an entry of its own.
    ASSERT_EQ(compile(engine(bypass("id=\"1\" protocol=\"6\"", "<SourceInfo ports=\"22\"/>") +
                             bypass("id=\"2\" protocol=\"6\" interfaces=\"8\"", "<SourceInfo ports=\"80-81\"/>"))),
              0)
        << err;
    EXPECT_NE(err.find("note: bypass rule 1 will be handled by micro packet filter as port bypass\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("note: bypass rule 2 will be handled by micro packet filter as port bypass\n"),
              std::string::npos);
    // Entry 0 plus one entry for the single interface with a rule of its own.
    EXPECT_EQ(micro_count(), 2u);
    // Interface 3, from mask 8, points at entry 1.
    EXPECT_EQ(micro_slot(3), 1u);
    // Interfaces without rules of their own keep slot 0, the shared entry.
    for (int k : {0, 1, 2, 4, 31})
        EXPECT_EQ(micro_slot(k), 0u) << k;
    EXPECT_EQ(bits(entry(0, 0) + ZVX_MT_TCP_MAP, 65536), std::vector<uint32_t>{22});
    // Entry 1 holds its own 80-81 plus port 22 carried over from entry 0.
    EXPECT_EQ(bits(entry(0, 1) + ZVX_MT_TCP_MAP, 65536), (std::vector<uint32_t>{22, 80, 81}));
    // Protocol 6 alone touches only the TCP map.
    EXPECT_EQ(bits(entry(0, 1) + ZVX_MT_UDP_MAP, 65536), std::vector<uint32_t>{});
    /* the other direction's entry 1 holds its entry 0: nothing */
    EXPECT_EQ(bits(entry(1, 1), ZVX_MICRO_TABLE_SIZE * 8), std::vector<uint32_t>{});
    // Entry 2 lies past the count of 2 and stays all zero.
    EXPECT_EQ(bits(entry(0, 2), ZVX_MICRO_TABLE_SIZE * 8), std::vector<uint32_t>{});
}

TEST_F(ZvcMicro, IpBypassSetsBothProtocolBits)
{
    // Rule 5 has a protocol and no ports, so it becomes an ip bypass. Rule 6 holds two protocols
    // in the two bytes of 0x2F06, has packetDirection="1" and covers interfaces 1 and 2 through
    // mask 0x6.
    ASSERT_EQ(compile(engine(bypass("id=\"5\" protocol=\"17\"") +
                             bypass("id=\"6\" protocol=\"0x2F06\" packetDirection=\"1\" interfaces=\"0x6\""))),
              0)
        << err;
    EXPECT_NE(err.find("bypass rule 5 will be handled by micro packet filter as ip bypass\n"), std::string::npos);
    // Protocol 17 is 0x0011 and each byte of the protocol field sets a bit: the high byte 0 sets
    // bit 0 and the low byte sets bit 17.
    EXPECT_EQ(bits(entry(0, 0), 256), (std::vector<uint32_t>{0, 17}));
    EXPECT_EQ(micro_count(), 3u); /* interfaces 1 and 2 */
    EXPECT_EQ(micro_slot(1), 1u);
    EXPECT_EQ(micro_slot(2), 2u);
    // With incoming 1 the other table is read; both interface entries hold the two bytes of
    // 0x2F06, 6 and 47.
    for (uint32_t e : {1u, 2u})
        EXPECT_EQ(bits(entry(1, e), 256), (std::vector<uint32_t>{6, 47})) << e;
    // No rule without interfaces reaches this table, so its entry 0 stays empty.
    EXPECT_EQ(bits(entry(1, 0), 256), std::vector<uint32_t>{});
    EXPECT_EQ(bits(entry(0, 1), 256), (std::vector<uint32_t>{0, 17})); /* entry 0 ORed in */
}

TEST_F(ZvcMicro, SecondProtocolChoosesTheSecondMap)
{
    // 0x1106 holds TCP and UDP, so rule 1 puts port 53 in both maps of entry 0. Rules 2 and 3 use
    // mask 2, interface 1, and fill entry 1. Rule 4 adds TCP ports 65534 and 65535, the top of the
    // map.
    ASSERT_EQ(compile(engine(bypass("id=\"1\" protocol=\"0x1106\"", "<SourceInfo ports=\"53\"/>") +
                             bypass("id=\"2\" protocol=\"0x1106\" interfaces=\"2\"", "<SourceInfo ports=\"54\"/>") +
                             bypass("id=\"3\" protocol=\"17\" interfaces=\"2\"", "<SourceInfo ports=\"55,90-80\"/>") +
                             bypass("id=\"4\" protocol=\"6\"", "<SourceInfo ports=\"65534-65535\"/>"))),
              0)
        << err;
    // Entry 0 takes only the rules without interfaces: 53 from rule 1 and the two top ports from
    // rule 4.
    EXPECT_EQ(bits(entry(0, 0) + ZVX_MT_TCP_MAP, 65536), (std::vector<uint32_t>{53, 65534, 65535}));
    EXPECT_EQ(bits(entry(0, 0) + ZVX_MT_UDP_MAP, 65536), std::vector<uint32_t>{53});
    /* one interface: TCP only when either protocol is TCP; the range whose
     * first port is above its last sets nothing */
    EXPECT_EQ(bits(entry(0, 1) + ZVX_MT_TCP_MAP, 65536), (std::vector<uint32_t>{53, 54, 65534, 65535}));
    // Besides 53 from entry 0, only rule 3's port 55 reaches the UDP map of entry 1.
    EXPECT_EQ(bits(entry(0, 1) + ZVX_MT_UDP_MAP, 65536), (std::vector<uint32_t>{53, 55}));
}

TEST_F(ZvcMicro, RulesTheTablesCannotHoldAreLeftToTheRuleTable)
{
    // Schedule 1 has 84 hours on and 84 off, so the first case's schedule is not the same for
    // every hour.
    const std::string lists = "<Schedule id=\"1\" hourOfWeek=\"" + std::string(84, '1') + std::string(84, '0') + "\"/>";
    const struct {
        std::string rule;
    } cases[] = {
        {bypass("protocol=\"6\" scheduleId=\"1\"", "<SourceInfo ports=\"22\"/>")},
        {bypass("protocol=\"6\"", "<SourceInfo ports=\"22\" mac=\"aa:bb:cc:dd:ee:ff\"/>")},
        {bypass("protocol=\"6\"", "<SourceInfo ports=\"22\" portNot=\"1\"/>")},
        {bypass("protocol=\"6\"", "<SourceInfo ports=\"22\" macNot=\"1\"/>")},
        {bypass("protocol=\"6\"", "<SourceInfo ports=\"22\"/><DestInfo ip=\"10.0.0.1\"/>")},
        {bypass("protocol=\"6\"", "<SourceInfo ports=\"22\"/><DestInfo ports=\"80\"/>")},
        {bypass("protocol=\"6\" packetDirection=\"1\"", "<SourceInfo ports=\"22\"/>")},
        {bypass("protocol=\"6\"", "<SourceInfo ports=\"22\"/><Flags tcpFlags=\"2\"/>")},
        {bypass("protocol=\"6\"", "<SourceInfo ports=\"22\"/><Flags not=\"1\"/>")},
        {bypass("protocol=\"6\" protocolNot=\"1\"", "<SourceInfo ports=\"22\"/>")},
        {bypass("protocol=\"6\" frameTypeNot=\"1\"", "<SourceInfo ports=\"22\"/>")},
        {"<PacketFilter priority=\"4\" filterAction=\"4\" frameType=\"0x86DD\" protocol=\"6\">"
         "<SourceInfo ports=\"22\"/></PacketFilter>"},
        {bypass("protocol=\"1\"", "<SourceInfo ports=\"22\"/>")},
        {bypass("protocol=\"0\"")},
        /* a rule of higher priority first: the walk never starts */
        {"<PacketFilter priority=\"5\"/>" + bypass("protocol=\"6\"", "<SourceInfo ports=\"22\"/>")},
    };
    // Each case is compiled alone and must succeed: a rule the tables cannot hold is no error and
    // only stays out of the micro tables.
    for (const auto &c : cases) {
        ASSERT_EQ(compile(engine(lists + c.rule)), 0) << c.rule << err;
        for (int dir = 0; dir < 2; dir++)
            EXPECT_EQ(bits(entry(dir, 0), ZVX_MICRO_TABLE_SIZE * 8), std::vector<uint32_t>{}) << c.rule;
        // Only the shared entry exists, because no rule reached an interface entry.
        EXPECT_EQ(micro_count(), 1u);
    }
}

/* ---- application types per port ---- */

TEST_F(ZvcMicro, SixteenApplicationTypesOnOnePortAndNoMore)
{
    // Sixteen types on port 80 must pass and seventeen must fail; each type also gets a port of
    // its own, 1001 upward, covered by that type alone.
    for (int types : {16, 17}) {
        std::string doc = "<fset><SystemSetting name=\"agentPort\" value=\"1\"/>";
        for (int t = 1; t <= types; t++) {
            std::string ctype = std::to_string(t);
            // Two conType elements share one ctype: one on port 80 and one on the type's own port.
            doc += "<conType ctype=\"" + ctype + "\" inbound=\"1\" tcp=\"1\" port=\"80\" more=\"1\"/>"
                   "<conType ctype=\"" + ctype + "\" inbound=\"1\" tcp=\"1\" port=\"" +
                   std::to_string(1000 + t) + "\"/>";
        }
        doc += "</fset>";
        // The compiler writes its port statistics to the global zvc_statsfp; a temporary file
        // catches them so they can be read back.
        zvc_statsfp = tmpfile();
        ASSERT_NE(zvc_statsfp, nullptr);
        int rc = compile(doc);
        // At most 4096 bytes are read, and the string is shrunk to the count fread returned.
        std::string stats(4096, '\0');
        rewind(zvc_statsfp);
        stats.resize(fread(&stats[0], 1, stats.size(), zvc_statsfp));
        fclose(zvc_statsfp);
        // Cleared after fclose so the global does not keep pointing at a closed stream during
        // later compiles.
        zvc_statsfp = nullptr;
        // Every record is inbound TCP, so the IN line counts every type on port 80 and the OUT
        // line counts none; with 17 types the line still reads 17.
        std::string lines = "port 80 IN has ctypes  " + std::to_string(types) +
                            " (tcp) 0 (udp) 0 (ssl)\nport 80 OUT has ctypes  0 (tcp) 0 (udp) 0 (ssl)\n";
        // The mapping line of the last type comes directly before the port 80 lines.
        std::string mapped = "mapping zvm_ctype " + std::to_string(types) + " to internal ctype " +
                             std::to_string(types) + " (internal)\n";
        EXPECT_NE(stats.find(mapped + lines), std::string::npos) << stats;
        // A port covered by one record prints no line, so none of ports 1001 to 1017 appears.
        EXPECT_EQ(stats.find("port 1001"), std::string::npos); /* one type alone on a port */
        if (types == 16) {
            EXPECT_EQ(rc, 0) << err;
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_NE(err.find("error: too many application types apply to port 80\n"), std::string::npos) << err;
            // One error only, for port 80.
            EXPECT_EQ(ps->errors, 1);
        }
    }
}

// Two configurations without an address on one port are ambiguous; a configuration bound to a
// specificIP does not count against its port.
TEST_F(ZvcMicro, SslConfigurationsPerPort)
{
    const struct {
        const char *configs;
        const char *error;
    } cases[] = {
        {"<sslConfig id=\"1\" port=\"443\"/><sslConfig id=\"2\" port=\"443\"/>",
         "error: ambiguous ssl config, multiple apply to 443\n"},
        {"<sslConfig id=\"1\" port=\"443\"/><sslConfig id=\"2\" port=\"400-500\"/>",
         "error: ambiguous ssl config, multiple apply to 443\n"},
        {"<sslConfig id=\"1\" port=\"443\" specificIP=\"10.0.0.1\"/>"
         "<sslConfig id=\"2\" port=\"443\" specificIP=\"10.0.0.2\"/><sslConfig id=\"3\" port=\"443\"/>",
         nullptr},
        {"<sslConfig id=\"1\" port=\"443\"/><sslConfig id=\"2\" port=\"444\"/>", nullptr},
    };
    for (const auto &c : cases) {
        int rc = compile(std::string("<fset><SystemSetting name=\"agentPort\" value=\"1\"/>") + c.configs + "</fset>");
        if (c.error) {
            EXPECT_EQ(rc, -1) << c.configs;
            EXPECT_NE(err.find(c.error), std::string::npos) << c.configs << err;
        } else {
            EXPECT_EQ(rc, 0) << c.configs << err;
        }
    }
    /* a range of two configurations is ambiguous on each shared port, in
     * port order */
    compile("<fset><sslConfig id=\"1\" port=\"10-12\"/><sslConfig id=\"2\" port=\"11-13\"/></fset>");
    EXPECT_NE(err.find("1: error: ambiguous ssl config, multiple apply to 11\n"
                       "1: error: ambiguous ssl config, multiple apply to 12\n"),
              std::string::npos)
        << err;
    // One error per shared port and none for the others.
    EXPECT_EQ(ps->errors, 2);
}

/* A port-by-port model of the check, as plainly as it can be written: the
 * records covering each port, in table order. */
std::string model(const zvc_array &recs, std::string *stats)
{
    std::string out;
    // 256 bytes hold the longest formatted line with room to spare.
    char line[256];
    for (uint32_t p = 0; p < 65535; p++) {
        // Counters are indexed by direction: index 1 for records with CT_IN, index 0 for the rest.
        long covering = 0, tcp[2] = {}, udp[2] = {}, ssl[2] = {};
        // Holds the type of the last typed record covering this port, 0 before any. Only
        // neighbours are compared: types 3, 2, 3 on one port report nothing, while 3, 0, 3 report
        // a duplicate because type 0 leaves last_type unchanged.
        int last_type = 0;
        for (int i = 0; i < recs.count; i++) {
            const uint8_t *r = zvc_at(&recs, i, ZVX_CONTYPE_SIZE);
            // A record covers p when first <= p <= last, so a reversed range such as 40-10 covers
            // no port.
            if (zvx_get32(r + CT_FIRST) > p || zvx_get32(r + CT_LAST) < p)
                continue;
            int type = zvx_get16(r + CT_TYPE);
            // Records of type 0 take no part in the duplicate check.
            if (type != 0) {
                if (type == last_type) {
                    snprintf(line, sizeof line,
                             "0: error: application type %d has duplicate ports or overlapping port ranges for port "
                             "%d\n",
                             type, (int)p);
                    out += line;
                }
                last_type = type;
            }
            // Every covering record counts toward the statistics lines, including the ones skipped
            // just below.
            covering++;
            uint8_t f = r[CT_FLAGS];
            // An SSL record bound to an address counts for no protocol and no direction, so
            // configurations with a specificIP are never ambiguous.
            if ((f & CT_SSL) && zvx_get32(r + CT_IP) != 0)
                continue;
            int in = (f & CT_IN) != 0;
            tcp[in] += (f & CT_TCP) != 0;
            udp[in] += (f & CT_UDP) != 0;
            ssl[in] += (f & CT_SSL) != 0;
        }
        // Statistics appear only for ports with at least two covering records, IN before OUT.
        if (covering > 1) {
            snprintf(line, sizeof line, "port %d IN has ctypes  %ld (tcp) %ld (udp) %ld (ssl)\n", (int)p, tcp[1],
                     udp[1], ssl[1]);
            *stats += line;
            snprintf(line, sizeof line, "port %d OUT has ctypes  %ld (tcp) %ld (udp) %ld (ssl)\n", (int)p, tcp[0],
                     udp[0], ssl[0]);
            *stats += line;
        }
        // Up to 16 records per protocol and direction are allowed; 17 inbound TCP records on one
        // port give a single error, however many counters are over the limit.
        if (tcp[0] > 16 || tcp[1] > 16 || udp[0] > 16 || udp[1] > 16) {
            snprintf(line, sizeof line, "0: error: too many application types apply to port %d\n", (int)p);
            out += line;
        }
        // Within one port, duplicate errors come first in record order, then the limit error, then
        // this one; the analyzer must print them in exactly that order.
        if (ssl[0] > 1 || ssl[1] > 1) {
            snprintf(line, sizeof line, "0: error: ambiguous ssl config, multiple apply to %d\n", (int)p);
            out += line;
        }
    }
    return out;
}

std::string read_all(FILE *fp)
{
    // Reads from the start in 64 KiB chunks until fread returns 0, so the whole stream is returned
    // however long it is.
    std::string out;
    char buf[65536];
    rewind(fp);
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    return out;
}

TEST(ZvcContypeSweep, SameReportsAsThePortByPortModel)
{
    // A fixed seed builds the same 30 tables on every run, so a mismatch can be replayed by its
    // round number.
    std::mt19937 rng(20240521);
    std::string reported;
    size_t stats_lines = 0;
    // The model reports without any cap, so the limit is raised to INT_MAX for the sweep and
    // restored at the end.
    int saved_limit = zvc_error_limit;
    zvc_error_limit = INT_MAX;
    for (int round = 0; round < 30; round++) {
        // Each round fills the record table directly, with no compile, and runs analyze_contypes
        // on it alone.
        std::unique_ptr<zvc_pinfo> ps(new zvc_pinfo());
        // 1 to 60 random records per round.
        int n = 1 + (int)(rng() % 60);
        for (int i = 0; i < n; i++) {
            uint8_t *r = zvc_push(&ps->port_records, ZVX_CONTYPE_SIZE);
            /* ports near 0 and near the top, some ranges reversed */
            uint32_t base = rng() % 4 == 0 ? 65500 : 0;
            // base is 65500 one time in four, otherwise 0. first adds up to 39 to base and last
            // adds up to 29 more, so a high range can pass 65535, as in 65530-65559.
            uint32_t first = base + rng() % 40, last = first + rng() % 30;
            // One range in ten is reversed and then covers no port.
            if (rng() % 10 == 0)
                std::swap(first, last);
            // Ports 65537 to 65539 lie above every port the model visits, so records on them must
            // add no reports.
            if (rng() % 20 == 0)
                first = last = 65537 + rng() % 3; /* a virtual port */
            zvx_put32(r + CT_FIRST, first);
            zvx_put32(r + CT_LAST, last);
            // The low four flag bits are drawn at random.
            r[CT_FLAGS] = (uint8_t)(rng() & 0x0F);
            // One record in four is bound to an address, which the model leaves out of the
            // per-protocol counts when it is SSL.
            if (rng() % 4 == 0)
                zvx_put32(r + CT_IP, 0x0A000001);
            // Types 0 to 3: with so few values, equal neighbours and their duplicate reports are
            // common, and 0 is exempt.
            zvx_put16(r + CT_TYPE, (uint16_t)(rng() % 4));
        }
        /* many records on one port pass the limits now and then */
        if (round % 3 == 0)
            for (int i = 0; i < 40; i++) {
                // Every third round adds 40 records from port 7 to port 9, 10 or 11, all TCP and
                // UDP and half of them inbound. Twenty per direction on ports 7 to 9 is over 16,
                // and distinct types 10 to 49 keep them from reporting duplicates among
                // themselves.
                uint8_t *r = zvc_push(&ps->port_records, ZVX_CONTYPE_SIZE);
                zvx_put32(r + CT_FIRST, 7);
                zvx_put32(r + CT_LAST, 9 + (uint32_t)i % 3);
                r[CT_FLAGS] = (uint8_t)(CT_TCP | CT_UDP | (i % 2 ? CT_IN : 0));
                zvx_put16(r + CT_TYPE, (uint16_t)(i + 10));
            }
        std::string want_stats;
        // The model runs first, on the same records the analyzer then sees.
        std::string want = model(ps->port_records, &want_stats);
        zvc_statsfp = tmpfile();
        ASSERT_NE(zvc_statsfp, nullptr);
        // Analyzer errors are compared as printed on stderr, and statistics as written to
        // zvc_statsfp.
        testing::internal::CaptureStderr();
        analyze_contypes(ps.get());
        std::string got = testing::internal::GetCapturedStderr();
        std::string got_stats = read_all(zvc_statsfp);
        fclose(zvc_statsfp);
        zvc_statsfp = nullptr;
        EXPECT_EQ(got, want) << "round " << round;
        EXPECT_EQ(got_stats, want_stats) << "round " << round;
        // Reports are kept across rounds for the final check.
        reported += want;
        stats_lines += want_stats.size();
        // The round's struct goes to zvc_pinfo_release before the unique_ptr deletes it.
        zvc_pinfo_release(ps.get());
    }
    zvc_error_limit = saved_limit;
    /* the tables did give something to report */
    for (const char *kind : {"duplicate ports", "too many application types", "ambiguous ssl config"})
        EXPECT_NE(reported.find(kind), std::string::npos) << kind;
    EXPECT_GT(stats_lines, 0u);
}

} // namespace
