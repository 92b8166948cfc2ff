// Video files as frame sequences, through Debian's FFmpeg libraries.
#pragma once

#include <memory>
#include <string>

#include "common/image_io.h"

// Decodes a video file frame by frame into 32-bit b, g, r, a images.
class VideoReader {
public:
    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // False with a message naming the file when it is not a readable video.
    bool Open(const std::string& path, std::string& error);
    // The next frame; false at the end or on a decoding error (then `error`
    // is set and the frames read so far stay valid; a further call goes on
    // past the damaged data). Frames come opaque (alpha 255).
    bool Next(Image& frame, std::string& error);
    // Presentation time of the frame Next returned last, in seconds.
    double Seconds() const;
    // Frames per second the container declares, 0 when unknown.
    double FrameRate() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Encodes equally sized frames into a video file, written as FILE.part and
// renamed over FILE when Close succeeds; an existing FILE is never touched
// before then.
class VideoWriter {
public:
    VideoWriter();
    ~VideoWriter();  // without a successful Close, the partial file is removed
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    bool Open(const std::string& path, int width, int height, int framesPerSecond, std::string& error);
    // The same with one named encoder of "libx264rgb", "ffv1", "mpeg4" only.
    bool Open(const std::string& path, int width, int height, int framesPerSecond, const std::string& encoder,
              std::string& error);
    bool Write(const Image& frame, std::string& error);
    bool Close(std::string& error);
    // The encoder an open writer uses ("libx264rgb", "ffv1" or "mpeg4"), and
    // whether it gives back the exact pixels written.
    std::string EncoderName() const;
    bool Lossless() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// True when this build can encode video files (an encoder was found).
bool CanEncodeVideo();

// Every VideoWriter writes Matroska: "mkv".
const char* VideoFileExtension();
// The first encoder a writer tries, empty when there is none: lossless
// "libx264rgb" or "ffv1" give back the exact pixels written, "mpeg4" close
// ones.
std::string VideoEncoderName();
bool VideoEncoderLossless();
