// The sound device: start-up with its silent and fatal branches, the 32
// channels, the volume/pan/frequency conversions, the 3D setters (deferred
// and committed once per frame by the scene engine) and the EAX rooms.
#include "system/sound.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/general.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/sample.h"
#include "platform/dsound/dsound.h"
#include "system/cdaudio.h"
#include "system/entry.h"
#include "system/window.h"

// Null until S_InitDS3D has allocated a state, and null again after S_CloseAudio; most entry
// points test it before they touch the device.
SoundState* g_SoundState = nullptr;
// One slot per channel index, holding the secondary buffer, its optional 3D interface, the
// descriptor it was filled from and the channel flags; S_InitDS3D zeroes the whole array.
SoundChannel S_SoundChannels[S_SOUND_CHANNELS];
// Holds the DirectSound object, the primary buffer, the listener, the EAX carrier buffer with its
// interfaces, and the primary volume found at start; it is reset to an empty value at start and at
// close.
SoundDevice S_SoundDevice;

namespace {

// Tag passed to every allocation and free in this file, so the state record and its extra block
// are counted under the sound tag.
constexpr uint32_t kSoundMem = Int_MemTag(SOUND_MEM_TAG);
// First argument of Qel_DPrintf for the per-channel and main-volume traces; the capability dump
// passes 4 instead.
constexpr uint32_t kLog = 2048;

// Registry settings the device reads; their defaults before the settings exist.
uint32_t FxVolumeSetting() { return g_SystemState ? static_cast<uint32_t>(g_SystemState->fxVolume) : 255; }
// A zero sample rate in the application record means no format was set there. The fallback is
// 16-bit stereo PCM at 44100 Hz: 2 channels of 2 bytes give the block size of 4 and the byte rate
// of 44100 × 4 = 176400.
WAVEFORMATEX WaveFormatSetting() {
    return g_ApplicationRecord.waveFormat.nSamplesPerSec ? g_ApplicationRecord.waveFormat
                                                         : WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
}

// Channel numbers run from 0 to S_SOUND_CHANNELS - 1; every public channel function checks this
// before it indexes S_SoundChannels.
bool ValidChannel(int channel) { return channel >= 0 && channel < S_SOUND_CHANNELS; }

// Cuts a pointer to unsigned only so it can be printed with %x in trace lines; on a 64-bit build
// the upper half is dropped.
unsigned Addr(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// Installed in the window links by S_InitDS3D; it does nothing once the state is gone or when no
// notify callback is set.
void CdTrackDone() {
    if (g_SoundState && g_SoundState->notify) g_SoundState->notify();
}

// Releases a COM pointer and nulls it, so the same pointer can be passed again on a later cleanup
// path without a second Release.
template <class T>
void ReleaseInto(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Dumps the device capabilities at debug level 4 between rule lines, then prints one line naming
// each DSCAPS flag that is set.
void LogCaps(const DSCAPS& c) {
    // 81 dashes plus the terminator fill the 82 bytes.
    char line[82];
    std::memset(line, '-', 81);
    line[81] = 0;
    Qel_DPrintf(4, "%s\n", line);
    Qel_DPrintf(4, "S_InitD3DS() DirectSound8 capabilities:\n");
    Qel_DPrintf(4, "Secondary sample rates: %u - %u Hz\n", c.dwMinSecondarySampleRate, c.dwMaxSecondarySampleRate);
    Qel_DPrintf(4, "Primary buffers: %u\n", c.dwPrimaryBuffers);
    Qel_DPrintf(4, "HW mixing buffers max: %u static, %u stream, %u all\n", c.dwMaxHwMixingStaticBuffers,
                c.dwMaxHwMixingStreamingBuffers, c.dwMaxHwMixingAllBuffers);
    Qel_DPrintf(4, "HW mixing buffers free: %u static, %u stream, %u all\n", c.dwFreeHwMixingStaticBuffers,
                c.dwFreeHwMixingStreamingBuffers, c.dwFreeHwMixingAllBuffers);
    Qel_DPrintf(4, "HW 3D buffers max: %u static, %u stream, %u all\n", c.dwMaxHw3DStaticBuffers,
                c.dwMaxHw3DStreamingBuffers, c.dwMaxHw3DAllBuffers);
    Qel_DPrintf(4, "HW 3D buffers free: %u static, %u stream, %u all\n", c.dwFreeHw3DStaticBuffers,
                c.dwFreeHw3DStreamingBuffers, c.dwFreeHw3DAllBuffers);
    Qel_DPrintf(4, "HW memory: %u total, %u free, %u contiguous\n", c.dwTotalHwMemBytes, c.dwFreeHwMemBytes,
                c.dwMaxContigFreeHwMemBytes);
    Qel_DPrintf(4, "HW transfer rate: %u KB/s\n", c.dwUnlockTransferRateHwBuffers);
    Qel_DPrintf(4, "SW mixing overhead: %u%%\n", c.dwPlayCpuOverheadSwBuffers);
    static const struct {
        DWORD bit;
        const char* name;
    } kFlags[] = {
        {DSCAPS_CERTIFIED, "DSCAPS_CERTIFIED"},
        {DSCAPS_CONTINUOUSRATE, "DSCAPS_CONTINUOUSRATE"},
        {DSCAPS_EMULDRIVER, "DSCAPS_EMULDRIVER"},
        {DSCAPS_PRIMARY16BIT, "DSCAPS_PRIMARY16BIT"},
        {DSCAPS_PRIMARY8BIT, "DSCAPS_PRIMARY8BIT"},
        {DSCAPS_PRIMARYMONO, "DSCAPS_PRIMARYMONO"},
        {DSCAPS_PRIMARYSTEREO, "DSCAPS_PRIMARYSTEREO"},
        {DSCAPS_SECONDARY16BIT, "DSCAPS_SECONDARY16BIT"},
        {DSCAPS_SECONDARY8BIT, "DSCAPS_SECONDARY8BIT"},
        {DSCAPS_SECONDARYMONO, "DSCAPS_SECONDARYMONO"},
        {DSCAPS_SECONDARYSTEREO, "DSCAPS_SECONDARYSTEREO"},
    };
    // Each append is bounded by the room left, so the line stays terminated inside its 512 bytes;
    // all eleven names together need far less.
    char flags[512] = "S_InitD3DS() Flags:";
    for (const auto& f : kFlags)
        if (c.dwFlags & f.bit) {
            std::strncat(flags, " ", sizeof flags - std::strlen(flags) - 1);
            std::strncat(flags, f.name, sizeof flags - std::strlen(flags) - 1);
        }
    Qel_DPrintf(4, "%s\n", flags);
}

// Runs the game silent: no device, sound neither running nor switched off.
SoundState* RunSilent() {
    // Releasing the device object leaves S_SoundDevice.directSound null, so S_StartSoundEffect and
    // Int_SoundBufferAlloc then refuse every channel.
    ReleaseInto(S_SoundDevice.directSound);
    Qel_ErrPrintf("*** Program WILL continue without sound\n");
    // With RUNNING cleared, S_SetMainVolume and S_Sound3DAvailable stay inactive for the rest of
    // the session.
    g_SoundState->flags &= ~(SOUND_FLAG_RUNNING | SOUND_FLAG_OFF);
    // Returns the live state, unlike the fatal branches of S_InitDS3D, which close everything and
    // return null; the caller keeps a state that has no device.
    return g_SoundState;
}

// Copies the descriptor's bytes into the channel's buffer.
bool FillBuffer(int channel, const QelSampleDesc* d, const char* lockMsg, const char* unlockMsg) {
    // The channel must already own a buffer of at least d->length bytes; Int_SoundBufferAlloc
    // makes it exactly that size.
    IDirectSoundBuffer8* b = S_SoundChannels[channel].buffer;
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Locks from offset 0 for the sample's length; DirectSound may hand back the range in two
    // pieces, of n1 and n2 bytes.
    HRESULT hr = b->Lock(0, d->length, &p1, &n1, &p2, &n2, 0);
    if (hr != DS_OK) {
        Qel_ErrPrintf(lockMsg, S_DSErrorText(hr));
        return false;
    }
    // A descriptor without data still has its buffer locked and unlocked, and the buffer keeps
    // whatever it held.
    if (d->data) {
        std::memcpy(p1, d->data, n1);
        // The second piece continues in the source where the first one stopped, at byte n1.
        if (p2 && n2) std::memcpy(p2, d->data + n1, n2);
    }
    // Unlocks with the exact pointers and sizes that Lock returned. On either failure the caller's
    // message is printed with the error text and false is returned, which leaves cleanup to the
    // caller.
    hr = b->Unlock(p1, n1, p2, n2);
    if (hr != DS_OK) {
        Qel_ErrPrintf(unlockMsg, S_DSErrorText(hr));
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- conversions
// A volume may be any word a story gives: the steps are exact in 64 bits, and
// what a buffer takes fits in 32.
int32_t S_ChannelVolumeToDB(uint32_t stateVolume, uint32_t volume) {
    // Example: a state volume of 255 and a channel volume of 255 give 65025 / 320 = 203 steps.
    // Then 203 × 5000 / 256 = 3964, and 3964 - 5000 = -1036 hundredths of a decibel. A product of
    // 81920 gives 256 steps and exactly 0.
    const int64_t step = (stateVolume * volume) / 320;
    const int64_t db = step * 5000 / 256 - 5000;
    // More than 256 steps would ask for gain above full volume, so the result is held at 0, the
    // loudest level a buffer accepts.
    return db > 0 ? 0 : static_cast<int32_t>(db);
}

// Example: 255 and 255 give 65025 / 256 = 254, then 254 × 5000 / 256 = 4960, so -40. Unlike the
// channel scale there is no cap at 0; 256 and 256 give exactly 0.
int32_t S_3DVolumeToDB(uint32_t stateVolume, uint32_t volume) {
    const int64_t v = (volume * stateVolume) / 256;
    return static_cast<int32_t>(v * 5000 / 256 - 5000);
}

int32_t S_PanToDS(uint32_t pan) {
    // Examples: 64 gives 64 × 156 - 10000 = -16, so a pan of 0 also gives -16. 128 gives 9968, and
    // 129 gives 10124, which the clamp brings down to DSBPAN_RIGHT.
    const int64_t p = pan ? static_cast<int32_t>(pan) : 64;
    const int64_t v = p * 156 - 10000;
    // Pans past full right would be refused by the buffer and keep the old pan.
    // Below full left the buffer refuses it: any such pan will do.
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, DSBPAN_RIGHT));
}

// Truncated to 16 bits whatever the volume: the low bits of the product are
// those of an unsigned one.
int32_t S_MainVolumeToDB(uint32_t volume) { return static_cast<int16_t>(6u * volume - 1536u); }

// Returns a fixed string for each listed DirectSound error; DS_OK and any unlisted code fall to
// "Undetermined error". The result is never null, so it can go straight into %s.
const char* S_DSErrorText(HRESULT hr) {
    switch (hr) {
        case DSERR_UNSUPPORTED: return "Unsupported function called";
        case DSERR_GENERIC: return "generic error";
        case DSERR_NOAGGREGATION: return "Object does not support aggregation";
        case DSERR_OUTOFMEMORY: return "Out of memory";
        case DSERR_INVALIDPARAM: return "Invalid parameters passed to object";
        case DSERR_ALLOCATED: return "Requested resources already in use";
        case DSERR_CONTROLUNAVAIL: return "Control requested not available";
        case DSERR_INVALIDCALL: return "Invalid call for object's current state";
        case DSERR_PRIOLEVELNEEDED: return "Caller does not have required priority level";
        case DSERR_BADFORMAT: return "Wave format not supported";
        case DSERR_NODRIVER: return "No sound driver available";
        case DSERR_ALREADYINITIALIZED: return "Object already initialized";
        case DSERR_BUFFERLOST: return "Buffer lost and must be restored";
        case DSERR_OTHERAPPHASPRIO: return "Other App has priority.";
        case DSERR_UNINITIALIZED: return "DirectSound not initialized";
        default: return "Undetermined error";
    }
}

// ---------------------------------------------------------------- start and close
SoundState* S_InitDS3D(uint32_t audioFlags) {
    // A failed allocation is tried once more before giving up; a null result means not even the
    // state record could be had.
    SoundState* state = Int_AllocRecord<SoundState>(kSoundMem);
    if (!state) state = Int_AllocRecord<SoundState>(kSoundMem);
    if (!state) return nullptr;
    // Four-byte block kept in state->extra for the life of the state and freed by S_CloseAudio.
    void* extra = Int_AllocMem(4, kSoundMem);
    if (!extra) extra = Int_AllocMem(4, kSoundMem);
    if (!extra) {
        // g_SoundState is not set yet, so this failure leaves the global as it was.
        Int_FreeRecord(state, kSoundMem);
        return nullptr;
    }
    // Set before any device work, because RunSilent, S_CloseAudio and S_SetMainVolume read the
    // global rather than the local.
    g_SoundState = state;
    state->extra = extra;
    state->flags = audioFlags;
    state->volume = FxVolumeSetting();
    // Channels and device are cleared before any step that can fail, so the cleanup paths find
    // only null pointers for whatever was never created.
    std::memset(S_SoundChannels, 0, sizeof S_SoundChannels);
    S_SoundDevice = SoundDevice{};
    // Routes the window's CD-track notification to CdTrackDone, which forwards it to
    // state->notify.
    S_WindowLinks.cdTrackDone = CdTrackDone;

    // The CD drive is searched for before the OFF test, so CD audio is set up even when sound
    // effects are switched off.
    S_FindCDDrive(state->flags);
    // With sound switched off, the state comes back without a device, and every channel call then
    // fails on the null DirectSound object.
    if (state->flags & SOUND_FLAG_OFF) return state;

    bool eax = false;
    // The EAX path creates and stores its own device. If EAX was not asked for, or it fails, a
    // plain DirectSound 8 object is made on the default device instead.
    if (state->flags & SOUND_FLAG_EAX) eax = S_InitEAXUnified() != 0;
    if (!eax) {
        HRESULT hr = DirectSoundCreate8(nullptr, &S_SoundDevice.directSound, nullptr);
        if (hr != DS_OK) {
            Qel_ErrPrintf("S_InitDS3D() failure Creating DS Object:\n%s\n", S_DSErrorText(hr));
            S_SoundDevice.directSound = nullptr;
            return RunSilent();
        }
    }
    // Set on both paths once a device object exists, before the steps that may still send the game
    // silent or close it.
    state->flags |= SOUND_FLAG_DS_CREATED;
    IDirectSound8* ds = S_SoundDevice.directSound;

    DSCAPS caps{};
    caps.dwSize = sizeof caps;
    // A failed capability query is only logged; start-up goes on.
    HRESULT hr = ds->GetCaps(&caps);
    if (hr == DS_OK) LogCaps(caps);
    else Qel_ErrPrintf("S_InitDS3D() Failure getting caps: %s\n", S_DSErrorText(hr));

    // Priority level is what allows the primary buffer's format to be changed below.
    hr = ds->SetCooperativeLevel(g_ApplicationRecord.mainWindow, DSSCL_PRIORITY);
    if (hr != DS_OK) {
        Qel_ErrPrintf("failure setting DS Cooperative Level:\n%s\n", S_DSErrorText(hr));
        // The EAX carrier belongs to the device that goes.
        ReleaseInto(S_SoundDevice.eaxPropertySet);
        ReleaseInto(S_SoundDevice.eaxBuffer3D);
        ReleaseInto(S_SoundDevice.eaxBuffer);
        return RunSilent();
    }

    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    // Three attempts, each asking for less: first 3D, volume and pan control, then 3D only, then a
    // bare primary buffer.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
    hr = ds->CreateSoundBuffer(&desc, &S_SoundDevice.primary, nullptr);
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_InitAudio() Can't create primary soundbuffer with volume control, trying without - %s\n",
                      S_DSErrorText(hr));
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        hr = ds->CreateSoundBuffer(&desc, &S_SoundDevice.primary, nullptr);
    }
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_InitAudio() Can't create primary soundbuffer with 3D, trying without - %s\n",
                      S_DSErrorText(hr));
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
        hr = ds->CreateSoundBuffer(&desc, &S_SoundDevice.primary, nullptr);
    }
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_InitAudio() Error creating Prim. DSB\n%s\n", S_DSErrorText(hr));
        // A device without a primary buffer is fatal. S_CloseAudio frees the state and clears
        // g_SoundState, so null is returned rather than a silent state.
        S_CloseAudio();
        return nullptr;
    }

    void* listener = nullptr;
    // The listener interface exists only when the primary was made with 3D control. If this fails
    // the listener stays null: 3D samples then get 2D buffers, and the position, velocity, cone
    // and listener setters report errors.
    hr = S_SoundDevice.primary->QueryInterface(IID_IDirectSound3DListener, &listener);
    if (hr != DS_OK) {
        Qel_ErrPrintf("Couldn't QI primary buffer for 3D listener interface \n(%s)\n", S_DSErrorText(hr));
        listener = nullptr;
    }
    S_SoundDevice.listener = static_cast<IDirectSound3DListener8*>(listener);

    // The primary buffer plays, looping, for the whole session; a failure here is fatal like the
    // one above.
    hr = S_SoundDevice.primary->Play(0, 0, DSBPLAY_LOOPING);
    if (hr != DS_OK) {
        Qel_ErrPrintf("Error Playing Prim. DSB:\n%s\n", S_DSErrorText(hr));
        S_CloseAudio();
        return nullptr;
    }

    WAVEFORMATEX format = WaveFormatSetting();
    // A failure to set the format is ignored, and the primary keeps its own format.
    S_SoundDevice.primary->SetFormat(&format);
    // Saved so that S_CloseAudio can put the primary volume back as it was found.
    S_SoundDevice.primary->GetVolume(&S_SoundDevice.savedPrimaryVolume);
    // Full main volume; it takes effect only if the caller's flags included SOUND_FLAG_RUNNING,
    // since S_SetMainVolume checks that flag.
    S_SetMainVolume(255);

    if (IDirectSound3DListener8* l = S_SoundDevice.listener) {
        // Listener defaults are queued as deferred and applied together by one commit. A distance
        // factor of 0.001 makes one world unit a thousandth of a metre.
        l->SetDopplerFactor(1.0f, DS3D_DEFERRED);
        l->SetDistanceFactor(0.001f, DS3D_DEFERRED);
        l->SetRolloffFactor(1.5f, DS3D_DEFERRED);
        l->SetPosition(0.0f, 0.0f, 0.0f, DS3D_DEFERRED);
        l->CommitDeferredSettings();
    }
    return state;
}

// True only with a running state and a listener, the same listener that the position, velocity and
// cone setters require.
bool S_Sound3DAvailable() {
    return g_SoundState && (g_SoundState->flags & SOUND_FLAG_RUNNING) && S_SoundDevice.listener;
}

void S_CloseAudio() {
    // g_SoundState is null before S_InitDS3D sets it and after a previous close, so a repeated
    // close stops here.
    if (!g_SoundState) {
        Int_FreeMem(nullptr, sizeof(SoundState), kSoundMem);
        return;
    }
    SoundDevice& dev = S_SoundDevice;
    // Restores the volume read at start-up before the primary buffer goes.
    if (dev.primary) dev.primary->SetVolume(dev.savedPrimaryVolume);
    // Channel buffers belong to the device: they go before it.
    for (int ch = 0; ch < S_SOUND_CHANNELS; ++ch)
        if (S_SoundChannels[ch].buffer) Int_SoundBufferFree(ch);
    // Releases run from the EAX carrier, through the listener (an interface of the primary), to
    // the primary, and the device object goes last.
    ReleaseInto(dev.eaxPropertySet);
    ReleaseInto(dev.eaxBuffer3D);
    ReleaseInto(dev.eaxBuffer);
    ReleaseInto(dev.listener);
    ReleaseInto(dev.primary);
    if (dev.directSound) {
        ULONG left = dev.directSound->Release();
        Qel_DPrintf(4, "DSrelease(): %d\n", static_cast<int>(left));
        dev.directSound = nullptr;
    }
    Int_FreeMem(g_SoundState->extra, 4, kSoundMem);
    S_CloseCDAudio();
    // Unhooks the CD callback only when it is still this file's own, so any other handler stays in
    // place.
    if (S_WindowLinks.cdTrackDone == CdTrackDone) S_WindowLinks.cdTrackDone = nullptr;
    // After this, every entry point that tests g_SoundState returns early.
    Int_FreeRecord(g_SoundState, kSoundMem);
    g_SoundState = nullptr;
    // Leaves no stale device pointers for S_Sound3DAvailable and the 3D setters.
    dev = SoundDevice{};
}

// ---------------------------------------------------------------- EAX
int S_InitEAXUnified() {
    void* obj = nullptr;
    DSound_RegisterClasses();
    // Asks COM for the EAX-capable DirectSound 8 object as an in-process server, after the
    // platform's sound classes are registered.
    HRESULT hr = CoCreateInstance(CLSID_EAXDirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, &obj);
    if (hr != DS_OK || !obj) {
        Qel_ErrPrintf("S_InitEAXUnified() Failed to create CLSID_EAXDirectSound8\n");
        return 0;
    }
    auto* ds = static_cast<IDirectSound8*>(obj);
    // A created object still has to be bound to a device; null selects the default device.
    if (ds->Initialize(nullptr) != DS_OK) {
        Qel_ErrPrintf("S_InitEAXUnified() Failed to Initialize Direct Sound 8\n");
        ds->Release();
        return 0;
    }
    // Stored before Int_InitEAXListener, because that function reads the device from
    // S_SoundDevice. On failure the global is cleared and the object released, so a 0 result
    // leaves no device behind for S_InitDS3D's fallback.
    S_SoundDevice.directSound = ds;
    if (!Int_InitEAXListener()) {
        S_SoundDevice.directSound = nullptr;
        ds->Release();
        return 0;
    }
    return 1;
}

int Int_InitEAXListener() {
    SoundDevice& dev = S_SoundDevice;
    if (!dev.directSound) return 0;
    // A 4-byte buffer of 8 kHz mono 8-bit PCM, in software; it is never filled or played here and
    // serves only to reach the EAX property set.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, 8000, 8000, 1, 8, 0};
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_CTRL3D | DSBCAPS_LOCSOFTWARE;
    desc.dwBufferBytes = 4;
    desc.lpwfxFormat = &format;
    HRESULT hr = dev.directSound->CreateSoundBuffer(&desc, &dev.eaxBuffer, nullptr);
    if (hr != DS_OK) {
        Qel_ErrPrintf("Int_InitEAXListener() Error creating sec. DSB for EAX:\n%s\n", S_DSErrorText(hr));
        dev.eaxBuffer = nullptr;
        return 0;
    }
    void* p = nullptr;
    // The 3D interface comes first, then the property set; each failure releases only what exists
    // so far.
    hr = dev.eaxBuffer->QueryInterface(IID_IDirectSound3DBuffer, &p);
    if (hr != DS_OK) {
        Qel_ErrPrintf("Int_InitEAXListener() Error QI for DS3DBuffer interface:\n%s\n", S_DSErrorText(hr));
        ReleaseInto(dev.eaxBuffer);
        return 0;
    }
    dev.eaxBuffer3D = static_cast<IDirectSound3DBuffer8*>(p);
    p = nullptr;
    if (dev.eaxBuffer->QueryInterface(IID_IKsPropertySet, &p) != DS_OK) {
        Qel_ErrPrintf("Int_InitEAXListener() Can't get EAX Listener interface from secondary soundbuffer!\n");
        ReleaseInto(dev.eaxBuffer3D);
        ReleaseInto(dev.eaxBuffer);
        return 0;
    }
    dev.eaxPropertySet = static_cast<IKsPropertySet*>(p);
    ULONG support = 0;
    bool ok = true;
    // Both get and set support for the whole listener property block are required; if either is
    // missing the call fails.
    if (dev.eaxPropertySet->QuerySupport(DSPROPSETID_EAX_ListenerProperties, DSPROPERTY_EAXLISTENER_ALLPARAMETERS,
                                         &support) != DS_OK) {
        Qel_ErrPrintf("Int_InitEAXListener() Can't get EAX support flags!\n");
        ok = false;
    } else if ((support & (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET)) !=
               (KSPROPERTY_SUPPORT_GET | KSPROPERTY_SUPPORT_SET)) {
        Qel_ErrPrintf("Int_InitEAXListener() No EAX property GET and SET support !\n");
        ok = false;
    }
    if (ok) {
        // Initial listener properties, written as one block through the property set.
        EAXLISTENERPROPERTIES drugged{23,   1.9f,  0.5f,   -1000,     0,       0,      8.39f,     1.39f,
                                      1.0f, -115,  0.002f, {0, 0, 0}, 985,     0.03f,  {0, 0, 0}, 0.25f,
                                      0.0f, 0.25f, 1.0f,   -5.0f,     5000.0f, 250.0f, 0.0f,      0x1F};
        ok = dev.eaxPropertySet->Set(DSPROPSETID_EAX_ListenerProperties, DSPROPERTY_EAXLISTENER_ALLPARAMETERS, nullptr,
                                     0, &drugged, sizeof drugged) == DS_OK;
    }
    // Any failure unwinds the property set, the 3D interface and the carrier buffer, leaving all
    // three null, while the device object stays for the caller to drop.
    if (!ok) {
        ReleaseInto(dev.eaxPropertySet);
        ReleaseInto(dev.eaxBuffer3D);
        ReleaseInto(dev.eaxBuffer);
        return 0;
    }
    return 1;
}

int S_SFXSetEAXRoom(int32_t location, int32_t scenario) {
    // Returns 0 unless EAX was asked for in the start flags; even then the property set may be
    // missing.
    if (!g_SoundState || !(g_SoundState->flags & SOUND_FLAG_EAX)) return 0;
    // The unsigned cast turns a negative scenario into a huge value, so one test rejects both
    // negative values and values of 14 or more.
    if (static_cast<uint32_t>(scenario) >= 14) {
        Qel_ErrPrintf("S_SFXSetEAXRoom(%d,%d) scenarionr %d out of range, max=%d\n", scenario, location, scenario, 5);
        return 0;
    }
    // The room is remembered even without a property set; in that case 1 is returned and the
    // device is not touched.
    S_SoundDevice.eaxScenario = scenario;
    S_SoundDevice.eaxLocation = location;
    if (!S_SoundDevice.eaxPropertySet) return 1;
    // The properties for this location and scenario are written as one block; the result is 1 only
    // if the set succeeded.
    EAXLISTENERPROPERTIES room = S_SFX_GetEAXListenerProperties(location, scenario);
    HRESULT hr = S_SoundDevice.eaxPropertySet->Set(
        DSPROPSETID_EAX_ListenerProperties, DSPROPERTY_EAXLISTENER_ALLPARAMETERS, nullptr, 0, &room, sizeof room);
    return hr == DS_OK ? 1 : 0;
}

// ---------------------------------------------------------------- channels
int Int_SoundBufferAlloc(int channel, QelSampleDesc* d) {
    // Returns 0 for a bad channel, a null descriptor or no device. S_StartSoundEffect calls it
    // only when the slot holds no buffer, because ch.buffer is written over.
    if (!ValidChannel(channel) || !d || !S_SoundDevice.directSound) return 0;
    SoundChannel& ch = S_SoundChannels[channel];
    // Mono PCM at the sample's rate and width. Example: 16-bit at 22050 Hz gives a block of 2
    // bytes and a byte rate of 44100.
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 1;
    format.nSamplesPerSec = d->rate;
    format.wBitsPerSample = (d->flags & QEL_SAMPLEDESC_16BIT) ? 16 : 8;
    format.nBlockAlign = static_cast<uint16_t>(format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    // A 3D sample gets a 3D buffer only when a listener exists; otherwise it gets the 2D layout.
    bool is3D = (d->flags & QEL_SAMPLEDESC_3D) && S_SoundDevice.listener;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    // 3D buffers have no pan or frequency control and mute at maximum distance. 2D buffers are
    // mixed in software and have pan, frequency and volume control.
    desc.dwFlags =
        is3D ? DSBCAPS_STATIC | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_MUTE3DATMAXDISTANCE
             : DSBCAPS_STATIC | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;
    // The buffer is sized to the whole sample, which FillBuffer then copies in with one lock.
    desc.dwBufferBytes = d->length;
    desc.lpwfxFormat = &format;
    HRESULT hr = S_SoundDevice.directSound->CreateSoundBuffer(&desc, &ch.buffer, nullptr);
    if (hr != DS_OK) {
        Qel_ErrPrintf("Int_SoundBufferAlloc() Error creating sec. DSSB:\n%s\n", S_DSErrorText(hr));
        ch.buffer = nullptr;
        return 0;
    }
    Qel_DPrintf(kLog, "SoundBufferAlloc channel %d sample %x  len=%d\n", channel, Addr(d), static_cast<int>(d->length));
    // Every later failure releases the 3D interface and the buffer and returns 0, leaving the slot
    // empty for the caller's check.
    auto fail = [&ch]() {
        ReleaseInto(ch.buffer3D);
        ReleaseInto(ch.buffer);
        return 0;
    };
    if (!FillBuffer(channel, d, "Int_SoundBufferAlloc() Error locking DSSB\n%s\n",
                    "Int_SoundBufferAlloc() Error unlocking DSSB\n%s\n"))
        return fail();
    // Volume 0 is full volume for a DirectSound buffer; S_StartSoundEffect sets the real level
    // afterwards.
    hr = ch.buffer->SetVolume(0);
    if (hr != DS_OK) {
        Qel_ErrPrintf("Int_SoundBufferAlloc() Error SetVolume DSSB\n%s\n", S_DSErrorText(hr));
        return fail();
    }
    // The 3D interface is kept in ch.buffer3D, which the 3D setters test; 2D buffers start centred
    // instead.
    if (is3D) {
        void* p = nullptr;
        hr = ch.buffer->QueryInterface(IID_IDirectSound3DBuffer, &p);
        if (hr != DS_OK) {
            Qel_ErrPrintf("Int_SoundBufferAlloc() Error QI for DS3DBuffer interface:\n%s\n", S_DSErrorText(hr));
            return fail();
        }
        ch.buffer3D = static_cast<IDirectSound3DBuffer8*>(p);
    } else {
        hr = ch.buffer->SetPan(0);
        if (hr != DS_OK) {
            Qel_ErrPrintf("Int_SoundBufferAlloc() Error SetPan DSSB\n%s\n", S_DSErrorText(hr));
            return fail();
        }
    }
    // The descriptor is not recorded here; S_StartSoundEffect stores it in ch.sample after a
    // successful call.
    return 1;
}

void Int_SoundBufferFree(int channel) {
    if (!ValidChannel(channel)) return;
    SoundChannel& ch = S_SoundChannels[channel];
    // Stops the buffer, releases the 3D interface and then the buffer, and logs any reference
    // count still held.
    if (ch.buffer) {
        HRESULT hr = ch.buffer->Stop();
        if (hr != DS_OK) Qel_ErrPrintf("Int_SoundBufferFree() Error stoping sound\n%s\n", S_DSErrorText(hr));
        if (ch.buffer3D) {
            ULONG left = ch.buffer3D->Release();
            if (left != 0)
                Qel_ErrPrintf("Int_SoundBufferFree() Error releasing 3d soundbuffer: remaining refcount=%d!\n",
                              static_cast<int>(left));
        }
        ULONG left = ch.buffer->Release();
        if (left != 0)
            Qel_ErrPrintf("Int_SoundBufferFree() Error releasing soundbuffer: remaining refcount=%d\n",
                          static_cast<int>(left));
        Qel_DPrintf(kLog, "SoundBufferFree channel %d Sample %x\n", channel, Addr(ch.sample));
    }
    // The slot is emptied even when it had no buffer, so flags such as the 3D pending bit never
    // outlive their buffer.
    ch.buffer = nullptr;
    ch.buffer3D = nullptr;
    ch.sample = nullptr;
    ch.flags = 0;
}

void Int_StopSoundEffectA(int channel) {
    if (!ValidChannel(channel)) return;
    SoundChannel& ch = S_SoundChannels[channel];
    if (!ch.buffer) {
        Qel_ErrPrintf("Int_StopSoundEffect(%d) Nonexisting sound buffer!\n", channel);
        return;
    }
    // Stopping keeps the buffer and its contents, so S_StartSoundEffect can replay the same
    // descriptor without a refill.
    HRESULT hr = ch.buffer->Stop();
    if (hr != DS_OK) Qel_ErrPrintf("Int_StopSoundEffect(%d) Error ds->Stop: %s\n", channel, S_DSErrorText(hr));
}

void Int_StopSoundEffect(int channel) {
    if (!ValidChannel(channel)) return;
    // Stops and then frees; after this call the slot is empty.
    Int_StopSoundEffectA(channel);
    Int_SoundBufferFree(channel);
}

int S_StartSoundEffect(QelSample* sample, int channel, int loop, uint32_t frequency, uint32_t volume, uint32_t pan) {
    // Returns -1 on any failure and the channel number on success.
    if (!sample || !g_SoundState || (g_SoundState->flags & SOUND_FLAG_OFF)) return -1;
    if (!ValidChannel(channel) || !S_SoundDevice.directSound || !sample->descriptor) return -1;
    SoundChannel& ch = S_SoundChannels[channel];
    QelSampleDesc* d = sample->descriptor;
    unsigned who = Addr(sample);

    // A busy channel is stopped first. Its buffer is kept only when it already holds this
    // descriptor and the sample is not marked large; otherwise it is freed and rebuilt below.
    if (ch.buffer) {
        Qel_DPrintf(kLog, "S_StartSoundEffect(%x, %d) Aborting sample\n", who, channel);
        Int_StopSoundEffectA(channel);
        if (ch.sample != d || (sample->flags & QEL_SAMPLE_LARGE)) {
            Qel_DPrintf(kLog, "S_StartSoundEffect(%x, %d) Free soundbuffer\n", who, channel);
            Int_SoundBufferFree(channel);
            // After the free the slot must be empty; a buffer still present aborts the start.
            if (ch.buffer) {
                Qel_ErrPrintf("S_StartSoundeffect(%x, %d) ERR: Soundbuffer still existing!!!\n", who, channel);
                return -1;
            }
        }
    }
    // A frequency of 0 means the sample's own rate.
    if (frequency == 0) frequency = sample->frequency;
    // A reused buffer may have been lost to another application. It is restored and refilled
    // before use, and a failed refill frees the slot.
    if (ch.buffer) {
        DWORD status = 0;
        if (ch.buffer->GetStatus(&status) == DS_OK && (status & DSBSTATUS_BUFFERLOST)) {
            Qel_DPrintf(kLog, "S_StartSoundEffect() Buffer restore channel %d\n", channel);
            HRESULT hr = ch.buffer->Restore();
            if (hr != DS_OK) {
                Qel_ErrPrintf("S_StartSoundEffect() Error RESTORING Soundbuffer:\n%s\n", S_DSErrorText(hr));
                return -1;
            }
            // A restored buffer has its memory back but not its contents.
            if (!FillBuffer(channel, d, "Int_SoundBufferAlloc() Error locking DSSB\n%s\n",
                            "Int_SoundBufferAlloc() Error unlocking DSSB\n%s\n")) {
                Int_SoundBufferFree(channel);
                return -1;
            }
        }
    }
    // A buffer is made when the channel was empty or its buffer was freed above; making it also
    // copies the sample in.
    if (!ch.buffer && !Int_SoundBufferAlloc(channel, d)) {
        Qel_ErrPrintf("S_StartSoundEffect(%x, %d) Int_SoundBufferAlloc() failed!\n", who, channel);
        return -1;
    }

    // Cleared first, so a 2D start never keeps a pending mark left by an earlier 3D sample.
    ch.flags &= ~SOUND_CHANNEL_3D_PENDING;
    ch.sample = d;
    // A volume of 0 means the sample's own volume. It is scaled by the global volume through
    // S_ChannelVolumeToDB, and a failed set is only logged.
    uint32_t v = volume ? volume : sample->volume;
    int32_t db = S_ChannelVolumeToDB(g_SoundState->volume, v);
    HRESULT hr = ch.buffer->SetVolume(db);
    if (hr != DS_OK)
        Qel_ErrPrintf("S_StartSoundEffect(%x, %d) error setting volume=%d: %s\n", who, channel, db, S_DSErrorText(hr));

    // 2D samples play at once: pan, frequency, rewind, then play, looping only when loop is -1.
    if (!(d->flags & QEL_SAMPLEDESC_3D)) {
        int32_t p = S_PanToDS(pan);
        hr = ch.buffer->SetPan(p);
        if (hr != DS_OK)
            Qel_ErrPrintf("S_StartSoundEffect(%x, %d) error setting panning(balance)=%d: %s\n", who, channel, p,
                          S_DSErrorText(hr));
        hr = ch.buffer->SetFrequency(frequency);
        if (hr != DS_OK)
            Qel_ErrPrintf("S_StartSoundEffect(%x, %d) error setting frequency=%d: %s\n", who, channel,
                          static_cast<int>(frequency), S_DSErrorText(hr));
        ch.buffer->SetCurrentPosition(0);
        hr = ch.buffer->Play(0, 0, loop == -1 ? DSBPLAY_LOOPING : 0);
        if (hr != DS_OK) {
            Qel_ErrPrintf("S_StartSoundEffect(%x, %d) Error playing DSB: %s\n", who, channel, S_DSErrorText(hr));
            // A failed play frees the slot, so the next start on this channel allocates a new
            // buffer.
            Int_SoundBufferFree(channel);
            return -1;
        }
    } else {
        // 3D samples are only marked here. S_PlaySound3D starts them once their position and cone
        // are set, and S_ChannelIsPlaying reports 0 until then.
        ch.flags |= SOUND_CHANNEL_3D_PENDING;
    }
    return channel;
}

int S_PlaySound3D(int channel) {
    if (!ValidChannel(channel)) return 0;
    SoundChannel& ch = S_SoundChannels[channel];
    if (!ch.buffer) {
        Qel_ErrPrintf("S_PlaySound3D(%d) Nonexisting DirectSoundBuffer!\n", channel);
        return 1;
    }
    // Clears the pending mark and restarts the buffer from its beginning; 3D samples always loop.
    ch.flags &= ~SOUND_CHANNEL_3D_PENDING;
    HRESULT hr = ch.buffer->Stop();
    if (hr != DS_OK)
        Qel_ErrPrintf("S_PlaySound3D(%d) Unable to stop sample before playing again:%s\n", channel, S_DSErrorText(hr));
    ch.buffer->SetCurrentPosition(0);
    hr = ch.buffer->Play(0, 0, DSBPLAY_LOOPING);
    // Returns 0 if Play failed, 1 once the buffer is playing.
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_PlaySound3D(%d) Error playing 3ddsb:%s\n", channel, S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

int S_ChannelIsPlaying(int channel) {
    if (!ValidChannel(channel)) return 0;
    SoundChannel& ch = S_SoundChannels[channel];
    // A channel with no buffer, or with a 3D sample not yet started, counts as not playing, and so
    // does a failed status query.
    if (!ch.buffer || (ch.flags & SOUND_CHANNEL_3D_PENDING)) return 0;
    DWORD status = 0;
    if (ch.buffer->GetStatus(&status) != DS_OK) return 0;
    return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

// ---------------------------------------------------------------- 3D
int S_SetSound3DInfo(int channel, uint32_t outsideConeAngle, uint32_t insideConeAngle, int32_t coneX, int32_t coneY,
                     int32_t coneZ, int32_t minDistance, uint32_t volume) {
    // Needs a listener and a channel with a 3D interface. S_SetSound3DVolume runs first, and its
    // failure aborts.
    if (!ValidChannel(channel) || !S_SoundDevice.listener || !S_SoundChannels[channel].buffer3D) {
        Qel_ErrPrintf("S_SetSound3DInfo(%d) trying to set 3d orientation without 3d soundbuffer!\n", channel);
        return 0;
    }
    IDirectSound3DBuffer8* b = S_SoundChannels[channel].buffer3D;
    if (!S_SetSound3DVolume(volume, channel)) return 0;
    // Mode and all parameters are applied immediately. The position, velocity and cone setters
    // below wait for S_Sound3DCommitDeferred instead.
    HRESULT hr = b->SetMode(DS3DMODE_NORMAL, DS3D_IMMEDIATE);
    if (hr != DS_OK)
        Qel_ErrPrintf("S_SetSound3DInfo() error setting 3d sound mode:%s\nInvol=%d\n", S_DSErrorText(hr),
                      static_cast<int>(volume));
    // p is zero-initialised, so SetAllParameters also puts the buffer at the origin with zero
    // velocity; a position has to be set after this call.
    DS3DBUFFER p{};
    p.dwSize = sizeof p;
    p.dwInsideConeAngle = insideConeAngle;
    p.dwOutsideConeAngle = outsideConeAngle;
    // Cone axis in 16.16 fixed point: 65536 becomes 1.0 and -32768 becomes -0.5.
    p.vConeOrientation = {coneX / 65536.0f, coneY / 65536.0f, coneZ / 65536.0f};
    // The same outside-cone level that S_SetSound3DVolume sets.
    p.lConeOutsideVolume = -500;
    // The minimum distance is at least 1; zero or a negative value gives 1.0.
    p.flMinDistance = minDistance < 1 ? 1.0f : static_cast<float>(minDistance);
    // 2^31 as a float, far beyond any distance that 32-bit coordinates can produce.
    p.flMaxDistance = 2147483648.0f;
    p.dwMode = DS3DMODE_NORMAL;
    hr = b->SetAllParameters(&p, DS3D_IMMEDIATE);
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_SetSound3DInfo(%d) error setting 3d orientation: %s\n", channel, S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

int S_SetSound3DPosition(int32_t x, int32_t y, int32_t z, int channel) {
    if (!ValidChannel(channel) || !S_SoundDevice.listener || !S_SoundChannels[channel].buffer3D) {
        Qel_ErrPrintf("S_SetSound3DPosition(%d) trying to set 3d position without 3d soundbuffer!\n", channel);
        return 0;
    }
    // Coordinates are plain units with no fixed-point scaling, unlike the cone axis; the change
    // waits for the next commit.
    float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
    HRESULT hr = S_SoundChannels[channel].buffer3D->SetPosition(fx, fy, fz, DS3D_DEFERRED);
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_SetSound3DPosition(%d) error setting 3d position=(%f,%f,%f): %s\n", channel, fx, fy, fz,
                      S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

int S_SetSound3DVelocity(int channel, int32_t x, int32_t y, int32_t z) {
    if (!ValidChannel(channel) || !S_SoundDevice.listener || !S_SoundChannels[channel].buffer3D) {
        Qel_ErrPrintf("S_SetSound3DVelocity(%d) nonexisting DirectSoundBuffer!\n", channel);
        return 0;
    }
    // Velocity is also in plain units and waits for the next commit.
    HRESULT hr = S_SoundChannels[channel].buffer3D->SetVelocity(static_cast<float>(x), static_cast<float>(y),
                                                                static_cast<float>(z), DS3D_DEFERRED);
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_SetSound3DVelocity(%d) error setting 3d velocity: %s\n", channel, S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

int S_SetSound3DOrientation(int channel, int32_t x, int32_t y, int32_t z) {
    if (!ValidChannel(channel) || !S_SoundDevice.listener || !S_SoundChannels[channel].buffer3D) {
        Qel_ErrPrintf("S_SetSound3DOrientation() Trying to set 3d orientation without 3d soundbuffer!\n");
        return 0;
    }
    // The same 16.16 scaling as the cone axis in S_SetSound3DInfo; the change waits for the next
    // commit.
    float fx = x / 65536.0f, fy = y / 65536.0f, fz = z / 65536.0f;
    HRESULT hr = S_SoundChannels[channel].buffer3D->SetConeOrientation(fx, fy, fz, DS3D_DEFERRED);
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_SetSound3DOrientation(%d) error setting 3d orientation=(%f,%f,%f): %s\n", channel, fx, fy, fz,
                      S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

int S_SetSound3DVolume(uint32_t volume, int channel) {
    // Unlike the other 3D setters this needs only a buffer and a state, so it also sets the level
    // of a 2D buffer.
    if (!ValidChannel(channel) || !S_SoundChannels[channel].buffer || !g_SoundState) {
        Qel_ErrPrintf("S_SetSound3DVolume(%d) nonexisting DirectSoundBuffer!\n", channel);
        return 0;
    }
    SoundChannel& ch = S_SoundChannels[channel];
    // Example: a state volume of 255 and a volume of 255 give -40 hundredths of a decibel, applied
    // at once.
    HRESULT hr = ch.buffer->SetVolume(S_3DVolumeToDB(g_SoundState->volume, volume));
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_SetSound3DVolume(%d) error setting inside volume: %s\n", channel, S_DSErrorText(hr));
        return 0;
    }
    // The outside-cone level is set only where a 3D interface exists, and it waits for the next
    // commit.
    if (S_SoundDevice.listener && ch.buffer3D) {
        hr = ch.buffer3D->SetConeOutsideVolume(-500, DS3D_DEFERRED);
        if (hr != DS_OK) {
            Qel_ErrPrintf("S_SetSound3DVolume(%d) error setting cone outside volume: %s\n", channel, S_DSErrorText(hr));
            return 0;
        }
    }
    return 1;
}

int S_SetListener3DPosition() {
    if (!S_SoundDevice.listener) {
        Qel_ErrPrintf("S_SetListener3DPosition() Error: No Listener!\n");
        return 0;
    }
    // The listener is always put at the origin; no position is taken from the caller. The change
    // waits for the next commit.
    HRESULT hr = S_SoundDevice.listener->SetPosition(0.0f, 0.0f, 0.0f, DS3D_DEFERRED);
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_SetListener3DPosition() Error: %s\n", S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

int S_SetListener3DVelocity() {
    if (!S_SoundDevice.listener) {
        Qel_ErrPrintf("S_SetListener3DVelocity() Error: No Listener!\n");
        return 0;
    }
    // Always zero velocity; the change waits for the next commit.
    HRESULT hr = S_SoundDevice.listener->SetVelocity(0.0f, 0.0f, 0.0f, DS3D_DEFERRED);
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_SetListener3DVelocity() Error: %s\n", S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

int S_SetListener3DOrientation() {
    if (!S_SoundDevice.listener) {
        Qel_ErrPrintf("S_SetListener3DOrientation() Error: No Listener!\n");
        return 0;
    }
    // Always facing +z with +y up; the change waits for the next commit.
    HRESULT hr = S_SoundDevice.listener->SetOrientation(0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, DS3D_DEFERRED);
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_SetListener3DOrientation() Error: %s\n", S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

int S_Sound3DCommitDeferred() {
    if (!S_SoundDevice.listener) {
        Qel_ErrPrintf("S_Sound3DCommitDeferred() Error: No Listener!\n");
        return 0;
    }
    // Applies every deferred listener and buffer change at once; the deferred 3D setters have no
    // audible effect until this runs.
    HRESULT hr = S_SoundDevice.listener->CommitDeferredSettings();
    if (hr != DS_OK) {
        Qel_ErrPrintf("S_Sound3DCommitDeferred() Error: %s\n", S_DSErrorText(hr));
        return 0;
    }
    return 1;
}

void S_SetMainVolume(uint32_t volume) {
    // Does nothing without a running state or a primary buffer.
    if (!g_SoundState || !(g_SoundState->flags & SOUND_FLAG_RUNNING) || !S_SoundDevice.primary) return;
    // Example: 255 gives 6 × 255 - 1536 = -6 hundredths of a decibel, 256 gives 0, and 0 gives
    // -1536.
    int32_t db = S_MainVolumeToDB(volume);
    HRESULT hr = S_SoundDevice.primary->SetVolume(db);
    if (hr != DS_OK) Qel_DPrintf(kLog, "error setting MAIN volume:\n%s\n,vol=%d\n", S_DSErrorText(hr), db);
    // Pan is reset to centre on every call; both failures are only traced.
    hr = S_SoundDevice.primary->SetPan(0);
    if (hr != DS_OK) Qel_DPrintf(kLog, "error setting MAIN panning:\n%s\n", S_DSErrorText(hr));
}
