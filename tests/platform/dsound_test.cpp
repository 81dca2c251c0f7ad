/*
 * Tests the DirectSound layer by rendering its mixed output through a loopback at 22050 Hz and
 * measuring per-channel peaks, or by reading the source and listener state the library exposes.
 * Each test starts from a reset seam and a device at priority level. Make creates a 16-bit PCM
 * buffer, fills it through Lock and Unlock and tracks it in buffers_. TearDown releases those
 * buffers before the device, expecting the device's count to reach zero and no live objects to
 * remain.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/dsound/mci.h"
#include "platform/dsound/seam.h"

namespace {

constexpr uint32_t kRate = 22050;

// Peak of each output channel over a rendered block.
struct Peaks {
    int left = 0, right = 0;
};
// Renders frames stereo frames of interleaved 16-bit output and returns the largest absolute
// sample on each side. The vector starts zeroed, so a failed render yields peaks of 0 as well as a
// non-fatal failure.
Peaks Render(int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
    EXPECT_TRUE(DSound_SeamRender(out.data(), frames));
    Peaks p;
    for (int i = 0; i < frames; ++i) {
        // The sample is widened to int before abs so that -32768 does not overflow.
        p.left = std::max(p.left, std::abs(static_cast<int>(out[2 * i])));
        p.right = std::max(p.right, std::abs(static_cast<int>(out[2 * i + 1])));
    }
    return p;
}

class DSoundTest : public testing::Test {
protected:
    void SetUp() override {
        DSound_ResetSeam();
        DSound_Seam().loopback = true;
        DSound_Seam().loopbackRate = kRate;
        ASSERT_EQ(DirectSoundCreate8(nullptr, &ds_, nullptr), DS_OK);
        ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    }
    void TearDown() override {
        for (IDirectSoundBuffer8* b : buffers_) b->Release();
        if (ds_) {
            EXPECT_EQ(ds_->Release(), 0u);
        }
        EXPECT_EQ(DSound_LiveObjects(), 0);
        DSound_ResetSeam();
    }
    // Creates a 16-bit PCM buffer at kRate, e.g. mono gives 44100 bytes per second and 2-byte
    // blocks, then copies bytes in. Locking the whole buffer from 0 gives a single region, so only
    // p1 is filled. A failed creation returns null without being tracked.
    IDirectSoundBuffer8* Make(DWORD flags, const std::vector<uint8_t>& bytes, uint16_t channels = 1) {
        WAVEFORMATEX f{
            WAVE_FORMAT_PCM, channels, kRate, kRate * 2u * channels, static_cast<uint16_t>(2 * channels), 16, 0};
        DSBUFFERDESC d{sizeof(DSBUFFERDESC), flags, static_cast<DWORD>(bytes.size()), 0, &f, {}};
        IDirectSoundBuffer8* b = nullptr;
        EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        if (!b) return nullptr;
        void *p1, *p2;
        DWORD n1, n2;
        EXPECT_EQ(b->Lock(0, static_cast<DWORD>(bytes.size()), &p1, &n1, &p2, &n2, 0), DS_OK);
        std::memcpy(p1, bytes.data(), n1);
        EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
        buffers_.push_back(b);
        return b;
    }
    // Builds a square wave of 16-bit samples at plus or minus amp that flips sign every 25
    // samples: a 50-sample period, 441 Hz at 22050 Hz.
    static std::vector<uint8_t> Square(size_t samples, int16_t amp) {
        std::vector<uint8_t> v(samples * 2);
        for (size_t i = 0; i < samples; ++i) {
            int16_t s = (i / 25) % 2 ? amp : static_cast<int16_t>(-amp);
            std::memcpy(&v[2 * i], &s, 2);
        }
        return v;
    }
    IDirectSound8* ds_ = nullptr;
    std::vector<IDirectSoundBuffer8*> buffers_;
};

// A static buffer with volume, pan and frequency control and no 3D.
constexpr DWORD k2D = DSBCAPS_STATIC | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_CTRLFREQUENCY;

TEST_F(DSoundTest, VolumeAndPanShapeWhatIsHeard) {
    IDirectSoundBuffer8* b = Make(k2D, Square(kRate, 16000));
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // 2205 frames is a tenth of a second at kRate.
    Peaks centre = Render(2205);
    EXPECT_GT(centre.left, 3000);
    EXPECT_NEAR(centre.left, centre.right, centre.left / 10);

    ASSERT_EQ(b->SetVolume(-2000), DS_OK);  // −20 dB: a tenth
    Render(1024);                           // let the gain settle
    Peaks quiet = Render(2205);
    // The tolerance is 4% of the centre peak.
    EXPECT_NEAR(quiet.left, centre.left / 10, centre.left / 25);

    ASSERT_EQ(b->SetVolume(0), DS_OK);
    ASSERT_EQ(b->SetPan(DSBPAN_LEFT), DS_OK);
    Render(1024);
    Peaks left = Render(2205);
    // Hard left is louder on the left than centre, so panning moves the sound and does not only
    // mute the right side.
    EXPECT_GT(left.left, centre.left);
    EXPECT_LT(left.right, left.left / 20);

    // Volume above 0 and pan above 10000 are out of range.
    EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
    EXPECT_EQ(b->SetPan(10001), DSERR_INVALIDPARAM);
    ASSERT_EQ(b->Stop(), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(b->GetStatus(&status), DS_OK);
    EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
}

// What reaches the device (and the multimedia library) is kept only while a
// test asks for it: a game's 3D sounds send their places in every frame.
TEST_F(DSoundTest, TheSeamsKeepWhatReachedThemOnlyWhileATestAsks) {
    IDirectSoundBuffer8* b = Make(k2D, Square(64, 1000));
    ASSERT_NE(b, nullptr);
    // The same calls run with recording off, then on; only the second round leaves one SetVolume
    // and one multimedia call.
    for (const bool record : {false, true}) {
        DSound_Seam().record = Mci_Seam().record = record;
        ASSERT_EQ(b->SetVolume(-600), DS_OK);
        midiOutSetVolume(nullptr, 0xc8c8c8c8);
        EXPECT_EQ(DSound_SeamCalls("SetVolume").size(), record ? 1u : 0u);
        EXPECT_EQ(Mci_Seam().calls.size(), record ? 1u : 0u);
    }
}

TEST_F(DSoundTest, PrimaryVolumeIsTheListenerGain) {
    DSBUFFERDESC d{
        sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0, 0, nullptr, {}};
    IDirectSoundBuffer8* primary = nullptr;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
    buffers_.push_back(primary);
    ASSERT_EQ(primary->SetVolume(-600), DS_OK);
    // -600 is in hundredths of a decibel, so -6 dB gives a gain of 10^(-6/20) = 10^-0.3, about
    // 0.501.
    EXPECT_NEAR(DSound_ListenerState().gain, std::pow(10.0f, -0.3f), 1e-5);
    // The minimum volume maps to exact silence and -2000 (-20 dB) maps to 0.1.
    EXPECT_FLOAT_EQ(DS_VolumeToGain(DSBVOLUME_MIN), 0.0f);
    EXPECT_FLOAT_EQ(DS_VolumeToGain(-2000), 0.1f);
}

TEST_F(DSoundTest, StreamingBufferPlaysFromItsRingAndKeepsItsPosition) {
    // 22050 samples of 2 bytes: 44100 bytes.
    size_t bytes = kRate * 2;  // one second
    IDirectSoundBuffer8* b = Make(DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME, Square(kRate, 12000));
    DWORD play = 1, write = 1;
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    EXPECT_EQ(play, 0u);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    EXPECT_GT(Render(kRate / 4).left, 3000);  // a quarter second
    ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
    // A quarter second in, the play cursor should sit near 11025 bytes, within 1102.5.
    EXPECT_NEAR(static_cast<double>(play), bytes / 4.0, bytes / 40.0);
    // Distance from play forward to write around the ring, e.g. play 11025 and write 12000 give
    // 975; it must be positive.
    EXPECT_GT((write + bytes - play) % bytes, 0u);  // written ahead of the play cursor

    // Rewriting the region ahead of the write cursor is heard.
    void *p1, *p2;
    DWORD n1, n2;
    // Half a second of silence from the write cursor. The lock may wrap past the end, giving a
    // second region in p2.
    ASSERT_EQ(b->Lock(write, static_cast<DWORD>(bytes / 2), &p1, &n1, &p2, &n2, 0), DS_OK);
    std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
    Render(kRate / 4);  // past the data queued before the write
    EXPECT_LT(Render(kRate / 10).left, 100);

    ASSERT_EQ(b->Stop(), DS_OK);
    DWORD stopped = 0;
    b->GetCurrentPosition(&stopped, nullptr);
    Render(kRate / 10);
    DWORD later = 0;
    b->GetCurrentPosition(&later, nullptr);
    // While stopped, the play cursor does not move as more output renders.
    EXPECT_EQ(stopped, later);
}

TEST_F(DSoundTest, ThreeDSettingsWaitForTheCommit) {
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, {}};
    IDirectSoundBuffer8* primary = nullptr;
    ASSERT_EQ(ds_->CreateSoundBuffer(&d, &primary, nullptr), DS_OK);
    buffers_.push_back(primary);
    void* p = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &p), DS_OK);
    auto* listener = static_cast<IDirectSound3DListener8*>(p);
    IDirectSoundBuffer8* b = Make(DSBCAPS_STATIC | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, Square(2000, 1000));
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, &p), DS_OK);
    auto* b3 = static_cast<IDirectSound3DBuffer8*>(p);
    // A 3D buffer offers no pan control.
    EXPECT_EQ(b->SetPan(0), DSERR_CONTROLUNAVAIL);

    ASSERT_EQ(b3->SetPosition(1, 2, 3, DS3D_DEFERRED), DS_OK);
    ASSERT_EQ(listener->SetRolloffFactor(2.0f, DS3D_DEFERRED), DS_OK);
    // Deferred position and rolloff do not reach the source until CommitDeferredSettings.
    EXPECT_FLOAT_EQ(DSound_SourceState(b).position[2], 0.0f);
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    DSoundSourceState s = DSound_SourceState(b);
    // The stored z coordinate is negated, so 3 becomes -3.
    EXPECT_FLOAT_EQ(s.position[2], -3.0f);
    EXPECT_FLOAT_EQ(s.rolloff, 2.0f);
    ASSERT_EQ(b3->SetMinDistance(5.0f, DS3D_IMMEDIATE), DS_OK);
    // An immediate setting applies at once; the minimum distance appears as the source's reference
    // distance.
    EXPECT_FLOAT_EQ(DSound_SourceState(b).referenceDistance, 5.0f);
    // An inside cone angle of 400 degrees exceeds a full circle.
    EXPECT_EQ(b3->SetConeAngles(400, 10, DS3D_IMMEDIATE), DSERR_INVALIDPARAM);

    // The 3D interface counts on its own; the seam can report leftover references.
    DSound_Seam().releaseExtraRefs = 0;
    // Each 3D interface's own count drops to zero on its first release.
    EXPECT_EQ(b3->Release(), 0u);
    EXPECT_EQ(listener->Release(), 0u);
}

TEST_F(DSoundTest, RefusedBuffersAndObjectsByClassId) {
    WAVEFORMATEX stereo{WAVE_FORMAT_PCM, 2, kRate, kRate * 4, 4, 16, 0};
    DSBUFFERDESC d{sizeof(DSBUFFERDESC), DSBCAPS_STATIC | DSBCAPS_CTRL3D, 64, 0, &stereo, {}};
    IDirectSoundBuffer8* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);  // 3D needs mono
    WAVEFORMATEX bits24{WAVE_FORMAT_PCM, 1, kRate, kRate * 3, 3, 24, 0};
    d = DSBUFFERDESC{sizeof(DSBUFFERDESC), DSBCAPS_STATIC, 64, 0, &bits24, {}};
    // 24-bit PCM is refused as a bad format, not as an invalid parameter.
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_BADFORMAT);
    d.dwBufferBytes = 0;
    // A buffer of zero bytes is refused.
    EXPECT_EQ(ds_->CreateSoundBuffer(&d, &b, nullptr), DSERR_INVALIDPARAM);

    void* obj = nullptr;
    DSound_RegisterClasses();
    ASSERT_EQ(CoCreateInstance(CLSID_EAXDirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, &obj), DS_OK);
    auto* eax = static_cast<IDirectSound8*>(obj);
    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    // Created through COM, the device needs Initialize before GetCaps works, and a second
    // Initialize is refused.
    EXPECT_EQ(eax->GetCaps(&caps), DSERR_UNINITIALIZED);
    ASSERT_EQ(eax->Initialize(nullptr), DS_OK);
    EXPECT_EQ(eax->Initialize(nullptr), DSERR_ALREADYINITIALIZED);
    EXPECT_EQ(eax->GetCaps(&caps), DS_OK);
    EXPECT_TRUE(caps.dwFlags & DSCAPS_SECONDARY16BIT);
    EXPECT_EQ(eax->Release(), 0u);

    // With failEAXClass set, the EAX class id is reported as not available.
    DSound_Seam().failEAXClass = true;
    EXPECT_EQ(CoCreateInstance(CLSID_EAXDirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, &obj),
              DSERR_CLASSNOTAVAILABLE);
}

}  // namespace
