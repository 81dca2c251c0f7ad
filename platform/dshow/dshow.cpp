// Multimedia streams over FFmpeg. One core per multimedia stream holds the
// graph's state and clock, the filters added to it, and the media source (the
// demuxer and decoders reading through the file reader). Video samples decode
// the next frame and complete once the clock reaches it; audio samples fill
// their block at once. When the graph has an audio renderer, the core plays
// the audio itself on an OpenAL streaming source of the current context.
#include "platform/dshow/dshow.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <AL/al.h>
#include <AL/alc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/dshow/seam.h"

namespace {

// Test switches read across the file: when record is set each asked call appends a line to calls,
// manualClock makes NowMs return nowMs instead of the system clock, and each fail flag makes its
// matching call return an error before doing its work.
DShowSeam g_seam;

// What was asked, kept while a test records: the line is made only then.
template <class Line>
void Record(Line line) {
    // The line is built by calling the lambda only when recording, so formatting costs nothing in
    // normal runs.
    if (g_seam.record) g_seam.calls.emplace_back(line());
}

// Count of objects still alive. Filter, Pin, every Facade, Surface and AudioData raise it when
// made and lower it when destroyed. DShow_LiveObjects reports it so a test can check that every
// reference was released. Core is not counted here.
int g_live = 0;

// Milliseconds on a monotonic clock, or the manual value that DShow_SeamAdvance moves while a test
// drives the clock.
int64_t NowMs() {
    if (g_seam.manualClock) return g_seam.nowMs;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, tv_sec 5 and tv_nsec 250000000 give 5250 ms.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Every time kept in this file is in these units. For example, 1.5 s is 15,000,000.
constexpr int64_t kHns = 10000000;  // 100-ns units per second
constexpr int kLineAlign = 64;      // the widest vector unit the scaler may use

// ---------------------------------------------------------------- files
// Plain files on disk, until the system layer hands in its file layer.
void* DiskOpen(const char* name) { return std::fopen(name, "rb"); }
// The six functions fill a DShowFileReader in field order; read returns the bytes actually read,
// so 0 means the end or an error.
size_t DiskRead(void* f, void* buffer, size_t bytes) { return std::fread(buffer, 1, bytes, static_cast<FILE*>(f)); }
int DiskSeek(void* f, int64_t offset, int whence) { return fseeko(static_cast<FILE*>(f), offset, whence); }
int64_t DiskTell(void* f) { return ftello(static_cast<FILE*>(f)); }
void DiskClose(void* f) { std::fclose(static_cast<FILE*>(f)); }
// Size in bytes, or 0 when the file cannot be opened or measured; AddSourceFilter treats 0 as not
// found, so an empty file is rejected as well.
int64_t DiskSize(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return 0;
    int64_t n = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : 0;
    std::fclose(f);
    return n;
}
// The default reader, and the fallback DShow_SetFileReader uses when it is given an incomplete
// one.
constexpr DShowFileReader kDiskReader = {DiskOpen, DiskRead, DiskSeek, DiskTell, DiskClose, DiskSize};
// The reader used for files opened from now on; a Demuxer copies it when it opens, so a later swap
// never closes an open file with another reader's close.
DShowFileReader g_reader = kDiskReader;

// ---------------------------------------------------------------- demuxer
// A file opened through the reader with its demuxer.
class Demuxer {
public:
    // The input is closed before the I/O context it reads through is freed. The buffer is taken
    // from io_ rather than the one first allocated, because the library may replace it while
    // reading. The file goes last, with the reader that opened it.
    ~Demuxer() {
        if (fmt) avformat_close_input(&fmt);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
        if (file_) reader_.close(file_);
    }
    // Opens the file through the current reader, measures its size for the library's size queries
    // (left at -1 when the reader cannot seek to the end), and wraps it in a read-only custom I/O
    // context before probing the container and its streams.
    bool Open(const char* name) {
        file_ = g_reader.open(name);
        if (!file_) return false;
        reader_ = g_reader;
        if (reader_.seek(file_, 0, SEEK_END) == 0) size_ = reader_.tell(file_);
        reader_.seek(file_, 0, SEEK_SET);
        constexpr int kIo = 32768;
        auto* buf = static_cast<uint8_t*>(av_malloc(kIo));
        // The write flag is 0 and no write callback is given. `this` is the opaque pointer Read
        // and Seek get back, so the Demuxer must stay at one address while io_ lives.
        io_ = avio_alloc_context(buf, kIo, 0, this, &Read, nullptr, &Seek);
        // Until a context owns the buffer it is freed here. On this path Open returns false and
        // the destructor frees the rest.
        if (!io_) av_free(buf);
        fmt = avformat_alloc_context();
        if (!io_ || !fmt) return false;
        fmt->pb = io_;
        // On failure the library frees the context it was given, so fmt is cleared to keep the
        // destructor from closing it a second time.
        if (avformat_open_input(&fmt, nullptr, nullptr, nullptr) < 0) {
            fmt = nullptr;
            return false;
        }
        // Probing may read well into the file. If it fails, Open fails even though the container
        // opened.
        return avformat_find_stream_info(fmt, nullptr) >= 0;
    }

    AVFormatContext* fmt = nullptr;

private:
    // Zero bytes from the reader is reported as AVERROR_EOF, the library's end-of-stream signal,
    // so the demuxer stops instead of asking again.
    static int Read(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<Demuxer*>(opaque);
        size_t n = self->reader_.read(self->file_, buf, static_cast<size_t>(size));
        return n == 0 ? AVERROR_EOF : static_cast<int>(n);
    }
    // A size query is answered from the size measured at open, where -1 means unknown. The force
    // bit is cleared so the reader sees plain SEEK_SET, SEEK_CUR or SEEK_END. The result is the
    // new position, or -1 when the reader refuses.
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<Demuxer*>(opaque);
        if (whence & AVSEEK_SIZE) return self->size_;
        whence &= ~AVSEEK_FORCE;
        if (self->reader_.seek(self->file_, offset, whence) != 0) return -1;
        return self->reader_.tell(self->file_);
    }

    void* file_ = nullptr;
    // Copied from g_reader in Open and used for every later call on file_, including the close.
    DShowFileReader reader_ = kDiskReader;  // the one that opened file_
    // -1 until Open measures the file.
    int64_t size_ = -1;
    AVIOContext* io_ = nullptr;
};

// ---------------------------------------------------------------- library buffers
// A block the FFmpeg libraries write into: their vector code writes whole
// blocks past the last byte asked for, so every such buffer comes from their
// own allocator with the size, line alignment and padding they ask for, and
// only then is copied out.
class LibraryBuffer {
public:
    // Owns data_ from the libraries' allocator, so it is freed with theirs.
    ~LibraryBuffer() { av_free(data_); }
    // At least `bytes` plus the libraries' padding; null when that cannot be had.
    uint8_t* Get(int bytes) {
        // A negative request comes from a size function that failed, and gives null instead of a
        // buffer.
        if (bytes < 0) return nullptr;
        // The buffer only grows, and its old contents are not kept. For example, Get(100)
        // allocates, Get(50) returns the same block, and Get(200) replaces it with a fresh zeroed
        // one.
        if (bytes > size_) {
            av_freep(&data_);
            size_ = 0;
            data_ = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(bytes) + AV_INPUT_BUFFER_PADDING_SIZE));
            // When allocation fails, size_ stays 0 and null is returned, so the next request tries
            // again.
            if (data_) size_ = bytes;
        }
        return data_;
    }

private:
    uint8_t* data_ = nullptr;
    int size_ = 0;
};

// ---------------------------------------------------------------- media source
class MediaSource {
public:
    // Close frees decoders, scalers and queued packets before the demuxer that fmt_ belongs to.
    ~MediaSource() { Close(); }

    // Decodes only the kinds asked for and fails unless at least one of them opened. Container
    // start and duration come in microseconds and are turned into hns by ×10, so a start_time of
    // 1,000,000 becomes 10,000,000 (1 s). Later times are measured from that start.
    bool Open(const char* name, bool wantVideo, bool wantAudio) {
        in_ = std::make_unique<Demuxer>();
        if (!in_->Open(name)) return false;
        fmt_ = in_->fmt;
        start_ = fmt_->start_time != AV_NOPTS_VALUE ? fmt_->start_time * 10 : 0;
        duration_ = fmt_->duration != AV_NOPTS_VALUE ? fmt_->duration * 10 : 0;
        if (wantVideo) OpenVideo();
        if (wantAudio) OpenAudio();
        if (!video_ && !audio_) return false;
        // The container's duration is a guess from the stamps it finds first and
        // last, and a stream whose later packets carry none looks one frame long.
        // What the streams really hold is found by reading the file to its end once.
        if (int64_t end = ScanEnd(name); end > 0) duration_ = end;
        return true;
    }

    bool HasVideo() const { return video_ != nullptr; }
    bool HasAudio() const { return audio_ != nullptr; }
    // Both sizes are those the decoder reported at open; frames of other sizes are scaled to them.
    int Width() const { return video_ ? width_ : 0; }
    int Height() const { return video_ ? height_ : 0; }
    int64_t Duration() const { return duration_; }
    const WAVEFORMATEX& AudioFormat() const { return wave_; }

    // 1 a frame (32-bit, rows top down), 0 at the end, -1 on an error.
    int NextVideo(std::vector<uint8_t>& bgra, int64_t* pts, int64_t* length) {
        if (!video_) return 0;
        for (;;) {
            int r = avcodec_receive_frame(video_, frame_);
            if (r == 0) {
                // Every frame is given the stream's nominal frame length, not a per-frame
                // duration.
                int64_t len = frameLength_;
                int64_t stamp = frame_->best_effort_timestamp;
                int64_t t = ToHns(stamp, fmt_->streams[videoIndex_]->time_base);
                // Frames come in display order: one without a stamp of its own,
                // or with one that does not move on, follows the frame before.
                if (stamp == AV_NOPTS_VALUE) t = nextVideo_ != AV_NOPTS_VALUE ? nextVideo_ : videoBase_;
                else if (nextVideo_ != AV_NOPTS_VALUE && t < nextVideo_ - len / 2) t = nextVideo_;
                // Taken before the skip below, so dropped frames still move the expected time on.
                nextVideo_ = t + len;
                // Drops frames that end at or before the seek target. With a target of 1,000,000
                // and length 400,000, the frame at 600,000 ends exactly on the target and is
                // dropped, while the frame at 800,000 is kept.
                if (t + len <= skipVideoBefore_) {
                    av_frame_unref(frame_);
                    continue;
                }
                // The samples were made for the size the stream opened with; a
                // frame of another size (a damaged stream's) is scaled to it.
                int w = width_, h = height_;
                // Null for a frame with no size, or when no scaler can be made for its pixel
                // format. Such a frame is dropped and the next one decoded. Point sampling is
                // used.
                sws_ = frame_->width > 0 && frame_->height > 0
                           ? sws_getCachedContext(sws_, frame_->width, frame_->height,
                                                  static_cast<AVPixelFormat>(frame_->format), w, h, AV_PIX_FMT_BGRA,
                                                  SWS_POINT, nullptr, nullptr, nullptr)
                           : nullptr;
                // The failed scaler is not kept, so the next frame tries to build one again.
                if (!sws_) {
                    av_frame_unref(frame_);
                    continue;
                }
                // The scaler writes into lines of the alignment it wants; the
                // samples hold the rows packed.
                uint8_t* dst[4] = {};
                int lines[4] = {};
                // With 64-byte line alignment a width of 100 gives lines of 448 bytes rather than
                // 400. The copy below then packs them back to 400 bytes per row.
                const int bytes = av_image_get_buffer_size(AV_PIX_FMT_BGRA, w, h, kLineAlign);
                uint8_t* scaled = scaled_.Get(bytes);
                // Without memory for the scaled frame the call fails with -1 rather than skipping
                // the frame.
                if (!scaled || av_image_fill_arrays(dst, lines, scaled, AV_PIX_FMT_BGRA, w, h, kLineAlign) < 0) {
                    av_frame_unref(frame_);
                    return -1;
                }
                // The whole source picture is converted in one slice, from row 0 to the frame's
                // height.
                sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, dst, lines);
                av_frame_unref(frame_);
                bgra.resize(static_cast<size_t>(w) * h * 4);
                // Alignment 1 packs the rows, so bgra is exactly w×h×4 bytes. Surface and
                // VideoSample rely on that size.
                av_image_copy_to_buffer(bgra.data(), static_cast<int>(bgra.size()), dst, lines, AV_PIX_FMT_BGRA, w, h,
                                        1);
                *pts = std::max<int64_t>(0, t);
                *length = len;
                return 1;
            }
            // A decoder fully drained after its flush ends the stream. Any error other than "needs
            // input" is reported as -1.
            if (r == AVERROR_EOF) return 0;
            if (r != AVERROR(EAGAIN)) return -1;
            // Feed returns false only once the file has ended and the flush was already sent,
            // which is taken as the end.
            if (!Feed(video_, vq_, videoFlushed_)) return 0;
        }
    }

    // Up to n bytes of 16-bit PCM; *start is the time of the first byte.
    uint32_t ReadAudio(uint8_t* out, uint32_t n, int64_t* start) {
        // Decodes until n bytes are buffered or decoding stops, then hands out whole sample blocks
        // only. For stereo blocks of 4 bytes, n 1001 gives 1000. *start is the time before this
        // read advances it.
        if (!audio_) return 0;
        while (pcm_.size() - pcmPos_ < n) {
            if (!DecodeAudio()) break;
        }
        uint32_t got = static_cast<uint32_t>(std::min<size_t>(n, pcm_.size() - pcmPos_));
        // Whole blocks keep every later read aligned to the start of a sample frame.
        got -= got % wave_.nBlockAlign;
        *start = pcmTime_;
        if (got) std::memcpy(out, pcm_.data() + pcmPos_, got);
        pcmPos_ += got;
        // The time moves on by the bytes handed out. For example, 1000 bytes at 176,400 bytes a
        // second adds 56,689 hns; integer division drops the remainder.
        pcmTime_ += static_cast<int64_t>(got) * kHns / wave_.nAvgBytesPerSec;
        // Consumed bytes are erased only past 64 KiB, so the buffer does not grow without bound
        // and is not shifted on every small read.
        if (pcmPos_ > 65536) {
            pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<long>(pcmPos_));
            pcmPos_ = 0;
        }
        return got;
    }

    // A stream index of -1 makes the target count in microseconds from the file's own zero, hence
    // (hns + start_)/10. The backward flag lands on a key frame at or before the target, and the
    // video frames between it and the target are dropped by NextVideo through skipVideoBefore_.
    void SeekTo(int64_t hns) {
        av_seek_frame(fmt_, -1, (hns + start_) / 10, AVSEEK_FLAG_BACKWARD);
        if (video_) avcodec_flush_buffers(video_);
        if (audio_) avcodec_flush_buffers(audio_);
        // Packets already demuxed belong to the old position and are freed. The end flags are
        // cleared so both decoders can be drained again after a later end.
        for (AVPacket* p : vq_) av_packet_free(&p);
        for (AVPacket* p : aq_) av_packet_free(&p);
        vq_.clear();
        aq_.clear();
        eof_ = videoFlushed_ = audioFlushed_ = false;
        skipVideoBefore_ = hns;
        nextVideo_ = AV_NOPTS_VALUE;  // the frames before the target carry their own stamps
        videoBase_ = hns;             // where stamp-less ones go on from
        pcm_.clear();
        pcmPos_ = 0;
        pcmTime_ = hns;
        // Makes the next decoded audio frame set the time from its own stamp; until then pcmTime_
        // holds the target.
        pcmTimeValid_ = false;
    }

private:
    // The end (hns from the start) of the last packet of the streams played,
    // reading a second demuxer over the same file to its end; 0 when unknown.
    // A packet without stamps follows the one before it.
    int64_t ScanEnd(const char* name) const {
        // A separate demuxer over the same file, opened through the current reader, so the playing
        // demuxer keeps its position.
        Demuxer scan;
        if (!scan.Open(name)) return 0;
        // Slot 0 is video and slot 1 is audio; -1 for a stream that was not opened, so its packets
        // are ignored.
        const int indices[2] = {videoIndex_, audioIndex_};
        int64_t next[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};  // stream time where the next packet starts
        int64_t end = 0;
        AVPacket* p = av_packet_alloc();
        while (p && av_read_frame(scan.fmt, p) >= 0) {
            for (int k = 0; k < 2; ++k) {
                if (indices[k] < 0 || p->stream_index != indices[k]) continue;
                AVRational tb = scan.fmt->streams[p->stream_index]->time_base;
                // Decode order: a packet that does not move on carries no stamp of its own.
                int64_t ts = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
                if (ts == AV_NOPTS_VALUE || (next[k] != AV_NOPTS_VALUE && ts < next[k])) ts = next[k];
                // Until some packet of the stream carries a stamp there is nothing to count from,
                // so the packet is skipped.
                if (ts == AV_NOPTS_VALUE) break;
                int64_t length = p->duration;
                // A video packet without a duration counts one nominal frame, rescaled to the
                // stream's time base: 400,000 hns is 3,600 ticks at 1/90000. An audio packet
                // without one adds nothing.
                if (length <= 0 && k == 0) length = av_rescale_q(frameLength_, AVRational{1, int(kHns)}, tb);
                next[k] = ts + length;
                // For example, with start_ 0, a packet at 90,000 ticks plus 3,600 ends at 93,600
                // ticks, which is 10,400,000 hns.
                end = std::max(end, ToHns(next[k], tb));
                // A frame shown later than it is decoded can end after its decode time suggests,
                // so its display end counts too.
                if (p->pts != AV_NOPTS_VALUE && p->pts > ts) end = std::max(end, ToHns(p->pts + length, tb));
            }
            av_packet_unref(p);
        }
        av_packet_free(&p);
        return end;
    }

    // Missing stamps become 0. Otherwise the result is measured from the file's start: with a time
    // base of 1/1000 and start_ 0, a stamp of 1500 becomes 15,000,000.
    int64_t ToHns(int64_t ts, AVRational tb) const {
        if (ts == AV_NOPTS_VALUE) return 0;
        return av_rescale_q(ts, tb, AVRational{1, static_cast<int>(kHns)}) - start_;
    }

    // Returns a decoder opened with the stream's parameters, or null on any failure with the
    // context freed.
    AVCodecContext* OpenDecoder(int index) {
        const AVCodecParameters* par = fmt_->streams[index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) return nullptr;
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c || avcodec_parameters_to_context(c, par) < 0 || avcodec_open2(c, codec, nullptr) < 0) {
            avcodec_free_context(&c);
            return nullptr;
        }
        return c;
    }
    void OpenVideo() {
        int i = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (i < 0) return;
        video_ = OpenDecoder(i);
        // A decoder that reports no picture size cannot set the sample size, so the stream counts
        // as absent.
        if (!video_ || video_->width <= 0 || video_->height <= 0) {
            avcodec_free_context(&video_);
            return;
        }
        videoIndex_ = i;
        width_ = video_->width;
        height_ = video_->height;
        AVRational fr = fmt_->streams[i]->avg_frame_rate;
        if (fr.num <= 0 || fr.den <= 0) fr = fmt_->streams[i]->r_frame_rate;
        // Uses the average rate, else the base rate, else 25 fps. For example, 30000/1001 gives
        // 333,666 hns and the default gives 400,000.
        frameLength_ = fr.num > 0 ? kHns * fr.den / fr.num : kHns / 25;
    }
    // Opens the audio decoder and fixes the output format handed to callers: 16-bit PCM at the
    // decoder's rate, in at most two channels.
    void OpenAudio() {
        int i = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (i < 0) return;
        audio_ = OpenDecoder(i);
        if (!audio_ || audio_->sample_rate <= 0 || audio_->ch_layout.nb_channels <= 0) {
            avcodec_free_context(&audio_);
            return;
        }
        audioIndex_ = i;
        // Mono stays mono and anything wider is mixed down to stereo by the resampler.
        int channels = std::min(2, audio_->ch_layout.nb_channels);
        av_channel_layout_default(&outLayout_, channels);
        if (!SetResampler(audio_->ch_layout, audio_->sample_fmt, audio_->sample_rate)) {
            avcodec_free_context(&audio_);
            return;
        }
        // For 48,000 Hz stereo this gives 192,000 bytes a second and 4-byte blocks. ReadAudio and
        // both audio paths derive times from these fields.
        wave_ = WAVEFORMATEX{WAVE_FORMAT_PCM,
                             static_cast<uint16_t>(channels),
                             static_cast<uint32_t>(audio_->sample_rate),
                             static_cast<uint32_t>(audio_->sample_rate * channels * 2),
                             static_cast<uint16_t>(channels * 2),
                             16,
                             0};
    }

    // The resampler from the given input to the stream's 16-bit output format,
    // which never changes once the stream is open.
    bool SetResampler(const AVChannelLayout& layout, int format, int rate) {
        // Output is always outLayout_, 16-bit, at the decoder's opening rate, whatever the input.
        swr_free(&swr_);
        av_channel_layout_uninit(&swrLayout_);
        if (av_channel_layout_copy(&swrLayout_, &layout) < 0 ||
            swr_alloc_set_opts2(&swr_, &outLayout_, AV_SAMPLE_FMT_S16, audio_->sample_rate, &swrLayout_,
                                static_cast<AVSampleFormat>(format), rate, 0, nullptr) < 0 ||
            swr_init(swr_) < 0) {
            // On failure swr_ is null, so the next ResamplerFits call builds a resampler again
            // instead of matching the stale format and rate.
            swr_free(&swr_);
            av_channel_layout_uninit(&swrLayout_);
            return false;
        }
        swrFormat_ = format;
        swrRate_ = rate;
        return true;
    }
    // A damaged stream can change its channels, sample format or rate from one
    // frame to the next; the resampler follows, as the output must not.
    bool ResamplerFits(const AVFrame* f) {
        // A frame with no samples, rate or channels cannot be converted and is dropped by
        // DecodeAudio.
        if (f->nb_samples <= 0 || f->sample_rate <= 0 || f->ch_layout.nb_channels <= 0) return false;
        if (swr_ && f->format == swrFormat_ && f->sample_rate == swrRate_ &&
            av_channel_layout_compare(&f->ch_layout, &swrLayout_) == 0)
            return true;
        return SetResampler(f->ch_layout, f->format, f->sample_rate);
    }

    // Demuxes until the queue has a packet; false when the file has ended.
    bool Demux(std::deque<AVPacket*>& queue) {
        while (queue.empty() && !eof_) {
            AVPacket* p = av_packet_alloc();
            if (av_read_frame(fmt_, p) < 0) {
                av_packet_free(&p);
                eof_ = true;
                break;
            }
            // Packets always go to the queue of their own stream, whichever queue was asked for.
            if (video_ && p->stream_index == videoIndex_) vq_.push_back(p);
            else if (audio_ && p->stream_index == audioIndex_) aq_.push_back(p);
            else av_packet_free(&p);
        }
        return !queue.empty();
    }
    // Gives the decoder its next packet, or the end once; false when nothing is left.
    bool Feed(AVCodecContext* c, std::deque<AVPacket*>& queue, bool& flushed) {
        if (Demux(queue)) {
            AVPacket* p = queue.front();
            queue.pop_front();
            avcodec_send_packet(c, p);
            av_packet_free(&p);
            return true;
        }
        if (flushed) return false;
        flushed = true;
        avcodec_send_packet(c, nullptr);
        return true;
    }
    // Appends one decoded frame's PCM and returns true, or false once the decoder has nothing
    // more. A frame that converts to no samples still returns true, and ReadAudio then asks again.
    bool DecodeAudio() {
        for (;;) {
            int r = avcodec_receive_frame(audio_, frame_);
            if (r == 0) {
                // The time is reset only after a seek or when every buffered byte was handed out.
                // A frame that arrives while bytes are still pending continues from their time.
                if (!pcmTimeValid_ || pcmPos_ == pcm_.size()) {
                    // Without a stamp the sound goes on from where it was.
                    if (frame_->best_effort_timestamp != AV_NOPTS_VALUE)
                        pcmTime_ = std::max<int64_t>(
                            0, ToHns(frame_->best_effort_timestamp, fmt_->streams[audioIndex_]->time_base));
                    pcmTimeValid_ = true;
                    // The consumed bytes go first, so pcmTime_ is the time of the new first byte.
                    pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<long>(pcmPos_));
                    pcmPos_ = 0;
                }
                if (!ResamplerFits(frame_)) {
                    av_frame_unref(frame_);
                    continue;
                }
                // The resampler writes into a buffer of the size and alignment
                // the library gives for its output; the samples are appended.
                const int outSamples = swr_get_out_samples(swr_, frame_->nb_samples);
                const int bytes = outSamples > 0 ? av_samples_get_buffer_size(nullptr, wave_.nChannels, outSamples,
                                                                              AV_SAMPLE_FMT_S16, 0)
                                                 : -1;
                uint8_t* dst[1] = {resampled_.Get(bytes)};
                const int done =
                    dst[0] ? swr_convert(swr_, dst, outSamples, const_cast<const uint8_t**>(frame_->extended_data),
                                         frame_->nb_samples)
                           : 0;
                // done counts sample frames per channel, and each takes nBlockAlign bytes.
                if (done > 0) pcm_.insert(pcm_.end(), dst[0], dst[0] + static_cast<size_t>(done) * wave_.nBlockAlign);
                av_frame_unref(frame_);
                return true;
            }
            if (r == AVERROR_EOF) return false;
            if (r != AVERROR(EAGAIN)) return false;
            if (!Feed(audio_, aq_, audioFlushed_)) return false;
        }
    }

    // Called only from the destructor. The demuxer goes last because fmt_ belongs to it.
    void Close() {
        for (AVPacket* p : vq_) av_packet_free(&p);
        for (AVPacket* p : aq_) av_packet_free(&p);
        avcodec_free_context(&video_);
        avcodec_free_context(&audio_);
        sws_freeContext(sws_);
        swr_free(&swr_);
        av_channel_layout_uninit(&swrLayout_);
        av_channel_layout_uninit(&outLayout_);
        av_frame_free(&frame_);
        in_.reset();
        fmt_ = nullptr;
    }

    std::unique_ptr<Demuxer> in_;
    // Borrowed from in_ and valid only while in_ lives.
    AVFormatContext* fmt_ = nullptr;  // in_'s
    AVCodecContext* video_ = nullptr;
    AVCodecContext* audio_ = nullptr;
    int videoIndex_ = -1, audioIndex_ = -1;
    int width_ = 0, height_ = 0;  // of the stream as opened
    SwsContext* sws_ = nullptr;
    SwrContext* swr_ = nullptr;
    LibraryBuffer scaled_, resampled_;
    AVChannelLayout outLayout_{};
    AVChannelLayout swrLayout_{};  // the input the resampler was made for
    int swrFormat_ = -1, swrRate_ = 0;
    // Shared by video and audio decoding; each path unreferences it before returning, so neither
    // sees the other's data.
    AVFrame* frame_ = av_frame_alloc();
    // Packets waiting for the video and audio decoders, owned here until sent or freed.
    std::deque<AVPacket*> vq_, aq_;
    // eof_ is set when the demuxer runs out. The two flushed flags record that the empty draining
    // packet was sent.
    bool eof_ = false, videoFlushed_ = false, audioFlushed_ = false;
    // start_ and duration_ are in hns from the container; frameLength_ is the nominal frame time
    // used for frames and packets without their own.
    int64_t start_ = 0, duration_ = 0, frameLength_ = kHns / 25;
    // Video frames ending at or before this time are dropped; it is set by SeekTo.
    int64_t skipVideoBefore_ = 0;
    int64_t nextVideo_ = AV_NOPTS_VALUE;  // where the frame after the last one starts
    int64_t videoBase_ = 0;               // the time of a first frame without a stamp
    WAVEFORMATEX wave_{};
    // Converted PCM from pcmPos_ on is still to be handed out; pcmTime_ is the time of the byte at
    // pcmPos_.
    std::vector<uint8_t> pcm_;
    size_t pcmPos_ = 0;
    int64_t pcmTime_ = 0;
    bool pcmTimeValid_ = false;
};

// ---------------------------------------------------------------- shared core
struct Core;

// A filter that only records its class and, for source filters, the file path. It offers
// IBaseFilter, and IDMOWrapperFilter only when made as the DMO wrapper class. The count starts at
// 1 for its creator.
class Filter final : public IBaseFilter, public IDMOWrapperFilter {
public:
    // The path is empty for every filter except those from AddSourceFilter.
    Filter(const GUID& clsid, std::string path) : clsid_(clsid), path_(std::move(path)) { ++g_live; }
    ~Filter() { --g_live; }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (DS_GuidEqual(iid, IID_IDMOWrapperFilter) && DS_GuidEqual(clsid_, CLSID_DMOWrapperFilter)) {
            AddRef();
            *out = static_cast<IDMOWrapperFilter*>(this);
            return S_OK;
        }
        if (DS_GuidEqual(iid, IID_IBaseFilter)) {
            AddRef();
            *out = static_cast<IBaseFilter*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    HRESULT FindPin(const char* id, IPin** pin) override;
    // Accepts any parameters.
    HRESULT Init(const GUID&, const GUID&) override { return S_OK; }
    const GUID& Clsid() const { return clsid_; }
    const std::string& Path() const { return path_; }

private:
    GUID clsid_;
    std::string path_;
    ULONG refs_ = 1;
};

// An output pin that keeps its filter alive through a reference, so Render can read the filter's
// path through Owner.
class Pin final : public IPin {
public:
    explicit Pin(Filter* f) : filter_(f) {
        filter_->AddRef();
        ++g_live;
    }
    ~Pin() {
        filter_->Release();
        --g_live;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    Filter* Owner() const { return filter_; }

private:
    Filter* filter_;
    ULONG refs_ = 1;
};

// Only a source filter, one with a path, has a pin, and only for the id "Output". Each call makes
// a new Pin that the caller owns.
HRESULT Filter::FindPin(const char* id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    if (path_.empty() || !id || std::strcmp(id, "Output") != 0) return VFW_E_NOT_FOUND;
    *pin = new Pin(this);
    return S_OK;
}

// State shared by every facade of one multimedia stream: the clock, the filters added to the
// graph, the media source and the OpenAL renderer. It is deleted when the last facade holding it
// goes.
struct Core {
    // Starts at 0. The first facade, made in DShow_CreateInstance, takes the first reference.
    int refs = 0;
    // Set by Initialize; GetFilterGraph and AddMediaStream refuse until then.
    bool initialized = false;
    OAFilterState state = State_Stopped;
    int64_t clockBase = 0;  // hns at runStart
    int64_t runStartMs = 0;
    // Clock speed; 1.0 is normal and put_Rate accepts only positive values.
    double rate = 1.0;
    // These flags decide what Open decodes, so they must be set before the file opens.
    // audioRenderer is set by adding the sound renderer filter or by a default renderer request.
    bool videoWanted = false;
    bool audioWanted = false;
    bool audioRenderer = false;
    std::vector<IBaseFilter*> filters;
    std::unique_ptr<MediaSource> source;
    int generation = 0;  // bumped at every seek: samples drop what they hold
    // Renderer output.
    ALuint alSource = 0;
    // The four buffers cycle through freeBuffers and the source's queue.
    ALuint alBuffers[4]{};
    // Buffers not queued on the source and ready for the next chunk.
    std::vector<ALuint> freeBuffers;
    // Volume as put_Volume took it, from -10000 to 0; applied whenever a source exists.
    LONG volume = 0;
    // Set when the source ran out of audio, so Pump stops reading until a seek.
    bool rendererEnded = false;

    // Releases the OpenAL objects, then the references AddFilter took on the filters.
    ~Core() {
        StopRenderer();
        for (IBaseFilter* f : filters) f->Release();
    }
    void Ref() { ++refs; }
    void Unref() {
        if (--refs == 0) delete this;
    }

    // Stopped or paused, the clock stands at clockBase. Running, it adds the elapsed wall time
    // scaled by rate: with clockBase 20,000,000, 500 ms elapsed and rate 2, it gives 30,000,000.
    int64_t Time() const {
        if (state != State_Running) return clockBase;
        return clockBase + static_cast<int64_t>(static_cast<double>(NowMs() - runStartMs) * 10000.0 * rate);
    }
    // Restarting the wall-clock base means time spent paused is not counted. Pump queues audio at
    // once so sound starts with the clock.
    void Run() {
        if (state == State_Running) return;
        runStartMs = NowMs();
        state = State_Running;
        if (alSource) alSourcePlay(alSource);
        Pump();
    }
    // The clock is frozen only when running, so pausing twice keeps the time of the first pause.
    void Pause() {
        if (state == State_Running) clockBase = Time();
        state = State_Paused;
        if (alSource) alSourcePause(alSource);
    }
    // Stopping keeps the position; only a seek moves the clock back.
    void Stop() {
        Pause();
        state = State_Stopped;
    }
    // Negative targets become 0. The generation bump makes video samples drop frames they hold,
    // and the OpenAL source is stopped and emptied so all four buffers are free again. The running
    // state is kept, and the next Pump refills and restarts playback.
    void SeekTo(int64_t hns) {
        if (!source) return;
        source->SeekTo(std::max<int64_t>(0, hns));
        clockBase = std::max<int64_t>(0, hns);
        runStartMs = NowMs();
        ++generation;
        rendererEnded = false;
        if (alSource) {
            alSourceStop(alSource);
            alSourcei(alSource, AL_BUFFER, 0);
            freeBuffers.assign(alBuffers, alBuffers + 4);
        }
    }
    // Time already played at the old rate is folded into clockBase before the rate changes, so the
    // clock does not jump. Pitch follows, so rendered audio keeps pace with the clock.
    void SetRate(double r) {
        clockBase = Time();
        runStartMs = NowMs();
        rate = r;
        if (alSource) alSourcef(alSource, AL_PITCH, static_cast<float>(r));
    }

    // Replaces any earlier source. Audio is decoded when it is wanted as a stream or for the
    // renderer. The renderer starts only when the file has audio.
    bool Open(const char* name) {
        source = std::make_unique<MediaSource>();
        if (!source->Open(name, videoWanted, audioWanted || audioRenderer)) {
            source.reset();
            return false;
        }
        if (audioRenderer && source->HasAudio()) StartRenderer();
        return true;
    }

    // The renderer path: the audio plays on our own source, a few tenths of a
    // second ahead of what was heard.
    void StartRenderer() {
        // Without a current OpenAL context nothing is played, but the open still succeeds.
        if (!alcGetCurrentContext()) return;
        // Clears any earlier error, so the check below sees only these two calls.
        alGetError();
        alGenSources(1, &alSource);
        alGenBuffers(4, alBuffers);
        if (alGetError() != AL_NO_ERROR) {
            // With alSource 0 every renderer path does nothing.
            alSource = 0;
            return;
        }
        // Relative position with no rolloff keeps the volume from depending on listener or
        // distance.
        alSourcei(alSource, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(alSource, AL_ROLLOFF_FACTOR, 0.0f);
        freeBuffers.assign(alBuffers, alBuffers + 4);
        // Applies a volume that was set before the file opened.
        ApplyVolume();
    }
    void StopRenderer() {
        if (!alSource) return;
        alSourceStop(alSource);
        // Buffers are detached from the source first, since OpenAL does not delete buffers still
        // queued.
        alSourcei(alSource, AL_BUFFER, 0);
        alDeleteSources(1, &alSource);
        alDeleteBuffers(4, alBuffers);
        alSource = 0;
        // Errors from teardown are cleared rather than left for the next caller.
        alGetError();
    }
    void ApplyVolume() {
        if (alSource) alSourcef(alSource, AL_GAIN, DS_VolumeToGain(volume));
    }
    // Refills the OpenAL queue; it runs only when Run, a time query or a video sample's Update or
    // CompletionStatus calls it, so audio stays fed only while the caller keeps polling. Finished
    // buffers are reclaimed, and each free one gets a tenth of a second.
    void Pump() {
        if (!alSource || !source || state != State_Running) return;
        ALint processed = 0;
        alGetSourcei(alSource, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0) {
            ALuint b = 0;
            alSourceUnqueueBuffers(alSource, 1, &b);
            freeBuffers.push_back(b);
        }
        const WAVEFORMATEX& f = source->AudioFormat();
        // A tenth of a second: 19,200 bytes at 192,000 bytes a second. Four buffers keep about 0.4
        // s queued ahead.
        std::vector<uint8_t> chunk(f.nAvgBytesPerSec / 10);
        while (!freeBuffers.empty() && !rendererEnded) {
            int64_t start = 0;
            uint32_t n = source->ReadAudio(chunk.data(), static_cast<uint32_t>(chunk.size()), &start);
            if (n == 0) {
                rendererEnded = true;
                break;
            }
            ALuint b = freeBuffers.back();
            freeBuffers.pop_back();
            // OpenAudio gives only one or two channels, so anything other than two is mono.
            alBufferData(b, f.nChannels == 2 ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16, chunk.data(),
                         static_cast<ALsizei>(n), static_cast<ALsizei>(f.nSamplesPerSec));
            alSourceQueueBuffers(alSource, 1, &b);
        }
        ALint st = AL_STOPPED;
        alGetSourcei(alSource, AL_SOURCE_STATE, &st);
        ALint queued = 0;
        alGetSourcei(alSource, AL_BUFFERS_QUEUED, &queued);
        // A source that ran dry, or was stopped by a seek, is restarted once buffers are queued
        // again.
        if (st != AL_PLAYING && queued > 0) alSourcePlay(alSource);
        alGetError();
    }
};

// ---------------------------------------------------------------- reference-counted facades
template <class I>
class Facade : public I {
public:
    // Every facade keeps its Core alive and counts toward g_live. Its own count starts at 1 for
    // its creator.
    explicit Facade(Core* core) : core_(core) {
        core_->Ref();
        ++g_live;
    }
    virtual ~Facade() {
        --g_live;
        core_->Unref();
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    // The answer of a facade that offers only its own interface.
    HRESULT QueryOwn(const GUID& iid, const GUID& own, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!DS_GuidEqual(iid, own)) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<I*>(this);
        return S_OK;
    }

    Core* core_;
    ULONG refs_ = 1;
};

// Play controls that act directly on the shared clock.
class Control final : public Facade<IMediaControl> {
public:
    using Facade::Facade;
    HRESULT Run() override {
        Record([] { return "Run"; });
        // The call is recorded even when made to fail.
        if (g_seam.failRun) return E_FAIL;
        core_->Run();
        return S_OK;
    }
    HRESULT Pause() override {
        Record([] { return "Pause"; });
        core_->Pause();
        return S_OK;
    }
    HRESULT Stop() override {
        Record([] { return "Stop"; });
        core_->Stop();
        return S_OK;
    }
    // The timeout is ignored; the state is never in transition.
    HRESULT GetState(LONG, OAFilterState* s) override {
        if (!s) return E_POINTER;
        *s = core_->state;
        return S_OK;
    }
};

// Positions and durations in seconds, converted from hns by dividing by kHns.
class Position final : public Facade<IMediaPosition> {
public:
    using Facade::Facade;
    HRESULT get_Duration(REFTIME* d) override {
        if (!d) return E_POINTER;
        *d = core_->source ? static_cast<double>(core_->source->Duration()) / kHns : 0.0;
        return S_OK;
    }
    // For example, 1.5 s becomes 15,000,000 hns after rounding. The call fails before any file is
    // open.
    HRESULT put_CurrentPosition(REFTIME t) override {
        Record([t] {
            char line[64];
            std::snprintf(line, sizeof line, "put_CurrentPosition %.3f", t);
            return std::string(line);
        });
        if (!core_->source) return E_FAIL;
        core_->SeekTo(static_cast<int64_t>(std::llround(t * kHns)));
        return S_OK;
    }
    // Pumps audio first, and never reports past the duration, since the clock keeps running after
    // the media ends.
    HRESULT get_CurrentPosition(REFTIME* t) override {
        if (!t) return E_POINTER;
        core_->Pump();
        int64_t now = core_->Time();
        if (core_->source && core_->source->Duration() > 0) now = std::min(now, core_->source->Duration());
        *t = static_cast<double>(now) / kHns;
        return S_OK;
    }
    HRESULT put_Rate(double r) override {
        if (r <= 0) return E_INVALIDARG;
        core_->SetRate(r);
        return S_OK;
    }
    HRESULT get_Rate(double* r) override {
        if (!r) return E_POINTER;
        *r = core_->rate;
        return S_OK;
    }
    // Always answered yes.
    HRESULT CanSeekForward(LONG* can) override {
        if (!can) return E_POINTER;
        *can = OATRUE;
        return S_OK;
    }
};

class BasicAudio final : public Facade<IBasicAudio> {
public:
    using Facade::Facade;
    // Values outside -10000 to 0 are rejected; the value is stored and applied even without a
    // renderer, and is recorded only when accepted.
    HRESULT put_Volume(LONG v) override {
        if (v < -10000 || v > 0) return E_INVALIDARG;
        core_->volume = v;
        core_->ApplyVolume();
        Record([v] { return "put_Volume " + std::to_string(v); });
        return S_OK;
    }
    HRESULT get_Volume(LONG* v) override {
        if (!v) return E_POINTER;
        *v = core_->volume;
        return S_OK;
    }
};

// The graph offers only the control, position and audio facades, each a new object over the same
// Core on every query.
class Graph final : public Facade<IGraphBuilder> {
public:
    using Facade::Facade;
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (DS_GuidEqual(iid, IID_IMediaControl)) {
            if (g_seam.failControl) return E_NOINTERFACE;
            *out = static_cast<IMediaControl*>(new Control(core_));
        } else if (DS_GuidEqual(iid, IID_IMediaPosition)) {
            if (g_seam.failPosition) return E_NOINTERFACE;
            *out = static_cast<IMediaPosition*>(new Position(core_));
        } else if (DS_GuidEqual(iid, IID_IBasicAudio)) {
            if (g_seam.failBasicAudio) return E_NOINTERFACE;
            *out = static_cast<IBasicAudio*>(new BasicAudio(core_));
        } else {
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // Casts to Filter, so only filters made in this file may be added. Adding the sound renderer
    // makes the next Open play audio through OpenAL.
    HRESULT AddFilter(IBaseFilter* filter, const char*) override {
        if (!filter) return E_POINTER;
        filter->AddRef();
        core_->filters.push_back(filter);
        if (DS_GuidEqual(static_cast<Filter*>(filter)->Clsid(), CLSID_DSoundRender)) core_->audioRenderer = true;
        return S_OK;
    }
    // Releases the reference AddFilter took.
    HRESULT RemoveFilter(IBaseFilter* filter) override {
        auto it = std::find(core_->filters.begin(), core_->filters.end(), filter);
        if (it == core_->filters.end()) return VFW_E_NOT_FOUND;
        core_->filters.erase(it);
        filter->Release();
        return S_OK;
    }
    HRESULT AddSourceFilter(const char* file, const char*, IBaseFilter** out) override {
        if (!out || !file) return E_POINTER;
        *out = nullptr;
        // Missing and empty files are rejected before any filter is made.
        if (g_reader.size(file) <= 0) return VFW_E_NOT_FOUND;
        // The caller gets the creation reference, and AddFilter takes a second one for the graph.
        auto* f = new Filter(GUID{}, file);
        AddFilter(f, nullptr);
        *out = f;
        return S_OK;
    }
    // Casts to Pin, so only pins from FindPin may be given. Opens the file of the pin's source
    // filter with the stream kinds wanted so far.
    HRESULT Render(IPin* pin) override {
        if (!pin) return E_POINTER;
        Record([] { return "Render"; });
        if (g_seam.failOpen || !core_->Open(static_cast<Pin*>(pin)->Owner()->Path().c_str()))
            return VFW_E_CANNOT_RENDER;
        return S_OK;
    }
};

// ---------------------------------------------------------------- video samples
class Surface final : public IDirectDrawSurface {
public:
    // w×h×4 bytes, the size NextVideo produces for the stream.
    Surface(int w, int h) : w_(w), h_(h), bits_(static_cast<size_t>(w) * h * 4) { ++g_live; }
    ~Surface() { --g_live; }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetSurfaceDesc(DDSURFACEDESC* d) override {
        if (!d) return E_POINTER;
        Describe(d);
        // Only a lock hands out the pixel pointer.
        d->lpSurface = nullptr;
        return S_OK;
    }
    HRESULT Lock(RECT*, DDSURFACEDESC* d, DWORD, void*) override {
        if (!d) return E_POINTER;
        // A second lock before Unlock fails.
        if (locked_) return E_FAIL;
        Describe(d);
        d->lpSurface = bits_.data();
        locked_ = true;
        return S_OK;
    }
    HRESULT Unlock(void*) override {
        if (!locked_) return E_FAIL;
        locked_ = false;
        return S_OK;
    }
    std::vector<uint8_t>& Bits() { return bits_; }

private:
    // The pitch is exactly w×4 because rows are packed, matching the BGRA frames the samples copy
    // in.
    void Describe(DDSURFACEDESC* d) const {
        *d = DDSURFACEDESC{};
        d->dwSize = sizeof *d;
        d->dwWidth = static_cast<DWORD>(w_);
        d->dwHeight = static_cast<DWORD>(h_);
        d->lPitch = w_ * 4;
        d->ddpfPixelFormat = DDPIXELFORMAT{sizeof(DDPIXELFORMAT), 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
    }
    int w_, h_;
    std::vector<uint8_t> bits_;
    ULONG refs_ = 1;
    bool locked_ = false;
};

// A video sample that holds one decoded frame until the clock reaches it. Update fetches a frame,
// and Update or CompletionStatus copies it into the surface once due. The sample owns the
// surface's creation reference.
class VideoSample final : public Facade<IDirectDrawStreamSample> {
public:
    VideoSample(Core* core, Surface* surface) : Facade(core), surface_(surface) {}
    ~VideoSample() { surface_->Release(); }
    HRESULT GetSurface(IDirectDrawSurface** s, RECT* rect) override {
        // The caller gets its own reference to the surface.
        if (s) {
            surface_->AddRef();
            *s = surface_;
        }
        if (rect && core_->source) *rect = RECT{0, 0, core_->source->Width(), core_->source->Height()};
        return S_OK;
    }
    // Start and end belong to the last frame copied in; current is the clock now.
    HRESULT GetSampleTimes(STREAM_TIME* start, STREAM_TIME* end, STREAM_TIME* current) override {
        if (start) *start = start_;
        if (end) *end = end_;
        if (current) *current = core_->Time();
        return S_OK;
    }
    // Busy while an update of this generation is pending. A new frame is decoded only when none is
    // held or a seek happened; otherwise a held frame, for example after an abort, is reused. The
    // frame is skipped ahead to the clock, then completed at once when due or left pending.
    HRESULT Update(DWORD, void*, void*, DWORD_PTR) override {
        if (!core_->source || !core_->source->HasVideo()) return MS_E_NOSTREAM;
        if (status_ == MS_S_PENDING && generation_ == core_->generation) return MS_E_BUSY;
        core_->Pump();
        if (!held_ || generation_ != core_->generation) {
            // After a seek the next frame counts as the first, so CatchUp keeps it whatever the
            // clock says.
            if (generation_ != core_->generation) shown_ = false;
            generation_ = core_->generation;
            int64_t len = 0;
            int r = core_->source->NextVideo(frame_, &pts_, &len);
            // The status is stored as well as returned, so CompletionStatus reports the same
            // result later.
            if (r < 0) return status_ = E_FAIL;
            if (r == 0) return status_ = MS_S_ENDOFSTREAM;
            held_ = true;
            frameLength_ = len;
            if (!CatchUp()) return status_ = E_FAIL;
        }
        status_ = MS_S_PENDING;
        return Complete();
    }
    // Reports a finished update once: S_OK turns into MS_S_NOUPDATE after it is returned. A
    // pending update is retried against the clock, and returns MS_S_PENDING while the frame is not
    // yet due.
    HRESULT CompletionStatus(DWORD flags, DWORD) override {
        core_->Pump();
        if (status_ != MS_S_PENDING) {
            HRESULT s = status_;
            if (s == S_OK) status_ = MS_S_NOUPDATE;
            return s;
        }
        if (generation_ != core_->generation) {
            // A seek dropped the frame this update was waiting for.
            held_ = false;
            status_ = MS_S_NOUPDATE;
            return MS_S_NOUPDATE;
        }
        // The held frame is kept, so the next Update shows it instead of decoding another.
        if (flags & COMPSTAT_ABORT) {
            status_ = E_ABORT;
            return E_ABORT;
        }
        if (!CatchUp()) return status_ = E_FAIL;
        HRESULT r = Complete();
        if (r == S_OK) status_ = MS_S_NOUPDATE;
        return r;
    }

private:
    // A sample polled more slowly than the frame rate would fall behind the
    // clock: the held frame moves on to the one due now, dropping those that
    // ended before now. One that ends just now still shows: the first frame
    // is shown at the first poll however late that comes, and a stream polled
    // at its own frame rate then shows each frame one poll later rather than
    // skip its second. The first frame after the start or a seek and the last
    // frame of the stream are always kept.
    bool CatchUp() {
        if (!shown_) return true;
        const int64_t now = core_->Time();
        while (held_ && pts_ + frameLength_ < now) {
            int64_t pts = 0, len = 0;
            int r = core_->source->NextVideo(next_, &pts, &len);
            if (r < 0) return false;
            if (r == 0) break;
            // Swapping keeps both buffers' memory for the next round instead of copying a frame.
            frame_.swap(next_);
            pts_ = pts;
            frameLength_ = len;
        }
        return true;
    }

    // The held frame goes into the surface once the clock has reached it.
    HRESULT Complete() {
        if (core_->state != State_Running || pts_ > core_->Time()) return MS_S_PENDING;
        std::vector<uint8_t>& bits = surface_->Bits();
        // Both are w×h×4 for the stream's size; the smaller size bounds the copy anyway.
        std::memcpy(bits.data(), frame_.data(), std::min(bits.size(), frame_.size()));
        start_ = pts_;
        end_ = pts_ + frameLength_;
        held_ = false;
        shown_ = true;
        status_ = S_OK;
        return S_OK;
    }
    Surface* surface_;
    std::vector<uint8_t> frame_, next_;
    bool held_ = false;
    bool shown_ = false;  // a frame of this generation went into the surface
    int64_t pts_ = 0, frameLength_ = 0, start_ = 0, end_ = 0;
    HRESULT status_ = MS_S_NOUPDATE;
    int generation_ = 0;
};

// ---------------------------------------------------------------- audio samples
class AudioData final : public IAudioData {
public:
    AudioData() { ++g_live; }
    ~AudioData() { --g_live; }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT SetBuffer(DWORD size, BYTE* data, DWORD) override {
        if (!data || size == 0) return E_INVALIDARG;
        size_ = size;
        data_ = data;
        // A new buffer holds no audio until a sample fills it.
        actual_ = 0;
        return S_OK;
    }
    HRESULT GetInfo(DWORD* length, BYTE** data, DWORD* actual) override {
        if (length) *length = size_;
        if (data) *data = data_;
        if (actual) *actual = actual_;
        return S_OK;
    }
    HRESULT SetActual(DWORD actual) override {
        // The filled length can never exceed the buffer.
        if (actual > size_) return E_INVALIDARG;
        actual_ = actual;
        return S_OK;
    }
    HRESULT SetFormat(const WAVEFORMATEX* f) override {
        if (!f) return E_POINTER;
        format_ = *f;
        return S_OK;
    }
    HRESULT GetFormat(WAVEFORMATEX* f) override {
        if (!f) return E_POINTER;
        *f = format_;
        return S_OK;
    }

private:
    ULONG refs_ = 1;
    DWORD size_ = 0, actual_ = 0;
    BYTE* data_ = nullptr;
    WAVEFORMATEX format_{};
};

// An audio sample that fills its data block from the source as soon as Update is called, with no
// wait on the clock. It holds its own reference to the data.
class AudioSample final : public Facade<IAudioStreamSample> {
public:
    AudioSample(Core* core, IAudioData* data) : Facade(core), data_(data) { data_->AddRef(); }
    ~AudioSample() { data_->Release(); }
    HRESULT GetAudioData(IAudioData** d) override {
        if (!d) return E_POINTER;
        data_->AddRef();
        *d = data_;
        return S_OK;
    }
    HRESULT GetSampleTimes(STREAM_TIME* start, STREAM_TIME* end, STREAM_TIME* current) override {
        if (start) *start = start_;
        if (end) *end = end_;
        if (current) *current = core_->Time();
        return S_OK;
    }
    HRESULT Update(DWORD, void*, void*, DWORD_PTR) override {
        if (!core_->source || !core_->source->HasAudio()) return MS_E_NOSTREAM;
        DWORD size = 0;
        BYTE* bytes = nullptr;
        data_->GetInfo(&size, &bytes, nullptr);
        if (!bytes) return E_POINTER;
        int64_t start = 0;
        // Fills as many whole blocks as fit; the byte count set below is never larger than the
        // buffer.
        uint32_t n = core_->source->ReadAudio(bytes, size, &start);
        data_->SetActual(n);
        if (n == 0) return status_ = MS_S_ENDOFSTREAM;
        const WAVEFORMATEX& f = core_->source->AudioFormat();
        start_ = start;
        // For example, 19,200 bytes at 192,000 bytes a second end 1,000,000 hns (0.1 s) after
        // start.
        end_ = start + static_cast<int64_t>(n) * kHns / f.nAvgBytesPerSec;
        return status_ = S_OK;
    }
    // The result of the last Update, which has already finished by the time it returns.
    HRESULT CompletionStatus(DWORD, DWORD) override { return status_; }

private:
    IAudioData* data_;
    int64_t start_ = 0, end_ = 0;
    HRESULT status_ = MS_S_NOUPDATE;
};

// ---------------------------------------------------------------- media streams
class VideoStream final : public Facade<IDirectDrawMediaStream> {
public:
    using Facade::Facade;
    HRESULT QueryInterface(const GUID& iid, void** out) override {
        return QueryOwn(iid, IID_IDirectDrawMediaStream, out);
    }
    HRESULT GetFormat(DDSURFACEDESC* d) override {
        if (!d) return E_POINTER;
        if (!core_->source || !core_->source->HasVideo()) return MS_E_NOSTREAM;
        // Built from a throwaway surface, so the stream and its samples describe the same layout.
        Surface s(core_->source->Width(), core_->source->Height());
        return s.GetSurfaceDesc(d);
    }
    // The surface and rectangle offered are ignored; each sample gets its own surface at the
    // stream's size.
    HRESULT CreateSample(IDirectDrawSurface*, const RECT*, DWORD, IDirectDrawStreamSample** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (g_seam.failVideoSample) return MS_E_SAMPLEALLOC;
        if (!core_->source || !core_->source->HasVideo()) return MS_E_NOSTREAM;
        *out = new VideoSample(core_, new Surface(core_->source->Width(), core_->source->Height()));
        return S_OK;
    }
};

// The audio stream reports the source's PCM format and wraps caller data blocks in samples.
class AudioStream final : public Facade<IAudioMediaStream> {
public:
    using Facade::Facade;
    HRESULT QueryInterface(const GUID& iid, void** out) override { return QueryOwn(iid, IID_IAudioMediaStream, out); }
    HRESULT GetFormat(WAVEFORMATEX* f) override {
        if (!f) return E_POINTER;
        if (!core_->source || !core_->source->HasAudio()) return MS_E_NOSTREAM;
        *f = core_->source->AudioFormat();
        return S_OK;
    }
    // Samples can be made before a file opens; their Update then returns MS_E_NOSTREAM.
    HRESULT CreateSample(IAudioData* data, DWORD, IAudioStreamSample** out) override {
        if (!out || !data) return E_POINTER;
        *out = new AudioSample(core_, data);
        return S_OK;
    }
};

// The object callers start from: it takes stream requests, opens the file, and runs, times and
// seeks the shared Core.
class MultiMediaStream final : public Facade<IAMMultiMediaStream> {
public:
    using Facade::Facade;
    HRESULT Initialize(STREAM_TYPE type, DWORD, IGraphBuilder* graph) override {
        // Only reading is supported, and the graph must be made here, not supplied.
        if (g_seam.failInitialize || type != STREAMTYPE_READ || graph) return E_FAIL;
        core_->initialized = true;
        return S_OK;
    }
    HRESULT GetFilterGraph(IGraphBuilder** graph) override {
        if (!graph) return E_POINTER;
        *graph = core_->initialized ? new Graph(core_) : nullptr;
        return *graph ? S_OK : MS_E_NOTINIT;
    }
    // Only records what Open should decode, so it must come before OpenFile. Audio asked with a
    // default renderer is played through OpenAL and is not offered as a stream by GetMediaStream.
    HRESULT AddMediaStream(void*, const GUID* purpose, DWORD flags, IMediaStream** out) override {
        if (out) *out = nullptr;
        if (!purpose || !core_->initialized) return E_INVALIDARG;
        if (DS_GuidEqual(*purpose, MSPID_PrimaryVideo)) {
            if (g_seam.failAddVideo) return MS_E_PURPOSEID;
            core_->videoWanted = true;
        } else if (DS_GuidEqual(*purpose, MSPID_PrimaryAudio)) {
            if (g_seam.failAddAudio) return MS_E_PURPOSEID;
            if (flags & AMMSF_ADDDEFAULTRENDERER) core_->audioRenderer = true;
            else core_->audioWanted = true;
        } else {
            return MS_E_PURPOSEID;
        }
        return S_OK;
    }
    // A stream is given only if it was asked for and the open file has it.
    HRESULT GetMediaStream(const GUID& purpose, IMediaStream** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        MediaSource* s = core_->source.get();
        if (DS_GuidEqual(purpose, MSPID_PrimaryVideo)) {
            if (g_seam.failGetVideo || !core_->videoWanted || !s || !s->HasVideo()) return MS_E_NOSTREAM;
            *out = new VideoStream(core_);
        } else if (DS_GuidEqual(purpose, MSPID_PrimaryAudio)) {
            if (g_seam.failGetAudio || !core_->audioWanted || !s || !s->HasAudio()) return MS_E_NOSTREAM;
            *out = new AudioStream(core_);
        } else {
            return MS_E_PURPOSEID;
        }
        return S_OK;
    }
    HRESULT OpenFile(const char* name, DWORD) override {
        if (!name) return E_POINTER;
        Record([name] { return std::string("OpenFile ") + name; });
        // Open uses the stream requests made so far.
        if (g_seam.failOpen || !core_->Open(name)) return VFW_E_NOT_FOUND;
        return S_OK;
    }
    HRESULT SetState(STREAM_STATE state) override {
        // Any state other than run stops the clock.
        if (state == STREAMSTATE_RUN) core_->Run();
        else core_->Stop();
        return S_OK;
    }
    HRESULT GetTime(STREAM_TIME* t) override {
        if (!t) return E_POINTER;
        // Pumps audio first, so polling the time keeps the renderer fed.
        core_->Pump();
        *t = core_->Time();
        return S_OK;
    }
    HRESULT GetDuration(STREAM_TIME* d) override {
        if (!d) return E_POINTER;
        *d = core_->source ? core_->source->Duration() : 0;
        return S_OK;
    }
    // Values are in hns; negative targets go to 0.
    HRESULT Seek(STREAM_TIME t) override {
        if (!core_->source) return MS_E_NOSEEKING;
        core_->SeekTo(t);
        return S_OK;
    }
};

}  // namespace

// Makes the multimedia stream with a fresh Core, caller-owned audio data, or one of the known
// filter classes with no path. The creation reference of a filter is dropped after the query, so
// the caller holds the only one, and a filter refused by the query is deleted there.
HRESULT DShow_CreateInstance(const GUID& clsid, const GUID& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Classes listed by a test are refused by the first field of their id.
    if (g_seam.failClasses.count(clsid.Data1)) return DSERR_CLASSNOTAVAILABLE;
    if (DS_GuidEqual(clsid, CLSID_AMMultiMediaStream)) {
        if (!DS_GuidEqual(iid, IID_IAMMultiMediaStream)) return E_NOINTERFACE;
        *out = static_cast<IAMMultiMediaStream*>(new MultiMediaStream(new Core()));
        return S_OK;
    }
    if (DS_GuidEqual(clsid, CLSID_AMAudioData)) {
        if (!DS_GuidEqual(iid, IID_IAudioData)) return E_NOINTERFACE;
        *out = static_cast<IAudioData*>(new AudioData());
        return S_OK;
    }
    static const GUID* kFilters[] = {&CLSID_CMpegAudioCodec, &CLSID_MP3Decoder,    &CLSID_DMOWrapperFilter,
                                     &CLSID_CMpegVideoCodec, &CLSID_MPEG1Splitter, &CLSID_DSoundRender};
    for (const GUID* f : kFilters) {
        if (!DS_GuidEqual(clsid, *f)) continue;
        auto* filter = new Filter(clsid, std::string());
        HRESULT hr = filter->QueryInterface(iid, out);
        filter->Release();
        return hr;
    }
    return DSERR_CLASSNOTAVAILABLE;
}

namespace {
// One function per class, so registration's plain function pointer carries the class with it.
template <const GUID* Class>
HRESULT Factory(const GUID& iid, void** out) {
    return DShow_CreateInstance(*Class, iid, out);
}
}  // namespace

void DShow_RegisterClasses() {
    Win32_RegisterClass(CLSID_AMMultiMediaStream, Factory<&CLSID_AMMultiMediaStream>);
    Win32_RegisterClass(CLSID_AMAudioData, Factory<&CLSID_AMAudioData>);
    Win32_RegisterClass(CLSID_CMpegAudioCodec, Factory<&CLSID_CMpegAudioCodec>);
    Win32_RegisterClass(CLSID_MP3Decoder, Factory<&CLSID_MP3Decoder>);
    Win32_RegisterClass(CLSID_DMOWrapperFilter, Factory<&CLSID_DMOWrapperFilter>);
    Win32_RegisterClass(CLSID_CMpegVideoCodec, Factory<&CLSID_CMpegVideoCodec>);
    Win32_RegisterClass(CLSID_MPEG1Splitter, Factory<&CLSID_MPEG1Splitter>);
    Win32_RegisterClass(CLSID_DSoundRender, Factory<&CLSID_DSoundRender>);
}

// A missing reader, or one without every function, puts the disk reader back. The change applies
// to files opened afterwards.
void DShow_SetFileReader(const DShowFileReader* reader) {
    g_reader = reader && reader->open && reader->read && reader->seek && reader->tell && reader->close && reader->size
                   ? *reader
                   : kDiskReader;
}

DShowSeam& DShow_Seam() { return g_seam; }
// Puts every test switch back to its default, including the manual clock and the recorded calls.
void DShow_ResetSeam() { g_seam = DShowSeam{}; }
// Moves only the manual clock; it counts when manualClock is set.
void DShow_SeamAdvance(int64_t ms) { g_seam.nowMs += ms; }
int DShow_LiveObjects() { return g_live; }
