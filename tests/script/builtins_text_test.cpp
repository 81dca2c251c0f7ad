/*
 * Tests the script's text builtins: formatted output to a string, a file handle or the log, the
 * XML and query codecs, text page loading, and compiled regular expressions. Most cases drive a
 * builtin directly through a BuiltinCaller bound to a ScriptTestContext. The last test assembles a
 * story that links the same calls by name. Regular expression ids are entries of the context's
 * regexpTable and stay valid until SE_RegFree or the story's end. TestSystemState swaps the global
 * g_SystemState, so it must be constructed before any call that reads clock, language or debug
 * flags.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/general.h"
#include "base/table.h"
#include "script/arrays.h"
#include "script/builtins_strings.h"
#include "script/builtins_text.h"
#include "script/loader.h"
#include "script/textfiles.h"
#include "script/textpages.h"
#include "support/builtin_call.h"
#include "support/gamefolder.h"
#include "support/logcapture.h"
#include "support/script_run.h"
#include "support/story.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// Points the system settings at a record of the test's own while it lives.
class TestSystemState {
public:
    // Keeps the previous pointer and installs its own record; the destructor puts the old pointer
    // back, so nested instances must end in reverse order of creation.
    TestSystemState() : saved_(g_SystemState) { g_SystemState = &state; }
    ~TestSystemState() { g_SystemState = saved_; }
    SystemState state{};

private:
    SystemState* saved_;
};

// --- formatted text ---

TEST(TextCalls, SPrintfFormatsTheValuesAfterTheFormat) {
    ScriptTestContext ctx;
    BuiltinCaller call(ctx.get());
    // Each directive takes the next value in order; "%5.1f" pads the number to five characters.
    EXPECT_EQ(call.Text(SE_SPrintf, {VText("%d-%s|%5.1f"), VInt(5), VText("ab"), VFloat(2.25)}), "5-ab|  2.2");
    // Directives with no value left read as 0 for %d and as "<invalid>" for %s, rather than
    // failing.
    EXPECT_EQ(call.Text(SE_SPrintf, {VText("%d %s")}), "0 <invalid>");
    // A first argument that is not text gives an empty result, even with values after it.
    EXPECT_EQ(call.Text(SE_SPrintf, {VInt(3)}), "");  // no format
    EXPECT_EQ(call.Text(SE_SPrintf, {}), "");
    // The scratch buffer is given back.
    EXPECT_EQ(ctx->memBytes[13], 0);
}

TEST(TextCalls, VSPrintfTakesTheArrayElements) {
    ScriptTestContext ctx;
    BuiltinCaller call(ctx.get());
    EXPECT_EQ(call.Text(SE_VSPrintf, {VText("%d+%d=%a"), VInts({1, 2, 3})}), "1+2=3");
    ScriptValue untouched{};
    SV_ArrayAlloc(&untouched, 2);  // elements not made yet
    // The two unmade elements and the third, missing one all read as 0.
    EXPECT_EQ(call.Text(SE_VSPrintf, {VText("%d,%d,%d"), untouched}), "0,0,0");
    // A second argument that is not an array supplies no values, so the 7 is not used.
    EXPECT_EQ(call.Text(SE_VSPrintf, {VText("%d,%s"), VInt(7)}), "0,<invalid>");
    EXPECT_EQ(call.Text(SE_VSPrintf, {VText("%d")}), "0");
}

TEST(TextCalls, FPrintfWritesToAnOpenHandle) {
    TempGameFolder folder;
    ScriptTestContext ctx;
    BuiltinCaller call(ctx.get());
    QelFile* f = Qel_fopen("out.txt", "wb", 0);
    ASSERT_NE(f, nullptr);
    // The builtin looks the handle up in fileTable instead of taking the file pointer; its result
    // is the byte count written, 6 for "n=007\n".
    uint32_t handle = Qel_TableAdd(ctx->fileTable, reinterpret_cast<uintptr_t>(f));
    EXPECT_EQ(call.Int(SE_FPrintf, {VInt(static_cast<int32_t>(handle)), VText("n=%03d\n"), VInt(7)}), 6);
    // Once removed, the same handle is unknown, which is why the second call below returns 0 and
    // logs.
    Qel_TableRemove(ctx->fileTable, handle);
    Qel_fclose(f);
    std::vector<uint8_t> bytes = folder.Read("out.txt");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "n=007\n");

    LogCapture capture;
    EXPECT_EQ(call.Int(SE_FPrintf, {VInt(static_cast<int32_t>(handle)), VText("x%d"), VInt(1)}), 0);
    EXPECT_THAT(capture.Take(),
                HasSubstr("SE_FPrintf(x%d): trying to write to nonexisting filehandle " + std::to_string(handle)));
}

TEST(TextCalls, DprintfLogsTaskAndGameClock) {
    TestSystemState sys;
    // The clock is logged in thousandths, so 12045 shows as "12.045" after the task id.
    sys.state.gameClock = 12045;
    ScriptTestContext ctx;
    BuiltinCaller call(ctx.get());
    LogCapture capture;
    EXPECT_EQ(call.Int(SE_Dprintf, {VText("hit %d"), VInt(3)}), 0);
    EXPECT_EQ(call.Int(SE_XDprintf, {VText("again")}), 0);
    std::string log = capture.Take();
    std::string id = std::to_string(call.task->id);
    EXPECT_THAT(log, HasSubstr(id + ":12.045: hit 3"));
    EXPECT_THAT(log, HasSubstr(id + ":12.045: again"));
}

TEST(TextCalls, DMprintfLogsOnlyWhenEveryMaskBitIsSet) {
    TestSystemState sys;
    // With flags 0x4, mask 0x4 is shown, mask 0x6 also needs bit 0x2 and is hidden, and mask 0 is
    // always shown.
    sys.state.debugFlags = 0x4;
    ScriptTestContext ctx;
    BuiltinCaller call(ctx.get());
    LogCapture capture;
    EXPECT_EQ(call.Int(SE_DMprintf, {VInt(0x4), VText("shown %d\n"), VInt(1)}), 0);
    EXPECT_EQ(call.Int(SE_XDMprintf, {VInt(0x6), VText("hidden\n")}), 0);
    EXPECT_EQ(call.Int(SE_DMprintf, {VInt(0), VText("always %s\n"), VText("x")}), 0);
    std::string log = capture.Take();
    EXPECT_THAT(log, HasSubstr("shown 1"));
    EXPECT_THAT(log, HasSubstr("always x"));
    EXPECT_THAT(log, Not(HasSubstr("hidden")));
}

// --- codecs ---

// A page of any number names its file exactly, past a word's range too.
TEST(TextCalls, LoadTextPageOfTheLastPages) {
    TempGameFolder folder;
    TestSystemState sys;
    sys.state.languageId = 44;
    ScriptTestContext ctx;
    BuiltinCaller call(ctx.get());
    folder.Write("T/2147527647.txt", "3 \"far\"\n");  // 44 * 1000 + INT32_MAX
    EXPECT_EQ(call.Int(SE_LoadTextPage, {VInt(INT32_MAX)}), 1);
    const ScriptValue* far = SB_FindTextInTable(ctx->languages[44], INT32_MAX, 3);
    ASSERT_NE(far, nullptr);
    EXPECT_STREQ(SV_GetString(far), "far");
    // No file exists for this page, so loading reports 0 even with the language given explicitly.
    EXPECT_EQ(call.Int(SE_LoadTextPage, {VInt(INT32_MAX - 1), VInt(44)}), 0);
    EXPECT_EQ(call.Int(SE_LoadTextPage, {VInt(INT32_MAX), VInt(998)}), 0);
    // Frees the loaded text tables before the context ends.
    SB_FreeTexts(ctx.get());
}

TEST(TextCalls, Codecs) {
    ScriptTestContext ctx;
    BuiltinCaller call(ctx.get());
    EXPECT_EQ(call.Text(SE_StringXMLEscape, {VText("a<\"b\">&c")}), "a&lt;&quot;b&quot;&gt;&amp;c");
    // Control characters become two-digit numeric references and "%u00e9" becomes its UTF-8 bytes.
    EXPECT_EQ(call.Text(SE_StringXMLEncode, {VText("a<b\n\x05%u00e9")}), "a&lt;b&#10;&#05;\xc3\xa9");
    // '+' becomes a space, "%41" becomes 'A' and "%%" a single '%'.
    EXPECT_EQ(call.Text(SE_StringXMLQueryDecode, {VText("a+b%41%%")}), "a bA%");
    // Both the "%u" escape and the lone byte 0xe9 come out as the same two UTF-8 bytes.
    EXPECT_EQ(call.Text(SE_StringXMLQueryToUTF8, {VText("%u00e9+\xe9")}), "\xc3\xa9 \xc3\xa9");
    EXPECT_EQ(call.Text(SE_StringXMLEncode, {VInt(5)}), "");
    EXPECT_EQ(ctx->memBytes[13], 0);
}

// --- regular expressions ---

class RegexCalls : public testing::Test {
protected:
    // Each helper wraps one regular expression builtin; an id of 0 means compiling failed.
    int32_t Comp(const char* pattern) { return call.Int(SE_RegComp, {VText(pattern)}); }
    int32_t Exec(int32_t id, ScriptValue s) { return call.Int(SE_RegExec, {VInt(id), s}); }
    std::string Sub(int32_t id, const char* tmpl) { return call.Text(SE_RegSub, {VInt(id), VText(tmpl)}); }
    std::string Global(int32_t id, const char* s, const char* tmpl) {
        return call.Text(SE_RegSubGlobal, {VInt(id), VText(s), VText(tmpl)});
    }
    ScriptTestContext ctx;
    BuiltinCaller call{ctx.get()};
};

TEST_F(RegexCalls, MatchAndSubstitute) {
    int32_t id = Comp("a(b+)c");
    ASSERT_GT(id, 0);
    EXPECT_EQ(Exec(id, VText("xabbcx")), 1);
    // The subject was a DSTRING released with the call's arguments: the
    // expression reads its own copy.
    EXPECT_EQ(Sub(id, "[&|\\1|\\&]"), "[abbc|bb|&]");
    EXPECT_EQ(Sub(id, "\\2<"), "<");       // a group that took no part
    EXPECT_EQ(Sub(id, "end\\"), "end\\");  // a template ending in '\'
    // A failed search leaves the last match.
    EXPECT_EQ(Exec(id, VText("zzz")), 0);
    EXPECT_EQ(Sub(id, "&"), "abbc");
    EXPECT_EQ(call.Int(SE_RegFree, {VInt(id)}), 0);
    EXPECT_EQ(Qel_TableGetCount(ctx->regexpTable), 0u);
}

TEST_F(RegexCalls, SubstituteBeforeAnyMatchIsEmpty) {
    int32_t id = Comp("q");
    EXPECT_EQ(Sub(id, "<&>"), "<>");
    call.Int(SE_RegFree, {VInt(id)});
}

TEST_F(RegexCalls, GlobalSubstitution) {
    int32_t id = Comp("a(b+)c");
    // "ac" has no 'b' and does not match; only the substituted matches are joined, and text
    // between them is dropped.
    EXPECT_EQ(Global(id, "abc-abbc-ac", "<\\1>"), "<b><bb>");
    EXPECT_EQ(Sub(id, "&"), "abbc");  // the last match of the global run
    EXPECT_EQ(Global(id, "none", "<&>"), "");
    call.Int(SE_RegFree, {VInt(id)});

    // An expression that matches the empty text moves on one byte each time.
    id = Comp("x*");
    // Trace: an empty match before 'a', "xx" at offset 1, an empty match before 'b', and one at
    // the end give four pieces.
    EXPECT_EQ(Global(id, "axxb", "[&]"), "[][xx][][]");
    call.Int(SE_RegFree, {VInt(id)});
}

TEST_F(RegexCalls, UnknownIdsAndBadPatterns) {
    LogCapture capture;
    EXPECT_EQ(Comp("a("), 0);
    EXPECT_EQ(call.Int(SE_RegComp, {VInt(1)}), 0);
    // Drops the errors logged by the bad patterns so later output starts clean.
    capture.Take();
    EXPECT_EQ(Exec(77, VText("a")), 0);
    EXPECT_EQ(Sub(77, "&"), "");
    EXPECT_EQ(Global(77, "a", "&"), "");
    EXPECT_EQ(call.Int(SE_RegFree, {VInt(77)}), 0);
    int32_t id = Comp("a");
    EXPECT_EQ(Exec(id, VInt(3)), 0);  // no text
    call.Int(SE_RegFree, {VInt(id)});
    // A freed id is unknown again and behaves as 77 did.
    EXPECT_EQ(Exec(id, VText("a")), 0);  // freed
}

TEST_F(RegexCalls, FreedWithTheStory) {
    int32_t id = Comp("b+");
    ASSERT_GT(id, 0);
    EXPECT_EQ(Exec(id, VText("abbb")), 1);
    // The story's end frees what the script left (the leak checker watches).
    SB_FreeLocation(ctx.get());
    // The caller's task went with the story and must not be used afterwards.
    call.task = nullptr;  // freed with the story
    EXPECT_EQ(Qel_TableGetCount(ctx->regexpTable), 0u);
}

}  // namespace

// --- end to end: calls linked by name from an assembled story ---

namespace {

// Each call pushes its arguments last first, then a count constant, then "sys" with the builtin's
// name; "Re" compiles, matches a dynamic string and substitutes, leaving its expression compiled.
const char* kTextStory = R"(
    end
.func "Fmt" need 8
    pushw 7
    pushs "ab"
    pushs "%s=%03d"
    c3
    sys "SE_SPrintf"
    ret
.func "Encode" need 8
    pushs "a<b"
    c1
    sys "SE_StringXMLEncode"
    ret
.func "Re" need 16
    pushs "a(b+)c"
    c1
    sys "SE_RegComp"
    pushds "xabbcx"
    getl 2
    c2
    sys "SE_RegExec"
    pop
    pushs "<\\1>"
    getl 2
    c2
    sys "SE_RegSub"
    setl 2
    pop
    ret
)";

TEST(TextStory, CallsByName) {
    StoryRunner r;
    ASSERT_TRUE(r.Load(kTextStory));
    // Each function's single answer is compared in its quoted form.
    for (auto [fn, expected] : {std::pair{"Fmt", "\"ab=007\""}, {"Encode", "\"a&lt;b\""}, {"Re", "\"<bb>\""}}) {
        r.answers.clear();
        EXPECT_EQ(r.Start(0, fn, {}, 3), 1);
        EXPECT_EQ(r.Only(), expected) << fn;
    }
    // The expression "Re" left compiled is freed with the story.
    EXPECT_EQ(Qel_TableGetCount(r.ctx()->regexpTable), 1u);
}

}  // namespace
