/*
 * Reads and writes one tagged file format in two forms: text, with keywords, fields ending in ';',
 * '/' comments and '#' for an empty field, or big-endian binary, with four-byte start and end tags
 * and fixed-width values. Open loads a whole file into memory with a NUL appended for reading, or
 * opens an output file that each Write call emits to at once; Qel_ReaderInit instead reads a
 * caller's NUL-ended buffer of unknown size. Callers walk sections with ReadTag/WriteTag, which
 * look up rows of a tag table and keep a depth count, and move each field with the typed methods.
 * The error flag is sticky: once set, value reads return 0 or null, and Qel_ReaderPlace tells
 * where the cursor stands for messages.
 */
#include "base/vrmfile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "base/file.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/packed.h"
#include "base/strings.h"

// Columns: label, binary start tag, binary end tag, text keyword, id; each id equals its index.
// Rows 0 and 1 have no keyword, so text ReadTag never returns them. The empty last row is the one
// ReadTag returns on error, as rowCount - 1 with the 18 rows Open and Qel_ReaderInit default to.
const VRMTagRow g_VRMBodyTags[18] = {
    {"", "DATA", "/DAT", "", 0},
    {"", "BOB1", "/BOB", "", 1},
    {"Name", "NAME", "/NAM", "NAME:", 2},
    {"Version", "VERS", "/VER", "VER:", 3},
    {"Sound1", "SND1", "/SND", "SOUND:", 4},
    {"Flags", "FLAG", "/FLA", "FLAGS:", 5},
    {"Material1", "MAT1", "/MAT", "MATERIAL:", 6},
    {"Material2", "MAT2", "/MAT", "MATERIAL2:", 7},
    {"Material3", "MAT3", "/MAT", "MATERIAL3:", 8},
    {"Material5", "MAT5", "/MAT", "MATERIAL5:", 9},
    {"Material6", "MAT6", "/MAT", "MATERIAL6:", 10},
    {"Bodies", "BODY", "/BOD", "BODIES:", 11},
    {"Bones", "BONE", "/BON", "BONES:", 12},
    {"Points", "POIN", "/POI", "POINTS:", 13},
    {"Weights", "WEIG", "/WEI", "WEIGHTS:", 14},
    {"Parts", "PART", "/PAR", "PARTS:", 15},
    {"Info", "INFO", "/INF", "INFO:", 16},
    {"", "", "", "", 17},
};

// Row 8, the embedded body, is the row SkipToTag searches for. Rows 10 and 11 are empty, so with
// 12 rows the text scan of ReadTag finds nothing in row 10 and a failed ReadTag returns row 11.
const VRMTagRow g_VRMCutTags[12] = {
    {"", "DATA", "/DAT", "", 0},
    {"", "CUT1", "/CUT", "", 1},
    {"Name", "NAME", "/NAM", "NAME:", 2},
    {"Version", "VERS", "/VER", "VER:", 3},
    {"Path", "PATH", "/PAT", "PATH:", 4},
    {"States", "STAT", "/STA", "STATES:", 5},
    {"Notes", "NOTE", "/NOT", "NOTES:", 6},
    {"Position constraint", "CONS", "/CON", "POSCONSTRAINT:", 7},
    {"Embedded body", "BOB1", "/BOB", "BODY:", 8},
    {"Info", "INFO", "/INF", "INFO:", 9},
    {"", "", "", "", 10},
    {"", "", "", "", 11},
};

// FindName and WriteSceneType stop at the row with an empty name, so it must stay last.
const VRMNameValue g_VRMSceneTypes[4] = {{"SCTYPE_LASER", 0}, {"SCTYPE_COCKPIT", 1}, {"SCTYPE_DOCKING", 2}, {"", 0}};

// The row that SkipToTag looks for: the embedded body of a cut file.
constexpr int SKIP_ROW = 8;

// ---------------------------------------------------------------------------
// Input bounds: with a loaded buffer every read stops at its end; a reader set
// up by Qel_ReaderInit relies on the NUL that ends its text.

static const uint8_t* EndOf(const VRMFile* r) { return (r->base && r->size) ? r->base + r->size : nullptr; }

// Returns 0 both at the end of a loaded buffer and at a NUL byte, so every text loop that stops on
// 0 ends either way.
static int Peek(const VRMFile* r) {
    const uint8_t* end = EndOf(r);
    if (!r->cursor || (end && r->cursor >= end)) return 0;
    return *r->cursor;
}

// Without a known end any count is granted, since the text's NUL is the only bound then.
static bool Has(const VRMFile* r, size_t n) {
    if (!r->cursor) return false;
    const uint8_t* end = EndOf(r);
    return !end || (r->cursor <= end && size_t(end - r->cursor) >= n);
}

// Whether the n bytes of what stand at the cursor, never reading past the
// bytes left: with a known end the compare is bounded by it; without one (a
// text reader set up by Qel_ReaderInit) it stops at the first byte that
// differs, so the NUL that ends the text is never passed.
static bool At(const VRMFile* r, const char* what, size_t n) {
    if (!r->cursor) return false;
    const uint8_t* end = EndOf(r);
    if (end) return r->cursor <= end && size_t(end - r->cursor) >= n && memcmp(r->cursor, what, n) == 0;
    for (size_t i = 0; i < n; ++i) {
        if (r->cursor[i] != uint8_t(what[i])) return false;
    }
    return true;
}

// Stops on the '\n' without taking it, leaving the line end for Qel_ReaderSkip to pass.
static void SkipComment(VRMFile* r) {
    int c;
    while ((c = Peek(r)) != 0 && c != '\n') r->cursor++;
}

// A single '/' starts a comment to the end of the line here, so text fields cannot hold a '/' of
// their own.
void Qel_ReaderSkip(VRMFile* r) {
    for (;;) {
        int c = Peek(r);
        if (c == ' ' || c == '\r' || c == '\n') {
            r->cursor++;
        } else if (c == '\t') {
            // A tab clears lineStart, and from then on Qel_ReaderReadChar no longer skips blanks
            // before each character.
            r->lineStart = 0;
            r->cursor++;
        } else if (c == '/') {
            SkipComment(r);
        } else {
            return;
        }
    }
}

// An empty field ('#' first): everything up to and including the next ';'.
static void SkipEmptyField(VRMFile* r) {
    int c;
    while ((c = Peek(r)) != 0) {
        r->cursor++;
        if (c == ';') break;
    }
}

// The next character of a field, blanks and comments passed; 0 at the end.
static int FieldChar(VRMFile* r) {
    Qel_ReaderSkip(r);
    return Peek(r);
}

// A non-digit maps to 99, above any base used here (2, 10 or 16), so it always comes back as -1.
static int DigitValue(int c, int base) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : 99;
    return d < base ? d : -1;
}

// Text integer: optional '-', then decimal, "0x" hexadecimal or '%' binary
// (no sign with either), up to ';' or the end of the text.
static uint32_t ParseInteger(VRMFile* r) {
    if (FieldChar(r) == '#') {
        SkipEmptyField(r);
        return 0;
    }
    bool neg = false, prefix = false;
    int base = 10, digits = 0;
    uint32_t v = 0;
    // Each character comes through FieldChar, so blanks, line ends and comments between digits are
    // passed: "1 2;" reads as 12. Example "0x1F;": '0' gives v = 0 with one digit, 'x' switches to
    // base 16 and resets the count, then '1' and 'F' give 31.
    for (;;) {
        int c = FieldChar(r);
        if (c == 0) break;
        r->cursor++;
        if (c == ';') break;
        if (c == '-') {
            if (neg || prefix || digits) goto bad;
            neg = true;
        } else if (c == '%') {
            if (neg || prefix || digits) goto bad;
            base = 2;
            prefix = true;
        } else if ((c == 'x' || c == 'X') && !neg && !prefix && digits == 1 && v == 0) {
            base = 16;
            prefix = true;
            digits = 0;
        } else {
            int d = DigitValue(c, base);
            if (d < 0) goto bad;
            // Overflow wraps modulo 2^32 and is not reported.
            v = v * uint32_t(base) + uint32_t(d);
            ++digits;
        }
    }
    if (!digits) goto bad;
    // Negation is done unsigned, so "-5" gives 0xFFFFFFFB, which the signed readers take as -5.
    return neg ? 0u - v : v;
bad:
    r->error = 1;
    return 0;
}

// Text decimal fraction: optional '-', digits with at most one '.'. Every
// digit counts, however many there are, in one pass and fixed room: the
// whole part is kept modulo 2^32 and the fraction by its first 16 digits,
// which decide its 16.16 steps exactly (Decimal::Steps). The float reader
// asks for the text itself as well.
struct Decimal {
    static constexpr int kFracDigits = 16;
    bool neg = false;
    uint32_t whole = 0;  // modulo 2^32
    uint64_t frac = 0;   // the first 16 fraction digits, padded with zeros to 16
    int fracDigits = 0;  // how many of them the text gave

    // floor(fraction * 65536). With D the first 16 digits and 0 <= t < 1 the
    // rest, the fraction is (D + t) / 10^16 and times 2^16 it is
    // (D + t) / 5^16: t never carries D past a multiple of 5^16, so the steps
    // are D / 5^16 and no later digit can change them.
    uint32_t Steps() const {
        // Worked example "1.5": frac 5 with one digit is padded to 5 * 10^15, and 5 * 10^15 / 5^16
        // = 32768, half of 65536.
        uint64_t d = frac;
        for (int i = fracDigits; i < kFracDigits; ++i) d *= 10;
        return uint32_t(d / 152587890625ull);  // 5^16
    }
};

// `text`, when given, receives the field's number as "-digits.digits" for a
// float conversion.
static bool ParseDecimal(VRMFile* r, Decimal* d, std::string* text = nullptr) {
    *d = Decimal{};
    if (text) text->clear();
    // An empty field succeeds with everything zero and `text` empty; ReadFloat uses the empty text
    // to return 0.
    if (FieldChar(r) == '#') {
        SkipEmptyField(r);
        return true;
    }
    bool dot = false;
    int digits = 0;
    for (;;) {
        int c = FieldChar(r);
        if (c == 0) break;
        r->cursor++;
        if (c == ';') break;
        if (c == '-') {
            if (d->neg || digits || dot) goto bad;
            d->neg = true;
        } else if (c == '.') {
            if (dot) goto bad;
            dot = true;
        } else if (c >= '0' && c <= '9') {
            ++digits;
            const auto digit = uint32_t(c - '0');
            if (!dot) {
                d->whole = d->whole * 10u + digit;  // unsigned: wraps modulo 2^32
            } else if (d->fracDigits < Decimal::kFracDigits) {
                d->frac = d->frac * 10 + digit;
                ++d->fracDigits;
            }
        } else {
            goto bad;
        }
        if (text) text->push_back(char(c));
    }
    // A lone "-" or "." has no digits and fails.
    if (!digits) goto bad;
    return true;
bad:
    r->error = 1;
    *d = Decimal{};
    if (text) text->clear();
    return false;
}

// A token up to ';' or the end of the text; line ends, tabs and comments are
// passed, blanks only when asked. Null and the error flag at the end of the
// text.
static char* ReadToken(VRMFile* r, bool skipBlanks) {
    // With skipBlanks false (ReadString) spaces are kept. Line ends and tabs are always dropped
    // and '/' always starts a comment, so a string can hold none of these, nor a ';'.
    std::string token;
    token.reserve(200);
    bool ended = false;
    for (;;) {
        int c = Peek(r);
        if (c == 0) break;
        r->cursor++;
        if (c == ';') {
            ended = true;
            break;
        }
        if (c == '\r' || c == '\n') continue;
        if (c == '\t') {
            r->lineStart = 0;
            continue;
        }
        if (c == ' ' && skipBlanks) continue;
        if (c == '/') {
            SkipComment(r);
            continue;
        }
        token.push_back(char(c));
    }
    // A field that ends with the text but has characters is still returned; only
    // nothing-and-no-';' fails. A bare ";" gives an empty string.
    if (!ended && token.empty()) {
        r->error = 1;
        return nullptr;
    }
    // The token is a fresh copy that the caller frees with Qel_StrFree, as ParseFlags does.
    return Qel_StrReassign(nullptr, token.c_str());
}

static bool ReadBytes(VRMFile* r, void* dst, size_t n) {
    if (!Has(r, n)) {
        r->error = 1;
        return false;
    }
    memcpy(dst, r->cursor, n);
    r->cursor += n;
    return true;
}

// Big-endian: the bytes 01 02 read with bytes = 2 give 0x0102. A short read sets the error and
// gives 0.
static uint32_t ReadBig(VRMFile* r, int bytes) {
    uint8_t b[4] = {};
    if (!ReadBytes(r, b, size_t(bytes))) return 0;
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[i];
    return v;
}

// A null table or an empty name ends the search, so a null names pointer matches nothing.
static const VRMNameValue* FindName(const VRMNameValue* names, const char* name) {
    for (; names && names->name && names->name[0]; ++names)
        if (strcmp(names->name, name) == 0) return names;
    return nullptr;
}

static bool StartsNumber(int c) { return (c >= '0' && c <= '9') || c == '%'; }

// Text flags: a number, or names joined by '|'; names not in the table add nothing.
static uint32_t ParseFlags(VRMFile* r, const VRMNameValue* names) {
    Qel_ReaderSkip(r);
    // Only a digit or '%' takes the number path; a field starting with '-' is read as names.
    if (StartsNumber(Peek(r))) return ParseInteger(r);
    char* token = ReadToken(r, true);
    if (!token) return 0;
    uint32_t v = 0;
    const char* part = token;
    for (;;) {
        const char* bar = strchr(part, '|');
        std::string name(part, bar ? size_t(bar - part) : strlen(part));
        if (const VRMNameValue* n = FindName(names, name.c_str())) v |= uint32_t(n->value);
        if (!bar) break;
        part = bar + 1;
    }
    Qel_StrFree(token);
    return v;
}

// ---------------------------------------------------------------------------
// Opening and closing

void Qel_ReaderInit(VRMFile* r, const void* buffer, int binaryForm) {
    // No base or size is set, so EndOf gives null and every read is bounded only by the NUL in the
    // caller's buffer. A null buffer starts with the error set.
    r->out = nullptr;
    r->fileName = nullptr;
    r->cursor = static_cast<uint8_t*>(const_cast<void*>(buffer));
    r->base = nullptr;
    r->size = 0;
    r->depth = 0;
    r->lineStart = 1;
    r->error = buffer ? 0 : 1;
    r->binary = binaryForm;
    r->tags = g_VRMBodyTags;
    r->rowCount = 18;
}

// Returns 1 on success and 0 with the error set on failure. `rows` is used only with a caller's
// table; with none the 18-row body table is taken.
int VRMFile::Open(const char* name, int read, int packed, int binaryForm, const VRMTagRow* table, int rows) {
    out = nullptr;
    base = cursor = nullptr;
    size = 0;
    tags = table ? table : g_VRMBodyTags;
    rowCount = table ? rows : 18;
    binary = binaryForm;
    depth = 0;
    error = 0;
    fileName = nullptr;
    if (read) {
        fileName = Qel_StrReassign(nullptr, name);
        // g_QelLastFileSize is read right after the load, as the size of what was just loaded.
        auto* data = static_cast<uint8_t*>(packed ? Qel_Unpack(name, 0) : Qel_LoadFile(name, 0));
        uint32_t n = g_QelLastFileSize;
        if (data) {
            // A NUL after the last byte ends the text.
            auto* grown = static_cast<uint8_t*>(Int_ReAllocMem(data, n, size_t(n) + 1, 0));
            if (grown) {
                grown[n] = 0;
                base = cursor = grown;
                size = n;
            } else {
                // If the buffer cannot grow by one byte the data is dropped and the reader fails,
                // since the text must end in a NUL.
                Int_FreeMem(data, n, 0);
            }
        }
        lineStart = 1;
        error = base ? 0 : 1;
        // A failed read leaves no file name, so Qel_ReaderPlace names no file.
        if (error) fileName = Qel_StrFree(fileName);
    } else {
        // Writing starts with lineStart 0 and never reads, so only `out` and `error` matter.
        out = packed ? Qel_fcopen(name, "wb", 0) : Qel_fopen(name, "wb", 0);
        lineStart = 0;
        error = out ? 0 : 1;
    }
    return error ? 0 : 1;
}

void VRMFile::Close() {
    if (out) Qel_fclose(out);
    out = nullptr;
    // Frees size + 1 bytes, the size the buffer was grown to for its NUL.
    if (base) Int_FreeMem(base, size_t(size) + 1, 0);
    base = cursor = nullptr;
    size = 0;
    fileName = Qel_StrFree(fileName);
}

char* Qel_ReaderPlace(const VRMFile* r) {
    std::string place;
    if (r->fileName) {
        char* where = Qel_DescribeFile(r->fileName, 0);
        place = where ? where : r->fileName;
        Qel_StrFree(where);
    }
    const uint8_t* end = EndOf(r);
    if (r->base && r->cursor && end && r->cursor >= r->base && r->cursor <= end) {
        if (!place.empty()) place += ", ";
        if (r->binary) {
            place += "byte " + std::to_string(r->cursor - r->base);
        } else {
            // The field that holds the byte read last.
            const uint8_t* at = r->cursor > r->base ? r->cursor - 1 : r->base;
            const uint8_t* start = at;
            while (start > r->base && start[-1] != ';' && start[-1] != '\n') --start;
            const uint8_t* stop = at;
            while (stop < end && *stop != ';' && *stop != '\n') ++stop;
            const uint8_t* lineBegin = start;
            while (lineBegin > r->base && lineBegin[-1] != '\n') --lineBegin;
            size_t line = 1, field = 1;
            for (const uint8_t* p = r->base; p < lineBegin; ++p) line += *p == '\n';
            for (const uint8_t* p = lineBegin; p < start; ++p) field += *p == ';';
            std::string text;
            for (const uint8_t* p = start; p < stop && text.size() < 40; ++p)
                if (*p != '\r') text.push_back(*p >= 32 && *p < 127 ? char(*p) : '?');
            place += "line " + std::to_string(line) + ", field " + std::to_string(field) + " \"" + text + "\"";
        }
        // In text, only blanks and line ends left count as the end of the file.
        const uint8_t* rest = r->cursor;
        while (!r->binary && rest < end && (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n')) ++rest;
        if (rest >= end) place += ", where the file ends";
    }
    return Qel_StrReassign(nullptr, place.c_str());
}

// The record comes back even when Open fails; null means only that allocation failed, so callers
// check the error flag.
VRMFile* Qel_StreamCreate(const char* name, int read, int packed, int binaryForm, const VRMTagRow* table, int rows) {
    auto* r = Int_AllocRecord<VRMFile>(0);
    if (r) r->Open(name, read, packed, binaryForm, table, rows);
    return r;
}

void Qel_CloseFileBuffer(VRMFile* r) {
    if (!r) return;
    r->Close();
    Int_FreeRecord(r, 0);
}

// ---------------------------------------------------------------------------
// Reading

int Qel_ReaderReadChar(VRMFile* r) {
    // Binary reads one raw byte. Text returns 0 at the end without setting the error.
    if (r->error) return 0;
    if (r->binary) return int(ReadBig(r, 1));
    if (r->lineStart) Qel_ReaderSkip(r);
    int c = Peek(r);
    if (c) r->cursor++;
    return c;
}

// Unlike the flag readers, an unknown name sets the error here.
int32_t VRMFile::ReadEnum(const VRMNameValue* names) {
    if (error) return 0;
    if (binary) return int32_t(ReadBig(this, 4));
    Qel_ReaderSkip(this);
    if (StartsNumber(Peek(this))) return int32_t(ParseInteger(this));
    char* token = ReadToken(this, true);
    if (!token) return 0;
    const VRMNameValue* n = FindName(names, token);
    Qel_StrFree(token);
    if (!n) {
        error = 1;
        return 0;
    }
    return n->value;
}

int16_t VRMFile::ReadShort() {
    if (error) return 0;
    return int16_t(binary ? ReadBig(this, 2) : ParseInteger(this));
}

int32_t VRMFile::ReadInt() {
    if (error) return 0;
    return int32_t(binary ? ReadBig(this, 4) : ParseInteger(this));
}

uint32_t VRMFile::ReadUInt() {
    if (error) return 0;
    return binary ? ReadBig(this, 4) : ParseInteger(this);
}

// The flag readers truncate the text value to their width: 0x1FF read as 8 bits gives 0xFF.
uint16_t VRMFile::ReadFlags16(const VRMNameValue* names) {
    if (error) return 0;
    return uint16_t(binary ? ReadBig(this, 2) : ParseFlags(this, names));
}

uint32_t VRMFile::ReadFlags32(const VRMNameValue* names) {
    if (error) return 0;
    return binary ? ReadBig(this, 4) : ParseFlags(this, names);
}

uint8_t VRMFile::ReadFlags(const VRMNameValue* names) {
    if (error) return 0;
    return uint8_t(binary ? ReadBig(this, 1) : ParseFlags(this, names));
}

// The nearest float to the text's number; one too large for a float reads
// as the largest of its sign, one too small as zero.
float VRMFile::ReadFloat() {
    if (error) return 0;
    // Binary stores floats as 16.16 fixed point: 0x00018000 reads as 1.5.
    if (binary) return float(int32_t(ReadBig(this, 4)) / 65536.0);
    Decimal d;
    std::string text;
    if (!ParseDecimal(this, &d, &text) || text.empty()) return 0;
    const char* first = text.data() + (d.neg ? 1 : 0);
    const char* last = text.data() + text.size();
    float v = 0;
    // Only the digits and point are parsed, without the sign, which is put on after.
    const std::from_chars_result got = std::from_chars(first, last, v, std::chars_format::fixed);
    if (got.ec == std::errc::result_out_of_range) {
        // Too large when the whole part is not zero, else too small.
        const char* point = std::find(first, last, '.');
        v = std::any_of(first, point, [](char c) { return c != '0'; }) ? std::numeric_limits<float>::max() : 0.0f;
    }
    return d.neg ? -v : v;
}

// A 16.16 value: the fraction's steps are truncated toward zero (the sign
// is put on after), so a value written with "%f" may read back one step
// nearer to zero. A whole part beyond the 16 bits keeps its low bits.
int32_t VRMFile::ReadFixed() {
    if (error) return 0;
    if (binary) return int32_t(ReadBig(this, 4));
    Decimal d;
    if (!ParseDecimal(this, &d)) return 0;
    // "-1.5" gives whole 1 and 32768 steps, bits 98304, negated to -98304. The whole part is
    // shifted unsigned, so 65537 keeps only its low 16 bits, 1.
    const uint32_t bits = (d.whole << 16) + d.Steps();
    return int32_t(d.neg ? 0u - bits : bits);
}

char* VRMFile::ReadString() {
    if (error) return nullptr;
    if (!binary) return ReadToken(this, false);
    const uint8_t* end = EndOf(this);
    size_t len;
    if (!cursor) {
        error = 1;
        return nullptr;
    }
    if (end) {
        // A binary string with no NUL before the buffer's end fails rather than running past it.
        const void* nul = cursor < end ? memchr(cursor, 0, size_t(end - cursor)) : nullptr;
        if (!nul) {
            error = 1;
            return nullptr;
        }
        len = size_t(static_cast<const uint8_t*>(nul) - cursor);
    } else {
        len = strlen(reinterpret_cast<const char*>(cursor));
    }
    char* s = static_cast<char*>(Int_AllocMem(len + 1, 0));
    if (!s) {
        error = 1;
        return nullptr;
    }
    memcpy(s, cursor, len);
    s[len] = 0;
    // Moves past the NUL as well, so the next field starts right after it.
    cursor += len + 1;
    return s;
}

// The byte just past the end counts as outside, so ReadTag fails on a cursor at the end of a
// loaded buffer.
int VRMFile::Validate() {
    if (base && size && (cursor < base || cursor >= base + size)) {
        Qel_BannerPrintf("VRMFile::Validate: Invalid pointer!\n");
        return 0;
    }
    return 1;
}

// A tag as its four bytes, NUL-padded when shorter.
static void TagBytes(const char* tag, char out[4]) {
    // "ab" gives 'a', 'b', 0, 0: once the tag's NUL is reached the pointer stops moving.
    for (int i = 0; i < 4; ++i) out[i] = (tag && tag[0]) ? *tag++ : 0;
}

static bool SameTag(const VRMFile* r, const char* tag) {
    if (!tag || !tag[0]) return false;
    char t[4];
    TagBytes(tag, t);
    return At(r, t, 4);
}

// Text: the row whose keyword stands at the cursor (0 when none: the section
// ends). Binary: the row of the start tag, or of the end tag of the expected
// row (by index or id), at the cursor.
int VRMFile::ReadTag(int expectedRow) {
    // expectedRow may equal rowCount; the check rejects only values beyond it.
    if (!error && (!Validate() || expectedRow < 0 || expectedRow > rowCount)) error = 1;
    if (error) return rowCount - 1;
    if (!binary) {
        Qel_ReaderSkip(this);
        // Keywords are tried in row order and only as prefixes: "MATERIAL:" does not match
        // "MATERIAL2:" since ':' and '2' differ.
        for (int row = 2; row <= rowCount - 2; ++row) {
            const char* kw = tags[row].keyword;
            size_t n = kw ? strlen(kw) : 0;
            if (!n || !At(this, kw, n)) continue;
            cursor += n;
            depth++;
            return row;
        }
        // Text has no end tags: a section ends when no keyword stands at the cursor, which lowers
        // the depth.
        depth--;
        return 0;
    }
    if (!Has(this, 4)) {
        error = 1;
        return rowCount - 1;
    }
    for (int row = 0; row <= rowCount - 2; ++row) {
        if (SameTag(this, tags[row].tag)) {
            cursor += 4;
            depth++;
            return row;
        }
        // Several rows share one end tag ("/MAT" for all material rows), so an end tag counts only
        // for the row expected, by index or id; an unexpected one fails.
        if (SameTag(this, tags[row].endTag) && (row == expectedRow || tags[row].id == expectedRow)) {
            cursor += 4;
            depth--;
            return row;
        }
    }
    error = 1;
    return rowCount - 1;
}

int VRMFile::SkipToTag() {
    if (error) return 0;
    // The table must have a row 8; in a body table that row is Material3.
    if (rowCount <= SKIP_ROW) {
        error = 1;
        return 0;
    }
    const VRMTagRow& row = tags[SKIP_ROW];
    // Binary scans one byte at a time for row 8's end tag and stops just after it; text scans for
    // its keyword and stops after that.
    if (binary) {
        for (;;) {
            if (!Has(this, 4)) {
                error = 1;
                return 0;
            }
            if (SameTag(this, row.endTag)) {
                cursor += 4;
                return 1;
            }
            cursor++;
        }
    }
    const char* kw = row.keyword;
    size_t n = kw ? strlen(kw) : 0;
    for (;;) {
        Qel_ReaderSkip(this);
        if (!Peek(this) || !n) {
            error = 1;
            return 0;
        }
        if (At(this, kw, n)) {
            cursor += n;
            return 1;
        }
        cursor++;
    }
}

// ---------------------------------------------------------------------------
// Writing: nothing happens without an output file.

static void Emit(VRMFile* r, const void* data, size_t n) {
    // A short write sets the error; a zero-length write emits nothing and leaves it alone.
    if (!r->out || n == 0) return;
    if (Qel_fwriteBlock(r->out, 1, n, data) != n) r->error = 1;
}

static void EmitBig(VRMFile* r, uint32_t v, int bytes) {
    if (!r->out) return;
    uint8_t b[4];
    // Most significant byte first, the order ReadBig expects.
    for (int i = 0; i < bytes; ++i) b[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
    Emit(r, b, size_t(bytes));
}

static void EmitText(VRMFile* r, const char* text, const char* suffix) {
    if (!r->out) return;
    std::string s(text);
    if (suffix) s += suffix;
    Emit(r, s.data(), s.size());
}

void VRMFile::WriteText(const char* text) {
    if (text) Emit(this, text, strlen(text));
}

void VRMFile::WriteShort(int16_t value, const char* suffix) {
    if (!out) return;
    if (binary) return EmitBig(this, uint16_t(value), 2);
    char buf[16];
    snprintf(buf, sizeof buf, "%d", int(value));
    EmitText(this, buf, suffix);
}

void VRMFile::WriteInt(int32_t value, const char* suffix) {
    if (!out) return;
    if (binary) return EmitBig(this, uint32_t(value), 4);
    char buf[16];
    snprintf(buf, sizeof buf, "%d", int(value));
    EmitText(this, buf, suffix);
}

void VRMFile::WriteUInt(uint32_t value, const char* suffix) {
    if (!out) return;
    if (binary) return EmitBig(this, value, 4);
    char buf[16];
    snprintf(buf, sizeof buf, "%u", unsigned(value));
    EmitText(this, buf, suffix);
}

void VRMFile::WriteHex(uint32_t value, int digits, const char* suffix) {
    if (!out) return;
    // Binary width follows the digit count: up to 4 digits writes 2 bytes, else 4.
    if (binary) return EmitBig(this, value, digits <= 4 ? 2 : 4);
    char buf[24];
    // Digits are clamped to 1..8: WriteHex(255, 4) gives "0x00ff".
    snprintf(buf, sizeof buf, "0x%0*x", digits < 1 ? 1 : digits > 8 ? 8 : digits, unsigned(value));
    EmitText(this, buf, suffix);
}

void VRMFile::WriteFlags(uint32_t value, const VRMNameValue* names, const char* suffix) {
    if (!out) return;
    if (binary) return EmitBig(this, value, 4);
    std::string text;
    uint32_t covered = 0;
    // A name is written only if all its bits are set in the value; zero-valued names are skipped.
    // With A = 1 and B = 2, value 3 gives "A|B".
    for (const VRMNameValue* n = names; n && n->name && n->name[0]; ++n) {
        uint32_t v = uint32_t(n->value);
        if (v == 0 || (value & v) != v) continue;
        if (!text.empty()) text += '|';
        text += n->name;
        covered |= v;
    }
    // If the names leave bits uncovered, or none matched (value 0 included), the whole value is
    // written in hex instead: value 5 with the names above gives "0x00000005".
    if (covered != value || text.empty()) {
        char buf[16];
        snprintf(buf, sizeof buf, "0x%08x", unsigned(value));
        text = buf;
    }
    EmitText(this, text.c_str(), suffix);
}

void VRMFile::WriteFixed(int32_t value, const char* suffix) {
    if (!out) return;
    if (binary) return EmitBig(this, uint32_t(value), 4);
    char buf[32];
    // "%f" keeps six decimals: 98304 gives "1.500000", but 1 gives "0.000015", which ReadFixed
    // reads back as 0.
    snprintf(buf, sizeof buf, "%f", value / 65536.0);
    EmitText(this, buf, suffix);
}

void VRMFile::WriteSceneType(int32_t value, const char* suffix) {
    if (!out) return;
    if (binary) return EmitBig(this, uint32_t(value), 4);
    // A value with no name is written as a decimal number, which ReadEnum also accepts.
    for (const VRMNameValue* n = g_VRMSceneTypes; n->name[0]; ++n)
        if (n->value == value) return EmitText(this, n->name, suffix);
    char buf[16];
    snprintf(buf, sizeof buf, "%d", int(value));
    EmitText(this, buf, suffix);
}

void VRMFile::WriteTag(int row, int start) {
    if (!out) return;
    // The last row is the error row and cannot be written.
    if (row < 0 || row >= rowCount - 1) {
        error = 1;
        return;
    }
    // The earlier error is set aside so that the depth changes only when this tag was written,
    // then put back.
    int before = error;
    error = 0;
    if (binary) {
        char t[4];
        TagBytes(start ? tags[row].tag : tags[row].endTag, t);
        Emit(this, t, 4);
    } else if (!start) {
        // A text end tag is just a line end, since text sections end when no keyword follows.
        Emit(this, "\r\n", 2);
    } else if (row != 1 && tags[row].keyword) {
        WriteText(tags[row].keyword);
    }
    if (!error) depth += start ? 1 : -1;
    error |= before;
}

void VRMFile::WriteString(const char* text, const char* suffix) {
    if (!out) return;
    if (!text) text = "";
    // Binary strings end in their NUL, as ReadString expects; the suffix is used only in text.
    if (binary) return Emit(this, text, strlen(text) + 1);
    EmitText(this, text, suffix);
}

// ---------------------------------------------------------------------------
// The methods as plain functions.

int Qel_ReaderOpen(VRMFile* r, const char* name, int read, int packed, int binaryForm, const VRMTagRow* table,
                   int rows) {
    // These functions forward to the VRMFile methods with the same arguments.
    return r->Open(name, read, packed, binaryForm, table, rows);
}
void Qel_ReaderClose(VRMFile* r) { r->Close(); }
int32_t Qel_ReaderReadEnum(VRMFile* r, const VRMNameValue* names) { return r->ReadEnum(names); }
int16_t Qel_ReaderReadShort(VRMFile* r) { return r->ReadShort(); }
int32_t Qel_ReaderReadInt(VRMFile* r) { return r->ReadInt(); }
uint32_t Qel_ReaderReadUInt(VRMFile* r) { return r->ReadUInt(); }
uint16_t Qel_ReaderReadFlags16(VRMFile* r, const VRMNameValue* names) { return r->ReadFlags16(names); }
uint32_t Qel_ReaderReadFlags32(VRMFile* r, const VRMNameValue* names) { return r->ReadFlags32(names); }
uint8_t Qel_ReaderReadFlags(VRMFile* r, const VRMNameValue* names) { return r->ReadFlags(names); }
float Qel_ReaderReadFloat(VRMFile* r) { return r->ReadFloat(); }
int32_t Qel_ReaderReadFixed(VRMFile* r) { return r->ReadFixed(); }
char* Qel_StreamReadString(VRMFile* r) { return r->ReadString(); }
int Qel_ReaderReadTag(VRMFile* r, int expectedRow) { return r->ReadTag(expectedRow); }
int Qel_ReaderSkipToTag(VRMFile* r) { return r->SkipToTag(); }
int Qel_ReaderValidate(VRMFile* r) { return r->Validate(); }
void Qel_ReaderWriteShort(VRMFile* r, int16_t value, const char* suffix) { r->WriteShort(value, suffix); }
void Qel_ReaderWriteInt(VRMFile* r, int32_t value, const char* suffix) { r->WriteInt(value, suffix); }
void Qel_ReaderWriteUInt(VRMFile* r, uint32_t value, const char* suffix) { r->WriteUInt(value, suffix); }
void Qel_ReaderWriteHex(VRMFile* r, uint32_t value, int digits, const char* suffix) {
    r->WriteHex(value, digits, suffix);
}
void Qel_ReaderWriteFlags(VRMFile* r, uint32_t value, const VRMNameValue* names, const char* suffix) {
    r->WriteFlags(value, names, suffix);
}
void Qel_ReaderWriteFixed(VRMFile* r, int32_t value, const char* suffix) { r->WriteFixed(value, suffix); }
void Qel_ReaderWriteSceneType(VRMFile* r, int32_t value, const char* suffix) { r->WriteSceneType(value, suffix); }
void Qel_StreamOpenFile(VRMFile* r, int row, int start) { r->WriteTag(row, start); }
void Qel_StreamWriteText(VRMFile* r, const char* text, const char* suffix) { r->WriteString(text, suffix); }
void Qel_ReaderWriteText(VRMFile* r, const char* text) { r->WriteText(text); }
