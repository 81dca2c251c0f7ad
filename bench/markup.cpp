// Markup parse throughput: our tree parser against pugixml on two generated
// 5 MB documents: a galaxy (nested elements with many attributes holding
// entities, comments and CDATA sections), and texts and tables (tab-indented
// lines ending in CR LF, pages of long texts, tables of small elements
// without attributes, deep groups, single quotes and spaced '='). pugixml
// runs with the flags that make it build what ours builds (comments,
// declarations and white-space texts kept) and with its defaults.
#include <benchmark/benchmark.h>

#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/markup.h"
#include "bench/ratios.h"

namespace {

constexpr size_t kDocumentBytes = 5u * 1024 * 1024;

struct Random {
    unsigned seed;
    unsigned operator()() { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; }
};

std::string Galaxy() {
    std::string s = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<galaxy version=\"3\">\n";
    char line[512];
    Random next{12345};
    for (int sector = 0; s.size() < kDocumentBytes; ++sector) {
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
    return bench_ratios::Main(argc, argv,
                              {{"BM_QelXmlParse/document:0", "BM_PugixmlParse/document:0", "<= 1.0 (parse and free)"},
                               {"BM_QelXmlParse/document:0", "BM_PugixmlParseDefaults/document:0", "<= 1.0"},
                               {"BM_QelXmlParse/document:1", "BM_PugixmlParse/document:1", "<= 1.0"},
                               {"BM_QelXmlParse/document:1", "BM_PugixmlParseDefaults/document:1", "<= 1.0"}});
}
