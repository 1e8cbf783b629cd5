/* The firewall side of the rule compiler: a document of 10 000 packet
 * filters with inline address and port lists compiled to a blob, against
 * nftables checking an equivalent 10 000-rule set (nft -c -f, as root in a
 * fresh network namespace), and the per-port check of 256 application
 * types of 100 port ranges each. */
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "peer_reporter.h"
#include "program_runner.h"
#include "temp_dir.h"
#include "zvc.h"

#ifndef QORB_NFT
#define QORB_NFT ""
#endif

namespace {

const int rule_count = 10000;

/* Rule i: TCP from a /24 of 10/8 and high ports to a small range of
 * 192.168/16 on three ports or ranges. */
struct rule_values {
    int a, b;
    explicit rule_values(int i) : a(i / 250 % 256), b(i % 250) {}
    std::string source() const { return "10." + std::to_string(a) + "." + std::to_string(b) + ".0"; }
    std::string dest_from() const { return "192.168." + std::to_string(a) + "." + std::to_string(b); }
    std::string dest_to() const { return "192.168." + std::to_string(a) + "." + std::to_string(b + 5); }
};

std::string rule_document()
{
    std::string doc = "<?xml version=\"1.0\"?>\n<fset>\n<SystemSetting name=\"agentPort\" value=\"4118\"/>\n"
                      "<PacketEngine>\n";
    for (int i = 0; i < rule_count; i++) {
        rule_values v(i);
        doc += "<PacketFilter id=\"" + std::to_string(i + 1) +
               "\" type=\"1\" protocol=\"6\" frameType=\"0x0800\" priority=\"2\" filterAction=\"3\" "
               "packetDirection=\"1\">\n"
               " <SourceInfo ip=\"" + v.source() + "\" ipMask=\"24\" ports=\"1024-65535\"/>\n"
               " <DestInfo ipFrom=\"" + v.dest_from() + "\" ipTo=\"" + v.dest_to() +
               "\" ports=\"80,443,8000-8100\"/>\n"
               " <Flags anyFlags=\"true\"/>\n"
               "</PacketFilter>\n";
    }
    return doc + "</PacketEngine>\n</fset>\n";
}

std::string nft_ruleset()
{
    std::string set = "table inet zvcbench {\n chain input {\n  type filter hook input priority 0; policy accept;\n";
    for (int i = 0; i < rule_count; i++) {
        rule_values v(i);
        set += "  ip saddr " + v.source() + "/24 tcp sport 1024-65535 ip daddr " + v.dest_from() + "-" +
               v.dest_to() + " tcp dport { 80, 443, 8000-8100 } accept\n";
    }
    return set + " }\n}\n";
}

/* The compiler's notes and the writer's digest line stay out of the report. */
class quiet_output {
public:
    quiet_output()
    {
        fflush(stdout);
        fflush(stderr);
        int null_fd = open("/dev/null", O_WRONLY);
        m_out = dup(1);
        m_err = dup(2);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        close(null_fd);
    }
    ~quiet_output()
    {
        fflush(stdout);
        fflush(stderr);
        dup2(m_out, 1);
        dup2(m_err, 2);
        close(m_out);
        close(m_err);
    }

private:
    int m_out, m_err;
};

void BM_ZvcPacketFilters(benchmark::State &state)
{
    const std::string doc = rule_document();
    std::unique_ptr<zvx_config> cfg(new zvx_config());
    zvc_use_bio = 0;
    zvc_exit_on_errors = 0;
    for (auto _ : state) {
        int rc;
        {
            quiet_output quiet;
            memset(cfg.get(), 0, sizeof *cfg);
            BIO *in = BIO_new_mem_buf(doc.data(), (int)doc.size());
            rc = parsefilters("/nonexistent-zvc-bench", in, cfg.get());
            BIO_free(in);
            FILE *out = fopen("/dev/null", "wb");
            if (rc == 0 && (!out || zvx_write_filters(cfg.get(), out) != 0))
                rc = -1;
            if (out)
                fclose(out);
            zvc_pinfo_release(zvc_current_pinfo());
        }
        if (rc != 0) {
            state.SkipWithError("the generated document did not compile");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rule_count);
}
BENCHMARK(BM_ZvcPacketFilters)->Unit(benchmark::kMillisecond)->UseRealTime();

/* nft needs CAP_NET_ADMIN in the namespace it checks against: as root, a
 * fresh network namespace; an unprivileged user namespace refuses sets
 * this large ("Message too long"). */
void BM_NftCheckRuleset(benchmark::State &state)
{
    if (geteuid() != 0 || !*QORB_NFT || access(QORB_NFT, X_OK) != 0) {
        state.SkipWithError("skipped: the nft peer runs as root (unshare -n) with nftables installed");
        return;
    }
    qorbtest::TempDir dir("zvc_bench_nft");
    dir.Write("rules.nft", nft_ruleset());
    qorbtest::ProgramOptions options;
    options.discard_output = true;
    for (auto _ : state) {
        qorbtest::ProgramResult r =
            qorbtest::RunProgram("/usr/bin/unshare", {"-n", QORB_NFT, "-c", "-f", dir.Path("rules.nft")}, options);
        if (r.status != 0) {
            state.SkipWithError("nft -c refused the rule set or could not run");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * rule_count);
}
BENCHMARK(BM_NftCheckRuleset)->Unit(benchmark::kMillisecond)->UseRealTime();

/* 256 types of 100 ranges of 11 ports: each port is claimed by about six
 * types, as many inbound as outbound, TCP and UDP mixed, no type twice. */
void BM_AnalyzeContypes(benchmark::State &state)
{
    std::unique_ptr<zvc_pinfo> ps(new zvc_pinfo());
    for (int t = 0; t < 256; t++)
        for (int i = 0; i < 100; i++) {
            uint8_t *r = zvc_push(&ps->port_records, ZVX_CONTYPE_SIZE);
            uint32_t first = (uint32_t)(i * 650 + t * 2);
            zvx_put32(r + CT_FIRST, first);
            zvx_put32(r + CT_LAST, first + 10);
            r[CT_FLAGS] = (uint8_t)((t % 2 ? CT_IN : 0) | (t % 4 < 2 ? CT_TCP : CT_UDP));
            zvx_put16(r + CT_TYPE, (uint16_t)t);
        }
    for (auto _ : state)
        analyze_contypes(ps.get());
    if (ps->errors != 0)
        state.SkipWithError("the generated types broke a limit");
    state.SetItemsProcessed(int64_t(state.iterations()) * ps->port_records.count);
    zvc_pinfo_release(ps.get());
}
BENCHMARK(BM_AnalyzeContypes)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    /* Console output, then zvc's rate against nft's. */
    qorbbench::PeerReporter reporter("items_per_second");
    reporter.Compare("BM_ZvcPacketFilters/real_time", "BM_NftCheckRuleset/real_time", [](double ours, double nft) {
        printf("%d packet filters: zvc %.0f rules/s (%.1f ms) vs nft -c %.0f rules/s (%.1f ms), ratio %.2f\n",
               rule_count, ours, 1000.0 * rule_count / ours, nft, 1000.0 * rule_count / nft, ours / nft);
    });
    return qorbbench::RunBenchmarks(argc, argv, &reporter);
}
