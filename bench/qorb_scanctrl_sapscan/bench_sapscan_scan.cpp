// Active-content scan throughput over real HTML files read through a memory
// I/O plug-in, next to libxml2's HTML push parser fed the same files in
// chunks of the scanner's read size (SAX callbacks only, no tree) and to the
// plug-in's raw read speed, the limit of any scan.  At the end the ratios of
// the MB/s are printed (above 1: the scanner is faster).
//
// The corpus is every *.html file under QORB_BENCH_HTML_DIR (default
// /usr/share/doc), in name order, up to 16 MB.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "file_io.h"
#include "mem_plugin.h"
#include "peer_reporter.h"
#include "sapscan.h"

namespace {

const size_t kCorpusMax = 16u << 20;
const int kChunk = SCAN_ROOT_SIZE - SCAN_HIST_SIZE;   // what a scan reads at a time

struct HtmlFile {
    std::string path;
    std::string data;
};

std::vector<HtmlFile> load_corpus()
{
    namespace fs = std::filesystem;
    const char *env = getenv("QORB_BENCH_HTML_DIR");
    fs::path root = env && *env ? env : "/usr/share/doc";
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().extension() == ".html")
            paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<HtmlFile> files;
    size_t total = 0;
    for (const std::string &p : paths) {
        std::string data = qorbtest::ReadFile(p);
        if (data.empty() || total + data.size() > kCorpusMax)
            continue;
        total += data.size();
        files.push_back({p, std::move(data)});
    }
    return files;
}

const std::vector<HtmlFile> &corpus()
{
    static const std::vector<HtmlFile> files = load_corpus();
    return files;
}

int64_t corpus_bytes()
{
    int64_t n = 0;
    for (const HtmlFile &f : corpus())
        n += int64_t(f.data.size());
    return n;
}

// One memory plug-in per file, made before the timing starts.
std::vector<std::unique_ptr<MemFile>> open_corpus()
{
    std::vector<std::unique_ptr<MemFile>> files;
    for (const HtmlFile &f : corpus())
        files.emplace_back(new MemFile(f.data));
    return files;
}

// Reads a file from its start through the plug-in a chunk at a time, as a
// scan does, handing each chunk to use.
template <typename Use>
void read_chunks(KXIOPlugIn *io, char *buf, Use use)
{
    int64_t pos;
    io->cf_Seek(io->handle, 0, &pos, 0);
    for (;;) {
        uint32_t got = 0;
        if (io->cf_Read(io->handle, buf, kChunk, &got) != 0 || got == 0)
            return;
        use(got);
    }
}

bool have_corpus(benchmark::State &state)
{
    if (!corpus().empty())
        return true;
    state.SkipWithError("no *.html files: set QORB_BENCH_HTML_DIR");
    return false;
}

void BM_sapscan_scan_text(benchmark::State &state)
{
    if (!have_corpus(state))
        return;
    std::vector<std::unique_ptr<MemFile>> files = open_corpus();
    int found = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); i++)
            found += sapscan_scan_text(files[i]->plugin(), corpus()[i].path.c_str(), 0, BT_ENC_UTF8) > 0;
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus_bytes());
    state.counters["files"] = double(corpus().size());
}

// SAX callbacks that only count, so that no tree is built.
struct SaxCounts {
    long elements = 0;
    long text = 0;
};

void on_start(void *ctx, const xmlChar *, const xmlChar **)
{
    static_cast<SaxCounts *>(static_cast<htmlParserCtxtPtr>(ctx)->_private)->elements++;
}

void on_text(void *ctx, const xmlChar *, int len)
{
    static_cast<SaxCounts *>(static_cast<htmlParserCtxtPtr>(ctx)->_private)->text += len;
}

void on_comment(void *ctx, const xmlChar *)
{
    static_cast<SaxCounts *>(static_cast<htmlParserCtxtPtr>(ctx)->_private)->elements++;
}

void quiet(void *, const char *, ...)
{
}

htmlSAXHandler counting_sax()
{
    htmlSAXHandler sax;
    memset(&sax, 0, sizeof(sax));
    sax.startElement = on_start;
    sax.characters = on_text;
    sax.ignorableWhitespace = on_text;
    sax.cdataBlock = on_text;
    sax.comment = on_comment;
    sax.warning = quiet;
    sax.error = quiet;
    return sax;
}

void BM_libxml2_html_push(benchmark::State &state)
{
    if (!have_corpus(state))
        return;
    std::vector<std::unique_ptr<MemFile>> files = open_corpus();
    std::unique_ptr<char[]> buf(new char[kChunk]);
    htmlSAXHandler sax = counting_sax();
    SaxCounts counts;
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); i++) {
            KXIOPlugIn *io = files[i]->plugin();
            htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0,
                                                              corpus()[i].path.c_str(), XML_CHAR_ENCODING_NONE);
            if (ctxt == nullptr) {
                state.SkipWithError("htmlCreatePushParserCtxt failed");
                return;
            }
            ctxt->_private = &counts;
            htmlCtxtUseOptions(ctxt, HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
            read_chunks(io, buf.get(), [&](uint32_t got) { htmlParseChunk(ctxt, buf.get(), int(got), 0); });
            htmlParseChunk(ctxt, nullptr, 0, 1);
            htmlFreeParserCtxt(ctxt);
        }
    }
    benchmark::DoNotOptimize(counts.elements);
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus_bytes());
}

void BM_plugin_raw_read(benchmark::State &state)
{
    if (!have_corpus(state))
        return;
    std::vector<std::unique_ptr<MemFile>> files = open_corpus();
    std::unique_ptr<char[]> buf(new char[kChunk]);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (const std::unique_ptr<MemFile> &file : files)
            read_chunks(file->plugin(), buf.get(), [&](uint32_t got) { sum += uint8_t(buf[got - 1]); });
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus_bytes());
}

BENCHMARK(BM_sapscan_scan_text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libxml2_html_push)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plugin_raw_read)->Unit(benchmark::kMillisecond);

// The scanner's speed as a ratio to one of its yardsticks.
std::function<void(double, double)> ratio_line(const char *peer)
{
    return [peer](double ours, double theirs) {
        printf("sapscan_scan_text %.1f MB/s vs %s %.1f MB/s, ratio %.3f\n", ours / 1e6, peer, theirs / 1e6,
               ours / theirs);
    };
}

}  // namespace

int main(int argc, char **argv)
{
    xmlInitParser();
    if (sapscan_scan_init() != 0)
        return 1;
    qorbbench::PeerReporter reporter("bytes_per_second");
    reporter.Compare("BM_sapscan_scan_text", "BM_libxml2_html_push", ratio_line("libxml2 HTML push parser"));
    reporter.Compare("BM_sapscan_scan_text", "BM_plugin_raw_read", ratio_line("plug-in raw read"));
    int rc = qorbbench::RunBenchmarks(argc, argv, &reporter);
    printf("corpus: %zu HTML files, %.1f MB\n", corpus().size(), double(corpus_bytes()) / 1e6);
    sapscan_scan_fini();
    xmlCleanupParser();
    return rc;
}
