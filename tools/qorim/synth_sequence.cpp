// qorim synth --sequence: a labelled frame sequence and its video.
#include "synth_sequence_verb.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/image_io.h"
#include "common/labels.h"
#include "common/video_io.h"
#include "face/plate_face.h"
#include "synth/synth.h"
#include "synth/synth_sequence.h"
#include "synth_common.h"

namespace {

// The help, with the frame minimum and the video's extension filled in.
std::string SequenceHelp() {
    // snprintf cuts off what does not fit, so the buffer must stay larger than the filled-in text.
    // The text is a format string: the two arguments have to keep the order of their placeholders,
    // and a literal percent sign would need doubling.
    char buf[3072];
    std::snprintf(buf, sizeof buf,
                  "usage: qorim synth --sequence N --out DIR --seed S [--size WxH] [--fps F]\n"
                  "                   [--jpeg QUALITY] [--jobs J] [--plate-face DIR] [--no-video] [--force]\n\n"
                  "Renders N frames (%d to 100000, default size 1280x720) of one fixed street\n"
                  "scene with cars driving across it, each with a plate, every car entering\n"
                  "and leaving within the sequence. Writes into DIR:\n"
                  "  f00000.png ...  the frames in order (JPEG with --jpeg)\n"
                  "  sequence.%s    the same frames as a video at F frames a second\n"
                  "                  (default 25), when FFmpeg can encode; not with --no-video\n"
                  "  sequence.tsv    one line per plate in view in each frame: frame, file,\n"
                  "                  seconds, id, plate, whole (1: the whole plate is inside\n"
                  "                  the frame, 0: cut by its edge), x0 y0 x1 y1 (the part in\n"
                  "                  the frame, x1/y1 exclusive), charHeight\n"
                  "  plates.tsv      one line per car: id, plate, lane, charHeight, enters,\n"
                  "                  leaves, firstWhole, lastWhole (frame numbers)\n"
                  "  labels.tsv      the whole plates of each frame, for qorim eval\n"
                  "  boxes.tsv       their outlines and character boxes\n"
                  "  synth.txt       the renderer versions and the options\n"
                  "The same seed gives the same files. DIR is created when missing; any of\n"
                  "these files already in it is only replaced with --force, checked before\n"
                  "the first frame.\n"
                  "\n"
                  "Exit status: 0 written, 2 usage error or bad input (a file of the set that\n"
                  "exists without --force, a --plate-face DIR that cannot be used), 3\n"
                  "internal failure: the default plate face missing or incomplete, out of\n"
                  "memory, a video that cannot be encoded, or a write that failed after\n"
                  "its checks.\n",
                  kMinSequenceFrames, VideoFileExtension());
    return buf;
}

// Labels a frame by its smallest whole plate, since that is the hardest to read; plates cut by the
// edge do not count. A height of 19.9 is small, 20 is medium and 35 is large.
const char* SizeTag(const std::vector<SequencePlate>& plates) {
    float minH = 1e9f;
    for (const SequencePlate& p : plates)
        if (p.whole) minH = std::min(minH, p.plate.charHeight);
    // The start value is still there, so no plate is whole in this frame.
    if (minH > 1e8f) return "-";
    return minH < 20 ? "small" : minH < 35 ? "medium" : "large";
}

}  // namespace

// Plans the whole sequence first, then renders it in batches. Within a batch, threads draw and
// save frames into slots; after they join, this thread walks the slots in order, feeds the video
// and adds to the tables. The car table and the stamp follow once the video is closed. Any failure
// ends the run before labels.tsv is written.
int RunSynthSequence(int argc, char** argv) {
    SynthCommonOptions common;
    long long frames = -1, fps = 25;
    SynthSequenceOptions options;
    bool noVideo = false;
    // Held in a local because the parser is given a pointer into it, which must stay valid while
    // args is used.
    const std::string help = SequenceHelp();
    cli::Parser args("synth --sequence", help.c_str());
    AddSynthCommonOptions(args, common, options.width, options.height);
    args.Number("--sequence", kMinSequenceFrames, 100000, frames);
    args.Number("--fps", 1, 240, fps);
    args.Flag("--no-video", noVideo);
    // Options that belong only to separate frames are declared so that using one gives this
    // message; whatever the value, the answer is a complaint.
    for (const char* single : {"--count", "--preset", "--first"})
        args.Custom(single, [](const std::string&) { return std::string("does not go with --sequence"); });
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    const bool video = !noVideo;
    const std::string& out = common.out;
    const long long seed = common.seed, quality = common.quality, jobs = common.jobs;
    // Frames and seed start at -1, so a negative value here means the option was missing.
    if (out.empty() || frames < 0 || seed < 0) {
        args.Fail(0, "--sequence, --out and --seed are required");
        return args.Help();
    }
    options.seed = uint64_t(seed);
    options.frames = int(frames);
    PlateFace face;
    const std::string videoName = std::string("sequence.") + VideoFileExtension();
    std::vector<std::string> files = FrameFiles(out, 0, frames, quality > 0);
    for (const char* name : {"/labels.tsv", "/sequence.tsv", "/plates.tsv", "/boxes.tsv", "/synth.txt"})
        files.push_back(out + name);
    // The video's name is on the list even with --no-video, so a video already in the folder also
    // needs --force.
    files.push_back(out + "/" + videoName);
    if (const int rc = StartSynthSet(args, common, files, face)) return rc;
    files.clear();
    // The sequence draws plates through this pointer, so face has to live as long as the rendering
    // does.
    options.plateFace = &face;
    std::string error;

    SynthSequence sequence;
    // Must succeed before any Render call. The workers then share this one planned object and ask
    // it for frames by number.
    if (!sequence.Plan(options, error)) return args.Fail(cli::kFailure, error);
    // A missing encoder is no error: the set is made without a video and the closing message says
    // so. An encoder that is there but cannot open the file does end the run.
    const bool withVideo = video && CanEncodeVideo();
    VideoWriter writer;
    std::string encoder;
    if (withVideo) {
        if (!writer.Open(out + "/" + videoName, options.width, options.height, int(fps), error))
            return args.Fail(cli::kFailure, error);
        // Stays empty without a video, which the stamp below relies on.
        encoder = writer.EncoderName();
    }

    LabelSet set;
    set.tagColumns = {"preset", "size"};
    // One row for each frame of the sequence, filled by its number, while the slots below cover
    // one batch only.
    set.frames.resize(size_t(frames));
    std::string sequenceText = "frame\tfile\tseconds\tid\tplate\twhole\tx0\ty0\tx1\ty1\tcharHeight\n";
    std::string boxText = kBoxesHeader;
    // Frames are drawn and saved in parallel a batch at a time; the video
    // takes them in order.
    const long long batch = 2 * jobs;
    // The slots are reused by each batch, and every worker writes only the ones whose number it
    // drew.
    std::vector<SequenceFrame> slots(static_cast<size_t>(batch));
    std::vector<std::string> names(static_cast<size_t>(batch)), errors(static_cast<size_t>(batch));
    std::vector<int> codes(static_cast<size_t>(batch), cli::kFailure);
    for (long long start = 0; start < frames; start += batch) {
        // The last batch may be short: 100 frames in batches of 16 leave 4 for the batch that
        // starts at 96.
        const long long count = std::min(batch, frames - start);
        std::vector<std::thread> threads;
        std::mutex nextLock;
        // Counts within the batch and starts again at 0 for the next one; the lock gives each k to
        // a single thread.
        long long next = 0;
        auto work = [&] {
            for (;;) {
                long long k;
                {
                    std::lock_guard<std::mutex> hold(nextLock);
                    k = next++;
                }
                if (k >= count) return;
                const long long index = start + k;
                char name[32];
                std::snprintf(name, sizeof name, "f%05lld.%s", index, quality ? "jpg" : "png");
                names[size_t(k)] = name;
                std::string& why = errors[size_t(k)];
                // An empty text marks the slot as good when the results are read, so what an
                // earlier batch left must go first.
                why.clear();
                codes[size_t(k)] = cli::kFailure;
                SequenceFrame& frame = slots[size_t(k)];
                // Built from the same name that goes into the tables, and in the same format as
                // FrameFiles, whose list was checked at the start.
                const std::string path = out + "/" + name;
                bool ok = sequence.Render(int(index), frame, why);
                if (ok) {
                    const NewFile written = SaveImage(path, frame.image, int(quality), common.force, why);
                    ok = written == NewFile::kWritten;
                    // The file appeared after the check at the start, so it is reported as bad
                    // input in place of the failure code set above.
                    if (written == NewFile::kExists) {
                        codes[size_t(k)] = cli::kBadInput;
                        why = path + " exists; pass --force to replace it";
                    }
                }
                // The video holds the pixels the frame file decodes to, so
                // both read alike.
                if (ok && quality && withVideo) ok = LoadImage(path, frame.image, why);
                // Success is judged by an empty text, so a failure that came without one needs a
                // text here or it would pass as a good frame.
                if (!ok && why.empty()) why = path + ": cannot write the frame";
            }
        };
        // A short batch starts no more threads than it has frames.
        for (long long t = 0; t < std::min(jobs, count); ++t) threads.emplace_back(work);
        for (std::thread& t : threads) t.join();
        // Only this thread runs here, so the tables and the video need no lock and get the frames
        // in order.
        for (long long k = 0; k < count; ++k) {
            // When several frames of a batch failed, the one with the lowest number is reported.
            // Earlier frames of the batch have gone to the video by then, and frame files already
            // saved stay in the folder.
            if (!errors[size_t(k)].empty()) return args.Fail(codes[size_t(k)], errors[size_t(k)]);
            const long long index = start + k;
            const SequenceFrame& frame = slots[size_t(k)];
            if (withVideo && !writer.Write(frame.image, error)) return args.Fail(cli::kFailure, error);
            const std::string& name = names[size_t(k)];
            // Uses the number within the sequence, not the slot: slot 3 of the batch that starts
            // at 16 is row 19.
            LabelledFrame& row = set.frames[size_t(index)];
            row.file = name;
            row.tags = {"sequence", SizeTag(frame.plates)};
            for (const SequencePlate& p : frame.plates) {
                char buf[160];
                // Seconds count from the first frame: frame 50 at 25 frames a second is 2.000. The
                // line is built in two parts around the plate text, so the text's length is not
                // limited by buf.
                std::snprintf(buf, sizeof buf, "%lld\t%s\t%.3f\t%d\t", index, name.c_str(), double(index) / fps, p.id);
                sequenceText += buf + p.plate.text;
                std::snprintf(buf, sizeof buf, "\t%d\t%d\t%d\t%d\t%d\t%.1f\n", p.whole ? 1 : 0, p.left, p.top,
                              p.right, p.bottom, p.plate.charHeight);
                sequenceText += buf;
                // A plate cut by the edge is listed in sequence.tsv with whole = 0 but kept out of
                // labels.tsv and boxes.tsv, which hold only plates that can be read in full.
                if (!p.whole) continue;
                row.plates.push_back(p.plate.text);
                boxText += BoxesLine(name, p.plate);
            }
        }
    }
    // Closed before the tables are written, so an error while finishing the video prevents
    // labels.tsv from marking the set complete.
    if (withVideo && !writer.Close(error)) return args.Fail(cli::kFailure, error);

    std::string platesText = "id\tplate\tlane\tcharHeight\tenters\tleaves\tfirstWhole\tlastWhole\n";
    // One line per planned car, taken from the plan and not from the rendered frames.
    for (const SequenceCar& car : sequence.Cars()) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%d\t%s\t%s\t%.1f\t%d\t%d\t%d\t%d\n", car.id, car.text.c_str(),
                      car.lane == 0 ? "near" : "far", car.charHeight, car.enters, car.leaves, car.firstWhole,
                      car.lastWhole);
        platesText += buf;
    }
    char stamp[320];
    // Without a video the last field is a single dash; with one it is the file name, a space and
    // the encoder's name. The two renderer versions stand first, the one for single frames and the
    // one for sequences.
    std::snprintf(stamp, sizeof stamp,
                  "renderer %d\nsequence %d seed %lld frames %lld size %dx%d fps %lld jpeg %lld video %s%s%s\n",
                  kSynthRendererVersion, kSynthSequenceVersion, seed, frames, options.width, options.height, fps,
                  quality, withVideo ? videoName.c_str() : "-", withVideo ? " " : "", encoder.c_str());
    const std::string stampText = stamp;
    // Written in this order, with labels.tsv after them all.
    if (const int rc = FinishSynthSet(args, out,
                                      {{"/sequence.tsv", &sequenceText},
                                       {"/plates.tsv", &platesText},
                                       {"/boxes.tsv", &boxText},
                                       {"/synth.txt", &stampText}},
                                      set))
        return rc;
    // The number of plates is the number of cars, not how often a plate was seen in the frames.
    std::printf("wrote %lld frames with %zu plates to %s", frames, sequence.Cars().size(), out.c_str());
    // Three endings are possible: the video's path and encoder, a note that there is no encoder
    // when a video was wanted, or just the end of the line after --no-video.
    if (withVideo)
        std::printf(", video %s/%s (%s)\n", out.c_str(), videoName.c_str(), encoder.c_str());
    else
        std::printf(video ? ", no video (this FFmpeg has no encoder)\n" : "\n");
    return 0;
}
