// qorim watch: the plates of a stream of frames, reported the way a phone
// app watching a camera receives them through the hand-off hook.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/cli.h"
#include "common/eval_score.h"
#include "common/image_io.h"
#include "common/image_operands.h"
#include "common/plain_pass.h"
#include "common/reader.h"
#include "common/rect_option.h"
#include "common/report.h"
#include "common/sample_saving.h"
#include "common/video_io.h"
#include "common/watch_score.h"
#include "interface/handoff.h"
#include "qorim/qorim.h"
#include "results/reconition_confidence.h"
#include "verbs.h"

namespace {

// The literals and the QORIM_ macros between them join into one string at compile time, so those
// macros have to expand to string literals. The defaults are written out by hand: 25 frames per
// second has to agree with kDefaultFps, and 2 for --adaptive-size with the starting value in
// RunWatch.
const char kWatchHelp[] =
    "usage: qorim watch [--motion] [--json] [--rect X,Y,W,H] [--patterns FILE] [--second-reader on|off]\n"
    "                   [--fps N] [--all] [--trace] [--labels FILE] [--save-samples DIR]\n"
    "                   [--save-lpr DIR] [--lenient] [--] SOURCE\n"
    "\n"
    "Reads a stream of frames in order, one recognition call per frame, and\n"
    "reports plates as a phone app watching a camera gets them: each frame's\n"
    "results are offered to a buffer of recently reported plates, which hands\n"
    "new and repeated plates to the host's hook. A plate is printed when it is\n"
    "first reported, and again only when it is reported under another text or\n"
    "after it was forgotten (not seen for 5 seconds of the stream). A plate\n"
    "read once with a score sum of 0.6 or less is held back until it is seen\n"
    "again.\n"
    "\n"
    "SOURCE is a folder of frames (PNG, JPEG or BMP files, in order of their\n"
    "names; other files are ignored) or a video file.\n"
    "\n"
    "Each line: frame number (from 0), file name or time in the stream, the\n"
    "record's kind (lpr_no for a plate, error for an engine message), the text,\n"
    "its average score, score sum and count over the frames it was seen in,\n"
    "the division and the character height.\n"
    "\n"
    "  --motion          recognise only the areas that changed since the last\n"
    "                    frame (a fixed camera); the first frame gives no result\n"
    "  --json            one JSON object per record: {\"frame\",\"file\" or \"time\",\n"
    "                    \"kind\",\"text\",\"score\",\"scoreSum\",\"count\",\"division\",\n"
    "                    \"charHeight\",\"message\",\"photoId\",\"ordinal\",\"fileName\",\n"
    "                    \"lprFile\",\"photoFile\",\"repeat\"}\n"
    "  --rect X,Y,W,H    rectangle of interest in every frame (pixels; it must\n"
    "                    lie inside the frame)\n"
    "  --patterns FILE   pattern package to read with (default: the bundled one,\n"
    "                    or $QORIM_PATTERNS)\n"
    QORIM_SECOND_READER_HELP
    "  --fps N           frames per second of a folder (default 25), the clock\n"
    "                    the buffer forgets plates by; a video has its own times\n"
    "  --all             also print each repeated record of a plate (the hook\n"
    "                    receives one for every frame the plate is read in again,\n"
    "                    with the summed score)\n"
    "  --trace           also print, for every frame, each result of the\n"
    "                    recognition call as it is offered to the buffer and\n"
    "                    what became of it: not offered (average below 0.3, 3\n"
    "                    characters or fewer, not a plate text), sent, merged\n"
    "                    into a buffered plate by wildcard (not sent), or\n"
    "                    buffered without being sent (score 0.6 or less); a\n"
    "                    frame without results says so. Lines begin \"trace\";\n"
    "                    with --json objects {\"frame\",\"file\" or \"time\",\n"
    "                    \"trace\":{\"text\",\"score\",\"scoreSum\",\"count\",\n"
    "                    \"division\",\"fate\",\"entry\",\"entryScoreSum\"}}\n"
    "  --labels FILE     score the reports against the plates that pass through\n"
    "                    the stream: a table with columns id, plate, enters and\n"
    "                    leaves (frame numbers from 0), such as the plates.tsv of\n"
    "                    'qorim synth --sequence'; a folder means its plates.tsv.\n"
    "                    After the records it prints the plates reported with\n"
    "                    their exact text, those missed, those reported more than\n"
    "                    once (separate reports, not repeats), the false reports\n"
    "                    (text that is no labelled plate's), ms per frame and the\n"
    "                    wall time; with --json as one last object {\"score\":...}.\n"
    "                    A false report whose text is within 2 edits (dashes left\n"
    "                    out) of a plate in view in its frame is named an update\n"
    "                    of that plate: it never counts as the plate reported\n"
    "                    twice\n" QORIM_SAMPLE_SAVING_HELP
    "\n"
    "A frame file that cannot be read is named on stderr and skipped (it keeps\n"
    "its frame number); a video that stops decoding ends the stream there.\n"
    "ms per frame is the median time of one frame's recognition call and\n"
    "hand-off, without decoding, also given in plain passes: the time of one\n"
    "pass over a frame of the stream that reads each pixel and writes its\n"
    "grey value, measured in the same run. The wall time is the whole run.\n"
    "  --adaptive-size N the crowded-level size rule of the camera-frame road\n"
    "                   (default 2: levels with many glyphs keep only large ones;\n"
    "                   0 keeps every glyph)\n"
    "  --lenient        read damaged frame files as far as they go, with a\n"
    "                   warning; without it such a frame is skipped as unreadable\n"
    "\n"
    "Exit status: 0 a plate was reported (with --labels: every labelled plate\n"
    "was, none twice), 1 otherwise, 2 usage error or bad input (an unreadable\n"
    "source, frame or label table, a --patterns FILE that does not load, a\n"
    "--rect reaching past a frame),\n" QORIM_EXIT_FAILURE;

constexpr double kDefaultFps = 25.0;

// Names starting with a dot are left out even with an image suffix, so a hidden companion such as
// "._0001.png" does not take a frame number.
bool IsFrameFile(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] != '.' && HasImageSuffix(name);
}

// Collects full paths from this folder alone, without descending into subfolders. The position in
// the sorted list becomes the frame number and, divided by the frame rate, the stream time.
// Sorting compares characters, not numbers: "frame10.png" comes before "frame2.png", so numbered
// frames need leading zeros.
bool ListFrames(const std::string& dir, std::vector<std::string>& frames, std::string& error) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec: an entry whose type cannot be determined is passed over, while ec
        // would end the loop and fail the whole listing.
        std::error_code typeError;
        if (it->is_regular_file(typeError) && IsFrameFile(it->path())) frames.push_back(it->path().string());
    }
    // Reached with ec set both when the folder could not be opened and when stepping to the next
    // entry failed. The list may be partly filled by then, so callers must not use it after false.
    if (ec) {
        error = dir + ": cannot list the folder: " + ec.message();
        return false;
    }
    std::sort(frames.begin(), frames.end());
    // An empty stream is refused here as bad input instead of running to an end with nothing
    // reported.
    if (frames.empty()) {
        error = dir + ": no PNG, JPEG or BMP frames in the folder";
        return false;
    }
    return true;
}

// Where the stream is while its frame is handed over.
struct WatchState {
    bool json = false;
    bool all = false;
    bool trace = false;
    int traced = 0;  // results traced in the current frame
    // Position in the stream from 0. Skipped frames count too, so the numbers stay in step with a
    // label table.
    long frame = 0;
    // Stream time of the frame, not wall-clock time; the buffer ages its plates by it.
    double seconds = 0;
    std::string file;  // empty for a video
    std::set<std::string> reported;  // texts reported while the buffer holds them
    std::vector<WatchReport> reports;  // every plate printed as new
    // Counts new reports alone, whereas records also counts repeats that are not printed and
    // records that are not plates.
    int plates = 0;
    int records = 0;
};

// Gives "frame 12 0012.png" for a folder and "frame 12 0.480s" for a video; an empty file name is
// what marks the stream as a video.
std::string FramePlace(const WatchState& s) {
    char buf[64];
    if (!s.file.empty()) return "frame " + std::to_string(s.frame) + " " + s.file;
    std::snprintf(buf, sizeof buf, "frame %ld %.3fs", s.frame, s.seconds);
    return buf;
}

// Hand-off hook, with the WatchState registered beside it as context. It decides itself whether a
// plate is new, by looking its text up in state.reported, which RunWatch trims after each frame to
// the texts still buffered. Records of another kind skip that test and are always printed.
void PrintRecord(void* context, const QorimHandoffRecord* r) {
    auto* s = static_cast<WatchState*>(context);
    ++s->records;
    const bool plate = std::strcmp(r->kind, "lpr_no") == 0;
    bool repeat = false;
    if (plate) {
        // The test is on exact text, so a buffered plate that comes back with one character
        // changed counts as a new report, not as a repeat.
        repeat = s->reported.count(r->text) > 0;
        if (!repeat) {
            s->reported.insert(r->text);
            // Noted whatever the output options are, because ScoreWatch later works from this
            // list. Repeats stay out of it, or a plate in view for 20 frames would look like 20
            // reports.
            s->reports.push_back(WatchReport{s->frame, r->text});
            ++s->plates;
        }
        // Comes after the counting above, so a suppressed repeat still shows in the records total
        // of the closing summary.
        if (repeat && !s->all) return;
    }
    // score.value is a sum over score.valid frames: a sum of 2.4 over 3 frames gives 0.8. A count
    // of zero gives 0 instead of a division by zero.
    const float average = r->score.valid > 0 ? r->score.value / static_cast<float>(r->score.valid) : 0.0f;
    if (s->json) {
        char buf[256];
        std::string line = "{\"frame\":" + std::to_string(s->frame);
        if (!s->file.empty()) {
            line += ",\"file\":" + JsonString(s->file);
        } else {
            std::snprintf(buf, sizeof buf, ",\"time\":%.3f", s->seconds);
            line += buf;
        }
        line += ",\"kind\":" + JsonString(r->kind) + ",\"text\":" + JsonString(r->text);
        // Only numbers go through the fixed buffer. Texts are appended to the string through
        // JsonString, so their length is not bounded by it and they are escaped.
        std::snprintf(buf, sizeof buf, ",\"score\":%.4f,\"scoreSum\":%.4f,\"count\":%d,\"division\":%d,\"charHeight\":%d",
                      average, r->score.value, r->score.valid, r->division, r->charHeight);
        line += buf;
        // A record may come without a message; JSON output then carries an empty string, so the
        // key is present in each record.
        line += ",\"message\":" + JsonString(r->message != nullptr ? r->message : "") +
                ",\"photoId\":" + JsonString(r->photoId) + ",\"ordinal\":" + JsonString(r->ordinalText) +
                ",\"fileName\":" + JsonString(r->fileName) + ",\"lprFile\":" + JsonString(r->lprFile) + ",\"photoFile\":" + JsonString(r->photoFile) +
                ",\"repeat\":" + (repeat ? "true" : "false") + "}";
        std::printf("%s\n", line.c_str());
    } else if (plate) {
        std::printf("%s: %s %s score %.4f sum %.4f of %d division %d height %d%s\n", FramePlace(*s).c_str(),
                    r->kind, r->text, average, r->score.value, r->score.valid, r->division, r->charHeight,
                    repeat ? " again" : "");
    } else {
        std::printf("%s: %s %s\n", FramePlace(*s).c_str(), r->kind, r->message != nullptr ? r->message : "");
    }
    // Output to a pipe or file is normally held back in blocks; flushing lets a program reading
    // the stream see each record when it happens.
    std::fflush(stdout);
}

// Returns an object that is still open: the caller adds its own keys and the closing brace.
// PrintTrace therefore ends its line with two braces, TraceEmptyFrame with one.
std::string FramePlaceJson(const WatchState& s) {
    char buf[64];
    std::string out = "{\"frame\":" + std::to_string(s.frame);
    if (!s.file.empty()) return out + ",\"file\":" + JsonString(s.file);
    std::snprintf(buf, sizeof buf, ",\"time\":%.3f", s.seconds);
    return out + buf;
}

// These tags are part of the JSON output, separate from the wording HandoffFateName gives for text
// output. The switch has no default, so compilers that check enum switches can point out a new
// fate without a tag; the empty string after it covers a value outside the enum.
const char* FateTag(HandoffFate fate) {
    switch (fate) {
        case HandoffFate::LowAverage: return "lowAverage";
        case HandoffFate::ShortText: return "shortText";
        case HandoffFate::FormatRefused: return "formatRefused";
        case HandoffFate::SentAgain: return "sentAgain";
        case HandoffFate::MergedByWildcard: return "mergedByWildcard";
        case HandoffFate::SentNew: return "sentNew";
        case HandoffFate::BufferedOnly: return "bufferedOnly";
    }
    return "";
}

// Trace callback, installed by RunWatch with --trace. It prints one line for each result offered
// to the buffer and counts it in state.traced, which is how RunWatch knows whether the frame still
// needs a "no result" line. entry may be null.
void PrintTrace(void* context, const AlphaBetaLPR& r, HandoffFate fate, const AlphaBetaLPR* entry) {
    auto* s = static_cast<WatchState*>(context);
    ++s->traced;
    const float average = r.score.valid > 0 ? r.score.value / static_cast<float>(r.score.valid) : 0.0f;
    char buf[256];
    if (s->json) {
        std::string line = FramePlaceJson(*s) + ",\"trace\":{\"text\":" + JsonString(r.text);
        std::snprintf(buf, sizeof buf, ",\"score\":%.4f,\"scoreSum\":%.4f,\"count\":%d,\"division\":%d,\"fate\":",
                      average, r.score.value, r.score.valid, r.division);
        // The numbers in buf are copied into line here, which frees buf for the entry's score sum
        // below.
        line += buf + JsonString(FateTag(fate)) + ",\"entry\":" +
                (entry != nullptr ? JsonString(entry->text) : std::string("null"));
        if (entry != nullptr) {
            std::snprintf(buf, sizeof buf, ",\"entryScoreSum\":%.4f", entry->score.value);
            line += buf;
        } else {
            // Both entry keys are written as null when there is no entry, so readers find the same
            // keys in each trace object.
            line += ",\"entryScoreSum\":null";
        }
        std::printf("%s}}\n", line.c_str());
    } else {
        std::string into;
        // Text output names the buffered plate just for the two fates in which the result joined
        // an existing entry. JSON gives the entry whenever there is one.
        if (entry != nullptr && (fate == HandoffFate::MergedByWildcard || fate == HandoffFate::SentAgain)) {
            std::snprintf(buf, sizeof buf, " (buffered %s, sum now %.4f)", entry->text, entry->score.value);
            into = buf;
        }
        std::printf("trace %s: %s score %.4f sum %.4f of %d division %d: %s%s\n", FramePlace(*s).c_str(), r.text,
                    average, r.score.value, r.score.valid, r.division, HandoffFateName(fate), into.c_str());
    }
    std::fflush(stdout);
}

// Called when a frame offered nothing to the buffer, so that with --trace a processed frame
// without results is still visible in the output.
void TraceEmptyFrame(const WatchState& s) {
    if (s.json)
        std::printf("%s,\"trace\":null}\n", FramePlaceJson(s).c_str());
    else
        std::printf("trace %s: no result\n", FramePlace(s).c_str());
}

// Copies of one call's results, linked as the result list they came in.
struct FrameResults {
    // Each node is allocated on its own, so its address stays the same when the vector grows. Link
    // depends on that, since it stores plain pointers between nodes.
    std::vector<std::unique_ptr<ScoreTreeCandidate>> nodes;

    // Call it once the recognition call has delivered its results; a node added later would not be
    // in the chain. Three nodes become a, b, c, null, in the order they arrived, each stamped with
    // the frame's stream time. No results give null. The nodes remain owned by this struct, so the
    // chain ends with it.
    ScoreTreeCandidate* Link(double launchTime) {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i]->launchTime = launchTime;
            nodes[i]->next = i + 1 < nodes.size() ? nodes[i + 1].get() : nullptr;
        }
        return nodes.empty() ? nullptr : nodes[0].get();
    }
};

// The record the callback hands over is a result node of the engine's
// list, valid only during the call: keep a copy.
void CollectResult(intptr_t userData, const QorimResult* result, float, float, intptr_t) {
    // The callback interface carries an integer, so RunWatch passes the address of its
    // FrameResults in that form and it is turned back here. The struct must outlive the
    // recognition call.
    auto* frame = reinterpret_cast<FrameResults*>(userData);
    frame->nodes.push_back(
        std::make_unique<ScoreTreeCandidate>(*reinterpret_cast<const AlphaBetaLPR*>(result)));
}

// The buffer a host keeps across frames, with the texts it still holds.
struct PlateBuffer {
    // Owned here, but the hand-off call receives its address and may put another entry at the
    // front. The buffer must not be copied, as both copies would delete the same head.
    BufferedLPR* head = nullptr;
    ~PlateBuffer() { delete head; }

    // Walks the whole list comparing exact texts. RunWatch uses it to drop reported texts that no
    // entry carries any more.
    bool Holds(const std::string& text) const {
        for (const BufferedLPR* e = head; e != nullptr; e = e->next)
            if (text == e->text) return true;
        return false;
    }
};

// A source of frames: a sorted folder or a video file.
class FrameSource {
public:
    // Chooses the mode once: a folder fills files_, while anything else is opened as a video and
    // leaves video_ set, which Next then tests. On false the reason is in error and the source is
    // not to be read.
    bool Open(const std::string& path, double fps, bool fpsGiven, bool lenient, std::string& error) {
        lenient_ = lenient;
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            fps_ = fps;
            return ListFrames(path, files_, error);
        }
        // Depends on whether the option was given, not on its value: even --fps 25 is refused for
        // a video.
        if (fpsGiven) {
            error = "--fps applies to a folder of frames; a video has its own frame times";
            return false;
        }
        video_ = std::make_unique<VideoReader>();
        return video_->Open(path, error);
    }

    // The next frame; false at the end. A frame file that cannot be read
    // gives true with `readable` false and the message in `error`.
    bool Next(Image& frame, bool& readable, WatchState& state, std::string& error) {
        readable = true;
        if (video_ != nullptr) {
            // False covers both the normal end and a decoding failure. The caller tells them apart
            // by error being empty, so it must clear error before each call.
            if (!video_->Next(frame, error)) return false;
            state.seconds = video_->Seconds();
            // The empty name makes the place in the output show the time instead.
            state.file.clear();
            return true;
        }
        if (next_ >= files_.size()) return false;
        const std::string& path = files_[next_];
        // Time follows from the position in the list: file 50 at 25 frames per second is at 2.0
        // seconds. An unreadable file uses up its slot as well, so later frames keep their times.
        state.seconds = static_cast<double>(next_) / fps_;
        state.file = std::filesystem::path(path).filename().string();
        // Moves on before loading, so a file that fails is not tried again on the next call.
        ++next_;
        std::string warning;
        readable = LoadImage(path, frame, error, lenient_, warning);
        if (!warning.empty()) std::fprintf(stderr, "qorim watch: warning: %s\n", warning.c_str());
        return true;
    }

private:
    std::vector<std::string> files_;
    size_t next_ = 0;
    double fps_ = kDefaultFps;
    bool lenient_ = false;
    std::unique_ptr<VideoReader> video_;
};

// For errors found before the first frame is read. 2 is the status the help text gives for usage
// errors and bad input.
int Usage(const std::string& message) {
    std::fprintf(stderr, "qorim watch: %s\n", message.c_str());
    return 2;
}

struct RunTimes {
    // Frames that reached recognition; skipped ones are not included, so this can be lower than
    // the length of the stream.
    long frames = 0;
    double msMedian = 0;
    double wallSeconds = 0;
    double plainPassMs = 0;  // one plain pass over the stream's last frame, this machine, this run
    // Expresses the median as a multiple of a plain pass: 12 ms with a pass of 0.5 ms gives 24. It
    // is 0 when no pass was measured.
    double PlainPasses() const { return plainPassMs > 0 ? msMedian / plainPassMs : 0; }
};

// The numbers in reports are indices into score.reports, not frame numbers; each is looked up to
// give a list such as "12, 140".
std::string FrameList(const WatchScore& score, const std::vector<size_t>& reports) {
    std::string out;
    for (size_t k = 0; k < reports.size(); ++k)
        out += (k ? ", " : "") + std::to_string(score.reports[reports[k]].report.frame);
    return out;
}

// plates must be the list the score was made from, because exactByPlate is read by the same index.
// An empty entry there means the plate was missed, and more than one report in it means it was
// reported repeatedly.
void PrintScoreText(const std::string& table, const std::vector<PassingPlate>& plates, const WatchScore& score,
                    const RunTimes& times) {
    std::printf("score against %s: %zu plates, %ld frames\n", table.c_str(), plates.size(), times.frames);
    std::printf("  plates reported with their exact text: %d/%zu\n", score.reported, plates.size());
    for (size_t p = 0; p < plates.size(); ++p)
        if (score.exactByPlate[p].empty())
            std::printf("  missed: %s (id %d, frames %ld-%ld)\n", plates[p].text.c_str(), plates[p].id,
                        plates[p].enters, plates[p].leaves);
    std::printf("  plates reported more than once: %d\n", score.reportedTwice);
    for (size_t p = 0; p < plates.size(); ++p)
        if (score.exactByPlate[p].size() > 1)
            std::printf("  reported %zu times: %s (id %d) at frames %s\n", score.exactByPlate[p].size(),
                        plates[p].text.c_str(), plates[p].id, FrameList(score, score.exactByPlate[p]).c_str());
    std::printf("  reports: %zu, false: %d (%d of them updates of a plate in view)\n", score.reports.size(),
                score.falseReports, score.updates);
    for (const ScoredReport& r : score.reports) {
        if (r.exact) continue;
        // r.plate is an index into plates, or negative when no plate in view was close enough to
        // the text.
        if (r.plate >= 0)
            std::printf("  false: frame %ld %s, update of %s (id %d)\n", r.report.frame, r.report.text.c_str(),
                        plates[static_cast<size_t>(r.plate)].text.c_str(), plates[static_cast<size_t>(r.plate)].id);
        else
            std::printf("  false: frame %ld %s, no plate in view is near it\n", r.report.frame,
                        r.report.text.c_str());
    }
    std::printf("plates reported: %d/%zu, reported twice: %d, false reports: %d (updates %d), "
                "ms/frame median %.1f (%.0f plain passes), wall time %.1f s\n",
                score.reported, plates.size(), score.reportedTwice, score.falseReports, score.updates,
                times.msMedian, times.PlainPasses(), times.wallSeconds);
}

// Builds the same score as PrintScoreText as one object on one line, so the output stays one
// object per line. Missed, repeated and false entries are arrays, left empty when there is nothing
// to list.
void PrintScoreJson(const std::string& table, const std::vector<PassingPlate>& plates, const WatchScore& score,
                    const RunTimes& times) {
    char buf[256];
    std::string out = "{\"score\":{\"labels\":" + JsonString(table) + ",\"frames\":" + std::to_string(times.frames) +
                      ",\"plates\":" + std::to_string(plates.size()) + ",\"reported\":" +
                      std::to_string(score.reported) + ",\"missed\":[";
    bool first = true;
    for (size_t p = 0; p < plates.size(); ++p) {
        if (!score.exactByPlate[p].empty()) continue;
        out += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(plates[p].id) +
               ",\"plate\":" + JsonString(plates[p].text) + ",\"enters\":" + std::to_string(plates[p].enters) +
               ",\"leaves\":" + std::to_string(plates[p].leaves) + "}";
        first = false;
    }
    out += "],\"reportedTwice\":[";
    // Each array starts its own comma handling; without this reset, an earlier non-empty array
    // would put a comma before the first element here.
    first = true;
    for (size_t p = 0; p < plates.size(); ++p) {
        if (score.exactByPlate[p].size() < 2) continue;
        out += std::string(first ? "" : ",") + "{\"id\":" + std::to_string(plates[p].id) +
               ",\"plate\":" + JsonString(plates[p].text) + ",\"frames\":[";
        for (size_t k = 0; k < score.exactByPlate[p].size(); ++k)
            out += (k ? "," : "") + std::to_string(score.reports[score.exactByPlate[p][k]].report.frame);
        out += "]}";
        first = false;
    }
    out += "],\"reports\":" + std::to_string(score.reports.size()) + ",\"falseReports\":[";
    first = true;
    for (const ScoredReport& r : score.reports) {
        if (r.exact) continue;
        out += std::string(first ? "" : ",") + "{\"frame\":" + std::to_string(r.report.frame) +
               ",\"text\":" + JsonString(r.report.text) + ",\"updateOf\":" +
               (r.plate >= 0 ? JsonString(plates[static_cast<size_t>(r.plate)].text) : std::string("null")) + "}";
        first = false;
    }
    // This piece also closes what is still open: the false reports array first, then, after the
    // last number, the score object and the outer one.
    std::snprintf(buf, sizeof buf,
                  "],\"updates\":%d,\"plainPassMs\":%.4f,\"msMedianPlainPasses\":%.1f,\"msMedian\":%.2f,"
                  "\"wallSeconds\":%.2f}}",
                  score.updates, times.plainPassMs, times.PlainPasses(), times.msMedian, times.wallSeconds);
    out += buf;
    std::printf("%s\n", out.c_str());
}

}  // namespace

// Checks options, labels and source before loading the patterns, then installs the hooks and runs
// the stream. For each frame CollectResult copies the results, Link chains them, and the hand-off
// call offers them to the buffer, with PrintRecord and PrintTrace as its callbacks. Afterwards
// hooks and patterns are released, times and score are printed, and the exit status is chosen.
int RunWatch(int argc, char** argv) {
    // Taken before anything else, so the wall time includes parsing options and loading the
    // patterns. A steady clock is not moved by changes to the system time.
    const auto started = std::chrono::steady_clock::now();
    std::string source, patterns, labels;
    bool json = false, motion = false, all = false, trace = false, fpsGiven = false;
    double fps = kDefaultFps;
    // Empty means the whole frame; no rectangle value has to stand for "not given".
    std::optional<RectOption> rect;
    SampleSavingOptions samples;
    bool lenient = false;
    cli::Parser args("watch", kWatchHelp);
    args.Flag("--json", json);
    args.Flag("--motion", motion);
    args.Flag("--all", all);
    args.Flag("--trace", trace);
    args.Flag("--lenient", lenient);
    int adaptiveSize = 2;
    args.Number("--adaptive-size", 0, 65535, adaptiveSize);
    args.Text("--patterns", patterns);
    cli::SecondReaderOption(args);
    args.Text("--labels", labels);
    args.Text("--save-samples", samples.samplesDir);
    args.Text("--save-lpr", samples.lprDir);
    args.Custom("--rect", [&](const std::string& value) {
        RectOption taken;
        const std::string wrong = ParseRectOption(value, taken);
        // The returned text is the error, empty when the value was accepted, so rect is set just
        // for a valid rectangle.
        if (wrong.empty()) rect = taken;
        return wrong;
    });
    args.Custom("--fps", [&](const std::string& value) {
        char* end = nullptr;
        fps = std::strtod(value.c_str(), &end);
        // The whole value must be a number: "25fps" leaves text at end and is refused. An empty
        // value converts to 0 and fails the test above 0. Next divides by this number, so zero
        // must not get through.
        if (*end == '\0' && std::isfinite(fps) && fps > 0 && fps <= 1000) return std::string();
        return "needs a number of frames per second above 0 and at most 1000, not '" + value + "'";
    });
    args.Operand(source, "source (a folder of frames or a video file)");
    // A negative result means carry on; zero or more is already the exit status.
    if (const int rc = args.Parse(argc, argv); rc >= 0) return rc;
    qorim_set_adaptive_size(adaptiveSize);
    if (source.empty()) return args.Help();
    fpsGiven = args.Given("--fps");

    std::string error;
    std::vector<PassingPlate> passing;
    // Labels and source are checked while nothing has been loaded, so these returns have nothing
    // to release.
    if (!labels.empty() && !ReadPassingPlates(labels, passing, error)) return Usage(error);
    FrameSource frames;
    if (!frames.Open(source, fps, fpsGiven, lenient, error)) return Usage(error);
    if (const int rc = cli::LoadPackage(args, patterns)) return rc;
    if (!StartSampleSaving(samples, error)) {
        // From here on the patterns are loaded, so an early return has to unload them first.
        UnloadPatterns();
        return Usage(error);
    }

    WatchState state;
    state.json = json;
    state.all = all;
    state.trace = trace;
    PlateBuffer buffer;
    // Both callbacks keep a pointer to state, a local variable, so they have to be removed before
    // this function returns.
    if (trace) SetHandoffTrace(PrintTrace, &state);
    qorim_set_motion_areas(motion ? 1 : 0);
    qorim_set_handoff_hook(PrintRecord, &state);

    // unreadable lets the run go on after a bad frame, while stopped marks a run ended early by
    // --rect. Either one leads to the bad input status.
    bool unreadable = false, stopped = false;
    long processed = 0;
    std::vector<double> frameMs;
    Image image;
    bool readable = true;
    for (long n = 0;; ++n) {
        state.frame = n;
        // A message left from a skipped frame would make the normal end of the stream look like a
        // failure.
        error.clear();
        if (!frames.Next(image, readable, state, error)) {
            if (!error.empty()) {
                std::fprintf(stderr, "qorim watch: %s\n", error.c_str());
                unreadable = true;
            }
            break;
        }
        if (!readable) {
            std::fprintf(stderr, "qorim watch: skipped frame %ld: %s\n", n, error.c_str());
            unreadable = true;
            // Still advances n, which is how the skipped frame keeps its number.
            continue;
        }
        IntRect area{0, 0, image.width, image.height};
        if (rect) {
            // Tested for each frame, since images in a folder can differ in size. With x 1800 and
            // width 200 the sum 2000 passes the edge of a 1920 pixel frame and the run stops.
            // Adding in 64 bits keeps large option values from overflowing an int.
            if (static_cast<int64_t>(rect->x) + rect->width > image.width ||
                static_cast<int64_t>(rect->y) + rect->height > image.height) {
                std::fprintf(stderr, "qorim watch: --rect %s reaches past frame %ld (%dx%d)\n", RectText(*rect).c_str(),
                             n, image.width, image.height);
                stopped = true;
                break;
            }
            area = IntRect{rect->x, rect->y, rect->width, rect->height};
        }
        ++processed;
        // The time runs from here to the end of the loop body: recognition, hand-off and the
        // printing done along the way, but not the decoding in Next.
        const auto frameStart = std::chrono::steady_clock::now();
        // New for each frame, so results of one frame are not linked into the next.
        FrameResults results;
        apii_DoOCRImage(image.data(), image.rowBytes(), image.width, image.height, area.x, area.y, area.width,
                        area.height, 9, CollectResult, reinterpret_cast<intptr_t>(&results));
        // The buffer ages plates by the stream's clock, so a file is
        // reported the same however fast it is read.
        MyBitMapClass view(image.data(), image.rowBytes(), image.width, image.height, 0);
        // Has to be reset before the hand-off, during which PrintTrace counts up.
        state.traced = 0;
        // The same stream time stamps the results and serves as the buffer's current time, so
        // plate ages do not depend on processing speed.
        CheckForSendToFlutter_mobile(&buffer.head, results.Link(state.seconds), &view, state.seconds);
        // Without --trace the callback is not installed and the count stays 0, hence the test of
        // trace as well.
        if (trace && state.traced == 0) TraceEmptyFrame(state);
        // A plate the buffer forgot is reported again when it comes back.
        for (auto it = state.reported.begin(); it != state.reported.end();)
            it = buffer.Holds(*it) ? std::next(it) : state.reported.erase(it);
        frameMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frameStart).count());
    }

    // Both callbacks are detached while state still exists, and the motion setting is put back to
    // off.
    qorim_set_handoff_hook(nullptr, nullptr);
    SetHandoffTrace(nullptr, nullptr);
    qorim_set_motion_areas(0);
    UnloadPatterns();
    std::string summary;
    // The outcome is kept until the end so that the summary and the score are still printed when
    // saving failed.
    const bool saved = FinishSampleSaving(samples, summary);
    if (!summary.empty()) std::fprintf(stderr, "qorim watch: %s\n", summary.c_str());
    RunTimes times;
    times.frames = processed;
    times.msMedian = Percentile(frameMs, 0.5);
    times.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The unit of speed figures, measured here and now on a frame of the stream.
    if (processed > 0 && image.width > 0 && image.height > 0 &&
        image.bgra.size() >= static_cast<size_t>(image.rowBytes()) * static_cast<size_t>(image.height))
        times.plainPassMs = 1000 * PlainPassSeconds(image.data(), image.rowBytes(), image.width, image.height);
    // Goes to stderr so that stdout holds just the records, traces and score, which matters to a
    // program reading --json.
    std::fprintf(stderr,
                 "qorim watch: %ld frames read, %d plates reported, %d records received, ms/frame median %.1f "
                 "(%.0f plain passes of %.3f ms)\n",
                 processed, state.plates, state.records, times.msMedian, times.PlainPasses(), times.plainPassMs);
    // Without labelled plates a single reported plate is enough for success; the score below
    // replaces this answer when there are labels.
    bool allOnce = state.plates > 0;
    if (!passing.empty()) {
        const WatchScore score = ScoreWatch(passing, state.reports);
        long lastFrame = 0;
        // Finds the last frame the labels expect, to warn when the table reaches beyond the
        // stream, as it may when it belongs to another one.
        for (const PassingPlate& p : passing) lastFrame = std::max(lastFrame, p.leaves);
        // After the loop state.frame is the number of frames in the stream.
        if (!stopped && lastFrame >= state.frame)
            std::fprintf(stderr, "qorim watch: warning: the labels reach frame %ld, the stream has %ld frames\n",
                         lastFrame, state.frame);
        if (json)
            PrintScoreJson(labels, passing, score, times);
        else
            PrintScoreText(labels, passing, score, times);
        // False reports do not affect the status: 5 of 5 plates reported once each is a success
        // even with 3 false reports beside them.
        allOnce = score.reported == static_cast<int>(passing.size()) && score.reportedTwice == 0;
    }
    if (!saved) return cli::kFailure;  // written wrong after every check passed
    // Comes before the plate result: a run with one unreadable frame ends as bad input even if
    // each labelled plate was reported.
    if (stopped || unreadable) return cli::kBadInput;
    return allOnce ? cli::kDone : cli::kNothingFound;
}
