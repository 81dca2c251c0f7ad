/*
 * Tests the DirectShow multimedia-stream layer end to end. Each test writes a generated soundtrack
 * or movie into a temporary game folder, opens it through COM objects created by class id, and
 * pulls samples with Update and CompletionStatus while moving time by hand with DShow_SeamAdvance.
 * The fixture resets the seam, turns on the manual clock, registers the classes and clears the
 * file reader before each test. After each test it expects no live objects, so every interface a
 * test takes must be released. ReadSound and OpenedMovie hold the setup and teardown that several
 * tests share, and OpenedMovie::Play turns a poll loop into {clock, frame start} pairs that the
 * timing tests check against frame arithmetic.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"
#include "platform/dshow/seam.h"
#include "support/gamefolder.h"
#include "system/movie.h"
#include "tools/lib/media_fixtures.h"

namespace {

// Reads the whole file through istreambuf_iterator; a file that cannot be opened gives an empty
// vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the second file after the first into out.
void Splice(const std::string& first, const std::string& second, const std::string& out) {
    std::vector<uint8_t> bytes = ReadAll(first);
    std::vector<uint8_t> rest = ReadAll(second);
    // The second file's bytes follow the first's with no gap, so a reader meets the second file's
    // headers midway; the channel-change and size-change tests rely on this.
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Creates a COM object by class id and casts it to T. p starts null, so a failed creation that
// writes nothing returns null, and the failure is only a non-fatal expectation.
template <class T>
T* Create(const GUID& clsid, const GUID& iid) {
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &p), S_OK);
    return static_cast<T*>(p);
}

class DShowTest : public testing::Test {
protected:
    // The seam is reset before manualClock is set, then the classes are registered. The file
    // reader is nulled so a reader installed by an earlier test, such as the one
    // S_InstallMovieStreams sets, does not carry over.
    void SetUp() override {
        DShow_ResetSeam();
        // With the manual clock, stream time moves only when a test calls DShow_SeamAdvance, which
        // makes the frame-timing checks exact.
        DShow_Seam().manualClock = true;
        DShow_RegisterClasses();
        DShow_SetFileReader(nullptr);
    }
    void TearDown() override {
        // Every COM object created during the test must be released by now; a leftover reference
        // in either the test or the library shows up here.
        EXPECT_EQ(DShow_LiveObjects(), 0);
        DShow_ResetSeam();
        DShow_SetFileReader(nullptr);
    }
};

// A file's sound opened alone and read to its end in quarter-second blocks.
struct SoundRead {
    // Set only after a sample was made over the quarter-second buffer; when false, the other
    // fields hold whatever was reached before setup stopped.
    bool opened = false;
    bool videoStream = true;  // a primary video stream was there too
    WAVEFORMATEX format{};
    // Sum of the bytes each successful Update filled, so bytes / nAvgBytesPerSec is the sound's
    // length in seconds.
    size_t bytes = 0;
    // The first Update result other than S_OK, which is MS_S_ENDOFSTREAM when the sound was read
    // to its end.
    HRESULT end = S_OK;
    bool blocksFollow = true;  // each block starts where the one before ended
};
// Opens name with only the primary audio stream under AMMSF_NOGRAPHTHREAD, then reads it to its
// end into a buffer holding a quarter second of bytes, recording the format, total bytes, final
// result and whether block times join up.
SoundRead ReadSound(const std::string& name) {
    SoundRead r;
    auto* stream = Create<IAMMultiMediaStream>(CLSID_AMMultiMediaStream, IID_IAMMultiMediaStream);
    IMediaStream* media = nullptr;
    void* p = nullptr;
    // The || chain stops at the first failing call and returns with opened false. media is
    // non-null only if GetMediaStream was reached and set it, hence the check before releasing it.
    if (stream->Initialize(STREAMTYPE_READ, AMMSF_NOGRAPHTHREAD, nullptr) != S_OK ||
        stream->AddMediaStream(nullptr, &MSPID_PrimaryAudio, 0, nullptr) != S_OK ||
        stream->OpenFile(name.c_str(), 0) != S_OK || stream->GetMediaStream(MSPID_PrimaryAudio, &media) != S_OK ||
        media->QueryInterface(IID_IAudioMediaStream, &p) != S_OK) {
        if (media) media->Release();
        stream->Release();
        return r;
    }
    IMediaStream* video = nullptr;
    // Any result other than MS_E_NOSTREAM counts as a video stream being there, so a lookup
    // failing some other way still leaves videoStream true.
    r.videoStream = stream->GetMediaStream(MSPID_PrimaryVideo, &video) != MS_E_NOSTREAM;
    if (video) video->Release();
    auto* audio = static_cast<IAudioMediaStream*>(p);
    auto* data = Create<IAudioData>(CLSID_AMAudioData, IID_IAudioData);
    IAudioStreamSample* sample = nullptr;
    std::vector<uint8_t> block;
    // A rate under 4 bytes per second would give an empty block. For example, 22050 Hz mono 16-bit
    // is 44100 bytes per second, a block of 11025 bytes.
    if (audio->GetFormat(&r.format) == S_OK && r.format.nAvgBytesPerSec >= 4) {
        block.resize(r.format.nAvgBytesPerSec / 4);
        if (data->SetBuffer(static_cast<DWORD>(block.size()), block.data(), 0) == S_OK &&
            audio->CreateSample(data, 0, &sample) == S_OK) {
            r.opened = true;
            STREAM_TIME lastEnd = 0;
            // The loop ends at the first Update that does not return S_OK, and that result is kept
            // in r.end.
            while ((r.end = sample->Update(SSUPDATE_ASYNC, nullptr, nullptr, 0)) == S_OK) {
                DWORD actual = 0;
                // actual is the number of bytes this Update wrote, which can be less than the
                // block size.
                data->GetInfo(nullptr, nullptr, &actual);
                STREAM_TIME start = 0, end = 0;
                sample->GetSampleTimes(&start, &end, nullptr);
                // STREAM_TIME counts 100 ns units, so 10000 allows up to 1 ms of gap or overlap
                // between consecutive blocks.
                if (std::abs(start - lastEnd) > 10000) r.blocksFollow = false;
                lastEnd = end;
                r.bytes += actual;
            }
        }
    }
    if (sample) sample->Release();
    data->Release();
    audio->Release();
    media->Release();
    stream->Release();
    return r;
}

// The soundtrack exists only inside the catalog once the loose file is removed, so it can be
// opened only through the reader S_InstallMovieStreams installs, which needs a session with a
// state.
TEST_F(DShowTest, SoundtrackInACatalogPlaysThroughTheFileLayer) {
    TempGameFolder folder;
    std::string error;
    ASSERT_TRUE(Media_WriteSoundtrack(folder.Path() + "/tone.mp3", 1.0, 22050, 1, &error)) << error;
    folder.WriteCatalog("01.cat", {ToolCatalogMember{"soundtrack\\00005.mp3", ReadAll(folder.Path() + "/tone.mp3")}});
    std::filesystem::remove(folder.Path() + "/tone.mp3");
    GeneralSession session;
    ASSERT_NE(session.State(), nullptr);
    S_InstallMovieStreams();  // the system layer's reader: its file layer

    SoundRead sound = ReadSound("soundtrack\\00005.mp3");
    ASSERT_TRUE(sound.opened);
    // An MP3 soundtrack has no picture, so the primary video lookup must answer MS_E_NOSTREAM.
    EXPECT_FALSE(sound.videoStream);
    EXPECT_EQ(sound.format.nSamplesPerSec, 22050u);
    EXPECT_EQ(sound.format.nChannels, 1u);
    EXPECT_EQ(sound.format.wBitsPerSample, 16u);
    EXPECT_EQ(sound.end, MS_S_ENDOFSTREAM);
    EXPECT_TRUE(sound.blocksFollow);
    // One second of tone was written, so bytes over bytes per second should land within a tenth of
    // 1.0.
    EXPECT_NEAR(static_cast<double>(sound.bytes) / sound.format.nAvgBytesPerSec, 1.0, 0.1);
}

// A damaged or spliced soundtrack changes its channels midway: the sound
// goes on in the format the stream opened with, to its end.
TEST_F(DShowTest, SoundtrackChangingChannelsMidwayPlaysOnInItsFirstFormat) {
    // Both orders are tried: mono then stereo, and stereo then mono.
    for (auto [first, second] : {std::pair{1, 2}, std::pair{2, 1}}) {
        SCOPED_TRACE(testing::Message() << first << " then " << second << " channels");
        TempGameFolder folder;
        std::string error;
        ASSERT_TRUE(Media_WriteSoundtrack(folder.Path() + "/a.mp3", 0.5, 22050, first, &error)) << error;
        ASSERT_TRUE(Media_WriteSoundtrack(folder.Path() + "/b.mp3", 0.5, 22050, second, &error)) << error;
        Splice(folder.Path() + "/a.mp3", folder.Path() + "/b.mp3", folder.Path() + "/ab.mp3");

        SoundRead sound = ReadSound(folder.Path() + "/ab.mp3");
        ASSERT_TRUE(sound.opened);
        // The reported format keeps the first half's channel count.
        EXPECT_EQ(sound.format.nChannels, static_cast<WORD>(first));
        EXPECT_EQ(sound.end, MS_S_ENDOFSTREAM);
        // Two half-second halves still read as about one second at the opened format's rate, so
        // the second half is not dropped.
        EXPECT_NEAR(static_cast<double>(sound.bytes) / sound.format.nAvgBytesPerSec, 1.0, 0.1);
    }
}

// Ten frames of video only. Frame 1 is due 40 ms after frame 0 and starts at 400000 (40 ms in 100
// ns units).
TEST_F(DShowTest, VideoSampleCompletesWhenTheClockReachesTheFrame) {
    TempGameFolder folder;
    std::string error;
    MediaMovieSpec spec;
    spec.audio = false;
    spec.frames = 10;
    ASSERT_TRUE(Media_WriteMovie(folder.Path() + "/m.dat", spec, &error)) << error;

    auto* stream = Create<IAMMultiMediaStream>(CLSID_AMMultiMediaStream, IID_IAMMultiMediaStream);
    ASSERT_EQ(stream->Initialize(STREAMTYPE_READ, AMMSF_NOGRAPHTHREAD, nullptr), S_OK);
    ASSERT_EQ(stream->AddMediaStream(nullptr, &MSPID_PrimaryVideo, 0, nullptr), S_OK);
    ASSERT_EQ(stream->OpenFile("m.dat", 0), S_OK);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(stream->GetFilterGraph(&graph), S_OK);
    void* p = nullptr;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, &p), S_OK);
    auto* control = static_cast<IMediaControl*>(p);
    IMediaStream* media = nullptr;
    ASSERT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &media), S_OK);
    ASSERT_EQ(media->QueryInterface(IID_IDirectDrawMediaStream, &p), S_OK);
    auto* dd = static_cast<IDirectDrawMediaStream*>(p);
    IDirectDrawStreamSample* sample = nullptr;
    // Null surface and rect let the stream make its own surface; its rect is the movie's 64 by 48
    // size.
    ASSERT_EQ(dd->CreateSample(nullptr, nullptr, 0, &sample), S_OK);
    IDirectDrawSurface* surface = nullptr;
    RECT rect{};
    ASSERT_EQ(sample->GetSurface(&surface, &rect), S_OK);
    EXPECT_EQ(rect.right, 64);
    EXPECT_EQ(rect.bottom, 48);

    // Paused: the first frame waits.
    EXPECT_EQ(sample->Update(SSUPDATE_ASYNC, nullptr, nullptr, 0), MS_S_PENDING);
    // A second Update while the first is pending is refused with MS_E_BUSY.
    EXPECT_EQ(sample->Update(SSUPDATE_ASYNC, nullptr, nullptr, 0), MS_E_BUSY);
    ASSERT_EQ(control->Run(), S_OK);
    // Running the graph with the clock at 0 releases frame 0. COMPSTAT_NOUPDATEOK only polls the
    // pending update and starts no new one.
    EXPECT_EQ(sample->CompletionStatus(COMPSTAT_NOUPDATEOK, 0), S_OK);
    // The next frame is due 40 ms later.
    EXPECT_EQ(sample->Update(SSUPDATE_ASYNC, nullptr, nullptr, 0), MS_S_PENDING);
    // After 20 ms, frame 1 (due at 40 ms) is still pending; the next 20 ms reaches it.
    DShow_SeamAdvance(20);
    EXPECT_EQ(sample->CompletionStatus(COMPSTAT_NOUPDATEOK, 0), MS_S_PENDING);
    DShow_SeamAdvance(20);
    EXPECT_EQ(sample->CompletionStatus(COMPSTAT_NOUPDATEOK, 0), S_OK);
    STREAM_TIME start = 0, end = 0;
    sample->GetSampleTimes(&start, &end, nullptr);
    // 400000 and 800000 are 40 ms and 80 ms, frame 1's span at 40 ms per frame.
    EXPECT_EQ(start, 400000);
    EXPECT_EQ(end, 800000);
    DDSURFACEDESC desc{};
    ASSERT_EQ(surface->Lock(nullptr, &desc, 0, nullptr), S_OK);
    // Index 24 * 64 + 32 is row 24, column 32, the centre of a 64-wide surface of 32-bit pixels;
    // only the low 24 bits are compared.
    uint32_t pixel = static_cast<uint32_t*>(desc.lpSurface)[24 * 64 + 32] & 0xFFFFFF;
    EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 0xE0, 24);  // frame 1 is green
    surface->Unlock(nullptr);

    // Once the clock is well past the tenth frame, repeated updates run out the stream; 20 tries
    // bound the loop.
    DShow_SeamAdvance(1000);
    HRESULT hr = S_OK;
    for (int i = 0; i < 20 && hr == S_OK; ++i) hr = sample->Update(SSUPDATE_ASYNC, nullptr, nullptr, 0);
    EXPECT_EQ(hr, MS_S_ENDOFSTREAM);

    surface->Release();
    sample->Release();
    dd->Release();
    media->Release();
    control->Release();
    graph->Release();
    stream->Release();
}

// A video sample over a stream opened from a file, with its graph's control and position.
struct OpenedMovie {
    IAMMultiMediaStream* stream = nullptr;
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaPosition* position = nullptr;
    IMediaStream* media = nullptr;
    IDirectDrawMediaStream* dd = nullptr;
    IDirectDrawStreamSample* sample = nullptr;
    // Opens name with only the primary video stream, fetches the graph's control and position
    // interfaces, and makes one sample over a surface of the stream's choosing; each step is a
    // non-fatal expectation.
    explicit OpenedMovie(const char* name) {
        stream = Create<IAMMultiMediaStream>(CLSID_AMMultiMediaStream, IID_IAMMultiMediaStream);
        EXPECT_EQ(stream->Initialize(STREAMTYPE_READ, AMMSF_NOGRAPHTHREAD, nullptr), S_OK);
        EXPECT_EQ(stream->AddMediaStream(nullptr, &MSPID_PrimaryVideo, 0, nullptr), S_OK);
        EXPECT_EQ(stream->OpenFile(name, 0), S_OK);
        EXPECT_EQ(stream->GetFilterGraph(&graph), S_OK);
        void* p = nullptr;
        EXPECT_EQ(graph->QueryInterface(IID_IMediaControl, &p), S_OK);
        control = static_cast<IMediaControl*>(p);
        EXPECT_EQ(graph->QueryInterface(IID_IMediaPosition, &p), S_OK);
        position = static_cast<IMediaPosition*>(p);
        EXPECT_EQ(stream->GetMediaStream(MSPID_PrimaryVideo, &media), S_OK);
        EXPECT_EQ(media->QueryInterface(IID_IDirectDrawMediaStream, &p), S_OK);
        dd = static_cast<IDirectDrawMediaStream*>(p);
        EXPECT_EQ(dd->CreateSample(nullptr, nullptr, 0, &sample), S_OK);
    }
    ~OpenedMovie() {
        // Releases in reverse order of acquisition, the sample first and the stream last, skipping
        // any pointer left null.
        Release(sample), Release(dd), Release(media), Release(position), Release(control), Release(graph);
        Release(stream);
    }
    template <class T>
    static void Release(T* p) {
        if (p) p->Release();
    }
    // Frames shown while the clock moves on by stepMs between polls: {clock, frame start} in ms.
    std::vector<std::pair<int, int>> Play(int stepMs, int firstMs = 0) {
        std::vector<std::pair<int, int>> starts;
        int now = firstMs;
        control->Run();
        DShow_SeamAdvance(firstMs);
        bool pending = false;
        for (int i = 0; i < 1000; ++i) {
            // Only one update may be in flight, so a pending one is polled instead of a new Update
            // that would return MS_E_BUSY.
            HRESULT hr = pending ? sample->CompletionStatus(COMPSTAT_NOUPDATEOK, 0)
                                 : sample->Update(SSUPDATE_ASYNC, nullptr, nullptr, 0);
            if (hr == MS_S_ENDOFSTREAM) break;
            pending = hr == MS_S_PENDING;
            if (hr == S_OK) {
                STREAM_TIME start = 0, end = 0;
                sample->GetSampleTimes(&start, &end, nullptr);
                // start is in 100 ns units; dividing by 10000 gives milliseconds, e.g. 400000
                // becomes 40.
                starts.emplace_back(now, static_cast<int>(start / 10000));
            }
            DShow_SeamAdvance(stepMs);
            now += stepMs;
        }
        return starts;
    }
};

TEST_F(DShowTest, DurationIsTheStreamsOwnEvenWithoutLaterStamps) {
    // Only the first frame is stamped: a guess from the stamps would give one frame.
    TempGameFolder folder;
    std::string error;
    MediaMovieSpec spec;
    spec.frames = 30;
    spec.fps = 30;
    spec.firstStampOnly = true;
    ASSERT_TRUE(Media_WriteMovie(folder.Path() + "/m.dat", spec, &error)) << error;
    OpenedMovie m("m.dat");
    REFTIME length = 0;
    ASSERT_EQ(m.position->get_Duration(&length), S_OK);
    // 30 frames at 30 per second make 1 s, which must come from the stream even though only one
    // frame carries a stamp.
    EXPECT_NEAR(length, 1.0, 0.05);
    // Every frame comes, each at its own time, the last at 29/30 s.
    std::vector<std::pair<int, int>> shown = m.Play(10);
    // Polling every 10 ms is finer than the 33 ms frame spacing, so no frame is due-and-passed
    // between polls and all 30 appear.
    ASSERT_EQ(shown.size(), 30u);
    // Frame i starts at i * 1000 / 30 ms, e.g. frame 29 at 966 ms; 2 ms covers rounding.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_NEAR(shown[i].second, static_cast<int>(i) * 1000 / 30, 2) << i;
}

// Two movies of different sizes spliced into one file: the second's frames
// are scaled to the size the samples were made for, and they play on.
TEST_F(DShowTest, MovieChangingSizeMidwayKeepsItsFirstSize) {
    TempGameFolder folder;
    std::string error;
    MediaMovieSpec small;
    small.audio = false;
    small.frames = 5;
    // large copies small, so only the size differs: 128 by 96 against 64 by 48.
    MediaMovieSpec large = small;
    large.width = 128;
    large.height = 96;
    ASSERT_TRUE(Media_WriteMovie(folder.Path() + "/a.dat", small, &error)) << error;
    ASSERT_TRUE(Media_WriteMovie(folder.Path() + "/b.dat", large, &error)) << error;
    Splice(folder.Path() + "/a.dat", folder.Path() + "/b.dat", folder.Path() + "/m.dat");

    OpenedMovie m("m.dat");
    ASSERT_NE(m.sample, nullptr);
    // Both movies start their clocks at 0, so a frame of the second may fall
    // on one already shown; most of them play all the same.
    EXPECT_GT(m.Play(40).size(), 7u);
    IDirectDrawSurface* surface = nullptr;
    RECT rect{};
    // After the larger frames have played, the sample still reports the first movie's 64 by 48
    // rect.
    ASSERT_EQ(m.sample->GetSurface(&surface, &rect), S_OK);
    EXPECT_EQ(rect.right, 64);
    EXPECT_EQ(rect.bottom, 48);
    DDSURFACEDESC desc{};
    ASSERT_EQ(surface->Lock(nullptr, &desc, 0, nullptr), S_OK);
    EXPECT_EQ(desc.dwWidth, 64u);
    EXPECT_EQ(desc.dwHeight, 48u);
    // The last frame (number 4 of the second movie) fills the whole surface.
    const auto* pixels = static_cast<const uint32_t*>(desc.lpSurface);
    // Top-left, centre and bottom-right, indexed as row * 64 + column, are compared in their low
    // byte with frame 4's colour, allowing 24 levels of coding error.
    for (int at : {0, 24 * 64 + 32, 47 * 64 + 63})
        EXPECT_NEAR(int(pixels[at] & 0xFF), int(Media_FrameColour(4) & 0xFF), 24);
    surface->Unlock(nullptr);
    surface->Release();
}

TEST_F(DShowTest, AnUpdateGivesTheFrameDueNowSkippingLateOnes) {
    TempGameFolder folder;
    std::string error;
    MediaMovieSpec spec;
    spec.frames = 30;
    spec.fps = 30;
    spec.audio = false;
    ASSERT_TRUE(Media_WriteMovie(folder.Path() + "/m.dat", spec, &error)) << error;
    OpenedMovie m("m.dat");
    // Polled every 80 ms, never on a frame's edge: each poll shows the frame whose time holds the clock.
    std::vector<std::pair<int, int>> shown = m.Play(80, 5);
    // Polls at 5, 85, 165 ms and so on span the 1 s movie in about 13 rounds, so at least 12
    // frames are expected.
    ASSERT_GE(shown.size(), 12u);
    for (const auto& [now, start] : shown) {
        // Worked case: a poll at 405 ms gives 405 * 30 / 1000 = 12, so frame 12 starting at 400 ms
        // is expected; the min caps the index at 29, the last frame.
        int due = std::min(29, now * 30 / 1000);
        EXPECT_NEAR(start, due * 1000 / 30, 2) << "polled at " << now << " ms";
    }
    EXPECT_NEAR(shown.back().second, 29 * 1000 / 30, 2);  // the last frame is never skipped
}

TEST_F(DShowTest, AMovieWithoutSoundShowsItsFirstFrameWhenFirstPolledLate) {
    TempGameFolder folder;
    std::string error;
    MediaMovieSpec spec;
    spec.frames = 10;
    spec.audio = false;
    ASSERT_TRUE(Media_WriteMovie(folder.Path() + "/m.dat", spec, &error)) << error;
    OpenedMovie m("m.dat");
    // The first poll comes when frame 0's time has just passed.
    std::vector<std::pair<int, int>> shown = m.Play(40, 40);
    ASSERT_GE(shown.size(), 2u);
    // Frame 0 spans 0 to 40 ms and is still shown when first polled at 40 ms.
    EXPECT_EQ(shown[0], std::make_pair(40, 0));
    EXPECT_EQ(shown[1], std::make_pair(80, 40)) << "then frame 1, which ends just then, not skipped";
}

TEST_F(DShowTest, AfterASeekTheFirstFrameShownIsTheOneAtTheTarget) {
    TempGameFolder folder;
    std::string error;
    MediaMovieSpec spec;
    spec.frames = 30;
    spec.fps = 30;
    spec.audio = false;
    ASSERT_TRUE(Media_WriteMovie(folder.Path() + "/m.dat", spec, &error)) << error;
    OpenedMovie m("m.dat");
    // Frame 18 follows the key frame 15: the frames between are decoded and dropped.
    ASSERT_EQ(m.position->put_CurrentPosition(0.61), S_OK);
    ASSERT_EQ(m.control->Run(), S_OK);
    HRESULT hr = m.sample->Update(SSUPDATE_ASYNC, nullptr, nullptr, 0);
    // The first Update may still be pending; up to ten 10 ms steps give it time to complete.
    for (int i = 0; i < 10 && hr == MS_S_PENDING; ++i) {
        DShow_SeamAdvance(10);
        hr = m.sample->CompletionStatus(COMPSTAT_NOUPDATEOK, 0);
    }
    ASSERT_EQ(hr, S_OK);
    STREAM_TIME start = 0, end = 0;
    m.sample->GetSampleTimes(&start, &end, nullptr);
    // 6000000 units is 600 ms, frame 18's start at 30 per second; 0.61 s falls inside frame 18,
    // which spans 600 to 633 ms.
    EXPECT_NEAR(static_cast<double>(start), 6000000.0, 20000.0);
    // And it is that frame's own picture.
    IDirectDrawSurface* surface = nullptr;
    ASSERT_EQ(m.sample->GetSurface(&surface, nullptr), S_OK);
    DDSURFACEDESC desc{};
    ASSERT_EQ(surface->Lock(nullptr, &desc, 0, nullptr), S_OK);
    uint32_t pixel = static_cast<uint32_t*>(desc.lpSurface)[24 * 64 + 32] & 0xFFFFFF;
    surface->Unlock(nullptr);
    surface->Release();
    uint32_t want = Media_FrameColour(18);
    // Each of the three colour bytes of the centre pixel must be within 24 levels of frame 18's
    // colour.
    for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 24) << shift;
}

// Covers filters made directly by class id: a splitter made alone has no Output pin, the DMO
// wrapper answers IDMOWrapperFilter, and a class listed in failClasses cannot be created.
TEST_F(DShowTest, FiltersByClassIdAndTheirFailures) {
    auto* splitter = Create<IBaseFilter>(CLSID_MPEG1Splitter, IID_IBaseFilter);
    IPin* pin = nullptr;
    EXPECT_EQ(splitter->FindPin("Output", &pin), VFW_E_NOT_FOUND);  // only a file source has one
    splitter->Release();
    auto* dmo = Create<IBaseFilter>(CLSID_DMOWrapperFilter, IID_IBaseFilter);
    void* p = nullptr;
    ASSERT_EQ(dmo->QueryInterface(IID_IDMOWrapperFilter, &p), S_OK);
    static_cast<IDMOWrapperFilter*>(p)->Release();
    dmo->Release();
    // failClasses holds only the Data1 part of each class id.
    DShow_Seam().failClasses = {CLSID_MP3Decoder.Data1};
    EXPECT_NE(CoCreateInstance(CLSID_MP3Decoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &p), S_OK);
    // A refused creation leaves the out pointer null.
    EXPECT_EQ(p, nullptr);
}

// What the stand-in was asked is kept only while a test asks for it: a game
// plays movies for as long as it runs.
TEST_F(DShowTest, TheSeamKeepsWhatWasAskedOnlyWhileATestAsks) {
    // With recording off, the failed open leaves nothing in calls.
    EXPECT_FALSE(ReadSound("missing.mpg").opened);
    EXPECT_TRUE(DShow_Seam().calls.empty());
    DShow_Seam().record = true;
    EXPECT_FALSE(ReadSound("missing.mpg").opened);
    // With recording on, the failed open is kept as a single OpenFile entry naming the file.
    EXPECT_EQ(DShow_Seam().calls, std::vector<std::string>{"OpenFile missing.mpg"});
}

}  // namespace
