// Our effect files on the spy device: the preprocessor, the parser, parameters,
// pass states, techniques, annotations, parameter blocks, usage.
#include <cmath>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/d3d9/spy.h"
#include "platform/d3dx/d3dx9.h"
#include "platform/d3dx/preprocess.h"

namespace {

// One table row for FX_Preprocess: a label that is printed when the row fails, the macros passed
// in, the source text, and the lines expected to survive in the form that Kept produces.
struct PreprocessCase {
    const char* what;
    std::vector<EffectMacro> macros;
    const char* text;
    const char* kept;  // the lines left, blanks dropped, joined by '|'
};

// Splits the output on '\n', drops lines that are exactly empty, and joins the rest with '|', so a
// row can state its expected text without caring how many blank lines the preprocessor leaves for
// removed directives; for example "\na\n\nb" becomes "a|b". A line holding only spaces is not
// empty, so it is kept.
std::string Kept(const std::string& out) {
    std::string joined;
    size_t pos = 0;
    // The loop runs while pos is at most size, not below it, so a last line with no trailing
    // newline is still read; when the text ends in '\n', the final pass reads an empty line, which
    // is dropped.
    while (pos <= out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(pos, end - pos);
        if (!line.empty()) joined += (joined.empty() ? "" : "|") + line;
        // On the last line end equals size, so pos moves past size and the loop stops.
        pos = end + 1;
    }
    return joined;
}

// Each row must preprocess without error. The rows cover #ifdef and #else, defined() both with and
// without parentheses, negation, #elif, a nested #ifdef inside a dead branch, replacing macro
// names in live text but not inside string literals, #define in the file, and passing unknown
// directives through as text.
TEST(EffectPreprocessor, Variants) {
    const PreprocessCase cases[] = {
        {"ifdef without the macro", {}, "#ifdef BUMP\na\n#else\nb\n#endif", "b"},
        {"ifdef with it", {{"BUMP", "true"}}, "#ifdef BUMP\na\n#else\nb\n#endif", "a"},
        {"if defined with two names", {{"SPEC", "true"}}, "#if defined(BUMP) || defined SPEC\na\n#endif", "a"},
        {"if !defined", {{"BUMP", "true"}}, "#if !defined(BUMP)\na\n#endif\nc", "c"},
        {"elif", {{"LIGHT", "true"}}, "#if defined(BUMP)\na\n#elif defined(LIGHT)\nb\n#else\nc\n#endif", "b"},
        {"nested in a dead branch", {{"SPEC", "true"}}, "#ifdef BUMP\n#ifdef SPEC\na\n#endif\n#endif\nz", "z"},
        {"a macro's value by name", {{"TWOSIDED", "true"}}, "#if TWOSIDED\nx = TWOSIDED;\n#endif", "x = true;"},
        {"define in the file", {}, "#define N 4\n#ifdef N\nv[N]\n#endif", "v[4]"},
        {"no replacement inside strings", {{"A", "1"}}, "s = \"A\"; t = A;", "s = \"A\"; t = 1;"},
        {"unknown directives stay", {}, "#pragma x\ny", "#pragma x|y"},
    };
    for (const auto& c : cases) {
        std::string out, error;
        // ASSERT inside the loop ends the whole test at the first row that fails to preprocess, so
        // later rows are not reported.
        ASSERT_TRUE(FX_Preprocess(c.text, c.macros, &out, &error)) << c.what << ": " << error;
        EXPECT_EQ(Kept(out), c.kept) << c.what;
    }
}

// Each text must be refused, and the error must name the problem, with a line number where one is
// known. An #if left open at the end of the text is reported without a line. A run of 100000 '!'
// before a name gets the same bad-expression message as a plain syntax error.
TEST(EffectPreprocessor, Refusals) {
    const std::pair<std::string, const char*> cases[] = {
        {"#include \"x.fxh\"", "line 1: #include is not supported"},
        {"#ifdef A\n", "#if without #endif"},
        {"a\n#endif", "line 2: #endif without #if"},
        {"#if (A\n#endif", "line 1: bad #if expression"},
        {"#ifdef A\n#else\n#else\n#endif", "line 3: #else without #if"},
        {"#if " + std::string(100000, '!') + "A\n#endif", "line 1: bad #if expression"},
    };
    // EXPECT rather than ASSERT, so every row is checked even after one fails.
    for (const auto& [text, message] : cases) {
        std::string out, error;
        EXPECT_FALSE(FX_Preprocess(text, {}, &out, &error)) << message;
        // A substring match, so the real message may carry text before or after the expected part.
        EXPECT_NE(error.find(message), std::string::npos) << message << " gave " << error;
    }
}

// The effect shared by most tests. g_CullMode feeds both the Flat pass's CullMode and the
// sampler's MinFilter. TWOSIDED chooses between a literal and a parameter-driven CullMode. Flat
// carries a technique annotation and a pass annotation, Lit has two passes, and g_LightPoint is a
// three-element struct array with no initialiser.
const char* const kEffect = R"(
string COMPILE_DEFINES = "BUMP,SPEC";
float4x4 g_mWorld;
float4 g_Colour = {0.25, 0.5, 0.75, 1};
float g_Alpha = 0.5;
int g_CullMode = 3;
bool g_Blend = true;
int g_OnlyInLit = 2;
struct PointLight { float4 position; float4 color; float4 atten; };
PointLight g_LightPoint[3];
texture t_Diffuse;
sampler s_Diffuse = sampler_state { Texture = <t_Diffuse>; MinFilter = <g_CullMode>; AddressU = 3; };

glsl vertex VS { void main() { gl_Position = d3d_ClipToGL(g_mWorld * a_Position); } }
glsl fragment FS_Flat { void main() { d3d_FragColor = g_Colour; } }
glsl fragment FS_Lit {
    void main() { d3d_FragColor = texture(s_Diffuse, vec2(0.0)) * g_LightPoint[0].color * float(g_OnlyInLit); }
}

technique Flat <int Order = 1;> {
    pass P0 <string RenderColorTarget0 = "t_GlowMap2";> {
        VertexShader = VS;
        PixelShader = FS_Flat;
#ifdef TWOSIDED
        CullMode = 1;
#else
        CullMode = <g_CullMode>;
#endif
        AlphaBlendEnable = <g_Blend>;
        AlphaRef = 90;
    }
}
technique Lit {
    pass P0 { VertexShader = VS; PixelShader = FS_Lit; }
    pass P1 { VertexShader = VS; PixelShader = FS_Flat; ZWriteEnable = false; }
}
)";

// Each test gets a fresh spy device. TearDown requires both the effect and the device to reach a
// reference count of zero, so a reference that is leaked or released too often fails the test. A
// test that releases the effect itself must set the member to null first.
class EffectTest : public ::testing::Test {
protected:
    void SetUp() override { spy = new D3D9SpyDevice(); }
    // The effect is released before the device is checked, so the device's count of zero is only
    // expected once the effect's own references to it are gone.
    void TearDown() override {
        if (effect) {
            EXPECT_EQ(effect->Release(), 0u);
        }
        EXPECT_EQ(spy->Release(), 0u);
    }
    // Wraps D3DXCreateEffect with the text's length, optional null-terminated macros, no include
    // handler, no flags and no pool, and stores the result in the effect member. When an error
    // buffer comes back, its contents are read as a C string into errors if requested, and the
    // buffer is always released.
    HRESULT Create(const std::string& text, const D3DXMACRO* macros = nullptr, std::string* errors = nullptr) {
        ID3DXBuffer* buffer = nullptr;
        HRESULT hr = D3DXCreateEffect(spy, text.data(), static_cast<UINT>(text.size()), macros, nullptr, 0, nullptr,
                                      &effect, &buffer);
        if (buffer) {
            if (errors) *errors = static_cast<const char*>(buffer->GetBufferPointer());
            buffer->Release();
        }
        return hr;
    }
    // Looks up a top-level parameter: a null parent searches the effect's globals.
    D3DXHANDLE P(const char* name) { return effect->GetParameterByName(nullptr, name); }
    // Selects the technique and clears the spy's log after SetTechnique, so only calls made from
    // Begin through End are seen. It then runs a single pass with D3DXFX_DONOTSAVESTATE, so no
    // state capture or restore calls mix in. It returns only the render-state and sampler-state
    // calls, in the order they were issued.
    std::vector<std::string> PassCalls(const char* technique, UINT pass) {
        EXPECT_EQ(effect->SetTechnique(effect->GetTechniqueByName(technique)), D3D_OK);
        spy->calls.clear();
        UINT passes = 0;
        EXPECT_EQ(effect->Begin(&passes, D3DXFX_DONOTSAVESTATE), D3D_OK);
        EXPECT_EQ(effect->BeginPass(pass), D3D_OK);
        EXPECT_EQ(effect->EndPass(), D3D_OK);
        EXPECT_EQ(effect->End(), D3D_OK);
        std::vector<std::string> calls;
        for (const auto& c : spy->calls)
            if (c.rfind("SetRenderState", 0) == 0 || c.rfind("SetSamplerState", 0) == 0) calls.push_back(c);
        return calls;
    }

    D3D9SpyDevice* spy = nullptr;
    ID3DXEffect* effect = nullptr;
};

// In Flat pass 0 the three values trace back to the source: 3 is g_CullMode's default, 1 is
// g_Blend's true, and 90 is the literal AlphaRef. They appear in the order the pass lists its
// states.
TEST_F(EffectTest, PassStatesFollowParametersAndVariants) {
    ASSERT_EQ(Create(kEffect), D3D_OK);
    EXPECT_EQ(PassCalls("Flat", 0),
              (std::vector<std::string>{"SetRenderState(22,3)", "SetRenderState(27,1)", "SetRenderState(24,90)"}));
    // Changing the parameters changes the next pass's values to 2 and 0, while the literal 90
    // stays.
    effect->SetInt(P("g_CullMode"), 2);
    effect->SetBool(P("g_Blend"), 0);
    EXPECT_EQ(PassCalls("Flat", 0),
              (std::vector<std::string>{"SetRenderState(22,2)", "SetRenderState(27,0)", "SetRenderState(24,90)"}));
    // The sampler reads its states from parameters too, on its own unit.
    EXPECT_EQ(PassCalls("Lit", 0), (std::vector<std::string>{"SetSamplerState(0,6,2)", "SetSamplerState(0,1,3)"}));
    // Released here and nulled so TearDown does not release it again, and so Create can fill the
    // member anew.
    effect->Release();
    effect = nullptr;

    // The macro array ends with a null pair. VRMENGINE is never referenced by the source, and
    // creation still succeeds. With TWOSIDED defined, CullMode takes the literal 1.
    const D3DXMACRO twoSided[] = {{"TWOSIDED", "true"}, {"VRMENGINE", "true"}, {nullptr, nullptr}};
    ASSERT_EQ(Create(kEffect, twoSided), D3D_OK);
    EXPECT_EQ(PassCalls("Flat", 0)[0], "SetRenderState(22,1)");
}

// Once a state manager is set, pass state goes to the manager instead of the effect's device. The
// manager forwards everything to a second spy. The effect holds one reference on the manager while
// it is set and drops it when the effect is released.
TEST_F(EffectTest, StateGoesThroughTheStateManagerWhenOneIsSet) {
    ASSERT_EQ(Create(kEffect), D3D_OK);
    D3D9SpyDevice* other = new D3D9SpyDevice();
    // A stack object with a hand-kept count that starts at 1 for this scope. Release never frees
    // it, so the counts can be checked directly, and QueryInterface refuses every interface.
    struct Forward final : ID3DXEffectStateManager {
        IDirect3DDevice9* d;
        int refs = 1;
        ULONG AddRef() override { return static_cast<ULONG>(++refs); }
        ULONG Release() override { return static_cast<ULONG>(--refs); }
        HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
        HRESULT SetTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m) override { return d->SetTransform(s, m); }
        HRESULT SetMaterial(const D3DMATERIAL9* m) override { return d->SetMaterial(m); }
        HRESULT SetLight(DWORD i, const D3DLIGHT9* l) override { return d->SetLight(i, l); }
        HRESULT LightEnable(DWORD i, BOOL e) override { return d->LightEnable(i, e); }
        HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override { return d->SetRenderState(s, v); }
        HRESULT SetTexture(DWORD s, IDirect3DBaseTexture9* t) override { return d->SetTexture(s, t); }
        HRESULT SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) override {
            return d->SetTextureStageState(s, t, v);
        }
        HRESULT SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) override {
            return d->SetSamplerState(s, t, v);
        }
        HRESULT SetNPatchMode(float n) override { return d->SetNPatchMode(n); }
        HRESULT SetFVF(DWORD f) override { return d->SetFVF(f); }
        HRESULT SetVertexShader(IDirect3DVertexShader9* s) override { return d->SetVertexShader(s); }
        HRESULT SetVertexShaderConstantF(UINT a, const float* v, UINT n) override {
            return d->SetVertexShaderConstantF(a, v, n);
        }
        HRESULT SetVertexShaderConstantI(UINT a, const int* v, UINT n) override {
            return d->SetVertexShaderConstantI(a, v, n);
        }
        HRESULT SetVertexShaderConstantB(UINT a, const BOOL* v, UINT n) override {
            return d->SetVertexShaderConstantB(a, v, n);
        }
        HRESULT SetPixelShader(IDirect3DPixelShader9* s) override { return d->SetPixelShader(s); }
        HRESULT SetPixelShaderConstantF(UINT a, const float* v, UINT n) override {
            return d->SetPixelShaderConstantF(a, v, n);
        }
        HRESULT SetPixelShaderConstantI(UINT a, const int* v, UINT n) override {
            return d->SetPixelShaderConstantI(a, v, n);
        }
        HRESULT SetPixelShaderConstantB(UINT a, const BOOL* v, UINT n) override {
            return d->SetPixelShaderConstantB(a, v, n);
        }
    } manager;
    manager.d = other;
    ASSERT_EQ(effect->SetStateManager(&manager), D3D_OK);
    EXPECT_EQ(manager.refs, 2);
    // Lit pass 1 sets VS, FS_Flat and ZWriteEnable = false. The third expectation below is that
    // last state.
    PassCalls("Lit", 1);
    // PassCalls cleared the effect's device log after SetTechnique, so an empty log shows that
    // nothing from Begin through End went to that device.
    EXPECT_EQ(spy->calls.size(), 0u);
    EXPECT_EQ(other->Count("SetVertexShader"), 1);
    EXPECT_EQ(other->Count("SetPixelShader"), 1);
    EXPECT_EQ(other->Count("SetRenderState(14,0)"), 1);
    effect->Release();
    effect = nullptr;
    EXPECT_EQ(manager.refs, 1);
    // The manager outlives the effect here, because the effect was released above while the
    // manager is still in scope.
    EXPECT_EQ(other->Release(), 0u);
}

// g_LightPoint reports the struct class and three elements, and index 3 is out of range. A member
// found under element 1 is separate storage from the same member under element 0, which stays zero
// because the array has no initialiser.
TEST_F(EffectTest, ParametersElementsAndConversions) {
    ASSERT_EQ(Create(kEffect), D3D_OK);
    D3DXHANDLE lights = P("g_LightPoint");
    D3DXPARAMETER_DESC desc{};
    ASSERT_EQ(effect->GetParameterDesc(lights, &desc), D3D_OK);
    EXPECT_EQ(desc.Class, D3DXPC_STRUCT);
    EXPECT_EQ(desc.Elements, 3u);
    D3DXHANDLE second = effect->GetParameterElement(lights, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(effect->GetParameterElement(lights, 3), nullptr);
    D3DXHANDLE colour = effect->GetParameterByName(second, "color");
    ASSERT_NE(colour, nullptr);
    const D3DXVECTOR4 red = {1, 0, 0, 0};
    EXPECT_EQ(effect->SetVector(colour, &red), D3D_OK);
    D3DXVECTOR4 back{};
    effect->GetVector(colour, &back);
    EXPECT_EQ(back.x, 1.0f);
    effect->GetVector(effect->GetParameterByName(effect->GetParameterElement(lights, 0), "color"), &back);
    EXPECT_EQ(back.x, 0.0f);

    // Defaults, and the scalar conversions the renderer reads back.
    effect->GetVector(P("g_Colour"), &back);
    EXPECT_EQ(back.y, 0.5f);
    INT i = 0;
    BOOL b = 0;
    float f = 0;
    // A float of 2.0 stored in an int reads back as int 2 and as a non-zero bool, 1.
    EXPECT_EQ(effect->SetFloat(P("g_CullMode"), 2.0f), D3D_OK);
    effect->GetInt(P("g_CullMode"), &i);
    EXPECT_EQ(i, 2);
    effect->GetBool(P("g_CullMode"), &b);
    EXPECT_EQ(b, 1);
    effect->SetInt(P("g_Alpha"), 1);
    effect->GetFloat(P("g_Alpha"), &f);
    EXPECT_EQ(f, 1.0f);
    // Storing 7 in a bool reads back as 1, not 7.
    effect->SetInt(P("g_Blend"), 7);
    effect->GetInt(P("g_Blend"), &i);
    EXPECT_EQ(i, 1);
    // A null matrix pointer is refused, and so is a numeric set on a texture parameter.
    EXPECT_EQ(effect->SetMatrix(P("g_Colour"), nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(effect->SetInt(P("t_Diffuse"), 1), D3DERR_INVALIDCALL);
    const char* text = nullptr;
    ASSERT_EQ(effect->GetString(P("COMPILE_DEFINES"), &text), D3D_OK);
    EXPECT_STREQ(text, "BUMP,SPEC");

    D3DXMATRIX m{};
    // Only row 3, column 0 is set, so reading 5 back from the same place shows that Get returns
    // the matrix in the layout Set received.
    m.m[3][0] = 5.0f;
    EXPECT_EQ(effect->SetMatrix(P("g_mWorld"), &m), D3D_OK);
    D3DXMATRIX got{};
    effect->GetMatrix(P("g_mWorld"), &got);
    EXPECT_EQ(got.m[3][0], 5.0f);
}

// Found by fuzzing: an integer parameter whose initialiser lies beyond the
// integer range was converted from float with undefined behaviour.
TEST_F(EffectTest, IntegersBeyondTheirRangeSaturate) {
    // The extra parameters are put in front of kEffect so the effect still has a technique and
    // creation succeeds. Initialisers of 2.2e22 and -1e30 clamp to the int limits, a NaN read as
    // int gives 0, and a float of -3e9 set later on an int also clamps.
    ASSERT_EQ(Create(std::string("int g_Big = 22222222222222222222222;\nint g_Low = -1e30;\nfloat g_Nan;\n") + kEffect),
              D3D_OK);
    INT i = 0;
    effect->GetInt(P("g_Big"), &i);
    EXPECT_EQ(i, INT32_MAX);
    effect->GetInt(P("g_Low"), &i);
    EXPECT_EQ(i, INT32_MIN);
    EXPECT_EQ(effect->SetFloat(P("g_Nan"), std::nanf("")), D3D_OK);
    effect->GetInt(P("g_Nan"), &i);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(effect->SetFloat(P("g_Big"), -3e9f), D3D_OK);
    effect->GetInt(P("g_Big"), &i);
    EXPECT_EQ(i, INT32_MIN);
}

// FindNextValidTechnique with a null start returns the first technique in source order and also
// makes it current. Passing that technique back returns the next one. A name the source never
// defines gives null.
TEST_F(EffectTest, TechniquesAnnotationsAndUsage) {
    ASSERT_EQ(Create(kEffect), D3D_OK);
    D3DXHANDLE flat = effect->GetTechniqueByName("Flat"), lit = effect->GetTechniqueByName("Lit");
    EXPECT_EQ(effect->GetTechniqueByName("BUMPMAP"), nullptr);
    D3DXHANDLE first = nullptr;
    EXPECT_EQ(effect->FindNextValidTechnique(nullptr, &first), D3D_OK);
    EXPECT_EQ(first, flat);
    EXPECT_EQ(effect->GetCurrentTechnique(), flat);
    D3DXHANDLE next = nullptr;
    effect->FindNextValidTechnique(first, &next);
    EXPECT_EQ(next, lit);

    const char* target = nullptr;
    ASSERT_EQ(effect->GetString(effect->GetAnnotationByName(effect->GetPass(flat, 0), "RenderColorTarget0"), &target),
              D3D_OK);
    EXPECT_STREQ(target, "t_GlowMap2");
    // Lit's pass has no annotations, so looking one up gives null rather than Flat's.
    EXPECT_EQ(effect->GetAnnotationByName(effect->GetPass(lit, 0), "RenderColorTarget0"), nullptr);
    INT order = 0;
    effect->GetInt(effect->GetAnnotationByName(flat, "Order"), &order);
    EXPECT_EQ(order, 1);

    // Used: named in a pass's stages, or read by a pass state or a sampler it uses.
    struct Use {
        const char* name;
        BOOL inFlat, inLit;
    };
    // g_Colour reaches Lit only through pass P1's FS_Flat. g_CullMode reaches Lit through
    // s_Diffuse's MinFilter, because FS_Lit samples s_Diffuse. t_Diffuse is used only through the
    // sampler's Texture. g_Alpha is read nowhere.
    const Use uses[] = {{"g_Colour", 1, 1},  {"g_OnlyInLit", 0, 1}, {"g_CullMode", 1, 1}, {"g_Blend", 1, 0},
                        {"t_Diffuse", 0, 1}, {"g_Alpha", 0, 0},     {"g_mWorld", 1, 1}};
    for (const auto& u : uses) {
        EXPECT_EQ(effect->IsParameterUsed(P(u.name), flat), u.inFlat) << u.name;
        EXPECT_EQ(effect->IsParameterUsed(P(u.name), lit), u.inLit) << u.name;
    }
    // FS_Lit reads only element 0's color, yet element 2's atten counts as used in Lit, so usage
    // here follows the whole top-level parameter. A null technique gives 0.
    D3DXHANDLE member = effect->GetParameterByName(effect->GetParameterElement(P("g_LightPoint"), 2), "atten");
    EXPECT_EQ(effect->IsParameterUsed(member, lit), 1);
    EXPECT_EQ(effect->IsParameterUsed(member, nullptr), 0);
}

// Only one block can be recorded at a time, so a second Begin is refused. End returns the recorded
// block, and a second End returns null because nothing is being recorded. Applying the block
// restores just the two recorded values: g_Blend keeps the 0 set afterwards. Once deleted, the
// handle is refused.
TEST_F(EffectTest, ParameterBlocksRecordAndApply) {
    ASSERT_EQ(Create(kEffect), D3D_OK);
    ASSERT_EQ(effect->BeginParameterBlock(), D3D_OK);
    EXPECT_EQ(effect->BeginParameterBlock(), D3DERR_INVALIDCALL);
    effect->SetInt(P("g_CullMode"), 1);
    effect->SetFloat(P("g_Alpha"), 0.25f);
    D3DXHANDLE block = effect->EndParameterBlock();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(effect->EndParameterBlock(), nullptr);
    effect->SetInt(P("g_CullMode"), 3);
    effect->SetFloat(P("g_Alpha"), 1.0f);
    effect->SetBool(P("g_Blend"), 0);
    ASSERT_EQ(effect->ApplyParameterBlock(block), D3D_OK);
    INT cull = 0;
    float alpha = 0;
    BOOL blend = 1;
    effect->GetInt(P("g_CullMode"), &cull);
    effect->GetFloat(P("g_Alpha"), &alpha);
    effect->GetBool(P("g_Blend"), &blend);
    EXPECT_EQ(cull, 1);
    EXPECT_EQ(alpha, 0.25f);
    EXPECT_EQ(blend, 0);  // not in the block
    EXPECT_EQ(effect->DeleteParameterBlock(block), D3D_OK);
    EXPECT_EQ(effect->ApplyParameterBlock(block), D3DERR_INVALIDCALL);
}

// Each text must fail with a negative HRESULT, leave the effect null so TearDown skips it, and
// return the message in the error buffer. A missing ';' is reported on the line of the next token.
// Preprocessor errors carry a "(preprocessor)" prefix. 256 × 256 × 256 × 16 floats is too many
// values. Conditions accept only == and !=, || and parentheses, and limit nesting to fewer than
// 100 levels.
TEST_F(EffectTest, ParseErrorsComeBackAsCompileErrors) {
    const std::pair<std::string, const char*> cases[] = {
        {"float a = 1\ntechnique T { pass P { VertexShader = V; PixelShader = F; } }", "line 2: expected ';'"},
        {"floot a;", "line 1: unknown type"},
        {"glsl vertex V { void main() {}", "stage block not closed"},
        {"glsl vertex V { }\nglsl fragment F { }\ntechnique T { pass P { VertexShader = F; PixelShader = F; } }",
         "line 3: unknown stage"},
        {"glsl vertex V { }\nglsl fragment F { }\ntechnique T { pass P { VertexShader = V; PixelShader = F; Fog = 1; } "
         "}",
         "unknown render state"},
        {"glsl vertex V { }\nglsl fragment F { }\ntechnique T { pass P { VertexShader = V; PixelShader = F; "
         "CullMode = <nothing>; } }",
         "unknown parameter"},
        {"int a;", "no technique"},
        {"struct S { float4x4 m[256]; };\nstruct T { S s[256]; };\nT t[256];", "line 3: too many values"},
        {"#ifdef X\nint a;", "(preprocessor) line 2: #if without #endif"},
        {"condition A = nothing;", "line 1: expected a value or texture parameter"},
        {"float f;\ncondition A = f == ;", "line 2: expected a number"},
        {"float f;\ncondition A = f = 1;", "line 2: expected '==' or '!='"},
        {"float4 v;\ncondition A = v != {1, 2};", "line 2: one number for each element"},
        {"texture t;\ncondition A = t > 0;", "line 2: a texture is only tested for being set"},
        {"int a;\ncondition A = (a || a;", "line 2: expected ')'"},
        {"int a;\ncondition A = a | a;", "line 2: expected '||'"},
        {"int a;\ncondition A = a;\ncondition A = !a;", "line 3: condition defined twice"},
        {"int a;\ncondition A = " + std::string(100, '(') + "a;", "line 2: condition too deep"},
    };
    for (const auto& [text, message] : cases) {
        std::string errors;
        EXPECT_LT(Create(text, nullptr, &errors), 0) << text;
        EXPECT_EQ(effect, nullptr);
        EXPECT_NE(errors.find(message), std::string::npos) << text << " gave " << errors;
    }
}

}  // namespace
