/*
 * Drives the sound module against a DirectSound seam and a Win32 memory seam, whose failure
 * switches and recorded call strings let each test force one start-up or playback step to fail and
 * then check the logged text, returned codes and freed buffers. TestSample wraps a generated
 * square-wave WAV in a QelSample record so the start calls can take it with the address operator.
 * Tests that need a running device call StartSound() first; channel tests then start effects, read
 * S_SoundChannels, and inspect the seam's source and listener state. The conversion and
 * preset-table tests call plain functions and need no device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "base/memory.h"
#include "base/sample.h"
#include "platform/dsound/seam.h"
#include "platform/win32/memory.h"
#include "support/logcapture.h"
#include "support/soundfiles.h"
#include "system/sound.h"
#include "system/window.h"

namespace {

// A sample record over a loaded descriptor, as the game-sound module keeps one.
struct TestSample {
    // Zero-initialised so that any field the constructor leaves unset starts at zero.
    QelSample record{};
    // Builds a WAV of bytes/2 16-bit samples at the given rate and loads it, with the 3D
    // descriptor flag when asked. The record's flags, data and length are then copied from the
    // descriptor, so a large descriptor also marks the record large.
    explicit TestSample(bool is3D, size_t bytes = 2000, uint32_t rate = 22050) {
        WavSpec spec;
        spec.rate = rate;
        spec.data = Square16(bytes / 2, 8000, 50);
        std::vector<uint8_t> wav = MakeWav(spec);
        record.descriptor = Qel_LoadSample(wav.data(), static_cast<uint32_t>(wav.size()), is3D ? QEL_SAMPLEDESC_3D : 0);
        record.flags = QEL_SAMPLE_HAS_DESC;
        if (record.descriptor->flags & QEL_SAMPLEDESC_LARGE) record.flags |= QEL_SAMPLE_LARGE;
        record.frequency = rate;
        record.volume = 255;
        record.data = record.descriptor->data;
        record.length = record.descriptor->length;
    }
    // Frees the descriptor, which also frees any channel still holding it, as the last test relies
    // on.
    ~TestSample() { Qel_FreeSampleDesc(record.descriptor); }
    // Overloaded so that &sample yields the QelSample record the sound calls expect, not the
    // wrapper; &*ptr does the same through a pointer.
    QelSample* operator&() { return &record; }
};

class SoundTest : public SoundFixture {};

TEST_F(SoundTest, StartsWithListenerAndMainVolume) {
    ASSERT_TRUE(StartSound());
    EXPECT_EQ(g_SoundState->flags, SOUND_FLAG_RUNNING | SOUND_FLAG_DS_CREATED);
    EXPECT_EQ(g_SoundState->volume, 255u);
    EXPECT_NE(S_SoundDevice.primary, nullptr);
    ASSERT_NE(S_SoundDevice.listener, nullptr);
    DSoundListenerState l = DSound_ListenerState();
    // Gains are millibels turned into linear amplitude as 10^(mB/2000), the form used by every
    // gain check below.
    EXPECT_NEAR(l.gain, std::pow(10.0f, -6.0f / 2000.0f), 1e-5);  // 6 × 255 − 1536 = −6
    EXPECT_FLOAT_EQ(l.dopplerFactor, 1.0f);
    // 343.3 divided by the 0.001 distance factor gives 343300 units per second.
    EXPECT_NEAR(l.speedOfSound, 343300.0f, 1.0f);  // distance factor 0.001
    EXPECT_EQ(DSound_SeamCalls("SetFormat"), (std::vector<std::string>{"SetFormat #1 2 44100 16"}));
    EXPECT_EQ(DSound_SeamCalls("Listener SetRolloffFactor"),
              (std::vector<std::string>{"Listener SetRolloffFactor 1.5 deferred"}));
    EXPECT_EQ(DSound_SeamCalls("Commit").size(), 1u);
    // Start-up installs this window link; S_CloseAudio clears it again.
    EXPECT_EQ(S_WindowLinks.cdTrackDone != nullptr, true);
}

struct StartCase {
    const char* name;
    // Arms one failure switch on the seam before S_InitDS3D runs.
    void (*setup)(DSoundSeam&);
    bool record;  // S_InitDS3D gives a record
    bool device;  // and keeps a device
    // A substring that must appear somewhere in the captured log.
    const char* logLine;
};

class SoundStartFailures : public SoundFixture, public testing::WithParamInterface<StartCase> {};

// A missing record must leave g_SoundState null; a record without a device must have its running
// and off bits cleared, so later calls treat sound as absent.
TEST_P(SoundStartFailures, SilentOrFatalAsTheStepSays) {
    GetParam().setup(DSound_Seam());
    LogCapture capture;
    SoundState* s = S_InitDS3D(SOUND_FLAG_RUNNING);
    std::string log = capture.Take();
    EXPECT_NE(log.find(GetParam().logLine), std::string::npos) << log;
    EXPECT_EQ(s != nullptr, GetParam().record);
    if (!s) {
        EXPECT_EQ(g_SoundState, nullptr);
        return;
    }
    EXPECT_EQ(S_SoundDevice.directSound != nullptr, GetParam().device);
    if (!GetParam().device) {
        EXPECT_EQ(s->flags & (SOUND_FLAG_RUNNING | SOUND_FLAG_OFF), 0u);
    }
}

// Each case's name becomes the test name suffix. The three primary cases show two fallbacks before
// a third failure is fatal, per the logged messages; a failing listener or caps query still leaves
// a device.
INSTANTIATE_TEST_SUITE_P(
    Steps, SoundStartFailures,
    testing::Values(StartCase{"NoDevice", [](DSoundSeam& s) { s.failCreate = true; }, true, false,
                              "*** Program WILL continue without sound\n"},
                    StartCase{"Caps", [](DSoundSeam& s) { s.failGetCaps = true; }, true, true,
                              "S_InitDS3D() Failure getting caps: generic error\n"},
                    StartCase{"CooperativeLevel", [](DSoundSeam& s) { s.failCooperativeLevel = true; }, true, false,
                              "failure setting DS Cooperative Level:\nRequested resources already in use\n"},
                    StartCase{"PrimaryOnce", [](DSoundSeam& s) { s.failPrimaryCreates = 1; }, true, true,
                              "S_InitAudio() Can't create primary soundbuffer with volume control, trying without - "},
                    StartCase{"PrimaryTwice", [](DSoundSeam& s) { s.failPrimaryCreates = 2; }, true, true,
                              "S_InitAudio() Can't create primary soundbuffer with 3D, trying without - "},
                    StartCase{"PrimaryThrice", [](DSoundSeam& s) { s.failPrimaryCreates = 3; }, false, false,
                              "S_InitAudio() Error creating Prim. DSB\nControl requested not available\n"},
                    StartCase{"Listener", [](DSoundSeam& s) { s.failListener = true; }, true, true,
                              "Couldn't QI primary buffer for 3D listener interface \n"},
                    StartCase{"PrimaryPlay", [](DSoundSeam& s) { s.failPrimaryPlay = true; }, false, false,
                              "Error Playing Prim. DSB:\n"}),
    [](const testing::TestParamInfo<StartCase>& info) { return info.param.name; });

TEST_F(SoundTest, FailedAllocationOfTheRecordGivesZero) {
    int64_t before = Int_GetTagMem(SOUND_MEM_TAG);
    g_Win32MemorySeam.failHeapAllocs = 4;  // the record and its one retry (each asks the heap twice)
    LogCapture capture;
    EXPECT_EQ(S_InitDS3D(SOUND_FLAG_RUNNING), nullptr);
    capture.Take();
    EXPECT_EQ(g_SoundState, nullptr);
    // The tag total is unchanged, so the failed attempts left no tagged memory behind.
    EXPECT_EQ(Int_GetTagMem(SOUND_MEM_TAG), before);
    g_Win32MemorySeam.failHeapAllocs = 2;  // one retry is enough
    EXPECT_NE(S_InitDS3D(SOUND_FLAG_RUNNING), nullptr);
}

TEST_F(SoundTest, SoundOffAndSilentRunsStartNothing) {
    // With the off flag a record comes back but no device is opened, and a start then refuses with
    // -1.
    ASSERT_NE(S_InitDS3D(SOUND_FLAG_RUNNING | SOUND_FLAG_OFF), nullptr);
    EXPECT_EQ(S_SoundDevice.directSound, nullptr);
    TestSample s(false);
    EXPECT_EQ(S_StartSoundEffect(&s, 0, 0, 0, 0, 0), -1);
    S_CloseAudio();

    // A failed device creation gives the silent run, still with a record.
    DSound_Seam().failCreate = true;
    LogCapture capture;
    ASSERT_NE(S_InitDS3D(SOUND_FLAG_RUNNING), nullptr);
    capture.Take();
    EXPECT_EQ(S_StartSoundEffect(&s, 0, 0, 0, 0, 0), -1);
    S_SetMainVolume(100);  // no device: nothing to do, nothing breaks
}

struct VolumeCase {
    uint32_t state, volume;
    int32_t channelDb, db3D;
};

TEST(SoundConversions, VolumesPansAndMainVolume) {
    // Each row pairs a state and a volume with the expected channel and 3D millibels. Channel
    // values stop at 0 from volume 320 up, while the 3D values keep rising with no cap, and a
    // state of 0 gives -5000 for both.
    for (VolumeCase c :
         {VolumeCase{256, 255, -1016, -20}, VolumeCase{256, 320, 0, 1250}, VolumeCase{255, 255, -1036, -40},
          VolumeCase{0, 255, -5000, -5000}, VolumeCase{256, 400, 0, 2812},
          // A story's volume may be any word.
          VolumeCase{256, 0xFFFFFFFF, 0, 327674980}, VolumeCase{255, 0x80000000, 0, 163835000}}) {
        EXPECT_EQ(S_ChannelVolumeToDB(c.state, c.volume), c.channelDb) << c.state << " " << c.volume;
        EXPECT_EQ(S_3DVolumeToDB(c.state, c.volume), c.db3D) << c.state << " " << c.volume;
    }
    // Pans 0 and 64 both give the centre, -16; values from 200 up stop at 10000.
    EXPECT_EQ(S_PanToDS(0), -16);
    EXPECT_EQ(S_PanToDS(64), -16);
    EXPECT_EQ(S_PanToDS(1), -9844);
    EXPECT_EQ(S_PanToDS(128), 9968);
    EXPECT_EQ(S_PanToDS(200), 10000);
    EXPECT_EQ(S_PanToDS(0x7FFFFFFF), 10000);
    EXPECT_EQ(S_PanToDS(0x80000000), INT32_MIN);  // far below full left: refused alike
    EXPECT_EQ(S_MainVolumeToDB(255), -6);
    EXPECT_EQ(S_MainVolumeToDB(0), -1536);
    EXPECT_EQ(S_MainVolumeToDB(256), 0);
    // 0xFFFF read as a signed 16-bit value is -1, so 6 × (-1) - 1536 = -1542; 0x80000000 keeps 0
    // and gives -1536.
    EXPECT_EQ(S_MainVolumeToDB(0xFFFFFFFF), -1542);  // truncated to 16 bits
    EXPECT_EQ(S_MainVolumeToDB(0x80000000), -1536);
    // Unknown error codes map to the generic text.
    EXPECT_STREQ(S_DSErrorText(DSERR_BUFFERLOST), "Buffer lost and must be restored");
    EXPECT_STREQ(S_DSErrorText(12345), "Undetermined error");
}

TEST_F(SoundTest, TwoDSampleGetsVolumePanFrequencyAndPlays) {
    ASSERT_TRUE(StartSound());
    TestSample s(false);
    s.record.volume = 200;
    // The -1 argument makes the buffer loop and 11025 sets the frequency, half the sample's 22050
    // Hz; the return value is the channel used.
    EXPECT_EQ(S_StartSoundEffect(&s, 3, -1, 11025, 0, 128), 3);
    IDirectSoundBuffer8* b = S_SoundChannels[3].buffer;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(S_SoundChannels[3].sample, s.record.descriptor);
    // The expected volume is the channel conversion at the running state of 255 with the record's
    // volume of 200.
    int32_t db = S_ChannelVolumeToDB(255, 200);
    EXPECT_EQ(DSound_SeamCalls("SetVolume #2").back(), "SetVolume #2 " + std::to_string(db));
    EXPECT_EQ(DSound_SeamCalls("SetPan #2").back(), "SetPan #2 9968");
    EXPECT_EQ(DSound_SeamCalls("SetFrequency #2").back(), "SetFrequency #2 11025");
    DSoundSourceState st = DSound_SourceState(b);
    EXPECT_NEAR(st.gain, std::pow(10.0f, db / 2000.0f), 1e-5);
    // Pitch is the requested frequency over the sample rate: 11025 / 22050 = 0.5.
    EXPECT_FLOAT_EQ(st.pitch, 0.5f);
    EXPECT_GT(st.position[0], 0.9f);  // far right
    // A 2D channel is placed relative to the listener, so its pan shows up as a position.
    EXPECT_TRUE(st.relative);
    EXPECT_TRUE(st.looping);
    EXPECT_EQ(S_ChannelIsPlaying(3), 1);

    // Frequency 0 takes the sample's rate; pan 0 is the centre.
    EXPECT_EQ(S_StartSoundEffect(&s, 3, 0, 0, 255, 0), 3);
    EXPECT_EQ(DSound_SeamCalls("SetFrequency #2").back(), "SetFrequency #2 22050");
    EXPECT_EQ(DSound_SeamCalls("SetPan #2").back(), "SetPan #2 -16");
    EXPECT_FALSE(DSound_SourceState(b).looping);
}

TEST_F(SoundTest, ChannelBufferIsReusedForTheSameSampleOnly) {
    ASSERT_TRUE(StartSound());
    TestSample a(false), b(false);
    // With this debugFlags value set, the two log lines checked below are expected.
    sys_.debugFlags = 2048;
    LogCapture capture;
    ASSERT_EQ(S_StartSoundEffect(&a, 5, 0, 0, 0, 0), 5);
    IDirectSoundBuffer8* first = S_SoundChannels[5].buffer;
    // Restarting the same sample on the channel keeps its buffer instead of creating another.
    ASSERT_EQ(S_StartSoundEffect(&a, 5, 0, 0, 0, 0), 5);
    EXPECT_EQ(S_SoundChannels[5].buffer, first);
    size_t creates = DSound_SeamCalls("CreateSoundBuffer secondary").size();
    // A different sample aborts the old one, frees its buffer and creates a new one.
    ASSERT_EQ(S_StartSoundEffect(&b, 5, 0, 0, 0, 0), 5);
    EXPECT_EQ(DSound_SeamCalls("CreateSoundBuffer secondary").size(), creates + 1);
    EXPECT_EQ(S_SoundChannels[5].sample, b.record.descriptor);
    std::string log = capture.Take();
    EXPECT_NE(log.find(") Aborting sample\n"), std::string::npos);
    EXPECT_NE(log.find(") Free soundbuffer\n"), std::string::npos);

    // A large sample asks for a fresh buffer every time.
    TestSample big(false, QEL_SAMPLE_LARGE_BYTES + 2);
    ASSERT_EQ(S_StartSoundEffect(&big, 6, 0, 0, 0, 0), 6);
    creates = DSound_SeamCalls("CreateSoundBuffer secondary").size();
    ASSERT_EQ(S_StartSoundEffect(&big, 6, 0, 0, 0, 0), 6);
    EXPECT_EQ(DSound_SeamCalls("CreateSoundBuffer secondary").size(), creates + 1);

    // Unlike Qel_StopSoundEffect below, this stop also frees the channel's buffer.
    Int_StopSoundEffect(5);
    EXPECT_EQ(S_SoundChannels[5].buffer, nullptr);
    // Channel numbers outside 0 to 31 are refused with -1.
    EXPECT_EQ(S_StartSoundEffect(&a, 32, 0, 0, 0, 0), -1);
    EXPECT_EQ(S_StartSoundEffect(&a, -1, 0, 0, 0, 0), -1);
}

TEST_F(SoundTest, LostBufferIsRestoredAndRefilled) {
    ASSERT_TRUE(StartSound());
    TestSample s(false);
    ASSERT_EQ(S_StartSoundEffect(&s, 0, 0, 0, 0, 0), 0);
    // One lost buffer makes the next start restore it and lock it again to refill the data.
    DSound_Seam().lostBuffers = 1;
    size_t locks = DSound_SeamCalls("Lock").size();
    ASSERT_EQ(S_StartSoundEffect(&s, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(DSound_SeamCalls("Restore").size(), 1u);
    EXPECT_EQ(DSound_SeamCalls("Lock").size(), locks + 1);

    DSound_Seam().lostBuffers = 1;
    // When the restore itself fails the start gives up with -1 and logs the error.
    DSound_Seam().failRestore = true;
    LogCapture capture;
    EXPECT_EQ(S_StartSoundEffect(&s, 0, 0, 0, 0, 0), -1);
    EXPECT_NE(capture.Take().find("S_StartSoundEffect() Error RESTORING Soundbuffer:\n"), std::string::npos);
}

TEST_F(SoundTest, ChannelFailuresGiveMinusOneAndFreeTheBuffer) {
    ASSERT_TRUE(StartSound());
    TestSample s(false);
    // Creation, lock and play failures each give -1, and the channel keeps no buffer afterwards.
    DSound_Seam().failSecondaryCreates = 1;
    LogCapture capture;
    EXPECT_EQ(S_StartSoundEffect(&s, 1, 0, 0, 0, 0), -1);
    std::string log = capture.Take();
    EXPECT_NE(log.find("Int_SoundBufferAlloc() Error creating sec. DSSB:\nOut of memory\n"), std::string::npos);
    EXPECT_NE(log.find(") Int_SoundBufferAlloc() failed!\n"), std::string::npos);

    DSound_Seam().failLock = true;
    capture.Take();
    EXPECT_EQ(S_StartSoundEffect(&s, 1, 0, 0, 0, 0), -1);
    EXPECT_NE(capture.Take().find("Int_SoundBufferAlloc() Error locking DSSB\n"), std::string::npos);
    EXPECT_EQ(S_SoundChannels[1].buffer, nullptr);
    DSound_Seam().failLock = false;

    DSound_Seam().failPlay = true;
    capture.Take();
    EXPECT_EQ(S_StartSoundEffect(&s, 1, 0, 0, 0, 0), -1);
    EXPECT_NE(capture.Take().find(") Error playing DSB: Invalid call for object's current state\n"), std::string::npos);
    EXPECT_EQ(S_SoundChannels[1].buffer, nullptr);
    DSound_Seam().failPlay = false;

    DSound_Seam().failSetVolume = true;  // not fatal
    capture.Take();
    EXPECT_EQ(S_StartSoundEffect(&s, 1, 0, 0, 0, 0), -1);  // the fresh buffer's own SetVolume(0) fails
    capture.Take();
}

TEST_F(SoundTest, ThreeDSampleWaitsForPlayAndTakesDeferredSettingsAtCommit) {
    ASSERT_TRUE(StartSound());
    TestSample s(true);
    // A 3D sample gets a 3D buffer and is marked pending; it does not play until S_PlaySound3D.
    ASSERT_EQ(S_StartSoundEffect(&s, 2, 0, 0, 0, 0), 2);
    SoundChannel& ch = S_SoundChannels[2];
    ASSERT_NE(ch.buffer3D, nullptr);
    EXPECT_EQ(ch.flags & SOUND_CHANNEL_3D_PENDING, SOUND_CHANNEL_3D_PENDING);
    EXPECT_EQ(S_ChannelIsPlaying(2), 0);
    EXPECT_FALSE(DSound_SourceState(ch.buffer).playing);

    // Sets outer and inner cone angles of 90 and 45. Direction components come in units where
    // 65536 is 1.0, as the orientation call below also shows, and z is negated, so the 65536 here
    // arrives as -1.
    ASSERT_EQ(S_SetSound3DInfo(2, 90, 45, 0, 0, 65536, 0, 255), 1);
    DSoundSourceState st = DSound_SourceState(ch.buffer);
    EXPECT_FLOAT_EQ(st.coneInner, 45.0f);
    EXPECT_FLOAT_EQ(st.coneOuter, 90.0f);
    EXPECT_FLOAT_EQ(st.direction[2], -1.0f);  // handedness turned
    EXPECT_FLOAT_EQ(st.referenceDistance, 1.0f);
    EXPECT_FLOAT_EQ(st.maxDistance, 2147483648.0f);
    EXPECT_FLOAT_EQ(st.rolloff, 1.5f);
    // The outer cone gain corresponds to -500 millibels.
    EXPECT_NEAR(st.coneOuterGain, std::pow(10.0f, -500 / 2000.0f), 1e-5);
    EXPECT_FALSE(st.relative);

    // Positions and velocities are passed unscaled, and only z changes sign: 300 becomes -300 and
    // 3 becomes -3.
    ASSERT_EQ(S_SetSound3DPosition(100, 20, 300, 2), 1);
    ASSERT_EQ(S_SetSound3DVelocity(2, 1, 2, 3), 1);
    ASSERT_EQ(S_SetSound3DOrientation(2, 65536, 0, 0), 1);
    st = DSound_SourceState(ch.buffer);
    // Source settings are deferred, so nothing reaches the source until the commit.
    EXPECT_FLOAT_EQ(st.position[2], 0.0f);  // deferred
    ASSERT_EQ(S_SetListener3DPosition(), 1);
    ASSERT_EQ(S_SetListener3DVelocity(), 1);
    ASSERT_EQ(S_SetListener3DOrientation(), 1);
    // Listener updates are deferred alongside the source's and applied by this one commit.
    ASSERT_EQ(S_Sound3DCommitDeferred(), 1);
    st = DSound_SourceState(ch.buffer);
    EXPECT_FLOAT_EQ(st.position[0], 100.0f);
    EXPECT_FLOAT_EQ(st.position[1], 20.0f);
    EXPECT_FLOAT_EQ(st.position[2], -300.0f);
    EXPECT_FLOAT_EQ(st.velocity[2], -3.0f);
    EXPECT_FLOAT_EQ(st.direction[0], 1.0f);
    DSoundListenerState l = DSound_ListenerState();
    EXPECT_FLOAT_EQ(l.orientation[2], -1.0f);
    EXPECT_FLOAT_EQ(l.orientation[4], 1.0f);

    // The pending flag is cleared by this play, which also starts looping.
    ASSERT_EQ(S_PlaySound3D(2), 1);
    EXPECT_EQ(S_ChannelIsPlaying(2), 1);
    EXPECT_TRUE(DSound_SourceState(ch.buffer).looping);

    // 3D channels use the 3D conversion at the running state of 255.
    EXPECT_EQ(S_SetSound3DVolume(128, 2), 1);
    EXPECT_EQ(DSound_SeamCalls("SetVolume #2").back(), "SetVolume #2 " + std::to_string(S_3DVolumeToDB(255, 128)));
}

TEST_F(SoundTest, ThreeDCallsWithoutThreeDBufferOrListener) {
    // Without a listener the 3D sample falls back to a plain 2D buffer, so every 3D setter returns
    // 0.
    DSound_Seam().failListener = true;
    LogCapture capture;
    ASSERT_TRUE(StartSound());
    TestSample s(true);
    ASSERT_EQ(S_StartSoundEffect(&s, 4, 0, 0, 0, 0), 4);
    EXPECT_EQ(S_SoundChannels[4].buffer3D, nullptr);  // a 2D buffer without listener
    EXPECT_EQ(S_SetSound3DPosition(1, 2, 3, 4), 0);
    EXPECT_EQ(S_SetSound3DInfo(4, 0, 0, 0, 0, 0, 1, 255), 0);
    EXPECT_EQ(S_Sound3DCommitDeferred(), 0);
    // An unknown channel only logs here and still returns 1.
    EXPECT_EQ(S_PlaySound3D(9), 1);
    std::string log = capture.Take();
    EXPECT_NE(log.find("S_SetSound3DPosition(4) trying to set 3d position without 3d soundbuffer!\n"),
              std::string::npos);
    EXPECT_NE(log.find("S_Sound3DCommitDeferred() Error: No Listener!\n"), std::string::npos);
    EXPECT_NE(log.find("S_PlaySound3D(9) Nonexisting DirectSoundBuffer!\n"), std::string::npos);
    // The 2D fallback channel is started by S_PlaySound3D just the same.
    EXPECT_EQ(S_PlaySound3D(4), 1);
    EXPECT_EQ(S_ChannelIsPlaying(4), 1);
}

TEST_F(SoundTest, EaxRoomsBecomeReverb) {
    ASSERT_TRUE(StartSound(SOUND_FLAG_EAX));
    ASSERT_NE(S_SoundDevice.eaxPropertySet, nullptr);
    DSoundListenerState l = DSound_ListenerState();
    ASSERT_TRUE(l.efx);
    EXPECT_TRUE(l.reverbOn);
    // Start-up applies a room, so reverb is already on with its decay time.
    EXPECT_NEAR(l.decayTime, 8.39f, 1e-4);  // the start-up room

    // A room is chosen by location and scenario, in that order; the log below prints them swapped.
    EXPECT_EQ(S_SFXSetEAXRoom(0, 0), 1);
    l = DSound_ListenerState();
    EXPECT_NEAR(l.decayTime, 3.14f, 1e-4);
    EXPECT_NEAR(l.gain_, std::pow(10.0f, -1000 / 2000.0f), 1e-4);
    EXPECT_EQ(S_SoundDevice.eaxScenario, 0);

    LogCapture capture;
    // Scenarios below 0 or above 5 are refused with 0, while an out-of-range location falls back
    // to location 0 and still returns 1.
    EXPECT_EQ(S_SFXSetEAXRoom(0, 14), 0);
    EXPECT_EQ(S_SFXSetEAXRoom(0, -1), 0);
    EXPECT_EQ(S_SFXSetEAXRoom(99, 3), 1);  // falls back to location 0
    EXPECT_EQ(S_SFXSetEAXRoom(-2, 3), 1);
    std::string log = capture.Take();
    EXPECT_NE(log.find("S_SFXSetEAXRoom(14,0) scenarionr 14 out of range, max=5\n"), std::string::npos);
    EXPECT_NE(log.find("S_SFX_GetEAXListenerProperties() scenarionr=3 locationnr=99 out of range!\n"),
              std::string::npos);

    // Scenario 5 has no rooms of its own, so any location gets the generic room.
    EXPECT_EQ(S_SFXSetEAXRoom(0, 5), 1);  // no rooms: the generic one
    EXPECT_NEAR(DSound_ListenerState().decayTime, 1.49f, 1e-4);

    // 3D sources send to the reverb.
    TestSample s(true);
    ASSERT_EQ(S_StartSoundEffect(&s, 0, 0, 0, 0, 0), 0);
    // 3D sources started while EAX is active feed the reverb.
    EXPECT_TRUE(DSound_SourceState(S_SoundChannels[0].buffer).reverbSend);
}

TEST_F(SoundTest, WithoutEfxRoomsAreOffAndSoundStillRuns) {
    // Without EFX the property set is never obtained; room calls still return 1 but leave reverb
    // off.
    DSound_Seam().noEFX = true;
    LogCapture capture;
    ASSERT_TRUE(StartSound(SOUND_FLAG_EAX));
    EXPECT_NE(capture.Take().find("Can't get EAX Listener interface from secondary soundbuffer!\n"), std::string::npos);
    EXPECT_NE(S_SoundDevice.directSound, nullptr);
    EXPECT_EQ(S_SoundDevice.eaxPropertySet, nullptr);
    EXPECT_EQ(S_SFXSetEAXRoom(0, 1), 1);
    EXPECT_FALSE(DSound_ListenerState().reverbOn);
    EXPECT_EQ(S_SFXSetEAXRoom(0, 1), 1);
}

TEST_F(SoundTest, EaxSupportCheckFallsBackToPlainDevice) {
    // Only GET support is reported, which is not enough, so EAX is dropped and the plain device
    // kept.
    DSound_Seam().eaxSupport = KSPROPERTY_SUPPORT_GET;
    LogCapture capture;
    ASSERT_TRUE(StartSound(SOUND_FLAG_EAX));
    EXPECT_NE(capture.Take().find("Int_InitEAXListener() No EAX property GET and SET support !\n"), std::string::npos);
    EXPECT_EQ(S_SoundDevice.eaxPropertySet, nullptr);
    EXPECT_NE(S_SoundDevice.directSound, nullptr);
}

TEST(SoundRooms, PresetTablesAndFixedRows) {
    // The first argument is the location and the second the scenario, matching S_SFXSetEAXRoom.
    EAXLISTENERPROPERTIES r = S_SFX_GetEAXListenerProperties(0, 0);
    EXPECT_EQ(r.ulEnvironment, 26u);
    EXPECT_FLOAT_EQ(r.flEnvironmentSize, 8.3f);
    EXPECT_EQ(r.lRoomHF, -1100);
    EXPECT_EQ(r.lRoomLF, -1500);
    EXPECT_FLOAT_EQ(r.flHFReference, 5168.6f);
    EXPECT_EQ(r.ulFlags, 0x20u);
    r = S_SFX_GetEAXListenerProperties(2, 12);
    EXPECT_EQ(r.ulEnvironment, 26u);
    EXPECT_FLOAT_EQ(r.flEnvironmentSize, 36.2f);
    EXPECT_EQ(r.lRoom, -1200);
    EXPECT_EQ(r.lRoomHF, -698);
    EXPECT_EQ(r.lReverb, 200);
    EXPECT_EQ(r.ulFlags, 0u);
    // The standard environments in their order.
    r = S_SFX_GetEAXListenerProperties(23, 13);
    EXPECT_EQ(r.ulEnvironment, 23u);
    EXPECT_NEAR(r.flEnvironmentSize, 1.9f, 1e-3);
    EXPECT_EQ(r.lReflections, -115);
    EXPECT_EQ(r.lReverb, 985);
    EXPECT_EQ(S_SFX_GetEAXListenerProperties(25, 13).ulEnvironment, 25u);
    EXPECT_EQ(S_SFX_GetEAXListenerProperties(0, 13).lRoom, -1000);
    // Scenario 5 and out-of-range scenarios both give environment 0.
    EXPECT_EQ(S_SFX_GetEAXListenerProperties(3, 5).ulEnvironment, 0u);
    EXPECT_EQ(S_SFX_GetEAXListenerProperties(3, 77).ulEnvironment, 0u);
}

TEST_F(SoundTest, CloseReleasesEverythingAndClearsTheLink) {
    ASSERT_TRUE(StartSound(SOUND_FLAG_EAX));
    TestSample a(false), b(true);
    ASSERT_EQ(S_StartSoundEffect(&a, 0, -1, 0, 0, 0), 0);
    ASSERT_EQ(S_StartSoundEffect(&b, 1, 0, 0, 0, 0), 1);
    // With this debugFlags value set, the release count line is expected in the log.
    sys_.debugFlags = 4;
    LogCapture capture;
    S_CloseAudio();
    EXPECT_NE(capture.Take().find("DSrelease(): 0\n"), std::string::npos);
    EXPECT_EQ(g_SoundState, nullptr);
    EXPECT_EQ(S_SoundChannels[0].buffer, nullptr);
    // No seam objects remain once every buffer, listener and device is released.
    EXPECT_EQ(DSound_LiveObjects(), 0);
    EXPECT_EQ(S_WindowLinks.cdTrackDone, nullptr);
    capture.Take();
    // A second close finds the record already freed and only logs the null free.
    S_CloseAudio();
    EXPECT_NE(capture.Take().find("S_FreeMem: Trying to free NULL pointer, len "), std::string::npos);
}

TEST_F(SoundTest, SamplesPlayThroughTheBaseCalls) {
    ASSERT_TRUE(StartSound());
    TestSample s(false);
    EXPECT_EQ(Qel_StartSoundEffect(&s, 7, -1, 0, 0, 0), 7);
    // The base stop halts playback but keeps the buffer for a later start.
    Qel_StopSoundEffect(7);
    EXPECT_NE(S_SoundChannels[7].buffer, nullptr);  // kept for the next start
    EXPECT_EQ(S_ChannelIsPlaying(7), 0);
    Qel_StopAndFreeSoundEffect(7);
    EXPECT_EQ(S_SoundChannels[7].buffer, nullptr);
    // Freeing a descriptor frees a channel that still holds it.
    EXPECT_EQ(Qel_StartSoundEffect(&s, 8, 0, 0, 0, 0), 8);
    TestSample* other = new TestSample(false);
    EXPECT_EQ(Qel_StartSoundEffect(&*other, 9, 0, 0, 0, 0), 9);
    // Deleting the wrapper frees its descriptor, and with it only channel 9, which holds that
    // descriptor.
    delete other;
    EXPECT_EQ(S_SoundChannels[9].buffer, nullptr);
    EXPECT_NE(S_SoundChannels[8].buffer, nullptr);
}

}  // namespace
