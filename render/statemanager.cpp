/*
 * Two effect state managers share one reference-counted lifetime. The constructor takes a
 * reference on the device and the count starts at 1, so the creator owns one reference; the
 * Release that brings the count to zero deletes the manager, and its destructor releases the
 * device. The forwarding class hands every call to the device and keeps nothing. The caching class
 * overrides the frequent setters and compares each request with what it last sent. A release
 * listener keeps its caches in step with objects the device destroys. S_3DCreateStateManager reads
 * the device's creation flags to choose between the two.
 */
#include "render/statemanager.h"

#include <cstring>
#include <new>

// ---------------------------------------------------------------- forwarding

CBaseStateManager::CBaseStateManager(IDirect3DDevice9* d) : device(d) { device->AddRef(); }

// The destructor is protected, so it runs only from Release when the count reaches zero; it gives
// back the device reference taken in the constructor.
CBaseStateManager::~CBaseStateManager() { device->Release(); }

// GUIDs are compared byte by byte, and only IUnknown and ID3DXEffectStateManager are answered.
// Both get the same pointer, and each successful query adds a reference that the caller must
// release. Any other iid writes null and returns E_NOINTERFACE.
HRESULT CBaseStateManager::QueryInterface(const GUID& iid, void** out) {
    if (!out) return E_POINTER;
    if (std::memcmp(&iid, &IID_IUnknown, sizeof iid) == 0 ||
        std::memcmp(&iid, &IID_ID3DXEffectStateManager, sizeof iid) == 0) {
        *out = static_cast<ID3DXEffectStateManager*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CBaseStateManager::AddRef() { return static_cast<ULONG>(++refCount); }

// The value returned by the atomic decrement is used instead of reading refCount again. This way
// only the one call that reaches zero deletes the object, even when two threads release together.
ULONG CBaseStateManager::Release() {
    int32_t left = --refCount;
    if (left != 0) return static_cast<ULONG>(left);
    delete this;
    return 0;
}

// These forwarders return the device's HRESULT as it comes and never touch lastResult, which stays
// D3D_OK in this class.
HRESULT CBaseStateManager::SetTransform(D3DTRANSFORMSTATETYPE s, const D3DMATRIX* m) {
    return device->SetTransform(s, m);
}
HRESULT CBaseStateManager::SetMaterial(const D3DMATERIAL9* m) { return device->SetMaterial(m); }
HRESULT CBaseStateManager::SetLight(DWORD i, const D3DLIGHT9* l) { return device->SetLight(i, l); }
HRESULT CBaseStateManager::LightEnable(DWORD i, BOOL e) { return device->LightEnable(i, e); }
HRESULT CBaseStateManager::SetRenderState(D3DRENDERSTATETYPE s, DWORD v) { return device->SetRenderState(s, v); }
HRESULT CBaseStateManager::SetTexture(DWORD s, IDirect3DBaseTexture9* t) { return device->SetTexture(s, t); }
HRESULT CBaseStateManager::SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) {
    return device->SetTextureStageState(s, t, v);
}
HRESULT CBaseStateManager::SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) {
    return device->SetSamplerState(s, t, v);
}
HRESULT CBaseStateManager::SetNPatchMode(float n) { return device->SetNPatchMode(n); }
HRESULT CBaseStateManager::SetFVF(DWORD f) { return device->SetFVF(f); }
HRESULT CBaseStateManager::SetVertexShader(IDirect3DVertexShader9* s) { return device->SetVertexShader(s); }
HRESULT CBaseStateManager::SetVertexShaderConstantF(UINT r, const float* v, UINT n) {
    return device->SetVertexShaderConstantF(r, v, n);
}
HRESULT CBaseStateManager::SetVertexShaderConstantI(UINT r, const int* v, UINT n) {
    return device->SetVertexShaderConstantI(r, v, n);
}
HRESULT CBaseStateManager::SetVertexShaderConstantB(UINT r, const BOOL* v, UINT n) {
    return device->SetVertexShaderConstantB(r, v, n);
}
HRESULT CBaseStateManager::SetPixelShader(IDirect3DPixelShader9* s) { return device->SetPixelShader(s); }
HRESULT CBaseStateManager::SetPixelShaderConstantF(UINT r, const float* v, UINT n) {
    return device->SetPixelShaderConstantF(r, v, n);
}
HRESULT CBaseStateManager::SetPixelShaderConstantI(UINT r, const int* v, UINT n) {
    return device->SetPixelShaderConstantI(r, v, n);
}
HRESULT CBaseStateManager::SetPixelShaderConstantB(UINT r, const BOOL* v, UINT n) {
    return device->SetPixelShaderConstantB(r, v, n);
}
// Nothing is cached here, so a reset only has to unbind the textures on the device.
void CBaseStateManager::ResetCachedState() {
    for (DWORD stage = 0; stage < 10; ++stage) device->SetTexture(stage, nullptr);
}
HRESULT CBaseStateManager::SetVertexDeclaration(IDirect3DVertexDeclaration9* d) {
    return device->SetVertexDeclaration(d);
}
HRESULT CBaseStateManager::SetStreamSource(UINT s, IDirect3DVertexBuffer9* b, UINT o, UINT st) {
    return device->SetStreamSource(s, b, o, st);
}
HRESULT CBaseStateManager::SetIndices(IDirect3DIndexBuffer9* b) { return device->SetIndices(b); }

// ---------------------------------------------------------------- caching

bool S_3DVec4ArrayDiffers(const float (*cache)[4], const float* values, UINT count) {
    // The loop counts r down from count - 1 to 0; testing r-- > 0 on an unsigned value stops
    // without wrapping. With count 0 the body never runs and the result is false, so an empty
    // range counts as unchanged. With count 2 it checks values[4..7] against cache[1], then
    // values[0..3] against cache[0].
    for (UINT r = count; r-- > 0;)
        for (int c = 0; c < 4; ++c)
            if (!(cache[r][c] == values[r * 4 + c])) return true;  // unordered counts as different
    return false;
}

// The copy uses the same row layout as the comparison: value r * 4 + c lands in cache[r][c]. A
// count of 0 copies nothing.
void S_3DCopyVec4Array(float (*cache)[4], const float* values, UINT count) {
    for (UINT r = count; r-- > 0;)
        for (int c = 0; c < 4; ++c) cache[r][c] = values[r * 4 + c];
}

namespace {
// This adapts the listener's untyped signature; manager is the this pointer registered by the
// constructor.
void ForgetReleased(void* manager, const void* object) {
    static_cast<CPureDeviceStateManager*>(manager)->ForgetObject(object);
}
}  // namespace

CPureDeviceStateManager::CPureDeviceStateManager(IDirect3DDevice9* d) : CBaseStateManager(d) {
    // Registration makes every release on the device reach ForgetObject. The destructor removes
    // the listener, so no notice arrives once the manager is being destroyed.
    D3D9_AddReleaseListener(ForgetReleased, this);
}

CPureDeviceStateManager::~CPureDeviceStateManager() { D3D9_RemoveReleaseListener(ForgetReleased, this); }

// The device unbinds an object as it goes; the caches follow it, so they still
// say what the device holds.
void CPureDeviceStateManager::ForgetObject(const void* object) {
    if (!object) return;
    for (auto& t : textures)
        if (t == object) t = nullptr;
    if (vertexDeclaration == object) vertexDeclaration = nullptr;
    if (indexBuffer == object) indexBuffer = nullptr;
    if (vertexShader == object) vertexShader = nullptr;
    if (pixelShader == object) pixelShader = nullptr;
    // The stream number is kept, but buffer, offset and stride are zeroed. A later SetStreamSource
    // that names any live buffer therefore differs from the cache and reaches the device.
    if (streamSource.buffer == object) streamSource = {streamSource.stream, nullptr, 0, 0};
}

// The state cache records the value before the device call. The HRESULT is returned directly, and
// lastResult is not updated on this path.
HRESULT CPureDeviceStateManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (renderStates.Same(static_cast<int32_t>(state), value)) return S_OK;
    return device->SetRenderState(state, value);
}

HRESULT CPureDeviceStateManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    // Samplers 10 and above skip the cache and always reach the device, for example the
    // vertex-texture samplers that D3D9 numbers from 257. Within the cache, type values of 16 or
    // more are kept in the map part of StateCache.
    if (sampler < 10 && samplerStates[sampler].Same(static_cast<DWORD>(type), value)) return S_OK;
    return device->SetSamplerState(sampler, type, value);
}

HRESULT CPureDeviceStateManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    // Stages 10 and above are always forwarded. Types below 40 use the table, and the rest use the
    // map.
    if (stage < 10 && stageStates[stage].Same(static_cast<DWORD>(type), value)) return S_OK;
    return device->SetTextureStageState(stage, type, value);
}

HRESULT CPureDeviceStateManager::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    // Textures are remembered only after the device accepts them, so a failed bind is tried again
    // on the next call. A stage out of range is forwarded every time and never stored.
    if (stage < 10 && textures[stage] == texture) return S_OK;
    lastResult = device->SetTexture(stage, texture);
    if (SUCCEEDED(lastResult) && stage < 10) textures[stage] = texture;
    return lastResult;
}

// Declaration, indices and shaders: one pointer each, cached after success.
template <class T, class Call>
static HRESULT SetCachedPointer(T*& cached, T* value, HRESULT& lastResult, Call call) {
    // Equal pointers return S_OK with no device call, and that includes null followed by null. On
    // failure the old pointer stays cached, so the same request reaches the device again.
    if (cached == value) return S_OK;
    lastResult = call();
    if (SUCCEEDED(lastResult)) cached = value;
    return lastResult;
}

HRESULT CPureDeviceStateManager::SetVertexDeclaration(IDirect3DVertexDeclaration9* d) {
    // The lambda runs only when the pointer differs; it captures by reference and is called before
    // this function returns.
    return SetCachedPointer(vertexDeclaration, d, lastResult, [&] { return device->SetVertexDeclaration(d); });
}
HRESULT CPureDeviceStateManager::SetIndices(IDirect3DIndexBuffer9* b) {
    return SetCachedPointer(indexBuffer, b, lastResult, [&] { return device->SetIndices(b); });
}
HRESULT CPureDeviceStateManager::SetVertexShader(IDirect3DVertexShader9* s) {
    return SetCachedPointer(vertexShader, s, lastResult, [&] { return device->SetVertexShader(s); });
}
HRESULT CPureDeviceStateManager::SetPixelShader(IDirect3DPixelShader9* s) {
    return SetCachedPointer(pixelShader, s, lastResult, [&] { return device->SetPixelShader(s); });
}

HRESULT CPureDeviceStateManager::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset,
                                                 UINT stride) {
    // Only one stream slot is remembered. A request matches only when stream, buffer, offset and
    // stride are all equal, so alternating between streams 0 and 1 always reaches the device.
    if (streamSource.stream == stream && streamSource.buffer == buffer && streamSource.offset == offset &&
        streamSource.stride == stride)
        return S_OK;
    lastResult = device->SetStreamSource(stream, buffer, offset, stride);
    if (SUCCEEDED(lastResult)) streamSource = {stream, buffer, offset, stride};
    return lastResult;
}

HRESULT CPureDeviceStateManager::SetVertexShaderConstantB(UINT start, const BOOL* values, UINT count) {
    // Only a single register is compared; a call that sets nothing is given
    // no value to compare and goes to the device.
    if (count == 1 && start < 16 && values && vsBoolConstants[start] == values[0]) return S_OK;
    lastResult = device->SetVertexShaderConstantB(start, values, count);
    // After success, registers below 16 are stored and the rest are ignored: start 14 with count 4
    // stores registers 14 and 15. Null values store nothing.
    if (SUCCEEDED(lastResult) && values)
        for (UINT i = 0; i < count && start + i < 16; ++i) vsBoolConstants[start + i] = values[i];
    return lastResult;
}

// Float constants: a range that runs past register 255 goes to the device
// whole and uncached, so the 256-register caches are never read or written
// out of range.
static HRESULT SetFloatConstants(float (*cache)[4], UINT start, const float* values, UINT count, HRESULT& lastResult,
                                 HRESULT (IDirect3DDevice9::*set)(UINT, const float*, UINT), IDirect3DDevice9* device) {
    // For example, start 250 with count 8 is forwarded because 8 > 256 - 250; that path returns
    // the device result without setting lastResult. Count 0 with start below 256 finds no
    // difference and returns S_OK without calling the device.
    if (start >= 256 || count > 256 - start || !values) return (device->*set)(start, values, count);
    if (!S_3DVec4ArrayDiffers(cache + start, values, count)) return S_OK;
    lastResult = (device->*set)(start, values, count);
    // The cache is written only after success, so a failed range is compared as unchanged data
    // next time and sent again.
    if (SUCCEEDED(lastResult)) S_3DCopyVec4Array(cache + start, values, count);
    return lastResult;
}

HRESULT CPureDeviceStateManager::SetVertexShaderConstantF(UINT start, const float* values, UINT count) {
    return SetFloatConstants(vsFloatConstants, start, values, count, lastResult,
                             &IDirect3DDevice9::SetVertexShaderConstantF, device);
}

HRESULT CPureDeviceStateManager::SetPixelShaderConstantF(UINT start, const float* values, UINT count) {
    return SetFloatConstants(psFloatConstants, start, values, count, lastResult,
                             &IDirect3DDevice9::SetPixelShaderConstantF, device);
}

// Clear resets the known flags and empties the maps, so the next Same for any key reports a
// change. The constant arrays are zeroed rather than marked unknown.
void CPureDeviceStateManager::ResetCachedState() {
    renderStates.Clear();
    for (auto& m : samplerStates) m.Clear();
    for (auto& m : stageStates) m.Clear();
    for (auto& t : textures) t = nullptr;
    // The caches now say null for every texture stage, and the device is made to match by
    // unbinding stages 0-9.
    for (DWORD stage = 0; stage < 10; ++stage) device->SetTexture(stage, nullptr);
    vertexDeclaration = nullptr;
    indexBuffer = nullptr;
    vertexShader = nullptr;
    pixelShader = nullptr;
    streamSource = {};
    std::memset(vsBoolConstants, 0, sizeof vsBoolConstants);
    std::memset(vsFloatConstants, 0, sizeof vsFloatConstants);
    std::memset(psFloatConstants, 0, sizeof psFloatConstants);
}

// ---------------------------------------------------------------- creation

CStateManagerInterface* S_3DCreateStateManager(IDirect3DDevice9* device) {
    // A null device or unreadable creation parameters yield null. With std::nothrow, a failed
    // allocation also yields null rather than throwing.
    if (!device) return nullptr;
    D3DDEVICE_CREATION_PARAMETERS params{};
    if (FAILED(device->GetCreationParameters(&params))) return nullptr;
    if (params.BehaviorFlags & D3DCREATE_PUREDEVICE) return new (std::nothrow) CPureDeviceStateManager(device);
    return new (std::nothrow) CBaseStateManager(device);
}
