/*
 * Loads numbered texts from text files, saves every language's text pages into one binary save
 * file and reads them back, and expands `{page,id}` references inside texts. A text file is parsed
 * line by line into id and text pairs, which SB_LoadText links into an import list for
 * SB_MergeTextPage. The save file holds a start cookie, the slot count, then for each language
 * slot its page count and for each page its id, entry count and id, length and bytes of every
 * entry, with all integers big-endian, then an end cookie. SB_ConvertFormatString expands
 * references recursively, bounded in depth, reference count and output bytes.
 */
#include "script/textfiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/general.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/table.h"
#include "script/context.h"
#include "script/memory.h"
#include "script/textpages.h"
#include "script/values.h"

namespace {

constexpr char kSaveCookie[4] = {'T', 'S', 'A', 'V'};
constexpr char kSaveEndCookie[4] = {'/', 'T', 'S', 'A'};
// Largest text length a save file may declare for one entry; a larger declared length fails the
// load.
constexpr uint32_t kMaxTextBytes = 0x7ffffff0u;

// Slots run from 0 to SE_LANGUAGE_SLOTS - 1 and index ctx->languages.
bool ValidLanguage(int32_t language) { return language >= 0 && language < SE_LANGUAGE_SLOTS; }

// ------------------------------------------------------------ text files

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One quoted part from just after its opening quote: escapes and remarks
// resolved into `out`. Stops after the closing quote, or at an unescaped line
// feed (which ends the text), or at the end. Returns the position reached
// and whether a closing quote ended it.
size_t QuotedPart(const std::vector<char>& b, size_t p, std::string& out, bool* closed) {
    *closed = false;
    // Text between '(' and ')' is a remark and is dropped; inside a remark a quote does not close
    // the part, and an escaped '(' outside one is kept as a plain character.
    bool remark = false;
    while (p < b.size()) {
        char c = b[p];
        // The line feed is not consumed, so the caller's LineEnd stops on it.
        if (c == '\n') return p;
        ++p;
        if (remark) {
            if (c == ')') remark = false;
            continue;
        }
        if (c == '"') {
            *closed = true;
            return p;
        }
        if (c == '(') {
            remark = true;
            continue;
        }
        // A backslash as the very last byte is kept as it is.
        if (c != '\\' || p >= b.size()) {
            out += c;
            continue;
        }
        char d = b[p++];
        switch (d) {
            case 'n': out += '\n'; break;
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default:
                // Octal digits are read greedily, summed within 16 bits, and only the low byte is
                // emitted: "\101" gives 65, an 'A'.
                if (d >= '0' && d <= '7') {
                    uint32_t v = static_cast<uint32_t>(d - '0');
                    while (p < b.size() && b[p] >= '0' && b[p] <= '7')
                        v = (v * 8 + static_cast<uint32_t>(b[p++] - '0')) & 0xffff;
                    out += static_cast<char>(v & 0xff);
                } else {
                    // Any other escaped character stands for itself, so `\"` puts a quote into the
                    // text without closing the part.
                    out += d;
                }
        }
    }
    return p;
}

// Position of the next line feed, or the buffer size when none follows.
size_t LineEnd(const std::vector<char>& b, size_t p) {
    while (p < b.size() && b[p] != '\n') ++p;
    return p;
}

// One id with its resolved text, collected in file order; duplicate ids are all kept.
struct ParsedText {
    int32_t id;
    std::string text;
};

// A line is read as optional blanks, a decimal id, then anything up to the first quote, whose
// quoted parts form the text. Lines starting with '#' or '//', lines without digits or with id 0,
// and lines with no quote are skipped.
std::vector<ParsedText> ParseTextFile(const std::vector<char>& b) {
    std::vector<ParsedText> texts;
    size_t p = 0;
    while (p < b.size()) {
        while (p < b.size() && IsBlank(b[p])) ++p;
        size_t end = LineEnd(b, p);
        bool comment = p < end && (b[p] == '#' || (b[p] == '/' && p + 1 < end && b[p + 1] == '/'));
        uint64_t id = 0;
        bool digits = false;
        for (; !comment && p < end && b[p] >= '0' && b[p] <= '9'; ++p) {
            digits = true;
            // The id is clamped while it is read, so an overlong number cannot overflow:
            // "99999999999" becomes 2147483647.
            id = std::min<uint64_t>(id * 10 + static_cast<uint64_t>(b[p] - '0'), 0x7fffffff);
        }
        size_t quote = p;
        while (quote < end && b[quote] != '"') ++quote;
        if (comment || !digits || id == 0 || quote >= end) {
            // Moves past the line feed; on the last line it passes the buffer size and ends the
            // loop.
            p = end + 1;
            continue;
        }
        ParsedText t{static_cast<int32_t>(id), {}};
        bool closed;
        p = QuotedPart(b, quote + 1, t.text, &closed);
        // A closing quote may be followed, over blanks and line breaks, by
        // another quoted part of the same text.
        while (closed) {
            size_t q = p;
            while (q < b.size() && (IsBlank(b[q]) || b[q] == '\n')) ++q;
            if (q >= b.size() || b[q] != '"') break;
            p = QuotedPart(b, q + 1, t.text, &closed);
        }
        texts.push_back(std::move(t));
        // Whatever follows the last quoted part on its line is ignored.
        p = LineEnd(b, p) + 1;
    }
    return texts;
}

// Appends the file in 16 KiB chunks until a read comes back short; it returns true in every case.
bool ReadWhole(QelFile* f, std::vector<char>& out) {
    char chunk[1 << 14];
    for (;;) {
        size_t got = Qel_fread(f, 1, sizeof chunk, chunk);
        out.insert(out.end(), chunk, chunk + got);
        if (got < sizeof chunk) return true;
    }
}

// ------------------------------------------------------- text save file

struct Out {
    // The whole save file is built here in memory and then written with a single block write.
    std::vector<uint8_t> bytes;
    void U32(uint32_t v) {
        // Most significant byte first.
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        bytes.insert(bytes.end(), b, b + 4);
    }
    void Raw(const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
};

struct In {
    QelFile* file;
    // A zero-byte read succeeds without touching the file, so entries with empty texts load.
    bool Read(void* p, size_t n) { return n == 0 || Qel_fread(file, 1, n, p) == n; }
    bool U32(uint32_t& v) {
        uint8_t b[4];
        if (!Read(b, 4)) return false;
        v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        return true;
    }
    bool Cookie(const char c[4]) {
        char b[4];
        return Read(b, 4) && std::memcmp(b, c, 4) == 0;
    }
};

// For example, name "slot1" gives "tc\slot1.txc" and a null name gives "tc\.txc"; the path is cut
// at 511 bytes.
std::string SaveFileName(const char* name) {
    char path[512];
    std::snprintf(path, sizeof path, "tc\\%s.txc", name ? name : "");
    return path;
}

// A page record without entries is written with a count of 0. Each text is written without a
// terminator. Only string-table and dynamic-string values carry bytes; an entry of any other tag
// is saved as an empty text.
void PutPage(SE_Context* ctx, Out& o, uint32_t pageId, const SB_TextPage* page) {
    uint32_t count = page && page->entries ? page->count : 0;
    o.U32(pageId);
    o.U32(count);
    for (uint32_t i = 0; i < count; ++i) {
        const SB_TextEntry& e = page->entries[i];
        const char* text = "";
        uint32_t length = 0;
        if (e.text.tag == VARTYPE_STRING) {
            text = SB_String(ctx, e.text.u);
            length = static_cast<uint32_t>(std::strlen(text));
        } else if (e.text.tag == VARTYPE_DSTRING && e.text.dstring && e.text.dstring->text) {
            text = e.text.dstring->text;
            length = e.text.dstring->length;
        }
        o.U32(static_cast<uint32_t>(e.id));
        o.U32(length);
        o.Raw(text, length);
    }
}

// Reads one page into a new record; null when the file is cut short.
SB_TextPage* ReadPage(SE_Context* ctx, In& in, uint32_t count) {
    std::vector<SB_TextEntry> entries;
    std::vector<char> buffer;
    bool ok = true;
    for (uint32_t i = 0; i < count && ok; ++i) {
        uint32_t id, length;
        // A length above kMaxTextBytes fails the page like a short read does.
        ok = in.U32(id) && in.U32(length) && length <= kMaxTextBytes;
        buffer.clear();
        // In pieces: a damaged length ends the file before it costs memory.
        for (size_t left = ok ? length : 0; left && ok;) {
            size_t piece = std::min<size_t>(left, 1u << 16);
            size_t at = buffer.size();
            buffer.resize(at + piece);
            ok = in.Read(buffer.data() + at, piece);
            left -= piece;
        }
        if (!ok) break;
        SB_TextEntry e{};
        e.id = static_cast<int32_t>(id);
        SV_AssignBytes(&e.text, buffer.data(), length);
        entries.push_back(e);
    }
    // The page record is allocated only after every entry has been read, so a cut file never
    // leaves a half-filled page.
    auto* page = ok ? SB_AllocRecord<SB_TextPage>(ctx, SE_MEMCAT_TEXT_PAGES) : nullptr;
    SB_TextEntry* run = nullptr;
    if (page && !entries.empty()) {
        run = static_cast<SB_TextEntry*>(
            SB_Alloc(ctx, SE_MEMCAT_TEXT_PAGES, SE_MEM_ZERO, entries.size() * sizeof(SB_TextEntry)));
        if (!run) {
            SB_FreeRecord(ctx, SE_MEMCAT_TEXT_PAGES, page);
            page = nullptr;
        }
    }
    // On any failure the texts assigned so far are released before returning null.
    if (!page) {
        for (SB_TextEntry& e : entries) SV_Release(&e.text);
        return nullptr;
    }
    // Look-ups search the run by id: a file not written in order still works.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SB_TextEntry& a, const SB_TextEntry& b) { return a.id < b.id; });
    // The values are copied bitwise into the run, which then holds them; the vector is dropped
    // without releasing them.
    if (run) std::memcpy(run, entries.data(), entries.size() * sizeof(SB_TextEntry));
    page->count = static_cast<uint32_t>(entries.size());
    page->entries = run;
    return page;
}

// Releases every text, then the entry run, then the record.
void FreePage(SE_Context* ctx, SB_TextPage* page) {
    if (page->entries) {
        for (uint32_t i = 0; i < page->count; ++i) SV_Release(&page->entries[i].text);
        SB_Free(ctx, SE_MEMCAT_TEXT_PAGES, page->entries, size_t{page->count} * sizeof(SB_TextEntry));
    }
    SB_FreeRecord(ctx, SE_MEMCAT_TEXT_PAGES, page);
}

// ------------------------------------------------------ text references

int32_t Number(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
    // At most one sign is taken; whitespace between the sign and the digits ends the number.
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t v = 0;
    // Digits are capped at 2^31 so "-2147483648" still fits after negation, and larger values
    // clamp: "+99999999999" gives 2147483647, while text without digits gives 0.
    for (; p < end && *p >= '0' && *p <= '9'; ++p) v = std::min<int64_t>(v * 10 + (*p - '0'), 0x80000000LL);
    v = negative ? -v : v;
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One expansion's output and what it may still spend.
struct Expansion {
    std::string out;
    // References expanded so far, counted against SB_TEXT_REFERENCE_EXPANSIONS.
    int32_t references = 0;
    // Set once a bound is hit; every later append is ignored.
    bool stopped = false;

    // Appends up to the byte bound; false once the expansion has stopped.
    bool Append(const char* from, size_t n) {
        if (stopped) return false;
        // A piece that would pass SB_TEXT_EXPANSION_BYTES goes in only as far as it fits.
        if (out.size() + n > SB_TEXT_EXPANSION_BYTES) return Stop(from, n);
        out.append(from, n);
        return true;
    }
    // Appends what still fits of the piece, marks the expansion stopped and logs the counts; later
    // appends return early, so it logs once.
    bool Stop(const char* from, size_t n) {
        out.append(from, std::min(n, SB_TEXT_EXPANSION_BYTES - out.size()));
        stopped = true;
        Qel_BannerPrintf("SB_ConvertFormatString() stopped after %d text references and %u bytes\n", references,
                         static_cast<unsigned>(out.size()));
        return false;
    }
};

// Looks for the first '{' and the first '}' in the rest; with no such pair in that order,
// including a '}' that comes before the first '{', the rest is copied as it stands. Between the
// braces "page,id" is read: "{12,5}" is replaced by text 5 of page 12 in the current language,
// itself expanded one level deeper.
void Expand(Expansion& e, const char* text, int32_t depth) {
    SE_Context* ctx = g_SEContext;
    // The current language, or 0 when there is no system state.
    int32_t language = g_SystemState ? g_SystemState->languageId : 0;
    const char* rest = text;
    for (;;) {
        const char* open = std::strchr(rest, '{');
        const char* close = std::strchr(rest, '}');
        if (!open || !close || close < open) {
            e.Append(rest, std::strlen(rest));
            return;
        }
        if (!e.Append(rest, static_cast<size_t>(open - rest))) return;
        const char* inner = open + 1;
        // The comma is looked for only between the braces; without one the page is 0 and the
        // braces are kept.
        const char* comma = static_cast<const char*>(std::memchr(inner, ',', static_cast<size_t>(close - inner)));
        int32_t page = comma ? Number(inner, comma) : 0;
        // A text that refers to itself, directly or round a circle, stops
        // being expanded here and keeps the reference.
        if (page == 0 || depth >= SB_TEXT_REFERENCE_DEPTH) {
            if (!e.Append(open, static_cast<size_t>(close + 1 - open))) return;
        } else {
            // Over the reference bound the expansion stops with the output produced so far.
            if (e.references >= SB_TEXT_REFERENCE_EXPANSIONS) {
                e.Stop(open, 0);
                return;
            }
            e.references++;
            int32_t id = Number(comma + 1, close);
            // SB_ReadText logs a banner for a missing table, page or id; the marker text then
            // takes the reference's place.
            const ScriptValue* v = SB_ReadText(ctx, language, page, id);
            bool text = v && (v->tag == VARTYPE_STRING || v->tag == VARTYPE_DSTRING);
            const char* found = text ? SV_GetString(v) : nullptr;
            if (found) {
                // The text may change while it is expanded: expand a copy.
                std::string copy = found;
                Expand(e, copy.c_str(), depth + 1);
            } else {
                e.Append("=TextIDNotFound=", 16);
            }
            // Once a nested expansion has stopped, the outer levels add nothing more.
            if (e.stopped) return;
        }
        rest = close + 1;
    }
}

}  // namespace

// The file number is computed in 64 bits: language 2, page 15 reads "T\2015.txt". Only a failed
// open returns 0; a file with no valid lines still merges an empty list and returns 1, whatever
// the merge returns.
int SB_LoadText(SE_Context* ctx, int32_t page, int32_t language) {
    if (!ctx || !ValidLanguage(language)) {
        Qel_DPrintf(1, "SB_LoadText: no language %d\n", language);
        return 0;
    }
    // Any page a story names gives its file number exactly: past a word's
    // range it is a name no file has.
    char name[64];
    std::snprintf(name, sizeof name, "T\\%lld.txt", static_cast<long long>(language) * 1000 + page);
    QelFile* f = Qel_fopen(name, "rb", 0);
    if (!f) {
        Qel_DPrintf(1, "SB_LoadText: failed to open %s\n", name);
        return 0;
    }
    std::vector<char> bytes;
    ReadWhole(f, bytes);
    Qel_fclose(f);

    std::vector<ParsedText> texts = ParseTextFile(bytes);
    // The records point into the strings of `texts`, which live until this function returns, so
    // they stay valid throughout the merge.
    std::vector<SB_TextImport> records(texts.size());
    SB_TextImportList list{nullptr, nullptr};
    for (size_t i = 0; i < texts.size(); ++i) {
        SB_TextImport& r = records[i];
        r.id = texts[i].id;
        r.text = texts[i].text.c_str();
        r.length = static_cast<uint32_t>(texts[i].text.size());
        r.prev = list.tail;
        r.next = nullptr;
        if (list.tail) list.tail->next = &r;
        else list.head = &r;
        list.tail = &r;
    }
    SB_MergeTextPage(ctx, language, page, &list);
    return 1;
}

// Writes the texts of the global context; failing to open, write or close the file logs an error
// and returns 0.
int SB_SaveAllTexts(const char* name) {
    SE_Context* ctx = g_SEContext;
    std::string path = SaveFileName(name);
    QelFile* f = ctx ? Qel_fopen(path.c_str(), "wb", 0) : nullptr;
    if (!f) {
        Qel_ErrPrintf("SB_SaveAllTexts() Unable to open text save file %s\n", path.c_str());
        return 0;
    }
    Out o;
    o.Raw(kSaveCookie, 4);
    o.U32(SE_LANGUAGE_SLOTS);
    // The count written before each slot's pages is what the table reports for itself.
    for (QelTable* table : ctx->languages) {
        o.U32(Qel_TableGetCount(table));
        // The chains in bucket order are the table's enumeration order, and
        // also reach a page stored under key 0.
        for (uint32_t b = 0; table && table->buckets && b < table->bucketCount; ++b)
            for (const QelTableEntry* e = table->buckets[b]; e; e = e->next)
                PutPage(ctx, o, e->key, reinterpret_cast<const SB_TextPage*>(e->value));
    }
    o.Raw(kSaveEndCookie, 4);
    // Success needs both the whole block written and the close to succeed.
    bool written = Qel_fwriteBlock(f, 1, o.bytes.size(), o.bytes.data()) == o.bytes.size();
    written = Qel_fclose(f) == 0 && written;
    if (!written) {
        Qel_ErrPrintf("SB_SaveAllTexts() Error writing text save file %s\n", path.c_str());
        return 0;
    }
    return 1;
}

// A slot count above SE_LANGUAGE_SLOTS is refused before any slot changes. A slot saved with no
// pages is left as it is in memory. A failure midway keeps the slots already replaced and the
// current slot partly filled, and returns 0.
int SB_LoadAllTexts(SE_Context* ctx, const char* name) {
    std::string path = SaveFileName(name);
    QelFile* f = ctx ? Qel_fopen(path.c_str(), "rb", 0) : nullptr;
    if (!f) {
        Qel_ErrPrintf("SB_LoadAllTexts() Unable to open text save file %s\n", path.c_str());
        return 0;
    }
    In in{f};
    uint32_t slots = 0;
    if (!in.Cookie(kSaveCookie) || !in.U32(slots)) {
        Qel_ErrPrintf("SB_LoadAllTexts() Wrong cookie in save file!\n");
        Qel_fclose(f);
        return 0;
    }
    if (slots > static_cast<uint32_t>(SE_LANGUAGE_SLOTS)) {
        Qel_ErrPrintf("SB_LoadAllTexts() %u language slots in save file, at most %d!\n", slots, SE_LANGUAGE_SLOTS);
        Qel_fclose(f);
        return 0;
    }
    bool ok = true;
    for (uint32_t slot = 0; slot < slots && ok; ++slot) {
        uint32_t pages;
        // A failed read leaves `ok` false, which ends the loop and reaches the error below.
        if (!(ok = in.U32(pages)) || pages == 0) continue;
        // The slot's pages are replaced as a whole.
        SB_FreeTextLanguage(ctx, static_cast<int32_t>(slot));
        QelTable* table = Qel_TableCreate();
        ctx->languages[slot] = table;
        if (!table) {
            ok = false;
            break;
        }
        for (uint32_t k = 0; k < pages && ok; ++k) {
            uint32_t pageId, count;
            SB_TextPage* page = nullptr;
            ok = in.U32(pageId) && in.U32(count) && (page = ReadPage(ctx, in, count)) != nullptr;
            if (!ok) break;
            // When a page id repeats in the file, the later page replaces the earlier, which is
            // freed.
            if (auto* old = reinterpret_cast<SB_TextPage*>(Qel_TableGet(table, pageId))) FreePage(ctx, old);
            // Loading fails only when the set reports failure and the id is still absent from the
            // table; the page is then freed here.
            if (!Qel_TableSet(table, pageId, reinterpret_cast<uintptr_t>(page)) && !Qel_TableFind(table, pageId)) {
                FreePage(ctx, page);
                ok = false;
            }
        }
    }
    // The end cookie is checked only after every slot has been read.
    if (!ok || !in.Cookie(kSaveEndCookie)) {
        Qel_ErrPrintf("SB_LoadAllTexts() Wrong end cookie in save file!\n");
        Qel_fclose(f);
        return 0;
    }
    Qel_fclose(f);
    return 1;
}

// Returns a fresh copy made by Qel_StrDup; a null text gives a copy of an empty string.
char* SB_ConvertFormatString(const char* text) {
    Expansion e;
    if (text) Expand(e, text, 0);
    return Qel_StrDup(e.out.c_str());
}
