// Markup parse throughput: our tree parser against pugixml on two generated
// 5 MB documents, a galaxy (nested elements with many attributes holding
// entities, comments and CDATA sections), and texts and tables (tab-indented
// lines ending in CR LF, pages of long texts, tables of small elements
// without attributes, deep groups, single quotes and spaced '='); and on the
// galaxy grown from 1 to 100 MB, where the cost per byte should stay flat.
// pugixml runs with the flags that make it build what ours builds (comments,
// declarations and white-space texts kept) and with its defaults.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <pugixml.hpp>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "base/markup.h"
#include "bench/ratios.h"

namespace {

constexpr size_t kDocumentBytes = 5u * 1024 * 1024;

struct Random {
    unsigned seed;
    unsigned operator()() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; }
};

std::string Galaxy(size_t bytes = kDocumentBytes) {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<galaxy version=\"3\">\n";
    char line[512];
    Random next{12345};
    for (int sector = 0; s.size() < bytes; ++sector) {
        snprintf(line, sizeof line,
                 "  <sector id=\"%d\" x=\"%u\" y=\"%u\" name=\"Sector %d &amp; beyond\" race=\"%u\">\n", sector,
                 next() % 20, next() % 20, sector, next() % 8);
        s += line;
        s += "    <!-- generated sector -->\n";
        s += "    <description><![CDATA[A quiet <place> & nothing more]]></description>\n";
        for (int ship = 0; ship < 20; ++ship) {
            snprintf(line, sizeof line,
                     "    <ship id=\"%d\" type=\"%u\" x=\"%u\" y=\"%u\" z=\"%u\" owner=\"%u\" "
                     "name=\"Ship &quot;%d&quot;\">\n      <ware type=\"%u\" amount=\"%u\"/>\n"
                     "      <order>patrol &lt;%u&gt;</order>\n    </ship>\n",
                     ship, next(), next(), next(), next(), next() % 8, ship, next() % 40, next(), next());
            s += line;
        }
        s += "  </sector>\n";
    }
    s += "</galaxy>\n";
    return s;
}

std::string TextsAndTables() {
    static const char* const kWords[] = {"the",   "trade",   "station", "of",     "a",     "quiet",   "sector",
                                         "ships", "carry",   "ore",     "and",    "water", "through", "gates",
                                         "where", "pirates", "wait",    "beyond", "its",   "light"};
    std::string s = "<?xml version='1.0'?>\r\n<language id='44'>\r\n";
    char line[256];
    Random next{777};
    for (int page = 0; s.size() < kDocumentBytes; ++page) {
        snprintf(line, sizeof line, "\t<page id = '%d' title='Page %d'>\r\n", 1000 + page, page);
        s += line;
        for (int t = 0; t < 12; ++t) {
            snprintf(line, sizeof line, "\t\t<t id='%d'>", t + 1);
            s += line;
            const unsigned words = 6 + next() % 40;
            for (unsigned w = 0; w < words; ++w) {
                if (w) s += ' ';
                s += kWords[next() % 20];
                if (next() % 23 == 0) s += " &lt;b&gt;now&lt;/b&gt;";
            }
            s += "</t>\r\n";
        }
        s += "\t\t<table>\r\n";
        for (int row = 0; row < 8; ++row) {
            s += "\t\t\t<row>";
            for (int c = 0; c < 6; ++c) {
                if (next() % 7 == 0) {
                    s += "<c/>";
                    continue;
                }
                snprintf(line, sizeof line, "<c>%d</c>", int(next()) - 32768);
                s += line;
            }
            s += "</row>\r\n";
        }
        s += "\t\t</table>\r\n";
        s += "\t\t<group><group><group><group><note kind='deep'>at the bottom</note></group></group></group>"
             "</group>\r\n";
        s += "\t</page>\r\n";
    }
    s += "</language>\r\n";
    return s;
}

// The documents by the benchmark's argument: 0 the galaxy, 1 texts and tables.
const std::string& Document(int64_t which) {
    static const std::string galaxy = Galaxy(), texts = TextsAndTables();
    return which == 0 ? galaxy : texts;
}

void BM_QelXmlParse(benchmark::State& state) {
    const std::string& doc = Document(state.range(0));
    for (auto _ : state) {
        XmlNode* root = Qel_XmlParse(doc.data(), doc.size());
        if (!root) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(root);
        Qel_XmlFreeNode(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void PugixmlParse(benchmark::State& state, unsigned flags) {
    const std::string& doc = Document(state.range(0));
    for (auto _ : state) {
        pugi::xml_document tree;
        pugi::xml_parse_result r = tree.load_buffer(doc.data(), doc.size(), flags);
        if (!r) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

// The same work as ours: comments, CDATA, entities, declarations and white-space texts kept.
void BM_PugixmlParse(benchmark::State& state) {
    PugixmlParse(state, pugi::parse_default | pugi::parse_comments | pugi::parse_declaration | pugi::parse_ws_pcdata);
}

void BM_PugixmlParseDefaults(benchmark::State& state) { PugixmlParse(state, pugi::parse_default); }

// The galaxy grown to the benchmark's argument in MB, one document at a time
// (each size is built when its rows first run).
const std::string& GrownGalaxy(int64_t megabytes) {
    static int64_t built = -1;
    static std::string doc;
    if (built != megabytes) {
        doc = Galaxy(static_cast<size_t>(megabytes) << 20);
        built = megabytes;
    }
    return doc;
}

// One parse and free of the text by our parser or pugixml (as BM_PugixmlParse).
bool ParseOnce(const std::string& doc, bool ours) {
    if (ours) {
        XmlNode* root = Qel_XmlParse(doc.data(), doc.size());
        benchmark::DoNotOptimize(root);
        Qel_XmlFreeNode(root);
        return root != nullptr;
    }
    pugi::xml_document tree;
    const bool parsed =
        tree.load_buffer(doc.data(), doc.size(),
                         pugi::parse_default | pugi::parse_comments | pugi::parse_declaration | pugi::parse_ws_pcdata);
    benchmark::DoNotOptimize(tree);
    return parsed;
}

// Cost per byte as the text grows, parse after parse: an untimed first parse
// settles the heap, so that a single timed one is not the first. Ours and
// pugixml's take turns at each size.
void Growth(benchmark::State& state, int64_t megabytes, bool ours) {
    const std::string& doc = GrownGalaxy(megabytes);
    if (!ParseOnce(doc, ours)) state.SkipWithError("parse failed");
    for (auto _ : state) {
        if (!ParseOnce(doc, ours)) {
            state.SkipWithError("parse failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
    state.counters["ns/byte"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(doc.size()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_QelXmlWrite(benchmark::State& state) {
    const std::string& doc = Document(0);
    XmlNode* root = Qel_XmlParse(doc.data(), doc.size());
    const XmlNode* galaxy = root->element->children.head;
    while (galaxy && galaxy->kind != XML_ELEMENT) galaxy = galaxy->next;
    size_t bytes = 0;
    for (auto _ : state) {
        char* text = Qel_XmlWriteNode(galaxy);
        bytes = text ? strlen(text) : 0;
        benchmark::DoNotOptimize(text);
        Qel_XmlFreeString(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    Qel_XmlFreeNode(root);
}

void Documents(benchmark::internal::Benchmark* b) {
    b->Arg(0)->Arg(1)->ArgName("document")->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_QelXmlParse)->Apply(Documents);
BENCHMARK(BM_PugixmlParse)->Apply(Documents);
BENCHMARK(BM_PugixmlParseDefaults)->Apply(Documents);
BENCHMARK(BM_QelXmlWrite)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // pugixml's memory comes from the heap, which by default hands large
    // blocks and a large free top back to the system after each parse; here
    // it keeps them, as ours keeps its blocks, so that neither side pays for
    // fresh pages parse after parse (on this machine a page first touched
    // costs 15-40 us, more than the bytes it holds take to parse).
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    std::vector<bench_ratios::Pair> pairs = {
        {"BM_QelXmlParse/document:0", "BM_PugixmlParse/document:0", "<= 1.0 (parse and free)"},
        {"BM_QelXmlParse/document:0", "BM_PugixmlParseDefaults/document:0", "<= 1.0"},
        {"BM_QelXmlParse/document:1", "BM_PugixmlParse/document:1", "<= 1.0"},
        {"BM_QelXmlParse/document:1", "BM_PugixmlParseDefaults/document:1", "<= 1.0"}};
    // The growth rows, registered size by size so that the two sides take turns.
    static std::vector<std::string> names;
    const int64_t sizes[] = {1, 10, 40, 80, 100};
    for (int64_t mb : sizes) {
        names.push_back("BM_QelXmlParseGrowth/mb:" + std::to_string(mb));
        names.push_back("BM_PugixmlParseGrowth/mb:" + std::to_string(mb));
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
        const std::string &ours = names[2 * i], &theirs = names[2 * i + 1];
        benchmark::RegisterBenchmark(ours.c_str(), Growth, sizes[i], true)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(theirs.c_str(), Growth, sizes[i], false)->Unit(benchmark::kMillisecond);
        const bool held = sizes[i] == 10 || sizes[i] == 40 || sizes[i] == 80;
        pairs.push_back({ours.c_str(), theirs.c_str(),
                         held ? "<= 1.0 (cpu time; flat ns/byte)" : "(cpu time; flat ns/byte)", true});
    }
    // Five repetitions unless the command line says otherwise, so that each
    // ratio is a median; the growth rows compare CPU time, which on a machine
    // whose cores are all busy leaves out the waits for one.
    std::vector<char*> args = bench_ratios::WithDefaults(argc, argv, {"--benchmark_repetitions=5"});
    const int count = int(args.size());
    return bench_ratios::Main(count, args.data(), pairs);
}
