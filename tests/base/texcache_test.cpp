// The texture cache: ids by name and number, growth of the table, loading on
// the GL device with holder counts, flushing and freeing, material matching,
// and the bundler scripts written under the user data folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/display.h"
#include "base/ebm.h"
#include "base/imagefiles.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/table.h"
#include "base/texcache.h"
#include "render/device.h"
#include "render/pixelformat.h"
#include "support/gamefolder.h"
#include "support/imagefixtures.h"
#include "support/logcapture.h"
#include "support/videosupport.h"
#include "system/adapters.h"
#include "system/settings.h"
#include "system/surfaces.h"
#include "system/userpaths.h"
#include "system/video.h"

namespace {

// A table of the given counts, freed afterwards.
class TextureTable : public testing::Test {
protected:
    // With 20 numbered slots and no names, the first name added takes id 20; TC_AllocTextureTable
    // gives a false value when the table is made.
    void SetUp() override {
        g_TCNumberedCount = 20;
        g_TCNamedCount = 0;
        ASSERT_FALSE(TC_AllocTextureTable());
    }
    // Clears the counts and the info pointer as well as freeing, so the next test does not start
    // with names from this one or a pointer into a vector that no longer exists.
    void TearDown() override {
        TC_FreeTextureTables();
        g_TCNumberedCount = g_TCNamedCount = 0;
        g_TCTextureInfo = nullptr;
        g_TCTextureInfoCount = 0;
    }
};

TEST_F(TextureTable, NamesAndNumbersGiveIds) {
    uint32_t ship = TC_GetTextureIdByName("ship.TGA");
    EXPECT_EQ(ship, 20u);
    EXPECT_EQ(TC_GetTextureIdByName("SHIP"), ship);
    EXPECT_STREQ(TC_GetTextureName(static_cast<int>(ship)), "ship");
    for (const char* none : {"", "0", "NULL", "Null", "null"}) EXPECT_EQ(TC_GetTextureIdByName(none), 0u) << none;
    EXPECT_EQ(TC_GetTextureIdByName("12"), 12u);
    EXPECT_EQ(TC_GetTextureIdByName("12.dds"), 12u);
    EXPECT_EQ(g_TCNamedCount, 1);
    // Short names are names like any other.
    uint32_t ab = TC_GetTextureIdByName("ab");
    // The next name takes the next id; a leading dot is kept, so ".x" is stored as ".x" at id 22.
    EXPECT_EQ(ab, 21u);
    EXPECT_EQ(TC_GetTextureIdByName(".x"), 22u);
    EXPECT_STREQ(TC_GetTextureName(22), ".x");
    // A numbered id gives its number as text; id 0 and an id past the table give an empty string.
    EXPECT_STREQ(TC_GetTextureName(7), "7");
    EXPECT_STREQ(TC_GetTextureName(0), "");
    EXPECT_STREQ(TC_GetTextureName(500), "");
}

// Each new name takes the id after the last, 20 + i, while the table grows past its first size;
// the lookup of "FIRST" shows the first entry kept its id through the growth.
TEST_F(TextureTable, TheThousandthNameGrowsTheTableAndKeepsEarlierIds) {
    uint32_t first = TC_GetTextureIdByName("first");
    for (int i = 1; i < 1500; ++i) {
        std::string name = "tex" + std::to_string(i);
        ASSERT_EQ(TC_GetTextureIdByName(name.c_str()), 20u + i);
    }
    EXPECT_EQ(g_TCNamedCount, 1500);
    EXPECT_EQ(TC_GetTextureIdByName("FIRST"), first);
    EXPECT_STREQ(TC_GetTextureName(20 + 1499), "tex1499");
    TC_SetTextureFlags(20 + 1499, 0x80000);
    EXPECT_EQ(TC_GetTextureFlags(20 + 1499), 0x80000u);
    // Flags of an id past the table read as 0 and do not fail.
    EXPECT_EQ(TC_GetTextureFlags(99999), 0u);
}

// Record 0 is left empty; 0 is also the result when nothing matches. Records 1 and 2 share texture
// 5 and differ only in colour, so the colour picks between them; record 3 has texture 6 for the
// bumpmap case.
TEST_F(TextureTable, InfoRecordsPickTheClosestMaterial) {
    std::vector<TC_TextureInfo> info(4);
    // Colour 2 (byte 6 of the record) weighs most.
    auto set = [&](int i, uint8_t r, uint8_t g, uint8_t b, int16_t texture, uint32_t flags) {
        info[i] = {};
        info[i].colour[1][0] = r;
        info[i].colour[1][1] = g;
        info[i].colour[1][2] = b;
        info[i].textureNumber = texture;
        info[i].opacity = 255;
        info[i].flags = flags;
    };
    set(1, 200, 10, 10, 5, 0);
    set(2, 10, 10, 200, 5, 0);
    set(3, 10, 10, 200, 6, 0x800118);
    g_TCTextureInfo = info.data();
    g_TCTextureInfoCount = 4;
    // The number after the colours is the texture number, as the log line for the body with 9
    // shows; the fifth is the bumpmap id that the warning compares.
    TC_BodyMaterial blue{{{20, 20, 190}, {0, 0, 0}, {0, 0, 0}}, 100, 5, 0, 0, 0};
    EXPECT_EQ(TC_FindBodyMaterial(&blue), 2);
    TC_BodyMaterial red{{{190, 0, 0}, {0, 0, 0}, {0, 0, 0}}, 50, 5, 0, 0, 0};
    EXPECT_EQ(TC_FindBodyMaterial(&red), 1);
    // A match also writes into the body: after matching record 1 the body's flags have bit 0x4
    // set.
    EXPECT_EQ(red.flags & 0x4, 0x4u);
    LogCapture log;
    TC_BodyMaterial other{{}, 100, 9, 0, 0, 0};
    EXPECT_EQ(TC_FindBodyMaterial(&other), 0);
    EXPECT_TRUE(log.Contains("couldnt find any material for a body. Texture: 9\n"));
    TC_BodyMaterial bumped{{}, 100, 6, 0, 4, 0};
    TC_FindBodyMaterial(&bumped);
    EXPECT_TRUE(log.Contains("Warning: Texture ID 6 matches but Bumpmap ID (0 != 4) doesn't match!\n"));
    // An info record's flags join the entry's.
    TC_SetTextureFlags(3, 0x8000);
    // Only the record's bits inside TC_INFO_FLAG_MASK reach the flags read back.
    EXPECT_EQ(TC_GetTextureFlags(3), 0x8000u | (0x800118u & TC_INFO_FLAG_MASK));
}

// Record 1 has its file on disk and gets a line with its width, height and format; record 2 has
// texture 6 with no file, so it is logged and left out of the script.
TEST_F(TextureTable, BundlerScriptsAreWrittenUnderTheUserDataFolder) {
    TempGameFolder folder;
    GeneralSession session({"-generaterdf"});
    Qel_ForgetUserDataDir();
    folder.WriteBytes("tex/true/5.tga", {1});
    std::vector<TC_TextureInfo> info(3);
    info[1].textureNumber = 5;
    info[1].flags = 0x200000;
    info[1].width = 64, info[1].height = 32;
    info[2].textureNumber = 6;
    g_TCTextureInfo = info.data();
    g_TCTextureInfoCount = 3;
    LogCapture log;
    TC_GenerateRDF();
    EXPECT_TRUE(log.Contains("TC_GenerateRDF() Can't find texture file 6\n"));
    char* user = Qel_GetUserDataDir();
    // The script path is built with backslashes and turned into a disk path by Qel_DiskPath; both
    // this path and the user folder string must be freed with Qel_StrFree.
    char* disk = Qel_DiskPath((std::string(user) + "\\console_mastering\\xpr\\tex\\tex.rdf").c_str());
    FILE* f = std::fopen(disk, "r");
    ASSERT_NE(f, nullptr) << disk;
    std::string text(4096, 0);
    // Reads at most 4096 bytes and trims the string to the count actually read.
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    EXPECT_NE(text.find("Texture tex5 { Source tex\\true\\5.tga Format D3DFMT_DXT5 Levels 0 Width 64 Height 32 }\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("tex6"), std::string::npos);
    Qel_StrFree(disk);
    Qel_StrFree(user);
}

// Textures loaded on the device.
class TextureLoading : public VideoTestBase {
protected:
    // Both opaque and alpha formats map to A8R8G8B8. With 4 numbered slots the first name gets id
    // 4, which the log lines below show. Info record 1 describes numbered texture 1, whose file is
    // tex/true/1.tga; "crate" loads from textures/crate.tga.
    void SetUp() override {
        VideoTestBase::SetUp();
        S_InitSystemSettings();
        ASSERT_TRUE(OpenVideo(1024, 768));
        S3D_EbmGetPixelFormatFromDPF(&argb_, D3DFMT_A8R8G8B8);
        g_TCTextureFormats = Qel_TableCreate();
        Qel_TableSet(g_TCTextureFormats, TC_FORMAT_OPAQUE, reinterpret_cast<uintptr_t>(&argb_));
        Qel_TableSet(g_TCTextureFormats, TC_FORMAT_ALPHA, reinterpret_cast<uintptr_t>(&argb_));
        g_TCNumberedCount = 4;
        g_TCNamedCount = 0;
        ASSERT_FALSE(TC_AllocTextureTable());
        info_.resize(4);
        info_[1].textureNumber = 1;
        info_[1].opacity = 255;
        g_TCTextureInfo = info_.data();
        g_TCTextureInfoCount = 4;
        folder_.WriteBytes("textures/crate.tga", Tga({.width = 8, .height = 8}, std::vector<uint32_t>(64, 0xFF808000)));
        folder_.WriteBytes("tex/true/1.tga", Tga({.width = 4, .height = 4}, std::vector<uint32_t>(16, 0xFF0000FF)));
    }
    // Undoes SetUp in reverse order: textures are freed before the format table and while the
    // video is still open.
    void TearDown() override {
        TC_FreeTextureTables();
        Qel_TableFree(g_TCTextureFormats);
        g_TCTextureFormats = nullptr;
        g_TCTextureInfo = nullptr;
        g_TCTextureInfoCount = 0;
        g_TCNumberedCount = g_TCNamedCount = 0;
        S_3DFreeLookupTextures();
        CloseVideo();
        VideoTestBase::TearDown();
    }
    TempGameFolder folder_;
    TextureBitmapFormat argb_{};
    std::vector<TC_TextureInfo> info_;
};

// TC_AddTextureRef loads on the first call and returns the same bitmap after, counting one holder
// per call; a flush keeps entries with holders and frees the rest.
TEST_F(TextureLoading, HeldTexturesSurviveAFlushAndUnheldOnesGo) {
    int crate = static_cast<int>(TC_GetTextureIdByName("crate"));
    EBM* b = TC_AddTextureRef(crate);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->width, 8);
    EXPECT_EQ(TC_AddTextureRef(crate), b);
    EXPECT_EQ(TC_TextureTable[crate].refCount, 2u);
    TC_ReleaseTexture(crate);
    {
        LogCapture log;
        TC_MemoryFlush();
        EXPECT_TRUE(log.Contains("Keep tex 4 ref=1 size=8x8 pack=0\n"));
        EXPECT_TRUE(log.Contains("TC_MemoryFlush() freed 0 of 1 loaded textures\n"));
    }
    EXPECT_EQ(TC_GetTextureEBM(crate, 0), b);
    TC_ReleaseTexture(crate);
    TC_ReleaseTexture(crate);  // at 0 already: the count stays 0
    EXPECT_EQ(TC_TextureTable[crate].refCount, 0u);
    {
        LogCapture log;
        TC_MemoryFlush();
        EXPECT_TRUE(log.Contains("Free tex 4 ref=0 size=8x8 pack=0\n"));
        EXPECT_TRUE(log.Contains("TC_MemoryFlush() freed 1 of 1 loaded textures\n"));
    }
    EXPECT_EQ(TC_TextureTable[crate].bitmap, nullptr);
    // Loaded again on demand.
    EXPECT_NE(TC_GetLoadedTexture(crate), nullptr);
}

// Records 2 and 3 are empty, so id 2 has no texture number.
TEST_F(TextureLoading, NumberedTexturesAndAutofreeing) {
    EBM* one = TC_AddTextureRef(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->width, 4);
    EXPECT_NE(one->flags & EBM_COMPRESSED, 0u);  // file textures load as DXT1 unless told
    // A numbered id whose info record has no texture loads nothing.
    {
        LogCapture log;
        EXPECT_EQ(TC_GetTextureEBM(2, 3), nullptr);
        EXPECT_EQ(log.Text(), "");
    }
    EXPECT_EQ(TC_ReloadTexture(2), 0);
    // TC_ReloadTexture gives 1 for -1 and 0 for an id with nothing to load.
    EXPECT_EQ(TC_ReloadTexture(-1), 1);
    int plain = static_cast<int>(TC_GetTextureIdByName("crate"));
    // With these flags the crate loads uncompressed, and TC_AUTOFREE drops the bitmap as soon as
    // the last holder releases it.
    TC_SetTextureFlags(plain, TC_AUTOFREE | 0x100);
    EBM* crate = TC_AddTextureRef(plain);
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->flags & EBM_COMPRESSED, 0u);
    LogCapture log;
    TC_ReleaseTexture(plain);
    EXPECT_TRUE(log.Contains("Autofreeing texture 4 [crate]\n"));
    EXPECT_EQ(TC_TextureTable[plain].bitmap, nullptr);
    int missing = static_cast<int>(TC_GetTextureIdByName("missing"));
    EXPECT_EQ(TC_GetTextureEBM(missing, 7), nullptr);
    EXPECT_TRUE(log.Contains("TC_GetTextureEBM(missing(5),7) Error loading texture original\n"));
    int gone = static_cast<int>(TC_GetTextureIdByName("gone"));
    EXPECT_EQ(TC_ReloadTexture(gone), 0);
    EXPECT_TRUE(log.Contains("Error reloading texture gone(6).\n"));
    // TC_ReleaseAllTextures frees every bitmap and zeroes the count, even for id 1, which still
    // had one holder.
    TC_ReleaseAllTextures();
    EXPECT_EQ(TC_TextureTable[1].bitmap, nullptr);
    EXPECT_EQ(TC_TextureTable[1].refCount, 0u);
}

// Counts occurrences of line in text; each search starts one past the last match, so overlapping
// matches are counted too.
size_t Count(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// The renderer asks for a texture without a bitmap again every frame: a
// missing file is retried each time but said once, until it loads; a later
// failure is said again.
TEST_F(TextureLoading, AMissingTextureIsSaidOnceAndStillRetried) {
    // The backslash path in the warning is built from the name; id 4 is the first named id with
    // four numbered slots.
    const int id = static_cast<int>(TC_GetTextureIdByName("absent"));
    const std::string warning = "WARNING: Unable to load texture textures\\absent, using dummy texture \n";
    {
        LogCapture log;
        for (int frame = 0; frame < 5; ++frame) {
            EXPECT_EQ(TC_ReloadTexture(id), 0);
            EXPECT_EQ(TC_GetTextureEBM(id, 0), nullptr);
        }
        // Five rounds of reload and fetch give one warning and one reload error, and the fetch
        // does not add its own error.
        EXPECT_EQ(Count(log.Text(), warning), 1u) << log.Text();
        EXPECT_EQ(Count(log.Text(), "Error reloading texture absent(4).\n"), 1u) << log.Text();
        EXPECT_FALSE(log.Contains("Error loading texture original")) << log.Text();
        EXPECT_TRUE(TC_LoadFailed(id));
    }
    folder_.WriteBytes("textures/absent.tga", Tga({.width = 2, .height = 2}, std::vector<uint32_t>(4, 0xFF00FF00)));
    // Once the file exists the reload gives 1 and the failed mark is cleared.
    EXPECT_EQ(TC_ReloadTexture(id), 1);
    EXPECT_FALSE(TC_LoadFailed(id));
    // The flush frees the bitmap, as nothing holds it, so the reloads below must read the removed
    // file again.
    TC_MemoryFlush();
    std::remove((folder_.Path() + "/textures/absent.tga").c_str());
    LogCapture log;
    EXPECT_EQ(TC_ReloadTexture(id), 0);
    EXPECT_EQ(TC_ReloadTexture(id), 0);
    // The earlier success reset the once-only warning, so the new failure is said once more, and
    // only once over two reloads.
    EXPECT_EQ(Count(log.Text(), warning), 1u) << log.Text();
}

}  // namespace
