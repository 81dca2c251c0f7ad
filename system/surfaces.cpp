/*
 * Binds engine bitmaps (EBM) to Direct3D 9 surfaces and textures, and locks, creates, loads,
 * fills, copies and releases them. Each bound bitmap gets a SysEBM record that holds its surface
 * and, when it has one, its texture. S_SurfaceToEBM writes a bitmap's size, depth and row layout
 * from a surface description. The lock functions set plane0 and EBM_LOCKED while the CPU may touch
 * the pixels, and they skip bitmaps that already have plane0 so that locks a caller already holds
 * survive. Creation and release keep g_D3DCounters in step with every Direct3D object made or
 * dropped. Default-pool render targets and the back buffer are filled by the device, after any
 * caller lock has been dropped; that lock is taken again afterwards.
 */
#include "system/surfaces.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/convert.h"
#include "base/display.h"
#include "base/draw2d.h"
#include "base/ebm.h"
#include "base/file.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/pixelformats.h"
#include "platform/d3dx/d3dx9tex.h"
#include "render/pixelformat.h"
#include "system/adapter_info.h"
#include "system/adapters.h"
#include "system/movie.h"
#include "system/video.h"

namespace {

// The depth flags S_SurfaceToEBM clears before it sets the single one that matches the surface's
// bits per pixel.
constexpr uint32_t kDepthFlags = EBM_16BIT | EBM_24BIT | EBM_32BIT;
// Read-only lock used only to learn a surface's pitch; nothing is written, so no dirty region is
// recorded.
constexpr DWORD kReadOnlyLock = D3DLOCK_NOSYSLOCK | D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE;
// Debug-print mask for the informational messages in W_RectFill and W_Clear.
constexpr uint32_t kInfoMask = 0x200000;
// Byte offset of the caps2 word in a DDS file and the cube-map bit in it.
constexpr size_t kDdsCaps2Offset = 112;
constexpr uint32_t kDdsCubeMap = 0x200;

// Null unless the renderer state, its device record and that record's device all exist, so a
// renderer that is only half set up reads as having no device everywhere in this file.
D3DDeviceRecord* DeviceRecord() {
    return g_RendererState && g_RendererState->device && g_RendererState->device->device ? g_RendererState->device
                                                                                         : nullptr;
}

IDirect3DDevice9* Device() {
    D3DDeviceRecord* r = DeviceRecord();
    return r ? r->device : nullptr;
}

// Null for a null bitmap or for one that has no SysEBM record yet.
IDirect3DSurface9* SurfaceOf(const EBM* b) { return b && b->sys ? b->sys->surface : nullptr; }

// With no video record this is false, so a missing record counts as full screen.
bool Windowed() { return g_VideoRecord && (g_VideoRecord->flags & VIDEO_FLAG_WINDOWED); }

// False for a null surface or a failed GetDesc; d must not be read then.
bool DescOf(IDirect3DSurface9* s, D3DSURFACE_DESC* d) { return s && SUCCEEDED(s->GetDesc(d)); }

bool IsRenderTarget(const D3DSURFACE_DESC& d) { return (d.Usage & D3DUSAGE_RENDERTARGET) != 0; }

// Matches only the exact pointer the device record holds as its back buffer.
bool IsBackBuffer(IDirect3DSurface9* s) {
    D3DDeviceRecord* r = DeviceRecord();
    return s && r && r->backBuffer == s;
}

// Fills a locked rectangle of pixels with one value of the bitmap's size.
void FillRows(uint8_t* bits, int pitch, int bytesPerPixel, int w, int h, uint32_t value) {
    // Rows are pitch bytes apart, so a pitch of 0 with h of 1 fills one row, which is how
    // W_RectFill calls it for memory bitmaps.
    for (int y = 0; y < h; ++y) {
        // The row index is widened before the multiply so that the offset is computed in pointer
        // width.
        uint8_t* d = bits + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = 0; x < w; ++x, d += bytesPerPixel) {
            // Narrow widths take the low bytes of value; three-byte pixels store them low byte
            // first.
            switch (bytesPerPixel) {
                case 1: *d = static_cast<uint8_t>(value); break;
                case 2: {
                    uint16_t v = static_cast<uint16_t>(value);
                    // memcpy stores the 16-bit value whatever the alignment of d.
                    std::memcpy(d, &v, 2);
                    break;
                }
                case 3:
                    d[0] = static_cast<uint8_t>(value);
                    d[1] = static_cast<uint8_t>(value >> 8);
                    d[2] = static_cast<uint8_t>(value >> 16);
                    break;
                // Four-byte pixels and any other width store the whole 32-bit value.
                default: std::memcpy(d, &value, 4); break;
            }
        }
    }
}

// The pixel-format codes that name a format; the table's last entry only ends it.
constexpr int32_t kPixelFormatCodes = static_cast<int32_t>(std::size(S3D_PixelFormatTable)) - 1;

// The Direct3D format of a descriptor, or fallback when it names none.
D3DFORMAT FormatOf(const TextureBitmapFormat* f, D3DFORMAT fallback) {
    // A code is used only when it lies inside the table and its entry is non-zero. Negative, too
    // large or zero entries give the fallback; for example, a null opaque descriptor makes
    // TextureFormatFor return A8R8G8B8.
    if (f && f->code >= 0 && f->code < kPixelFormatCodes && S3D_PixelFormatTable[f->code])
        return S3D_PixelFormatTable[f->code];
    return fallback;
}

// The device's format for textures of this bitmap.
D3DFORMAT TextureFormatFor(const EBM* b, const D3DDeviceRecord* r) {
    // The opaque format is the default, and EBM_THIRDFORMAT takes precedence when both it and
    // EBM_TRANSPARENTFORMAT are set.
    const TextureBitmapFormat* f = r->opaqueFormat;
    if (b->flags & EBM_THIRDFORMAT) f = r->thirdFormat;
    else if (b->flags & EBM_TRANSPARENTFORMAT) f = r->transparentFormat;
    return FormatOf(f, D3DFMT_A8R8G8B8);
}

// Order of choice: the screen format descriptor, then the back buffer format from the present
// parameters, then X8R8G8B8 when that is zero.
D3DFORMAT ScreenFormat(const D3DDeviceRecord* r) {
    return FormatOf(r->screenFormat,
                    r->presentParams.BackBufferFormat ? r->presentParams.BackBufferFormat : D3DFMT_X8R8G8B8);
}

// Locked over a rectangle: the rows of that rectangle, for device-side fills.
bool LockRectOf(IDirect3DSurface9* s, const RECT& r, D3DLOCKED_RECT* out) {
    // NOSYSLOCK is tried first. Only an invalid-call failure is retried without flags; any other
    // failure is logged and gives false.
    HRESULT hr = s->LockRect(out, &r, D3DLOCK_NOSYSLOCK);
    if (FAILED(hr) && hr == D3DERR_INVALIDCALL) hr = s->LockRect(out, &r, 0);
    if (FAILED(hr)) {
        Qel_ErrPrintf("Error locking desSurface: %s!\n", DXGetErrorString9A(hr));
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- binding

int S_NewSysEBM(EBM* bitmap) {
    // A null bitmap fails. A bitmap that already has a record keeps it and succeeds, so repeated
    // calls allocate only once.
    if (!bitmap) return 0;
    if (bitmap->sys) return 1;
    auto* sys = Int_AllocRecord<SysEBM>(0);
    if (!sys) {
        Qel_ErrPrintf("OOM SysEBM struct\n");
        return 0;
    }
    // Zeroing starts every surface and texture pointer in the record null until something sets it.
    std::memset(sys, 0, sizeof *sys);
    bitmap->sys = sys;
    return 1;
}

void S_FreeSysEBM(EBM* bitmap) {
    // Only the record is freed; no Release is called on the objects it points at, so owners
    // release them first through S_ReleaseEBMSurfaces.
    if (!bitmap || !bitmap->sys) return;
    Int_FreeRecord(bitmap->sys, 0);
    bitmap->sys = nullptr;
}

// Rewrites the bitmap header from the surface and binds the surface without adding a reference. It
// sets size and depth flags from the format, and the row step from a test lock's pitch or from the
// computed row length. plane0 is left null, so the bitmap is bound but not locked.
int S_SurfaceToEBM(EBM* bitmap, IDirect3DSurface9* surface) {
    if (!bitmap || !surface) return 0;
    D3DSURFACE_DESC desc{};
    HRESULT hr = surface->GetDesc(&desc);
    // When GetDesc fails, the surface is locked and unlocked once and GetDesc is tried again; only
    // a second failure gives up.
    if (FAILED(hr)) {
        Qel_ErrPrintf("Error getting surf. description: %s!\n", DXGetErrorString9A(hr));
        D3DLOCKED_RECT lr{};
        hr = surface->LockRect(&lr, nullptr, kReadOnlyLock);
        if (FAILED(hr) || !lr.pBits) Qel_ErrPrintf("error locking surface to get pointer!\n");
        if (SUCCEEDED(hr)) {
            hr = surface->UnlockRect();
            if (FAILED(hr)) Qel_ErrPrintf("Error unlocking desSurface: %s!\n", DXGetErrorString9A(hr));
        }
        if (FAILED(surface->GetDesc(&desc))) return 0;
    }

    int32_t pitch = 0;
    // Multisampled render targets cannot be locked or read back, so pitch stays 0 and the computed
    // row length is used later.
    if (IsRenderTarget(desc) && desc.MultiSampleType >= D3DMULTISAMPLE_2_SAMPLES) {
        pitch = 0;  // cannot be locked at all
    } else if (IsRenderTarget(desc)) {
        IDirect3DDevice9* dev = nullptr;
        IDirect3DSurface9* temp = nullptr;
        // GetDevice hands back a counted reference, released at the end of this branch.
        if (SUCCEEDED(surface->GetDevice(&dev)) && dev) {
            if (SUCCEEDED(dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                           &temp, nullptr))) {
                dev->GetRenderTargetData(surface, temp);
                D3DLOCKED_RECT lr{};
                hr = temp->LockRect(&lr, nullptr, 0);
                if (FAILED(hr)) {
                    Qel_ErrPrintf("ERROR: locking tempDestSurf: %s!\n", DXGetErrorString9A(hr));
                } else {
                    pitch = lr.Pitch;
                    temp->UnlockRect();
                }
                temp->Release();
            }
            dev->Release();
        }
    } else {
        D3DLOCKED_RECT lr{};
        hr = surface->LockRect(&lr, nullptr, kReadOnlyLock);
        // A texture in the device's own memory (a picture only the device
        // draws) is never locked: that is no failure (its row length below
        // stands for the pitch).
        const bool deviceOnly = desc.Pool == D3DPOOL_DEFAULT && !(desc.Usage & D3DUSAGE_DYNAMIC);
        if (FAILED(hr)) {
            if (!deviceOnly) Qel_ErrPrintf("ERROR: locking d3ds: %s!\n", DXGetErrorString9A(hr));
        } else {
            pitch = lr.Pitch;
            surface->UnlockRect();
        }
    }

    TextureBitmapFormat f{};
    // For a format the table does not describe, f stays zeroed: bits per pixel is 0 and the depth
    // switch logs it.
    S3D_EbmGetPixelFormatFromDPF(&f, desc.Format);
    bitmap->plane0 = nullptr;
    bitmap->width = static_cast<int16_t>(desc.Width);
    bitmap->height = static_cast<int16_t>(desc.Height);
    // The format kind's 0x20 and 0x40 bits carry over as EBM_THIRDFORMAT and EBM_COMPRESSED. These
    // flags are only ever added here, never cleared.
    if (f.kind & 0x20) bitmap->flags |= EBM_THIRDFORMAT;
    if (f.kind & 0x40) bitmap->flags |= EBM_COMPRESSED;
    bitmap->flags |= EBM_BOUND | EBM_SURFACE;
    // Old lock and depth flags go, so exactly one depth flag remains after the switch below
    // whenever the depth is 16, 24 or 32.
    bitmap->flags &= ~(EBM_LOCKED | kDepthFlags);
    bitmap->bitsPerPixel = static_cast<int32_t>(f.bitsPerPixel);
    bitmap->bytesPerPixel = static_cast<int32_t>(f.bitsPerPixel / 8);
    switch (f.bitsPerPixel) {
        case 16: bitmap->flags |= EBM_16BIT | EBM_CHUNKY; break;
        case 24: bitmap->flags |= EBM_24BIT | EBM_CHUNKY; break;
        case 32: bitmap->flags |= EBM_32BIT | EBM_CHUNKY; break;
        default: Qel_ErrPrintf("Unknown D3D Color Depth!\n"); break;
    }
    // The width is rounded up to a multiple of 16 pixels. Width 100 gives 115/8 = 14 (already
    // even), × 8 = 112 pixels, or 448 bytes at 32 bits; width 17 rounds to 32 pixels.
    bitmap->bytesPerRow = static_cast<uint16_t>(((desc.Width + 15) / 8 & ~1u) * (f.bitsPerPixel / 8) * 8);
    // A surface that cannot be locked now (a default-pool texture) is addressed
    // by its row length, which is what a lock's pitch is here.
    if (pitch <= 0) pitch = bitmap->bytesPerRow;
    // The lock's pitch, not the rounded row length, is what addresses rows whenever a lock
    // succeeded.
    bitmap->rowDistance = static_cast<uint16_t>(pitch);
    // For example, pitch 448 and height 64 at 32 bits give 448 × 64 / 32 = 896. An unknown format
    // gives 0 instead of dividing by zero.
    bitmap->planeSize = f.bitsPerPixel ? static_cast<uint32_t>(pitch) * desc.Height / f.bitsPerPixel : 0;
    bitmap->planeDistance = bitmap->bytesPerRow;
    // The record is made last; an existing one is reused and only its surface pointer changes.
    if (!S_NewSysEBM(bitmap)) return 0;
    bitmap->sys->surface = surface;
    return 1;
}

// D3DFMT_UNKNOWN, which is zero, when the bitmap has no surface or its description cannot be read;
// callers test it as false.
D3DFORMAT S_EbmFormat(const EBM* bitmap) {
    D3DSURFACE_DESC d{};
    return DescOf(SurfaceOf(bitmap), &d) ? d.Format : D3DFMT_UNKNOWN;
}

// Copies the mask, width and shift of each channel of the surface format into the out parameters,
// all of which must be non-null. Bitmaps of 8 bits or fewer, and formats that cannot be read or
// that the table lacks, return 0 and leave the outputs untouched.
int S_PixelFormatFromD3D(EBM* bitmap, uint32_t* redMask, uint16_t* redBits, uint16_t* redShift, uint32_t* greenMask,
                         uint16_t* greenBits, uint16_t* greenShift, uint32_t* blueMask, uint16_t* blueBits,
                         uint16_t* blueShift, uint32_t* alphaMask, uint16_t* alphaBits, uint16_t* alphaShift) {
    if (!bitmap || bitmap->bitsPerPixel < 9) return 0;
    D3DFORMAT format = S_EbmFormat(bitmap);
    TextureBitmapFormat f{};
    if (!format || !S3D_EbmGetPixelFormatFromDPF(&f, format)) {
        Qel_DPrintf(4, "Unknown color-format.\n");
        return 0;
    }
    *redMask = f.redMask, *redBits = f.redBits, *redShift = f.redShift;
    *greenMask = f.greenMask, *greenBits = f.greenBits, *greenShift = f.greenShift;
    *blueMask = f.blueMask, *blueBits = f.blueBits, *blueShift = f.blueShift;
    *alphaMask = f.alphaMask, *alphaBits = f.alphaBits, *alphaShift = f.alphaShift;
    return 1;
}

// ---------------------------------------------------------------- locking

uint8_t* S_LockSingleSurface(IDirect3DSurface9* surface, SurfaceLockInfo* info, DWORD flags) {
    // Returns the pixel pointer, and the pitch when info is given; the caller must call UnlockRect
    // afterwards. Default-pool render targets are refused in full screen, while in windowed mode
    // the lock is attempted.
    if (!surface) return nullptr;
    D3DSURFACE_DESC d{};
    if (DescOf(surface, &d) && IsRenderTarget(d) && d.Pool == D3DPOOL_DEFAULT && !Windowed()) {
        Qel_ErrPrintf("ERROR: trying to lock a D3DUSAGE_RENDERTARGET Surface (S_LockSingleSurface)\n");
        return nullptr;
    }
    D3DLOCKED_RECT lr{};
    HRESULT hr = surface->LockRect(&lr, nullptr, flags);
    if (FAILED(hr)) {
        Qel_ErrPrintf("ERROR: first try on S_LockSingleSurface() failed: %s!\n", DXGetErrorString9A(hr));
        // A lost device is not retried. Only an invalid call that carried NOSYSLOCK is tried once
        // more without it.
        if (hr == D3DERR_DEVICELOST) return nullptr;
        if (hr == D3DERR_INVALIDCALL && (flags & D3DLOCK_NOSYSLOCK))
            hr = surface->LockRect(&lr, nullptr, flags & ~D3DLOCK_NOSYSLOCK);
        if (FAILED(hr)) {
            Qel_ErrPrintf("Error locking desSurface: %s!\n", DXGetErrorString9A(hr));
            return nullptr;
        }
    }
    if (info) info->pitch = lr.Pitch;
    return static_cast<uint8_t*>(lr.pBits);
}

static int LockOne(EBM* b, DWORD flags) {
    // A bitmap that already has plane0, whether memory pixels or an earlier lock, counts as locked
    // and is not locked again. The lock's pitch is dropped, and rows go on using the rowDistance
    // set at binding.
    if (b->plane0) return 1;
    IDirect3DSurface9* s = SurfaceOf(b);
    if (!s) return 0;
    SurfaceLockInfo info{};
    uint8_t* bits = S_LockSingleSurface(s, &info, flags);
    if (!bits) return 0;
    b->plane0 = bits;
    b->flags |= EBM_LOCKED;
    return 1;
}

void S_UnLockSingleDDSurface(EBM* bitmap) {
    // Nothing happens without EBM_LOCKED, so memory pixels in plane0 are never cleared here. The
    // flag and plane0 are reset even when UnlockRect fails or there is no surface.
    if (!bitmap || !(bitmap->flags & EBM_LOCKED)) return;
    IDirect3DSurface9* s = SurfaceOf(bitmap);
    if (s) {
        HRESULT hr = s->UnlockRect();
        if (FAILED(hr))
            Qel_ErrPrintf("ERROR: unlocking Surface (S_UnLockSingleDDSurface): %s!\n", DXGetErrorString9A(hr));
    }
    bitmap->flags &= ~EBM_LOCKED;
    bitmap->plane0 = nullptr;
}

// A write lock; a null bitmap fails.
int S_LockVideoSurface(EBM* bitmap) { return bitmap ? LockOne(bitmap, 0) : 0; }

int S_LockDDSurfaces(EBM* dst, EBM* src) {
    // dst is locked for writing and src read-only; either may be null, and a src equal to dst is
    // locked once. If src fails, dst is unlocked only when this call locked it, so a lock the
    // caller held survives.
    bool dstHad = dst && dst->plane0;
    if (dst && !LockOne(dst, 0)) return 0;
    if (src && src != dst && !LockOne(src, D3DLOCK_READONLY)) {
        if (dst && !dstHad) S_UnLockSingleDDSurface(dst);
        return 0;
    }
    return 1;
}

void S_UnLockDDSurfaces(EBM* dst, EBM* src) {
    // Unlike S_UnlockAfterDrawing, this also drops locks taken before the matching lock call. Null
    // arguments are ignored by S_UnLockSingleDDSurface.
    S_UnLockSingleDDSurface(dst);
    if (src != dst) S_UnLockSingleDDSurface(src);
}

// locks is reset first, so unlocking after a failed call does nothing. The flags record only the
// locks this call took, which lets S_UnlockAfterDrawing leave earlier ones held.
int S_LockForDrawing(SurfaceLocks* locks, EBM* dst, EBM* src) {
    *locks = {dst, src, false, false};
    // Block-compressed pixels are no grid of pixels to draw on.
    if ((dst && (dst->flags & EBM_COMPRESSED)) || (src && (src->flags & EBM_COMPRESSED))) return 0;
    bool dstHad = dst && dst->plane0;
    bool srcHad = src && src->plane0;
    if (!S_LockDDSurfaces(dst, src)) return 0;
    // For example, a dst already locked by the caller plus an unlocked src gives dstLocked false
    // and srcLocked true.
    locks->dstLocked = dst && !dstHad;
    locks->srcLocked = src && src != dst && !srcHad;
    return 1;
}

void S_UnlockAfterDrawing(SurfaceLocks* locks) {
    // Both flags are cleared afterwards, so a second call unlocks nothing.
    if (locks->srcLocked) S_UnLockSingleDDSurface(locks->src);
    if (locks->dstLocked) S_UnLockSingleDDSurface(locks->dst);
    locks->srcLocked = locks->dstLocked = false;
}

// ---------------------------------------------------------------- movie frames

// The bitmap whose surface the movie hook locked itself; a bitmap a caller
// already holds locked is written through that lock and left locked.
static EBM* s_MovieLocked = nullptr;

// 1 only when the bitmap has a bound surface.
int S_MovieHasSurface(EBM* bitmap) { return SurfaceOf(bitmap) ? 1 : 0; }

// Hands the movie writer the pixel pointer, pitch, size and channel masks of the bitmap's surface.
// A bitmap whose plane0 is already set is served through it, with rowDistance as the pitch and no
// change to s_MovieLocked. Otherwise the surface is locked here and remembered for
// S_MovieUnlockSurface.
HRESULT S_MovieLockSurface(EBM* bitmap, MovieLockedSurface* out) {
    *out = MovieLockedSurface{};
    IDirect3DSurface9* surface = SurfaceOf(bitmap);
    if (!surface) return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC d{};
    HRESULT hr = surface->GetDesc(&d);
    if (FAILED(hr)) return hr;
    // Formats without plain masked channels get no pixel size, so nothing is written.
    TextureBitmapFormat f{};
    if (S3D_EbmGetPixelFormatFromDPF(&f, d.Format) && !(bitmap->flags & EBM_COMPRESSED)) {
        out->bitsPerPixel = f.bitsPerPixel;
        out->redMask = f.redMask, out->greenMask = f.greenMask, out->blueMask = f.blueMask;
        out->alphaMask = f.alphaMask;
    }
    // Size is reported even when the format gave no channel layout.
    out->width = d.Width, out->height = d.Height;
    if (bitmap->plane0) {
        out->bits = bitmap->plane0;
        out->pitch = bitmap->rowDistance;
        return D3D_OK;
    }
    SurfaceLockInfo info{};
    uint8_t* bits = S_LockSingleSurface(surface, &info, 0);
    if (!bits) return D3DERR_INVALIDCALL;
    out->bits = bits;
    out->pitch = info.pitch;
    // Only one bitmap is tracked, so locking a second one here replaces the record of the first.
    s_MovieLocked = bitmap;
    return D3D_OK;
}

void S_MovieUnlockSurface(EBM* bitmap) {
    // Only the bitmap this hook locked itself is unlocked; any other, including one served through
    // its caller's lock, is left as it is. The record is cleared before UnlockRect, so a failed
    // unlock is not attempted again.
    if (!bitmap || bitmap != s_MovieLocked) return;
    s_MovieLocked = nullptr;
    if (IDirect3DSurface9* s = SurfaceOf(bitmap)) {
        HRESULT hr = s->UnlockRect();
        if (FAILED(hr))
            Qel_ErrPrintf("ERROR: unlocking Surface (S_UnLockSingleDDSurface): %s!\n", DXGetErrorString9A(hr));
    }
}

// ---------------------------------------------------------------- creation and release

int S_CreateEBMTexture(EBM* bitmap) {
    // Without EBM_SURFACE this only makes sure memory pixels exist. With it, a plain surface or a
    // texture is created, any memory pixels are copied onto it and freed, and the bitmap is left
    // bound and unlocked. Every failure after creation releases what was made and restores the
    // counters.
    if (!bitmap) return 0;
    // Measured before the header changes, because the memory pixels are freed with this same size
    // later on.
    uint32_t memSize = Qel_EbmStorageSize(bitmap);
    if (!(bitmap->flags & EBM_SURFACE)) {
        if (!bitmap->plane0) {
            bitmap->plane0 = static_cast<uint8_t*>(Int_AllocMem(memSize, EBM_MEMFLAGS));
            if (!bitmap->plane0) return 0;
        }
        return 1;
    }
    D3DDeviceRecord* rec = DeviceRecord();
    if (!rec) {
        Qel_ErrPrintf("Error generating D3DSurface without DDObject!\n");
        return 0;
    }
    IDirect3DDevice9* dev = rec->device;
    IDirect3DSurface9* surface = nullptr;
    IDirect3DTexture9* texture = nullptr;
    HRESULT hr;
    if (!(bitmap->flags & EBM_TEXTURE)) {
        // Plain surfaces live in system memory unless EBM_DEFAULTPOOL is set. EBM_ARGBSURFACE
        // forces A8R8G8B8; otherwise the screen format is used.
        D3DPOOL pool = (bitmap->flags & EBM_DEFAULTPOOL) ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM;
        D3DFORMAT format = (bitmap->flags & EBM_ARGBSURFACE) ? D3DFMT_A8R8G8B8 : ScreenFormat(rec);
        hr = dev->CreateOffscreenPlainSurface(static_cast<UINT>(bitmap->width), static_cast<UINT>(bitmap->height),
                                              format, pool, &surface, nullptr);
        if (FAILED(hr)) {
            Qel_ErrPrintf("D3DSurface generation failed: %s\n", DXGetErrorString9A(hr));
            return 0;
        }
        ++g_D3DCounters.surfaces;
    } else {
        if (!g_RendererState || !g_RendererState->d3d) {
            Qel_ErrPrintf("Tried to open texture withoud direct3d!\n");
            return 0;
        }
        // Textures use the managed pool unless either default-pool flag is set.
        D3DPOOL pool = (bitmap->flags & (EBM_DEFAULTPOOL | EBM_TEXDEFAULTPOOL)) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
        // With EBM_MIPMAPS, a level count of 0 asks Direct3D for the full chain; otherwise only
        // the top level is made.
        UINT levels = (bitmap->flags & EBM_MIPMAPS) ? 0 : 1;
        hr = dev->CreateTexture(static_cast<UINT>(bitmap->width), static_cast<UINT>(bitmap->height), levels, 0,
                                TextureFormatFor(bitmap, rec), pool, &texture, nullptr);
        if (FAILED(hr)) {
            Qel_ErrPrintf("D3D-Texture generation failed: %s\n", DXGetErrorString9A(hr));
            return 0;
        }
        ++g_D3DCounters.textures;
        // The top level's surface is a counted reference of its own, and it is counted as a
        // surface.
        hr = texture->GetSurfaceLevel(0, &surface);
        if (FAILED(hr)) {
            Qel_ErrPrintf("D3D: getting top-level surface of texture failed: %s\n", DXGetErrorString9A(hr));
            texture->Release();
            --g_D3DCounters.textures;
            return 0;
        }
        ++g_D3DCounters.surfaces;
    }

    bool madeSys = false;
    // Releases only what this call created and clears the record's pointers to it. A SysEBM is
    // freed only when this call allocated it, so a record the bitmap arrived with survives.
    auto undo = [&]() {
        if (surface) {
            surface->Release();
            --g_D3DCounters.surfaces;
        }
        if (texture) {
            texture->Release();
            --g_D3DCounters.textures;
        }
        if (bitmap->sys) {
            bitmap->sys->surface = nullptr;
            bitmap->sys->WE_lpDestTexture = nullptr;
        }
        if (madeSys) S_FreeSysEBM(bitmap);
    };
    if (!bitmap->sys) {
        auto* sys = Int_AllocRecord<SysEBM>(0);
        if (!sys) {
            Qel_ErrPrintf("OOM Create Surface Struct\n");
            undo();
            return 0;
        }
        std::memset(sys, 0, sizeof *sys);
        bitmap->sys = sys;
        madeSys = true;
    }
    bitmap->sys->surface = surface;
    if (texture) bitmap->sys->WE_lpDestTexture = texture;

    // A copy of the header describes the surface; the pixels go over through it.
    EBM view{};
    // Only the short header is copied and EBM_SHORT is set, so S_SurfaceToEBM describes the
    // surface in the view while the bitmap keeps its memory layout for the copy.
    std::memcpy(&view, bitmap, EBM_HeaderSize(EBM_SHORT));
    view.flags = (bitmap->flags & ~EBM_LOCKED) | EBM_SHORT;
    view.plane0 = nullptr;
    view.shadow = nullptr;
    view.name = nullptr;
    if (!S_SurfaceToEBM(&view, surface)) {
        undo();
        return 0;
    }
    // Memory pixels go to the locked surface as a plain block copy when the blit type against the
    // bitmap matches the surface's own, and through a converting copy otherwise.
    if (bitmap->plane0) {
        if (!S_LockVideoSurface(&view)) {
            undo();
            return 0;
        }
        if (Qel_GetBlitType(&view, bitmap) == Qel_GetBlitType(&view, nullptr))
            Qel_BltBlock(bitmap, 0, 0, bitmap->width, bitmap->height, &view, 0, 0);
        else Qel_ChangeEBMType(&view, bitmap);
        // The view's lock is ended by hand, directly on the surface.
        hr = surface->UnlockRect();
        view.plane0 = nullptr;
        view.flags &= ~EBM_LOCKED;
        if (FAILED(hr)) Qel_ErrPrintf("Error unlocking surface on load: %s!\n", DXGetErrorString9A(hr));
    }
    // Lower levels are averaged from the top level, so they are made only after the top level has
    // its pixels.
    if (bitmap->flags & EBM_MIPMAPS) S_GenerateMipmaps(bitmap);
    // With EBM_OWNHEADER the memory is not freed here; plane0 is cleared in either case.
    if (bitmap->plane0 && !(bitmap->flags & EBM_OWNHEADER)) Int_FreeMem(bitmap->plane0, memSize, EBM_MEMFLAGS);
    bitmap->plane0 = nullptr;
    bitmap->flags &= ~EBM_LOCKED;
    // Rows of the bitmap are addressed as the surface lays them out.
    bitmap->rowDistance = view.rowDistance;
    // Compression and third-format flags come from the format the surface actually has.
    bitmap->flags |= EBM_BOUND | (view.flags & (EBM_COMPRESSED | EBM_THIRDFORMAT));

    // A full (non-short) bitmap also needs a readable surface description, or the whole creation
    // is undone.
    if (!(bitmap->flags & EBM_SHORT)) {
        D3DSURFACE_DESC d{};
        hr = surface->GetDesc(&d);
        if (FAILED(hr)) {
            Qel_ErrPrintf("Could not get the surface description of the source texture.\n%s\n", DXGetErrorString9A(hr));
            undo();
            return 0;
        }
    }
    if (texture) {
        bitmap->sys->WE_lpTempTexture = nullptr;
        bitmap->sys->WE_lpTempdds = nullptr;
    }
    return 1;
}

// Each level below the top is filled by halving the level above it. prev and cur are stack views
// rebound to those two surfaces at each step. Level surfaces are released once they have served as
// the source, while the top surface, which the bitmap owns, never is. A level that cannot be
// fetched is skipped, so the next one averages from the last fetched level.
void S_GenerateMipmaps(EBM* bitmap) {
    if (!bitmap || !bitmap->sys || !bitmap->sys->WE_lpDestTexture) return;
    auto* texture = static_cast<IDirect3DTexture9*>(bitmap->sys->WE_lpDestTexture);
    // Only plain 2D textures are handled; cube textures are left as they are.
    if (texture->GetType() != D3DRTYPE_TEXTURE) return;
    DWORD levels = texture->GetLevelCount();
    EBM prev{}, cur{};
    // Short flags keep S_SurfaceToEBM from treating the stack views as full bitmaps.
    prev.flags = cur.flags = EBM_SHORT;
    IDirect3DSurface9* prevSurface = bitmap->sys->surface;
    bool prevIsTop = true;
    bool lastOk = true;
    for (DWORD level = 1; level < levels; ++level) {
        IDirect3DSurface9* s = nullptr;
        if (FAILED(texture->GetSurfaceLevel(level, &s)) || !s) {
            lastOk = false;
            continue;
        }
        prev.flags = cur.flags = EBM_SHORT;
        // lastOk is overwritten at every level, so the error below reports only on the last level
        // attempted.
        lastOk = S_SurfaceToEBM(&prev, prevSurface) && S_SurfaceToEBM(&cur, s);
        SurfaceLocks locks{};
        if (lastOk) lastOk = S_LockForDrawing(&locks, &cur, &prev) != 0;
        if (lastOk) Qel_HalfAveraged(&cur, &prev);
        S_UnlockAfterDrawing(&locks);
        if (!prevIsTop) prevSurface->Release();
        prevSurface = s;
        prevIsTop = false;
    }
    if (!prevIsTop) prevSurface->Release();
    if (!lastOk) Qel_ErrPrintf("Error generating mipmap levels!\n");
    // The views got SysEBM records while being bound; only those records are freed, since the
    // surfaces were released above.
    S_FreeSysEBM(&prev);
    S_FreeSysEBM(&cur);
}

// Without EBM_SURFACE, only memory pixels are freed, and not when EBM_OWNHEADER is set. Otherwise
// any lock is dropped and the top surface, texture, temp texture and temp surface are released,
// each with its counter decremented. The SysEBM itself stays allocated.
int S_ReleaseEBMSurfaces(EBM* bitmap) {
    if (!bitmap) return 0;
    if (!(bitmap->flags & EBM_SURFACE)) {
        if (bitmap->plane0 && !(bitmap->flags & EBM_OWNHEADER))
            Int_FreeMem(bitmap->plane0, Qel_EbmStorageSize(bitmap), EBM_MEMFLAGS);
        bitmap->plane0 = nullptr;
        return 1;
    }
    SysEBM* sys = bitmap->sys;
    // Without a live device or a record, nothing is released and 0 is returned.
    if (!Device() || !sys) return 0;
    if (bitmap->flags & EBM_LOCKED) S_UnLockSingleDDSurface(bitmap);
    if (sys->WE_lpDestTexture) {
        // The texture's top-level surface is released before the texture.
        if (sys->surface) {
            sys->surface->Release();
            --g_D3DCounters.surfaces;
            sys->surface = nullptr;
        }
        // A texture marked as not owned is not released but is still forgotten.
        if (!(sys->flags & SYSEBM_TEXTURE_NOT_OWNED)) {
            sys->WE_lpDestTexture->Release();
            --g_D3DCounters.textures;
        }
        sys->WE_lpDestTexture = nullptr;
    }
    if (sys->WE_lpTempTexture) {
        sys->WE_lpTempTexture->Release();
        --g_D3DCounters.textures;
        sys->WE_lpTempTexture = nullptr;
    }
    if (sys->WE_lpTempdds) {
        sys->WE_lpTempdds->Release();
        --g_D3DCounters.surfaces;
        sys->WE_lpTempdds = nullptr;
    }
    // Reached for plain surfaces, where no texture cleared the pointer earlier.
    if (sys->surface) {
        D3DSURFACE_DESC d{};
        if (FAILED(sys->surface->GetDesc(&d)))
            Qel_ErrPrintf("Could not get the surface description of the dest texture.\n%s\n", "");
        sys->surface->Release();
        --g_D3DCounters.surfaces;
        sys->surface = nullptr;
    }
    return 1;
}

// ---------------------------------------------------------------- DDS files

EBM* S_ReadDDS(const char* name, uint32_t flags, int levels) {
    // Reads the whole file into memory and checks it with D3DX. It makes a cube texture when the
    // header's caps2 word has the cube-map bit, and a 2D texture otherwise. The new bitmap owns
    // the texture and its top surface (the positive-X face of a cube) and is flagged as a texture
    // loaded from DDS. The file buffer is freed on every path.
    if (!name) return nullptr;
    D3DDeviceRecord* rec = DeviceRecord();
    auto* data = static_cast<uint8_t*>(Qel_LoadFile(name));
    // The file layer's last size is meaningful only when the load succeeded.
    uint32_t size = data ? g_QelLastFileSize : 0;
    auto freeData = [&]() {
        if (data) Int_FreeMem(data, size, 0);
        data = nullptr;
    };
    // A file that cannot be read is the file layer's to say: at once, or
    // for a missing one by the texture loader when no form of it loads.
    if (!data) return nullptr;
    D3DXIMAGE_INFO info{};
    // The cube-map test below reads the header, so nothing shorter than it is read at all.
    if (size < D3DX_DDS_HEADER_BYTES || FAILED(D3DXGetImageInfoFromFileInMemory(data, size, &info))) {
        Qel_ErrPrintf("ERROR: S_ReadDDS() -> D3DXGetImageInfoFromFileInMemory() failed for: %s !\n", name);
        // Only a file shorter than the header stops here; a header D3DX cannot read is logged and
        // loading goes on.
        if (size < D3DX_DDS_HEADER_BYTES) {
            freeData();
            return nullptr;
        }
    }
    if (!rec) {
        Qel_ErrPrintf("S_ReadDDS(%s) Failed D3DXCreateTextureFromFileInMemoryEx!\n", name);
        freeData();
        return nullptr;
    }
    UINT fileLevels = info.MipLevels;
    // A positive levels argument overrides the file's own mip count.
    UINT wanted = levels > 0 ? static_cast<UINT>(levels) : fileLevels;
    D3DPOOL pool = (flags & (EBM_DEFAULTPOOL | EBM_TEXDEFAULTPOOL)) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
    uint32_t caps2;
    // The header length was checked above, so the caps2 word lies inside the buffer; memcpy reads
    // it without needing alignment.
    std::memcpy(&caps2, data + kDdsCaps2Offset, 4);
    bool cube = (caps2 & kDdsCubeMap) != 0;
    IDirect3DBaseTexture9* texture = nullptr;
    IDirect3DSurface9* top = nullptr;
    UINT created = 0;
    if (cube) {
        Qel_DPrintf(0, " This is a cubemap!\n");
        IDirect3DCubeTexture9* ct = nullptr;
        HRESULT hr =
            D3DXCreateCubeTextureFromFileInMemoryEx(rec->device, data, size, info.Width, wanted, 0, info.Format, pool,
                                                    D3DX_DEFAULT, D3DX_FILTER_NONE, 0, nullptr, nullptr, &ct);
        if (FAILED(hr) || !ct || FAILED(ct->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_X, 0, &top))) {
            Qel_ErrPrintf("S_ReadDDS(%s) D3DXCreate(Cube)TextureFromFileInMemoryEx() failed!\n", name);
            if (ct) ct->Release();
            freeData();
            return nullptr;
        }
        texture = ct;
        created = ct->GetLevelCount();
    } else {
        UINT skip = 0;
        if (!(flags & EBM_DDSNOSKIP)) {
            int q = rec->textureQuality;
            int l = static_cast<int>(wanted);
            // At most 2 − quality top levels are skipped, and a level count of 10 + quality or
            // less skips none. With quality 0 and 12 levels, keep = max(10, 9) = 10, so 2 are
            // skipped; with 10 levels, keep = 9 and 1 is skipped; quality 2 skips none.
            int keep = std::max(q + l - 2, q + 9);
            skip = l - keep > 0 ? static_cast<UINT>(l - keep) : 0;
        }
        IDirect3DTexture9* t = nullptr;
        HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
            rec->device, data, size, info.Width, info.Height, wanted, 0, info.Format, pool, D3DX_DEFAULT,
            D3DX_SKIP_DDS_MIP_LEVELS(skip, D3DX_FILTER_NONE), 0, nullptr, nullptr, &t);
        if (FAILED(hr) || !t || FAILED(t->GetSurfaceLevel(0, &top))) {
            Qel_ErrPrintf("S_ReadDDS(%s) Failed D3DXCreateTextureFromFileInMemoryEx!\n", name);
            if (t) t->Release();
            freeData();
            return nullptr;
        }
        texture = t;
        created = t->GetLevelCount();
    }
    // One count for the texture and one for the top-level surface reference held in top.
    ++g_D3DCounters.textures;
    ++g_D3DCounters.surfaces;

    auto* bitmap = Int_AllocRecord<EBM>(EBM_MEMFLAGS);
    if (bitmap) std::memset(bitmap, 0, sizeof *bitmap);
    // On failure, everything made so far is released and the counters are restored before
    // returning null.
    if (!bitmap || !S_NewSysEBM(bitmap)) {
        Qel_ErrPrintf("ERROR: S_ReadDDS(%s) Failed allocating memory for EBM!\n", name);
        if (bitmap) Int_FreeRecord(bitmap, EBM_MEMFLAGS);
        top->Release();
        texture->Release();
        --g_D3DCounters.textures;
        --g_D3DCounters.surfaces;
        freeData();
        return nullptr;
    }
    // Binds the top surface, so the bitmap's size and depth are those of the level actually
    // created.
    S_SurfaceToEBM(bitmap, top);
    bitmap->sys->WE_lpDestTexture = texture;
    bitmap->flags |= EBM_SURFACE | EBM_FROMDDS | EBM_TEXTURE | (cube ? EBM_CUBEMAP : 0);
    D3DSURFACE_DESC d{};
    top->GetDesc(&d);
    Qel_DPrintf(0, "DDS ( %s )\tsize=[%d x %d x %d]\tmip=[%d/%d]\tformat=[%s]\tPixelFormat=[%d] \n", name,
                static_cast<int>(info.Width), static_cast<int>(info.Height), static_cast<int>(info.Depth),
                static_cast<int>(created), static_cast<int>(fileLevels), S_FormatName(d.Format),
                S3D_PixelFormatCode(d.Format));
    freeData();
    return bitmap;
}

// ---------------------------------------------------------------- names and colours

const char* S_FormatName(D3DFORMAT format) {
    switch (format) {
        case 0: return "UNKNOWN";
        case 20: return "R8G8B8";
        case 21: return "A8R8G8B8";
        case 22: return "X8R8G8B8";
        case 23: return "R5G6B5";
        case 24: return "X1R5G5B5";
        case 25: return "A1R5G5B5";
        case 26: return "A4R4G4B4";
        case 27: return "R3G3B2";
        case 28: return "A8";
        case 29: return "A8R3G3B2";
        case 30: return "X4R4G4B4";
        case 31: return "A2B10G10R10";
        case 34: return "G16R16";
        case 35: return "A2R10G10B10";
        case 36: return "A16B16G16R16";
        case 40: return "A8P8";
        case 41: return "P8";
        case 50: return "L8";
        case 51: return "A8L8";
        case 52: return "A4L4";
        case 60: return "V8U8";
        case 61: return "L6V5U5";
        case 62: return "X8L8V8U8";
        case 63: return "Q8W8V8U8";
        case 64: return "V16U16";
        case 70: return "D16_LOCKABLE";
        case 71: return "D32";
        case 73: return "D15S1";
        case 75: return "D24S8";
        case 77: return "D24X8";
        case 79: return "D24X4S4";
        case 80: return "D16";
        case 81: return "L16";
        case 100: return "VERTEXDATA";
        case 101: return "INDEX16";
        case 102: return "INDEX32";
        case D3DFMT_DXT1: return "DXT1";
        case D3DFMT_DXT2: return "DXT2";
        case D3DFMT_DXT3: return "DXT3";
        case D3DFMT_DXT4: return "DXT4";
        case D3DFMT_DXT5: return "DXT5";
        case D3DFMT_YUY2: return "YUY2";
        case D3DFMT_UYVY: return "UYVY";
        default: return "???";
    }
}

// Converts a colour held as 0xAARRGGBB into the bitmap's pixel format, or returns it unchanged
// when the format is unknown. Each channel ends at bit 8, 16, 24 or 32 of the colour. The colour
// is shifted down by that end minus the channel width, placed at the channel's shift and masked.
// For R5G6B5 red, 24 − 5 = 19, then a shift of 11 and mask 0xF800 keep the top five red bits.
uint32_t S_RGBToPixel(const EBM* bitmap, uint32_t colour) {
    D3DFORMAT format = S_EbmFormat(bitmap);
    TextureBitmapFormat f{};
    if (!format || !S3D_EbmGetPixelFormatFromDPF(&f, format)) return colour;
    auto channel = [&](int top, uint16_t bits, uint16_t shift, uint32_t mask) -> uint32_t {
        if (!bits) return 0;
        // Channels wider than 8 bits give a negative distance, and the colour is shifted left
        // instead.
        int down = top - bits;
        uint32_t v = down >= 0 ? colour >> down : colour << -down;
        return (v << shift) & mask;
    };
    return channel(8, f.blueBits, f.blueShift, f.blueMask) | channel(16, f.greenBits, f.greenShift, f.greenMask) |
           channel(24, f.redBits, f.redShift, f.redMask) | channel(32, f.alphaBits, f.alphaShift, f.alphaMask);
}

// ---------------------------------------------------------------- device-side fills and copies

void W_RectFill(EBM* bitmap, int16_t x, int16_t y, int16_t w, int16_t h, uint32_t colour) {
    // Rectangles that are empty or reach outside the bitmap are ignored. Default-pool render
    // targets are filled by the device with the colour passed as it is. Other bitmaps get the
    // colour converted to their pixel format and written by the CPU.
    if (!bitmap || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > bitmap->width || y + h > bitmap->height) return;
    IDirect3DSurface9* s = SurfaceOf(bitmap);
    D3DSURFACE_DESC d{};
    bool rt = DescOf(s, &d) && IsRenderTarget(d) && d.Pool == D3DPOOL_DEFAULT;
    RECT r{x, y, x + w, y + h};
    if (rt) {
        // A GPU-side fill: the CPU view is given up for it and taken again after.
        bool wasLocked = bitmap->flags & EBM_LOCKED;
        if (wasLocked) S_UnLockSingleDDSurface(bitmap);
        IDirect3DDevice9* dev = Device();
        HRESULT hr = D3DERR_INVALIDCALL;
        if (IsBackBuffer(s) && dev) {
            Qel_DPrintf(kInfoMask, "INFO:\tW_RectFill() ->Clear D3DCLEAR_TARGET\n");
            IDirect3DSurface9* old = nullptr;
            dev->GetRenderTarget(0, &old);
            // Clear works on the current render target, so the back buffer is made current for the
            // call and the old target restored afterwards; GetRenderTarget's reference is
            // released.
            if (old != s) dev->SetRenderTarget(0, s);
            D3DRECT dr{r.left, r.top, r.right, r.bottom};
            hr = dev->Clear(1, &dr, D3DCLEAR_TARGET, colour, 1.0f, 0);
            if (old && old != s) dev->SetRenderTarget(0, old);
            if (old) old->Release();
        } else if (dev) {
            hr = dev->ColorFill(s, &r, colour);
        }
        if (FAILED(hr)) Qel_ErrPrintf("ERROR: ColorFill() :%s\n", DXGetErrorString9A(hr));
        // A lock the caller held is taken again, so plane0 may now point somewhere new.
        if (wasLocked) S_LockVideoSurface(bitmap);
        return;
    }
    uint32_t pixel = S_RGBToPixel(bitmap, colour);
    // For 9- to 16-bit bitmaps, only the low 16 bits of the pixel are kept.
    if (bitmap->bitsPerPixel > 8 && bitmap->bitsPerPixel <= 16) pixel &= 0xFFFF;
    int bpp = bitmap->bytesPerPixel > 0 ? bitmap->bytesPerPixel : 1;
    // Qel_PixelAddress gives each row's start, so each row is filled as a single row with pitch 0.
    if (bitmap->plane0) {
        // Memory pixels, or a surface the caller holds locked: written where they are.
        for (int row = 0; row < h; ++row) FillRows(Qel_PixelAddress(bitmap, x, y + row), 0, bpp, w, 1, pixel);
        return;
    }
    // Without a surface, or with block-compressed pixels, nothing is filled.
    if (!s || (bitmap->flags & EBM_COMPRESSED)) return;
    D3DLOCKED_RECT lr{};
    // Only the rectangle is locked, so the fill starts at the locked pointer with the lock's
    // pitch.
    if (!LockRectOf(s, r, &lr)) return;
    FillRows(static_cast<uint8_t*>(lr.pBits), lr.Pitch, bpp, w, h, pixel);
    s->UnlockRect();
}

// Zeroes the destination rectangle at dx, dy. The source bitmap and origin are only bounds-checked
// and never read, and a null source means dst. The back buffer is cleared by the device to colour
// 0; everything else is zeroed by the CPU as in W_RectFill.
void W_Clear(EBM* dst, EBM* src, int16_t sx, int16_t sy, int16_t dx, int16_t dy, int16_t w, int16_t h) {
    if (!dst) return;
    if (!src) src = dst;
    if (w <= 0 || h <= 0 || sx < 0 || sy < 0 || dx < 0 || dy < 0 || sx + w > src->width || sy + h > src->height ||
        dx + w > dst->width || dy + h > dst->height) {
        Qel_ErrPrintf("W_Clear(sx=%d,sy=%d,dx=%d,dy=%d,szx=%d,szy=%d) Invalid rectangle!\n", sx, sy, dx, dy, w, h);
        return;
    }
    IDirect3DSurface9* s = SurfaceOf(dst);
    if (IsBackBuffer(s)) {
        Qel_DPrintf(kInfoMask, "INFO:\tW_Clear() ->Clear D3DCLEAR_TARGET\n");
        bool wasLocked = dst->flags & EBM_LOCKED;
        // The device clear needs the back buffer unlocked; the caller's lock is restored
        // afterwards.
        if (wasLocked) S_UnLockSingleDDSurface(dst);
        IDirect3DDevice9* dev = Device();
        D3DRECT dr{dx, dy, dx + w, dy + h};
        if (dev) dev->Clear(1, &dr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        if (wasLocked) S_LockVideoSurface(dst);
        return;
    }
    int bpp = dst->bytesPerPixel > 0 ? dst->bytesPerPixel : 1;
    if (dst->plane0) {
        for (int row = 0; row < h; ++row)
            std::memset(Qel_PixelAddress(dst, dx, dy + row), 0, static_cast<size_t>(w) * bpp);
        return;
    }
    if (!s || (dst->flags & EBM_COMPRESSED)) return;
    D3DLOCKED_RECT lr{};
    RECT r{dx, dy, dx + w, dy + h};
    if (!LockRectOf(s, r, &lr)) return;
    FillRows(static_cast<uint8_t*>(lr.pBits), lr.Pitch, bpp, w, h, 0);
    s->UnlockRect();
}

// Copies a source rectangle onto a destination rectangle with linear filtering, resizing as
// needed. Caller locks on either bitmap are dropped first and taken again after, source before
// destination. Nothing happens unless both bitmaps have surfaces and there is a device.
void W_RectStretchEBM(EBM* dst, EBM* src, const RECT* srcRect, const RECT* dstRect) {
    IDirect3DSurface9* ds = SurfaceOf(dst);
    IDirect3DSurface9* ss = SurfaceOf(src);
    IDirect3DDevice9* dev = Device();
    if (!ds || !ss || !dev) return;
    bool dstLocked = dst->flags & EBM_LOCKED, srcLocked = src->flags & EBM_LOCKED;
    if (dstLocked) S_UnLockSingleDDSurface(dst);
    if (srcLocked) S_UnLockSingleDDSurface(src);

    D3DCAPS9 caps{};
    dev->GetDeviceCaps(&caps);
    bool fromTextures = caps.DevCaps2 & D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES;
    bool textureLevel = false;
    // A device that cannot stretch from textures rules out StretchRect whenever either surface
    // belongs to a texture.
    if (!fromTextures) {
        for (IDirect3DSurface9* s : {ss, ds}) {
            IDirect3DBaseTexture9* container = nullptr;
            if (SUCCEEDED(s->GetContainer(&container)) && container) {
                textureLevel = true;
                container->Release();
            }
        }
    }
    D3DSURFACE_DESC sd{}, dd{};
    ss->GetDesc(&sd);
    ds->GetDesc(&dd);
    // StretchRect needs a default-pool source, a render target without multisampling as
    // destination, and linear magnification in the device's stretch filter caps; anything else
    // goes through D3DX.
    bool stretchRect = !textureLevel && sd.Pool == D3DPOOL_DEFAULT && IsRenderTarget(dd) &&
                       dd.MultiSampleType == D3DMULTISAMPLE_NONE &&
                       (caps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR);
    if (stretchRect) {
        HRESULT hr = dev->StretchRect(ss, srcRect, ds, dstRect, D3DTEXF_LINEAR);
        if (FAILED(hr)) Qel_ErrPrintf("ERROR: W_RectStretch (StretchRect): %s!\n", DXGetErrorString9A(hr));
    } else {
        HRESULT hr = D3DXLoadSurfaceFromSurface(ds, nullptr, dstRect, ss, nullptr, srcRect, D3DX_FILTER_LINEAR, 0);
        if (FAILED(hr))
            Qel_ErrPrintf("ERROR: W_RectStretch (D3DXLoadSurfaceFromSurface): %s!\n", DXGetErrorString9A(hr));
    }
    if (srcLocked) S_LockVideoSurface(src);
    if (dstLocked) S_LockVideoSurface(dst);
}

// Same as W_RectStretchEBM.
void W_RectStretch(EBM* dst, EBM* src, const RECT* srcRect, const RECT* dstRect) {
    W_RectStretchEBM(dst, src, srcRect, dstRect);
}

// Copies single pixels from src to dst, shifted by the offsets. Each 8-byte entry in points holds
// x and y as 16-bit values in its first four bytes. A non-zero blit type between the bitmaps
// copies each point as a 1×1 block, and type 0 locks both bitmaps and copies bytes directly.
void S_DispatchBlit(EBM* src, EBM* dst, const uint8_t* points, int count, int16_t xOffset, int16_t yOffset) {
    if (!src || !dst || !points || count <= 0) return;
    if (Qel_GetBlitType(dst, src) != 0) {
        for (int i = 0; i < count; ++i) {
            int16_t x, y;
            std::memcpy(&x, points + 8 * i, 2);
            std::memcpy(&y, points + 8 * i + 2, 2);
            Qel_BltBlockManual(src, x, y, 1, 1, dst, static_cast<int16_t>(x + xOffset),
                               static_cast<int16_t>(y + yOffset));
        }
        return;
    }
    // Locks the caller already holds are kept, and only the ones taken here are released below.
    SurfaceLocks locks{};
    if (!S_LockForDrawing(&locks, dst, src)) return;
    for (int i = 0; i < count; ++i) {
        int16_t x, y;
        std::memcpy(&x, points + 8 * i, 2);
        std::memcpy(&y, points + 8 * i + 2, 2);
        int tx = x + xOffset, ty = y + yOffset;
        // Points off either bitmap are skipped rather than written past it.
        if (x < 0 || y < 0 || x >= src->width || y >= src->height || tx < 0 || ty < 0 || tx >= dst->width ||
            ty >= dst->height)
            continue;
        *Qel_PixelAddress(dst, tx, ty) = *Qel_PixelAddress(src, x, y);
    }
    S_UnlockAfterDrawing(&locks);
}

// A 32-bit A8R8G8B8 surface as an uncompressed true-colour Targa file, rows
// from the top, written through the file layer like every other file the game
// writes. 1 on success.
static int WriteTarga(const char* name, IDirect3DSurface9* surface, UINT width, UINT height) {
    D3DLOCKED_RECT locked{};
    if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return 0;
    // Width and height are stored low byte first in 16 bits each.
    const uint8_t header[18] = {0,
                                0,
                                2,  // uncompressed true colour
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                static_cast<uint8_t>(width),
                                static_cast<uint8_t>(width >> 8),
                                static_cast<uint8_t>(height),
                                static_cast<uint8_t>(height >> 8),
                                32,
                                0x28};  // 8 alpha bits, first row at the top
    QelFile* f = Qel_fopen(name, "wb", 0);
    // Each row of width 4-byte pixels is written from its pitch-spaced start, stopping at the
    // first short write. The file is closed whenever it opened, and a failed close also fails the
    // result.
    bool ok = f && Qel_fwriteBlock(f, 1, sizeof header, header) == sizeof header;
    const auto* rows = static_cast<const uint8_t*>(locked.pBits);
    for (UINT y = 0; ok && y < height; ++y)
        ok = Qel_fwriteBlock(f, 4, width, rows + static_cast<size_t>(y) * static_cast<size_t>(locked.Pitch)) == width;
    if (f) ok = Qel_fclose(f) == 0 && ok;
    // The surface is unlocked after all writing, whether or not it succeeded.
    surface->UnlockRect();
    return ok ? 1 : 0;
}

// Grabs what is on screen into a system-memory A8R8G8B8 surface and writes it to the given name
// with ".tga" added. Returns 1 only when both the grab and the whole file write succeed.
int S_SaveFrontBuffer(const char* name) {
    IDirect3DDevice9* dev = Device();
    if (!name || !dev || !g_RendererState || !g_RendererState->d3d) return 0;
    std::string file = std::string(name) + ".tga";
    D3DDISPLAYMODE mode{};
    D3DDeviceRecord* rec = DeviceRecord();
    UINT ordinal = rec && rec->adapter ? rec->adapter->ordinal : 0;
    // Full screen takes its size from the adapter's display mode, and a failure there ends the
    // call before any surface is made.
    if (Windowed()) {
        // The window shows the back buffer's size.
        mode.Width = rec->presentParams.BackBufferWidth;
        mode.Height = rec->presentParams.BackBufferHeight;
    } else if (FAILED(g_RendererState->d3d->GetAdapterDisplayMode(ordinal, &mode))) {
        return 0;
    }
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(dev->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &surface,
                                                nullptr))) {
        Qel_ErrPrintf("Couldn't Make the Front Buffer\n");
        return 0;
    }
    int ok = 0;
    if (FAILED(dev->GetFrontBufferData(0, surface))) {
        Qel_ErrPrintf("Couldn't Grab the front Buffer\n");
    } else {
        Qel_DPrintf(0, "Successfully got frontbuffer!\n");
        ok = WriteTarga(file.c_str(), surface, mode.Width, mode.Height);
    }
    surface->Release();
    return ok;
}

// ---------------------------------------------------------------- display hooks

void S_BlockCopyHook(DisplayList*, EBM* src, int16_t sx, int16_t sy, int16_t w, int16_t h, EBM* dst, int16_t dx,
                     int16_t dy) {
    // Ignores the display list and copies the block through the manual blitter.
    Qel_BltBlockManual(src, sx, sy, w, h, dst, dx, dy);
}

// Same copy as S_BlockCopyHook, installed when flag value 2 is set.
void S_BlockCopyHook2(DisplayList*, EBM* src, int16_t sx, int16_t sy, int16_t w, int16_t h, EBM* dst, int16_t dx,
                      int16_t dy) {
    Qel_BltBlockManual(src, sx, sy, w, h, dst, dx, dy);
}

// Double-buffered displays clear with W_Clear. Flag value 8 makes every copy zero its destination
// through W_Clear, with the arguments reordered to match; it takes precedence over value 2, which
// picks S_BlockCopyHook2 over S_BlockCopyHook.
void S_SetDisplayHooks(DisplayList* display, uint32_t flags) {
    if (!display) return;
    if (display->flags & DISPLAY_DOUBLEBUFFERED) display->clear = W_Clear;
    if (flags & 8)
        display->copy = [](DisplayList*, EBM* src, int16_t sx, int16_t sy, int16_t w, int16_t h, EBM* dst, int16_t dx,
                           int16_t dy) { W_Clear(dst, src, sx, sy, dx, dy, w, h); };
    else if (!(flags & 2)) display->copy = S_BlockCopyHook;
    else display->copy = S_BlockCopyHook2;
}
