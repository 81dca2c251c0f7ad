// Our effect files and the D3DX effect over them (see d3dx9effect.h and
// data/effects/README.md). An effect reaches the device only through its state
// manager (or the device when it has none): at BeginPass it sets the pass's
// shader objects, render states, textures and sampler states. Parameter values
// live here and reach the GL program's uniforms when the device draws.
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

#include "platform/d3d9/program.h"
#include "platform/d3dx/d3dx9.h"
#include "platform/d3dx/preprocess.h"

namespace {

// Set by D3DXSetFileReader. When set, D3DXCreateEffectFromFileA reads files through it instead of
// opening them itself.
D3DXFileReaderFn g_reader = nullptr;

// Values of one effect: far beyond what GL takes as uniforms, small enough
// that nested arrays in a hostile file cannot claim gigabytes.
constexpr size_t kMaxValueWords = 1u << 16;

// ASCII compare that ignores case, used for state names: "zenable" matches "ZEnable". Strings of
// different lengths never match.
bool SameText(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The store keeps every value as 32-bit words; float parameters hold their floats' bit patterns,
// copied with memcpy so no type punning is needed.
uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float Float(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
// An effect file may give an integer parameter any number: one beyond the
// integer range saturates and NaN reads as 0, as a shader compiler folds them.
INT ToInt(float f) {
    if (std::isnan(f)) return 0;
    // The bound is 2^31, which a float can represent exactly, unlike INT32_MAX. Casting a float at
    // or above it to int would be undefined. Values in range are cast, which truncates toward
    // zero: -2.7 gives -2.
    if (f >= 2147483648.0f) return INT32_MAX;
    if (f < -2147483648.0f) return INT32_MIN;
    return static_cast<INT>(f);
}

// Pairs a name written in an effect file with the D3D state number it sets.
struct NamedValue {
    const char* name;
    DWORD value;
};
// Render states a pass may assign. Names are matched without regard to case, and a name not listed
// here fails the parse as an unknown render state.
constexpr NamedValue kRenderStates[] = {
    {"ZEnable", 7},
    {"FillMode", 8},
    {"ZWriteEnable", 14},
    {"AlphaTestEnable", 15},
    {"SrcBlend", 19},
    {"DestBlend", 20},
    {"CullMode", 22},
    {"ZFunc", 23},
    {"AlphaRef", 24},
    {"AlphaFunc", 25},
    {"AlphaBlendEnable", 27},
    {"StencilEnable", 52},
    {"StencilFail", 53},
    {"StencilZFail", 54},
    {"StencilPass", 55},
    {"StencilFunc", 56},
    {"StencilRef", 57},
    {"StencilMask", 58},
    {"StencilWriteMask", 59},
    {"ColorWriteEnable", 168},
    {"Wrap0", 128},
    {"BlendOp", 171},
    {"ScissorTestEnable", 174},
    {"SlopeScaleDepthBias", 175},
    {"DepthBias", 195},
    {"SeparateAlphaBlendEnable", 206},
    {"SrcBlendAlpha", 207},
    {"DestBlendAlpha", 208},
    {"BlendOpAlpha", 209},
};
// States allowed inside sampler_state blocks; Texture is handled by the parser itself and is not
// in this table.
constexpr NamedValue kSamplerStates[] = {
    {"AddressU", 1},    {"AddressV", 2},       {"AddressW", 3},     {"BorderColor", 4},
    {"MagFilter", 5},   {"MinFilter", 6},      {"MipFilter", 7},    {"MipMapLodBias", 8},
    {"MaxMipLevel", 9}, {"MaxAnisotropy", 10}, {"SRGBTexture", 11},
};
// Linear search returning the first match; on a miss *value keeps what it held.
template <size_t N>
bool Lookup(const NamedValue (&table)[N], const std::string& name, DWORD* value) {
    for (const auto& e : table)
        if (SameText(name, e.name)) {
            *value = e.value;
            return true;
        }
    return false;
}

// ---------------------------------------------------------------- the model

struct Param;

// Either a literal value, or, when the file wrote <name>, a reference to a top-level parameter
// that StateValue reads each time the pass is applied.
struct StateAssign {
    DWORD state;
    DWORD value;
    Param* ref;  // the value comes from this parameter when set
};

// One node of the parameter tree: a top-level parameter, a struct member, an array item or an
// annotation. Build allocates store words in tree order, so an array's or struct's words are the
// contiguous span of its children's words.
struct Param {
    std::string name, semantic;
    D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE type = D3DXPT_VOID;
    UINT rows = 1, cols = 1, elements = 0;
    std::vector<Param*> members, items, annotations;
    // words is 0 for strings, textures and samplers, which keep their values in text and texture
    // instead.
    size_t offset = 0, words = 0;  // numeric values in the effect's store
    std::string text;
    IDirect3DBaseTexture9* texture = nullptr;
    // The top-level parameter this node belongs to, or the node itself when it is top-level.
    // Watched and IsParameterUsed go through it.
    Param* top = nullptr;
    // Built by Build from the name plus "[i]" and ".member", for example lights[1].color.
    // D3D9_Linked looks up the uniform location by this name.
    std::string path;  // GLSL name of a leaf
    std::string structType;
    // samplers
    int unit = -1;
    // The texture parameter named by Texture = <name>; ApplyPass binds whatever texture it holds
    // at that moment.
    Param* textureRef = nullptr;
    std::vector<StateAssign> samplerStates;
    bool inCondition = false;  // a top-level parameter a condition reads
    bool numeric() const { return type == D3DXPT_BOOL || type == D3DXPT_INT || type == D3DXPT_FLOAT; }
};

// One glsl block of the file. Its body starts with a #line directive, so GLSL compiler messages
// count lines of the effect file.
struct Stage {
    std::string name, body;
    bool vertex;
};

class Effect;

// One GL program for a stage pair under one set of condition bits, shared through
// Effect::programs_. vs and ps are null when the link failed. The hooks hand uniform upload and
// link-time setup back to the effect.
struct ProgramEntry final : D3D9ProgramOwner {
    Effect* effect = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    // A uniform and its location; a 4 x 4 matrix of the top level goes up as
    // an array of its four rows, each its own location, so that only the
    // rows that changed are sent (a part that moves changes one row of its
    // world matrix and one of its world-view-projection).
    struct Uniform {
        Param* param;
        GLint location;
        bool byRows;
        std::array<GLint, 4> rows;  // the rows' locations (-1: no stage reads it)
    };
    // Only the leaves this program has a location for, in the effect's leaf order; uploaded holds
    // their words in the same order.
    std::vector<Uniform> uniforms;
    // The words each uniform last went up with, uniform after uniform: a
    // linked program starts with every uniform 0, and a value goes up again
    // only when it differs.
    std::vector<uint32_t> uploaded;
    // The samplers the linked program reads (what a false condition leaves
    // out is not bound); until it is linked on GL, every sampler of the pass.
    std::vector<Param*> samplers;
    // False until D3D9_Linked has run; ApplyPass then binds all of the pass's samplers instead.
    bool samplersKnown = false;
    // Forwards to Effect::Upload; the locations taken at link time make the program id unnecessary
    // here.
    void D3D9_SetUniforms(unsigned program) override;
    void D3D9_Linked(unsigned program) override;
};

// `condition NAME = test;` of the file. A stage that names NAME sees it as
// a GLSL boolean constant: its pass keeps a program for each combination of
// its conditions that a draw meets, so that code behind a false one compiles
// away instead of branching on a uniform for every pixel.
struct Condition {
    // Nodes live in a flat vector and refer to their operands by index. An operand is always
    // pushed before the node that uses it.
    struct Node {
        enum Kind { Test, Not, And, Or } kind = Test;
        const Param* param = nullptr;
        // A test: 0 "set" (a value not 0, a texture bound), else a comparison
        // of every element with `value`, or with its own of `values` when
        // given: '=' ==, '!' !=, '<', '>', 'l' <=, 'g' >=.
        char op = 0;
        double value = 0;
        int a = -1, b = -1;  // operands of Not, And, Or
        std::vector<double> values;
    };
    std::string name;
    std::vector<Node> nodes;
    // Index of the node the whole expression evaluates to; it stays -1 until ParseCondition
    // succeeds.
    int root = -1;
};

struct Pass {
    std::string name;
    std::vector<Param*> annotations;
    const Stage* vs = nullptr;
    const Stage* fs = nullptr;
    std::vector<StateAssign> states;
    ProgramEntry* program = nullptr;  // with the values the effect was made with
    uint32_t conditions = 0;          // bits of the conditions its stages name
    // The programs its draws asked for, by the bits of the conditions that held.
    std::vector<std::pair<uint32_t, ProgramEntry*>> programs;
    // The program of the last draw and the effect's condition count then.
    ProgramEntry* current = nullptr;
    // conditionChanges_ as it stood when current was chosen; while the two are equal, no watched
    // value has changed and current still holds.
    uint64_t currentAt = 0;
    // What IsParameterUsed answers from. Link fills it with the parameters the stages name, the
    // parameters their conditions read, and the textures and state references of their samplers
    // and states.
    std::set<Param*> used;         // top-level parameters
    std::vector<Param*> samplers;  // samplers its stages read
};

// Passes in file order; Parse refuses a technique without any.
struct Technique {
    std::string name;
    std::vector<Param*> annotations;
    std::vector<std::unique_ptr<Pass>> passes;
};

// A snapshot of one set made while recording: words for a numeric value, text for a string, or a
// texture on which the entry holds its own reference.
struct BlockEntry {
    Param* param;
    std::vector<uint32_t> words;
    std::string text;
    IDirect3DBaseTexture9* texture;
};
struct Block {
    std::vector<BlockEntry> entries;
};

// Members in declaration order; elements is 0 for a member that is not an array.
struct StructType {
    struct Member {
        std::string type, name;
        UINT elements;
    };
    std::vector<Member> members;
};

// The parameters' handles, asked on every Set and Get: open addressing over
// a power of two, which costs a multiplication and a probe or two where a
// node set costs a division and a pointer chase.
class HandleSet {
public:
    // Grows before the table would become more than half full, which always leaves empty slots so
    // the probe loops end. Going from 0 slots gives 64; inserting a 33rd handle grows the table to
    // 128. count_ rises on every call, and NewParam inserts each new Param once.
    void Insert(D3DXHANDLE h) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        Place(h);
        ++count_;
    }
    // Linear probing, the same as Place. An empty slot ends the search as a miss, and an empty
    // table never holds anything.
    bool Has(D3DXHANDLE h) const {
        if (slots_.empty()) return false;
        for (size_t i = Slot(h);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i] == h) return true;
            if (!slots_[i]) return false;
        }
    }

private:
    // Drops the 4 low address bits, multiplies, and masks the bits above 32 of the product to the
    // table size, which is always a power of two.
    size_t Slot(D3DXHANDLE h) const {
        const auto bits = reinterpret_cast<uintptr_t>(h);
        return static_cast<size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 32) & (slots_.size() - 1);
    }
    void Place(D3DXHANDLE h) {
        size_t i = Slot(h);
        while (slots_[i] && slots_[i] != h) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = h;
    }
    // Starts at 64 slots and doubles, then reinserts every handle, since slot positions depend on
    // the table size.
    void Grow() {
        std::vector<D3DXHANDLE> old(std::max<size_t>(64, slots_.size() * 2), nullptr);
        old.swap(slots_);
        for (D3DXHANDLE h : old)
            if (h) Place(h);
    }
    std::vector<D3DXHANDLE> slots_;
    size_t count_ = 0;
};

// ---------------------------------------------------------------- lexer

struct Token {
    enum Kind { End, Ident, Number, String, Punct } kind = End;
    std::string text;
    int line = 0;
};

// Tokens of the effect language; also used on GLSL bodies to collect identifiers. It holds a
// reference to the text, so the string must outlive the lexer. line_ counts newlines passed, for
// error messages.
class Lexer {
public:
    explicit Lexer(const std::string& s) : s_(s) {}
    Token Next() {
        Skip();
        Token t;
        t.line = line_;
        if (i_ >= s_.size()) return t;
        char c = s_[i_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t a = i_;
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) ++i_;
            t.kind = Token::Ident;
            t.text = s_.substr(a, i_ - a);
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
                   (c == '-' && i_ + 1 < s_.size() &&
                    (std::isdigit(static_cast<unsigned char>(s_[i_ + 1])) || s_[i_ + 1] == '.'))) {
            // A number starts with a digit, a '.', or a '-' directly followed by one of them. It
            // then runs over letters, digits and dots, plus a sign right after e or E. So
            // "-1.5e-3" and "0x1F" are single tokens, while "1-2" splits into "1" and "-2".
            size_t a = i_++;
            while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' ||
                                      ((s_[i_] == '-' || s_[i_] == '+') && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E'))))
                ++i_;
            t.kind = Token::Number;
            t.text = s_.substr(a, i_ - a);
        } else if (c == '"') {
            // A string ends at the next quote on the same line. An unterminated one becomes a lone
            // '"' punct token and jumps to the end of the text, so the parser fails there and the
            // next token is End.
            size_t end = s_.find('"', i_ + 1);
            if (end == std::string::npos || s_.find('\n', i_ + 1) < end) {
                t.kind = Token::Punct;
                t.text = "\"";
                i_ = s_.size();
                return t;
            }
            t.kind = Token::String;
            t.text = s_.substr(i_ + 1, end - i_ - 1);
            i_ = end + 1;
        } else {
            // Every other character is its own token, so "||", "&&", "<=" and "==" arrive as two
            // tokens each and the parsers join them.
            t.kind = Token::Punct;
            t.text = std::string(1, c);
            ++i_;
        }
        return t;
    }
    // The raw text up to the brace matching one already taken; false when open.
    bool Raw(std::string* out) {
        int depth = 1;
        size_t a = i_;
        while (i_ < s_.size()) {
            if (s_.compare(i_, 2, "//") == 0) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                continue;
            }
            if (s_.compare(i_, 2, "/*") == 0) {
                size_t e = s_.find("*/", i_ + 2);
                // An unterminated block comment runs to the end of the text.
                e = e == std::string::npos ? s_.size() : e + 2;
                for (size_t k = i_; k < e; ++k)
                    if (s_[k] == '\n') ++line_;
                i_ = e;
                continue;
            }
            char c = s_[i_];
            if (c == '\n') ++line_;
            if (c == '{') ++depth;
            if (c == '}' && --depth == 0) {
                *out = s_.substr(a, i_ - a);
                ++i_;
                return true;
            }
            ++i_;
        }
        return false;
    }
    int line() const { return line_; }

private:
    // Loops because whitespace and comments may alternate any number of times before a token.
    void Skip() {
        for (;;) {
            while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) {
                if (s_[i_] == '\n') ++line_;
                ++i_;
            }
            if (s_.compare(i_, 2, "//") == 0) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
            } else if (s_.compare(i_, 2, "/*") == 0) {
                size_t e = s_.find("*/", i_ + 2);
                e = e == std::string::npos ? s_.size() : e + 2;
                for (size_t k = i_; k < e; ++k)
                    if (s_[k] == '\n') ++line_;
                i_ = e;
            } else {
                return;
            }
        }
    }
    const std::string& s_;
    size_t i_ = 0;
    int line_ = 1;
};

// ---------------------------------------------------------------- the effect

class Effect final : public ID3DXEffect {
public:
    // Holds a reference on the device until the destructor; refs_ starts at 1 for the creator.
    explicit Effect(IDirect3DDevice9* device) : device_(device) { device_->AddRef(); }

    bool Parse(const std::string& text, std::string* error);
    bool Link(std::string* error);

    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    // Deletes at zero. A release beyond that reports 0 instead of letting a negative count turn
    // into a huge ULONG.
    ULONG Release() override {
        int left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left < 0 ? 0 : left);
    }
    HRESULT GetDevice(IDirect3DDevice9** device) override {
        if (!device) return D3DERR_INVALIDCALL;
        device_->AddRef();
        *device = device_;
        return D3D_OK;
    }
    // The creator string is fixed; parameters are the top-level ones, and the stage count fills
    // the functions field.
    HRESULT GetDesc(D3DXEFFECT_DESC* desc) override {
        if (!desc) return D3DERR_INVALIDCALL;
        *desc = {"trevan effect", static_cast<UINT>(top_.size()), static_cast<UINT>(techniques_.size()),
                 static_cast<UINT>(stages_.size())};
        return D3D_OK;
    }
    HRESULT GetParameterDesc(D3DXHANDLE h, D3DXPARAMETER_DESC* desc) override {
        Param* p = ParamOf(h);
        if (!p || !desc) return D3DERR_INVALIDCALL;
        // Four bytes per word for numeric values; strings and objects report the size of a
        // pointer.
        UINT bytes = static_cast<UINT>(p->words * 4);
        if (p->type == D3DXPT_STRING || p->cls == D3DXPC_OBJECT) bytes = sizeof(void*);
        *desc = {p->name.c_str(),
                 p->semantic.empty() ? nullptr : p->semantic.c_str(),
                 p->cls,
                 p->type,
                 p->rows,
                 p->cols,
                 p->elements,
                 static_cast<UINT>(p->annotations.size()),
                 static_cast<UINT>(p->members.size()),
                 0,
                 bytes};
        return D3D_OK;
    }
    HRESULT GetTechniqueDesc(D3DXHANDLE h, D3DXTECHNIQUE_DESC* desc) override {
        Technique* t = TechniqueOf(h);
        if (!t || !desc) return D3DERR_INVALIDCALL;
        *desc = {t->name.c_str(), static_cast<UINT>(t->passes.size()), static_cast<UINT>(t->annotations.size())};
        return D3D_OK;
    }
    HRESULT GetPassDesc(D3DXHANDLE h, D3DXPASS_DESC* desc) override {
        Pass* p = PassOf(h);
        if (!p || !desc) return D3DERR_INVALIDCALL;
        *desc = {p->name.c_str(), static_cast<UINT>(p->annotations.size()), nullptr, nullptr};
        return D3D_OK;
    }
    // A null parent indexes the top level; otherwise it indexes struct members only, while array
    // items come through GetParameterElement.
    D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override {
        if (!parent) return index < top_.size() ? Handle(top_[index]) : nullptr;
        Param* p = ParamOf(parent);
        return p && index < p->members.size() ? Handle(p->members[index]) : nullptr;
    }
    // Exact, case-sensitive name match; with a parent, only its struct members are searched.
    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) override {
        if (!name) return nullptr;
        const std::vector<Param*>* list = &top_;
        if (parent) {
            Param* p = ParamOf(parent);
            if (!p) return nullptr;
            list = &p->members;
        }
        for (Param* p : *list)
            if (p->name == name) return Handle(p);
        return nullptr;
    }
    D3DXHANDLE GetParameterElement(D3DXHANDLE h, UINT index) override {
        Param* p = ParamOf(h);
        return p && index < p->items.size() ? Handle(p->items[index]) : nullptr;
    }
    // AnnotationsOf tries the handle as a parameter, then as a technique, then as a pass.
    D3DXHANDLE GetAnnotation(D3DXHANDLE h, UINT index) override {
        const std::vector<Param*>* list = AnnotationsOf(h);
        return list && index < list->size() ? Handle((*list)[index]) : nullptr;
    }
    D3DXHANDLE GetAnnotationByName(D3DXHANDLE h, const char* name) override {
        const std::vector<Param*>* list = AnnotationsOf(h);
        if (!list || !name) return nullptr;
        for (Param* a : *list)
            if (a->name == name) return Handle(a);
        return nullptr;
    }
    D3DXHANDLE GetTechnique(UINT index) override {
        return index < techniques_.size() ? Handle(techniques_[index].get()) : nullptr;
    }
    D3DXHANDLE GetTechniqueByName(const char* name) override {
        if (!name) return nullptr;
        for (auto& t : techniques_)
            if (t->name == name) return Handle(t.get());
        return nullptr;
    }
    D3DXHANDLE GetPass(D3DXHANDLE h, UINT index) override {
        Technique* t = TechniqueOf(h);
        return t && index < t->passes.size() ? Handle(t->passes[index].get()) : nullptr;
    }
    D3DXHANDLE GetPassByName(D3DXHANDLE h, const char* name) override {
        Technique* t = TechniqueOf(h);
        if (!t || !name) return nullptr;
        for (auto& p : t->passes)
            if (p->name == name) return Handle(p.get());
        return nullptr;
    }

    // bytes must cover every word of the parameter; extra bytes are ignored. The words are copied
    // raw, so an int parameter takes integers and a float parameter takes float bits. For a
    // parameter no condition watches, same is taken as true, since only condition counting uses
    // it.
    HRESULT SetValue(D3DXHANDLE h, const void* data, UINT bytes) override {
        Param* p = ParamOf(h);
        if (!p || !data || !p->numeric() || bytes < p->words * 4) return D3DERR_INVALIDCALL;
        const bool same = !Watched(p) || std::memcmp(store_.data() + p->offset, data, p->words * 4) == 0;
        std::memcpy(store_.data() + p->offset, data, p->words * 4);
        return Changed(p, same);
    }
    HRESULT GetValue(D3DXHANDLE h, void* data, UINT bytes) override {
        Param* p = ParamOf(h);
        if (!p || !data || !p->numeric() || bytes < p->words * 4) return D3DERR_INVALIDCALL;
        std::memcpy(data, store_.data() + p->offset, p->words * 4);
        return D3D_OK;
    }
    // Writes only the first word: 1 for a bool or int, 1.0f for a float.
    HRESULT SetBool(D3DXHANDLE h, BOOL v) override { return SetScalars(h, {v ? 1.0f : 0.0f}, true); }
    HRESULT GetBool(D3DXHANDLE h, BOOL* v) override {
        float f;
        if (!v || !GetScalar(h, &f)) return D3DERR_INVALIDCALL;
        *v = f != 0.0f;
        return D3D_OK;
    }
    // Passes the exact integer, so an int parameter keeps 16777217, which would round to 16777216
    // as a float.
    HRESULT SetInt(D3DXHANDLE h, INT v) override { return SetScalars(h, {static_cast<float>(v)}, true, &v); }
    // Float words convert through ToInt; int and bool words are returned as stored.
    HRESULT GetInt(D3DXHANDLE h, INT* v) override {
        Param* p = ParamOf(h);
        if (!v || !p || !p->numeric() || p->words == 0) return D3DERR_INVALIDCALL;
        uint32_t w = store_[p->offset];
        *v = p->type == D3DXPT_FLOAT ? ToInt(Float(w)) : static_cast<INT>(w);
        return D3D_OK;
    }
    HRESULT SetFloat(D3DXHANDLE h, float v) override { return SetScalars(h, {v}, true); }
    HRESULT GetFloat(D3DXHANDLE h, float* v) override {
        if (!v || !GetScalar(h, v)) return D3DERR_INVALIDCALL;
        return D3D_OK;
    }
    // Writes as many components as the parameter has words, at most four, so a float2 takes x and
    // y. Matrices are refused by SetScalars.
    HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
        if (!v) return D3DERR_INVALIDCALL;
        return SetScalars(h, {v->x, v->y, v->z, v->w}, false);
    }
    // Missing components read as 0: a float2 comes back as (x, y, 0, 0).
    HRESULT GetVector(D3DXHANDLE h, D3DXVECTOR4* v) override {
        Param* p = ParamOf(h);
        if (!v || !p || !p->numeric() || p->cls == D3DXPC_MATRIX_ROWS) return D3DERR_INVALIDCALL;
        float f[4] = {0, 0, 0, 0};
        for (size_t i = 0; i < 4 && i < p->words; ++i) f[i] = Read(p, i);
        *v = {f[0], f[1], f[2], f[3]};
        return D3D_OK;
    }
    // Fills the rows x cols top-left corner of the 4 x 4 input, so a float3x3 takes m[0..2][0..2].
    HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override {
        Param* p = ParamOf(h);
        if (!m || !p || p->cls != D3DXPC_MATRIX_ROWS) return D3DERR_INVALIDCALL;
        bool same = true;
        if (p->type == D3DXPT_FLOAT) {
            // Float words are the floats' bits: a row at a time.
            const bool watched = Watched(p);
            for (UINT r = 0; r < p->rows; ++r) {
                uint32_t* row = &store_[p->offset + r * p->cols];
                if (watched && same) same = std::memcmp(row, m->m[r], p->cols * sizeof(float)) == 0;
                std::memcpy(row, m->m[r], p->cols * sizeof(float));
            }
        } else {
            // Write is evaluated before the &&, so every element is written even after one
            // differed.
            for (UINT r = 0; r < p->rows; ++r)
                for (UINT c = 0; c < p->cols; ++c) same = !Write(p, r * p->cols + c, m->m[r][c]) && same;
        }
        return Changed(p, same);
    }
    // Entries outside the parameter's rows and columns come back as 0.
    HRESULT GetMatrix(D3DXHANDLE h, D3DXMATRIX* m) override {
        Param* p = ParamOf(h);
        if (!m || !p || p->cls != D3DXPC_MATRIX_ROWS) return D3DERR_INVALIDCALL;
        *m = {};
        for (UINT r = 0; r < p->rows; ++r)
            for (UINT c = 0; c < p->cols; ++c) m->m[r][c] = Read(p, r * p->cols + c);
        return D3D_OK;
    }
    HRESULT SetString(D3DXHANDLE h, const char* v) override {
        Param* p = ParamOf(h);
        if (!v || !p || p->type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
        const bool same = p->text == v;
        p->text = v;
        return Changed(p, same);
    }
    HRESULT GetString(D3DXHANDLE h, const char** v) override {
        Param* p = ParamOf(h);
        if (!v || !p || p->type != D3DXPT_STRING) return D3DERR_INVALIDCALL;
        *v = p->text.c_str();
        return D3D_OK;
    }
    // Setting the texture already held does nothing but still goes through Changed, so a recording
    // block captures it.
    HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* texture) override {
        Param* p = ParamOf(h);
        if (!p || !IsTexture(p)) return D3DERR_INVALIDCALL;
        const bool same = p->texture == texture;
        if (!same) Hold(&p->texture, texture);
        return Changed(p, same);
    }
    // The caller receives its own reference and must release it.
    HRESULT GetTexture(D3DXHANDLE h, IDirect3DBaseTexture9** texture) override {
        Param* p = ParamOf(h);
        if (!texture || !p || !IsTexture(p)) return D3DERR_INVALIDCALL;
        *texture = p->texture;
        if (p->texture) p->texture->AddRef();
        return D3D_OK;
    }

    HRESULT SetTechnique(D3DXHANDLE h) override {
        Technique* t = TechniqueOf(h);
        if (!t) return D3DERR_INVALIDCALL;
        current_ = t;
        return D3D_OK;
    }
    D3DXHANDLE GetCurrentTechnique() override { return current_ ? Handle(current_) : nullptr; }
    // An effect returned by D3DXCreateEffect always passes. Link refuses any pass whose program
    // does not link, and Parse refuses a technique without passes.
    HRESULT ValidateTechnique(D3DXHANDLE h) override {
        Technique* t = TechniqueOf(h);
        return t && Valid(t) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    // The search starts after h, or at the first technique when h is null. When no valid technique
    // remains, it answers S_FALSE with *next null.
    HRESULT FindNextValidTechnique(D3DXHANDLE h, D3DXHANDLE* next) override {
        if (!next) return D3DERR_INVALIDCALL;
        *next = nullptr;
        size_t start = 0;
        if (h) {
            Technique* t = TechniqueOf(h);
            if (!t) return D3DERR_INVALIDCALL;
            while (techniques_[start].get() != t) ++start;
            ++start;
        }
        for (size_t i = start; i < techniques_.size(); ++i)
            if (Valid(techniques_[i].get())) {
                *next = Handle(techniques_[i].get());
                return D3D_OK;
            }
        return S_FALSE;
    }
    // Goes through top, so a struct member or an array item counts as used whenever its top-level
    // parameter is.
    BOOL IsParameterUsed(D3DXHANDLE h, D3DXHANDLE tech) override {
        Param* p = ParamOf(h);
        Technique* t = TechniqueOf(tech);
        if (!p || !t) return 0;
        for (auto& pass : t->passes)
            if (pass->used.count(p->top)) return 1;
        return 0;
    }

    // Flags are ignored, and Begin cannot nest; End must come first.
    HRESULT Begin(UINT* passes, DWORD) override {
        if (!current_ || begun_) return D3DERR_INVALIDCALL;
        begun_ = true;
        if (passes) *passes = static_cast<UINT>(current_->passes.size());
        return D3D_OK;
    }
    // Only one pass at a time: EndPass must come before the next BeginPass.
    HRESULT BeginPass(UINT index) override {
        if (!begun_ || activePass_ || index >= current_->passes.size()) return D3DERR_INVALIDCALL;
        activePass_ = current_->passes[index].get();
        return ApplyPass(activePass_);
    }
    // Re-applies the whole pass, which also re-chooses its program when a watched value changed
    // since.
    HRESULT CommitChanges() override { return activePass_ ? ApplyPass(activePass_) : D3DERR_INVALIDCALL; }
    HRESULT EndPass() override {
        if (!activePass_) return D3DERR_INVALIDCALL;
        activePass_ = nullptr;
        return D3D_OK;
    }
    HRESULT End() override {
        if (!begun_) return D3DERR_INVALIDCALL;
        begun_ = false;
        activePass_ = nullptr;
        return D3D_OK;
    }

    // Nothing of an effect lives in the default pool.
    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }
    // AddRef comes before Release, so setting the manager already held cannot drop it to zero on
    // the way.
    HRESULT SetStateManager(ID3DXEffectStateManager* manager) override {
        if (manager) manager->AddRef();
        if (manager_) manager_->Release();
        manager_ = manager;
        return D3D_OK;
    }
    HRESULT GetStateManager(ID3DXEffectStateManager** manager) override {
        if (!manager) return D3DERR_INVALIDCALL;
        *manager = manager_;
        if (manager_) manager_->AddRef();
        return D3D_OK;
    }

    // Only one recording at a time. From here on, every successful Set appends an entry through
    // Changed.
    HRESULT BeginParameterBlock() override {
        if (recording_) return D3DERR_INVALIDCALL;
        recording_ = std::make_unique<Block>();
        return D3D_OK;
    }
    // The handle is the Block's address; blocks_ owns the block until DeleteParameterBlock or
    // destruction. Without a recording it answers null.
    D3DXHANDLE EndParameterBlock() override {
        if (!recording_) return nullptr;
        Block* b = recording_.get();
        blocks_.push_back(std::move(recording_));
        return reinterpret_cast<D3DXHANDLE>(b);
    }
    // Replays entries in recorded order, so a later entry for the same parameter wins. Each one
    // goes through Changed, so conditions are counted and a block being recorded takes the replay
    // in too.
    HRESULT ApplyParameterBlock(D3DXHANDLE h) override {
        Block* b = BlockOf(h);
        if (!b) return D3DERR_INVALIDCALL;
        for (const auto& e : b->entries) {
            bool same;
            if (e.param->numeric()) {
                const auto at = store_.begin() + static_cast<long>(e.param->offset);
                same = !Watched(e.param) || std::equal(e.words.begin(), e.words.end(), at);
                std::copy(e.words.begin(), e.words.end(), at);
            } else if (e.param->type == D3DXPT_STRING) {
                same = e.param->text == e.text;
                e.param->text = e.text;
            } else {
                same = e.param->texture == e.texture;
                if (!same) Hold(&e.param->texture, e.texture);
            }
            Changed(e.param, same);
        }
        return D3D_OK;
    }
    // Drop releases the textures the entries held before the block is freed.
    HRESULT DeleteParameterBlock(D3DXHANDLE h) override {
        Block* b = BlockOf(h);
        if (!b) return D3DERR_INVALIDCALL;
        for (size_t i = 0; i < blocks_.size(); ++i)
            if (blocks_[i].get() == b) {
                Drop(b);
                blocks_.erase(blocks_.begin() + static_cast<long>(i));
                break;
            }
        return D3D_OK;
    }

    // Uniform upload for one program (inside a draw): what changed since the last.
    void Upload(ProgramEntry& entry) const {
        // last advances through uploaded in step with the uniforms, each uniform taking its
        // parameter's word count; D3D9_Linked sized uploaded to match.
        uint32_t* last = entry.uploaded.data();
        for (const auto& u : entry.uniforms) {
            const Param* p = u.param;
            const uint32_t* w = store_.data() + p->offset;
            uint32_t* was = last;
            last += p->words;
            // Unchanged words skip the GL call. uploaded starts at 0 like a freshly linked
            // program's uniforms, so a value that is still all zeros never needs to go up.
            if (std::equal(w, w + p->words, was)) continue;
            if (u.byRows) {
                UploadRows(u, w, was);
                continue;
            }
            std::copy(w, w + p->words, was);
            // Array items are leaves of their own with paths like name[1], so every call sends a
            // count of 1. Matrices go up in the order the store holds them, untransposed.
            if (p->type == D3DXPT_FLOAT) {
                const float* f = reinterpret_cast<const float*>(w);
                if (p->cls == D3DXPC_MATRIX_ROWS && p->rows == 4 && p->cols == 4)
                    glUniformMatrix4fv(u.location, 1, GL_FALSE, f);
                else if (p->cls == D3DXPC_MATRIX_ROWS && p->rows == 3 && p->cols == 3)
                    glUniformMatrix3fv(u.location, 1, GL_FALSE, f);
                else if (p->cols == 1) glUniform1fv(u.location, 1, f);
                else if (p->cols == 2) glUniform2fv(u.location, 1, f);
                else if (p->cols == 3) glUniform3fv(u.location, 1, f);
                else glUniform4fv(u.location, 1, f);
            } else {
                // Int and bool parameters both go up as integers.
                const GLint* i = reinterpret_cast<const GLint*>(w);
                if (p->cols == 1) glUniform1iv(u.location, 1, i);
                else if (p->cols == 2) glUniform2iv(u.location, 1, i);
                else if (p->cols == 3) glUniform3iv(u.location, 1, i);
                else glUniform4iv(u.location, 1, i);
            }
        }
    }
    const std::vector<Param*>& Leaves() const { return leaves_; }
    const std::vector<Param*>& Samplers() const { return samplers_; }
    // Matrices of the top level go to GLSL as arrays of their rows.
    static bool SentByRows(const Param* p) {
        // Only a top-level, non-array float4x4 or matrix qualifies; struct members and array items
        // go up as whole matrices.
        return p->top == p && p->elements == 0 && p->cls == D3DXPC_MATRIX_ROWS && p->type == D3DXPT_FLOAT &&
               p->rows == 4 && p->cols == 4;
    }
    static std::string RowsName(const Param* p) { return "d3d_rows_" + p->name; }

private:
    // The rows of a matrix that differ from their last upload (`was`), one
    // call for each run of them.
    static void UploadRows(const ProgramEntry::Uniform& u, const uint32_t* w, uint32_t* was) {
        // A row is sent when the program reads it and its four words differ from the last upload.
        auto sends = [&](size_t k) { return u.rows[k] >= 0 && !std::equal(w + 4 * k, w + 4 * k + 4, was + 4 * k); };
        for (size_t r = 0; r < 4;) {
            if (!sends(r)) {
                ++r;
                continue;
            }
            size_t end = r + 1;
            while (end < 4 && sends(end)) ++end;
            // Adjacent rows that changed go in one call whose count runs on into the array's
            // following rows: rows 1 and 2 become a single call at rows[1] with count 2.
            glUniform4fv(u.rows[r], static_cast<GLsizei>(end - r), reinterpret_cast<const float*>(w) + 4 * r);
            r = end;
        }
        // Copies all 16 words, including rows the program does not read.
        std::copy(w, w + 16, was);
    }
    // Private, so the object is destroyed only through Release reaching zero.
    ~Effect() override {
        for (auto& b : blocks_) Drop(b.get());
        if (recording_) Drop(recording_.get());
        for (auto& p : all_)
            if (p->texture) p->texture->Release();
        for (auto& e : programs_)
            if (e.second->vs) e.second->vs->Release();
        if (manager_) manager_->Release();
        device_->Release();
    }

    static D3DXHANDLE Handle(const void* p) { return static_cast<D3DXHANDLE>(p); }
    // The HandleSet check keeps a technique, pass or block handle, or any unrelated pointer, from
    // being treated as a Param.
    Param* ParamOf(D3DXHANDLE h) const {
        if (!h || !paramSet_.Has(h)) return nullptr;
        return const_cast<Param*>(reinterpret_cast<const Param*>(h));
    }
    Technique* TechniqueOf(D3DXHANDLE h) const {
        for (auto& t : techniques_)
            if (Handle(t.get()) == h) return t.get();
        return nullptr;
    }
    Pass* PassOf(D3DXHANDLE h) const {
        for (auto& t : techniques_)
            for (auto& p : t->passes)
                if (Handle(p.get()) == h) return p.get();
        return nullptr;
    }
    Block* BlockOf(D3DXHANDLE h) const {
        for (auto& b : blocks_)
            if (Handle(b.get()) == h) return b.get();
        return nullptr;
    }
    const std::vector<Param*>* AnnotationsOf(D3DXHANDLE h) const {
        if (Param* p = ParamOf(h)) return &p->annotations;
        if (Technique* t = TechniqueOf(h)) return &t->annotations;
        if (Pass* p = PassOf(h)) return &p->annotations;
        return nullptr;
    }
    static bool IsTexture(const Param* p) {
        return p->type == D3DXPT_TEXTURE || p->type == D3DXPT_TEXTURE2D || p->type == D3DXPT_TEXTURECUBE;
    }
    // AddRef comes before Release, so holding the same texture again cannot free it in between.
    static void Hold(IDirect3DBaseTexture9** slot, IDirect3DBaseTexture9* texture) {
        if (texture) texture->AddRef();
        if (*slot) (*slot)->Release();
        *slot = texture;
    }
    static void Drop(Block* b) {
        for (auto& e : b->entries)
            if (e.texture) e.texture->Release();
        b->entries.clear();
    }
    bool Valid(const Technique* t) const {
        for (auto& p : t->passes)
            if (!p->program || !p->program->vs) return false;
        return !t->passes.empty();
    }

    // Int and bool words read back as signed 32-bit values.
    float Read(const Param* p, size_t i) const {
        uint32_t w = store_[p->offset + i];
        if (p->type == D3DXPT_FLOAT) return Float(w);
        return static_cast<float>(static_cast<int32_t>(w));
    }
    // Answers whether the word changed.
    bool Write(Param* p, size_t i, float f, const INT* exact = nullptr) {
        // Float params store the bits, bool params 1 for any non-zero value (NaN included), and
        // int params the exact integer when given, otherwise ToInt of the float.
        uint32_t& w = store_[p->offset + i];
        const uint32_t was = w;
        if (p->type == D3DXPT_FLOAT) w = Bits(f);
        else if (p->type == D3DXPT_BOOL) w = f != 0.0f ? 1u : 0u;
        else w = static_cast<uint32_t>(exact ? *exact : ToInt(f));
        return w != was;
    }
    // In scalar mode only the first word is written; otherwise each value goes to the next word
    // until the parameter's words run out.
    HRESULT SetScalars(D3DXHANDLE h, std::initializer_list<float> values, bool scalar, const INT* exact = nullptr) {
        Param* p = ParamOf(h);
        if (!p || !p->numeric() || p->words == 0) return D3DERR_INVALIDCALL;
        bool changed = false;
        if (scalar) {
            changed = Write(p, 0, *values.begin(), exact);
        } else {
            if (p->cls == D3DXPC_MATRIX_ROWS) return D3DERR_INVALIDCALL;
            size_t i = 0;
            for (float f : values)
                if (i < p->words) changed = Write(p, i++, f) || changed;
        }
        // Any word that differed means the value changed; Changed takes the opposite sense.
        return Changed(p, !changed);
    }
    bool GetScalar(D3DXHANDLE h, float* f) const {
        Param* p = ParamOf(h);
        if (!p || !p->numeric() || p->words == 0) return false;
        *f = Read(p, 0);
        return true;
    }
    // Whether a condition reads the parameter.
    static bool Watched(const Param* p) { return p->top && p->top->inCondition; }
    // A set of the value a parameter holds (`same`) changes no condition; a
    // block being recorded keeps it all the same.
    HRESULT Changed(Param* p, bool same) {
        // Bumping the counter makes every pass's cached current program stale, so the next
        // ProgramFor weighs the conditions again.
        if (!same && Watched(p)) ++conditionChanges_;
        // The entry stores the parameter's whole value after the set, not only the words the call
        // touched.
        if (recording_) {
            BlockEntry e{p, {}, {}, nullptr};
            if (p->numeric()) e.words.assign(store_.begin() + p->offset, store_.begin() + p->offset + p->words);
            else if (p->type == D3DXPT_STRING) e.text = p->text;
            else Hold(&e.texture, p->texture);
            recording_->entries.push_back(std::move(e));
        }
        return D3D_OK;
    }

    // A float reference is truncated to a whole number (2.7 gives 2). A string or texture
    // reference, or one without words, gives 0.
    DWORD StateValue(const StateAssign& s) const {
        if (!s.ref) return s.value;
        if (!s.ref->numeric() || s.ref->words == 0) return 0;
        uint32_t w = store_[s.ref->offset];
        return s.ref->type == D3DXPT_FLOAT ? static_cast<DWORD>(Float(w)) : w;
    }
    bool Holds(const Condition& c, int node) const {
        const Condition::Node& n = c.nodes[static_cast<size_t>(node)];
        switch (n.kind) {
            case Condition::Node::Not: return !Holds(c, n.a);
            case Condition::Node::And: return Holds(c, n.a) && Holds(c, n.b);
            case Condition::Node::Or: return Holds(c, n.a) || Holds(c, n.b);
            case Condition::Node::Test: break;
        }
        const Param* p = n.param;
        // Textures have no words; the parser allows them only the "set" test, which holds while a
        // texture is bound.
        if (!p->numeric()) return p->texture != nullptr;
        // "Set" and != hold when any element does; the others when all do.
        const bool any = n.op == 0 || n.op == '!';
        for (size_t i = 0; i < p->words; ++i) {
            // Floats compare as floats, integers exactly.
            const uint32_t w = store_[p->offset + i];
            const double v = p->type == D3DXPT_FLOAT ? Float(w) : static_cast<int32_t>(w);
            const double want = n.values.empty() ? n.value : n.values[i];
            // For float parameters, the file's number is rounded to float as well, so a written
            // 0.1 equals a stored 0.1f.
            const double k = p->type == D3DXPT_FLOAT ? static_cast<float>(want) : want;
            bool r = false;
            switch (n.op) {
                case 0: r = v != 0.0; break;
                case '=': r = v == k; break;
                case '!': r = v != k; break;
                case '<': r = v < k; break;
                case '>': r = v > k; break;
                case 'l': r = v <= k; break;
                default: r = v >= k; break;
            }
            // The first element whose result equals any decides. For a float2 holding (0.5, 2)
            // tested < 1: 0.5 passes and the loop goes on, then 2 fails, so the test is false. For
            // "set" and !=, the first true element returns true.
            if (r == any) return any;
        }
        return !any;
    }
    // Bit i stands for conditions_[i]; only conditions selected in which are evaluated. Parse caps
    // the count at 32, so every bit fits.
    uint32_t ConditionBits(uint32_t which) const {
        uint32_t bits = 0;
        for (size_t i = 0; i < conditions_.size(); ++i)
            if ((which >> i & 1u) && Holds(conditions_[i], conditions_[i].root)) bits |= 1u << i;
        return bits;
    }
    // The stages' program under the conditions that hold now, linked the
    // first time a draw asks for it.
    // The conditions are weighed again only after a value they read changed:
    // draw after draw, most change none of them.
    ProgramEntry* ProgramFor(Pass* pass) {
        // A pass whose stages name no condition always uses the program linked by Link.
        if (!pass->conditions) return pass->program;
        if (pass->current && pass->currentAt == conditionChanges_) return pass->current;
        pass->currentAt = conditionChanges_;
        const uint32_t bits = ConditionBits(pass->conditions);
        // A combination met before reuses its program; a new one links once here and joins the
        // list.
        for (const auto& [b, entry] : pass->programs)
            if (b == bits) return pass->current = entry;
        std::string errors;
        // A failed link still yields an entry, without shader objects, so ApplyPass answers
        // E_FAIL. Program's cache keeps that entry, so the link is not retried. The link messages
        // are dropped here.
        ProgramEntry* entry = Program(pass->vs, pass->fs, bits, &errors);
        pass->programs.emplace_back(bits, entry);
        return pass->current = entry;
    }
    ProgramEntry* Program(const Stage* vs, const Stage* fs, uint32_t bits, std::string* errors);
    // Sets the shaders first, then the render states, then each sampler's texture and sampler
    // states. It goes to the state manager when there is one, otherwise to the device. A failed
    // call does not stop the rest; the first failure is the answer.
    HRESULT ApplyPass(Pass* pass) {
        HRESULT result = D3D_OK;
        auto keep = [&](HRESULT hr) {
            if (hr < 0 && result >= 0) result = hr;
        };
        ProgramEntry* program = ProgramFor(pass);
        IDirect3DVertexShader9* vs = program ? program->vs : nullptr;
        IDirect3DPixelShader9* ps = program ? program->ps : nullptr;
        if (!vs) return E_FAIL;
        // Until the program is linked on GL, every sampler its stages name is bound; afterwards
        // only those the linked program kept.
        const std::vector<Param*>& samplers = program->samplersKnown ? program->samplers : pass->samplers;
        if (manager_) {
            keep(manager_->SetVertexShader(vs));
            keep(manager_->SetPixelShader(ps));
            for (const auto& s : pass->states) keep(manager_->SetRenderState(s.state, StateValue(s)));
            for (const Param* smp : samplers) {
                DWORD unit = static_cast<DWORD>(smp->unit);
                // A sampler without Texture = <...> unbinds its unit.
                keep(manager_->SetTexture(unit, smp->textureRef ? smp->textureRef->texture : nullptr));
                for (const auto& s : smp->samplerStates) keep(manager_->SetSamplerState(unit, s.state, StateValue(s)));
            }
        } else {
            keep(device_->SetVertexShader(vs));
            keep(device_->SetPixelShader(ps));
            for (const auto& s : pass->states) keep(device_->SetRenderState(s.state, StateValue(s)));
            for (const Param* smp : samplers) {
                DWORD unit = static_cast<DWORD>(smp->unit);
                keep(device_->SetTexture(unit, smp->textureRef ? smp->textureRef->texture : nullptr));
                for (const auto& s : smp->samplerStates) keep(device_->SetSamplerState(unit, s.state, StateValue(s)));
            }
        }
        return result;
    }

    // ---- parsing
    bool Fail(const Token& t, const std::string& what, std::string* error) {
        *error = "line " + std::to_string(t.line) + ": " + what + (t.text.empty() ? "" : " near '" + t.text + "'");
        return false;
    }
    // Fail for the condition parsers, which return a node index and use -1 for failure.
    int Refuse(const Token& t, const std::string& what, std::string* error) {
        Fail(t, what, error);
        return -1;
    }
    // all_ owns every Param, annotations and items included. Registering each one in paramSet_ is
    // what lets its handle pass ParamOf.
    Param* NewParam() {
        all_.push_back(std::make_unique<Param>());
        Param* p = all_.back().get();
        paramSet_.Insert(Handle(p));
        return p;
    }
    bool BasicType(const std::string& t, Param* p) const;
    Param* Build(const std::string& type, const std::string& name, UINT elements, Param* top, const std::string& path,
                 int depth);
    bool ParseInit(Lexer& lx, std::vector<float>* numbers, std::string* text, bool* isText, std::string* error);
    bool ParseAnnotations(Lexer& lx, Token& t, std::vector<Param*>* out, std::string* error);
    bool ParseStateValue(Lexer& lx, DWORD* value, Param** ref, std::string* error);
    bool ParseCondition(Lexer& lx, Token& t, std::string* error);
    int ParseEither(Lexer& lx, Token& t, Condition* c, int depth, std::string* error);
    int ParseBoth(Lexer& lx, Token& t, Condition* c, int depth, std::string* error);
    int ParseTest(Lexer& lx, Token& t, Condition* c, int depth, std::string* error);
    bool Assign(Param* p, const std::vector<float>& numbers, const std::string& text, bool isText);

    int refs_ = 1;
    IDirect3DDevice9* device_;
    ID3DXEffectStateManager* manager_ = nullptr;
    std::vector<std::unique_ptr<Param>> all_;
    HandleSet paramSet_;  // asked on every Set and Get
    std::vector<Param*> top_, leaves_, samplers_;
    std::vector<uint32_t> store_;
    std::map<std::string, StructType> structs_;
    std::vector<std::unique_ptr<Stage>> stages_;
    std::vector<std::unique_ptr<Technique>> techniques_;
    std::map<std::tuple<const Stage*, const Stage*, uint32_t>, std::unique_ptr<ProgramEntry>> programs_;
    std::vector<Condition> conditions_;
    uint64_t conditionChanges_ = 0;  // values that conditions read, changed so far
    std::string common_;             // what every stage sees before its body
    Technique* current_ = nullptr;
    Pass* activePass_ = nullptr;
    bool begun_ = false;
    std::unique_ptr<Block> recording_;
    std::vector<std::unique_ptr<Block>> blocks_;
};

// Upload compares against the words last sent, so only changed values reach GL.
void ProgramEntry::D3D9_SetUniforms(unsigned) { effect->Upload(*this); }

// Rebuilds the uniform list on every link. A leaf joins only when the program has a location for
// it, and uploaded restarts at 0 to match GL's initial values. Sampler uniforms get their fixed
// unit once here.
void ProgramEntry::D3D9_Linked(unsigned program) {
    uniforms.clear();
    size_t words = 0;
    for (Param* leaf : effect->Leaves()) {
        Uniform u{leaf, -1, Effect::SentByRows(leaf), {-1, -1, -1, -1}};
        if (u.byRows) {
            std::string row = Effect::RowsName(leaf) + "[0]";
            bool any = false;
            for (size_t r = 0; r < 4; ++r) {
                // Rewrites the digit before ']': "d3d_rows_W[0]" becomes "[1]", "[2]" and "[3]" in
                // turn.
                row[row.size() - 2] = static_cast<char>('0' + r);
                u.rows[r] = glGetUniformLocation(program, row.c_str());
                any = any || u.rows[r] >= 0;
            }
            // A matrix with none of its rows read is left out, and takes no words in uploaded.
            if (!any) continue;
        } else {
            u.location = glGetUniformLocation(program, leaf->path.c_str());
            if (u.location < 0) continue;
        }
        uniforms.push_back(u);
        words += leaf->words;
    }
    uploaded.assign(words, 0);
    samplers.clear();
    for (Param* s : effect->Samplers()) {
        GLint location = glGetUniformLocation(program, s->name.c_str());
        if (location < 0) continue;
        // The program must be current on GL for glUniform1i to reach it.
        glUniform1i(location, s->unit);
        samplers.push_back(s);
    }
    samplersKnown = true;
}

// Exact, case-sensitive type names. "matrix" is the same as float4x4, and "sampler" the same as
// sampler2D. Only cls, type, rows and cols are set; store words are left to Build.
bool Effect::BasicType(const std::string& t, Param* p) const {
    struct Row {
        const char* name;
        D3DXPARAMETER_CLASS cls;
        D3DXPARAMETER_TYPE type;
        UINT rows, cols;
    };
    static const Row rows[] = {
        {"bool", D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1},
        {"int", D3DXPC_SCALAR, D3DXPT_INT, 1, 1},
        {"int2", D3DXPC_VECTOR, D3DXPT_INT, 1, 2},
        {"int3", D3DXPC_VECTOR, D3DXPT_INT, 1, 3},
        {"int4", D3DXPC_VECTOR, D3DXPT_INT, 1, 4},
        {"float", D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1},
        {"float2", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 2},
        {"float3", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3},
        {"float4", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4},
        {"float3x3", D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 3, 3},
        {"float4x4", D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4},
        {"matrix", D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4},
        {"string", D3DXPC_OBJECT, D3DXPT_STRING, 1, 1},
        {"texture", D3DXPC_OBJECT, D3DXPT_TEXTURE, 1, 1},
        {"texture2D", D3DXPC_OBJECT, D3DXPT_TEXTURE2D, 1, 1},
        {"textureCUBE", D3DXPC_OBJECT, D3DXPT_TEXTURECUBE, 1, 1},
        {"sampler", D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1},
        {"sampler2D", D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1},
        {"samplerCUBE", D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1},
    };
    for (const auto& r : rows)
        if (t == r.name) {
            p->cls = r.cls;
            p->type = r.type;
            p->rows = r.rows;
            p->cols = r.cols;
            return true;
        }
    return false;
}

// Recursive. An array node takes the element's type information (struct when it is not a basic
// type) and builds its items with no elements. For struct Light { float3 color; float range; } and
// Light lights[2], lights spans words 0..7, lights[0].color words 0..2, and lights[0].range word
// 3.
Param* Effect::Build(const std::string& type, const std::string& name, UINT elements, Param* top,
                     const std::string& path, int depth) {
    // The caps are checked before each node, so a hostile file is refused once the store or the
    // node count has passed kMaxValueWords, and nesting stops at depth 8.
    if (depth > 8 || store_.size() > kMaxValueWords || all_.size() > kMaxValueWords) return nullptr;
    Param* p = NewParam();
    p->name = name;
    p->top = top ? top : p;
    p->path = path;
    if (elements > 0) {
        Param probe;
        if (BasicType(type, &probe)) {
            p->cls = probe.cls;
            p->type = probe.type;
            p->rows = probe.rows;
            p->cols = probe.cols;
        } else {
            p->cls = D3DXPC_STRUCT;
            p->structType = type;
        }
        p->elements = elements;
        p->offset = store_.size();
        for (UINT i = 0; i < elements; ++i) {
            Param* item = Build(type, name, 0, p->top, path + "[" + std::to_string(i) + "]", depth + 1);
            if (!item) return nullptr;
            p->items.push_back(item);
        }
        p->words = store_.size() - p->offset;
        return p;
    }
    // A numeric basic type gets rows * cols zeroed words and becomes a leaf. Strings, textures and
    // samplers take no words.
    if (BasicType(type, p)) {
        if (p->numeric()) {
            p->offset = store_.size();
            p->words = p->rows * p->cols;
            store_.resize(store_.size() + p->words, 0);
            leaves_.push_back(p);
        }
        return p;
    }
    // A name that is neither a basic type nor a declared struct gives null; Parse reports it as an
    // unknown type.
    auto it = structs_.find(type);
    if (it == structs_.end()) return nullptr;
    p->cls = D3DXPC_STRUCT;
    p->structType = type;
    p->offset = store_.size();
    for (const auto& m : it->second.members) {
        Param* member = Build(m.type, m.name, m.elements, p->top, path + "." + m.name, depth + 1);
        if (!member) return nullptr;
        p->members.push_back(member);
    }
    p->words = store_.size() - p->offset;
    return p;
}

// A string takes only text. A numeric value takes a flat list that fills the leaves in tree order:
// a float4x4 takes up to 16 numbers, and any it lacks stay 0.
bool Effect::Assign(Param* p, const std::vector<float>& numbers, const std::string& text, bool isText) {
    if (p->type == D3DXPT_STRING) {
        if (!isText) return false;
        p->text = text;
        return true;
    }
    if (isText || !p->numeric()) return false;
    // More numbers than the parameter has words fails; fewer is allowed.
    if (numbers.size() > p->words) return false;
    // Leaves in order: arrays and structs take the flat list.
    std::vector<Param*> order;
    std::vector<Param*> todo{p};
    std::function<void(Param*)> walk = [&](Param* q) {
        if (!q->items.empty()) {
            for (Param* i : q->items) walk(i);
        } else if (!q->members.empty()) {
            for (Param* m : q->members) walk(m);
        } else {
            order.push_back(q);
        }
    };
    walk(p);
    size_t k = 0;
    // Each number goes through Write, so an int leaf takes ToInt of it (2.7 gives 2) and a bool
    // leaf 1 for any non-zero value. Nothing passes through Changed, so no condition change is
    // counted.
    for (Param* leaf : order)
        for (size_t i = 0; i < leaf->words && k < numbers.size(); ++i) Write(leaf, i, numbers[k++]);
    return true;
}

// Accepts a string, a single number or true/false, or a braced flat list. Nested braces and empty
// braces fail, since a number must follow each '{' and ','.
bool Effect::ParseInit(Lexer& lx, std::vector<float>* numbers, std::string* text, bool* isText, std::string* error) {
    Token t = lx.Next();
    *isText = false;
    if (t.kind == Token::String) {
        *isText = true;
        *text = t.text;
        return true;
    }
    auto number = [&](const Token& n) {
        if (n.kind == Token::Number) {
            // strtof stops at the first character it cannot use, so a trailing suffix such as the
            // f of "1.5f" is ignored.
            numbers->push_back(std::strtof(n.text.c_str(), nullptr));
            return true;
        }
        if (n.kind == Token::Ident && (n.text == "true" || n.text == "false")) {
            numbers->push_back(n.text == "true" ? 1.0f : 0.0f);
            return true;
        }
        return false;
    };
    if (number(t)) return true;
    if (t.text != "{") return Fail(t, "expected a value", error);
    for (;;) {
        t = lx.Next();
        if (!number(t)) return Fail(t, "expected a number", error);
        t = lx.Next();
        if (t.text == "}") return true;
        if (t.text != ",") return Fail(t, "expected ',' or '}'", error);
    }
}

// t is read and advanced. When it is not '<' nothing is consumed; on success it comes back as the
// token after '>'.
bool Effect::ParseAnnotations(Lexer& lx, Token& t, std::vector<Param*>* out, std::string* error) {
    if (t.text != "<") return true;
    for (;;) {
        t = lx.Next();
        if (t.text == ">") {
            t = lx.Next();
            return true;
        }
        if (t.kind != Token::Ident) return Fail(t, "expected an annotation type", error);
        Token name = lx.Next();
        if (name.kind != Token::Ident) return Fail(name, "expected an annotation name", error);
        Param* a = Build(t.text, name.text, 0, nullptr, name.text, 0);
        if (!a || !(a->numeric() || a->type == D3DXPT_STRING)) return Fail(t, "unknown annotation type", error);
        // Annotations are built like parameters, so they have handles and store words, but leaving
        // the leaves list means no program ever uploads them.
        leaves_.erase(std::remove(leaves_.begin(), leaves_.end(), a), leaves_.end());
        Token eq = lx.Next();
        if (eq.text != "=") return Fail(eq, "expected '='", error);
        std::vector<float> numbers;
        std::string text;
        bool isText;
        if (!ParseInit(lx, &numbers, &text, &isText, error)) return false;
        if (!Assign(a, numbers, text, isText)) return Fail(name, "value does not fit the annotation", error);
        Token semi = lx.Next();
        if (semi.text != ";") return Fail(semi, "expected ';'", error);
        out->push_back(a);
    }
}

// A <name> reference resolves only among top-level parameters already declared above in the file.
bool Effect::ParseStateValue(Lexer& lx, DWORD* value, Param** ref, std::string* error) {
    Token t = lx.Next();
    *ref = nullptr;
    if (t.text == "<") {
        Token name = lx.Next();
        Token close = lx.Next();
        if (name.kind != Token::Ident || close.text != ">") return Fail(name, "expected <parameter>", error);
        for (Param* p : top_)
            if (p->name == name.text) *ref = p;
        if (!*ref) return Fail(name, "unknown parameter", error);
        return true;
    }
    if (t.kind == Token::Ident && (t.text == "true" || t.text == "false")) {
        *value = t.text == "true";
        return true;
    }
    // strtoll with base 0 takes 0x hexadecimal and leading-zero octal, and stops at a '.', so
    // "1.5" gives 1.
    if (t.kind != Token::Number) return Fail(t, "expected a value", error);
    *value = static_cast<DWORD>(std::strtoll(t.text.c_str(), nullptr, 0));
    return true;
}

// Each top-level item is a struct, a glsl stage, a technique, a condition, or else a parameter
// declaration. Names refer only to what was declared before them. The first technique becomes the
// current one.
bool Effect::Parse(const std::string& text, std::string* error) {
    Lexer lx(text);
    Token t = lx.Next();
    while (t.kind != Token::End) {
        if (t.kind != Token::Ident) return Fail(t, "unexpected", error);
        if (t.text == "struct") {
            Token name = lx.Next();
            Token open = lx.Next();
            if (name.kind != Token::Ident || open.text != "{") return Fail(name, "bad struct", error);
            StructType st;
            for (;;) {
                Token type = lx.Next();
                if (type.text == "}") break;
                Token member = lx.Next();
                Param probe;
                // Members are basic non-object types or structs declared earlier. probe.cls keeps
                // its default for a struct-typed member, so the object check lets it through.
                if (type.kind != Token::Ident || member.kind != Token::Ident ||
                    (!BasicType(type.text, &probe) && !structs_.count(type.text)) || (probe.cls == D3DXPC_OBJECT))
                    return Fail(type, "bad struct member", error);
                Token next = lx.Next();
                UINT n = 0;
                if (next.text == "[") {
                    Token count = lx.Next();
                    Token close = lx.Next();
                    if (count.kind != Token::Number || close.text != "]") return Fail(count, "bad array", error);
                    n = static_cast<UINT>(std::strtoul(count.text.c_str(), nullptr, 10));
                    // Array sizes run from 1 to 256 here and for parameters alike.
                    if (n == 0 || n > 256) return Fail(count, "bad array size", error);
                    next = lx.Next();
                }
                if (next.text != ";") return Fail(next, "expected ';'", error);
                st.members.push_back({type.text, member.text, n});
            }
            if (st.members.empty()) return Fail(name, "empty struct", error);
            // Build reads this definition whenever a parameter of the type is declared later.
            structs_[name.text] = st;
            t = lx.Next();
            if (t.text == ";") t = lx.Next();
            continue;
        }
        if (t.text == "glsl") {
            Token kind = lx.Next();
            Token name = lx.Next();
            Token open = lx.Next();
            if ((kind.text != "vertex" && kind.text != "fragment") || name.kind != Token::Ident || open.text != "{")
                return Fail(kind, "expected glsl vertex|fragment NAME {", error);
            for (auto& s : stages_)
                if (s->name == name.text) return Fail(name, "stage defined twice", error);
            auto stage = std::make_unique<Stage>();
            stage->name = name.text;
            stage->vertex = kind.text == "vertex";
            // Line numbers of GLSL messages count from the block's first line.
            stage->body = "#line " + std::to_string(lx.line()) + "\n";
            std::string body;
            if (!lx.Raw(&body)) return Fail(name, "stage block not closed", error);
            stage->body += body;
            stages_.push_back(std::move(stage));
            t = lx.Next();
            if (t.text == ";") t = lx.Next();
            continue;
        }
        if (t.text == "technique") {
            auto tech = std::make_unique<Technique>();
            Token name = lx.Next();
            if (name.kind != Token::Ident) return Fail(name, "expected a technique name", error);
            for (auto& o : techniques_)
                if (o->name == name.text) return Fail(name, "technique defined twice", error);
            tech->name = name.text;
            t = lx.Next();
            if (!ParseAnnotations(lx, t, &tech->annotations, error)) return false;
            if (t.text != "{") return Fail(t, "expected '{'", error);
            for (t = lx.Next(); t.text != "}"; t = lx.Next()) {
                if (t.text != "pass") return Fail(t, "expected pass", error);
                auto pass = std::make_unique<Pass>();
                Token pn = lx.Next();
                if (pn.kind != Token::Ident) return Fail(pn, "expected a pass name", error);
                pass->name = pn.text;
                t = lx.Next();
                if (!ParseAnnotations(lx, t, &pass->annotations, error)) return false;
                if (t.text != "{") return Fail(t, "expected '{'", error);
                for (t = lx.Next(); t.text != "}"; t = lx.Next()) {
                    if (t.kind != Token::Ident) return Fail(t, "expected a state", error);
                    Token eq = lx.Next();
                    if (eq.text != "=") return Fail(eq, "expected '='", error);
                    // PixelShader and FragmentShader both set the fragment stage, and the named
                    // stage must be of the matching kind.
                    if (t.text == "VertexShader" || t.text == "PixelShader" || t.text == "FragmentShader") {
                        Token sn = lx.Next();
                        const Stage* found = nullptr;
                        for (auto& s : stages_)
                            if (s->name == sn.text) found = s.get();
                        bool vertex = t.text == "VertexShader";
                        if (!found || found->vertex != vertex) return Fail(sn, "unknown stage", error);
                        (vertex ? pass->vs : pass->fs) = found;
                    } else {
                        StateAssign s{0, 0, nullptr};
                        if (!Lookup(kRenderStates, t.text, &s.state)) return Fail(t, "unknown render state", error);
                        if (!ParseStateValue(lx, &s.value, &s.ref, error)) return false;
                        pass->states.push_back(s);
                    }
                    Token semi = lx.Next();
                    if (semi.text != ";") return Fail(semi, "expected ';'", error);
                }
                // Each pass needs both stages, since a GL program is linked from the pair.
                if (!pass->vs || !pass->fs) return Fail(pn, "a pass needs a vertex and a pixel shader", error);
                tech->passes.push_back(std::move(pass));
            }
            if (tech->passes.empty()) return Fail(name, "technique without passes", error);
            techniques_.push_back(std::move(tech));
            t = lx.Next();
            if (t.text == ";") t = lx.Next();
            continue;
        }
        // A parameter.
        if (t.text == "condition") {
            if (!ParseCondition(lx, t, error)) return false;
            continue;
        }
        // TYPE NAME [n] : SEMANTIC <annotations> = value ; with every part after the name
        // optional.
        Token type = t;
        Token name = lx.Next();
        if (name.kind != Token::Ident) return Fail(name, "expected a parameter name", error);
        for (Param* p : top_)
            if (p->name == name.text) return Fail(name, "parameter defined twice", error);
        t = lx.Next();
        UINT n = 0;
        if (t.text == "[") {
            Token count = lx.Next();
            Token close = lx.Next();
            if (count.kind != Token::Number || close.text != "]") return Fail(count, "bad array", error);
            n = static_cast<UINT>(std::strtoul(count.text.c_str(), nullptr, 10));
            if (n == 0 || n > 256) return Fail(count, "bad array size", error);
            t = lx.Next();
        }
        Param* p = Build(type.text, name.text, n, nullptr, name.text, 0);
        if (!p) return Fail(type, store_.size() > kMaxValueWords ? "too many values" : "unknown type", error);
        // This also refuses arrays of strings, textures and samplers, which are objects.
        if (n && p->cls == D3DXPC_OBJECT) return Fail(type, "arrays of objects are not supported", error);
        if (t.text == ":") {
            Token sem = lx.Next();
            if (sem.kind != Token::Ident) return Fail(sem, "expected a semantic", error);
            p->semantic = sem.text;
            t = lx.Next();
        }
        if (!ParseAnnotations(lx, t, &p->annotations, error)) return false;
        // A sampler's initializer is a sampler_state block; anything else takes a value through
        // ParseInit and Assign.
        bool sampler = p->type == D3DXPT_SAMPLER2D || p->type == D3DXPT_SAMPLERCUBE;
        if (t.text == "=") {
            if (sampler) {
                Token ss = lx.Next();
                Token open = lx.Next();
                if (ss.text != "sampler_state" || open.text != "{") return Fail(ss, "expected sampler_state {", error);
                for (t = lx.Next(); t.text != "}"; t = lx.Next()) {
                    Token eq = lx.Next();
                    if (t.kind != Token::Ident || eq.text != "=") return Fail(t, "expected a sampler state", error);
                    if (SameText(t.text, "Texture")) {
                        DWORD unused;
                        Param* ref = nullptr;
                        if (!ParseStateValue(lx, &unused, &ref, error)) return false;
                        if (!ref || !IsTexture(ref)) return Fail(t, "Texture takes <texture parameter>", error);
                        p->textureRef = ref;
                    } else {
                        StateAssign s{0, 0, nullptr};
                        if (!Lookup(kSamplerStates, t.text, &s.state)) return Fail(t, "unknown sampler state", error);
                        if (!ParseStateValue(lx, &s.value, &s.ref, error)) return false;
                        p->samplerStates.push_back(s);
                    }
                    Token semi = lx.Next();
                    if (semi.text != ";") return Fail(semi, "expected ';'", error);
                }
            } else {
                std::vector<float> numbers;
                std::string text;
                bool isText;
                if (!ParseInit(lx, &numbers, &text, &isText, error)) return false;
                if (!Assign(p, numbers, text, isText)) return Fail(name, "value does not fit the parameter", error);
            }
            t = lx.Next();
        }
        if (t.text != ";") return Fail(t, "expected ';'", error);
        // Samplers get units 0 to 15 in declaration order; D3D9_Linked sets each sampler uniform
        // to its unit.
        if (sampler) {
            if (samplers_.size() >= 16) return Fail(name, "more than 16 samplers", error);
            p->unit = static_cast<int>(samplers_.size());
            samplers_.push_back(p);
        }
        top_.push_back(p);
        t = lx.Next();
    }
    if (techniques_.empty()) {
        Token end;
        end.line = lx.line();
        return Fail(end, "no technique", error);
    }
    // Without a SetTechnique call, Begin uses the first technique declared.
    current_ = techniques_.front().get();
    return true;
}

// condition NAME = test; with tests of parameters joined by || and &&
// (which binds closer), ! and parentheses. t is the word "condition" and
// comes back as the token after the ';'.
bool Effect::ParseCondition(Lexer& lx, Token& t, std::string* error) {
    Condition c;
    Token name = lx.Next();
    if (name.kind != Token::Ident) return Fail(name, "expected a condition name", error);
    for (const Condition& o : conditions_)
        if (o.name == name.text) return Fail(name, "condition defined twice", error);
    // Each condition is one bit of a uint32_t.
    if (conditions_.size() >= 32) return Fail(name, "more than 32 conditions", error);
    c.name = name.text;
    t = lx.Next();
    if (t.text != "=") return Fail(t, "expected '='", error);
    t = lx.Next();
    c.root = ParseEither(lx, t, &c, 0, error);
    if (c.root < 0) return false;
    if (t.text != ";") return Fail(t, "expected ';'", error);
    // Marking the top-level parameters the tests read makes every later change of them count in
    // conditionChanges_.
    for (const auto& n : c.nodes)
        if (n.param) const_cast<Param*>(n.param)->inCondition = true;
    conditions_.push_back(std::move(c));
    t = lx.Next();
    return true;
}

// Left-associative: a || b || c builds Or(Or(a, b), c).
int Effect::ParseEither(Lexer& lx, Token& t, Condition* c, int depth, std::string* error) {
    int a = ParseBoth(lx, t, c, depth, error);
    while (a >= 0 && t.text == "|") {
        // The lexer gives '|' one character at a time, so the second one is read here.
        if (lx.Next().text != "|") return Refuse(t, "expected '||'", error);
        t = lx.Next();
        const int b = ParseBoth(lx, t, c, depth, error);
        if (b < 0) return -1;
        c->nodes.push_back({Condition::Node::Or, nullptr, 0, 0, a, b, {}});
        a = static_cast<int>(c->nodes.size()) - 1;
    }
    return a;
}

int Effect::ParseBoth(Lexer& lx, Token& t, Condition* c, int depth, std::string* error) {
    int a = ParseTest(lx, t, c, depth, error);
    while (a >= 0 && t.text == "&") {
        if (lx.Next().text != "&") return Refuse(t, "expected '&&'", error);
        t = lx.Next();
        const int b = ParseTest(lx, t, c, depth, error);
        if (b < 0) return -1;
        c->nodes.push_back({Condition::Node::And, nullptr, 0, 0, a, b, {}});
        a = static_cast<int>(c->nodes.size()) - 1;
    }
    return a;
}

int Effect::ParseTest(Lexer& lx, Token& t, Condition* c, int depth, std::string* error) {
    // Caps recursion depth and node count so a hostile file cannot nest without bound.
    if (depth > 32 || c->nodes.size() > 256) return Refuse(t, "condition too deep", error);
    if (t.text == "!") {
        t = lx.Next();
        const int a = ParseTest(lx, t, c, depth + 1, error);
        if (a < 0) return -1;
        c->nodes.push_back({Condition::Node::Not, nullptr, 0, 0, a, -1, {}});
        return static_cast<int>(c->nodes.size()) - 1;
    }
    if (t.text == "(") {
        t = lx.Next();
        const int a = ParseEither(lx, t, c, depth + 1, error);
        if (a < 0) return -1;
        if (t.text != ")") return Refuse(t, "expected ')'", error);
        t = lx.Next();
        return a;
    }
    const Param* p = nullptr;
    for (const Param* q : top_)
        if (t.kind == Token::Ident && q->name == t.text) p = q;
    if (!p || !((p->numeric() && p->cls != D3DXPC_STRUCT) || IsTexture(p)))
        return Refuse(t, "expected a value or texture parameter", error);
    Condition::Node n{Condition::Node::Test, p, 0, 0, -1, -1, {}};
    t = lx.Next();
    // Two-character operators come as two tokens: '<' then '=' becomes 'l'. A lone '=' or '!' is
    // refused, since only == and != exist.
    if (t.text == "=" || t.text == "!" || t.text == "<" || t.text == ">") {
        const char first = t.text[0];
        t = lx.Next();
        const bool equals = t.kind == Token::Punct && t.text == "=";
        if (equals) t = lx.Next();
        if ((first == '=' || first == '!') && !equals) return Refuse(t, "expected '==' or '!='", error);
        n.op = first == '<' && equals ? 'l' : first == '>' && equals ? 'g' : first;
        // The refusal comes after the operator was read, so the error points past it.
        if (!p->numeric()) return Refuse(t, "a texture is only tested for being set", error);
        // A number, or {a, b, ...} with one for each element.
        const bool list = t.text == "{";
        if (list) t = lx.Next();
        for (;;) {
            char* end = nullptr;
            if (t.kind != Token::Number) return Refuse(t, "expected a number", error);
            const double v = std::strtod(t.text.c_str(), &end);
            if (!end || *end || !std::isfinite(v)) return Refuse(t, "bad number", error);
            if (n.values.size() > p->words) return Refuse(t, "more numbers than the parameter has", error);
            n.values.push_back(v);
            t = lx.Next();
            if (!list || t.text != ",") break;
            t = lx.Next();
        }
        if (list) {
            if (t.text != "}") return Refuse(t, "expected '}'", error);
            // A list needs exactly one number for each word, so a float3 test takes three.
            if (n.values.size() != p->words) return Refuse(t, "one number for each element", error);
            t = lx.Next();
        } else {
            // A single number is kept in value and compared with every element.
            n.value = n.values.front();
            n.values.clear();
        }
    }
    c->nodes.push_back(n);
    return static_cast<int>(c->nodes.size()) - 1;
}

// Names the GLSL body uses. Comments are skipped by the lexer, so a name mentioned only in a
// comment does not count.
std::set<std::string> Identifiers(const std::string& body) {
    std::set<std::string> out;
    Lexer lx(body);
    for (Token t = lx.Next(); t.kind != Token::End; t = lx.Next())
        if (t.kind == Token::Ident) out.insert(t.text);
    return out;
}

// bool vectors take the "b" prefix. Matrices become mat3 or mat4 from their row count, so float3x3
// gives mat3.
std::string GLSLType(const Param* p) {
    if (p->cls == D3DXPC_STRUCT) return p->structType;
    std::string base = p->type == D3DXPT_FLOAT ? "" : p->type == D3DXPT_INT ? "i" : "b";
    if (p->cls == D3DXPC_MATRIX_ROWS) return "mat" + std::to_string(p->rows);
    if (p->cols == 1) return p->type == D3DXPT_FLOAT ? "float" : p->type == D3DXPT_INT ? "int" : "bool";
    return base + "vec" + std::to_string(p->cols);
}

// Builds the declarations every stage sees. Then, for each pass, it finds the conditions and
// parameters its stages name, links the program for the conditions' initial values, and records
// what the pass uses and binds. A pass that does not link fails the whole effect.
bool Effect::Link(std::string* error) {
    // The declarations every stage sees: structs, parameters, samplers.
    std::string common;
    for (const auto& [name, st] : structs_) {
        common += "struct " + name + " {";
        for (const auto& m : st.members) {
            Param probe;
            std::string type = m.type;
            if (BasicType(m.type, &probe)) type = GLSLType(&probe);
            common.append(" ").append(type).append(" ").append(m.name);
            if (m.elements) common.append("[").append(std::to_string(m.elements)).append("]");
            common.append(";");
        }
        common += " };\n";
    }
    for (Param* p : top_) {
        if (p->cls == D3DXPC_OBJECT) {
            if (p->type == D3DXPT_SAMPLER2D) common += "uniform sampler2D " + p->name + ";\n";
            else if (p->type == D3DXPT_SAMPLERCUBE) common += "uniform samplerCube " + p->name + ";\n";
            continue;
        }
        if (SentByRows(p)) {
            const std::string rows = RowsName(p);
            // For a parameter W this emits uniform vec4 d3d_rows_W[4] and a #define of W as mat4
            // built from those four entries, so stage code keeps writing W.
            common.append("uniform vec4 ").append(rows).append("[4];\n#define ").append(p->name).append(" mat4(");
            for (char r = '0'; r <= '3'; ++r)
                common.append(rows).append(1, '[').append(1, r).append(r < '3' ? "], " : "])\n");
            continue;
        }
        // An array is declared with its first item's type and the element count.
        const Param* base = p->elements ? p->items[0] : p;
        common += "uniform " + GLSLType(base) + " " + p->name +
                  (p->elements ? "[" + std::to_string(p->elements) + "]" : "") + ";\n";
    }
    common_ = std::move(common);
    // Each condition a stage names is a constant of its program: the values the
    // effect is made with give the programs linked now.
    for (auto& tech : techniques_)
        for (auto& pass : tech->passes) {
            std::set<std::string> words = Identifiers(pass->vs->body);
            std::set<std::string> more = Identifiers(pass->fs->body);
            words.insert(more.begin(), more.end());
            for (size_t i = 0; i < conditions_.size(); ++i)
                if (words.count(conditions_[i].name)) {
                    // Naming a condition makes the parameters it reads count as used by the pass.
                    pass->conditions |= 1u << i;
                    for (const auto& n : conditions_[i].nodes)
                        if (n.param) pass->used.insert(const_cast<Param*>(n.param));
                }
            std::string errors;
            // The conditions are weighed on the values the file's initializers gave.
            const uint32_t bits = ConditionBits(pass->conditions);
            pass->program = Program(pass->vs, pass->fs, bits, &errors);
            if (!pass->program->vs) {
                *error = "technique " + tech->name + ", pass " + pass->name + " (" + pass->vs->name + ", " +
                         pass->fs->name + "): " + errors;
                return false;
            }
            // Seeds the list with the link-time program, so a draw under unchanged values reuses
            // it.
            if (pass->conditions) pass->programs.emplace_back(bits, pass->program);
            // Samplers are collected in declaration order. A named sampler also makes its texture
            // and any referenced state parameter used.
            for (Param* p : top_)
                if (words.count(p->name)) {
                    pass->used.insert(p);
                    if (p->unit >= 0) {
                        pass->samplers.push_back(p);
                        if (p->textureRef) pass->used.insert(p->textureRef);
                        for (const auto& s : p->samplerStates)
                            if (s.ref) pass->used.insert(s.ref);
                    }
                }
            for (const auto& s : pass->states)
                if (s.ref) pass->used.insert(s.ref);
        }
    return true;
}

// The program of two stages with the conditions of `bits` true and the rest
// false; a program that does not link comes back without shader objects.
ProgramEntry* Effect::Program(const Stage* vs, const Stage* fs, uint32_t bits, std::string* errors) {
    // Keyed by stage pair and bits, so passes and techniques that share them share one program.
    auto& entry = programs_[{vs, fs, bits}];
    if (entry) return entry.get();
    entry = std::make_unique<ProgramEntry>();
    entry->effect = this;
    std::string constants;
    // Every condition becomes a constant, true or false by its bit, whether or not the stages name
    // it.
    for (size_t i = 0; i < conditions_.size(); ++i)
        constants.append("const bool ")
            .append(conditions_[i].name)
            .append(bits >> i & 1u ? " = true;\n" : " = false;\n");
    // Fixed attribute locations that stage code reads as a_ names.
    static const char* inputs =
        "layout(location = 0) in vec4 a_Position;\n"
        "layout(location = 1) in vec4 a_Color;\n"
        "layout(location = 2) in vec4 a_TexCoord0;\n"
        "layout(location = 3) in vec3 a_Normal;\n"
        "layout(location = 4) in vec3 a_Tangent;\n"
        "layout(location = 5) in vec3 a_Binormal;\n"
        "layout(location = 6) in vec4 a_TexCoord1;\n";
    static const char* outputs = "layout(location = 0) out vec4 d3d_FragColor;\n";
    // The entry is passed as owner so its hooks run. A negative answer leaves it without shader
    // objects.
    if (D3D9_CreateProgram(device_, common_ + constants + inputs + vs->body, common_ + constants + outputs + fs->body,
                           entry.get(), &entry->vs, &entry->ps, errors) < 0) {
        entry->vs = nullptr;
        entry->ps = nullptr;
    }
    return entry.get();
}

// Without an errors pointer it does nothing. Otherwise it copies the text with its terminating
// zero into a new buffer.
HRESULT ErrorBuffer(const std::string& text, ID3DXBuffer** errors) {
    if (!errors) return D3D_OK;
    *errors = nullptr;
    if (D3DXCreateBuffer(static_cast<DWORD>(text.size() + 1), errors) < 0) return E_OUTOFMEMORY;
    std::memcpy((*errors)->GetBufferPointer(), text.c_str(), text.size() + 1);
    return D3D_OK;
}

// Reads until an entry with a null name; a null definition becomes an empty string.
std::vector<EffectMacro> Macros(const D3DXMACRO* defines) {
    std::vector<EffectMacro> out;
    for (const D3DXMACRO* m = defines; m && m->Name; ++m) out.push_back({m->Name, m->Definition ? m->Definition : ""});
    return out;
}

}  // namespace

bool D3DXPreprocessEffect(const std::string& source, const D3DXMACRO* defines, std::string* out, std::string* error) {
    return FX_Preprocess(source, Macros(defines), out, error);
}

// Preprocesses, parses, then links. On a failure the half-built effect is released and the message
// goes to errors. Preprocessor and parse errors answer D3DXERR_INVALIDDATA, link errors E_FAIL.
// The include, flags and pool arguments are not used.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* data, UINT length, const D3DXMACRO* defines, void*,
                         DWORD, void*, ID3DXEffect** effect, ID3DXBuffer** errors) {
    if (errors) *errors = nullptr;
    if (!device || !data || !effect) return D3DERR_INVALIDCALL;
    *effect = nullptr;
    std::string source(static_cast<const char*>(data), length), text, error;
    if (!FX_Preprocess(source, Macros(defines), &text, &error)) {
        ErrorBuffer("(preprocessor) " + error, errors);
        return D3DXERR_INVALIDDATA;
    }
    auto* e = new Effect(device);
    if (!e->Parse(text, &error)) {
        e->Release();
        ErrorBuffer(error, errors);
        return D3DXERR_INVALIDDATA;
    }
    if (!e->Link(&error)) {
        e->Release();
        ErrorBuffer(error, errors);
        return E_FAIL;
    }
    *effect = e;
    return D3D_OK;
}

void D3DXSetFileReader(D3DXFileReaderFn reader) { g_reader = reader; }

// Without a reader, the file is read whole in binary; a file that cannot be opened leaves the
// stream failed and answers D3DERR_NOTFOUND.
HRESULT D3DXCreateEffectFromFileA(IDirect3DDevice9* device, const char* file, const D3DXMACRO* defines, void* include,
                                  DWORD flags, void* pool, ID3DXEffect** effect, ID3DXBuffer** errors) {
    if (errors) *errors = nullptr;
    if (!device || !file || !effect) return D3DERR_INVALIDCALL;
    *effect = nullptr;
    std::string bytes;
    bool found;
    if (g_reader) {
        found = g_reader(file, &bytes);
    } else {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        found = static_cast<bool>(in);
        bytes = ss.str();
    }
    if (!found) {
        ErrorBuffer(std::string(file) + ": cannot open the file", errors);
        return D3DERR_NOTFOUND;
    }
    return D3DXCreateEffect(device, bytes.data(), static_cast<UINT>(bytes.size()), defines, include, flags, pool,
                            effect, errors);
}
