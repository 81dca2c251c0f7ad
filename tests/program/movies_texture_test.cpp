// A movie played by the movie module into a texture of the texture table, on
// the headless GL device, with its frames read back from the device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/display.h"
#include "base/ebm.h"
#include "base/texcache.h"
#include "platform/d3d9/internal.h"
#include "platform/dshow/seam.h"
#include "program/movies.h"
#include "render/device.h"
#include "support/gamefolder.h"
#include "support/script_run.h"
#include "support/soundfiles.h"
#include "support/syscall_runner.h"
#include "support/surfacesupport.h"
#include "support/videosupport.h"
#include "system/adapters.h"
#include "system/entry.h"
#include "system/movie.h"
#include "system/surfaces.h"
#include "system/video.h"
#include "tools/lib/media_fixtures.h"

namespace {

// Compares only the low three bytes, channel by channel, so the top byte never counts; for
// example, 0x00FF0000 and 0x00E80000 differ by 23 in one channel and pass a tolerance of 24.
bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)) > tolerance) return false;
    return true;
}

// Which fixture frame a pixel shows; -1 when none.
int FrameOf(uint32_t pixel) {
    // Tries the eight fixture colours in order and returns the first within 24 per channel, so a
    // pixel near two colours gets the lower number.
    for (int n = 0; n < 8; ++n)
        if (Near(pixel, Media_FrameColour(n), 24)) return n;
    return -1;
}

// SetUp writes movie file 00001.dat and puts the seam's clock under the test's hand; ConnectAMovie
// points the global texture table at the fixture's own table; TearDown shuts the module down,
// restores the globals and checks that no seam object is left.
class MovieModuleTextureTest : public VideoTestBase {
protected:
    void SetUp() override {
        VideoTestBase::SetUp();
        state->app = TestAppDescriptor();
        DShow_ResetSeam();
        DShow_Seam().manualClock = true;
        g_ApplicationRecord.active = 1;
        std::filesystem::create_directories(folder_.Path() + "/mov");
        std::string error;
        ASSERT_TRUE(Media_WriteMovie(folder_.Path() + "/mov/00001.dat", MediaMovieSpec{}, &error)) << error;
        // ConnectAMovie replaces these globals with table_, a member of this fixture, so they are
        // kept here and put back in TearDown.
        savedTable_ = TC_TextureTable;
        savedCount_ = g_TCNumberedCount;
    }
    void TearDown() override {
        // The module is shut down before the table it was connected to is restored and its bitmap
        // freed.
        MOV_Exit();
        TC_TextureTable = savedTable_;
        g_TCNumberedCount = savedCount_;
        if (bitmap_) FreeILBM(bitmap_);
        S_3DFreeLookupTextures();
        if (g_VideoRecord) Qel_CloseVideo(1);
        CloseVideo();
        // Every seam object made for the movie must be gone once the module and the video are
        // closed.
        EXPECT_EQ(DShow_LiveObjects(), 0);
        DShow_ResetSeam();
        VideoTestBase::TearDown();
    }

    // Texture 66 of a table of 100, an A8R8G8B8 texture, and movie 1 loaded
    // and connected to it.
    void ConnectAMovie() {
        // A story with one function that does nothing gives runner_ a module that the movie's end
        // can answer to.
        ASSERT_TRUE(runner_.Load("    end\n.func \"Nop\" need 8\n    c0\n    ret\n"));
        ASSERT_TRUE(OpenVideo(640, 480));
        bitmap_ = MakeArgbDeviceTexture(64, 48);
        ASSERT_NE(bitmap_, nullptr);
        table_[66].bitmap = bitmap_;
        TC_TextureTable = table_;
        g_TCNumberedCount = 100;
        ASSERT_NE(MOV_Init(), nullptr);
        // Movie number 1, the file SetUp wrote as 00001.dat, is loaded without sound.
        ASSERT_EQ(MOV_LoadMovie(0, 0, 1, MOVIE_NO_AUDIO), 1);
        ASSERT_EQ(MOV_ConnectMovieToTexture(1, 66), 1);
    }

    TempGameFolder folder_;
    StoryRunner runner_;
    EBM* bitmap_ = nullptr;
    TC_TextureEntry table_[100] = {};
    TC_TextureEntry* savedTable_ = nullptr;
    uint16_t savedCount_ = 0;
};

TEST_F(MovieModuleTextureTest, AMoviePlaysIntoItsTextureAndAnswersAtItsEnd) {
    ASSERT_NO_FATAL_FAILURE(ConnectAMovie());
    // Caller number 5 is what the single answer must carry once the movie ends.
    ASSERT_EQ(MOV_PlayMovieFrom(runner_.module(), 5, 1, 0, 0, 0, -1, -1, -1, 0), 1);
    std::vector<int> shown;
    // Each step moves the seam's clock on 40 ms; 200 steps cap the loop if the movie never ends.
    for (int i = 0; i < 200 && MOV_IsPlaying(1); ++i) {
        DShow_SeamAdvance(40);
        MOV_CheckFinished();
        // What GL holds: the memory copy is dropped and read back.
        static_cast<D3D9Surface*>(bitmap_->sys->surface)->memoryValid = false;
        int n = FrameOf(PixelAt(bitmap_, 32, 24));
        // Only changes are kept, so a frame seen over several steps counts once, and pixels
        // matching no colour are skipped.
        if (n >= 0 && (shown.empty() || shown.back() != n)) shown.push_back(n);
    }
    EXPECT_EQ(MOV_IsPlaying(1), 0);
    ASSERT_GE(shown.size(), 20u);
    // The frames must follow one another and wrap after 7, as in 6, 7, 0, 1; a skipped frame fails
    // here.
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], (shown[i - 1] + 1) % 8) << i;
    ASSERT_EQ(runner_.answers.size(), 1u);
    EXPECT_EQ(runner_.answers[0].callerNumber, 5u);
    EXPECT_EQ(runner_.answers[0].n, 1);
}

// A texture whose picture could not be loaded holds the dummy that every such
// texture shares: no movie plays into it, and the movie ends at once.
TEST_F(MovieModuleTextureTest, AMovieNeverPlaysIntoADummy) {
    ASSERT_NO_FATAL_FAILURE(ConnectAMovie());
    bitmap_->flags |= EBM_DUMMY;
    // The dummy's pixel before playing is the baseline that must still hold after the movie ends.
    const uint32_t before = PixelAt(bitmap_, 32, 24);
    ASSERT_EQ(MOV_PlayMovieFrom(runner_.module(), 5, 1, 0, 0, 0, -1, -1, -1, 0), 1);
    // Ten steps are enough here, because a movie that cannot play into a dummy ends at once.
    for (int i = 0; i < 10 && MOV_IsPlaying(1); ++i) {
        DShow_SeamAdvance(40);
        MOV_CheckFinished();
    }
    EXPECT_EQ(MOV_IsPlaying(1), 0);
    static_cast<D3D9Surface*>(bitmap_->sys->surface)->memoryValid = false;
    EXPECT_EQ(PixelAt(bitmap_, 32, 24), before);
    ASSERT_EQ(runner_.answers.size(), 1u);
    EXPECT_EQ(runner_.answers[0].n, 1);
}

}  // namespace

namespace {

// The volume call on a real movie stream: 0..255 in hundredths of a decibel.
class MovieModuleVolumeTest : public SoundFixture {};

TEST_F(MovieModuleVolumeTest, VolumeReachesTheStreamInHundredthsOfADecibel) {
    TempGameFolder folder;
    sys_.app = TestAppDescriptor();
    DShow_ResetSeam();
    DShow_Seam().manualClock = true;
    // With recording on, the seam keeps each call as text, and the last one is compared below.
    DShow_Seam().record = true;
    g_ApplicationRecord.active = 1;
    std::string error;
    std::filesystem::create_directories(folder.Path() + "/mov");
    ASSERT_TRUE(Media_WriteMovie(folder.Path() + "/mov/00004.dat", MediaMovieSpec{}, &error)) << error;
    ASSERT_TRUE(StartSound());
    StoryRunner runner;
    ASSERT_TRUE(runner.Load("    end\n.func \"Nop\" need 8\n    c0\n    ret\n"));
    ASSERT_NE(MOV_Init(), nullptr);
    ASSERT_EQ(MOV_LoadMovie(0, 0, 4, 0), 1);
    const struct {
        int32_t volume;
        const char* call;
    } cases[] = {{128, "put_Volume -2500"}, {0, "put_Volume -5000"}, {255, "put_Volume -20"}};
    for (const auto& c : cases) {
        SysCallRunner caller(runner.ctx());
        ScriptValue args[2] = {SysCallRunner::Int(4), SysCallRunner::Int(c.volume)};
        // Call 8 takes the movie number and the volume, and it answers 1 in callResult.
        MOV_SysCall(runner.module(), caller.task(), 8, 2, args);
        EXPECT_EQ(caller.task()->callResult.i, 1);
        EXPECT_EQ(DShow_Seam().calls.back(), c.call);
    }
    MOV_Exit();
    EXPECT_EQ(DShow_LiveObjects(), 0);
    DShow_ResetSeam();
}

}  // namespace
