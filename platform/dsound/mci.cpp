// The multimedia library's compact-disc device, mixer and MIDI output, as far
// as this machine has them: drives and discs exist only when the test seam adds
// them. A play "runs" until the seam finishes it (or at once, when asked), and
// its notice reaches the game window as MM_MCINOTIFY through the message queue.
#include "platform/dsound/mci.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/win32/messages.h"

namespace {

// Shared test state: the drives the machine pretends to have, switches that force failures or
// immediate notices, and the call log; Mci_ResetSeam replaces it wholesale.
MciSeam g_seam;

// One open CD device. It keeps only the drive letter, and each command looks the drive up again,
// so a drive removed from the seam makes later status and play commands fail with a hardware
// error.
struct CdDevice {
    char letter = 0;
    DWORD timeFormat = MCI_FORMAT_MSF;
    bool playing = false;
    bool notify = false;  // a notice is owed for the play in progress
    DWORD_PTR callback = 0;
};
// Ordered by id, so the seam helpers below act on the lowest-numbered playing device first.
std::map<MCIDEVICEID, CdDevice> g_devices;
// Ids start at 1 and are never reused, even after close or reset, so 0 is free to mean "no device"
// in Mci_SeamPlayingDevice.
MCIDEVICEID g_nextId = 1;

void Record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Logs only while the seam asks for recording; each line is cut to 159 characters by vsnprintf.
void Record(const char* fmt, ...) {
    if (!g_seam.record) return;
    char line[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    g_seam.calls.emplace_back(line);
}

// Letters match case-insensitively, and the first seam drive with that letter wins.
MciSeamDrive* FindDrive(char letter) {
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    for (MciSeamDrive& d : g_seam.drives)
        if (std::tolower(static_cast<unsigned char>(d.letter)) == letter) return &d;
    return nullptr;
}

// Posts at most one notice per play: the owed flag is cleared before posting, so the stop, close
// and supersede paths cannot post twice.
void Notify(MCIDEVICEID id, CdDevice& dev, WPARAM result) {
    if (!dev.notify) return;
    dev.notify = false;
    Win32_PostMciNotify(result, id);
}

// Case-insensitive full-string equality; a null on either side never matches, and the final check
// rejects a prefix such as "cd" against "cdaudio".
bool SameText(const char* a, const char* b) {
    if (!a || !b) return false;
    while (*a && *b)
        if (std::tolower(static_cast<unsigned char>(*a++)) != std::tolower(static_cast<unsigned char>(*b++)))
            return false;
    return *a == *b;
}

}  // namespace

// Open is handled before the id lookup because the caller has no device id yet; every other
// command needs one from g_devices.
MCIERROR mciSendCommandA(MCIDEVICEID device, uint32_t command, DWORD_PTR flags, DWORD_PTR params) {
    if (command == MCI_OPEN) {
        auto* p = reinterpret_cast<MCI_OPEN_PARMSA*>(params);
        if (!p) return MCIERR_BASE + 24;  // missing parameter
        Record("open %s %s", (flags & MCI_OPEN_TYPE) && p->lpstrDeviceType ? p->lpstrDeviceType : "-",
               (flags & MCI_OPEN_ELEMENT) && p->lpstrElementName ? p->lpstrElementName : "-");
        if (!(flags & MCI_OPEN_TYPE) || !SameText(p->lpstrDeviceType, "cdaudio")) return MCIERR_INVALID_DEVICE_NAME;
        MciSeamDrive* drive = nullptr;
        // Only the first character of the element names the drive, so "E:\\" selects seam drive
        // 'e'. Without an element the first seam drive is taken, and it is still rejected below if
        // it is not a CD drive.
        if ((flags & MCI_OPEN_ELEMENT) && p->lpstrElementName && p->lpstrElementName[0])
            drive = FindDrive(p->lpstrElementName[0]);
        else if (!g_seam.drives.empty()) drive = &g_seam.drives.front();
        if (!drive || !drive->cdrom) return MCIERR_INVALID_DEVICE_NAME;
        if (!drive->opens) return MCIERR_DEVICE_NOT_READY;
        MCIDEVICEID id = g_nextId++;
        // A fresh device starts in MSF format, not playing and owing no notice.
        g_devices[id] = CdDevice{drive->letter};
        p->wDeviceID = id;
        return MMSYSERR_NOERROR;
    }

    auto it = g_devices.find(device);
    if (it == g_devices.end()) {
        Record("command %#x on unknown device %u", command, device);
        return MCIERR_INVALID_DEVICE_ID;
    }
    CdDevice& dev = it->second;
    MciSeamDrive* drive = FindDrive(dev.letter);
    switch (command) {
        case MCI_SET: {
            auto* p = reinterpret_cast<MCI_SET_PARMS*>(params);
            Record("set %u format %u", device, p ? p->dwTimeFormat : 0);
            // The failure switch is checked before storing, so a forced failure leaves the
            // previous time format in place.
            if (g_seam.failSetFormat) return MCIERR_HARDWARE;
            if ((flags & MCI_SET_TIME_FORMAT) && p) dev.timeFormat = p->dwTimeFormat;
            return MMSYSERR_NOERROR;
        }
        case MCI_STATUS: {
            auto* p = reinterpret_cast<MCI_STATUS_PARMS*>(params);
            if (!p || !(flags & MCI_STATUS_ITEM)) return MCIERR_BASE + 24;
            Record("status %u item %u track %u", device, p->dwItem, p->dwTrack);
            if (g_seam.failStatus || !drive) return MCIERR_HARDWARE;
            if (p->dwItem == MCI_STATUS_NUMBER_OF_TRACKS) {
                p->dwReturn = drive->tracks.size();
                return MMSYSERR_NOERROR;
            }
            if (p->dwItem == MCI_STATUS_LENGTH && (flags & MCI_TRACK)) {
                // Tracks are 1-based: with three seam tracks, track 3 reads tracks[2] and track 4
                // is out of range.
                if (p->dwTrack < 1 || p->dwTrack > drive->tracks.size()) return MCIERR_OUTOFRANGE;
                p->dwReturn = drive->tracks[p->dwTrack - 1];
                return MMSYSERR_NOERROR;
            }
            return MCIERR_BASE + 18;  // unsupported function
        }
        case MCI_PLAY: {
            auto* p = reinterpret_cast<MCI_PLAY_PARMS*>(params);
            DWORD from = p && (flags & MCI_FROM) ? p->dwFrom : 0;
            DWORD to = p && (flags & MCI_TO) ? p->dwTo : 0;
            Record("play %u from %#x to %#x%s", device, from, to, (flags & MCI_NOTIFY) ? " notify" : "");
            if (g_seam.failPlay || !drive) return MCIERR_HARDWARE;
            // The low byte of the start position is taken as the track, as in TMSF packing:
            // 0x00000302 starts at track 2. It is range-checked only when a start was given.
            DWORD track = from & 0xFF;
            if ((flags & MCI_FROM) && (track < 1 || track > drive->tracks.size())) return MCIERR_OUTOFRANGE;
            // Any notice still owed by an earlier play is sent as superseded before the new play's
            // flag overwrites it.
            Notify(device, dev, MCI_NOTIFY_SUPERSEDED);
            dev.playing = true;
            dev.notify = (flags & MCI_NOTIFY) != 0;
            dev.callback = p ? p->dwCallback : 0;
            // Immediate mode ends the play inside the call, so a successful notice is already
            // queued when MCI_PLAY returns.
            if (g_seam.notifyAtOnce) {
                dev.playing = false;
                Notify(device, dev, MCI_NOTIFY_SUCCESSFUL);
            }
            return MMSYSERR_NOERROR;
        }
        case MCI_STOP:
            Record("stop %u", device);
            // A forced stop failure leaves the play running and its notice still owed.
            if (g_seam.failStop) return MCIERR_HARDWARE;
            dev.playing = false;
            Notify(device, dev, MCI_NOTIFY_ABORTED);
            return MMSYSERR_NOERROR;
        case MCI_CLOSE:
            Record("close %u", device);
            // The owed notice is sent before erasing, because once the device is gone
            // Mci_SeamFinishPlay can no longer find it.
            Notify(device, dev, MCI_NOTIFY_ABORTED);
            g_devices.erase(it);
            return MMSYSERR_NOERROR;
        default: return MCIERR_BASE + 18;
    }
}

// Returns 1 for every code, unknown ones included, and writes the generic message for those;
// snprintf cuts the text to fit size.
int mciGetErrorStringA(MCIERROR error, char* text, uint32_t size) {
    if (!text || size == 0) return 0;
    const char* msg = "The specified command failed.";
    switch (error) {
        case MMSYSERR_NOERROR: msg = "The specified command was carried out."; break;
        case MCIERR_INVALID_DEVICE_ID: msg = "Invalid device ID."; break;
        case MCIERR_HARDWARE: msg = "The specified device is not ready or has a hardware problem."; break;
        case MCIERR_INVALID_DEVICE_NAME: msg = "The specified device is not open or is not recognized."; break;
        case MCIERR_DEVICE_NOT_READY: msg = "The device is not ready."; break;
        case MCIERR_OUTOFRANGE: msg = "The specified parameter is out of range."; break;
        default: break;
    }
    std::snprintf(text, size, "%s", msg);
    return 1;
}

// Bit n stands for drive letter 'a'+n, so seam drive 'd' sets 0x8 and the mask becomes 0xC.
// Letters outside a to z add nothing.
DWORD GetLogicalDrives() {
    DWORD mask = 0x4;  // c:, the system drive
    for (const MciSeamDrive& d : g_seam.drives) {
        int n = std::tolower(static_cast<unsigned char>(d.letter)) - 'a';
        if (n >= 0 && n < 32) mask |= 1u << n;
    }
    return mask;
}

uint32_t GetDriveTypeA(const char* root) {
    if (!root || !root[0]) return DRIVE_UNKNOWN;
    // Drive c is answered before the seam is searched, so a seam drive lettered c cannot change
    // its type.
    if (std::tolower(static_cast<unsigned char>(root[0])) == 'c') return DRIVE_FIXED;
    const MciSeamDrive* d = FindDrive(root[0]);
    if (!d) return DRIVE_NO_ROOT_DIR;
    return d->cdrom ? DRIVE_CDROM : DRIVE_FIXED;
}

// No mixer or MIDI device here.
UINT mixerGetNumDevs() { return 0; }
MMRESULT mixerOpen(HMIXER* mixer, UINT, DWORD_PTR, DWORD_PTR, DWORD) {
    if (mixer) *mixer = nullptr;
    return MMSYSERR_BADDEVICEID;
}
MMRESULT mixerGetLineInfoA(HMIXEROBJ, MIXERLINEA*, DWORD) { return MMSYSERR_INVALHANDLE; }
MMRESULT mixerGetLineControlsA(HMIXEROBJ, MIXERLINECONTROLSA*, DWORD) { return MMSYSERR_INVALHANDLE; }
MMRESULT mixerSetControlDetails(HMIXEROBJ, MIXERCONTROLDETAILS*, DWORD) { return MMSYSERR_INVALHANDLE; }
MMRESULT mixerClose(HMIXER) { return MMSYSERR_INVALHANDLE; }

UINT midiOutGetNumDevs() { return 0; }
MMRESULT midiOutGetDevCapsA(UINT, MIDIOUTCAPSA*, UINT) { return MMSYSERR_BADDEVICEID; }
// Records the requested volume, then fails like every other MIDI call here.
MMRESULT midiOutSetVolume(HMIDIOUT device, DWORD volume) {
    Record("midi volume %u %#x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(device)), volume);
    return MMSYSERR_BADDEVICEID;
}

MciSeam& Mci_Seam() { return g_seam; }

// Clearing g_devices drops open devices without posting any owed notices.
void Mci_ResetSeam() {
    g_seam = MciSeam{};
    g_devices.clear();
}

// Finishes one play per call, the lowest-numbered playing device, and reports whether there was
// one to finish.
bool Mci_SeamFinishPlay() {
    for (auto& [id, dev] : g_devices) {
        if (!dev.playing) continue;
        dev.playing = false;
        Notify(id, dev, MCI_NOTIFY_SUCCESSFUL);
        return true;
    }
    return false;
}

MCIDEVICEID Mci_SeamPlayingDevice() {
    for (auto& [id, dev] : g_devices)
        if (dev.playing) return id;
    return 0;
}
