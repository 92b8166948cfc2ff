/*
 * Reads and writes video files as sequences of BGRA images through FFmpeg. The reader pulls
 * packets from the container, feeds the decoder and converts each decoded frame; the writer runs
 * the other way, from image through converter and encoder into a temporary Matroska file that is
 * renamed at the end. Each side keeps its FFmpeg objects in one State, whose destructor releases
 * whatever had been set up, so an early return needs no cleanup of its own. Open must succeed
 * before frames can pass, and a written file appears under its own name only after Close succeeds.
 */
#include "common/video_io.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Beyond this a frame is taken for damage rather than a camera picture.
constexpr int kMaxSide = 16384;
// Keeps one BGRA frame within 2^28 * 4 bytes, which is 1 GiB; a square of 16384 x 16384 lands
// exactly on this limit.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;

// FFmpeg reports damage on stderr line by line; our own messages say it
// once. QORIM_LOG=1 lets its warnings through.
void QuietFFmpeg() {
    // FFmpeg's log level belongs to the whole process, so it is set once, on first use; a later
    // change of QORIM_LOG has no effect.
    static std::once_flag once;
    std::call_once(once, [] {
        const char* v = std::getenv("QORIM_LOG");
        av_log_set_level(v && std::strcmp(v, "1") == 0 ? AV_LOG_WARNING : AV_LOG_QUIET);
    });
}

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

// Paths are files, never protocols: "a:b.mkv" is a file name and no URL is
// fetched from the network.
std::string FileUrl(const std::string& path) { return "file:" + path; }

bool SizeAcceptable(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
           uint64_t(width) * uint64_t(height) <= kMaxPixels;
}

// Text art decoders turn any text file into "video"; a camera never does.
bool TextArtCodec(AVCodecID id) {
    return id == AV_CODEC_ID_ANSI || id == AV_CODEC_ID_BINTEXT || id == AV_CODEC_ID_XBIN ||
           id == AV_CODEC_ID_IDF;
}

// The encoders tried in order: lossless first, so that a video holds the
// very pixels of the frames it was made from.
struct EncoderChoice {
    const char* name;
    AVPixelFormat pixels;
    bool lossless;
};
// BGR0 has the byte order of our images with the fourth byte ignored, so the lossless choices need
// no colour conversion. YUV420P stores colour at half the width and height, which alone rules out
// exact pixels.
const EncoderChoice kEncoders[] = {
    {"libx264rgb", AV_PIX_FMT_BGR0, true},
    {"ffv1", AV_PIX_FMT_BGR0, true},
    {"mpeg4", AV_PIX_FMT_YUV420P, false},
};
const char kContainer[] = "matroska";

const EncoderChoice* FirstEncoder() {
    // An FFmpeg build may lack the Matroska muxer, and then no encoder is of use.
    if (!av_guess_format(kContainer, nullptr, nullptr)) return nullptr;
    for (const EncoderChoice& e : kEncoders)
        if (avcodec_find_encoder_by_name(e.name)) return &e;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- reading

struct VideoReader::State {
    std::string path;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* decoded = nullptr;
    SwsContext* scaler = nullptr;
    int stream = -1;
    // Set on a read error as well as at the end of the file; from then on no packet is read and
    // only frames the decoder still holds can come.
    bool flushed = false;  // the end of the file was handed to the decoder
    bool finished = false;
    int errorsInRow = 0;   // a file that only fails is given up
    long long frames = 0;  // returned so far
    // Time of the last frame that was converted successfully; a failed call leaves it as it was.
    double seconds = 0;

    ~State() {
        // Each of these calls accepts a null pointer, so a State abandoned halfway through Open is
        // released by the same path as a complete one.
        sws_freeContext(scaler);
        av_frame_free(&decoded);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    bool NextFrame(Image& frame, std::string& error);
    bool Convert(Image& out, std::string& error);
    double TimeOf(const AVFrame* frame) const;
};

VideoReader::VideoReader() = default;
// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
VideoReader::~VideoReader() = default;

// Builds the new State in a local pointer and moves it into state_ as the last step. The previous
// file is closed first, so after a failed Open the reader holds no file at all.
bool VideoReader::Open(const std::string& path, std::string& error) {
    QuietFFmpeg();
    state_.reset();
    struct stat st;
    // Asked first so that a missing or forbidden path gets the system's own message rather than
    // FFmpeg's.
    if (stat(path.c_str(), &st) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = path + ": is a folder, not a video file";
        return false;
    }
    std::unique_ptr<State> s(new State);
    s->path = path;
    AVDictionary* options = nullptr;
    // A media file can refer to other resources, as playlists do; the whitelist holds those to
    // local files too, which the file: prefix on the path alone would not.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int rc = avformat_open_input(&s->format, FileUrl(path).c_str(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, and the caller has to free it on
    // success and failure alike.
    av_dict_free(&options);
    if (rc < 0) {
        error = path + ": not a readable video file (" + AvError(rc) + ")";
        return false;
    }
    // Some containers declare too little in their header, so this reads ahead into the packets to
    // learn size, format and rate. Those packets are buffered and still come out of av_read_frame.
    rc = avformat_find_stream_info(s->format, nullptr);
    if (rc < 0) {
        error = path + ": not a readable video file (" + AvError(rc) + ")";
        return false;
    }
    const AVCodec* decoder = nullptr;
    s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (s->stream < 0) {
        error = path + ": holds no video";
        return false;
    }
    const AVCodecParameters* par = s->format->streams[s->stream]->codecpar;
    if (TextArtCodec(par->codec_id)) {
        error = path + ": not a video file (text)";
        return false;
    }
    if (!decoder) {
        error = path + ": no decoder for its video (" + avcodec_get_name(par->codec_id) + ")";
        return false;
    }
    s->codec = avcodec_alloc_context3(decoder);
    s->packet = av_packet_alloc();
    s->decoded = av_frame_alloc();
    if (!s->codec || !s->packet || !s->decoded) {
        error = path + ": out of memory";
        return false;
    }
    // The stream's parameters, including the codec's setup data, must be in the context before
    // avcodec_open2 runs.
    rc = avcodec_parameters_to_context(s->codec, par);
    if (rc >= 0) {
        s->codec->pkt_timebase = s->format->streams[s->stream]->time_base;
        s->codec->thread_count = 0;  // as many as the machine has
        rc = avcodec_open2(s->codec, decoder, nullptr);
    }
    if (rc < 0) {
        error = path + ": cannot decode its video (" + AvError(rc) + ")";
        return false;
    }
    state_ = std::move(s);
    return true;
}

// Must run before the frame counter goes up, since the fallback uses it as the zero-based index of
// this frame: index 50 at 25 frames per second gives 50 * 1 / 25 = 2 seconds.
double VideoReader::State::TimeOf(const AVFrame* frame) const {
    const AVStream* st = format->streams[stream];
    int64_t t = frame->best_effort_timestamp;
    if (t == AV_NOPTS_VALUE) t = frame->pts;
    if (t == AV_NOPTS_VALUE) {
        // No stamp at all: count frames at the declared rate.
        const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        return rate.num > 0 && rate.den > 0 ? double(frames) * rate.den / rate.num : 0.0;
    }
    // Times count from the start of the stream: with a start of 40, a stamp of 1040 and a time
    // base of 1/1000, the result is 1 second.
    if (st->start_time != AV_NOPTS_VALUE) t -= st->start_time;
    return double(t) * av_q2d(st->time_base);
}

// Works on a local image and moves it out at the end, so a failed conversion leaves the caller's
// image unchanged. Size is checked for each frame because a stream can change it midway.
bool VideoReader::State::Convert(Image& out, std::string& error) {
    const int w = decoded->width, h = decoded->height;
    if (!SizeAcceptable(w, h)) {
        error = path + ": damaged video: frame " + std::to_string(frames) + " is " + std::to_string(w) + " x " +
                std::to_string(h);
        return false;
    }
    const AVPixelFormat source = AVPixelFormat(decoded->format);
    // Cached: rebuilt only when the stream changes size or pixel format.
    scaler = sws_getCachedContext(scaler, w, h, source, w, h, AV_PIX_FMT_BGRA,
                                  SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                  nullptr);
    if (!scaler) {
        error = path + ": cannot convert its pixels (" +
                std::string(av_get_pix_fmt_name(source) ? av_get_pix_fmt_name(source) : "unknown") + ")";
        return false;
    }
    Image image;
    image.width = w;
    image.height = h;
    // The cast makes the whole product size_t; the four bytes per pixel must match the BGRA layout
    // that the planes and strides below describe.
    image.bgra.assign(size_t(w) * h * 4, 0);
    uint8_t* planes[4] = {image.data(), nullptr, nullptr, nullptr};
    int strides[4] = {image.rowBytes(), 0, 0, 0};
    // The return value is the number of rows produced, so anything but the full height means an
    // incomplete picture.
    if (sws_scale(scaler, decoded->data, decoded->linesize, 0, h, planes, strides) != h) {
        error = path + ": cannot convert frame " + std::to_string(frames);
        return false;
    }
    // A camera frame's alpha carries no meaning: always opaque, as an image
    // file of the same frame loads.
    for (size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 255;
    out = std::move(image);
    return true;
}

// Tells the end from damage by whether NextFrame left a message. At the end `error` is not
// touched, so a caller who wants to tell the two apart must pass it in empty.
bool VideoReader::Next(Image& frame, std::string& error) {
    State* s = state_.get();
    if (!s) {
        error = "video: no file is open";
        return false;
    }
    std::string why;
    const bool ok = s->NextFrame(frame, why);
    if (ok) {
        s->errorsInRow = 0;
    } else if (!why.empty()) {
        error = why;
        // A good frame resets the count, so scattered damage never adds up. The hundredth failure
        // in a row still returns its message; the call after it reports a plain end.
        if (++s->errorsInRow >= 100) s->finished = true;
    }
    return ok;
}

// Asks the decoder for a frame first and feeds it one packet only when it wants more input,
// looping until a frame, an error or the end comes out. One call may consume many packets, since
// decoders hold frames back to reorder them. The position is kept in the FFmpeg contexts, so a
// call after an error carries on from there.
bool VideoReader::State::NextFrame(Image& frame, std::string& error) {
    for (;;) {
        if (finished) return false;
        int rc = avcodec_receive_frame(codec, decoded);
        if (rc == 0) {
            const bool ok = Convert(frame, error);
            if (ok) seconds = TimeOf(decoded);
            // The pixels have been copied into the image by now, and the time has been taken, so
            // the decoder can have its buffer back.
            av_frame_unref(decoded);
            if (!ok) return false;
            ++frames;
            return true;
        }
        if (rc == AVERROR_EOF) {
            finished = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN)) {
            error = path + ": damaged video after frame " + std::to_string(frames) + " (" + AvError(rc) + ")";
            return false;
        }
        if (flushed) {
            // The decoder holds nothing more and the file is read.
            finished = true;
            return false;
        }
        rc = av_read_frame(format, packet);
        if (rc == AVERROR_EOF) {
            flushed = true;
            // A null packet switches the decoder to draining: the next rounds fetch the frames it
            // held back, then AVERROR_EOF ends the loop.
            avcodec_send_packet(codec, nullptr);
            continue;
        }
        if (rc < 0) {
            // Nothing more can be read; what the decoder holds still comes.
            flushed = true;
            // Draining starts before the error is returned, so the following calls deliver the
            // held frames and then reach the end.
            avcodec_send_packet(codec, nullptr);
            error = path + ": damaged video after frame " + std::to_string(frames) + " (" + AvError(rc) + ")";
            return false;
        }
        // Audio, subtitles and further video streams share the file; their packets must be
        // released here or each would leak its data.
        if (packet->stream_index != stream) {
            av_packet_unref(packet);
            continue;
        }
        rc = avcodec_send_packet(codec, packet);
        // The decoder keeps its own reference to what it needs, so ours is dropped whether or not
        // the packet was accepted.
        av_packet_unref(packet);
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            error = path + ": damaged video after frame " + std::to_string(frames) + " (" + AvError(rc) + ")";
            return false;
        }
    }
}

double VideoReader::Seconds() const { return state_ ? state_->seconds : 0.0; }

double VideoReader::FrameRate() const {
    if (!state_) return 0;
    const AVStream* st = state_->format->streams[state_->stream];
    // The average rate over the stream is preferred and the base rate is the fallback; 30000/1001
    // comes out as about 29.97.
    const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate
                                                                                      : st->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0.0;
}

// ---------------------------------------------------------------- writing

struct VideoWriter::State {
    // `temp` stays empty until Open is about to create the partial file, so an earlier failure
    // never deletes a file of that name.
    std::string path, temp;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    // Points into kEncoders and stays null until one of them has really been opened.
    const EncoderChoice* encoder = nullptr;
    int width = 0, height = 0;
    // Frames the encoder has accepted; it is also the time stamp of the next frame.
    int64_t written = 0;
    bool headerWritten = false;
    bool committed = false;

    ~State() {
        sws_freeContext(scaler);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            // Freeing an output context does not close its file, so that comes first, and the file
            // is closed before it is removed below. After a successful Close the pointer is
            // already null.
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
        if (!committed && !temp.empty()) std::remove(temp.c_str());
    }

    // Hands the encoder's finished packets to the file.
    bool Drain(std::string& error) {
        for (;;) {
            int rc = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants another frame, EOF that it has been flushed and
            // emptied; both end the round without an error.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
            if (rc < 0) {
                error = path + ": cannot encode video (" + AvError(rc) + ")";
                return false;
            }
            // The encoder counts in frames while the muxer may have picked another unit when the
            // header was written: at 25 frames per second, stamp 5 becomes 200 in a stream that
            // counts milliseconds.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            rc = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (rc < 0) {
                error = path + ": cannot write video (" + AvError(rc) + ")";
                return false;
            }
        }
    }

    // Tries one encoder and may be called again after a failure. `choice` has to be an element of
    // kEncoders, because its address is kept for the life of the writer.
    bool OpenEncoder(const EncoderChoice& choice, int fps) {
        const AVCodec* c = avcodec_find_encoder_by_name(choice.name);
        if (!c) return false;
        // Releases the context of a previous choice that could not be opened.
        avcodec_free_context(&codec);
        codec = avcodec_alloc_context3(c);
        if (!codec) return false;
        codec->width = width;
        codec->height = height;
        codec->pix_fmt = choice.pixels;
        // One tick per frame, so the plain frame number serves as time stamp.
        codec->time_base = AVRational{1, fps};
        codec->framerate = AVRational{fps, 1};
        // Asks for a key frame at least every ten seconds of video, 250 frames at 25 per second;
        // seeking has to start from one.
        codec->gop_size = 10 * fps;
        // The same frames give the same file: no random ids, no version stamps.
        codec->flags |= AV_CODEC_FLAG_BITEXACT;
        // Matroska keeps the codec's setup data in the file header, so the encoder must provide it
        // up front instead of repeating it in the stream.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        if (std::strcmp(choice.name, "libx264rgb") == 0) {
            av_dict_set(&options, "qp", "0", 0);  // lossless
            av_dict_set(&options, "preset", "fast", 0);
        } else if (std::strcmp(choice.name, "ffv1") == 0) {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slicecrc", "1", 0);  // damage is detected, not decoded
        } else {
            // Fixed quality instead of a target bit rate: quantiser 2, given in FFmpeg's lambda
            // units.
            codec->flags |= AV_CODEC_FLAG_QSCALE;
            codec->global_quality = FF_QP2LAMBDA * 2;
        }
        const int rc = avcodec_open2(codec, c, &options);
        av_dict_free(&options);
        if (rc < 0) return false;
        encoder = &choice;
        return true;
    }
};

VideoWriter::VideoWriter() = default;
VideoWriter::~VideoWriter() = default;

bool VideoWriter::Open(const std::string& path, int width, int height, int framesPerSecond, std::string& error) {
    // An empty encoder name stands for trying the whole list in order.
    return Open(path, width, height, framesPerSecond, "", error);
}

bool VideoWriter::Open(const std::string& path, int width, int height, int framesPerSecond,
                       const std::string& encoder, std::string& error) {
    QuietFFmpeg();
    // Drops an unfinished earlier video together with its partial file, even if this call then
    // fails.
    state_.reset();
    if (path.empty()) {
        error = "video: no file name";
        return false;
    }
    if (!SizeAcceptable(width, height)) {
        error = path + ": cannot write video frames of " + std::to_string(width) + " x " + std::to_string(height);
        return false;
    }
    if (framesPerSecond < 1 || framesPerSecond > 1000) {
        error = path + ": frame rate must be 1 to 1000 frames per second";
        return false;
    }
    std::unique_ptr<State> s(new State);
    s->path = path;
    s->width = width;
    s->height = height;
    // Placed beside the target, so that the final rename stays within one folder.
    const std::string temp = path + ".part";
    int rc = avformat_alloc_output_context2(&s->format, nullptr, kContainer, temp.c_str());
    if (rc < 0 || !s->format) {
        error = path + ": cannot write video (" + AvError(rc) + ")";
        return false;
    }
    s->format->flags |= AVFMT_FLAG_BITEXACT;
    bool known = encoder.empty();
    for (const EncoderChoice& choice : kEncoders) {
        // `known` separates a name that is not in the list from a listed encoder that is absent or
        // refuses these settings, and the two get different messages. With "ffv1" the other two
        // are skipped; with no name, the first that opens wins.
        if (!encoder.empty() && encoder != choice.name) continue;
        known = true;
        if (s->OpenEncoder(choice, framesPerSecond)) break;
    }
    if (!known) {
        error = path + ": no video encoder named '" + encoder + "' (libx264rgb, ffv1, mpeg4)";
        return false;
    }
    if (!s->encoder) {
        error = path + ": no video encoder can take " + std::to_string(width) + " x " + std::to_string(height) +
                " frames";
        return false;
    }
    s->stream = avformat_new_stream(s->format, nullptr);
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (!s->stream || !s->frame || !s->packet) {
        error = path + ": out of memory";
        return false;
    }
    s->stream->time_base = s->codec->time_base;
    s->stream->avg_frame_rate = s->codec->framerate;
    // Copied after the encoder was opened, because opening fills in the setup data that the file
    // header needs.
    rc = avcodec_parameters_from_context(s->stream->codecpar, s->codec);
    if (rc >= 0) {
        s->frame->format = s->codec->pix_fmt;
        s->frame->width = width;
        s->frame->height = height;
        // Allocates according to the format and size set just above, so those must come first.
        rc = av_frame_get_buffer(s->frame, 0);
    }
    if (rc < 0) {
        error = path + ": cannot write video (" + AvError(rc) + ")";
        return false;
    }
    s->scaler = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, s->codec->pix_fmt,
                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!s->scaler) {
        error = path + ": cannot convert frames for the encoder";
        return false;
    }
    // From here on the destructor removes the partial file.
    s->temp = temp;
    // Creates the partial file or empties one left from before; the target itself is not opened.
    rc = avio_open(&s->format->pb, FileUrl(temp).c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        error = path + ": cannot write file: " + AvError(rc);
        return false;
    }
    // May change the stream's time base, which is why packets are rescaled against it only as they
    // are written.
    rc = avformat_write_header(s->format, nullptr);
    if (rc < 0) {
        error = path + ": cannot write video (" + AvError(rc) + ")";
        return false;
    }
    s->headerWritten = true;
    state_ = std::move(s);
    return true;
}

bool VideoWriter::Write(const Image& image, std::string& error) {
    State* s = state_.get();
    if (!s) {
        error = "video: no file is open for writing";
        return false;
    }
    // The buffer length is checked as well as the size, because the converter reads width * height
    // * 4 bytes whatever the vector holds.
    if (image.width != s->width || image.height != s->height ||
        image.bgra.size() != size_t(image.width) * image.height * 4) {
        error = s->path + ": frame " + std::to_string(s->written) + " is " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + ", the video " + std::to_string(s->width) + " x " +
                std::to_string(s->height);
        return false;
    }
    // The encoder may still refer to the previous picture's buffer; this gives the frame a fresh
    // one in that case, so that the new pixels do not overwrite a picture waiting to be encoded.
    int rc = av_frame_make_writable(s->frame);
    if (rc < 0) {
        error = s->path + ": cannot encode video (" + AvError(rc) + ")";
        return false;
    }
    const uint8_t* planes[4] = {image.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {image.rowBytes(), 0, 0, 0};
    sws_scale(s->scaler, planes, strides, 0, image.height, s->frame->data, s->frame->linesize);
    s->frame->pts = s->written;
    rc = avcodec_send_frame(s->codec, s->frame);
    if (rc < 0) {
        error = s->path + ": cannot encode video (" + AvError(rc) + ")";
        return false;
    }
    ++s->written;
    // Emptying the encoder after each frame keeps it ready to take the next one.
    return s->Drain(error);
}

// Takes the State out of the writer first, so the writer is closed whatever the outcome, and each
// failing return below destroys it and with it the partial file.
bool VideoWriter::Close(std::string& error) {
    std::unique_ptr<State> s = std::move(state_);
    if (!s) {
        error = "video: no file is open for writing";
        return false;
    }
    if (s->written == 0) {
        error = s->path + ": no frames to write";
        return false;
    }
    // A null frame tells the encoder that no more will come; the Drain below then fetches the
    // packets it had held back.
    int rc = avcodec_send_frame(s->codec, nullptr);
    if (rc < 0) {
        error = s->path + ": cannot encode video (" + AvError(rc) + ")";
        return false;
    }
    if (!s->Drain(error)) return false;
    // Has to follow the last packet, since it completes the container's index and duration.
    rc = av_write_trailer(s->format);
    if (rc < 0) {
        error = s->path + ": cannot write video (" + AvError(rc) + ")";
        return false;
    }
    // A full disk shows here, when the last buffer goes out.
    avio_flush(s->format->pb);
    // Read before avio_closep, which frees the object that holds it. This earlier error is
    // preferred in the message below.
    const int ioError = s->format->pb->error;
    rc = avio_closep(&s->format->pb);
    if (ioError < 0 || rc < 0) {
        error = s->path + ": cannot write file: " + AvError(ioError < 0 ? ioError : rc);
        return false;
    }
    // Comes after the file is closed, so the finished video replaces an existing one in a single
    // step.
    if (std::rename(s->temp.c_str(), s->path.c_str()) != 0) {
        error = s->path + ": cannot write file: " + std::strerror(errno);
        return false;
    }
    // The partial file now bears the final name, so the destructor has nothing left to remove.
    s->committed = true;
    return true;
}

// Empty before Open and again after Close, so it has to be asked while the writer is open.
std::string VideoWriter::EncoderName() const {
    return state_ && state_->encoder ? state_->encoder->name : "";
}

bool VideoWriter::Lossless() const { return state_ && state_->encoder && state_->encoder->lossless; }

bool CanEncodeVideo() {
    QuietFFmpeg();
    return FirstEncoder() != nullptr;
}

std::string VideoEncoderName() {
    // Goes by the encoders present, without opening one. A writer can still settle on a later
    // choice if this one refuses its frame size, so for a given file the writer's own answer
    // counts.
    const EncoderChoice* e = FirstEncoder();
    return e ? e->name : "";
}

bool VideoEncoderLossless() {
    const EncoderChoice* e = FirstEncoder();
    return e && e->lossless;
}

const char* VideoFileExtension() { return "mkv"; }
