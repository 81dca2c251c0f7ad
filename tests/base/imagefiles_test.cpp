// Image files on the GL device (llvmpipe under SDL's offscreen driver): Targa
// files of each kind and their refusals, JPEG textures and surfaces, full mip
// chains and DXT1, the texture loader's fall-backs, dummies and conversions,
// the Targa writer, and numbered screenshots with their game-time steps.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/display.h"
#include "base/draw2d.h"
#include "base/ebm.h"
#include "base/imagefiles.h"
#include "base/strings.h"
#include "platform/d3d9/seam.h"
#include "render/device.h"
#include "support/gamefolder.h"
#include "support/imagefixtures.h"
#include "support/logcapture.h"
#include "support/surfacesupport.h"
#include "support/videosupport.h"
#include "system/adapters.h"
#include "system/settings.h"
#include "system/surfaces.h"
#include "system/video.h"

namespace {

// Lets std::unique_ptr hand each loaded or generated bitmap back to FreeILBM when its scope ends.
// The device counters that TearDown checks then reach zero, even when an ASSERT leaves a test
// early.
struct BitmapDeleter {
    void operator()(EBM* b) const { FreeILBM(b); }
};
using Bitmap = std::unique_ptr<EBM, BitmapDeleter>;

// Each colour is opaque ARGB with alpha in the top byte. Rgb masks the alpha off, so kRed reads
// back as 0xFF0000.
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;
// A 4 x 2 picture whose corners tell its orientation.
const std::vector<uint32_t> kPicture = {kRed, kRed, kRed, kGreen, kBlue, kWhite, kWhite, kWhite};

// Each test gets a 1024 x 768 video mode, a fresh settings block, zeroed D3D object counters and a
// temporary game folder. Fixtures are written into that folder, and the loaders find them there by
// relative name.
class ImageFiles : public VideoTestBase {
protected:
    // The counters are zeroed before OpenVideo. The zero checks in TearDown therefore cover every
    // object made from the start of this test.
    void SetUp() override {
        VideoTestBase::SetUp();
        S_InitSystemSettings();
        g_D3DCounters = D3DObjectCounters{};
        ASSERT_TRUE(OpenVideo(1024, 768));
    }
    // The order matters. The dummies are dropped, the lookup textures are freed, any recording is
    // closed and then the video is closed. Only after all that are surfaces and textures required
    // to be back at zero, so any bitmap a test leaves alive fails here.
    void TearDown() override {
        g_TextureDummies = {};
        S_3DFreeLookupTextures();
        if (g_VideoRecord) Qel_CloseVideo(1);
        CloseVideo();
        EXPECT_EQ(g_D3DCounters.surfaces, 0);
        EXPECT_EQ(g_D3DCounters.textures, 0);
        VideoTestBase::TearDown();
    }
    // The colour bytes of a pixel (0xRRGGBB) of a 32-bit bitmap.
    static uint32_t Rgb(EBM* b, int x, int y) { return PixelAt(b, x, y) & 0xFFFFFF; }
    // Relative names in the tests resolve inside this folder. For example, folder.Path() joined
    // with "/pics/a.jpg" is the disk path the loader logs.
    TempGameFolder folder;
};

// Five Targa kinds must each come back as a 4 x 2 texture with red at the top left and white at
// the bottom right: plain or RLE (types 2 and 10), 16, 24 or 32 bits, and rows bottom-up or
// top-down.
TEST_F(ImageFiles, TargaKindsBecomeTexturesTheRightWayUp) {
    const struct {
        const char* name;
        TgaSpec spec;
    } cases[] = {
        {"plain24", {.width = 4, .height = 2, .type = 2, .depth = 24}},
        {"topdown32", {.width = 4, .height = 2, .type = 2, .depth = 32, .topDown = true, .alphaBits = 8}},
        {"rle24", {.width = 4, .height = 2, .type = 10, .depth = 24}},
        {"rle32topdown", {.width = 4, .height = 2, .type = 10, .depth = 32, .topDown = true}},
        {"plain16", {.width = 4, .height = 2, .type = 2, .depth = 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file, so the log line checked below names that case.
        std::string file = std::string(c.name) + ".tga";
        folder.WriteBytes(file, Tga(c.spec, kPicture));
        LogCapture log;
        // The second argument carries extra load flags and the third is the level count. A count
        // of 1 is what gives "mip=[1/1]" in the logged line.
        Bitmap b(S_ReadTGA(file.c_str(), 0, 1));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->flags & 0x4008, 0x4008u);
        EXPECT_EQ(b->width, 4);
        EXPECT_EQ(b->height, 2);
        // The match stops at "format=[" so it holds whichever format the loader picks for each
        // kind.
        EXPECT_TRUE(log.Contains("TGA ( " + file + " )\tsize=[4 x 2]\tmip=[1/1]\tformat=["));
        // The corners are kPicture[0] red, kPicture[3] green, kPicture[4] blue and kPicture[7]
        // white. A read with the rows swapped would put blue at the top left.
        EXPECT_EQ(Rgb(b.get(), 0, 0), 0xFF0000u);
        EXPECT_EQ(Rgb(b.get(), 3, 0), 0x00FF00u);
        EXPECT_EQ(Rgb(b.get(), 0, 1), 0x0000FFu);
        EXPECT_EQ(Rgb(b.get(), 3, 1), 0xFFFFFFu);
    }
}

// Each unusable header must give null plus a line naming the file and the reason. The last two
// cases cut a valid file instead: 10 bytes is shorter than the 18-byte Targa header, and 20 bytes
// keeps the header but only two bytes of pixels.
TEST_F(ImageFiles, UnusableTargaHeadersAreRefusedWithTheirLine) {
    const struct {
        TgaSpec spec;
        size_t keep;  // bytes of the file kept (0: all)
        const char* line;
    } cases[] = {
        {{.colourMapType = 1}, 0, "S_ReadTGA(bad.tga) Unusable ColorMapType 1\n"},
        {{.type = 1}, 0, "S_ReadTGA(bad.tga) Unusable ImageType 1\n"},
        {{.depth = 15}, 0, "S_ReadTGA(bad.tga) Unusable pixel depth 15\n"},
        {{.depth = 32, .alphaBits = 4}, 0, "S_ReadTGA(bad.tga) Unusable alpha depth 4\n"},
        {{.type = 3, .depth = 8}, 0, "S_ReadTGA(bad.tga) Format must be Truecolor RGB or RGBA!\n"},
        {{}, 10, "S_ReadTGA(bad.tga) D3DXCreateTextureFromFileInMemoryEx() failed!\n"},
        {{}, 20, "S_ReadTGA(bad.tga) D3DXCreateTextureFromFileInMemoryEx() failed!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Fields a case leaves unnamed keep TgaSpec's defaults, so each case changes only the
        // field whose refusal it tests, over four red pixels.
        std::vector<uint8_t> bytes = Tga(c.spec, {kRed, kRed, kRed, kRed});
        if (c.keep) bytes.resize(c.keep);
        folder.WriteBytes("bad.tga", bytes);
        LogCapture log;
        EXPECT_EQ(S_ReadTGA("bad.tga", 0, 1), nullptr);
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
    // A file that is not there also returns null; no log line is required for it.
    EXPECT_EQ(S_ReadTGA("missing.tga", 0, 1), nullptr);
}

// A 16 x 8 JPEG, red on the left half and blue on the right, is read three ways. With no flags it
// becomes a texture that also carries the surface bit. With EBM_SURFACE | EBM_ARGBSURFACE it
// becomes a surface only. The third read uses bytes that are not a JPEG at all.
TEST_F(ImageFiles, JpegBecomesATextureOrASurface) {
    std::vector<uint32_t> pixels(16 * 8, kRed);
    for (int y = 0; y < 8; ++y)
        for (int x = 8; x < 16; ++x) pixels[static_cast<size_t>(y) * 16 + x] = kBlue;
    folder.WriteBytes("pic.jpg", Jpeg(16, 8, pixels));
    // JPEG is lossy, so each of the three colour bytes may be up to 24 away from the wanted value.
    // For example, 0xF01008 counts as red, while 0xE00000 does not, because 0xFF - 0xE0 = 31.
    auto near = [](uint32_t got, uint32_t want) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(static_cast<int>((got >> s) & 0xFF) - static_cast<int>((want >> s) & 0xFF)) > 24) return false;
        return true;
    };
    {
        LogCapture log;
        Bitmap t(S_ReadJPG("pic.jpg", 0, 1));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->flags & (EBM_TEXTURE | EBM_SURFACE), EBM_TEXTURE | EBM_SURFACE);
        EXPECT_TRUE(log.Contains("JPG ( pic.jpg )\tsize=[16 x 8]"));
        // Pixels (2,2) and (13,5) lie well inside their halves, away from the colour change at x =
        // 8.
        EXPECT_TRUE(near(Rgb(t.get(), 2, 2), 0xFF0000)) << std::hex << Rgb(t.get(), 2, 2);
        EXPECT_TRUE(near(Rgb(t.get(), 13, 5), 0x0000FF)) << std::hex << Rgb(t.get(), 13, 5);
    }
    {
        LogCapture log;
        Bitmap s(S_ReadJPG("pic.jpg", EBM_SURFACE | EBM_ARGBSURFACE, 1));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->flags & (EBM_TEXTURE | EBM_SURFACE), EBM_SURFACE);
        EXPECT_TRUE(log.Contains("JPG::SURFACE ( pic.jpg )\tsize=[16 x 8]\tformat=[A8R8G8B8]"));
        EXPECT_TRUE(near(Rgb(s.get(), 13, 5), 0x0000FF));
    }
    // Forty bytes of value 7 are no image. The reader returns null, and its error line names the
    // D3DX call that failed.
    folder.WriteBytes("notjpeg.jpg", std::vector<uint8_t>(40, 7));
    LogCapture log;
    EXPECT_EQ(S_ReadJPG("notjpeg.jpg", 0, 1), nullptr);
    EXPECT_TRUE(
        log.Contains("ERROR: failed to create D3DXGetImageInfoFromFileInMemory() in S_ReadJPG() notjpeg.jpg\n"));
}

// An 8 x 4 green picture read with a level count of 0 gets the full chain 8x4, 4x2, 2x1 and 1x1,
// which is four levels. Level 3 is the 1 x 1 one.
TEST_F(ImageFiles, LevelCountZeroMakesAFullChainAndDxt1IsCompressed) {
    folder.WriteBytes("chain.tga", Tga({.width = 8, .height = 4}, std::vector<uint32_t>(32, kGreen)));
    Bitmap full(S_ReadTGA("chain.tga", 0, 0));
    ASSERT_NE(full, nullptr);
    auto* texture = static_cast<IDirect3DTexture9*>(full->sys->WE_lpDestTexture);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    // The smallest level is the picture's colour still.
    IDirect3DSurface9* last = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(3, &last), D3D_OK);
    // The level is locked read-only and its first four bytes are copied out as one pixel. The
    // surface is unlocked and released before the check, so no reference outlives the test into
    // TearDown's counters.
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(last->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t v;
    std::memcpy(&v, lr.pBits, 4);
    last->UnlockRect();
    last->Release();
    // Shrinking a picture that is green everywhere keeps it green, so the last level still holds
    // 0x00FF00.
    EXPECT_EQ(v & 0xFFFFFF, 0x00FF00u);

    // QEL_LOAD_DXT1 asks for a compressed texture. The bitmap then reports D3DFMT_DXT1 and carries
    // EBM_COMPRESSED.
    Bitmap packed(S_ReadTGA("chain.tga", QEL_LOAD_DXT1, 0));
    ASSERT_NE(packed, nullptr);
    EXPECT_EQ(S_EbmFormat(packed.get()), D3DFMT_DXT1);
    EXPECT_NE(packed->flags & EBM_COMPRESSED, 0u);
}

// Two fall-backs are tested. A name whose file fails is retried without its extension, and a DDS
// in the dds folder is taken before the name's own folder.
TEST_F(ImageFiles, LoaderFallsBackThroughItsCandidates) {
    folder.WriteBytes("pics/a.tga", Tga({.width = 4, .height = 2}, kPicture));
    {
        // A .jpg name whose file fails is tried without its extension, after
        // the file's line with its path on disk and the reason. Of the forms
        // tried then, those that are not there say nothing: a later one loads.
        LogCapture log;
        // Only pics/a.tga exists. The backslash name is opened on disk as pics/a.jpg, which fails,
        // and the extension-less "pics\a" then finds the .tga.
        Bitmap b(S_LoadTexture("pics\\a.jpg", QEL_LOAD_ANY, 0, 1));
        ASSERT_NE(b, nullptr);
        // std::filesystem::canonical resolves the temporary folder to its real path, which is the
        // form the open failure reports.
        const std::string disk = std::filesystem::canonical(folder.Path()).string() + "/pics/a.jpg";
        // The whole log is compared, not searched. Any further line, such as one for a form tried
        // and not found, fails the test.
        EXPECT_EQ(log.Text(),
                  Framed("File pics\\a.jpg (" + disk + "): cannot open it for reading: No such file or directory\n") +
                      Framed("Unable to load texture pics\\a.jpg, trying pics\\a\n") +
                      "TGA ( pics\\a.tga )\tsize=[4 x 2]\tmip=[1/1]\tformat=[" + S_FormatName(S_EbmFormat(b.get())) +
                      "]\t\n");
        // Green at (3,0) shows the Targa was loaded, the right way up.
        EXPECT_EQ(Rgb(b.get(), 3, 0), 0x00FF00u);
    }
    // The DDS folder comes before the name's own folder.
    std::vector<uint8_t> dds(128 + 16, 0);
    const uint32_t header[] = {0x20534444, 124, 0x1007, 2, 2, 0, 0, 1};
    std::memcpy(dds.data(), header, sizeof header);
    const uint32_t pf[] = {32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0x1000};
    std::memcpy(dds.data() + 76, pf, sizeof pf);
    folder.WriteBytes("dds/a.dds", dds);
    // Asked for by its extension-less name, the loader takes dds/a.dds over pics/a.tga.
    // EBM_FROMDDS, and a width of 2 against the Targa's 4, show which file came back.
    Bitmap fromDds(S_LoadTexture("pics\\a", QEL_LOAD_ANY, 0, 1));
    ASSERT_NE(fromDds, nullptr);
    EXPECT_NE(fromDds->flags & EBM_FROMDDS, 0u);
    EXPECT_EQ(fromDds->width, 2);
}

// With g_TextureDummies set, a name that loads nothing gets a dummy chosen by its ending: _diff
// gets the first and _spec the second. Every other name tried here gets the third, including
// x\Desktop\shot, whose .tga was written just before.
TEST_F(ImageFiles, MissingTexturesGetTheDummyOfTheirNameEnding) {
    Bitmap diffuse(GenerateEbm(1, 1, 32, EBM_CHUNKY)), specular(GenerateEbm(1, 1, 32, EBM_CHUNKY)),
        bump(GenerateEbm(1, 1, 32, EBM_CHUNKY));
    // The Bitmaps own the dummies and the global only points at them. It is emptied again before
    // they are freed, both at the end of the test and in TearDown.
    g_TextureDummies = {diffuse.get(), specular.get(), bump.get()};
    folder.WriteBytes("x/Desktop/shot.tga", Tga({}, {kRed, kRed, kRed, kRed}));
    const struct {
        const char* name;
        EBM* dummy;
    } cases[] = {{"hull_diff", diffuse.get()}, {"hull_spec", specular.get()},
                 {"hull_bump", bump.get()},    {"hull_light", bump.get()},
                 {"ab", bump.get()},           {"x\\Desktop\\shot", bump.get()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pointer returned is the dummy itself. A load raises its refCount by one, and
        // FreeILBM on it lowers the count back without freeing the dummy.
        int refs = c.dummy->refCount;
        LogCapture log;
        EBM* got = S_LoadTexture(c.name, QEL_LOAD_ANY, 0, 1);
        EXPECT_EQ(got, c.dummy);
        EXPECT_EQ(c.dummy->refCount, refs + 1);
        EXPECT_NE(c.dummy->flags & EBM_DUMMY, 0u);
        EXPECT_TRUE(
            log.Contains(std::string("WARNING: Unable to load texture ") + c.name + ", using dummy texture \n"));
        FreeILBM(got);
        EXPECT_EQ(c.dummy->refCount, refs);
    }
    // With no dummies, a missing name gives null and an error about the dummy. A null name gives
    // null as well.
    g_TextureDummies = {};
    LogCapture log;
    EXPECT_EQ(S_LoadTexture("gone", QEL_LOAD_ANY, 0, 1), nullptr);
    EXPECT_TRUE(log.Contains("ERROR: cant load texture Dummy \n"));
    EXPECT_EQ(S_LoadTexture(nullptr, QEL_LOAD_ANY, 0, 1), nullptr);
}

TEST_F(ImageFiles, AskedDepthConvertsTheLoadedPicture) {
    folder.WriteBytes("c.tga", Tga({.width = 4, .height = 2}, kPicture));
    // Converted to 16-bit 5-6-5, red 0xFF0000 becomes 0xF800, green becomes 0x07E0 and blue
    // becomes 0x001F. The copy is a memory bitmap with no surface bit.
    Bitmap b(S_LoadTexture("c", EBM_CHUNKY | EBM_16BIT | EBM_NOSHADOW, 0, 1));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->flags & (EBM_16BIT | EBM_SURFACE), EBM_16BIT);
    EXPECT_EQ(PixelAt(b.get(), 0, 0), 0xF800u);
    EXPECT_EQ(PixelAt(b.get(), 3, 0), 0x07E0u);
    EXPECT_EQ(PixelAt(b.get(), 0, 1), 0x001Fu);
    // The same depth is kept as loaded.
    Bitmap same(S_LoadTexture("c", EBM_CHUNKY | EBM_32BIT | EBM_SURFACE | EBM_TEXTURE, 0, 1));
    ASSERT_NE(same, nullptr);
    EXPECT_NE(same->flags & EBM_TEXTURE, 0u);
    // So is any depth when the request names none (the lookup textures' flags):
    // the texture itself comes back, not a failed copy of no depth.
    LogCapture log;
    // The log must not name Qel_ReadAndConvertEbm, which shows the loaded texture came back
    // without that step.
    Bitmap any(S_LoadTexture("c", 0x80040000, 0, 1));
    ASSERT_NE(any, nullptr);
    EXPECT_NE(any->flags & EBM_TEXTURE, 0u);
    EXPECT_EQ(any->flags & EBM_32BIT, EBM_32BIT);
    EXPECT_NE(any->sys->WE_lpDestTexture, nullptr);
    EXPECT_FALSE(log.Contains("Qel_ReadAndConvertEbm"));
}

// A 3 x 2 bitmap filled with one value is written at each depth. The file must hold an 18-byte
// header and then exactly six pixels with no row padding: 18 + 6 x bytes per pixel, which is 36
// bytes at 24 bits.
TEST_F(ImageFiles, TargaWriterWritesRowsOfTheImageWidthOnly) {
    const struct {
        int depth;
        uint32_t pixel;
        std::vector<uint8_t> bytes;  // one pixel as written
    } cases[] = {{32, 0x80123456, {0x56, 0x34, 0x12, 0x80}},
                 {24, 0x123456, {0x56, 0x34, 0x12}},
                 {16, 0xFFFF, {0xFF, 0x7F}},   // 5-6-5 white becomes 5-5-5 white
                 {16, 0x07E0, {0xE0, 0x03}}};  // full green keeps its top five bits
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        Bitmap b(GenerateEbm(3, 2, static_cast<int16_t>(c.depth), EBM_CHUNKY));
        ASSERT_NE(b, nullptr);
        FillRaw(b.get(), c.pixel);
        uint8_t* pixels = b->plane0;
        ASSERT_EQ(Qel_WriteTgaFile("out.tga", 0, b.get()), 1);
        // plane0 is unchanged and pixel (2,1) still equals c.pixel. Together they show the writer
        // neither replaces nor converts the bitmap's own pixels.
        EXPECT_EQ(b->plane0, pixels);                // a memory bitmap keeps its pixels
        EXPECT_EQ(PixelAt(b.get(), 2, 1), c.pixel);  // and they are not converted in place
        std::vector<uint8_t> file = folder.Read("out.tga");
        size_t bpp = c.bytes.size();
        ASSERT_EQ(file.size(), 18 + 3 * 2 * bpp);
        // The header has image type 2 at offset 2, width 3 and height 2 as little-endian words at
        // offsets 12 and 14, the depth at offset 16, and descriptor 0x20, which in Targa marks
        // rows stored top first.
        const std::vector<uint8_t> header = {
            0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2, 0, static_cast<uint8_t>(c.depth), 0x20};
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 18), header);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(std::vector<uint8_t>(file.begin() + 18 + i * bpp, file.begin() + 18 + (i + 1) * bpp), c.bytes);
    }
}

// A texture read from a Targa has no pixel pointer until it is locked. The writer locks it,
// unlocks it afterwards and leaves plane0 null, and the file it writes reads back as kPicture.
TEST_F(ImageFiles, TargaWriterLocksTheBitmapItselfAndReadsBack) {
    folder.WriteBytes("in.tga", Tga({.width = 4, .height = 2, .depth = 32}, kPicture));
    Bitmap t(S_ReadTGA("in.tga", 0, 1));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(Qel_WriteTgaFile("again.tga", 0, t.get()), 1);
    EXPECT_EQ(t->flags & EBM_LOCKED, 0u);
    EXPECT_EQ(t->plane0, nullptr);
    Bitmap back(S_ReadTGA("again.tga", 0, 1));
    ASSERT_NE(back, nullptr);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Rgb(back.get(), x, y), kPicture[y * 4 + x] & 0xFFFFFF);
    // A lock held by the caller stays held.
    ASSERT_TRUE(S_LockVideoSurface(t.get()));
    ASSERT_EQ(Qel_WriteTgaFile("held.tga", 0, t.get()), 1);
    EXPECT_NE(t->flags & EBM_LOCKED, 0u);
    S_UnLockSingleDDSurface(t.get());
    // The writer returns 0 for a path whose folders do not exist.
    EXPECT_EQ(Qel_WriteTgaFile("nofolder/x/y.tga", 0, t.get()), 0);
}

// The folder already holds numbers 00007 and 00003, so six captures are numbered 00008 to 00013
// and lastCaptureNumber ends at 13.
TEST_F(ImageFiles, ScreenshotsAreNumberedAfterExistingFilesAndStepGameTime) {
    std::string shots = folder.Path() + "/shots";
    folder.WriteBytes("shots/trevanscreen00007.tga", {1});
    folder.WriteBytes("shots/TREVANSCREEN00003.TGA", {1});
    folder.WriteBytes("shots/trevanscreen_notes.txt", {1});
    state->captureFolder = Qel_StrReassign(state->captureFolder, shots.c_str());
    EBM* screen = Qel_GetVideoSurface(0);
    Qel_RectFill(0, 0, screen->width, screen->height, 0x336699, screen);
    S_FlipScreen();
    std::vector<int> steps;
    // The game-time step per capture repeats 33, 33, 34, so every three captures add up to exactly
    // 100.
    for (int i = 0; i < 6; ++i) {
        P_CaptureScreen();
        steps.push_back(state->captureStep);
    }
    EXPECT_EQ(steps, (std::vector<int>{33, 33, 34, 33, 33, 34}));
    EXPECT_EQ(state->lastCaptureNumber, 13);
    std::vector<uint8_t> shot = folder.Read("shots/trevanscreen00008.tga");
    const D3DPRESENT_PARAMETERS& pp = g_RendererState->device->presentParams;
    // A shot is the whole back buffer at 4 bytes a pixel after the 18-byte header. Pixel (10,10)
    // sits at offset 18 + (10 x width + 10) x 4 and must hold the fill colour.
    ASSERT_EQ(shot.size(), 18u + pp.BackBufferWidth * pp.BackBufferHeight * 4);
    uint32_t v;
    std::memcpy(&v, shot.data() + 18 + (10 * pp.BackBufferWidth + 10) * 4, 4);
    EXPECT_EQ(v & 0xFFFFFF, 0x336699u);
    EXPECT_TRUE(folder.Exists("shots/trevanscreen00013.tga"));

    // A folder that is not there yet is made on the first capture.
    state->captureFolder = Qel_StrReassign(state->captureFolder, (folder.Path() + "/fresh").c_str());
    state->lastCaptureNumber = 0;
    P_CaptureScreen();
    EXPECT_TRUE(folder.Exists("fresh/trevanscreen00001.tga"));
}

// The first capture's look into the folder says only what went wrong: a
// folder not there yet (then made) or without a screenshot is no failure;
// one that cannot be read names its path on disk and the system's reason,
// as does the shot that cannot be written then.
TEST_F(ImageFiles, TheFirstCaptureLogsOnlyARealFailureOfItsFolder) {
    // There are three cases: a missing folder, a folder holding only notes.txt, and a plain file
    // standing where the folder should be. Only the last logs anything, giving each path twice,
    // once as given and once on disk.
    const struct {
        const char* name;
        const char* made;                // a file of that name made first ("" none, "/" a folder)
        const char* shot;                // the shot it leaves, "" none
        std::vector<const char*> lines;  // "{dir}" stands for the folder
    } cases[] = {
        {"missing", "", "missing/trevanscreen00001.tga", {}},
        {"empty", "/", "empty/trevanscreen00001.tga", {}},
        {"file",
         "x",
         "",
         {"Folder {dir} ({dir}): cannot list it: Not a directory\n",
          "File {dir}/trevanscreen00001.tga ({dir}/trevanscreen00001.tga): cannot open it for writing: Not a "
          "directory\n",
          "Error capturing frame 00001 to file {dir}/trevanscreen00001.tga\n"}},
    };
    EBM* screen = Qel_GetVideoSurface(0);
    Qel_RectFill(0, 0, screen->width, screen->height, 0x336699, screen);
    S_FlipScreen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = folder.Path() + "/" + c.name;
        // A made value of "/" creates the folder by writing notes.txt into it. Any other non-empty
        // made value writes a plain file named like the folder.
        if (std::string(c.made) == "/") folder.WriteBytes(std::string(c.name) + "/notes.txt", {1});
        else if (c.made[0]) folder.WriteBytes(c.name, {1});
        state->captureFolder = Qel_StrReassign(state->captureFolder, dir.c_str());
        state->lastCaptureNumber = 0;
        LogCapture log;
        P_CaptureScreen();
        // "error opening dir" must not appear in any case.
        EXPECT_FALSE(log.Contains("error opening dir")) << log.Text();
        if (c.lines.empty()) {
            EXPECT_FALSE(log.Contains("cannot")) << log.Text();
        }
        for (std::string line : c.lines) {
            // Every "{dir}" is replaced in a loop, because one expected line can hold up to four
            // of them.
            for (size_t at; (at = line.find("{dir}")) != std::string::npos;) line.replace(at, 5, dir);
            EXPECT_TRUE(log.Contains(line)) << line << log.Text();
        }
        if (c.shot[0]) {
            EXPECT_TRUE(folder.Exists(c.shot));
        }
    }
}

}  // namespace
