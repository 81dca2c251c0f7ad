/*
 * Tests the markup parser and writer. Qel_XmlParseString and Qel_XmlParse build a tree under a
 * ROOT element, and Dump flattens that tree into one short string so each table case compares a
 * single line. Malformed texts must return null and log a line starting "Qel_XmlParse: ". Other
 * tests build trees by hand with Qel_XmlNewNode, Qel_XmlSetString and the append calls, write them
 * with Qel_XmlWriteNode and parse the result again. Memory booked to XML_MEM_TAG is read before a
 * tree is made and after it is freed, and the two readings must match.
 */
#include "base/markup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory.h"
#include "support/logcapture.h"

namespace {

// A compact picture of a tree: elements as name{attr=value,...}(children),
// texts as "text", comments as <!text>, processing instructions as <?text>.
std::string Dump(const XmlNode* n) {
    std::string out;
    switch (n->kind) {
        // Text, comment and processing-instruction nodes return here, before n->element is read;
        // for a comment node that record is null.
        case XML_TEXT: return "\"" + std::string(n->text) + "\"";
        case XML_COMMENT: return "<!" + std::string(n->text) + ">";
        case XML_PI: return "<?" + std::string(n->text) + ">";
        default: break;
    }
    // An element prints its name, then its attributes in list order separated by commas, then its
    // children separated by spaces, recursing. For example, <a x='1'><b/>t</a> gives a{x=1}(b
    // "t"). An element with neither list prints as its bare name, which is how empty input dumps
    // as ROOT.
    out = n->text;
    if (n->element->attributes.head) {
        out += "{";
        for (const XmlListItem* a = n->element->attributes.head; a; a = a->next) {
            out += std::string(a->name) + "=" + a->value;
            if (a->next) out += ",";
        }
        out += "}";
    }
    if (n->element->children.head) {
        out += "(";
        for (const XmlNode* c = n->element->children.head; c; c = c->next) {
            out += Dump(c);
            if (c->next) out += " ";
        }
        out += ")";
    }
    return out;
}

// The name becomes part of the test's name through the instantiation's lambda. It must therefore
// be unique and made only of letters, digits and underscores.
struct ParseCase {
    const char* name;
    const char* text;
    const char* tree;  // Dump of ROOT
};

class MarkupParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(MarkupParse, BuildsTheTree) {
    const ParseCase& c = GetParam();
    // The parser wraps the document's top-level nodes in a ROOT element, which is why every
    // expected tree starts with "ROOT".
    XmlNode* root = Qel_XmlParseString(c.text);
    ASSERT_NE(root, nullptr) << c.text;
    EXPECT_EQ(Dump(root), c.tree) << c.text;
    Qel_XmlFreeNode(root);
}

// Only the five named entities decode. Numeric references, unknown names and names cut short stay
// as written, and "&amp;lt;" decodes once to "&lt;". Declarations and DOCTYPEs leave no node,
// while comments and processing instructions are kept. Attributes without a value are dropped.
const ParseCase kParseCases[] = {
    {"Attributes", "<a x='1' y=\"2\"/>", "ROOT(a{x=1,y=2})"},
    {"EntityInText", "<a>1 &lt; 2</a>", "ROOT(a(\"1 < 2\"))"},
    {"AllEntities", "<a v='&lt;&gt;&quot;&apos;&amp;'>&amp;lt;</a>", "ROOT(a{v=<>\"'&}(\"&lt;\"))"},
    {"UnknownEntityStays", "<a>&foo; &amp &#10;</a>", "ROOT(a(\"&foo; &amp &#10;\"))"},
    {"EntityCutShortStays", "<a v='&ap;&quo&g'>&apo; &l&gt</a>&am", "ROOT(a{v=&ap;&quo&g}(\"&apo; &l&gt\") \"&am\")"},
    {"WhiteSpaceBetweenElements", "<a><b/>\n  <c/></a>", "ROOT(a(b \"\n  \" c))"},
    {"Comment", "<a><!-- note <b/> --></a>", "ROOT(a(<! note <b/> >))"},
    {"CdataIsRaw", "<a><![CDATA[<b>&amp;]]></a>", "ROOT(a(\"<b>&amp;\"))"},
    {"ProcessingInstruction", "<a><?go now?></a>", "ROOT(a(<?go now>))"},
    {"Declaration", "<?xml version=\"1.0\"?><a/>", "ROOT(a)"},
    {"DeclarationAndDoctype", "<?xml version='1.0'?>\n<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", "ROOT(a)"},
    {"DoctypeWithSubset", "<?xml?><!DOCTYPE a [<!ELEMENT a ANY> ]><a/>", "ROOT(a)"},
    {"DoctypeAlone", "<!DOCTYPE a><a/>", "ROOT(a)"},
    {"TopLevelText", "hello <a/> bye", "ROOT(\"hello \" a \" bye\")"},
    {"Empty", "", "ROOT"},
    {"EmptyElementWithBlank", "<a />", "ROOT(a)"},
    {"Nested", "<a><b><c>x</c></b></a>", "ROOT(a(b(c(\"x\"))))"},
    {"TabAndLineFeedSeparateAttributes", "<a\tx='1'\ny='2'\r\nz='3'/>", "ROOT(a{x=1,y=2,z=3})"},
    {"NameFollowedByLineFeed", "<a\nx='1'>t</a\n>", "ROOT(a{x=1}(\"t\"))"},
    {"GreaterThanInQuotedValue", "<a x='1>2' y=\"<\">t</a>", "ROOT(a{x=1>2,y=<}(\"t\"))"},
    {"BlanksAroundEquals", "<a x = '1'/>", "ROOT(a{x=1})"},
    {"ValueKeepsLineFeedsAndTabs", "<a x='1\n\t2'/>", "ROOT(a{x=1\n\t2})"},
    {"OtherQuoteInsideValue", "<a x=\"it's\" y='say \"hi\"'/>", "ROOT(a{x=it's,y=say \"hi\"})"},
    {"EmptyValue", "<a x=''/>", "ROOT(a{x=})"},
    {"HighBytes", "<\xE4 \xF6='\xFC'>\xDF</\xE4>", "ROOT(\xE4{\xF6=\xFC}(\"\xDF\"))"},
    {"BareAttributesMakeNone", "<a checked><b x='1' hidden y=\"2\"/><c selected/></a>", "ROOT(a(b{x=1,y=2} c))"},
    {"DeclarationInBody", "<a><!ELEMENT b (c)>t<!ENTITY e [x]>u</a>", "ROOT(a(\"t\" \"u\"))"},
    {"DoctypeAfterComment", "<!-- c --><!DOCTYPE a [<!ENTITY e 'v'>]><a/>", "ROOT(<! c > a)"},
    {"DoctypeAfterPi", "<?xml version='1.0'?><?xml-stylesheet href='s'?><!DOCTYPE a SYSTEM 'a.dtd'><a/>",
     "ROOT(<?xml-stylesheet href='s'> a)"},
};

// The lambda names each instance after its case, so a failure reads as, for example,
// Table/MarkupParse.BuildsTheTree/Attributes.
INSTANTIATE_TEST_SUITE_P(Table, MarkupParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCase {
    const char* name;
    const char* text;
    const char* message;  // part of the logged line
};

class MarkupMalformed : public ::testing::TestWithParam<BadCase> {};

// The log is taken straight after the parse, so the search sees only what this parse wrote.
// Qel_XmlFreeNode is also called on the null result.
TEST_P(MarkupMalformed, FailsWithAClearError) {
    const BadCase& c = GetParam();
    LogCapture capture;
    XmlNode* root = Qel_XmlParseString(c.text);
    std::string log = capture.Take();
    EXPECT_EQ(root, nullptr) << c.text;
    EXPECT_NE(log.find(std::string("Qel_XmlParse: ") + c.message), std::string::npos) << c.text << " logged: " << log;
    Qel_XmlFreeNode(root);
}

const BadCase kBadCases[] = {
    {"TruncatedStartTag", "<a><b x='1'", "start tag <b> not closed"},
    {"TruncatedName", "<a><", "truncated start tag"},
    {"TruncatedValue", "<a x='1>2/>", "value of attribute x in <a> not closed"},
    {"MismatchedEndTag", "<a>\n<b></c></a>", "end tag </c> does not match <b> at line 2"},
    {"StrayEndTag", "<a/></a>", "end tag </a> without a start tag"},
    {"TruncatedEndTag", "<a></a", "end tag not closed"},
    {"TruncatedComment", "<a><!-- x -></a>", "comment not closed"},
    {"TruncatedCdata", "<a><![CDATA[x]]</a>", "CDATA section not closed"},
    {"TruncatedPi", "<a><?x ?</a>", "processing instruction not closed"},
    {"TruncatedDeclaration", "<?xml version='1.0'", "declaration not closed"},
    {"TruncatedDoctype", "<!DOCTYPE a [ <!ELEMENT a ANY>", "DOCTYPE not closed"},
    {"TruncatedDeclarationInBody", "<a><!ELEMENT b", "declaration not closed"},
    {"MissingName", "<a>< b/></a>", "missing element name"},
    {"UnquotedValue", "<a x=1/>", "value of attribute x in <a> is not quoted"},
    {"AttributeWithoutName", "<a ='1'/>", "attribute without name in <a>"},
    {"SlashInsideTag", "<a / x='1'>", "'/' not followed by '>' in <a>"},
};

INSTANTIATE_TEST_SUITE_P(Table, MarkupMalformed, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Text that ends between tags is no error. Each open element keeps its content and is reported in
// a line of its own, one for <c> and one for <a>.
TEST(Markup, ElementsLeftOpenKeepTheirContentWithALine) {
    LogCapture log;
    XmlNode* root = Qel_XmlParseString("<a x='1'><b>t</b><c>u");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Dump(root), "ROOT(a{x=1}(b(\"t\") c(\"u\")))");
    EXPECT_TRUE(log.Contains("Qel_XmlParse: element <c> not closed before the end of the text at line 1"))
        << log.Text();
    EXPECT_TRUE(log.Contains("Qel_XmlParse: element <a> not closed")) << log.Text();
    Qel_XmlFreeNode(root);
}

// Every prefix of a document that uses each construct is parsed. A prefix either parses or fails
// with a "Qel_XmlParse: " line, and either way the tag's books return to where they started.
TEST(Markup, EveryTruncationOfADocumentFailsCleanly) {
    const std::string doc =
        "<?xml version='1.0'?><!DOCTYPE g [<!ENTITY x 'y'>]>"
        "<galaxy v='1'><!-- c --><sector x=\"0\" name='a&amp;b'><![CDATA[raw<>]]>t&lt;</sector>"
        "<?pi data?><ship/></galaxy>";
    const int64_t before = Int_GetTagMem(XML_MEM_TAG);
    for (size_t n = 0; n < doc.size(); ++n) {
        LogCapture capture;
        // Qel_XmlParse takes a length, so no terminating nul is needed. n runs from 0 to size - 1,
        // so the empty prefix is tried too.
        XmlNode* root = Qel_XmlParse(doc.data(), n);
        std::string log = capture.Take();
        // A cut inside markup is refused; a cut between markup leaves the open elements open.
        if (root) {
            Qel_XmlFreeNode(root);
        } else {
            EXPECT_NE(log.find("Qel_XmlParse: "), std::string::npos) << n;
        }
        EXPECT_EQ(Int_GetTagMem(XML_MEM_TAG), before) << n;
    }
    XmlNode* whole = Qel_XmlParse(doc.data(), doc.size());
    ASSERT_NE(whole, nullptr);
    // The CDATA section and the text after it stay two separate text nodes, and the comment, the
    // processing instruction and ship keep their order.
    EXPECT_EQ(Dump(whole), "ROOT(galaxy{v=1}(<! c > sector{x=0,name=a&b}(\"raw<>\" \"t<\") <?pi data> ship))");
    Qel_XmlFreeNode(whole);
}

// A length of 9 covers exactly "<a>xy</a>", so the <b/> after it is never read.
TEST(Markup, CountedTextStopsAtItsLength) {
    const char text[] = "<a>xy</a><b/>";
    XmlNode* root = Qel_XmlParse(text, 9);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Dump(root), "ROOT(a(\"xy\"))");
    Qel_XmlFreeNode(root);
}

// Texts and values are searched sixteen bytes at a time, and the last few
// bytes of a document one by one: an entity, a stray '&', the closing quote
// and the next '<' decode alike wherever they fall, in texts and values
// long and short.
TEST(Markup, EntitiesAndEndsAnywhereInALongTextOrValue) {
    // before runs from 0 to 39, and after takes values on both sides of 16 and 32. Each marker
    // therefore lands at every offset within a sixteen-byte block and among the document's last
    // bytes.
    for (size_t before = 0; before < 40; ++before)
        for (size_t after : {size_t{0}, size_t{1}, size_t{14}, size_t{15}, size_t{16}, size_t{17}, size_t{33}}) {
            const std::string a(before, 'a'), b(after, 'b');
            const std::string text = "<e v='" + a + "&amp;" + b + "&" + a + "' w=\"" + a + "\">" + a + "&lt;" + b +
                                     " & " + b + "&quot;</e><f>" + a + "</f>" + a + "&gt;&lt;";
            XmlNode* root = Qel_XmlParse(text.data(), text.size());
            ASSERT_NE(root, nullptr) << text;
            // When before is 0, <f></f> has no text child and dumps as a bare f.
            const std::string f = before ? "f(\"" + a + "\")" : "f";
            // In v, &amp; decodes and the lone '&' before the a's stays. In the text, " & " stays
            // as written. The trailing top-level text decodes "&gt;&lt;" to "><".
            EXPECT_EQ(Dump(root), "ROOT(e{v=" + a + "&" + b + "&" + a + ",w=" + a + "}(\"" + a + "<" + b + " & " + b +
                                      "\"\") " + f + " \"" + a + "><\")")
                << text;
            Qel_XmlFreeNode(root);
        }
}

// Nested(3) gives "<e><e><e></e></e></e>".
std::string Nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "<e>";
    for (int i = 0; i < depth; ++i) s += "</e>";
    return s;
}

TEST(Markup, NestingIsLimited) {
    // A document exactly XML_MAX_DEPTH deep both parses and writes.
    XmlNode* root = Qel_XmlParseString(Nested(XML_MAX_DEPTH).c_str());
    ASSERT_NE(root, nullptr);
    char* text = Qel_XmlWriteNode(root->element->children.head);
    ASSERT_NE(text, nullptr);
    Qel_XmlFreeString(text);

    // One level more: refused with a line, and a hostile depth does not reach the stack.
    for (int depth : {XML_MAX_DEPTH + 1, 100000}) {
        LogCapture capture;
        EXPECT_EQ(Qel_XmlParseString(Nested(depth).c_str()), nullptr);
        EXPECT_NE(capture.Take().find("elements nested deeper than 512 levels"), std::string::npos);
    }

    // A tree built by code beyond the limit is refused by the writer, and freed.
    XmlNode* top = Qel_XmlNewNode(XML_ELEMENT);
    Qel_XmlSetString(&top->text, "e");
    XmlNode* at = top;
    for (int i = 0; i < 100000; ++i) {
        XmlNode* child = Qel_XmlNewNode(XML_ELEMENT);
        Qel_XmlSetString(&child->text, "e");
        Qel_XmlAppendChild(at, child);
        at = child;
    }
    LogCapture capture;
    EXPECT_EQ(Qel_XmlWriteNode(top), nullptr);
    EXPECT_NE(capture.Take().find("Qel_XmlWriteNode: elements nested deeper than 512"), std::string::npos);
    // The tree that was too deep to write must still free, and the first parse's root is freed
    // last.
    Qel_XmlFreeNode(top);
    Qel_XmlFreeNode(root);
}

XmlNode* Element(const char* name) {
    XmlNode* e = Qel_XmlNewNode(XML_ELEMENT);
    Qel_XmlSetString(&e->text, name);
    return e;
}

// Attributes are appended in call order, and the writer keeps that order, so type is written
// before size.
void AddAttribute(XmlNode* e, const char* name, const char* value) {
    XmlListItem* a = Qel_XmlNewListItem();
    Qel_XmlSetString(&a->name, name);
    Qel_XmlSetString(&a->value, value);
    Qel_XmlAppendAttribute(e, a);
}

// Attributes are written double-quoted, an element without children closes with " />", and a text
// child is written as it stands.
TEST(Markup, WriterShape) {
    XmlNode* a = Element("sval");
    AddAttribute(a, "type", "array");
    AddAttribute(a, "size", "2");
    XmlNode* b = Element("sval");
    AddAttribute(b, "type", "int");
    Qel_XmlAppendChild(a, b);
    XmlNode* t = Qel_XmlNewNode(XML_TEXT);
    Qel_XmlSetString(&t->text, "x");
    Qel_XmlAppendChild(a, t);
    char* text = Qel_XmlWriteNode(a);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "<sval type=\"array\" size=\"2\"><sval type=\"int\" />x</sval>");
    Qel_XmlFreeString(text);
    // Only elements are written.
    EXPECT_EQ(Qel_XmlWriteNode(t), nullptr);
    EXPECT_EQ(Qel_XmlWriteNode(nullptr), nullptr);
    Qel_XmlFreeNode(a);
}

// Each value is put into an attribute and a text, written, parsed again, and must come back byte
// for byte. The empty value skips the text check, because an empty text leaves no child node.
TEST(Markup, EveryValueSurvivesWriteAndParse) {
    const char* values[] = {"a\"b", "<tag>", "&amp; & &lt;", "it's", "", "line\nfeed\ttab", "]]>", "\xE9\xFF"};
    for (const char* v : values) {
        XmlNode* e = Element("v");
        AddAttribute(e, "val", v);
        XmlNode* t = Qel_XmlNewNode(XML_TEXT);
        Qel_XmlSetString(&t->text, v);
        Qel_XmlAppendChild(e, t);
        char* text = Qel_XmlWriteNode(e);
        ASSERT_NE(text, nullptr);
        XmlNode* root = Qel_XmlParseString(text);
        ASSERT_NE(root, nullptr) << text;
        const XmlNode* back = root->element->children.head;
        ASSERT_NE(back, nullptr);
        // The parsed copy sits under ROOT, so the written element is ROOT's first child.
        EXPECT_STREQ(back->element->attributes.head->value, v) << text;
        if (*v) {
            ASSERT_NE(back->element->children.head, nullptr);
            EXPECT_STREQ(back->element->children.head->text, v) << text;
        }
        Qel_XmlFreeString(text);
        Qel_XmlFreeNode(root);
        Qel_XmlFreeNode(e);
    }
    // The quote the writer would otherwise leave raw comes out as an entity.
    XmlNode* e = Element("a");
    AddAttribute(e, "x", "a\"b");
    char* text = Qel_XmlWriteNode(e);
    EXPECT_STREQ(text, "<a x=\"a&quot;b\" />");
    Qel_XmlFreeString(text);
    Qel_XmlFreeNode(e);
}

// Written back, a parsed document matches its source exactly: attributes double-quoted, entities
// escaped again, the comment and the processing instruction kept, and the empty element written as
// <c />.
TEST(Markup, ParsedDocumentWritesBack) {
    const char* doc = "<a x=\"1\"><!--c--><b y=\"&lt;\">t &amp; u</b><?p q?><c /></a>";
    XmlNode* root = Qel_XmlParseString(doc);
    ASSERT_NE(root, nullptr);
    char* text = Qel_XmlWriteNode(root->element->children.head);
    EXPECT_STREQ(text, doc);
    Qel_XmlFreeString(text);
    Qel_XmlFreeNode(root);
}

// Parsing books bytes to XML_MEM_TAG, and the written string is returned by Qel_XmlFreeString.
// After the tree is freed, the tag reads the same as before.
TEST(Markup, TreeIsBookedToItsMemoryTag) {
    int64_t before = Int_GetTagMem(XML_MEM_TAG);
    XmlNode* root = Qel_XmlParseString("<a x='1'><b>text</b></a>");
    ASSERT_NE(root, nullptr);
    EXPECT_GT(Int_GetTagMem(XML_MEM_TAG), before);
    char* text = Qel_XmlWriteNode(root);
    Qel_XmlFreeString(text);
    Qel_XmlFreeNode(root);
    EXPECT_EQ(Int_GetTagMem(XML_MEM_TAG), before);
}

// A parsed document holds its records in blocks of its own; what calls link
// into it from the heap, and what they replace, still balances the books.
TEST(Markup, ParsedTreeEditedThroughTheCallsBalancesItsBooks) {
    const int64_t before = Int_GetTagMem(XML_MEM_TAG);
    XmlNode* root = Qel_XmlParseString("<a x='1'><b>t</b><c/></a>");
    ASSERT_NE(root, nullptr);
    XmlNode* a = root->element->children.head;
    Qel_XmlSetString(&a->text, "renamed");
    Qel_XmlSetString(&a->element->attributes.head->value, "2");
    AddAttribute(a, "y", "3");
    XmlNode* added = Element("d");
    AddAttribute(added, "z", "4");
    Qel_XmlAppendChild(a, added);
    // A parsed child taken out and freed alone, before its document.
    XmlNode* c = a->element->children.head->next;
    // The child c is <c/>, between <b> and the appended <d>, so both neighbours exist when it is
    // unlinked by hand.
    c->prev->next = c->next;
    c->next->prev = c->prev;
    Qel_XmlFreeNode(c);
    char* text = Qel_XmlWriteNode(a);
    EXPECT_STREQ(text, "<renamed x=\"2\" y=\"3\"><b>t</b><d z=\"4\" /></renamed>");
    Qel_XmlFreeString(text);
    // A parsed string freed alone goes with its document.
    Qel_XmlFreeString(a->element->children.head->text);
    Qel_XmlFreeNode(root);
    EXPECT_EQ(Int_GetTagMem(XML_MEM_TAG), before);
}

// A large tree touches thousands of pages; the next parse finds them again
// instead of fresh ones, and the books count them free in between.
TEST(Markup, ALargeDocumentsBlocksServeTheNextParse) {
    std::string text = "<a>";
    size_t elements = 0;
    // Lines are added until the text reaches 1 << 20 bytes, and elements counts them. Each line is
    // one <b> element followed by a "\n" text.
    for (; text.size() < (size_t{1} << 20); ++elements) text += "<b c='1'>x</b>\n";
    text += "</a>";
    Int_ReleaseKeptMem();
    const int64_t before = Int_GetTagMem(XML_MEM_TAG);
    XmlNode* root = Qel_XmlParse(text.data(), text.size());
    ASSERT_NE(root, nullptr);
    Qel_XmlFreeNode(root);
    EXPECT_EQ(Int_GetTagMem(XML_MEM_TAG), before);
    // After the free, the kept blocks must hold at least four times the text's size, and the
    // second parse must use all of them, leaving 0 kept.
    EXPECT_GE(Int_GetKeptMem(), int64_t(4 * text.size())) << "the blocks it filled are kept";
    root = Qel_XmlParse(text.data(), text.size());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Int_GetKeptMem(), 0) << "and serve the next parse of the size";
    size_t children = 0;
    for (const XmlNode* c = root->element->children.head->element->children.head; c; c = c->next) ++children;
    // Each <b> is followed by its "\n" text node, so <a> has twice as many children as there are
    // elements.
    EXPECT_EQ(children, 2 * elements) << "the whole tree, each element with its line end";
    Qel_XmlFreeNode(root);
    Int_ReleaseKeptMem();
    EXPECT_EQ(Int_GetKeptMem(), 0);
}

TEST(Markup, NulInsideTheTextEndsTheString) {
    // Strings are freed by their length, so each must be booked at that length.
    const int64_t before = Int_GetTagMem(XML_MEM_TAG);
    // Each nul cuts the string it falls in: a\0b names a, x\0y names x, and '1\0 2' gives 1. The
    // texts t\0u and c\0d give t and c, yet the parse still runs over the whole length.
    const char text[] = "<a\0b x\0y='1\0 2'>t\0u<![CDATA[c\0d]]></a\0b>";
    XmlNode* root = Qel_XmlParse(text, sizeof text - 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Dump(root), "ROOT(a{x=1}(\"t\" \"c\"))");
    Qel_XmlFreeNode(root);
    EXPECT_EQ(Int_GetTagMem(XML_MEM_TAG), before);
}

TEST(Markup, SetStringReplacesAndFreeingNullIsReported) {
    char* slot = nullptr;
    // Qel_XmlSetString returns 1 each time. After "two" replaces "one", only "two" is left for the
    // single free below.
    EXPECT_EQ(Qel_XmlSetString(&slot, "one"), 1);
    EXPECT_EQ(Qel_XmlSetString(&slot, "two"), 1);
    EXPECT_STREQ(slot, "two");
    Qel_XmlFreeString(slot);
    LogCapture capture;
    Qel_XmlFreeString(nullptr);
    // Freeing null logs an S_FreeMem line rather than returning quietly.
    EXPECT_NE(capture.Take().find("S_FreeMem: Trying to free NULL pointer, len"), std::string::npos);
}

// An element node comes with an empty element record. A comment node has neither a record nor a
// text, and a fresh list item has a null name. Freeing e takes the item and the comment appended
// to it as well.
TEST(Markup, NewNodes) {
    XmlNode* e = Qel_XmlNewNode(XML_ELEMENT);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->element, nullptr);
    EXPECT_EQ(e->element->children.head, nullptr);
    XmlNode* t = Qel_XmlNewNode(XML_COMMENT);
    EXPECT_EQ(t->element, nullptr);
    EXPECT_EQ(t->text, nullptr);
    XmlListItem* item = Qel_XmlNewListItem();
    EXPECT_EQ(item->name, nullptr);
    Qel_XmlAppendAttribute(e, item);
    Qel_XmlAppendChild(e, t);
    Qel_XmlFreeNode(e);
}

}  // namespace
