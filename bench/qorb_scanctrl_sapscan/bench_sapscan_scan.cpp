// Active-content scan throughput over HTML files read through a memory I/O
// plug-in, next to libxml2's HTML push parser fed the same files in chunks of
// the scanner's read size (SAX callbacks only, no tree) and to the plug-in's
// raw read speed, the limit of any scan.  At the end the ratios of the MB/s
// are printed (above 1: the scanner is faster).
//
// Two corpora: "html", every *.html file under QORB_BENCH_HTML_DIR (default
// /usr/share/doc), in name order, up to 16 MB; and "adversarial", pages made
// to cost a scanner the most: NUL floods, conditional comments, long quoted
// values and long numeric references.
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

struct Corpus {
    std::vector<HtmlFile> files;
    int64_t bytes = 0;

    void add(std::string path, std::string data)
    {
        bytes += int64_t(data.size());
        files.push_back({std::move(path), std::move(data)});
    }
};

Corpus load_html_corpus()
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
    Corpus corpus;
    for (const std::string &p : paths) {
        std::string data = qorbtest::ReadFile(p);
        if (data.empty() || size_t(corpus.bytes) + data.size() > kCorpusMax)
            continue;
        corpus.add(p, std::move(data));
    }
    return corpus;
}

std::string repeat(const std::string &piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; i++)
        out += piece;
    return out;
}

// Pages of about 1 MB each that keep the scanner in its slowest paths.
Corpus make_adversarial_corpus()
{
    const size_t mb = 1u << 20;
    Corpus corpus;
    corpus.add("nul-in-tag.html", "<scr" + std::string(mb, '\0') + "ipt>");
    const char nul_text[] = "<p>\0x\0</p>\0";
    corpus.add("nul-in-text.html", repeat(std::string(nul_text, sizeof nul_text - 1), mb / (sizeof nul_text - 1)));
    corpus.add("conditional-comments.html", repeat("<!--[if IE]><p class=x>y</p><![endif]-->", mb / 40));
    corpus.add("hidden-conditionals.html", repeat("<![if !IE]><b>y</b><![endif]>", mb / 29));
    corpus.add("long-quoted-value.html", "<a title=\"" + std::string(mb, 'x') + "\">x</a>");
    corpus.add("long-href.html", "<a href=\"http://x/" + repeat("a%2F", mb / 4) + "\">x</a>");
    corpus.add("long-style.html", "<div style=\"" + repeat("color:red;", mb / 10) + "\">x</div>");
    corpus.add("numeric-references.html", "<a href=\"" + repeat("&#0000106;", mb / 10) + "\">x</a>");
    corpus.add("long-reference.html", "<a href=\"&#" + std::string(mb, '0') + "106;avascript:x\">x</a>");
    corpus.add("unclosed-tags.html", repeat("<a b=c d='e' ", mb / 13));
    return corpus;
}

const Corpus &html_corpus()
{
    static const Corpus corpus = load_html_corpus();
    return corpus;
}

const Corpus &adversarial_corpus()
{
    static const Corpus corpus = make_adversarial_corpus();
    return corpus;
}

// One memory plug-in per file, made before the timing starts.
std::vector<std::unique_ptr<MemFile>> open_corpus(const Corpus &corpus)
{
    std::vector<std::unique_ptr<MemFile>> files;
    for (const HtmlFile &f : corpus.files)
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

bool have_corpus(benchmark::State &state, const Corpus &corpus)
{
    if (!corpus.files.empty())
        return true;
    state.SkipWithError("no *.html files: set QORB_BENCH_HTML_DIR");
    return false;
}

void BM_sapscan_scan_text(benchmark::State &state, const Corpus &(*corpus)())
{
    const Corpus &c = corpus();
    if (!have_corpus(state, c))
        return;
    std::vector<std::unique_ptr<MemFile>> files = open_corpus(c);
    int found = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); i++)
            found += sapscan_scan_text(files[i]->plugin(), c.files[i].path.c_str(), 0, BT_ENC_UTF8) > 0;
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(int64_t(state.iterations()) * c.bytes);
    state.counters["files"] = double(c.files.size());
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

void BM_libxml2_html_push(benchmark::State &state, const Corpus &(*corpus)())
{
    const Corpus &c = corpus();
    if (!have_corpus(state, c))
        return;
    std::vector<std::unique_ptr<MemFile>> files = open_corpus(c);
    std::unique_ptr<char[]> buf(new char[kChunk]);
    htmlSAXHandler sax = counting_sax();
    SaxCounts counts;
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); i++) {
            KXIOPlugIn *io = files[i]->plugin();
            htmlParserCtxtPtr ctxt = htmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0,
                                                              c.files[i].path.c_str(), XML_CHAR_ENCODING_NONE);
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
    state.SetBytesProcessed(int64_t(state.iterations()) * c.bytes);
}

void BM_plugin_raw_read(benchmark::State &state, const Corpus &(*corpus)())
{
    const Corpus &c = corpus();
    if (!have_corpus(state, c))
        return;
    std::vector<std::unique_ptr<MemFile>> files = open_corpus(c);
    std::unique_ptr<char[]> buf(new char[kChunk]);
    uint64_t sum = 0;
    for (auto _ : state) {
        for (const std::unique_ptr<MemFile> &file : files)
            read_chunks(file->plugin(), buf.get(), [&](uint32_t got) { sum += uint8_t(buf[got - 1]); });
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * c.bytes);
}

BENCHMARK_CAPTURE(BM_sapscan_scan_text, html, html_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_libxml2_html_push, html, html_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plugin_raw_read, html, html_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sapscan_scan_text, adversarial, adversarial_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_libxml2_html_push, adversarial, adversarial_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plugin_raw_read, adversarial, adversarial_corpus)->Unit(benchmark::kMillisecond);

// One speed as a ratio to one of its yardsticks.
std::function<void(double, double)> ratio_line(std::string what, std::string peer)
{
    return [what, peer](double ours, double theirs) {
        printf("%s %.1f MB/s vs %s %.1f MB/s, ratio %.3f\n", what.c_str(), ours / 1e6, peer.c_str(),
               theirs / 1e6, ours / theirs);
    };
}

}  // namespace

int main(int argc, char **argv)
{
    xmlInitParser();
    if (sapscan_scan_init() != 0)
        return 1;
    qorbbench::PeerReporter reporter("bytes_per_second");
    for (const char *corpus : {"html", "adversarial"}) {
        std::string ours = std::string("BM_sapscan_scan_text/") + corpus;
        std::string what = std::string("sapscan_scan_text (") + corpus + ")";
        reporter.Compare(ours, std::string("BM_libxml2_html_push/") + corpus,
                         ratio_line(what, "libxml2 HTML push parser"));
        reporter.Compare(ours, std::string("BM_plugin_raw_read/") + corpus, ratio_line(what, "plug-in raw read"));
    }
    int rc = qorbbench::RunBenchmarks(argc, argv, &reporter);
    printf("corpora: %zu HTML files, %.1f MB; %zu adversarial pages, %.1f MB\n", html_corpus().files.size(),
           double(html_corpus().bytes) / 1e6, adversarial_corpus().files.size(),
           double(adversarial_corpus().bytes) / 1e6);
    sapscan_scan_fini();
    xmlCleanupParser();
    return rc;
}
