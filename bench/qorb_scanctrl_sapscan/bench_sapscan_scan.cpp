// Active-content scan throughput over HTML files read through a memory I/O
// plug-in, next to libxml2's HTML push parser fed the same files in chunks of
// the scanner's read size (SAX callbacks only, no tree) and to the plug-in's
// raw read speed, the limit of any scan.  At the end the ratios of the MB/s
// are printed (above 1: the scanner is faster).
//
// Three corpora: "html", every *.html file under QORB_BENCH_HTML_DIR (default
// /usr/share/doc), in name order, up to 16 MB; "adversarial", pages made to
// cost a scanner the most: NUL floods, conditional comments, long quoted
// values and long numeric references; and "mixed", text, JPEG, GIF and PDF
// files under QORB_BENCH_MIXED_DIR (default /usr/share) and programs of
// /usr/bin, up to 4 MB of each kind.
//
// Over the html and mixed corpora a scan's whole active-content work is
// timed too: the engine stand-in's typing is taken before, then the
// re-classification and the active-content step of scan control run on
// each file, as a scan with flags 0x84 does.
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
#include "qorb_scan_result.h"
#include "sapscan.h"
#include "scanctrl_sap_hooks.h"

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
    // Every context of the scan held by a conditional comment left open.
    corpus.add("unclosed-conditionals.html", repeat("<!--[if IE]>", mb / 12) + "<script>alert(1)</script>");
    corpus.add("unclosed-mixed-conditionals.html", repeat("<![if IE]><!--[if IE]>", mb / 22));
    corpus.add("long-quoted-value.html", "<a title=\"" + std::string(mb, 'x') + "\">x</a>");
    corpus.add("long-href.html", "<a href=\"http://x/" + repeat("a%2F", mb / 4) + "\">x</a>");
    corpus.add("long-style.html", "<div style=\"" + repeat("color:red;", mb / 10) + "\">x</div>");
    corpus.add("numeric-references.html", "<a href=\"" + repeat("&#0000106;", mb / 10) + "\">x</a>");
    corpus.add("long-reference.html", "<a href=\"&#" + std::string(mb, '0') + "106;avascript:x\">x</a>");
    corpus.add("unclosed-tags.html", repeat("<a b=c d='e' ", mb / 13));
    return corpus;
}

// Files of one kind: those named with one of the extensions under root, in
// name order, up to cap bytes; files of 1 MB or more are left out.
void add_files(Corpus &corpus, const std::string &root, const std::vector<std::string> &exts, size_t cap,
               bool any_name = false)
{
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->file_size(ec) >= (1u << 20))
            continue;
        std::string ext = it->path().extension().string();
        if (any_name || std::find(exts.begin(), exts.end(), ext) != exts.end())
            paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    size_t total = 0;
    for (const std::string &p : paths) {
        std::string data = qorbtest::ReadFile(p);
        if (data.empty() || total + data.size() > cap)
            continue;
        total += data.size();
        corpus.add(p, std::move(data));
    }
}

Corpus load_mixed_corpus()
{
    const size_t cap = 4u << 20;
    const char *env = getenv("QORB_BENCH_MIXED_DIR");
    std::string root = env && *env ? env : "/usr/share";
    Corpus corpus;
    add_files(corpus, root, {".txt"}, cap);
    add_files(corpus, root, {".jpg", ".jpeg"}, cap);
    add_files(corpus, root, {".gif"}, cap);
    add_files(corpus, root, {".pdf"}, cap);
    add_files(corpus, "/usr/bin", {}, cap, true);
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

const Corpus &mixed_corpus()
{
    static const Corpus corpus = load_mixed_corpus();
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

// The extension of a path, without its dot; NULL when it has none.
const char *extension_of(const std::string &path)
{
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    return path.c_str() + dot + 1;
}

// Re-classification and the active-content step over each file, from the
// engine stand-in's typing taken before the timing.
void BM_reclassify_and_scan(benchmark::State &state, const Corpus &(*corpus)())
{
    const Corpus &c = corpus();
    if (!have_corpus(state, c))
        return;
    std::vector<std::unique_ptr<MemFile>> files = open_corpus(c);
    std::vector<int16_t> engine_types(2 * files.size(), -2);
    KXHANDLE engine = 0;
    if (KXInit(0, "QRB", 0, &engine) != 0) {
        state.SkipWithError("KXInit failed");
        return;
    }
    for (size_t i = 0; i < files.size(); i++)
        KXResourceDataType(engine, files[i]->plugin(), KX_RES_PLUGIN, 0, 0, &engine_types[2 * i]);
    KXQuit(engine);
    long found = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); i++) {
            qorb_scan_result *r = qorb_event_new_scan_result();
            if (r == nullptr) {
                state.SkipWithError("no memory for a scan result");
                return;
            }
            int type = engine_types[2 * i], subtype = engine_types[2 * i + 1];
            sapscan_check_dtype(files[i]->plugin(), extension_of(c.files[i].path), &type, &subtype);
            r->true_type = type;
            r->true_subtype = subtype;
            am_engine_scan_active_content(files[i]->plugin(), r);
            found += r->virus_found != 0;
            qorb_event_free_scan_result(r);
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(int64_t(state.iterations()) * c.bytes);
    state.counters["files"] = double(c.files.size());
    state.counters["found"] = double(found) / double(state.iterations());
}

BENCHMARK_CAPTURE(BM_sapscan_scan_text, html, html_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_libxml2_html_push, html, html_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plugin_raw_read, html, html_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_sapscan_scan_text, adversarial, adversarial_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_libxml2_html_push, adversarial, adversarial_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plugin_raw_read, adversarial, adversarial_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_reclassify_and_scan, html, html_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_reclassify_and_scan, mixed, mixed_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_libxml2_html_push, mixed, mixed_corpus)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_plugin_raw_read, mixed, mixed_corpus)->Unit(benchmark::kMillisecond);

// One speed as a ratio to one of its yardsticks.
std::function<void(double, double)> ratio_line(std::string what, std::string peer)
{
    return [what, peer](double ours, double theirs) {
        printf("%s %.1f MB/s vs %s %.1f MB/s, ratio %.3f\n", what.c_str(), ours / 1e6, peer.c_str(),
               theirs / 1e6, ours / theirs);
    };
}

// Ratio lines of a benchmark of ours over a corpus to libxml2 and to the raw read.
void compare_with_yardsticks(qorbbench::PeerReporter &reporter, const std::string &bench, const std::string &what,
                             const std::string &corpus)
{
    std::string ours = bench + "/" + corpus, label = what + " (" + corpus + ")";
    reporter.Compare(ours, "BM_libxml2_html_push/" + corpus, ratio_line(label, "libxml2 HTML push parser"));
    reporter.Compare(ours, "BM_plugin_raw_read/" + corpus, ratio_line(label, "plug-in raw read"));
}

}  // namespace

int main(int argc, char **argv)
{
    xmlInitParser();
    if (sapscan_scan_init() != 0)
        return 1;
    qorbbench::PeerReporter reporter("bytes_per_second");
    for (const char *corpus : {"html", "adversarial"})
        compare_with_yardsticks(reporter, "BM_sapscan_scan_text", "sapscan_scan_text", corpus);
    for (const char *corpus : {"html", "mixed"})
        compare_with_yardsticks(reporter, "BM_reclassify_and_scan", "re-classification and active-content step",
                                corpus);
    int rc = qorbbench::RunBenchmarks(argc, argv, &reporter);
    printf("corpora: %zu HTML files, %.1f MB; %zu adversarial pages, %.1f MB; %zu mixed files, %.1f MB\n",
           html_corpus().files.size(), double(html_corpus().bytes) / 1e6, adversarial_corpus().files.size(),
           double(adversarial_corpus().bytes) / 1e6, mixed_corpus().files.size(),
           double(mixed_corpus().bytes) / 1e6);
    sapscan_scan_fini();
    xmlCleanupParser();
    return rc;
}
