// Geometry of the Direct3D 9 stand-in: vertex and index buffers, declarations,
// the recorded fixed-function and shader state, and the draws. Direct3D state
// reaches GL in one place only, FlushState, right before each draw.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/d3d9/glprogram.h"
#include "platform/d3d9/internal.h"
#include "platform/d3d9/prelude.h"
#include "platform/d3d9/program.h"
#include "platform/d3d9/seam.h"

// ---------------------------------------------------------------- prelude

const char* D3D9_VertexPrelude() {
    // Shader text placed ahead of every vertex shader. d3d_ClipToGL takes a position in Direct3D
    // clip space to GL clip space. It negates y, because rows are kept in memory order. It adds
    // halfPixel times w to x and y, so after the divide the shift is exactly halfPixel. It maps z
    // from 0..w to -w..w as 2z - w, so z = 0 gives -w and z = w gives w.
    return "#version 330 core\n"
           "uniform vec2 d3d_halfPixel;\n"
           "vec4 d3d_ClipToGL(vec4 p) {\n"
           "    return vec4(p.x + d3d_halfPixel.x * p.w, -p.y + d3d_halfPixel.y * p.w, 2.0 * p.z - p.w, p.w);\n"
           "}\n";
}

// Shader text placed ahead of every fragment shader. d3d_AlphaTest rounds alpha to a whole step in
// 0..255 before comparing, so alpha 0.5 gives floor(127.5 + 0.5) = 128. Function 0 turns the test
// off. Values 1 to 7 follow the Direct3D comparison order from NEVER to GREATEREQUAL. 8, the
// highest value FlushState sends, matches no branch and so passes.
const char* D3D9_FragmentPrelude() {
    return "#version 330 core\n"
           "uniform int d3d_alphaFunc;\n"   // 0 = no test, else the comparison
           "uniform float d3d_alphaRef;\n"  // 0..255
           "void d3d_AlphaTest(float alpha) {\n"
           "    if (d3d_alphaFunc == 0) return;\n"
           "    float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5);\n"
           "    bool pass = true;\n"
           "    if (d3d_alphaFunc == 1) pass = false;\n"
           "    else if (d3d_alphaFunc == 2) pass = a < d3d_alphaRef;\n"
           "    else if (d3d_alphaFunc == 3) pass = a == d3d_alphaRef;\n"
           "    else if (d3d_alphaFunc == 4) pass = a <= d3d_alphaRef;\n"
           "    else if (d3d_alphaFunc == 5) pass = a > d3d_alphaRef;\n"
           "    else if (d3d_alphaFunc == 6) pass = a != d3d_alphaRef;\n"
           "    else if (d3d_alphaFunc == 7) pass = a >= d3d_alphaRef;\n"
           "    if (!pass) discard;\n"
           "}\n";
}

// Gives the GL attribute location a declaration element feeds; these locations are the layout
// slots of the built-in vertex shader in EnsureDrawProgram. TEXCOORD 0 goes to 2 and 1 goes to 6.
// Indices 2 to 7 go to 6 + index, so TEXCOORD 3 lands on 9. COLOR 1, the specular colour, goes to
// 7. Any other usage or index returns -1, and VertexArrayFor then leaves that element unbound.
int D3D9_AttributeLocation(BYTE usage, BYTE index) {
    switch (usage) {
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT: return index == 0 ? 0 : -1;
        case D3DDECLUSAGE_COLOR: return index == 0 ? 1 : index == 1 ? 7 : -1;
        case D3DDECLUSAGE_TEXCOORD: return index == 0 ? 2 : index == 1 ? 6 : index < 8 ? 6 + index : -1;
        case D3DDECLUSAGE_NORMAL: return index == 0 ? 3 : -1;
        case D3DDECLUSAGE_TANGENT: return index == 0 ? 4 : -1;
        case D3DDECLUSAGE_BINORMAL: return index == 0 ? 5 : -1;
        case D3DDECLUSAGE_BLENDWEIGHT: return index == 0 ? 14 : -1;
        case D3DDECLUSAGE_BLENDINDICES: return index == 0 ? 15 : -1;
        default: return -1;
    }
}

// ---------------------------------------------------------------- buffers

D3D9Buffer::D3D9Buffer(D3D9Device* dev, D3DRESOURCETYPE t, UINT bytes, DWORD use, D3DPOOL p, D3DFORMAT f, DWORD v)
    : device(dev), type(t), size(bytes), usage(use), pool(p), format(f), fvf(v), memory(bytes, 0) {
    // Each buffer holds a reference on its device. BufferOf::Release gives it back only after the
    // destructor has run, so the destructor can still reach the device.
    ++g_D3D9LiveResources;
    device->AddRef();
    if (pool == D3DPOOL_DEFAULT) ++device->defaultPoolObjects;
}

// ForgetBuffer runs first, so no stream or index slot and no cached vertex array is left naming
// this buffer. The GL name is deleted only when a context can be made current.
D3D9Buffer::~D3D9Buffer() {
    device->ForgetBuffer(this);
    if (glBuffer && device->MakeCurrent()) glDeleteBuffers(1, &glBuffer);
    if (pool == D3DPOOL_DEFAULT) --device->defaultPoolObjects;
    --g_D3D9LiveResources;
}

// Hands out a pointer into the CPU copy; GL sees the bytes only when GLBuffer uploads them after
// the unlock. A bytes value of 0 means from offset to the end. The range test is written as bytes
// > size - offset so the sum cannot wrap, and offset > size is tested first so the subtraction
// cannot wrap. With size 100 and offset 60, bytes 50 fails because 50 > 40. A second lock before
// an unlock is refused.
HRESULT D3D9Buffer::LockBytes(UINT offset, UINT bytes, void** data, DWORD flags) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    if (locked || offset > size || (bytes != 0 && bytes > size - offset)) return D3DERR_INVALIDCALL;
    if (flags & D3DLOCK_DISCARD) {
        // Cleared in place: draws already made uploaded what they read, and GL
        // gets fresh storage at the next upload, so nothing waits on them. A
        // new copy per lock cost a map and unmap of the whole buffer (a
        // particle buffer is megabytes) every frame.
        std::fill(memory.begin(), memory.end(), uint8_t{0});
    }
    locked = true;
    // Remembered so that UnlockBytes leaves the GPU copy current after a read-only lock.
    lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    *data = memory.data() + offset;
    return D3D_OK;
}

HRESULT D3D9Buffer::UnlockBytes() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    // Marks the whole buffer for upload at its next GLBuffer call, whatever range was locked.
    if (!lockReadOnly) gpuStale = true;
    return D3D_OK;
}

// Creates the GL name on first use. Whenever the buffer was written since the last upload, it
// re-sends every byte with glBufferData, which gives GL fresh storage. Callers must have a current
// context. Draw calls this for each stream buffer and the index buffer, so that cached vertex
// arrays read what was last written.
GLuint D3D9Buffer::GLBuffer() {
    if (!glBuffer) glGenBuffers(1, &glBuffer);
    if (gpuStale) {
        // Element arrays are bound to the array target only to fill them: the
        // binding that counts for a draw is made on the vertex array object.
        glBindBuffer(GL_ARRAY_BUFFER, glBuffer);
        // Dynamic buffers get the stream hint because they are expected to be rewritten often;
        // others get the static hint.
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(size), memory.data(),
                     (usage & D3DUSAGE_DYNAMIC) ? GL_STREAM_DRAW : GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        gpuStale = false;
    }
    return glBuffer;
}

namespace {

// One class for both buffer interfaces: Base is the interface the caller holds, D3D9Buffer holds
// the bytes and GL state. Desc picks which FillDesc overload GetDesc uses.
template <class Base, class Desc>
class BufferOf final : public Base, public D3D9Buffer {
public:
    using D3D9Buffer::D3D9Buffer;
    ULONG AddRef() override { return static_cast<ULONG>(++refs); }
    // The device pointer is saved before delete because the member is gone afterwards. The device
    // is released last, after the destructor has used it. An extra Release reports 0 instead of a
    // negative count.
    ULONG Release() override {
        int left = --refs;
        if (left == 0) {
            D3D9Device* dev = device;
            D3D9_TellReleased(static_cast<Base*>(this));
            delete this;
            dev->Release();
        }
        return static_cast<ULONG>(left < 0 ? 0 : left);
    }
    HRESULT GetDevice(IDirect3DDevice9** out) override {
        if (!out) return D3DERR_INVALIDCALL;
        device->AddRef();
        *out = device;
        return D3D_OK;
    }
    D3DRESOURCETYPE GetType() override { return type; }
    HRESULT Lock(UINT offset, UINT bytes, void** data, DWORD flags) override {
        return LockBytes(offset, bytes, data, flags);
    }
    HRESULT Unlock() override { return UnlockBytes(); }
    HRESULT GetDesc(Desc* desc) override {
        if (!desc) return D3DERR_INVALIDCALL;
        FillDesc(desc);
        return D3D_OK;
    }

private:
    // Vertex buffers always report the VERTEXDATA format and carry the flag word they were created
    // with.
    void FillDesc(D3DVERTEXBUFFER_DESC* d) { *d = {D3DFMT_VERTEXDATA, type, usage, pool, size, fvf}; }
    // Index buffers report the INDEX16 or INDEX32 format they were created with.
    void FillDesc(D3DINDEXBUFFER_DESC* d) { *d = {format, type, usage, pool, size}; }
};
using VertexBuffer = BufferOf<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = BufferOf<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// Casts down to the concrete class and then up to D3D9Buffer. This holds only for buffers made by
// CreateVertexBuffer here. Null stays null.
D3D9Buffer* BufferOfVB(IDirect3DVertexBuffer9* b) { return b ? static_cast<VertexBuffer*>(b) : nullptr; }
// The same cast for index buffers made by CreateIndexBuffer.
D3D9Buffer* BufferOfIB(IDirect3DIndexBuffer9* b) { return b ? static_cast<IndexBuffer*>(b) : nullptr; }

}  // namespace

// Refuses a zero length, the scratch pool and render-target or depth-stencil usage. The new
// buffer's memory starts zeroed.
HRESULT D3D9Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, void*) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || pool == D3DPOOL_SCRATCH || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
        return D3DERR_INVALIDCALL;
    *buffer = new VertexBuffer(this, D3DRTYPE_VERTEXBUFFER, length, usage, pool, D3DFMT_VERTEXDATA, fvf);
    return D3D_OK;
}

// Besides the checks made for vertex buffers, only 16-bit and 32-bit index formats are accepted.
// Draw reads the format to choose the index size.
HRESULT D3D9Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, void*) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || pool == D3DPOOL_SCRATCH || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
        (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
        return D3DERR_INVALIDCALL;
    *buffer = new IndexBuffer(this, D3DRTYPE_INDEXBUFFER, length, usage, pool, format, 0);
    return D3D_OK;
}

// Streams and the index slot keep plain interface pointers. Each slot naming the dying buffer is
// cleared, so a later draw cannot reach freed memory. Then every vertex array whose key holds the
// buffer's serial is deleted.
void D3D9Device::ForgetBuffer(D3D9Buffer* buffer) {
    for (auto& s : state_.streams)
        if (s.buffer && BufferOfVB(s.buffer) == buffer) s = {nullptr, 0, 0};
    if (state_.indices && BufferOfIB(state_.indices) == buffer) state_.indices = nullptr;
    DeleteVertexArrays(buffer->serial);
}

// ---------------------------------------------------------------- declarations

bool D3D9_ReadDeclaration(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>* out) {
    // Reads entries up to and including index MAXD3DDECLLENGTH. The list must end in an entry with
    // stream 0xFF and type UNUSED, which is the form of D3DDECL_END. An end entry of any other
    // type, a stream of 16 or more, an unknown type or usage, or no end within range returns
    // false. The end entry is not copied to out.
    if (!elements) return false;
    out->clear();
    for (UINT i = 0; i <= MAXD3DDECLLENGTH; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF) return e.Type == D3DDECLTYPE_UNUSED;
        if (e.Stream >= 16 || e.Type >= D3DDECLTYPE_UNUSED || e.Usage > D3DDECLUSAGE_SAMPLE) return false;
        out->push_back(e);
    }
    return false;
}

// The constructor copies the elements and takes a device reference, which Release gives back after
// deleting the declaration.
D3D9Declaration::D3D9Declaration(IDirect3DDevice9* device, const D3DVERTEXELEMENT9* list, UINT count)
    : elements(list, list + count), device_(device) {
    ++g_D3D9LiveResources;
    device_->AddRef();
}

D3D9Declaration::~D3D9Declaration() { --g_D3D9LiveResources; }

// Before the delete, a device of this library is told to drop its current-declaration slot and the
// vertex arrays keyed on this declaration's serial.
ULONG D3D9Declaration::Release() {
    int left = --refs_;
    if (left == 0) {
        IDirect3DDevice9* dev = device_;
        if (auto* own = dynamic_cast<D3D9Device*>(dev)) own->ForgetDeclaration(this);
        D3D9_TellReleased(static_cast<IDirect3DVertexDeclaration9*>(this));
        delete this;
        dev->Release();
    }
    return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT D3D9Declaration::GetDevice(IDirect3DDevice9** out) {
    if (!out) return D3DERR_INVALIDCALL;
    device_->AddRef();
    *out = device_;
    return D3D_OK;
}

// The count includes the end entry, so 3 elements report 4. A null out only asks for the count;
// otherwise out must have room for that many entries, and the last is D3DDECL_END.
HRESULT D3D9Declaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
    if (!count) return D3DERR_INVALIDCALL;
    *count = static_cast<UINT>(elements.size()) + 1;
    if (out) {
        std::copy(elements.begin(), elements.end(), out);
        out[elements.size()] = D3DDECL_END();
    }
    return D3D_OK;
}

HRESULT D3D9Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                            IDirect3DVertexDeclaration9** declaration) {
    if (!declaration) return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    std::vector<D3DVERTEXELEMENT9> list;
    // Shape is checked first: the end entry, the stream range and the type and usage ranges.
    if (!D3D9_ReadDeclaration(elements, &list)) return D3DERR_INVALIDCALL;
    // Only the types the capabilities offer can be made.
    for (const auto& e : list)
        if (e.Type >= D3DDECLTYPE_UBYTE4 && e.Type != D3DDECLTYPE_D3DCOLOR) {
            // Indexed by declaration type. ReadDeclaration keeps Type below UNUSED, so every index
            // falls inside these 17 entries. A zero entry means no capability is needed for that
            // type.
            static constexpr DWORD bits[17] = {0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               D3DDTCAPS_UBYTE4,
                                               0,
                                               0,
                                               D3DDTCAPS_UBYTE4N,
                                               D3DDTCAPS_SHORT2N,
                                               D3DDTCAPS_SHORT4N,
                                               D3DDTCAPS_USHORT2N,
                                               D3DDTCAPS_USHORT4N,
                                               D3DDTCAPS_UDEC3,
                                               D3DDTCAPS_DEC3N,
                                               D3DDTCAPS_FLOAT16_2,
                                               D3DDTCAPS_FLOAT16_4};
            // A type whose capability bit is missing from the device's DeclTypes fails the whole
            // creation.
            if (bits[e.Type] && !(caps_.DeclTypes & bits[e.Type])) return D3DERR_INVALIDCALL;
        }
    *declaration = new D3D9Declaration(this, list.data(), static_cast<UINT>(list.size()));
    return D3D_OK;
}

// Called from D3D9Declaration::Release. It clears the current slot if it names this declaration
// and drops the vertex arrays built for its serial.
void D3D9Device::ForgetDeclaration(D3D9Declaration* declaration) {
    if (state_.declaration == declaration) state_.declaration = nullptr;
    DeleteVertexArrays(declaration->serial);
}

// A declaration and a flag word are never both active. Setting a declaration zeroes the flag word,
// and SetFVF clears the declaration. Setting null leaves the flag word as it was. Draw prefers the
// declaration when one is set.
HRESULT D3D9Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    state_.declaration = declaration;
    if (declaration) state_.fvf = 0;
    return D3D_OK;
}

// The caller gets its own reference, as with every getter here that returns an interface.
HRESULT D3D9Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
    if (!declaration) return D3DERR_INVALIDCALL;
    *declaration = state_.declaration;
    if (*declaration) (*declaration)->AddRef();
    return D3D_OK;
}

HRESULT D3D9Device::SetFVF(DWORD fvf) {
    state_.fvf = fvf;
    if (fvf) state_.declaration = nullptr;
    return D3D_OK;
}

HRESULT D3D9Device::GetFVF(DWORD* fvf) {
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = state_.fvf;
    return D3D_OK;
}

// The elements of a flag word, in the order and sizes of the vertex it
// describes; false for a word no vertex can have.
static bool ElementsOfFVF(DWORD fvf, std::vector<D3DVERTEXELEMENT9>* out) {
    // Builds the stream-0 elements a flag word implies, each placed straight after the one before.
    // XYZ | DIFFUSE | TEX1 gives a float3 position at 0, a colour at 12 and a float2 coordinate at
    // 16.
    out->clear();
    WORD offset = 0;
    // Appends one element at the running offset and moves the offset on by the size of the
    // element's type.
    auto add = [&](BYTE type, BYTE usage, BYTE index) {
        out->push_back({0, offset, type, 0, usage, index});
        offset = static_cast<WORD>(offset + D3DDeclTypeSize(type));
    };
    DWORD position = fvf & D3DFVF_POSITION_MASK;
    if (position == D3DFVF_XYZRHW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    } else if (position == D3DFVF_XYZW) {
        add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 0);
    } else if (position == D3DFVF_XYZ) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    } else if (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5 && !(position & 1)) {
        add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
        // Each step of two from XYZB1 adds one beta, so XYZB3 gives (XYZB3 - XYZB1) / 2 + 1 = 3.
        int betas = static_cast<int>((position - D3DFVF_XYZB1) / 2 + 1);
        // With a LASTBETA flag the last beta holds blend indices rather than a weight.
        bool indices = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) != 0;
        int weights = indices ? betas - 1 : betas;
        // The float types from FLOAT1 to FLOAT4 are consecutive, so two weights give FLOAT2. XYZB3
        // with LASTBETA_UBYTE4 gives a FLOAT2 weight and UBYTE4 indices.
        if (weights > 0) add(static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
        if (indices)
            add((fvf & D3DFVF_LASTBETA_D3DCOLOR) ? D3DDECLTYPE_D3DCOLOR : D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES,
                0);
    } else if (position != 0) {
        return false;
    }
    if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (fvf & D3DFVF_SPECULAR) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    // More than eight coordinate sets can't be described, so such a word is rejected.
    DWORD sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    if (sets > 8) return false;
    for (DWORD i = 0; i < sets; ++i) {
        // Each set's size sits in two bits starting at bit 16, two bits per set: 0 is two floats,
        // 1 three, 2 four, 3 one. A word whose bits 18 and 19 hold 1 makes set 1 a float3.
        static constexpr BYTE kTypes[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                           D3DDECLTYPE_FLOAT1};
        add(kTypes[(fvf >> (16 + 2 * i)) & 3], D3DDECLUSAGE_TEXCOORD, static_cast<BYTE>(i));
    }
    // A word with no position and nothing else describes no vertex, so it counts as invalid.
    return !out->empty();
}

// ---------------------------------------------------------------- streams

HRESULT D3D9Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    // The buffer is stored without taking a reference. ForgetBuffer clears the slot when the
    // buffer is destroyed. A stride above the device's MaxStreamStride is refused.
    if (stream >= state_.streams.size() || stride > caps_.MaxStreamStride) return D3DERR_INVALIDCALL;
    state_.streams[stream] = {buffer, offset, stride};
    return D3D_OK;
}

HRESULT D3D9Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
    if (stream >= state_.streams.size() || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
    const auto& s = state_.streams[stream];
    *buffer = s.buffer;
    if (*buffer) (*buffer)->AddRef();
    *offset = s.offset;
    *stride = s.stride;
    return D3D_OK;
}

// Stored without a reference; ForgetBuffer clears it if the buffer is destroyed while set.
HRESULT D3D9Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
    state_.indices = buffer;
    return D3D_OK;
}

HRESULT D3D9Device::GetIndices(IDirect3DIndexBuffer9** buffer) {
    if (!buffer) return D3DERR_INVALIDCALL;
    *buffer = state_.indices;
    if (*buffer) (*buffer)->AddRef();
    return D3D_OK;
}

// ---------------------------------------------------------------- recorded only

HRESULT D3D9Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    // Any state up to world matrix 255 is kept. In this file only world, view and projection are
    // read, by SetFixedFunctionUniforms.
    if (!matrix || state > D3DTS_WORLDMATRIX(255)) return D3DERR_INVALIDCALL;
    state_.transforms[state] = *matrix;
    return D3D_OK;
}

HRESULT D3D9Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    // A transform never set reads back as the identity matrix, so the fixed-function product stays
    // well defined without any SetTransform.
    if (!matrix || state > D3DTS_WORLDMATRIX(255)) return D3DERR_INVALIDCALL;
    auto it = state_.transforms.find(state);
    if (it != state_.transforms.end()) {
        *matrix = it->second;
    } else {
        *matrix = {};
        for (int i = 0; i < 4; ++i) matrix->m[i][i] = 1.0f;
    }
    return D3D_OK;
}

HRESULT D3D9Device::SetMaterial(const D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    state_.material = *material;
    return D3D_OK;
}

HRESULT D3D9Device::GetMaterial(D3DMATERIAL9* material) {
    if (!material) return D3DERR_INVALIDCALL;
    *material = state_.material;
    return D3D_OK;
}

// Lights are recorded for Get calls only; the built-in program in this file does no lighting.
HRESULT D3D9Device::SetLight(DWORD index, const D3DLIGHT9* light) {
    if (!light) return D3DERR_INVALIDCALL;
    state_.lights[index] = *light;
    return D3D_OK;
}

// An index that was never set or enabled is refused instead of filled with a default.
HRESULT D3D9Device::GetLight(DWORD index, D3DLIGHT9* light) {
    auto it = state_.lights.find(index);
    if (!light || it == state_.lights.end()) return D3DERR_INVALIDCALL;
    *light = it->second;
    return D3D_OK;
}

// Enabling or disabling an index also creates its light. A later GetLight then returns a white
// directional light pointing along +z.
HRESULT D3D9Device::LightEnable(DWORD index, BOOL enable) {
    // As the platform does: enabling a light never set gives it the default light.
    if (!state_.lights.count(index)) {
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        l.Direction = {0.0f, 0.0f, 1.0f};
        state_.lights[index] = l;
    }
    state_.lightEnabled[index] = enable ? 1 : 0;
    return D3D_OK;
}

// Only an index that LightEnable has seen can be queried.
HRESULT D3D9Device::GetLightEnable(DWORD index, BOOL* enable) {
    auto it = state_.lightEnabled.find(index);
    if (!enable || it == state_.lightEnabled.end()) return D3DERR_INVALIDCALL;
    *enable = it->second;
    return D3D_OK;
}

HRESULT D3D9Device::SetNPatchMode(float segments) {
    state_.nPatchMode = segments;
    return D3D_OK;
}

float D3D9Device::GetNPatchMode() { return state_.nPatchMode; }

// Devices created for hardware-only or software-only processing refuse the switch.
HRESULT D3D9Device::SetSoftwareVertexProcessing(BOOL software) {
    // Only a mixed-processing device may switch.
    if (!(behavior_ & D3DCREATE_MIXED_VERTEXPROCESSING)) return D3DERR_INVALIDCALL;
    state_.softwareVertexProcessing = software ? 1 : 0;
    return D3D_OK;
}

BOOL D3D9Device::GetSoftwareVertexProcessing() {
    // A device created for software processing always reports it; a mixed device reports what was
    // last set.
    return (behavior_ & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? 1 : state_.softwareVertexProcessing;
}

// Stored without a reference. Draw pairs it with the pixel shader through D3D9_BoundProgram, and
// ForgetShaders clears it when the shader goes away.
HRESULT D3D9Device::SetVertexShader(IDirect3DVertexShader9* shader) {
    state_.vertexShader = shader;
    return D3D_OK;
}

HRESULT D3D9Device::GetVertexShader(IDirect3DVertexShader9** shader) {
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = state_.vertexShader;
    if (*shader) (*shader)->AddRef();
    return D3D_OK;
}

// Each slot is cleared only if it still holds the shader being destroyed. Either argument may be
// one the slot doesn't hold.
void D3D9Device::ForgetShaders(IDirect3DVertexShader9* vertexShader, IDirect3DPixelShader9* pixelShader) {
    if (state_.vertexShader == vertexShader) state_.vertexShader = nullptr;
    if (state_.pixelShader == pixelShader) state_.pixelShader = nullptr;
}

// Stored without a reference. A pixel shader alone still makes Draw look for an effect program
// instead of the built-in one.
HRESULT D3D9Device::SetPixelShader(IDirect3DPixelShader9* shader) {
    state_.pixelShader = shader;
    return D3D_OK;
}

HRESULT D3D9Device::GetPixelShader(IDirect3DPixelShader9** shader) {
    if (!shader) return D3DERR_INVALIDCALL;
    *shader = state_.pixelShader;
    if (*shader) (*shader)->AddRef();
    return D3D_OK;
}

// registers holds N scalars and each register is width of them: 4 for float and int vectors, 1 for
// bools. The tests are arranged so no sum can wrap. With N = 16 and width 4 there are 4 registers,
// and start 3 with count 2 fails because 2 > 4 - 3. A null array is refused even when count is 0.
template <class T, size_t N>
static HRESULT SetConstants(std::array<T, N>& registers, UINT width, UINT start, const T* values, UINT count) {
    if (!values || start > N / width || count > N / width - start) return D3DERR_INVALIDCALL;
    std::copy(values, values + static_cast<size_t>(count) * width,
              registers.begin() + static_cast<size_t>(start) * width);
    return D3D_OK;
}

HRESULT D3D9Device::SetVertexShaderConstantF(UINT start, const float* v, UINT count) {
    return SetConstants(state_.vsFloat, 4, start, v, count);
}
HRESULT D3D9Device::SetVertexShaderConstantI(UINT start, const int* v, UINT count) {
    return SetConstants(state_.vsInt, 4, start, v, count);
}
HRESULT D3D9Device::SetVertexShaderConstantB(UINT start, const BOOL* v, UINT count) {
    return SetConstants(state_.vsBool, 1, start, v, count);
}
HRESULT D3D9Device::SetPixelShaderConstantF(UINT start, const float* v, UINT count) {
    return SetConstants(state_.psFloat, 4, start, v, count);
}
HRESULT D3D9Device::SetPixelShaderConstantI(UINT start, const int* v, UINT count) {
    return SetConstants(state_.psInt, 4, start, v, count);
}
HRESULT D3D9Device::SetPixelShaderConstantB(UINT start, const BOOL* v, UINT count) {
    return SetConstants(state_.psBool, 1, start, v, count);
}

// Reports the whole amount from D3D9_VideoMemoryBytes, without subtracting what this device has
// created.
UINT D3D9Device::GetAvailableTextureMem() { return D3D9_VideoMemoryBytes(); }

// ---------------------------------------------------------------- Direct3D state onto GL

namespace {

// Direct3D keeps float states such as the mip LOD bias as raw bits in a DWORD; this reads those
// bits back as a float.
float FloatOf(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// An unknown comparison becomes GL_ALWAYS, the same as D3DCMP_ALWAYS.
GLenum GLCompare(DWORD f) {
    switch (f) {
        case D3DCMP_NEVER: return GL_NEVER;
        case D3DCMP_LESS: return GL_LESS;
        case D3DCMP_EQUAL: return GL_EQUAL;
        case D3DCMP_LESSEQUAL: return GL_LEQUAL;
        case D3DCMP_GREATER: return GL_GREATER;
        case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
        default: return GL_ALWAYS;
    }
}

// An unknown factor, D3DBLEND_ONE included, becomes GL_ONE. The two BOTH factors are handled by
// BlendPair before this is reached.
GLenum GLBlend(DWORD b) {
    switch (b) {
        case D3DBLEND_ZERO: return GL_ZERO;
        case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
        case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
        case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
        case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
        default: return GL_ONE;
    }
}

// The two legacy factors set both sides at once.
void BlendPair(DWORD src, DWORD dst, GLenum* s, GLenum* d) {
    // With a BOTH factor as the source, the destination setting is ignored.
    if (src == D3DBLEND_BOTHSRCALPHA) {
        *s = GL_SRC_ALPHA;
        *d = GL_ONE_MINUS_SRC_ALPHA;
    } else if (src == D3DBLEND_BOTHINVSRCALPHA) {
        *s = GL_ONE_MINUS_SRC_ALPHA;
        *d = GL_SRC_ALPHA;
    } else {
        *s = GLBlend(src);
        *d = GLBlend(dst);
    }
}

GLenum GLBlendOp(DWORD op) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN: return GL_MIN;
        case D3DBLENDOP_MAX: return GL_MAX;
        default: return GL_FUNC_ADD;
    }
}

// Direct3D's INCRSAT and DECRSAT clamp, which are GL's plain INCR and DECR. Direct3D's INCR and
// DECR wrap, which are GL's WRAP forms.
GLenum GLStencilOp(DWORD op) {
    switch (op) {
        case D3DSTENCILOP_ZERO: return GL_ZERO;
        case D3DSTENCILOP_REPLACE: return GL_REPLACE;
        case D3DSTENCILOP_INCRSAT: return GL_INCR;
        case D3DSTENCILOP_DECRSAT: return GL_DECR;
        case D3DSTENCILOP_INVERT: return GL_INVERT;
        case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
        case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
        default: return GL_KEEP;
    }
}

// MIRRORONCE shares GL_MIRRORED_REPEAT, and every unknown mode repeats.
GLint GLAddress(DWORD a) {
    switch (a) {
        case D3DTADDRESS_MIRROR:
        case D3DTADDRESS_MIRRORONCE: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
    }
}

// Anisotropic counts as linear here; the anisotropy amount itself is set in BindTextures. Any mip
// filter other than point or linear gives a filter that ignores mip levels.
GLint GLMinFilter(DWORD min, DWORD mip) {
    bool linear = min == D3DTEXF_LINEAR || min == D3DTEXF_ANISOTROPIC;
    if (mip == D3DTEXF_POINT) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mip == D3DTEXF_LINEAR) return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    return linear ? GL_LINEAR : GL_NEAREST;
}

// Compares only the listed states, so each group in FlushState reacts only to its own settings.
bool Differs(const std::array<DWORD, D3D9_RENDER_STATE_COUNT>& a, const std::array<DWORD, D3D9_RENDER_STATE_COUNT>& b,
             std::initializer_list<D3DRENDERSTATETYPE> states) {
    for (D3DRENDERSTATETYPE s : states)
        if (a[s] != b[s]) return true;
    return false;
}

// A plain row-major product, r = a × b. Multiply(Multiply(world, view), projection) is the order
// Direct3D applies to row vectors.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

}  // namespace

// ---------------------------------------------------------------- GL bindings

void D3D9Device::UseProgram(GLuint program) {
    // bound_ mirrors the GL bindings so that repeated binds cost nothing. InvalidateFlushedState
    // resets it when GL may have been changed elsewhere.
    if (bound_.program == program) return;
    glUseProgram(program);
    bound_.program = program;
}

void D3D9Device::BindVertexArray(GLuint vao) {
    if (bound_.vao == vao) return;
    glBindVertexArray(vao);
    bound_.vao = vao;
}

void D3D9Device::BindFramebuffer(GLenum target, GLuint framebuffer) {
    // GL_FRAMEBUFFER sets both bindings. The call is skipped only when every binding the target
    // touches already holds this framebuffer.
    bool draw = target != GL_READ_FRAMEBUFFER, read = target != GL_DRAW_FRAMEBUFFER;
    if ((!draw || bound_.drawFramebuffer == framebuffer) && (!read || bound_.readFramebuffer == framebuffer)) return;
    glBindFramebuffer(target, framebuffer);
    if (draw) bound_.drawFramebuffer = framebuffer;
    if (read) bound_.readFramebuffer = framebuffer;
}

void D3D9Device::BindTexture(GLuint unit, GLenum target, GLuint texture) {
    // 2D and cube textures are cached per unit, since GL keeps one binding of each on every unit.
    GLuint& slot = target == GL_TEXTURE_CUBE_MAP ? bound_.textureCube[unit] : bound_.texture2D[unit];
    if (slot == texture) return;
    // The active unit is switched only when needed and is itself cached, so later binds on the
    // same unit make no unit call.
    if (bound_.activeUnit != unit) {
        glActiveTexture(GL_TEXTURE0 + unit);
        bound_.activeUnit = unit;
    }
    glBindTexture(target, texture);
    slot = texture;
}

// For code that bound textures on the active unit without going through BindTexture. An active
// unit outside the sampler range makes every unit's cache unknown, so the next BindTexture
// re-binds instead of trusting stale names.
void D3D9Device::TextureUnitDisturbed() {
    GLuint unit = bound_.activeUnit;
    if (unit < D3D9_MAX_SAMPLERS) {
        bound_.texture2D[unit] = bound_.textureCube[unit] = kUnknown;
    } else {
        bound_.texture2D.fill(kUnknown);
        bound_.textureCube.fill(kUnknown);
    }
}

void D3D9Device::DeleteTexture(GLuint texture) {
    // A zero name has nothing to delete or unbind.
    if (!texture) return;
    // GL unbinds a deleted texture from the units of the current context.
    for (GLuint& t : bound_.texture2D)
        if (t == texture) t = 0;
    for (GLuint& t : bound_.textureCube)
        if (t == texture) t = 0;
    glDeleteTextures(1, &texture);
}

void D3D9Device::DeleteProgram(GLuint program) {
    if (!program) return;
    // A deleted program stays in use, and keeps its name, until another is used.
    if (bound_.program == program || bound_.program == kUnknown) {
        glUseProgram(0);
        bound_.program = 0;
    }
    // The cached uniform locations go with the program, so a later program given the same name
    // queries its own.
    preludeUniforms_.erase(program);
    glDeleteProgram(program);
}

// After GL state was changed outside this code, every render-state group is re-sent, every binding
// is unknown and every sampler object gets its parameters again.
void D3D9Device::InvalidateFlushedState() {
    flushed_.dirty = kAllGroups;
    bound_ = Bindings{};
    samplerApplied_.fill(false);
}

// A key is [declaration serial or flag key, index buffer serial], then one (buffer serial, offset,
// stride) triple per element. Only entries 0 and 1 and the first of each triple can name an
// object, so those are the ones checked. The context is made current once, for the first match.
// Erasing leaves i in place, and the next entry moves into it.
void D3D9Device::DeleteVertexArrays(uint64_t serial) {
    bool current = false;
    for (size_t i = 0; i < vertexArrays_.size();) {
        const std::vector<uint64_t>& k = vertexArrays_[i].key;
        bool names = k[0] == serial || k[1] == serial;
        for (size_t e = 2; e < k.size() && !names; e += 3) names = k[e] == serial;
        if (!names) {
            ++i;
            continue;
        }
        if (!current && !MakeCurrent()) {
            // No context left to delete in: the arrays went with it.
            vertexArrays_.erase(vertexArrays_.begin() + static_cast<long>(i));
            continue;
        }
        current = true;
        GLuint vao = vertexArrays_[i].vao;
        if (bound_.vao == vao) bound_.vao = 0;  // GL unbinds a deleted array
        glDeleteVertexArrays(1, &vao);
        vertexArrays_.erase(vertexArrays_.begin() + static_cast<long>(i));
    }
    // Erasing shifts positions, so the last-used position is reset to 0; VertexArrayFor still
    // compares that entry's key before trusting it.
    lastVertexArray_ = 0;
}

// ---------------------------------------------------------------- Direct3D state onto GL

void D3D9Device::FlushState() {
    // Render states reach GL in groups. A group is re-sent when its dirty bit is set, or when any
    // of its states differs from the copy taken at the last flush. Without a depth buffer the
    // depth and stencil tests stay off whatever the states say.
    const auto& r = state_.render;
    auto& f = flushed_.render;
    unsigned dirty = flushed_.dirty;
    // Whether there is a depth buffer decides the depth and stencil tests as
    // much as the states do.
    bool hasDepth = depthStencil_ != nullptr;
    // Adding or removing the depth buffer re-sends the two groups whose enable depends on it.
    if (hasDepth != flushed_.hasDepth) dirty |= kDepthGroup | kStencilGroup;
    if ((dirty & kDepthGroup) || Differs(r, f, {D3DRS_ZENABLE, D3DRS_ZWRITEENABLE, D3DRS_ZFUNC})) {
        if (r[D3DRS_ZENABLE] != D3DZB_FALSE && hasDepth) glEnable(GL_DEPTH_TEST);
        else glDisable(GL_DEPTH_TEST);
        glDepthMask(r[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
        glDepthFunc(GLCompare(r[D3DRS_ZFUNC]));
    }
    if ((dirty & kBlendGroup) ||
        Differs(r, f,
                {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_BLENDOP, D3DRS_SEPARATEALPHABLENDENABLE,
                 D3DRS_SRCBLENDALPHA, D3DRS_DESTBLENDALPHA, D3DRS_BLENDOPALPHA, D3DRS_BLENDFACTOR})) {
        if (r[D3DRS_ALPHABLENDENABLE]) glEnable(GL_BLEND);
        else glDisable(GL_BLEND);
        GLenum s, d, sa, da;
        BlendPair(r[D3DRS_SRCBLEND], r[D3DRS_DESTBLEND], &s, &d);
        // Without separate alpha blending, the alpha channel uses the colour factors and
        // operation.
        GLenum op = GLBlendOp(r[D3DRS_BLENDOP]), opa = op;
        if (r[D3DRS_SEPARATEALPHABLENDENABLE]) {
            BlendPair(r[D3DRS_SRCBLENDALPHA], r[D3DRS_DESTBLENDALPHA], &sa, &da);
            opa = GLBlendOp(r[D3DRS_BLENDOPALPHA]);
        } else {
            sa = s;
            da = d;
        }
        glBlendFuncSeparate(s, d, sa, da);
        glBlendEquationSeparate(op, opa);
        DWORD c = r[D3DRS_BLENDFACTOR];
        // D3DCOLOR is ARGB in one word, and GL takes RGBA floats. 0x80FF0000 gives (1, 0, 0,
        // 128/255).
        glBlendColor(((c >> 16) & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, (c & 0xFF) / 255.0f,
                     ((c >> 24) & 0xFF) / 255.0f);
    }
    if ((dirty & kColorMaskGroup) || Differs(r, f, {D3DRS_COLORWRITEENABLE})) {
        DWORD m = r[D3DRS_COLORWRITEENABLE];
        // Bit 1 is red, 2 green, 4 blue and 8 alpha, so 0x7 writes colour but keeps the stored
        // alpha.
        glColorMask(m & 1 ? GL_TRUE : GL_FALSE, m & 2 ? GL_TRUE : GL_FALSE, m & 4 ? GL_TRUE : GL_FALSE,
                    m & 8 ? GL_TRUE : GL_FALSE);
    }
    if ((dirty & kCullGroup) || Differs(r, f, {D3DRS_CULLMODE})) {
        // Rows are in memory order and y is negated on the way to GL, so a
        // triangle Direct3D sees clockwise is counter-clockwise to GL: GL's
        // front faces are Direct3D's clockwise ones.
        glFrontFace(GL_CCW);
        // Direct3D's counter-clockwise is GL's back face under the front-face rule above, so
        // culling CCW culls GL_BACK, and CW culls GL_FRONT.
        if (r[D3DRS_CULLMODE] == D3DCULL_CCW) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
        } else if (r[D3DRS_CULLMODE] == D3DCULL_CW) {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_FRONT);
        } else {
            glDisable(GL_CULL_FACE);
        }
    }
    if ((dirty & kStencilGroup) ||
        Differs(r, f,
                {D3DRS_STENCILENABLE, D3DRS_STENCILFUNC, D3DRS_STENCILREF, D3DRS_STENCILMASK, D3DRS_STENCILWRITEMASK,
                 D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS})) {
        if (r[D3DRS_STENCILENABLE] && hasDepth) glEnable(GL_STENCIL_TEST);
        else glDisable(GL_STENCIL_TEST);
        // Only the low 8 bits of the reference are sent. The read mask and write mask are passed
        // as they are.
        glStencilFunc(GLCompare(r[D3DRS_STENCILFUNC]), static_cast<GLint>(r[D3DRS_STENCILREF] & 0xFF),
                      r[D3DRS_STENCILMASK]);
        glStencilMask(r[D3DRS_STENCILWRITEMASK]);
        glStencilOp(GLStencilOp(r[D3DRS_STENCILFAIL]), GLStencilOp(r[D3DRS_STENCILZFAIL]),
                    GLStencilOp(r[D3DRS_STENCILPASS]));
    }
    if ((dirty & kFillGroup) || Differs(r, f, {D3DRS_FILLMODE})) {
        DWORD m = r[D3DRS_FILLMODE];
        // Direct3D fill mode 1 is points, 2 wireframe and 3 solid; any other value fills.
        glPolygonMode(GL_FRONT_AND_BACK, m == 1 ? GL_POINT : m == 2 ? GL_LINE : GL_FILL);
        // Scissor rectangles are not drawn: whoever enables the test for a
        // clear or a copy disables it again.
        glDisable(GL_SCISSOR_TEST);
    }
    // The snapshot taken here is what the next flush compares against.
    f = r;
    flushed_.hasDepth = hasDepth;
    flushed_.dirty = 0;

    // The prelude's uniforms (an effect's program has no stage uniforms).
    PreludeUniforms& u = PreludeOf(activeProgram_);
    const D3DVIEWPORT9& vp = state_.viewport;
    // In clip space a pixel spans 2 / width, so 1 / width is half a pixel. With a width of 640,
    // 0.0015625 is sent. A zero-sized viewport sends 0, which means no offset.
    const float half[2] = {vp.Width ? 1.0f / static_cast<float>(vp.Width) : 0.0f,
                           vp.Height ? 1.0f / static_cast<float>(vp.Height) : 0.0f};
    // Each program keeps its own last-sent values, so switching programs re-sends only what
    // differs for the new one.
    if (half[0] != u.halfPixelValue[0] || half[1] != u.halfPixelValue[1]) {
        glUniform2f(u.halfPixel, half[0], half[1]);
        u.halfPixelValue[0] = half[0];
        u.halfPixelValue[1] = half[1];
    }
    // Off sends 0. On, the comparison is clamped to 1..8, the range d3d_AlphaTest knows, so an
    // out-of-range function never reads as off.
    const GLint alphaFunc =
        r[D3DRS_ALPHATESTENABLE] ? static_cast<GLint>(std::clamp<DWORD>(r[D3DRS_ALPHAFUNC], 1, 8)) : 0;
    if (alphaFunc != u.alphaFuncValue) {
        glUniform1i(u.alphaFunc, alphaFunc);
        u.alphaFuncValue = alphaFunc;
    }
    const float alphaRef = static_cast<float>(r[D3DRS_ALPHAREF] & 0xFF);
    // The reference is sent only while the test is on. The stored value is still compared when the
    // test is next turned on, so a reference changed in between is sent then.
    if (alphaFunc != 0 && alphaRef != u.alphaRefValue) {
        glUniform1f(u.alphaRef, alphaRef);
        u.alphaRefValue = alphaRef;
    }
}

// Skipped when the viewport and depth range equal what was last sent. The Z range goes to
// glDepthRange as given.
void D3D9Device::FlushViewport() {
    // Rows of every target are in memory order, so Direct3D's rectangle is
    // GL's as it is.
    const D3DVIEWPORT9& vp = state_.viewport;
    const D3DVIEWPORT9& was = bound_.viewport;
    if (bound_.viewportKnown && vp.X == was.X && vp.Y == was.Y && vp.Width == was.Width && vp.Height == was.Height &&
        vp.MinZ == was.MinZ && vp.MaxZ == was.MaxZ)
        return;
    glViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
               static_cast<GLsizei>(vp.Height));
    glDepthRange(vp.MinZ, vp.MaxZ);
    bound_.viewport = vp;
    bound_.viewportKnown = true;
}

D3D9Device::PreludeUniforms& D3D9Device::PreludeOf(GLuint program) {
    // Locations are looked up once per program. A program without the prelude gets -1, and GL
    // ignores uniform calls to location -1.
    auto it = preludeUniforms_.find(program);
    if (it != preludeUniforms_.end()) return it->second;
    PreludeUniforms& u = preludeUniforms_[program];
    u.halfPixel = glGetUniformLocation(program, "d3d_halfPixel");
    u.alphaFunc = glGetUniformLocation(program, "d3d_alphaFunc");
    u.alphaRef = glGetUniformLocation(program, "d3d_alphaRef");
    return u;
}

// Uploads a uniform's values when they differ from the last upload.
template <class T, size_t N, class Upload>
static void UploadChanged(T (&last)[N], const T (&now)[N], size_t count, Upload upload) {
    // Compares only the first count elements, so the unused tail of a stage array never forces an
    // upload. The comparison is bitwise: 0.0 and -0.0 differ.
    if (std::memcmp(last, now, sizeof(T) * count) == 0) return;
    std::memcpy(last, now, sizeof(T) * count);
    upload();
}

// Fills the built-in program's uniforms from the recorded stage, render and transform state,
// sending each one only when it changed. The program must be current, because glUniform writes to
// the program in use.
void D3D9Device::SetFixedFunctionUniforms(bool pretransformed, unsigned textures2D) {
    FixedUniforms& u = fixed_;
    const auto& r = state_.render;
    const GLint pre[1] = {pretransformed ? 1 : 0};
    UploadChanged(u.pretransformedValue, pre, 1, [&] { glUniform1i(u.pretransformed, pre[0]); });
    // Stages run up to the first disabled colour operation.
    GLint stages = 0;
    GLint colour[D3D9_MAX_STAGES * 4] = {}, alpha[D3D9_MAX_STAGES * 4] = {}, coords[D3D9_MAX_STAGES] = {};
    // With stage 0 set to modulate and stage 1 disabled, stages is 1. Entries past the last stage
    // stay zero.
    while (stages < static_cast<GLint>(D3D9_MAX_STAGES)) {
        const auto& st = state_.stage[static_cast<size_t>(stages)];
        if (st[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
        GLint* c = colour + stages * 4;
        GLint* a = alpha + stages * 4;
        c[0] = static_cast<GLint>(st[D3DTSS_COLOROP]);
        c[1] = static_cast<GLint>(st[D3DTSS_COLORARG1]);
        c[2] = static_cast<GLint>(st[D3DTSS_COLORARG2]);
        a[0] = static_cast<GLint>(st[D3DTSS_ALPHAOP]);
        a[1] = static_cast<GLint>(st[D3DTSS_ALPHAARG1]);
        a[2] = static_cast<GLint>(st[D3DTSS_ALPHAARG2]);
        // Only the low 16 bits name the coordinate set. The index is capped at 7 so the shader's
        // eight-entry sets[] lookup stays in range.
        coords[stages] = static_cast<GLint>(std::min<DWORD>(st[D3DTSS_TEXCOORDINDEX] & 0xFFFF, 7));
        ++stages;
    }
    const GLint count[1] = {stages};
    UploadChanged(u.stageCountValue, count, 1, [&] { glUniform1i(u.stageCount, stages); });
    // At least one entry is sent even when stage 0 is disabled.
    const auto n = static_cast<size_t>(std::max(stages, 1));
    UploadChanged(u.stageColorValue, colour, n * 4,
                  [&] { glUniform4iv(u.stageColor, static_cast<GLsizei>(n), colour); });
    UploadChanged(u.stageAlphaValue, alpha, n * 4, [&] { glUniform4iv(u.stageAlpha, static_cast<GLsizei>(n), alpha); });
    UploadChanged(u.texCoordIndexValue, coords, n,
                  [&] { glUniform1iv(u.texCoordIndex, static_cast<GLsizei>(n), coords); });
    // One bit per unit holding a 2D texture, from BindTextures. The shader reads a stage's texture
    // only when its bit is set.
    const GLint bound[1] = {static_cast<GLint>(textures2D & 0xFF)};
    UploadChanged(u.textures2DValue, bound, 1, [&] { glUniform1i(u.textures2D, bound[0]); });
    DWORD tf = r[D3DRS_TEXTUREFACTOR];
    // The texture factor is ARGB, unpacked the same way as the blend factor.
    const float factor[4] = {((tf >> 16) & 0xFF) / 255.0f, ((tf >> 8) & 0xFF) / 255.0f, (tf & 0xFF) / 255.0f,
                             ((tf >> 24) & 0xFF) / 255.0f};
    UploadChanged(u.textureFactorValue, factor, 4, [&] { glUniform4fv(u.textureFactor, 1, factor); });
    const D3DVIEWPORT9& vp = state_.viewport;
    // Pre-transformed vertices need only the viewport rectangle to reach clip space. The matrix is
    // neither built nor sent for them.
    if (pretransformed) {
        const float rect[4] = {static_cast<float>(vp.X), static_cast<float>(vp.Y), static_cast<float>(vp.Width),
                               static_cast<float>(vp.Height)};
        UploadChanged(u.viewportValue, rect, 4, [&] { glUniform4fv(u.viewport, 1, rect); });
        return;
    }
    D3DMATRIX world, view, projection;
    GetTransform(D3DTS_WORLD, &world);
    GetTransform(D3DTS_VIEW, &view);
    GetTransform(D3DTS_PROJECTION, &projection);
    // With a world translation of (5, 0, 0) and identity view and projection, the product carries
    // 5 in m[3][0], the row-vector translation slot.
    D3DMATRIX wvp = Multiply(Multiply(world, view), projection);
    // Direct3D multiplies row vectors by row-major matrices: read as GL's
    // column-major, the same floats are the transposed matrix GL multiplies.
    float m[16];
    // The 16 floats go across unchanged with transpose off; the comment above explains why that
    // already gives GL's matrix.
    std::memcpy(m, &wvp.m[0][0], sizeof m);
    UploadChanged(u.worldViewProjectionValue, m, 16,
                  [&] { glUniformMatrix4fv(u.worldViewProjection, 1, GL_FALSE, m); });
}

unsigned D3D9Device::BindTextures() {
    // All sampler objects are made together the first time, so a zero first name means none exist
    // yet.
    if (!samplers_[0]) glGenSamplers(D3D9_MAX_SAMPLERS, samplers_);
    // Checked once per process, on the first call, for whichever context is current then.
    static const bool anisotropy = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") ||
                                   epoxy_has_gl_extension("GL_ARB_texture_filter_anisotropic");
    unsigned textures2D = 0;
    for (GLuint i = 0; i < D3D9_MAX_SAMPLERS; ++i) {
        IDirect3DBaseTexture9* texture = state_.textures[i];
        auto* base = texture ? dynamic_cast<D3D9BaseTexture*>(texture) : nullptr;
        // An empty slot, or a texture not of this library, unbinds both targets on its unit, so
        // nothing left from an earlier draw is sampled.
        if (!base) {
            if (bound_.texture2D[i] != 0) BindTexture(i, GL_TEXTURE_2D, 0);
            if (bound_.textureCube[i] != 0) BindTexture(i, GL_TEXTURE_CUBE_MAP, 0);
            continue;
        }
        GLenum target = base->GLBindTarget();
        BindTexture(i, target, base->GLName());
        // Only 2D textures get a bit; a cube texture's unit reads as white in the built-in
        // program.
        if (target == GL_TEXTURE_2D) textures2D |= 1u << i;
        const auto& s = state_.sampler[i];
        // Sampler parameters are re-sent only when the slot's Direct3D sampler state changed, or
        // after InvalidateFlushedState.
        if (!samplerApplied_[i] || s != appliedSampler_[i]) {
            GLuint g = samplers_[i];
            glSamplerParameteri(g, GL_TEXTURE_WRAP_S, GLAddress(s[D3DSAMP_ADDRESSU]));
            glSamplerParameteri(g, GL_TEXTURE_WRAP_T, GLAddress(s[D3DSAMP_ADDRESSV]));
            glSamplerParameteri(g, GL_TEXTURE_WRAP_R, GLAddress(s[D3DSAMP_ADDRESSW]));
            DWORD b = s[D3DSAMP_BORDERCOLOR];
            GLfloat border[4] = {((b >> 16) & 0xFF) / 255.0f, ((b >> 8) & 0xFF) / 255.0f, (b & 0xFF) / 255.0f,
                                 ((b >> 24) & 0xFF) / 255.0f};
            glSamplerParameterfv(g, GL_TEXTURE_BORDER_COLOR, border);
            DWORD mag = s[D3DSAMP_MAGFILTER];
            glSamplerParameteri(g, GL_TEXTURE_MAG_FILTER,
                                mag == D3DTEXF_LINEAR || mag == D3DTEXF_ANISOTROPIC ? GL_LINEAR : GL_NEAREST);
            glSamplerParameteri(g, GL_TEXTURE_MIN_FILTER, GLMinFilter(s[D3DSAMP_MINFILTER], s[D3DSAMP_MIPFILTER]));
            glSamplerParameterf(g, GL_TEXTURE_LOD_BIAS, FloatOf(s[D3DSAMP_MIPMAPLODBIAS]));
            // Direct3D's MAXMIPLEVEL names the largest level used, which is GL's smallest LOD: a
            // value of 2 skips levels 0 and 1.
            glSamplerParameterf(g, GL_TEXTURE_MIN_LOD, static_cast<float>(s[D3DSAMP_MAXMIPLEVEL]));
            if (anisotropy) {
                bool aniso = s[D3DSAMP_MINFILTER] == D3DTEXF_ANISOTROPIC || mag == D3DTEXF_ANISOTROPIC;
                // Anisotropy applies only when the min or mag filter asks for it. A requested
                // maximum of 0 becomes 1.
                glSamplerParameterf(g, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                                    aniso ? static_cast<float>(std::max<DWORD>(1, s[D3DSAMP_MAXANISOTROPY])) : 1.0f);
            }
            appliedSampler_[i] = s;
            samplerApplied_[i] = true;
        }
        if (bound_.sampler[i] != samplers_[i]) {
            glBindSampler(i, samplers_[i]);
            bound_.sampler[i] = samplers_[i];
        }
    }
    return textures2D;
}

// ---------------------------------------------------------------- the built-in program

// The fixed-function subset the engine draws without shaders: positions
// through the recorded transforms or pre-transformed, the diffuse and
// specular colours (white and black when the vertices have none) and the
// texture stages up to the first disabled one, each reading its texture with
// the coordinate set it names.
bool D3D9Device::EnsureDrawProgram() {
    // Built once per device. On failure drawProgram_ stays 0 and the next draw tries again.
    if (drawProgram_) return true;
    static const char* vs =
        "layout(location = 0) in vec4 inPosition;\n"
        "layout(location = 1) in vec4 inColor;\n"
        "layout(location = 7) in vec4 inSpecular;\n"
        "layout(location = 2) in vec4 inTex0;\n"
        "layout(location = 6) in vec4 inTex1;\n"
        "layout(location = 8) in vec4 inTex2;\n"
        "layout(location = 9) in vec4 inTex3;\n"
        "layout(location = 10) in vec4 inTex4;\n"
        "layout(location = 11) in vec4 inTex5;\n"
        "layout(location = 12) in vec4 inTex6;\n"
        "layout(location = 13) in vec4 inTex7;\n"
        "uniform bool pretransformed;\n"
        "uniform vec4 viewport;\n"
        "uniform mat4 worldViewProjection;\n"
        "uniform int texCoordIndex[8];\n"
        "uniform int stageCount;\n"
        "out vec4 vColor;\n"
        "out vec4 vSpecular;\n"
        "out vec2 vTex[8];\n"
        "void main() {\n"
        "    vec4 p;\n"
        "    if (pretransformed) {\n"
        "        float w = inPosition.w != 0.0 ? 1.0 / inPosition.w : 1.0;\n"
        "        p = vec4((inPosition.x - viewport.x) / viewport.z * 2.0 - 1.0,\n"
        "                 1.0 - (inPosition.y - viewport.y) / viewport.w * 2.0, inPosition.z, 1.0) * w;\n"
        "    } else {\n"
        "        p = worldViewProjection * inPosition;\n"
        "    }\n"
        "    gl_Position = d3d_ClipToGL(p);\n"
        "    vColor = inColor;\n"
        "    vSpecular = inSpecular;\n"
        "    vec2 sets[8] = vec2[8](inTex0.xy, inTex1.xy, inTex2.xy, inTex3.xy, inTex4.xy, inTex5.xy, inTex6.xy,\n"
        "                           inTex7.xy);\n"
        "    for (int i = 0; i < 8; ++i) vTex[i] = i < stageCount ? sets[texCoordIndex[i]] : vec2(0.0);\n"
        "}\n";
    // Stage operations: 1 disable, 2 select 1, 3 select 2, 4 modulate, 5 and 6
    // modulate twice and four times, 7 add; arguments 0 diffuse, 1 current (the
    // diffuse at stage 0), 2 texture, 3 texture factor, 4 specular, with the
    // complement (0x10) and alpha-replicate (0x20) modifiers. An unbound
    // texture reads as opaque white.
    static const std::string fs = [] {
        // Arg takes its source from the low four bits; any value not listed, 1 included, reads the
        // current colour. Op returns the current colour for any operation it doesn't know.
        std::string s =
            "in vec4 vColor;\n"
            "in vec4 vSpecular;\n"
            "in vec2 vTex[8];\n"
            "uniform sampler2D stageTexture[8];\n"
            "uniform int textures2D;\n"
            "uniform int stageCount;\n"
            "uniform ivec4 stageColor[8];\n"
            "uniform ivec4 stageAlpha[8];\n"
            "uniform vec4 tfactor;\n"
            "out vec4 fragColor;\n"
            "vec4 Arg(int a, vec4 current, vec4 t) {\n"
            "    int s = a & 15;\n"
            "    vec4 v = s == 0 ? vColor : s == 2 ? t : s == 3 ? tfactor : s == 4 ? vSpecular : current;\n"
            "    if ((a & 16) != 0) v = vec4(1.0) - v;\n"
            "    if ((a & 32) != 0) v = vec4(v.a);\n"
            "    return v;\n"
            "}\n"
            "vec4 Op(ivec4 st, vec4 current, vec4 t) {\n"
            "    vec4 a = Arg(st.y, current, t), b = Arg(st.z, current, t);\n"
            "    if (st.x == 2) return a;\n"
            "    if (st.x == 3) return b;\n"
            "    if (st.x == 4) return a * b;\n"
            "    if (st.x == 5) return 2.0 * a * b;\n"
            "    if (st.x == 6) return 4.0 * a * b;\n"
            "    if (st.x == 7) return a + b;\n"
            "    return current;\n"
            "}\n"
            "void main() {\n"
            "    vec4 current = vColor;\n";
        // Sampler arrays take constant indices only: one block per stage.
        for (int i = 0; i < static_cast<int>(D3D9_MAX_STAGES); ++i) {
            // Stage 2's block tests mask bit 4 and samples stageTexture[2] with vTex[2]. Colour
            // and alpha are clamped to 0..1 after each stage. An alpha operation of 1 (disable)
            // keeps the current alpha.
            std::string n = std::to_string(i);
            s += "    if (stageCount > " + n + ") {\n" + "        vec4 t = (textures2D & " + std::to_string(1 << i) +
                 ") != 0 ? texture(stageTexture[" + n + "], vTex[" + n + "]) : vec4(1.0);\n" +
                 "        vec3 c = clamp(Op(stageColor[" + n + "], current, t).rgb, 0.0, 1.0);\n" +
                 "        float a = stageAlpha[" + n + "].x == 1 ? current.a : clamp(Op(stageAlpha[" + n +
                 "], current, t).a, 0.0, 1.0);\n" + "        current = vec4(c, a);\n" + "    }\n";
        }
        // The alpha test runs on the colour after the last stage.
        s += "    d3d_AlphaTest(current.a);\n"
             "    fragColor = current;\n"
             "}\n";
        return s;
    }();
    // The prelude texts are passed with each stage, since the shader code here calls d3d_ClipToGL
    // and d3d_AlphaTest.
    GLuint program = D3D9_BuildCachedProgram(D3D9_VertexPrelude(), vs, D3D9_FragmentPrelude(), fs);
    if (!program) return false;
    drawProgram_ = program;
    // The program must be in use for the glUniform1iv below to reach it.
    UseProgram(program);
    FixedUniforms& u = fixed_;
    // The cached values are reset along with the new locations.
    u = FixedUniforms{};
    u.pretransformed = glGetUniformLocation(program, "pretransformed");
    u.viewport = glGetUniformLocation(program, "viewport");
    u.worldViewProjection = glGetUniformLocation(program, "worldViewProjection");
    u.texCoordIndex = glGetUniformLocation(program, "texCoordIndex");
    u.textures2D = glGetUniformLocation(program, "textures2D");
    u.stageCount = glGetUniformLocation(program, "stageCount");
    u.stageColor = glGetUniformLocation(program, "stageColor");
    u.stageAlpha = glGetUniformLocation(program, "stageAlpha");
    u.textureFactor = glGetUniformLocation(program, "tfactor");
    const GLint units[D3D9_MAX_STAGES] = {0, 1, 2, 3, 4, 5, 6, 7};
    // Sampler uniform i reads texture unit i, which BindTextures binds for sampler slot i.
    glUniform1iv(glGetUniformLocation(program, "stageTexture"), D3D9_MAX_STAGES, units);
    // The buffer for DrawPrimitiveUP vertices is made here, which is why DrawPrimitiveUP ensures
    // this program before uploading.
    glGenBuffers(1, &upBuffer_);
    return true;
}

// ---------------------------------------------------------------- draws

static UINT VertexCount(D3DPRIMITIVETYPE type, UINT primitives) {
    // Turns a primitive count into the vertices it uses: 10 strip triangles need 10 + 2 = 12
    // vertices. An unknown type gives 0.
    switch (type) {
        case D3DPT_POINTLIST: return primitives;
        case D3DPT_LINELIST: return primitives * 2;
        case D3DPT_LINESTRIP: return primitives + 1;
        case D3DPT_TRIANGLELIST: return primitives * 3;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN: return primitives + 2;
        default: return 0;
    }
}

// Triangle lists, and any type Draw didn't already refuse, become GL_TRIANGLES.
static GLenum GLPrimitive(D3DPRIMITIVETYPE type) {
    switch (type) {
        case D3DPT_POINTLIST: return GL_POINTS;
        case D3DPT_LINELIST: return GL_LINES;
        case D3DPT_LINESTRIP: return GL_LINE_STRIP;
        case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
        case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
        default: return GL_TRIANGLES;
    }
}

// How one declaration type is read by GL: components, type, normalised.
struct AttributeFormat {
    GLint size;
    GLenum type;
    GLboolean normalized;
};
// ReadDeclaration and ElementsOfFVF allow only the 17 types below UNUSED. All but FLOAT16_4 are
// listed, so the default case is FLOAT16_4.
static AttributeFormat FormatOfType(BYTE t) {
    switch (t) {
        case D3DDECLTYPE_FLOAT1: return {1, GL_FLOAT, GL_FALSE};
        case D3DDECLTYPE_FLOAT2: return {2, GL_FLOAT, GL_FALSE};
        case D3DDECLTYPE_FLOAT3: return {3, GL_FLOAT, GL_FALSE};
        case D3DDECLTYPE_FLOAT4: return {4, GL_FLOAT, GL_FALSE};
        // GL_BGRA as the size reads the bytes in memory order as blue, green, red, alpha and
        // delivers them as rgba, which matches a little-endian D3DCOLOR.
        case D3DDECLTYPE_D3DCOLOR: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
        case D3DDECLTYPE_UBYTE4: return {4, GL_UNSIGNED_BYTE, GL_FALSE};
        case D3DDECLTYPE_SHORT2: return {2, GL_SHORT, GL_FALSE};
        case D3DDECLTYPE_SHORT4: return {4, GL_SHORT, GL_FALSE};
        case D3DDECLTYPE_UBYTE4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
        case D3DDECLTYPE_SHORT2N: return {2, GL_SHORT, GL_TRUE};
        case D3DDECLTYPE_SHORT4N: return {4, GL_SHORT, GL_TRUE};
        case D3DDECLTYPE_USHORT2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE};
        case D3DDECLTYPE_USHORT4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE};
        // Packed 2-10-10-10: GL reads all four fields, so w is the 2-bit field,
        // which every writer of the engine leaves 0.
        case D3DDECLTYPE_UDEC3: return {4, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE};
        case D3DDECLTYPE_DEC3N: return {4, GL_INT_2_10_10_10_REV, GL_TRUE};
        case D3DDECLTYPE_FLOAT16_2: return {2, GL_HALF_FLOAT, GL_FALSE};
        default: return {4, GL_HALF_FLOAT, GL_FALSE};
    }
}

// Flag words have no object: their key is the word with the top bit set,
// which no serial reaches.
static constexpr uint64_t kFlagWordKey = 1ull << 63;

// Finds or builds a vertex array matching the current layout, streams and index buffer. The key is
// built in vaoKey_ so its storage is reused from draw to draw. The array used last is checked
// first, then every cached one in turn. A new array is made only when none matches.
GLuint D3D9Device::VertexArrayFor(const std::vector<D3DVERTEXELEMENT9>& elements, D3D9Buffer* indexBuffer,
                                  GLuint upBuffer, UINT upStride) {
    std::vector<uint64_t>& key = vaoKey_;
    key.clear();
    key.push_back(state_.declaration ? static_cast<D3D9Declaration*>(state_.declaration)->serial
                                     : kFlagWordKey | state_.fvf);
    key.push_back(indexBuffer ? indexBuffer->serial : 0);
    for (const auto& e : elements) {
        // All DrawPrimitiveUP draws use the same buffer name and offset 0, so only the stride
        // tells their keys apart.
        if (upBuffer) {
            key.insert(key.end(), {0, 0, upStride});
        } else {
            const auto& s = state_.streams[e.Stream];
            key.insert(key.end(), {BufferOfVB(s.buffer)->serial, s.offset, s.stride});
        }
    }
    // The position is checked against the size first, since DeleteVertexArrays may have shrunk the
    // list.
    if (lastVertexArray_ < vertexArrays_.size() && vertexArrays_[lastVertexArray_].key == key)
        return vertexArrays_[lastVertexArray_].vao;
    for (size_t i = 0; i < vertexArrays_.size(); ++i)
        if (vertexArrays_[i].key == key) {
            lastVertexArray_ = i;
            return vertexArrays_[i].vao;
        }
    GLuint vao = 0;
    glGenVertexArrays(1, &vao);
    BindVertexArray(vao);
    // Elements with no attribute location, such as point size, are left unbound but still count in
    // the key.
    for (const auto& e : elements) {
        int location = D3D9_AttributeLocation(e.Usage, e.UsageIndex);
        if (location < 0) continue;
        GLuint buffer;
        UINT stride, offset;
        if (upBuffer) {
            buffer = upBuffer;
            stride = upStride;
            offset = 0;
        } else {
            const auto& s = state_.streams[e.Stream];
            buffer = BufferOfVB(s.buffer)->GLBuffer();
            stride = s.stride;
            offset = s.offset;
        }
        AttributeFormat f = FormatOfType(e.Type);
        // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER, which is why it is
        // bound once per element.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(static_cast<GLuint>(location));
        glVertexAttribPointer(static_cast<GLuint>(location), f.size, f.type, f.normalized, static_cast<GLsizei>(stride),
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(offset + e.Offset)));
    }
    // Unbinding the array target doesn't affect the vertex array, which keeps the buffers recorded
    // above.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The vertex array is still bound here, so the index buffer binding is stored in it. This is
    // why the index buffer's serial is part of the key.
    if (indexBuffer) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer->GLBuffer());
    vertexArrays_.push_back({key, vao});
    lastVertexArray_ = vertexArrays_.size() - 1;
    return vao;
}

HRESULT D3D9Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    // Vertices startVertex up to start plus count are read; 2 list triangles from vertex 6 make
    // the end 12.
    return Draw(type, primitiveCount, false, 0, 0, startVertex, 0, 0,
                static_cast<int64_t>(startVertex) + VertexCount(type, primitiveCount));
}

HRESULT D3D9Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, int baseVertex, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT primitiveCount) {
    // An index buffer must be set, even though only the vertex range is checked before Draw.
    if (!state_.indices) return D3DERR_INVALIDCALL;
    // The lowest vertex read is baseVertex + minIndex, and a negative one is refused. With base
    // 100, minIndex 0 and 50 vertices, the range checked ends at 150.
    int64_t first = static_cast<int64_t>(baseVertex) + minIndex;
    if (first < 0) return D3DERR_INVALIDCALL;
    return Draw(type, primitiveCount, true, baseVertex, startIndex, 0, 0, 0, first + numVertices);
}

// Vertex data comes from caller memory and is copied to the device's upload buffer. A zero count
// with a known type draws nothing and succeeds; an unknown type fails.
HRESULT D3D9Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices, UINT stride) {
    if (!vertices || stride == 0) return D3DERR_INVALIDCALL;
    UINT count = VertexCount(type, primitiveCount);
    if (count == 0) return type >= D3DPT_POINTLIST && type <= D3DPT_TRIANGLEFAN ? D3D_OK : D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    // The draw program must exist first because it creates upBuffer_.
    if (!EnsureDrawProgram()) return D3DERR_DRIVERINTERNALERROR;
    glBindBuffer(GL_ARRAY_BUFFER, upBuffer_);
    // Exactly count × stride bytes are copied, the vertices the primitive count implies.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * stride, vertices, GL_STREAM_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    HRESULT hr = Draw(type, primitiveCount, false, 0, 0, 0, upBuffer_, stride, count);
    // As the platform does: the call leaves stream 0 unset.
    state_.streams[0] = {nullptr, 0, 0};
    return hr;
}

// Validates the shaders, layout, target and buffer ranges. Then it binds targets and the program,
// uploads written buffers, binds the vertex array, flushes render state, viewport and textures,
// sets uniforms, and draws. The order matters: uniforms go to the program in use, so UseProgram
// comes before FlushState and the uniform calls.
HRESULT D3D9Device::Draw(D3DPRIMITIVETYPE type, UINT primitiveCount, bool indexed, int baseVertex, UINT startIndex,
                         UINT startVertex, GLuint upBuffer, UINT upStride, int64_t vertexEnd) {
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
    UINT count = VertexCount(type, primitiveCount);
    if (count == 0) return D3D_OK;
    // Bound shader objects must be a pair of the effect system with a linked
    // program; without them the built-in program draws.
    GLuint program = 0;
    D3D9ProgramOwner* owner = nullptr;
    // Either shader being set hands the choice to D3D9_BoundProgram, and a pair it can't resolve
    // fails the draw.
    if ((state_.vertexShader || state_.pixelShader) &&
        !D3D9_BoundProgram(state_.vertexShader, state_.pixelShader, &program, &owner))
        return D3DERR_INVALIDCALL;
    // A flag word is expanded again on every draw into fvfElements_.
    const std::vector<D3DVERTEXELEMENT9>* elements = &fvfElements_;
    if (state_.declaration) elements = &static_cast<D3D9Declaration*>(state_.declaration)->elements;
    else if (!state_.fvf || !ElementsOfFVF(state_.fvf, &fvfElements_)) return D3DERR_INVALIDCALL;
    if (!renderTarget_) return D3DERR_INVALIDCALL;
    // Every vertex the draw may read lies inside its stream's buffer (for an
    // indexed draw, the range its caller names).
    bool pretransformed = false;
    for (const auto& e : *elements) {
        if (e.Usage == D3DDECLUSAGE_POSITIONT) pretransformed = true;
        if (upBuffer) continue;
        const auto& st = state_.streams[e.Stream];
        if (!st.buffer) return D3DERR_INVALIDCALL;
        // The end of the last vertex's element must fit its buffer. With stream offset 0, element
        // offset 12, a 4-byte colour, stride 16 and 4 vertices, 0 + 12 + 4 + 3 × 16 = 64, so a
        // 64-byte buffer passes. A vertexEnd of 0 checks the first vertex only.
        int64_t last = static_cast<int64_t>(st.offset) + e.Offset + D3DDeclTypeSize(e.Type) +
                       (vertexEnd > 0 ? vertexEnd - 1 : 0) * static_cast<int64_t>(st.stride);
        if (last > static_cast<int64_t>(BufferOfVB(st.buffer)->size)) return D3DERR_INVALIDCALL;
    }
    D3D9Buffer* indexBuffer = indexed ? BufferOfIB(state_.indices) : nullptr;
    UINT indexSize = indexBuffer && indexBuffer->format == D3DFMT_INDEX32 ? 4 : 2;
    // With 16-bit indices, start 10 and 6 indices need 32 bytes.
    if (indexBuffer && (static_cast<uint64_t>(startIndex) + count) * indexSize > indexBuffer->size)
        return D3DERR_INVALIDCALL;
    if (!MakeCurrent()) return D3DERR_DEVICELOST;
    if (!EnsureDrawProgram()) return D3DERR_DRIVERINTERNALERROR;

    BindDrawTargets();
    activeProgram_ = program ? program : drawProgram_;
    UseProgram(activeProgram_);
    // Buffers written since their last draw go up before the array reads them.
    if (!upBuffer)
        for (const auto& e : *elements) BufferOfVB(state_.streams[e.Stream].buffer)->GLBuffer();
    if (indexBuffer) indexBuffer->GLBuffer();
    BindVertexArray(VertexArrayFor(*elements, indexBuffer, upBuffer, upStride));
    // Generic attribute values are context state, not vertex array state, so they are set once and
    // set again after InvalidateFlushedState resets bound_.
    if (!bound_.attributeDefaults) {
        // What an attribute the vertices lack reads: white diffuse, black specular.
        glVertexAttrib4f(1, 1.0f, 1.0f, 1.0f, 1.0f);
        glVertexAttrib4f(7, 0.0f, 0.0f, 0.0f, 0.0f);
        bound_.attributeDefaults = true;
    }
    FlushState();
    FlushViewport();
    unsigned textures2D = BindTextures();
    // Effect programs don't have the built-in uniforms, so only the built-in program gets them.
    if (activeProgram_ == drawProgram_) SetFixedFunctionUniforms(pretransformed, textures2D);
    if (owner) owner->D3D9_SetUniforms(activeProgram_);
    // While counting, each draw waits for its sample count, because GL_QUERY_RESULT blocks until
    // the query is done.
    const bool counting = g_D3D9Seam.countDraws;
    if (counting) {
        if (!countQuery_) glGenQueries(1, &countQuery_);
        glBeginQuery(GL_SAMPLES_PASSED, countQuery_);
    }
    if (indexBuffer) {
        // The index offset is in bytes, and baseVertex is added to every index fetched.
        glDrawElementsBaseVertex(
            GLPrimitive(type), static_cast<GLsizei>(count), indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
            reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * indexSize), baseVertex);
    } else {
        glDrawArrays(GLPrimitive(type), static_cast<GLint>(startVertex), static_cast<GLsizei>(count));
    }
    if (counting) {
        glEndQuery(GL_SAMPLES_PASSED);
        GLuint64 samples = 0;
        glGetQueryObjectui64v(countQuery_, GL_QUERY_RESULT, &samples);
        ++g_D3D9Seam.draws;
        if (activeProgram_ == drawProgram_) ++g_D3D9Seam.builtInDraws;
        g_D3D9Seam.fragments += static_cast<int64_t>(samples);
    }
    // The target's GPU copy now holds the newest pixels and its CPU copy is out of date.
    renderTarget_->memoryValid = false;
    renderTarget_->gpuValid = true;
    return D3D_OK;
}
