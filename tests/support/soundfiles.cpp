/*
 * Builds raw sample bytes and the sound fixture. SetUp swaps in the fixture's own SystemState and
 * fresh seams that record what reaches them. TearDown closes the audio, checks that no DirectSound
 * object is left alive, and puts back the SystemState it found.
 */
#include "soundfiles.h"

std::vector<uint8_t> RampBytes(size_t n) {
    std::vector<uint8_t> v(n);
    // The values wrap modulo 256: i = 0, 1 and 2 give 3, 10 and 17, and i = 37 gives 262, which
    // wraps to 6.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

std::vector<uint8_t> Square16(size_t samples, int16_t amplitude, size_t period) {
    std::vector<uint8_t> v;
    v.reserve(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        // period must not be zero. The first period/2 samples of each period are positive, and
        // each sample is stored low byte first, so 1000 (0x03E8) becomes E8 03.
        int16_t s = (i % period) < period / 2 ? amplitude : static_cast<int16_t>(-amplitude);
        v.push_back(static_cast<uint8_t>(s));
        v.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return v;
}

#include "platform/dsound/mci.h"
#include "platform/dsound/seam.h"
#include "platform/win32/memory.h"
#include "system/entry.h"
#include "system/sound.h"
#include "system/window.h"

void SoundFixture::SetUp() {
    saved_ = g_SystemState;
    g_SystemState = &sys_;
    sys_.fxVolume = 255;  // the settings' default
    g_ApplicationRecord = ApplicationRecord{};
    DSound_ResetSeam();
    Mci_ResetSeam();
    // The sound tests read what reached the device.
    DSound_Seam().record = true;
    Mci_Seam().record = true;
    Win32_ResetMessages();
}

void SoundFixture::TearDown() {
    // Audio is closed before the live-object check, so the check counts only what the close failed
    // to release.
    if (g_SoundState) S_CloseAudio();
    g_Win32MemorySeam = Win32MemorySeam{};
    EXPECT_EQ(DSound_LiveObjects(), 0);
    DSound_ResetSeam();
    Mci_ResetSeam();
    Win32_ResetMessages();
    S_WindowLinks = WindowLinks{};
    g_ApplicationRecord = ApplicationRecord{};
    g_SystemState = saved_;
}

bool SoundFixture::StartSound(uint32_t extraFlags) { return S_InitDS3D(SOUND_FLAG_RUNNING | extraFlags) != nullptr; }
