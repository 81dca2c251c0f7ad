/*
 * Decodes DXT1 to DXT5 block data into B, G, R, A bytes on the CPU, and decides whether compressed
 * textures must take that path. D3D9_DecodeDXT walks the grid of 4 x 4 blocks row by row. For each
 * block, ColourBlock fills sixteen pixels from the block's colour half. For DXT2 to DXT5,
 * ExplicitAlpha or InterpolatedAlpha then overwrites their alpha from the block's first eight
 * bytes. Only the pixels that fall inside w x h are copied out.
 */
#include "platform/d3d9/texture_dxt.h"

#include <algorithm>
#include <cstring>

// Test seam, off by default; D3D9_DecodeDXTOnCpu reads it before it probes the context, so setting
// it skips both probes.
bool g_D3D9ForceCpuDXT = false;

// The probe of the GL context (d3d9.cpp).
bool D3D9_ContextHasS3TC();
bool D3D9_ContextIsSoftware();

// Any one reason is enough; the short-circuit means the context probes run only when the flag is
// off.
bool D3D9_DecodeDXTOnCpu() { return g_D3D9ForceCpuDXT || !D3D9_ContextHasS3TC() || D3D9_ContextIsSoftware(); }

// A format counts as DXT exactly when it has a block size, so the two answers cannot disagree.
bool D3D9_IsDXT(D3DFORMAT format) { return D3D9_DXTBlockBytes(format) != 0; }

// A DXT1 block holds two 16-bit colours and 32 bits of indices; the other formats put 8 bytes of
// alpha before that same colour half.
UINT D3D9_DXTBlockBytes(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_DXT1: return 8;
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5: return 16;
        default: return 0;
    }
}

namespace {

struct Bgra {
    uint8_t b, g, r, a;
};

// Widens 5-6-5 fields to 8 bits by copying their top bits into the low bits, so 0 stays 0 and the
// maximum reaches 255: red 31 gives (31 << 3) | (31 >> 2) = 248 | 7 = 255.
Bgra Expand565(uint16_t c) {
    uint8_t r = static_cast<uint8_t>((c >> 11) & 31), g = static_cast<uint8_t>((c >> 5) & 63),
            b = static_cast<uint8_t>(c & 31);
    return {static_cast<uint8_t>((b << 3) | (b >> 2)), static_cast<uint8_t>((g << 2) | (g >> 4)),
            static_cast<uint8_t>((r << 3) | (r >> 2)), 255};
}

// Weighted mean per channel, truncated; alpha is always 255. Mix of blue 255 and 0 with weights 2
// and 1 gives 510 / 3 = 170.
Bgra Mix(const Bgra& x, const Bgra& y, int wx, int wy) {
    int d = wx + wy;
    return {static_cast<uint8_t>((x.b * wx + y.b * wy) / d), static_cast<uint8_t>((x.g * wx + y.g * wy) / d),
            static_cast<uint8_t>((x.r * wx + y.r * wy) / d), 255};
}

// The colour half of a block: four colours and 2-bit indices.
void ColourBlock(const uint8_t* p, bool dxt1, Bgra out[16]) {
    // Both endpoints and the index word are little-endian.
    uint16_t c0 = static_cast<uint16_t>(p[0] | (p[1] << 8)), c1 = static_cast<uint16_t>(p[2] | (p[3] << 8));
    uint32_t idx = static_cast<uint32_t>(p[4]) | (static_cast<uint32_t>(p[5]) << 8) |
                   (static_cast<uint32_t>(p[6]) << 16) | (static_cast<uint32_t>(p[7]) << 24);
    Bgra c[4];
    c[0] = Expand565(c0);
    c[1] = Expand565(c1);
    // Only DXT1 with c0 <= c1, compared as raw 16-bit values, uses three colours plus transparent
    // black at index 3; DXT2 to DXT5 always use the four-colour form.
    if (!dxt1 || c0 > c1) {
        c[2] = Mix(c[0], c[1], 2, 1);
        c[3] = Mix(c[0], c[1], 1, 2);
    } else {
        c[2] = Mix(c[0], c[1], 1, 1);
        c[3] = {0, 0, 0, 0};
    }
    // Pixel i takes index bits 2i and 2i+1, so the first pixel of the block's top row sits in the
    // lowest bits.
    for (int i = 0; i < 16; ++i) out[i] = c[(idx >> (2 * i)) & 3];
}

void ExplicitAlpha(const uint8_t* p, Bgra out[16]) {
    for (int i = 0; i < 16; ++i) {
        // Two pixels per byte, low nibble first; multiplying by 17 maps 0..15 onto 0..255 (15 * 17
        // = 255).
        uint8_t nib = static_cast<uint8_t>((p[i / 2] >> (4 * (i & 1))) & 0xF);
        out[i].a = static_cast<uint8_t>(nib * 17);
    }
}

void InterpolatedAlpha(const uint8_t* p, Bgra out[16]) {
    int a0 = p[0], a1 = p[1];
    int a[8] = {a0, a1, 0, 0, 0, 0, 0, 0};
    // With a0 > a1 there are six interpolated steps. Otherwise there are four, and indices 6 and 7
    // are the fixed 0 and 255. For example, a0 = 255 and a1 = 0 gives a[2] = 6 * 255 / 7 = 218.
    if (a0 > a1) {
        for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    uint64_t bits = 0;
    // Six bytes hold sixteen 3-bit indices (48 bits), gathered little-endian into one 64-bit word.
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(p[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) out[i].a = static_cast<uint8_t>(a[(bits >> (3 * i)) & 7]);
}

}  // namespace

void D3D9_DecodeDXT(D3DFORMAT format, UINT w, UINT h, const uint8_t* blocks, UINT blockPitch, uint8_t* bgra,
                    UINT dstPitch) {
    UINT bytes = D3D9_DXTBlockBytes(format);
    // Formats that are not DXT leave the destination untouched.
    if (!bytes) return;
    // Block counts round up, so a 5-pixel-wide image is decoded as 2 blocks across.
    for (UINT by = 0; by < (h + 3) / 4; ++by) {
        const uint8_t* row = blocks + static_cast<size_t>(by) * blockPitch;
        for (UINT bx = 0; bx < (w + 3) / 4; ++bx) {
            const uint8_t* p = row + static_cast<size_t>(bx) * bytes;
            Bgra px[16];
            if (format == D3DFMT_DXT1) {
                ColourBlock(p, true, px);
            } else {
                // The colour half follows the 8 alpha bytes, and it is read in the four-colour
                // form.
                ColourBlock(p + 8, false, px);
                // DXT2 takes the same path as DXT3, and DXT4 the same as DXT5.
                if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) ExplicitAlpha(p, px);
                else InterpolatedAlpha(p, px);
            }
            // Pixels of edge blocks beyond w or h are dropped, so the destination needs room for
            // only w x h pixels.
            for (UINT y = 0; y < 4 && by * 4 + y < h; ++y)
                for (UINT x = 0; x < 4 && bx * 4 + x < w; ++x) {
                    uint8_t* d =
                        bgra + static_cast<size_t>(by * 4 + y) * dstPitch + static_cast<size_t>(bx * 4 + x) * 4;
                    const Bgra& s = px[y * 4 + x];
                    d[0] = s.b;
                    d[1] = s.g;
                    d[2] = s.r;
                    d[3] = s.a;
                }
        }
    }
}
