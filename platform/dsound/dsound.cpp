// DirectSound 8 over OpenAL Soft. One OpenAL device and context serve every
// DirectSound object. Static buffers hold their bytes in one OpenAL buffer on
// their own source; streaming buffers (written while they play) keep a ring in
// memory and feed their source a few short chunks ahead of the play cursor.
// 3D settings may be deferred and are then applied together at the commit,
// inside one context suspend/process. The EAX listener property set loads an
// EFX reverb into one auxiliary slot that every 3D source sends to.
#include "platform/dsound/dsound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <AL/efx.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dsound/seam.h"

namespace {

// The single seam instance that every call consults: its fail flags and counters make calls return
// errors, `record` gates Record, and DSound_ResetSeam replaces it wholesale with a
// default-constructed one.
DSoundSeam g_seam;

void Record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats one call line into a 256-byte buffer, so longer text is cut off by vsnprintf. Nothing is
// stored unless g_seam.record is set, which lets every method call it unconditionally, although
// the arguments (such as the Apply/Mode strings) are still evaluated.
void Record(const char* fmt, ...) {
    if (!g_seam.record) return;
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    g_seam.calls.emplace_back(line);
}

// ---------------------------------------------------------------- the OpenAL device
struct EfxFunctions {
    // EFX entry points, looked up by name with alGetProcAddress once the context is current;
    // OpenAlDevice uses EFX only if all ten resolve to non-null pointers.
    LPALGENEFFECTS GenEffects;
    LPALDELETEEFFECTS DeleteEffects;
    LPALEFFECTI Effecti;
    LPALEFFECTF Effectf;
    LPALEFFECTFV Effectfv;
    LPALGETEFFECTF GetEffectf;
    LPALGENAUXILIARYEFFECTSLOTS GenSlots;
    LPALDELETEAUXILIARYEFFECTSLOTS DeleteSlots;
    LPALAUXILIARYEFFECTSLOTI Sloti;
    LPALGETAUXILIARYEFFECTSLOTI GetSloti;
};

// Process-wide OpenAL state shared by every Device. It is reset to a default-constructed value
// before a first open, after a failed open and after the last close, so stale handles never carry
// over.
struct AlDevice {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // Number of Device objects that opened the shared device; only the transition from 0 opens it
    // and only the transition back to 0 closes it.
    int users = 0;
    // Set when the device came from alcLoopbackOpenDeviceSOFT; such a device produces sound only
    // when DSound_SeamRender pulls samples through `render`.
    bool loopback = false;
    bool efx = false;
    bool eaxReverb = false;  // AL_EFFECT_EAXREVERB available, else plain reverb
    // The one auxiliary effect slot and the one reverb effect loaded into it; every 3D source
    // sends to this slot.
    ALuint slot = 0;
    ALuint effect = 0;
    // Set by LoadRoom once an EAX room has been written to the effect, and reported as reverbOn by
    // DSound_ListenerState.
    bool roomLoaded = false;
    EfxFunctions fx{};
    LPALCRENDERSAMPLESSOFT render = nullptr;
};
AlDevice g_al;

// Incremented in the constructors of Buffer, Buffer3D, Listener, PropertySet and Device and
// decremented when each goes away; DSound_LiveObjects returns it.
int g_liveObjects = 0;

template <class F>
F Proc(const char* name) {
    // Casts the untyped address from alGetProcAddress to the requested function-pointer type; a
    // name the implementation lacks yields null, which OpenAlDevice checks before using EFX.
    return reinterpret_cast<F>(alGetProcAddress(name));
}

void CloseAlDevice();

// Reference-counted open. Later callers only bump `users`. The first caller opens a loopback or
// default device, creates a context with the needed attributes, makes it current, sets the
// distance model and then tries EFX. It fails only when the device or context cannot be made; any
// EFX problem just leaves efx false.
bool OpenAlDevice() {
    if (g_al.users > 0) {
        ++g_al.users;
        return true;
    }
    g_al = AlDevice{};
    // On the loopback path both extension functions must exist before anything is opened;
    // otherwise the open fails with nothing to clean up.
    if (g_seam.loopback) {
        auto open =
            reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        g_al.render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (!open || !g_al.render) return false;
        g_al.device = open(nullptr);
        g_al.loopback = true;
    } else {
        g_al.device = alcOpenDevice(nullptr);
    }
    if (!g_al.device) return false;
    // The seam's noEFX switch forces the plain path even on a device that has the ALC_EXT_EFX
    // extension.
    bool efx = !g_seam.noEFX && alcIsExtensionPresent(g_al.device, "ALC_EXT_EFX");
    std::vector<ALCint> attrs;
    // The loopback context renders interleaved stereo 16-bit samples at the seam's loopbackRate,
    // which matches the int16_t output, two samples per frame, that DSound_SeamRender writes.
    if (g_al.loopback) {
        attrs.insert(attrs.end(), {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                   ALC_FREQUENCY, static_cast<ALCint>(g_seam.loopbackRate)});
    }
    // One auxiliary send per source is enough, because the only slot any source is wired to is the
    // shared reverb slot.
    if (efx) attrs.insert(attrs.end(), {ALC_MAX_AUXILIARY_SENDS, 1});
    // The attribute list is zero-terminated; with neither loopback nor EFX it is just {0}.
    attrs.push_back(0);
    g_al.context = alcCreateContext(g_al.device, attrs.data());
    // Without a current context no later AL call would work, so the context is destroyed if it was
    // created, the device is closed and the state is reset so that `users` stays 0.
    if (!g_al.context || !alcMakeContextCurrent(g_al.context)) {
        if (g_al.context) alcDestroyContext(g_al.context);
        alcCloseDevice(g_al.device);
        g_al = AlDevice{};
        return false;
    }
    // With the clamped inverse model, the AL_REFERENCE_DISTANCE and AL_MAX_DISTANCE that
    // Buffer3D::Apply sets from flMinDistance and flMaxDistance bound the distance attenuation.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    if (efx) {
        EfxFunctions& f = g_al.fx;
        f.GenEffects = Proc<LPALGENEFFECTS>("alGenEffects");
        f.DeleteEffects = Proc<LPALDELETEEFFECTS>("alDeleteEffects");
        f.Effecti = Proc<LPALEFFECTI>("alEffecti");
        f.Effectf = Proc<LPALEFFECTF>("alEffectf");
        f.Effectfv = Proc<LPALEFFECTFV>("alEffectfv");
        f.GetEffectf = Proc<LPALGETEFFECTF>("alGetEffectf");
        f.GenSlots = Proc<LPALGENAUXILIARYEFFECTSLOTS>("alGenAuxiliaryEffectSlots");
        f.DeleteSlots = Proc<LPALDELETEAUXILIARYEFFECTSLOTS>("alDeleteAuxiliaryEffectSlots");
        f.Sloti = Proc<LPALAUXILIARYEFFECTSLOTI>("alAuxiliaryEffectSloti");
        f.GetSloti = Proc<LPALGETAUXILIARYEFFECTSLOTI>("alGetAuxiliaryEffectSloti");
        // A single missing entry point turns EFX off entirely, so no later code has to check the
        // pointers one by one.
        efx = f.GenEffects && f.DeleteEffects && f.Effecti && f.Effectf && f.Effectfv && f.GetEffectf && f.GenSlots &&
              f.DeleteSlots && f.Sloti && f.GetSloti;
    }
    if (efx) {
        // Clears any older error so that the check after the two Gen calls reports only their
        // failure.
        alGetError();
        g_al.fx.GenSlots(1, &g_al.slot);
        g_al.fx.GenEffects(1, &g_al.effect);
        if (alGetError() == AL_NO_ERROR) {
            // EAX reverb is tried first. If AL_EFFECT_TYPE rejects it, the plain reverb type is
            // set instead. The alGetError on the next line already consumed the error of the first
            // attempt, so the check after that reports only on whichever call came last.
            g_al.fx.Effecti(g_al.effect, AL_EFFECT_TYPE, AL_EFFECT_EAXREVERB);
            g_al.eaxReverb = alGetError() == AL_NO_ERROR;
            if (!g_al.eaxReverb) g_al.fx.Effecti(g_al.effect, AL_EFFECT_TYPE, AL_EFFECT_REVERB);
            efx = alGetError() == AL_NO_ERROR;
        } else {
            efx = false;
        }
    }
    // With efx false, new buffers skip the auxiliary send, QueryInterface refuses IKsPropertySet
    // and LoadRoom returns at once.
    g_al.efx = efx;
    g_al.users = 1;
    return true;
}

void CloseAlDevice() {
    // An extra close while users is 0 does nothing, and any close that leaves users above 0 keeps
    // the device running for the other Device objects.
    if (g_al.users <= 0 || --g_al.users > 0) return;
    if (g_al.efx) {
        // The effect is detached from the slot before either is deleted, and the context stops
        // being current before it is destroyed.
        g_al.fx.Sloti(g_al.slot, AL_EFFECTSLOT_EFFECT, AL_EFFECT_NULL);
        g_al.fx.DeleteEffects(1, &g_al.effect);
        g_al.fx.DeleteSlots(1, &g_al.slot);
    }
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(g_al.context);
    alcCloseDevice(g_al.device);
    g_al = AlDevice{};
}

bool DeviceOpen() { return g_al.users > 0; }

// ---------------------------------------------------------------- conversions
float VolumeGain(LONG v) {
    if (v <= DSBVOLUME_MIN) return 0.0f;
    if (v >= 0) return 1.0f;
    return std::pow(10.0f, static_cast<float>(v) / 2000.0f);
}

// The same formula for millibels, but unclamped, so a caller such as LoadRoom must bound the
// result: -10000 gives 0.00001 and +1000 about 3.16.
float MbGain(float mb) { return std::pow(10.0f, mb / 2000.0f); }

// Only the channel count and bit depth are read. Anything that is not mono is treated as stereo
// and anything that is not 16-bit as 8-bit; CreateSoundBuffer lets only 1 or 2 channels and 8 or
// 16 bits through for secondary buffers.
ALenum AlFormat(const WAVEFORMATEX& f) {
    if (f.nChannels == 1) return f.wBitsPerSample == 16 ? AL_FORMAT_MONO16 : AL_FORMAT_MONO8;
    return f.wBitsPerSample == 16 ? AL_FORMAT_STEREO16 : AL_FORMAT_STEREO8;
}

// ---------------------------------------------------------------- 3D parameters
struct Params3D {
    // Buffer3D keeps two of these: the values applied to OpenAL and the values pending for the
    // next commit.
    DS3DBUFFER values{};
};

// Held in DirectSound's convention; z is negated only when Listener::Commit passes the values to
// OpenAL.
struct ListenerParams {
    float position[3]{};
    float velocity[3]{};
    // The front vector (0,0,1) is followed by the top vector (0,1,0).
    float orientation[6]{0, 0, 1, 0, 1, 0};
    float distanceFactor = 1.0f;
    float dopplerFactor = 1.0f;
    float rolloffFactor = 1.0f;
};

class Buffer;
class Buffer3D;
class Listener;
// Every live Buffer3D registers itself here in its constructor and removes itself in its
// destructor; the deferred commit and rolloff updates walk this list.
std::vector<Buffer3D*> g_buffers3D;
// At most one Listener exists; QueryInterface hands out the existing one with an AddRef instead of
// making a second.
Listener* g_listener = nullptr;
// A new 3D source copies rolloffFactor from here so that it matches the listener; DSound_ResetSeam
// resets it to the defaults.
ListenerParams g_listenerNow;  // applied to OpenAL

void ApplyRolloffToAll();

// ---------------------------------------------------------------- buffers
class PropertySet;

// One class serves primary and secondary buffers. A primary owns no OpenAL objects and only tracks
// format, volume and a playing flag. Static and 3D buffers upload all their bytes into one AL
// buffer, and all other buffers stream. The buffer, 3D-buffer and property-set interfaces each
// keep their own reference count.
class Buffer final : public IDirectSoundBuffer8 {
public:
    Buffer(const DSBUFFERDESC& desc, int id) : id_(id), flags_(desc.dwFlags) {
        ++g_liveObjects;
        // The primary ignores any given format, takes a fixed 22050 Hz stereo 16-bit format and
        // returns before any OpenAL object is made, so its source_ stays 0.
        if (desc.lpwfxFormat) format_ = *desc.lpwfxFormat;
        primary_ = (flags_ & DSBCAPS_PRIMARYBUFFER) != 0;
        if (primary_) {
            format_ = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 22050, 88200, 4, 16, 0};
            return;
        }
        // The buffer starts as silence: 8-bit PCM is unsigned and centred on 0x80, while 16-bit
        // PCM is signed, so silence there is 0.
        data_.assign(desc.dwBufferBytes, format_.wBitsPerSample == 8 ? 0x80 : 0);
        frequency_ = format_.nSamplesPerSec;
        // Only buffers that are neither static nor 3D stream, so a 3D buffer always takes the
        // single-buffer path even without DSBCAPS_STATIC.
        streaming_ = !(flags_ & DSBCAPS_STATIC) && !(flags_ & DSBCAPS_CTRL3D);
        // Clears older errors so that the check below covers only the generation of this buffer's
        // source and buffers.
        alGetError();
        alGenSources(1, &source_);
        if (streaming_) {
            alGenBuffers(kChunks, chunkBuffers_);
            uint32_t align = std::max<uint32_t>(1, format_.nBlockAlign);
            // A chunk is one twentieth of a second rounded down to whole blocks, and at least one
            // block. At 22050 Hz stereo 16-bit: 88200 / 20 = 4410, and 4410 / 4 * 4 = 4408 bytes.
            // The four chunks together keep roughly 0.2 s queued.
            chunkBytes_ = std::max<uint32_t>(align, (format_.nAvgBytesPerSec / 20) / align * align);
            free_.assign(chunkBuffers_, chunkBuffers_ + kChunks);
        } else {
            alGenBuffers(1, &alBuffer_);
        }
        // Failed() is checked by CreateSoundBuffer right after construction, which then releases
        // the buffer and reports out of memory.
        if (alGetError() != AL_NO_ERROR) failed_ = true;
        // 3D sources sit in world space, use the listener's rolloff and send to the reverb slot.
        // 2D sources are listener-relative at (0,0,-1), straight ahead, with rolloff 0 so distance
        // never attenuates them; ApplyPan later moves them around the listener.
        if (flags_ & DSBCAPS_CTRL3D) {
            alSourcei(source_, AL_SOURCE_RELATIVE, AL_FALSE);
            alSourcef(source_, AL_ROLLOFF_FACTOR, g_listenerNow.rolloffFactor);
            if (g_al.efx)
                alSource3i(source_, AL_AUXILIARY_SEND_FILTER, static_cast<ALint>(g_al.slot), 0, AL_FILTER_NULL);
        } else {
            alSourcei(source_, AL_SOURCE_RELATIVE, AL_TRUE);
            alSourcef(source_, AL_ROLLOFF_FACTOR, 0.0f);
            alSource3f(source_, AL_POSITION, 0.0f, 0.0f, -1.0f);
        }
        // For static and 3D buffers this makes the silent bytes playable at once; for streaming
        // buffers it only clears dirty_.
        Upload();
    }

    bool Failed() const { return failed_; }
    bool Is3D() const { return (flags_ & DSBCAPS_CTRL3D) != 0; }
    ALuint Source() const { return source_; }
    int Id() const { return id_; }
    bool Primary() const { return primary_; }

    ULONG AddRef() override { return ++refs_; }
    // The object is destroyed only when the buffer, 3D and property-set counts are all zero. After
    // destroying it this returns the seam's releaseExtraRefs rather than the plain count.
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0 && refs3D_ == 0 && refsProp_ == 0) {
            Destroy();
            return static_cast<ULONG>(g_seam.releaseExtraRefs);
        }
        return left;
    }
    // The 3D-buffer and property-set interfaces count on their own; the object
    // goes when every count is 0.
    ULONG Release3D() {
        // Called from Buffer3D::Release. Its result plus releaseExtraRefs is the count that
        // Buffer3D::Release reports to its caller.
        ULONG left = --refs3D_;
        if (left == 0 && refs_ == 0 && refsProp_ == 0) Destroy();
        return left + static_cast<ULONG>(g_seam.releaseExtraRefs);
    }
    // Called from PropertySet::Release; the owner goes away here only if no other reference of any
    // kind remains.
    ULONG ReleaseProp() {
        ULONG left = --refsProp_;
        if (left == 0 && refs_ == 0 && refs3D_ == 0) Destroy();
        return left;
    }
    void AddRef3D() { ++refs3D_; }
    void AddRefProp() { ++refsProp_; }

    HRESULT QueryInterface(const GUID& iid, void** out) override;

    // A primary always reports 0 for both cursors. A buffer of size 0 that is not streaming also
    // reports 0 for both.
    HRESULT GetCurrentPosition(DWORD* play, DWORD* write) override {
        if (g_seam.failGetPosition) return DSERR_GENERIC;
        if (primary_) {
            if (play) *play = 0;
            if (write) *write = 0;
            return DS_OK;
        }
        DWORD p = 0, w = 0;
        // Pump first, so chunks that finished have already moved playCursor_. The play cursor is
        // then the start of the current chunk plus the offset within it, and while playing the
        // write cursor is the end of the queued data.
        if (streaming_) {
            Pump();
            p = (playCursor_ + CurrentChunkOffset()) % Size();
            w = playing_ ? queuedCursor_ : p;
        } else if (Size() > 0) {
            ALint offset = 0;
            alGetSourcei(source_, AL_BYTE_OFFSET, &offset);
            p = static_cast<DWORD>(offset) % Size();
            w = (p + format_.nAvgBytesPerSec / 100) % Size();
        }
        if (play) *play = p;
        if (write) *write = w;
        return DS_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
        // The format is copied only if the caller's space holds a whole WAVEFORMATEX, but
        // `written` is always set to that size, so a caller can learn how much space it needs.
        if (format && size >= sizeof(WAVEFORMATEX)) *format = format_;
        if (written) *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    HRESULT GetVolume(LONG* v) override {
        if (!v) return DSERR_INVALIDPARAM;
        *v = volume_;
        return DS_OK;
    }
    HRESULT GetPan(LONG* p) override {
        if (!p) return DSERR_INVALIDPARAM;
        *p = pan_;
        return DS_OK;
    }
    HRESULT GetFrequency(DWORD* f) override {
        if (!f) return DSERR_INVALIDPARAM;
        *f = frequency_;
        return DS_OK;
    }
    HRESULT GetStatus(DWORD* status) override {
        if (!status) return DSERR_INVALIDPARAM;
        // Each call consumes one count of the seam's lostBuffers and marks this secondary buffer
        // lost. The lost state wins over playing and lasts until Restore.
        if (g_seam.lostBuffers > 0 && !primary_) {
            --g_seam.lostBuffers;
            lost_ = true;
        }
        *status = 0;
        if (lost_) {
            *status = DSBSTATUS_BUFFERLOST;
            return DS_OK;
        }
        if (primary_) {
            if (playing_) *status = DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0);
            return DS_OK;
        }
        // Polling the status is what keeps streaming buffers fed; DSound_SeamRender relies on this
        // between render slices.
        if (streaming_) Pump();
        bool playing = playing_;
        // OpenAL stops a static one-shot source on its own at the end, so the source state, not
        // playing_, tells whether it still plays.
        if (!streaming_) {
            ALint state = AL_STOPPED;
            alGetSourcei(source_, AL_SOURCE_STATE, &state);
            playing = state == AL_PLAYING;
        }
        if (playing) *status = DSBSTATUS_PLAYING | (looping_ ? DSBSTATUS_LOOPING : 0);
        return DS_OK;
    }
    // Hands out pointers straight into data_; no copy is made, so the caller writes the bytes the
    // buffer plays. A region running past the end wraps into a second part at the start: with size
    // 1000, offset 800 and 400 bytes, part1 covers bytes 800..999 (200 bytes) and part2 starts at
    // 0 with 200 bytes.
    HRESULT Lock(DWORD offset, DWORD bytes, void** part1, DWORD* bytes1, void** part2, DWORD* bytes2,
                 DWORD flags) override {
        Record("Lock #%d %u %u", id_, offset, bytes);
        if (g_seam.failLock) return DSERR_INVALIDCALL;
        if (lost_) return DSERR_BUFFERLOST;
        if (primary_ || !part1 || !bytes1) return DSERR_INVALIDPARAM;
        DWORD size = Size();
        // DSBLOCK_ENTIREBUFFER overrides both offset and length with the whole buffer.
        if (flags & DSBLOCK_ENTIREBUFFER) {
            offset = 0;
            bytes = size;
        }
        // DSBLOCK_FROMWRITECURSOR replaces only the offset, with the current write cursor; the
        // requested length is kept.
        if (flags & DSBLOCK_FROMWRITECURSOR) GetCurrentPosition(nullptr, &offset);
        if (size == 0 || offset >= size || bytes > size) return DSERR_INVALIDPARAM;
        DWORD first = std::min(bytes, size - offset);
        *part1 = data_.data() + offset;
        *bytes1 = first;
        if (part2) *part2 = bytes > first ? data_.data() : nullptr;
        if (bytes2) *bytes2 = bytes - first;
        // A caller that cannot take a second part still gets part1 and bytes1 filled before this
        // error is returned.
        if (!part2 && bytes > first) return DSERR_INVALIDPARAM;
        // Unlock is accepted only while this is set. A second Lock without an Unlock simply stays
        // locked.
        locked_ = true;
        return DS_OK;
    }
    // The two position arguments are ignored and only the looping flag is read. A primary just
    // records that it plays.
    HRESULT Play(DWORD, DWORD, DWORD flags) override {
        Record("Play #%d %s", id_, (flags & DSBPLAY_LOOPING) ? "looping" : "once");
        if (g_seam.failPlay && !primary_) return DSERR_INVALIDCALL;
        if (primary_ && g_seam.failPrimaryPlay) return DSERR_PRIOLEVELNEEDED;
        if (lost_) return DSERR_BUFFERLOST;
        looping_ = (flags & DSBPLAY_LOOPING) != 0;
        if (primary_) {
            playing_ = true;
            return DS_OK;
        }
        if (streaming_) {
            // A stopped stream restarts its queue from playCursor_. A Play on a stream that
            // already plays only updates looping_, which Pump reads when it reaches the end of the
            // ring.
            if (!playing_) {
                playing_ = true;
                queuedCursor_ = playCursor_;
                queuedBytes_ = 0;
                Pump();
            }
            return DS_OK;
        }
        // Bytes written by an Unlock during playback reach the AL buffer here, at the next Play.
        if (dirty_) Upload();
        alSourcei(source_, AL_LOOPING, looping_ ? AL_TRUE : AL_FALSE);
        ALint state = AL_STOPPED;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        // Only a source that is not already playing is started. The offset saved by Stop or
        // SetCurrentPosition is applied once the source plays and is then cleared, so it is used
        // once only.
        if (state != AL_PLAYING) {
            ALint offset = static_cast<ALint>(startOffset_);
            alSourcePlay(source_);
            if (offset > 0) alSourcei(source_, AL_BYTE_OFFSET, offset);
            startOffset_ = 0;
        }
        // alGetError reports any AL error left since the last clear, not only errors from this
        // call.
        return alGetError() == AL_NO_ERROR ? DS_OK : DSERR_GENERIC;
    }
    HRESULT SetCurrentPosition(DWORD position) override {
        Record("SetCurrentPosition #%d %u", id_, position);
        if (primary_) return DSERR_INVALIDCALL;
        // The position must be below the size. A size of 0 still allows position 0 through the max
        // with 1.
        if (position >= std::max<DWORD>(1, Size())) return DSERR_INVALIDPARAM;
        // A stream is stopped and both cursors are moved to the new position; if it was playing it
        // restarts from there with the same looping mode.
        if (streaming_) {
            bool was = playing_;
            StopStream();
            playCursor_ = queuedCursor_ = position;
            if (was) Play(0, 0, looping_ ? DSBPLAY_LOOPING : 0);
            return DS_OK;
        }
        ALint state = AL_STOPPED;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        // A static source that is playing or paused seeks at once; otherwise the position waits in
        // startOffset_ for the next Play.
        if (state == AL_PLAYING || state == AL_PAUSED) alSourcei(source_, AL_BYTE_OFFSET, static_cast<ALint>(position));
        else startOffset_ = position;
        return DS_OK;
    }
    // Only the primary accepts a format. It is stored and returned by GetFormat but changes no
    // OpenAL setting.
    HRESULT SetFormat(const WAVEFORMATEX* format) override {
        if (!format) return DSERR_INVALIDPARAM;
        Record("SetFormat #%d %u %u %u", id_, format->nChannels, format->nSamplesPerSec, format->wBitsPerSample);
        if (!primary_) return DSERR_INVALIDCALL;
        format_ = *format;
        return DS_OK;
    }
    // The range is checked before the capability. A primary's volume becomes the listener gain and
    // so scales every source; a secondary's volume goes to its own source through ApplyGain.
    HRESULT SetVolume(LONG volume) override {
        Record("SetVolume #%d %d", id_, volume);
        if (g_seam.failSetVolume) return DSERR_CONTROLUNAVAIL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        if (!primary_ && !(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
        volume_ = volume;
        if (primary_) alListenerf(AL_GAIN, VolumeGain(volume));
        else ApplyGain();
        return DS_OK;
    }
    // A primary accepts and stores a pan but applies it to nothing. A secondary without
    // DSBCAPS_CTRLPAN is refused.
    HRESULT SetPan(LONG pan) override {
        Record("SetPan #%d %d", id_, pan);
        if (g_seam.failSetPan) return DSERR_CONTROLUNAVAIL;
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
        if (!primary_ && !(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
        pan_ = pan;
        if (!primary_) ApplyPan();
        return DS_OK;
    }
    // A frequency of 0 restores the format's own rate. The pitch is the ratio to that rate: 44100
    // on a 22050 Hz buffer gives pitch 2.
    HRESULT SetFrequency(DWORD frequency) override {
        Record("SetFrequency #%d %u", id_, frequency);
        if (g_seam.failSetFrequency) return DSERR_CONTROLUNAVAIL;
        if (primary_ || !(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
        if (frequency == 0) frequency = format_.nSamplesPerSec;
        if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
        frequency_ = frequency;
        float pitch = format_.nSamplesPerSec ? static_cast<float>(frequency) / format_.nSamplesPerSec : 1.0f;
        alSourcef(source_, AL_PITCH, pitch);
        return DS_OK;
    }
    HRESULT Stop() override {
        Record("Stop #%d", id_);
        if (g_seam.failStop) return DSERR_GENERIC;
        if (primary_) {
            playing_ = false;
            return DS_OK;
        }
        // The offset inside the current chunk is folded into playCursor_ before the queue is torn
        // down, so the next Play resumes where the stream stopped.
        if (streaming_) {
            Pump();
            playCursor_ = (playCursor_ + CurrentChunkOffset()) % std::max<DWORD>(1, Size());
            StopStream();
            return DS_OK;
        }
        // The byte offset is read before the stop and kept in startOffset_ so that the next Play
        // resumes from it.
        ALint offset = 0;
        alGetSourcei(source_, AL_BYTE_OFFSET, &offset);
        alSourceStop(source_);
        startOffset_ = static_cast<DWORD>(offset);
        return DS_OK;
    }
    // The pointers and byte counts are ignored. Streaming buffers need nothing here, because Pump
    // reads data_ directly whenever it queues a chunk.
    HRESULT Unlock(void*, DWORD bytes1, void*, DWORD bytes2) override {
        Record("Unlock #%d %u %u", id_, bytes1, bytes2);
        if (g_seam.failUnlock) return DSERR_INVALIDCALL;
        if (!locked_) return DSERR_INVALIDCALL;
        locked_ = false;
        // Static and 3D buffers re-upload all their bytes when the source is not playing; during
        // playback the upload waits in dirty_ until the next Play.
        if (!streaming_) {
            ALint state = AL_STOPPED;
            alGetSourcei(source_, AL_SOURCE_STATE, &state);
            if (state == AL_PLAYING) dirty_ = true;
            else Upload();
        }
        return DS_OK;
    }
    HRESULT Restore() override {
        Record("Restore #%d", id_);
        if (g_seam.failRestore) return DSERR_BUFFERLOST;
        // Only clears the lost mark; the bytes in data_ are kept as they were.
        lost_ = false;
        return DS_OK;
    }

    // The device went away: drop the OpenAL objects, keep answering.
    void Orphan() {
        // After this, orphan_ keeps Upload, Pump, StopStream and FreeAl from touching OpenAL, and
        // Source() returns 0, so Buffer3D::Apply and the listener's rolloff updates skip this
        // buffer.
        FreeAl();
        orphan_ = true;
    }

private:
    static constexpr int kChunks = 4;

    DWORD Size() const { return static_cast<DWORD>(data_.size()); }

    void ApplyGain() {
        // The gain is the volume converted by VolumeGain times panGain_. It is skipped while there
        // is no source, which covers a primary and an orphaned buffer.
        if (source_) alSourcef(source_, AL_GAIN, VolumeGain(volume_) * panGain_);
    }
    // Pan as a position on the unit circle in front of the listener, with the
    // left/right balance DirectSound gives (the louder side at full gain).
    void ApplyPan() {
        // A 3D buffer keeps the position set by Buffer3D. Centre pan, 0: atan2(1,1) = π/4 gives
        // angle 0 and position (0,0,-1), straight ahead. Pan -1000: right = 0.316, angle ≈ -0.958,
        // position ≈ (-0.818, 0, -0.575), left of front. Full right pan: left = 0, angle = π/2,
        // position (1,0,0).
        if (!source_ || Is3D()) return;
        float left = pan_ > 0 ? VolumeGain(-pan_) : 1.0f;
        float right = pan_ < 0 ? VolumeGain(pan_) : 1.0f;
        float angle = 2.0f * std::atan2(right, left) - static_cast<float>(M_PI) / 2.0f;
        alSource3f(source_, AL_POSITION, std::sin(angle), 0.0f, -std::cos(angle));
    }
    void Upload() {
        dirty_ = false;
        if (streaming_ || !alBuffer_ || data_.empty() || orphan_) return;
        // The AL buffer is detached before alBufferData and attached again afterwards, because
        // OpenAL does not refill a buffer that is attached to a source.
        alSourcei(source_, AL_BUFFER, 0);
        alBufferData(alBuffer_, AlFormat(format_), data_.data(), static_cast<ALsizei>(data_.size()),
                     static_cast<ALsizei>(format_.nSamplesPerSec));
        alSourcei(source_, AL_BUFFER, static_cast<ALint>(alBuffer_));
        if (alGetError() != AL_NO_ERROR) failed_ = true;
    }

    // Streaming: bytes into the chunk that plays now.
    DWORD CurrentChunkOffset() {
        // Returns 0 when the stream is stopped or nothing is queued. A negative offset from OpenAL
        // is clamped to 0.
        if (!playing_ || queuedBytes_ == 0) return 0;
        ALint offset = 0;
        // On a queued source the byte offset counts from the start of the oldest buffer still in
        // the queue. Because Pump unqueues finished chunks and moves playCursor_ past them,
        // playCursor_ plus this offset is the byte playing now.
        alGetSourcei(source_, AL_BYTE_OFFSET, &offset);
        return static_cast<DWORD>(std::max(0, offset));
    }
    // Works in two phases. First it takes back finished chunks and moves playCursor_ past them.
    // Then it fills free chunks from queuedCursor_ until none is free or a one-shot stream has
    // queued its last byte.
    void Pump() {
        if (!streaming_ || !playing_ || orphan_ || data_.empty()) return;
        ALint processed = 0;
        alGetSourcei(source_, AL_BUFFERS_PROCESSED, &processed);
        // The count is also bounded by queue_, so a stale processed count can never pop more sizes
        // than were recorded.
        while (processed-- > 0 && !queue_.empty()) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source_, 1, &b);
            DWORD bytes = queue_.front();
            queue_.erase(queue_.begin());
            playCursor_ = (playCursor_ + bytes) % Size();
            queuedBytes_ -= bytes;
            free_.push_back(b);
        }
        // A one-shot stream ends once its final chunk has been played and unqueued. The chunks
        // added up exactly to the end of the ring, so playCursor_ has wrapped to 0 by then.
        if (queue_.empty() && !looping_ && endReached_) {
            playing_ = false;
            endReached_ = false;
            return;
        }
        while (!free_.empty() && !endReached_) {
            // A chunk never crosses the end of the ring. With a 10000-byte buffer, 4408-byte
            // chunks and queuedCursor_ at 8816, the next chunk is only 1184 bytes; queuedCursor_
            // then wraps to 0, and for a looping stream the following chunk starts at 0.
            DWORD bytes = std::min(chunkBytes_, Size() - queuedCursor_);
            ALuint b = free_.back();
            free_.pop_back();
            alBufferData(b, AlFormat(format_), data_.data() + queuedCursor_, static_cast<ALsizei>(bytes),
                         static_cast<ALsizei>(format_.nSamplesPerSec));
            alSourceQueueBuffers(source_, 1, &b);
            queue_.push_back(bytes);
            queuedBytes_ += bytes;
            queuedCursor_ += bytes;
            if (queuedCursor_ >= Size()) {
                queuedCursor_ = 0;
                if (!looping_) endReached_ = true;
            }
        }
        ALint state = AL_STOPPED;
        alGetSourcei(source_, AL_SOURCE_STATE, &state);
        // OpenAL stops a source whose queue runs dry, so the source is started again whenever it
        // is not playing and chunks are queued. This covers the first start and any underrun.
        if (state != AL_PLAYING && !queue_.empty()) alSourcePlay(source_);
    }
    void StopStream() {
        // Setting AL_BUFFER to 0 on the stopped source empties its queue, so all four chunk
        // buffers go back to free_. Callers that want to keep the position must update playCursor_
        // before this call, since queuedCursor_ is rewound to it.
        playing_ = false;
        endReached_ = false;
        if (!source_ || orphan_) return;
        alSourceStop(source_);
        alSourcei(source_, AL_BUFFER, 0);
        free_.assign(chunkBuffers_, chunkBuffers_ + kChunks);
        queue_.clear();
        queuedBytes_ = 0;
        queuedCursor_ = playCursor_;
    }
    void FreeAl() {
        // Does nothing for an orphaned buffer or the primary. The chunk buffers are deleted
        // without clearing chunkBuffers_, and the final alGetError keeps any error from reaching a
        // later check.
        if (orphan_ || primary_) return;
        if (source_) {
            alSourceStop(source_);
            alSourcei(source_, AL_BUFFER, 0);
            alDeleteSources(1, &source_);
        }
        if (alBuffer_) alDeleteBuffers(1, &alBuffer_);
        if (streaming_) alDeleteBuffers(kChunks, chunkBuffers_);
        source_ = alBuffer_ = 0;
        alGetError();
    }
    void Destroy();

    // Sequence number taken from g_nextBufferId, used as the "#n" in recorded call lines.
    int id_;
    DWORD flags_;
    bool primary_ = false;
    bool streaming_ = false;
    bool failed_ = false;
    bool orphan_ = false;
    WAVEFORMATEX format_{};
    std::vector<uint8_t> data_;
    ALuint source_ = 0;
    ALuint alBuffer_ = 0;
    LONG volume_ = 0;
    LONG pan_ = 0;
    float panGain_ = 1.0f;
    DWORD frequency_ = 0;
    bool looping_ = false;
    bool playing_ = false;  // primary and streaming buffers
    bool lost_ = false;
    bool locked_ = false;
    bool dirty_ = false;
    // Used by static and 3D buffers only: the byte offset that the next start of the source seeks
    // to.
    DWORD startOffset_ = 0;
    ULONG refs_ = 1;
    ULONG refs3D_ = 0;
    ULONG refsProp_ = 0;
    // Streaming ring.
    ALuint chunkBuffers_[kChunks]{};
    // free_ holds chunk buffers that are not queued. queue_ holds the byte size of each queued
    // chunk, in the same order as the source's queue.
    std::vector<ALuint> free_{};
    std::vector<DWORD> queue_{};
    DWORD chunkBytes_ = 0;
    // Ring position of the start of the oldest queued chunk, which is also where a stopped stream
    // resumes.
    DWORD playCursor_ = 0;
    // Ring position where the next chunk to be queued begins.
    DWORD queuedCursor_ = 0;
    // The sum of the sizes in queue_.
    DWORD queuedBytes_ = 0;
    // Set once a one-shot stream has queued the last byte of the ring; no chunk is queued after
    // it.
    bool endReached_ = false;

    friend class Buffer3D;
    friend class PropertySet;
    // At most one 3D interface and one property set exist per buffer. Each is cleared when its own
    // count reaches 0, so the next QueryInterface makes a fresh one.
    Buffer3D* buffer3D_ = nullptr;
    PropertySet* propertySet_ = nullptr;
};

// Every buffer that CreateSoundBuffer handed out, removed again in Destroy. Device::Release
// orphans them and DSound_SeamRender polls them.
std::vector<Buffer*> g_allBuffers;
// Numbers keep rising across devices; DSound_ResetSeam restarts them at 1 only while no device is
// open.
int g_nextBufferId = 1;

// ---------------------------------------------------------------- 3D buffer
class Buffer3D final : public IDirectSound3DBuffer8 {
public:
    // Default cones of 360° on both sides, so the sound has no direction. Minimum distance 1,
    // maximum 1e9, normal mode. Both copies start equal, and the source is set up at once to match
    // them.
    explicit Buffer3D(Buffer* owner) : owner_(owner) {
        ++g_liveObjects;
        now_.values.dwSize = sizeof(DS3DBUFFER);
        now_.values.dwInsideConeAngle = 360;
        now_.values.dwOutsideConeAngle = 360;
        now_.values.vConeOrientation = {0, 0, 1};
        now_.values.flMinDistance = 1.0f;
        now_.values.flMaxDistance = 1000000000.0f;
        now_.values.dwMode = DS3DMODE_NORMAL;
        pending_ = now_;
        g_buffers3D.push_back(this);
        Apply();
    }
    ~Buffer3D() {
        --g_liveObjects;
        g_buffers3D.erase(std::remove(g_buffers3D.begin(), g_buffers3D.end(), this), g_buffers3D.end());
    }

    ULONG AddRef() override {
        // Every reference on this interface also counts on the owner's refs3D_, so the owning
        // buffer lives as long as any 3D reference does.
        owner_->AddRef3D();
        return ++refs_;
    }
    ULONG Release() override {
        ULONG left = --refs_;
        Buffer* owner = owner_;
        // The owner's pointer is cleared before Release3D because Release3D may destroy the owner.
        // The owner's reported count is returned, not this object's own.
        if (left == 0) owner->buffer3D_ = nullptr;
        ULONG reported = owner->Release3D();
        if (left == 0) delete this;
        return reported;
    }

    HRESULT SetAllParameters(const DS3DBUFFER* p, DWORD apply) override {
        if (!p) return DSERR_INVALIDPARAM;
        // Recording happens before the seam failure and validation checks, so rejected calls are
        // recorded too.
        Record(
            "SetAllParameters #%d pos(%g,%g,%g) vel(%g,%g,%g) cone(%u,%u) orient(%g,%g,%g) outside %d min %g max %g "
            "mode %u %s",
            owner_->Id(), p->vPosition.x, p->vPosition.y, p->vPosition.z, p->vVelocity.x, p->vVelocity.y,
            p->vVelocity.z, p->dwInsideConeAngle, p->dwOutsideConeAngle, p->vConeOrientation.x, p->vConeOrientation.y,
            p->vConeOrientation.z, p->lConeOutsideVolume, p->flMinDistance, p->flMaxDistance, p->dwMode, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        if (p->dwInsideConeAngle > 360 || p->dwOutsideConeAngle > 360 || p->flMinDistance <= 0 ||
            p->flMaxDistance <= 0 || p->dwMode > DS3DMODE_DISABLE)
            return DSERR_INVALIDPARAM;
        // The whole structure is copied as given, dwSize included. Like every setter, this changes
        // only pending_ until Done commits it.
        pending_.values = *p;
        return Done(apply);
    }
    HRESULT SetConeAngles(DWORD inside, DWORD outside, DWORD apply) override {
        Record("SetConeAngles #%d %u %u %s", owner_->Id(), inside, outside, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        if (inside > 360 || outside > 360) return DSERR_INVALIDPARAM;
        pending_.values.dwInsideConeAngle = inside;
        pending_.values.dwOutsideConeAngle = outside;
        return Done(apply);
    }
    HRESULT SetConeOrientation(float x, float y, float z, DWORD apply) override {
        Record("SetConeOrientation #%d %g %g %g %s", owner_->Id(), x, y, z, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        pending_.values.vConeOrientation = {x, y, z};
        return Done(apply);
    }
    HRESULT SetConeOutsideVolume(LONG volume, DWORD apply) override {
        Record("SetConeOutsideVolume #%d %d %s", owner_->Id(), volume, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
        pending_.values.lConeOutsideVolume = volume;
        return Done(apply);
    }
    HRESULT SetMaxDistance(float d, DWORD apply) override {
        Record("SetMaxDistance #%d %g %s", owner_->Id(), d, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        if (d <= 0) return DSERR_INVALIDPARAM;
        pending_.values.flMaxDistance = d;
        return Done(apply);
    }
    HRESULT SetMinDistance(float d, DWORD apply) override {
        Record("SetMinDistance #%d %g %s", owner_->Id(), d, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        if (d <= 0) return DSERR_INVALIDPARAM;
        pending_.values.flMinDistance = d;
        return Done(apply);
    }
    HRESULT SetMode(DWORD mode, DWORD apply) override {
        Record("SetMode #%d %u %s", owner_->Id(), mode, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        if (mode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
        pending_.values.dwMode = mode;
        return Done(apply);
    }
    HRESULT SetPosition(float x, float y, float z, DWORD apply) override {
        Record("SetPosition #%d %g %g %g %s", owner_->Id(), x, y, z, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        pending_.values.vPosition = {x, y, z};
        return Done(apply);
    }
    HRESULT SetVelocity(float x, float y, float z, DWORD apply) override {
        Record("SetVelocity #%d %g %g %g %s", owner_->Id(), x, y, z, Apply(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        pending_.values.vVelocity = {x, y, z};
        return Done(apply);
    }
    HRESULT GetAllParameters(DS3DBUFFER* p) override {
        // Returns the applied values, so deferred changes stay invisible here until they are
        // committed.
        if (!p) return DSERR_INVALIDPARAM;
        *p = now_.values;
        return DS_OK;
    }

    // Applies the pending values (the commit, or an immediate setter).
    void Commit() {
        // Without pending changes nothing is sent to OpenAL, so a commit over many untouched
        // buffers costs little.
        if (!dirty_) return;
        now_ = pending_;
        dirty_ = false;
        Apply();
    }
    void Apply() {
        ALuint s = owner_->Source();
        // An orphaned buffer has no source; its values stay stored but reach nothing.
        if (!s) return;
        const DS3DBUFFER& v = now_.values;
        // DirectSound's space is left-handed: z points away from the listener.
        bool relative = v.dwMode != DS3DMODE_NORMAL;
        alSourcei(s, AL_SOURCE_RELATIVE, relative ? AL_TRUE : AL_FALSE);
        if (v.dwMode == DS3DMODE_DISABLE) alSource3f(s, AL_POSITION, 0.0f, 0.0f, 0.0f);
        else alSource3f(s, AL_POSITION, v.vPosition.x, v.vPosition.y, -v.vPosition.z);
        alSource3f(s, AL_VELOCITY, v.vVelocity.x, v.vVelocity.y, -v.vVelocity.z);
        alSourcef(s, AL_CONE_INNER_ANGLE, static_cast<float>(v.dwInsideConeAngle));
        alSourcef(s, AL_CONE_OUTER_ANGLE, static_cast<float>(v.dwOutsideConeAngle));
        alSource3f(s, AL_DIRECTION, v.vConeOrientation.x, v.vConeOrientation.y, -v.vConeOrientation.z);
        // The cone's outside volume is in hundredths of a decibel, like buffer volume, so it
        // passes through the same VolumeGain conversion.
        alSourcef(s, AL_CONE_OUTER_GAIN, VolumeGain(v.lConeOutsideVolume));
        alSourcef(s, AL_REFERENCE_DISTANCE, v.flMinDistance);
        alSourcef(s, AL_MAX_DISTANCE, v.flMaxDistance);
        alSourcef(s, AL_ROLLOFF_FACTOR, g_listenerNow.rolloffFactor);
        // Clears any error from these calls so it cannot surface at a later check such as the one
        // in Play.
        alGetError();
    }
    Buffer* Owner() const { return owner_; }

private:
    // Text for the recorded call line only.
    static const char* Apply(DWORD apply) { return apply == DS3D_DEFERRED ? "deferred" : "now"; }
    // Every setter ends here. Anything but DS3D_DEFERRED commits at once; deferred changes wait
    // for Listener::CommitDeferredSettings.
    HRESULT Done(DWORD apply) {
        dirty_ = true;
        if (apply != DS3D_DEFERRED) Commit();
        return DS_OK;
    }

    Buffer* owner_;
    ULONG refs_ = 1;
    Params3D now_;
    Params3D pending_;
    bool dirty_ = false;
};

// ---------------------------------------------------------------- listener
class Listener final : public IDirectSound3DListener8 {
public:
    // Holds a reference on the primary buffer for its whole life. pending_ starts from the applied
    // values, so a setter that changes one field leaves the others as they are.
    explicit Listener(Buffer* primary) : primary_(primary) {
        ++g_liveObjects;
        primary_->AddRef();
        pending_ = g_listenerNow;
        g_listener = this;
    }
    ~Listener() {
        --g_liveObjects;
        // The global is cleared only if it still points at this listener.
        if (g_listener == this) g_listener = nullptr;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            primary_->Release();
            delete this;
        }
        return left;
    }
    HRESULT CommitDeferredSettings() override;
    HRESULT SetDistanceFactor(float f, DWORD apply) override {
        Record("Listener SetDistanceFactor %g %s", f, Mode(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        // The distance factor must be positive, because Commit divides the speed of sound by it.
        if (f <= 0) return DSERR_INVALIDPARAM;
        pending_.distanceFactor = f;
        return Done(apply);
    }
    HRESULT SetDopplerFactor(float f, DWORD apply) override {
        Record("Listener SetDopplerFactor %g %s", f, Mode(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        // The Doppler and rolloff factors both accept 0 to 10 inclusive.
        if (f < 0 || f > 10) return DSERR_INVALIDPARAM;
        pending_.dopplerFactor = f;
        return Done(apply);
    }
    HRESULT SetRolloffFactor(float f, DWORD apply) override {
        Record("Listener SetRolloffFactor %g %s", f, Mode(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        if (f < 0 || f > 10) return DSERR_INVALIDPARAM;
        pending_.rolloffFactor = f;
        return Done(apply);
    }
    HRESULT SetOrientation(float fx, float fy, float fz, float tx, float ty, float tz, DWORD apply) override {
        Record("Listener SetOrientation %g %g %g %g %g %g %s", fx, fy, fz, tx, ty, tz, Mode(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        float o[6] = {fx, fy, fz, tx, ty, tz};
        std::copy(o, o + 6, pending_.orientation);
        return Done(apply);
    }
    HRESULT SetPosition(float x, float y, float z, DWORD apply) override {
        Record("Listener SetPosition %g %g %g %s", x, y, z, Mode(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        pending_.position[0] = x, pending_.position[1] = y, pending_.position[2] = z;
        return Done(apply);
    }
    HRESULT SetVelocity(float x, float y, float z, DWORD apply) override {
        Record("Listener SetVelocity %g %g %g %s", x, y, z, Mode(apply));
        if (g_seam.fail3D) return DSERR_INVALIDCALL;
        pending_.velocity[0] = x, pending_.velocity[1] = y, pending_.velocity[2] = z;
        return Done(apply);
    }

    void Commit() {
        if (!dirty_) return;
        dirty_ = false;
        // The rolloff change is detected before g_listenerNow is overwritten, so existing 3D
        // sources are touched only when the factor actually changed.
        bool rolloff = pending_.rolloffFactor != g_listenerNow.rolloffFactor;
        g_listenerNow = pending_;
        const ListenerParams& p = g_listenerNow;
        alListener3f(AL_POSITION, p.position[0], p.position[1], -p.position[2]);
        alListener3f(AL_VELOCITY, p.velocity[0], p.velocity[1], -p.velocity[2]);
        // The front and top vectors both get their z negated, like the positions.
        float o[6] = {p.orientation[0], p.orientation[1], -p.orientation[2],
                      p.orientation[3], p.orientation[4], -p.orientation[5]};
        alListenerfv(AL_ORIENTATION, o);
        alDopplerFactor(p.dopplerFactor);
        // Distances are in units of distanceFactor metres.
        alSpeedOfSound(343.3f / p.distanceFactor);
        // The reverb's air absorption works in metres; without this it would see
        // sound crawl at 343.3 / distanceFactor m/s and damp itself to nothing.
        if (g_al.efx) alListenerf(AL_METERS_PER_UNIT, p.distanceFactor);
        if (rolloff) ApplyRolloffToAll();
        alGetError();
    }

private:
    static const char* Mode(DWORD apply) { return apply == DS3D_DEFERRED ? "deferred" : "now"; }
    HRESULT Done(DWORD apply) {
        dirty_ = true;
        if (apply != DS3D_DEFERRED) Commit();
        return DS_OK;
    }
    Buffer* primary_;
    ULONG refs_ = 1;
    ListenerParams pending_;
    bool dirty_ = false;
};

// Sources already freed by orphaning are skipped. New 3D sources take the same value in Buffer's
// constructor.
void ApplyRolloffToAll() {
    for (Buffer3D* b : g_buffers3D)
        if (b->Owner()->Source()) alSourcef(b->Owner()->Source(), AL_ROLLOFF_FACTOR, g_listenerNow.rolloffFactor);
}

// The suspend and process calls batch the listener and every 3D buffer into one update. Without a
// current context the values are applied unbatched. A failed call leaves all pending values in
// place for a later commit.
HRESULT Listener::CommitDeferredSettings() {
    Record("Commit");
    if (g_seam.fail3D || g_seam.failCommit) return DSERR_INVALIDCALL;
    ALCcontext* ctx = alcGetCurrentContext();
    if (ctx) alcSuspendContext(ctx);
    Commit();
    for (Buffer3D* b : g_buffers3D) b->Commit();
    if (ctx) alcProcessContext(ctx);
    return DS_OK;
}

// ---------------------------------------------------------------- EAX rooms
void LoadRoom(const EAXLISTENERPROPERTIES& r) {
    if (!g_al.efx) return;
    const EfxFunctions& f = g_al.fx;
    auto clampf = [](float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); };
    ALuint e = g_al.effect;
    float density = clampf(r.flEnvironmentSize * r.flEnvironmentSize * r.flEnvironmentSize / 16.0f, 0.0f, 1.0f);
    float diffusion = clampf(r.flEnvironmentDiffusion, 0.0f, 1.0f);
    // A room of -1000 millibels gives a gain of about 0.316, and -10000 gives 0.00001.
    float gain = clampf(MbGain(static_cast<float>(r.lRoom)), 0.0f, 1.0f);
    // OpenAL Soft builds its shelf filters from these and aborts on a gain
    // of 0.00001 or less: -60 dB is already silent.
    float gainHF = clampf(MbGain(static_cast<float>(r.lRoomHF)), 0.001f, 1.0f);
    float gainLF = clampf(MbGain(static_cast<float>(r.lRoomLF)), 0.001f, 1.0f);
    float decay = clampf(r.flDecayTime, 0.1f, 20.0f);
    float decayHF = clampf(r.flDecayHFRatio, 0.1f, 2.0f);
    float decayLF = clampf(r.flDecayLFRatio, 0.1f, 2.0f);
    // The upper clamps let reflections reach about +10 dB (3.16) and late reverb +20 dB (10).
    float reflections = clampf(MbGain(static_cast<float>(r.lReflections)), 0.0f, 3.16f);
    float reflectionsDelay = clampf(r.flReflectionsDelay, 0.0f, 0.3f);
    float late = clampf(MbGain(static_cast<float>(r.lReverb)), 0.0f, 10.0f);
    float lateDelay = clampf(r.flReverbDelay, 0.0f, 0.1f);
    // Air absorption is in millibels per metre: -5 gives about 0.994, and the result is bounded
    // below at 0.892.
    float air = clampf(MbGain(r.flAirAbsorptionHF), 0.892f, 1.0f);
    float rolloff = clampf(r.flRoomRolloffFactor, 0.0f, 10.0f);
    int hfLimit = (r.ulFlags & EAXLISTENERFLAGS_DECAYHFLIMIT) ? AL_TRUE : AL_FALSE;
    // Only EAX reverb takes the LF, pan, echo, modulation and reference settings. The pans get z
    // negated like every other vector, and plain reverb drops these values.
    if (g_al.eaxReverb) {
        f.Effectf(e, AL_EAXREVERB_DENSITY, density);
        f.Effectf(e, AL_EAXREVERB_DIFFUSION, diffusion);
        f.Effectf(e, AL_EAXREVERB_GAIN, gain);
        f.Effectf(e, AL_EAXREVERB_GAINHF, gainHF);
        f.Effectf(e, AL_EAXREVERB_GAINLF, gainLF);
        f.Effectf(e, AL_EAXREVERB_DECAY_TIME, decay);
        f.Effectf(e, AL_EAXREVERB_DECAY_HFRATIO, decayHF);
        f.Effectf(e, AL_EAXREVERB_DECAY_LFRATIO, decayLF);
        f.Effectf(e, AL_EAXREVERB_REFLECTIONS_GAIN, reflections);
        f.Effectf(e, AL_EAXREVERB_REFLECTIONS_DELAY, reflectionsDelay);
        float rp[3] = {r.vReflectionsPan.x, r.vReflectionsPan.y, -r.vReflectionsPan.z};
        f.Effectfv(e, AL_EAXREVERB_REFLECTIONS_PAN, rp);
        f.Effectf(e, AL_EAXREVERB_LATE_REVERB_GAIN, late);
        f.Effectf(e, AL_EAXREVERB_LATE_REVERB_DELAY, lateDelay);
        float lp[3] = {r.vReverbPan.x, r.vReverbPan.y, -r.vReverbPan.z};
        f.Effectfv(e, AL_EAXREVERB_LATE_REVERB_PAN, lp);
        f.Effectf(e, AL_EAXREVERB_ECHO_TIME, clampf(r.flEchoTime, 0.075f, 0.25f));
        f.Effectf(e, AL_EAXREVERB_ECHO_DEPTH, clampf(r.flEchoDepth, 0.0f, 1.0f));
        f.Effectf(e, AL_EAXREVERB_MODULATION_TIME, clampf(r.flModulationTime, 0.04f, 4.0f));
        f.Effectf(e, AL_EAXREVERB_MODULATION_DEPTH, clampf(r.flModulationDepth, 0.0f, 1.0f));
        f.Effectf(e, AL_EAXREVERB_AIR_ABSORPTION_GAINHF, air);
        f.Effectf(e, AL_EAXREVERB_HFREFERENCE, clampf(r.flHFReference, 1000.0f, 20000.0f));
        f.Effectf(e, AL_EAXREVERB_LFREFERENCE, clampf(r.flLFReference, 20.0f, 1000.0f));
        f.Effectf(e, AL_EAXREVERB_ROOM_ROLLOFF_FACTOR, rolloff);
        f.Effecti(e, AL_EAXREVERB_DECAY_HFLIMIT, hfLimit);
    } else {
        f.Effectf(e, AL_REVERB_DENSITY, density);
        f.Effectf(e, AL_REVERB_DIFFUSION, diffusion);
        f.Effectf(e, AL_REVERB_GAIN, gain);
        f.Effectf(e, AL_REVERB_GAINHF, gainHF);
        f.Effectf(e, AL_REVERB_DECAY_TIME, decay);
        f.Effectf(e, AL_REVERB_DECAY_HFRATIO, decayHF);
        f.Effectf(e, AL_REVERB_REFLECTIONS_GAIN, reflections);
        f.Effectf(e, AL_REVERB_REFLECTIONS_DELAY, reflectionsDelay);
        f.Effectf(e, AL_REVERB_LATE_REVERB_GAIN, late);
        f.Effectf(e, AL_REVERB_LATE_REVERB_DELAY, lateDelay);
        f.Effectf(e, AL_REVERB_AIR_ABSORPTION_GAINHF, air);
        f.Effectf(e, AL_REVERB_ROOM_ROLLOFF_FACTOR, rolloff);
        f.Effecti(e, AL_REVERB_DECAY_HFLIMIT, hfLimit);
    }
    // Loading the effect into the slot again makes the slot take the new values.
    f.Sloti(g_al.slot, AL_EFFECTSLOT_EFFECT, static_cast<ALint>(e));
    g_al.roomLoaded = true;
    alGetError();
}

// Handles only the EAX listener all-parameters property. It keeps the last room that was set and
// returns that copy on Get, so nothing is read back from OpenAL. Its reference counting mirrors
// Buffer3D's, with each reference also held on the owning buffer.
class PropertySet final : public IKsPropertySet {
public:
    explicit PropertySet(Buffer* owner) : owner_(owner) { ++g_liveObjects; }
    ~PropertySet() { --g_liveObjects; }
    ULONG AddRef() override {
        owner_->AddRefProp();
        return ++refs_;
    }
    ULONG Release() override {
        ULONG left = --refs_;
        Buffer* owner = owner_;
        if (left == 0) owner->propertySet_ = nullptr;
        owner->ReleaseProp();
        if (left == 0) delete this;
        // Returns this object's own remaining count, unlike Buffer3D, which returns the owner's.
        return left;
    }
    HRESULT Get(const GUID& set, ULONG id, void*, ULONG, void* data, ULONG length, ULONG* returned) override {
        if (!DS_GuidEqual(set, DSPROPSETID_EAX_ListenerProperties) || id != DSPROPERTY_EAXLISTENER_ALLPARAMETERS)
            return DSERR_UNSUPPORTED;
        // The caller's data must hold at least a whole EAXLISTENERPROPERTIES; `returned` is set to
        // that size.
        if (!data || length < sizeof(EAXLISTENERPROPERTIES)) return DSERR_INVALIDPARAM;
        std::memcpy(data, &room_, sizeof room_);
        if (returned) *returned = sizeof room_;
        return DS_OK;
    }
    HRESULT Set(const GUID& set, ULONG id, void*, ULONG, void* data, ULONG length) override {
        if (!DS_GuidEqual(set, DSPROPSETID_EAX_ListenerProperties) || id != DSPROPERTY_EAXLISTENER_ALLPARAMETERS)
            return DSERR_UNSUPPORTED;
        if (!data || length < sizeof(EAXLISTENERPROPERTIES)) return DSERR_INVALIDPARAM;
        // The room is stored and recorded before the seam failure check, so after a forced failure
        // Get still returns the new values even though they never reached the effect.
        std::memcpy(&room_, data, sizeof room_);
        Record("EAX Set environment %u size %g room %d decay %g reverb %d flags %u", room_.ulEnvironment,
               room_.flEnvironmentSize, room_.lRoom, room_.flDecayTime, room_.lReverb, room_.ulFlags);
        if (g_seam.failPropertySetSet) return DSERR_GENERIC;
        LoadRoom(room_);
        return DS_OK;
    }
    HRESULT QuerySupport(const GUID& set, ULONG id, ULONG* support) override {
        if (!support) return DSERR_INVALIDPARAM;
        if (g_seam.failQuerySupport) return DSERR_UNSUPPORTED;
        *support = 0;
        // Only that one property reports support, with the seam's eaxSupport value; any other set
        // or id reports 0 and still returns DS_OK.
        if (DS_GuidEqual(set, DSPROPSETID_EAX_ListenerProperties) && id == DSPROPERTY_EAXLISTENER_ALLPARAMETERS)
            *support = g_seam.eaxSupport;
        return DS_OK;
    }

private:
    Buffer* owner_;
    ULONG refs_ = 1;
    EAXLISTENERPROPERTIES room_{};
};

// Only three interfaces are served: the listener for a primary with DSBCAPS_CTRL3D, the 3D buffer
// for a 3D secondary, and the property set for a 3D secondary when EFX is on. Any other IID gets
// DSERR_NOINTERFACE with *out set to null.
HRESULT Buffer::QueryInterface(const GUID& iid, void** out) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (DS_GuidEqual(iid, IID_IDirectSound3DListener)) {
        if (!primary_ || !(flags_ & DSBCAPS_CTRL3D) || g_seam.failListener) return DSERR_NOINTERFACE;
        if (g_listener) {
            g_listener->AddRef();
            *out = static_cast<IDirectSound3DListener8*>(g_listener);
        } else {
            *out = static_cast<IDirectSound3DListener8*>(new Listener(this));
        }
        return DS_OK;
    }
    if (DS_GuidEqual(iid, IID_IDirectSound3DBuffer)) {
        if (primary_ || !Is3D() || g_seam.failQuery3D) return DSERR_NOINTERFACE;
        if (buffer3D_) {
            buffer3D_->AddRef();
        } else {
            // A new 3D object starts with one reference, which AddRef3D mirrors on this buffer;
            // reusing the existing object goes through its AddRef, which does the same.
            buffer3D_ = new Buffer3D(this);
            AddRef3D();
        }
        *out = static_cast<IDirectSound3DBuffer8*>(buffer3D_);
        return DS_OK;
    }
    if (DS_GuidEqual(iid, IID_IKsPropertySet)) {
        if (primary_ || !Is3D() || !g_al.efx || g_seam.failPropertySet) return DSERR_NOINTERFACE;
        if (propertySet_) {
            propertySet_->AddRef();
        } else {
            propertySet_ = new PropertySet(this);
            AddRefProp();
        }
        *out = static_cast<IKsPropertySet*>(propertySet_);
        return DS_OK;
    }
    return DSERR_NOINTERFACE;
}

void Buffer::Destroy() {
    // Reached only from the release methods once all three counts are zero. The OpenAL objects are
    // freed before the buffer leaves g_allBuffers and is deleted.
    FreeAl();
    g_allBuffers.erase(std::remove(g_allBuffers.begin(), g_allBuffers.end(), this), g_allBuffers.end());
    --g_liveObjects;
    delete this;
}

// ---------------------------------------------------------------- the device object
class Device final : public IDirectSound8 {
public:
    Device() { ++g_liveObjects; }
    ~Device() { --g_liveObjects; }
    ULONG AddRef() override { return ++refs_; }
    // When the last reference goes and this device had opened OpenAL, its buffers are orphaned
    // only if it is the last user. Orphaning before the close keeps any later buffer call away
    // from deleted OpenAL names, while another open Device keeps the buffers' sources alive.
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) {
            if (open_) {
                // The device's buffers stop with it; whoever still holds one
                // keeps a harmless, silent object.
                if (g_al.users == 1)
                    for (Buffer* b : g_allBuffers) b->Orphan();
                CloseAlDevice();
            }
            delete this;
        }
        return left;
    }
    // Checks run in this order: the arguments, aggregation, initialization, then recording, the
    // seam's failure counters and the format. A primary must have 0 bytes and no format. A
    // secondary needs 4 to 0x0FFFFFFF bytes of 1- or 2-channel, 8- or 16-bit PCM within the
    // frequency range, and a 3D buffer must be mono.
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer8** out, void* outer) override {
        if (!out || !desc) return DSERR_INVALIDPARAM;
        *out = nullptr;
        if (outer) return DSERR_NOAGGREGATION;
        if (!open_) return DSERR_UNINITIALIZED;
        bool primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
        Record("CreateSoundBuffer %s flags %#x bytes %u", primary ? "primary" : "secondary", desc->dwFlags,
               desc->dwBufferBytes);
        if (primary) {
            if (g_seam.failPrimaryCreates > 0) {
                --g_seam.failPrimaryCreates;
                return DSERR_CONTROLUNAVAIL;
            }
            if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
        } else {
            if (g_seam.failSecondaryCreates > 0) {
                --g_seam.failSecondaryCreates;
                return DSERR_OUTOFMEMORY;
            }
            const WAVEFORMATEX* f = desc->lpwfxFormat;
            if (!f || desc->dwBufferBytes < 4 || desc->dwBufferBytes > 0x0FFFFFFF) return DSERR_INVALIDPARAM;
            if (f->wFormatTag != WAVE_FORMAT_PCM || (f->nChannels != 1 && f->nChannels != 2) ||
                (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || f->nSamplesPerSec < DSBFREQUENCY_MIN ||
                f->nSamplesPerSec > DSBFREQUENCY_MAX)
                return DSERR_BADFORMAT;
            if ((desc->dwFlags & DSBCAPS_CTRL3D) && f->nChannels != 1) return DSERR_INVALIDPARAM;
        }
        // The id is taken even if construction fails, so ids may skip numbers.
        Buffer* b = new Buffer(*desc, g_nextBufferId++);
        if (b->Failed()) {
            // A new buffer holds exactly one reference, so this Release destroys it and frees
            // whatever OpenAL objects were made.
            b->Release();
            return DSERR_OUTOFMEMORY;
        }
        g_allBuffers.push_back(b);
        *out = b;
        return DS_OK;
    }
    HRESULT GetCaps(DSCAPS* caps) override {
        // dwSize must equal sizeof(DSCAPS) exactly. The structure is zeroed, then only the flags,
        // the rate range and the primary buffer count are filled in.
        if (!caps || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
        if (!open_) return DSERR_UNINITIALIZED;
        if (g_seam.failGetCaps) return DSERR_GENERIC;
        ALCint mono = 0, stereo = 0;
        alcGetIntegerv(g_al.device, ALC_MONO_SOURCES, 1, &mono);
        alcGetIntegerv(g_al.device, ALC_STEREO_SOURCES, 1, &stereo);
        *caps = DSCAPS{};
        caps->dwSize = sizeof(DSCAPS);
        caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                        DSCAPS_CONTINUOUSRATE | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO | DSCAPS_SECONDARY8BIT |
                        DSCAPS_SECONDARY16BIT;
        caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
        caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
        caps->dwPrimaryBuffers = 1;
        // Everything mixes in software here: no hardware buffers, memory or overhead figures.
        (void)mono;
        (void)stereo;
        return DS_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD level) override {
        // The level is only recorded; no level changes any behaviour.
        Record("SetCooperativeLevel %u", level);
        if (!open_) return DSERR_UNINITIALIZED;
        if (g_seam.failCooperativeLevel) return DSERR_ALLOCATED;
        return DS_OK;
    }
    HRESULT Initialize(const GUID* device) override {
        if (open_) return DSERR_ALREADYINITIALIZED;
        // Only the default device, given as a null GUID, is accepted. Each successful Initialize
        // takes one user of the shared OpenAL device, which this Device gives back in Release.
        if (device) return DSERR_NODRIVER;
        if (g_seam.failCreate || !OpenAlDevice()) return DSERR_NODRIVER;
        open_ = true;
        return DS_OK;
    }

private:
    ULONG refs_ = 1;
    bool open_ = false;
};

}  // namespace

// ---------------------------------------------------------------- public calls
HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** out, void* outer) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    Record("DirectSoundCreate8");
    Device* d = new Device();
    HRESULT hr = d->Initialize(device);
    if (hr != DS_OK) {
        d->Release();
        return hr;
    }
    *out = d;
    return DS_OK;
}

namespace {
// The Device returned here is not initialized. Its caller must call Initialize before
// CreateSoundBuffer, which otherwise returns DSERR_UNINITIALIZED.
HRESULT CreateEAXDevice(const GUID& iid, void** out) {
    Record("CoCreateInstance EAXDirectSound8");
    if (g_seam.failEAXClass) return DSERR_CLASSNOTAVAILABLE;
    if (!DS_GuidEqual(iid, IID_IDirectSound8)) return DSERR_NOINTERFACE;
    *out = static_cast<IDirectSound8*>(new Device());
    return DS_OK;
}
}  // namespace

void DSound_RegisterClasses() { Win32_RegisterClass(CLSID_EAXDirectSound8, CreateEAXDevice); }

// Exposes the same hundredths-of-a-decibel to gain conversion used for buffer volumes.
float DS_VolumeToGain(LONG hundredthsDb) { return VolumeGain(hundredthsDb); }

// ---------------------------------------------------------------- seam
DSoundSeam& DSound_Seam() { return g_seam; }

// Also forgets the committed listener values. Buffer numbering restarts at 1 only while no device
// is open.
void DSound_ResetSeam() {
    g_seam = DSoundSeam{};
    g_listenerNow = ListenerParams{};
    if (!DeviceOpen()) g_nextBufferId = 1;
}

// `out` must hold 2 × frames samples of interleaved stereo. Rendering goes in 10 ms slices: at
// 48000 Hz that is 480 frames each, and every buffer's status is polled before each slice. Polling
// also consumes the seam's lostBuffers count. Without a loopback device this returns false and
// writes nothing.
bool DSound_SeamRender(int16_t* out, int frames) {
    if (!DeviceOpen() || !g_al.loopback || !g_al.render) return false;
    // Streaming buffers refill between slices, as a running game would.
    int done = 0;
    while (done < frames) {
        int n = std::min(frames - done, static_cast<int>(g_seam.loopbackRate / 100));
        for (Buffer* b : g_allBuffers) {
            DWORD status;
            b->GetStatus(&status);
        }
        g_al.render(g_al.device, out + 2 * done, n);
        done += n;
    }
    return true;
}

// Keeps recorded lines that start with the prefix; an empty prefix matches every line.
std::vector<std::string> DSound_SeamCalls(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : g_seam.calls)
        if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
}

// The pointer is cast without any check, so it must be a buffer returned by CreateSoundBuffer. A
// primary or orphaned buffer yields the default state with exists false. reverbSend is derived
// from the buffer's flags and EFX availability rather than read from the source.
DSoundSourceState DSound_SourceState(IDirectSoundBuffer8* buffer) {
    DSoundSourceState s{};
    auto* b = static_cast<Buffer*>(buffer);
    if (!b || b->Primary() || !b->Source()) return s;
    ALuint src = b->Source();
    s.exists = true;
    alGetSourcef(src, AL_GAIN, &s.gain);
    alGetSourcef(src, AL_PITCH, &s.pitch);
    alGetSourcefv(src, AL_POSITION, s.position);
    alGetSourcefv(src, AL_VELOCITY, s.velocity);
    alGetSourcefv(src, AL_DIRECTION, s.direction);
    alGetSourcef(src, AL_CONE_INNER_ANGLE, &s.coneInner);
    alGetSourcef(src, AL_CONE_OUTER_ANGLE, &s.coneOuter);
    alGetSourcef(src, AL_CONE_OUTER_GAIN, &s.coneOuterGain);
    alGetSourcef(src, AL_REFERENCE_DISTANCE, &s.referenceDistance);
    alGetSourcef(src, AL_MAX_DISTANCE, &s.maxDistance);
    alGetSourcef(src, AL_ROLLOFF_FACTOR, &s.rolloff);
    ALint v = 0;
    alGetSourcei(src, AL_SOURCE_RELATIVE, &v);
    s.relative = v == AL_TRUE;
    alGetSourcei(src, AL_LOOPING, &v);
    s.looping = v == AL_TRUE;
    alGetSourcei(src, AL_SOURCE_STATE, &v);
    s.playing = v == AL_PLAYING;
    s.reverbSend = b->Is3D() && g_al.efx;
    alGetError();
    return s;
}

// `gain` is the listener gain set from the primary's volume, while `gain_` is the reverb effect's
// own gain. The reverb values are read back from the effect object, which holds the last room
// LoadRoom wrote.
DSoundListenerState DSound_ListenerState() {
    DSoundListenerState s{};
    if (!DeviceOpen()) return s;
    alGetListenerf(AL_GAIN, &s.gain);
    alGetListenerfv(AL_POSITION, s.position);
    alGetListenerfv(AL_VELOCITY, s.velocity);
    alGetListenerfv(AL_ORIENTATION, s.orientation);
    s.dopplerFactor = alGetFloat(AL_DOPPLER_FACTOR);
    s.speedOfSound = alGetFloat(AL_SPEED_OF_SOUND);
    s.efx = g_al.efx;
    if (g_al.efx) {
        s.reverbOn = g_al.roomLoaded;
        ALenum pDecay = g_al.eaxReverb ? AL_EAXREVERB_DECAY_TIME : AL_REVERB_DECAY_TIME;
        ALenum pDensity = g_al.eaxReverb ? AL_EAXREVERB_DENSITY : AL_REVERB_DENSITY;
        ALenum pGain = g_al.eaxReverb ? AL_EAXREVERB_GAIN : AL_REVERB_GAIN;
        ALenum pRefl = g_al.eaxReverb ? AL_EAXREVERB_REFLECTIONS_GAIN : AL_REVERB_REFLECTIONS_GAIN;
        ALenum pLate = g_al.eaxReverb ? AL_EAXREVERB_LATE_REVERB_GAIN : AL_REVERB_LATE_REVERB_GAIN;
        g_al.fx.GetEffectf(g_al.effect, pDecay, &s.decayTime);
        g_al.fx.GetEffectf(g_al.effect, pDensity, &s.density);
        g_al.fx.GetEffectf(g_al.effect, pGain, &s.gain_);
        g_al.fx.GetEffectf(g_al.effect, pRefl, &s.reflectionsGain);
        g_al.fx.GetEffectf(g_al.effect, pLate, &s.lateReverbGain);
    }
    alGetError();
    return s;
}

// Reaches 0 only after every buffer, interface object and device has been released.
int DSound_LiveObjects() { return g_liveObjects; }
