/*
 * Cuts single characters out of labelled frames and saves them as samples. ReadCandidates searches
 * a frame once per rotation division and records each candidate's character boxes and readings;
 * MatchPlates picks a candidate for each label; CharSampleWriter::WriteFrame crops the matched
 * boxes, drops plates whose readings look shifted against the label, and writes one PNG per
 * character into a folder of that name. Counters and file lists build up in the writer from frame
 * to frame until Summary puts them into words.
 */
#include "common/char_samples.h"
#include "common/reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "common/eval_score.h"
#include "common/plate_search.h"
#include "common/report.h"
#include "foundation/timer_thread.h"
#include "interface/image_sel.h"
#include "interface/recognition.h"
#include "platesearch/find_vorl.h"
#include "results/reconition_confidence.h"
#include "segmentation/contours.h"
#include "segmentation/glink_info.h"
#include "segmentation/point_cluster.h"

namespace {

// A chain longer than any plate is cut short.
constexpr size_t kMaxMembers = 64;

// Rounds outwards so no ink is cut off: 10.4 to 19.2 becomes 10 to 20. The right and bottom edges
// are exclusive, as CharacterCrop takes x1 - x0 for the width.
PixelBox Box(double x0, double y0, double x1, double y1) {
    return PixelBox{static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                    static_cast<int>(std::ceil(x1)), static_cast<int>(std::ceil(y1))};
}

}  // namespace

// Walks the chain in runs of neighbours that share one oldInfo. Such a run is one found shape
// standing for several characters, so its rectangle is divided evenly among them.
std::vector<PixelBox> MemberBoxes(const GroupSorting* group) {
    std::vector<PixelBox> out;
    const GroupSorting* m = group;
    // The limit is tested before a run, so the last run can still carry the list past it.
    while (m != nullptr && out.size() < kMaxMembers) {
        int pieces = 1;
        const GroupSorting* after = m->next;
        while (after != nullptr && after->oldInfo == m->oldInfo && pieces < int(kMaxMembers)) {
            ++pieces;
            after = after->next;
        }
        // Members without a shape give no box, but the walk still goes past them.
        if (m->oldInfo != nullptr) {
            const MyRect& r = m->oldInfo->rect;
            // A ninth of the shape's width is left between pieces. For a width of 90 and two
            // pieces the gap is 10 and each piece 40, giving 0 to 40 and 50 to 90.
            const double gap = pieces > 1 ? r.width / 9 : 0;
            const double piece = (r.width - (pieces - 1) * gap) / pieces;
            for (int i = 0; i < pieces; ++i) {
                const double x = r.x + i * (piece + gap);
                out.push_back(Box(x, r.y, x + piece, r.y + r.height));
            }
        }
        m = after;
    }
    return out;
}

namespace {

// The probe's read events and the readings that follow them, for one
// division. A reading shares the cut record of its candidate, which lives
// until every reading of the level is done, so the record joins the two.
struct ReadingRecorder {
    std::mutex lock;  // events and readings come from reader threads
    std::vector<ReadCandidate> candidates;
    // Holds indices and not pointers, because the candidates move in memory when their vector
    // grows.
    std::map<const QueueParam*, size_t> byCut;

    // Handles two events: kCaptureRead adds a candidate, and kCaptureCompleted attaches a text to
    // the candidate added earlier for the same cut record. A completed text whose record is
    // unknown is dropped.
    static void Event(void* data, CaptureEvent what, const CaptureTrace& trace) {
        if (trace.captured == nullptr) return;
        auto* self = static_cast<ReadingRecorder*>(data);
        if (what == kCaptureCompleted) {
            // Upright only, as the readings noted below.
            if (trace.captured->upsideDown || trace.text == nullptr) return;
            std::lock_guard<std::mutex> hold(self->lock);
            const auto found = self->byCut.find(trace.captured->cutInfo);
            if (found != self->byCut.end()) self->candidates[found->second].completed.push_back(trace.text);
            return;
        }
        if (what != kCaptureRead) return;
        ReadCandidate c;
        c.members = MemberBoxes(trace.group);
        // Lettering brighter than its background marks light ink, which CharacterCrop later
        // inverts.
        c.lightInk = RGBGray(trace.letter) > RGBGray(trace.base);
        const QueueParam* q = trace.captured->cutInfo;
        // The boxes are worked out before the lock is taken, so reader threads wait just for the
        // list and the map.
        std::lock_guard<std::mutex> hold(self->lock);
        self->candidates.push_back(std::move(c));
        // A candidate without a cut record stays in the list but can receive no readings; one that
        // repeats a record takes over its later readings.
        if (q != nullptr) self->byCut[q] = self->candidates.size() - 1;
    }
};

// Notes the reading on its candidate, then hands it on as recognition's own
// callback does. Crops are cut upright from the frame, so a reading of the
// plate turned over names none of them.
void RecordReading(TimerThread* job, ImageSelClass* selector, IntRect rect, int ordinal, char* text1, char* text2,
                   int debugIndex, LPCandidates* candidate) {
    // The owner is the recorder that ReadCandidates passed to ResetClass, hence the cast below.
    // Readings marked "error" are not noted.
    if (selector != nullptr && selector->owner != nullptr && candidate != nullptr && candidate->cutInfo != nullptr &&
        !candidate->upsideDown && (text2 == nullptr || std::strcmp(text2, "error") != 0)) {
        auto* recorder = static_cast<ReadingRecorder*>(selector->owner);
        std::lock_guard<std::mutex> hold(recorder->lock);
        const auto found = recorder->byCut.find(candidate->cutInfo);
        if (found != recorder->byCut.end())
            recorder->candidates[found->second].texts.push_back(candidate->reading());
    }
    // Runs for noted and skipped readings alike, and after the recorder's lock is released at the
    // end of the block above.
    flutter_async_ios_ShowImageInList1(job, selector, rect, ordinal, text1, text2, debugIndex, candidate);
}

// Share of the plate box's width spanned by the candidate's glyphs.
double Span(const ReadCandidate& c, const PixelBox& plate) {
    if (c.members.empty() || plate.Width() <= 0) return 0;
    int left = c.members[0].x0, right = c.members[0].x1;
    for (const PixelBox& g : c.members) {
        left = std::min(left, g.x0);
        right = std::max(right, g.x1);
    }
    // Glyphs reaching past the plate would score above 1 and beat an exact fit: 120 pixels of
    // glyphs on a plate 100 wide count as 1.0, not 1.2.
    return std::min(1.0, double(right - left) / plate.Width());
}

double Overlap(const PixelBox& a, const PixelBox& b) {
    const int w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0), h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    if (w <= 0 || h <= 0) return 0;
    // Measured against the smaller box, so a part of a plate lying wholly inside a larger extent
    // scores 1, however small it is. Areas are computed as double to keep the products from
    // overflowing int.
    const double smaller = std::min(double(a.Width()) * a.Height(), double(b.Width()) * b.Height());
    return smaller > 0 ? double(w) * h / smaller : 0;
}

PixelBox Extent(const std::vector<PixelBox>& boxes) {
    // Starts from the first box, since growing from a zero box would stretch the result to the
    // frame's corner.
    PixelBox e = boxes.empty() ? PixelBox{} : boxes[0];
    for (const PixelBox& b : boxes)
        e = PixelBox{std::min(e.x0, b.x0), std::min(e.y0, b.y0), std::max(e.x1, b.x1), std::max(e.y1, b.y1)};
    return e;
}

// `image` at `height` rows, each pixel the mean of the pixels it covers.
Image Shrunk(const Image& image, int height) {
    const double scale = double(image.height) / height;
    Image out;
    out.height = height;
    // The width follows the same scale, rounded and at least 1: 200 x 180 at 90 rows becomes 100
    // wide. The horizontal scale is then taken anew from the rounded width, so the columns still
    // span the whole image.
    out.width = std::max(1, static_cast<int>(std::lround(image.width / scale)));
    out.bgra.resize(static_cast<size_t>(out.rowBytes()) * out.height);
    const double scaleX = double(image.width) / out.width;
    for (int y = 0; y < out.height; ++y) {
        // At least one source row per output row, even where truncation makes both ends equal.
        const int y0 = static_cast<int>(y * scale), y1 = std::max(y0 + 1, static_cast<int>((y + 1) * scale));
        for (int x = 0; x < out.width; ++x) {
            const int x0 = static_cast<int>(x * scaleX), x1 = std::max(x0 + 1, static_cast<int>((x + 1) * scaleX));
            unsigned sum[4] = {0, 0, 0, 0}, n = 0;
            for (int v = y0; v < y1 && v < image.height; ++v)
                for (int u = x0; u < x1 && u < image.width; ++u, ++n)
                    for (int k = 0; k < 4; ++k)
                        sum[k] += image.bgra[(static_cast<size_t>(v) * image.width + u) * 4 + k];
            uint8_t* p = &out.bgra[(static_cast<size_t>(y) * out.width + x) * 4];
            // Adding n / 2 rounds to the nearest value: a sum of 402 over 4 pixels gives 101. An
            // output pixel that covers nothing turns white.
            for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(n ? (sum[k] + n / 2) / n : 255);
        }
    }
    return out;
}

// The sample names of a frame: the file as written in the table without its
// extension, so frames of one name in two folders keep apart.
std::string FrameNamePart(const std::string& file) {
    std::string name = file;
    const size_t dot = name.find_last_of('.'), slash = name.find_last_of('/');
    // The dot must lie in the last path part and not start it: "day.1/frame" and "day/.frame" keep
    // their names, while "day/f03.jpg" loses ".jpg".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) name.resize(dot);
    const std::string part = SafeNamePart(name, true, 80);
    return part.empty() ? "image" : part;
}

}  // namespace

// Candidates of all divisions are joined in one list, so the same plate can appear several times;
// MatchPlates chooses among them.
std::vector<ReadCandidate> ReadCandidates(const Image& image) {
    std::vector<ReadCandidate> out;
    if (image.width <= 0 || image.height <= 0 || image.bgra.empty()) return out;
    // The engine only reads the frame; the view is not const by type.
    MyBitMapClass view(const_cast<uint8_t*>(image.data()), image.rowBytes(), image.width, image.height, 0);
    char name[] = "qorim save-chars";
    for (int division : RotationDivisions()) {
        // As one recognition call segments and searches its single level.
        ReconitionConfidence collection;
        // New for each division, because the cut records used as keys belong to that division's
        // search.
        ReadingRecorder recorder;
        ImageSelClass& sel = collection.selector;
        sel.ResetClass(&recorder, RecordReading, &collection, static_cast<uint16_t>(division));
        sel.adaptiveSize = static_cast<uint32_t>(StillAdaptiveSize());
        TimerThread job(nullptr);
        IntRect rect{0, 0, image.width, image.height};
        Contours level(&job, name, &view, rect, nullptr, 1);
        // A division that cannot be segmented or has no cluster adds nothing, and the next one is
        // still tried.
        if (!level.ProcessByLayer(&job, &sel, &level.bitmap, 1, static_cast<char>(sel.layerFlag)) ||
            level.cluster == nullptr)
            continue;
        CaptureProbe probe;
        probe.data = &recorder;
        probe.event = ReadingRecorder::Event;
        SearchWatched(&job, *level.cluster, &sel, &collection, probe, name);
        // Reads the recorder without its lock, which relies on the search and its readings being
        // finished by now.
        for (ReadCandidate& c : recorder.candidates) out.push_back(std::move(c));
    }
    return out;
}

// Drops boxes much lower than the rest, such as a dash between groups, which LabelCharacters
// leaves out of the label as well. The order of the remaining boxes is kept.
std::vector<PixelBox> CharacterMembers(const std::vector<PixelBox>& members) {
    if (members.empty()) return {};
    std::vector<int> heights;
    for (const PixelBox& m : members) heights.push_back(m.Height());
    // Puts the median in its place without a full sort. With an even count it is the upper one: 8,
    // 40, 41, 42 gives 41, so a single low mark hardly moves the threshold.
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    const double least = kCharacterHeightShare * heights[heights.size() / 2];
    std::vector<PixelBox> out;
    for (const PixelBox& m : members)
        if (m.Height() >= least) out.push_back(m);
    return out;
}

// "HLF-1753" gives "HLF1753". Lower case, a space or another sign refuses the whole label with "",
// which MatchPlates reports as kBadLabel.
std::string LabelCharacters(const std::string& label) {
    std::string out;
    for (char c : label) {
        if (c == '-') continue;
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return "";
        out += c;
    }
    return out;
}

std::vector<PlateMatch> MatchPlates(const std::vector<ReadCandidate>& candidates,
                                    const std::vector<std::string>& labels, const std::vector<PixelBox>& boxes) {
    // Boxes count only when there is one for each label; otherwise plates are located by their
    // readings alone.
    const bool boxed = boxes.size() == labels.size();
    std::vector<PlateMatch> out(labels.size());
    std::vector<PixelBox> taken;  // extents of the candidates chosen so far
    // Labels are served in order and each takes its candidate for good, so an earlier label has
    // first choice.
    for (size_t l = 0; l < labels.size(); ++l) {
        PlateMatch& match = out[l];
        match.characters = LabelCharacters(labels[l]);
        if (match.characters.empty()) {
            match.outcome = PlateOutcome::kBadLabel;
            continue;
        }
        // Ranked by the distance of the nearest reading, then (a tie among
        // divisions reading alike) by a count that fits, then by span.
        const size_t unread = labels[l].size() + 1;
        int best = -1;
        size_t bestDistance = 0;
        bool bestFits = false;
        double bestSpan = 0;
        for (size_t k = 0; k < candidates.size(); ++k) {
            const ReadCandidate& c = candidates[k];
            if (c.members.empty()) continue;
            const PixelBox extent = Extent(c.members);
            bool apart = true;
            // A candidate half covered by one already chosen is taken for the same plate, perhaps
            // found in another division, and is left out.
            for (const PixelBox& t : taken) apart = apart && Overlap(extent, t) < 0.5;
            if (!apart) continue;
            size_t distance = unread;
            // A reading dropped for a character it did not recognise still
            // tells where the plate lies.
            for (const std::vector<std::string>* readings : {&c.texts, &c.completed})
                for (const std::string& text : *readings) distance = std::min(distance, EditDistance(text, labels[l]));
            // Without a box only a reading places the plate, and a far one
            // is some other plate.
            if (boxed ? !CoversPlate(c.members, boxes[l]) : distance > labels[l].size() / 2) continue;
            const bool fits = CharacterMembers(c.members).size() == match.characters.size();
            const double span = boxed ? Span(c, boxes[l]) : 0;
            // An exact reading beats one with a single edit even if its count does not fit; fit
            // and span decide just between equal distances. On a full tie the earlier candidate
            // stays.
            if (best < 0 || distance < bestDistance ||
                (distance == bestDistance && (fits > bestFits || (fits == bestFits && span > bestSpan)))) {
                best = int(k);
                bestDistance = distance;
                bestFits = fits;
                bestSpan = span;
            }
        }
        if (best < 0) {
            match.outcome = PlateOutcome::kNotFound;
            continue;
        }
        const ReadCandidate& chosen = candidates[size_t(best)];
        match.candidate = best;
        // Claimed before the count is checked, so a plate skipped for its count still keeps other
        // labels off its place.
        taken.push_back(Extent(chosen.members));
        match.lightInk = chosen.lightInk;
        if (!bestFits) {
            match.outcome = PlateOutcome::kCountDiffers;
            continue;
        }
        match.outcome = PlateOutcome::kMatched;
        // Holds exactly one box for each entry of match.characters; WriteFrame relies on this when
        // it indexes both with the same number.
        match.glyphs = CharacterMembers(chosen.members);
    }
    return out;
}

Image CharacterCrop(const Image& frame, const PixelBox& glyph, bool lightInk) {
    // The margin comes from the height and is used on all four sides, so a narrow character such
    // as 1 gets as much ground beside it as a wide one.
    const int margin = std::max(1, static_cast<int>(std::lround(kCropMargin * glyph.Height())));
    const int x0 = std::clamp(glyph.x0 - margin, 0, frame.width), y0 = std::clamp(glyph.y0 - margin, 0, frame.height);
    // The lower bound is the clamped start, so the size cannot turn negative. A box wholly outside
    // the frame ends with zero width or height and gives an empty image.
    const int x1 = std::clamp(glyph.x1 + margin, x0, frame.width), y1 = std::clamp(glyph.y1 + margin, y0, frame.height);
    Image out;
    if (x1 <= x0 || y1 <= y0) return out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.bgra.resize(static_cast<size_t>(out.rowBytes()) * out.height);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.bgra.data() + static_cast<size_t>(y) * out.rowBytes(),
                    frame.bgra.data() + (static_cast<size_t>(y0 + y) * frame.width + x0) * 4,
                    static_cast<size_t>(out.rowBytes()));
    // Light lettering is inverted so that samples are dark on light: 230 becomes 25. Alpha is left
    // as it is.
    if (lightInk)
        for (size_t i = 0; i < out.bgra.size(); i += 4)
            for (int k = 0; k < 3; ++k) out.bgra[i + k] = static_cast<uint8_t>(255 - out.bgra[i + k]);
    return out.height > kMaxSampleHeight ? Shrunk(out, kMaxSampleHeight) : out;
}

// Tells how many more members would read as their label characters if one member were no character
// and one label character had no member. A plate's edge taken for the first character of ABCD
// gives the readings "", A, B, C: in place none match, shifted three do, so the gain is 3.
int LabelShiftGain(const std::string& characters, const std::vector<std::string>& readings) {
    // The shorter of the two lengths bounds the indices, so lists of unequal length are compared
    // over their common part.
    const int n = static_cast<int>(std::min(characters.size(), readings.size()));
    const auto read = [&](int member, int position) {
        return readings[size_t(member)].find(characters[size_t(position)]) != std::string::npos ? 1 : 0;
    };
    // Starting at 0 means the labelling as it stands is the measure, and the result is not
    // negative.
    int best = 0;
    // Member `spurious` is no character; the label's `lacking` has no member.
    for (int spurious = 0; spurious < n; ++spurious)
        for (int lacking = 0; lacking < n; ++lacking) {
            if (spurious == lacking) continue;
            // Dropping the spurious member gives up its own match, if it had one.
            int gain = -read(spurious, spurious);
            // When the spurious member comes first, the members after it up to the gap move one
            // position left; in the other case those from the gap up to it move one right. Members
            // outside that range keep their place and cancel out.
            if (spurious < lacking)
                for (int m = spurious + 1; m <= lacking; ++m) gain += read(m, m - 1) - read(m, m);
            else
                for (int m = lacking; m < spurious; ++m) gain += read(m, m + 1) - read(m, m);
            best = std::max(best, gain);
        }
    return best;
}

// Either function may be empty: without `reads` the shift check is skipped, without `givesGlyph` a
// saved file is merely loaded back.
CharSampleWriter::CharSampleWriter(std::string dir, std::function<bool(const Image&)> givesGlyph,
                                   std::function<std::string(const Image&)> reads)
    : dir_(std::move(dir)), givesGlyph_(std::move(givesGlyph)), reads_(std::move(reads)) {}

bool CharSampleWriter::Prepare(std::string& error) {
    if (!MakeFolders(dir_, error)) return false;
    // Creating entries in a folder takes both write and search permission.
    if (access(dir_.c_str(), W_OK | X_OK) != 0) {
        error = dir_ + ": cannot write into the folder: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns false when a folder or file cannot be written. Plates that are not matched, and files
// that exist already, are counted and do not stop the frame.
bool CharSampleWriter::WriteFrame(const LabelledFrame& frame, const Image& image,
                                  const std::vector<ReadCandidate>& candidates, const std::vector<PixelBox>& boxes,
                                  std::string& error, std::vector<std::pair<PlateMatch, int>>* perPlate) {
    const std::vector<PlateMatch> matches = MatchPlates(candidates, frame.plates, boxes);
    // One entry per label in label order, starting at 0 saved samples; after a failure the counts
    // cover what was written until then.
    if (perPlate != nullptr) {
        perPlate->clear();
        for (const PlateMatch& m : matches) perPlate->emplace_back(m, 0);
    }
    const std::string stem = FrameNamePart(frame.file);
    for (size_t p = 0; p < matches.size(); ++p) {
        const PlateMatch& m = matches[p];
        if (m.outcome == PlateOutcome::kNotFound) ++notFound;
        if (m.outcome == PlateOutcome::kCountDiffers) ++countDiffers;
        if (m.outcome == PlateOutcome::kBadLabel) ++badLabels;
        if (m.outcome != PlateOutcome::kMatched) continue;
        std::vector<Image> crops;
        for (const PixelBox& glyph : m.glyphs) crops.push_back(CharacterCrop(image, glyph, m.lightInk));
        if (reads_) {
            std::vector<std::string> readings;
            // An empty crop still adds an empty reading, which keeps the readings in step with the
            // characters.
            for (const Image& crop : crops) readings.push_back(crop.bgra.empty() ? "" : reads_(crop));
            // A shifted plate is dropped whole, since its crops would be filed under their
            // neighbours' characters. The note lists the readings in order with "_" for an empty
            // one, as in "_ A B C".
            if (LabelShiftGain(m.characters, readings) >= kShiftedGain) {
                ++shifted;
                std::string seen;
                for (const std::string& r : readings) seen += (seen.empty() ? "" : " ") + (r.empty() ? "_" : r);
                shiftedPlates.push_back(frame.file + " " + frame.plates[p] + " read " + seen);
                continue;
            }
        }
        bool any = false;
        for (size_t i = 0; i < m.glyphs.size(); ++i) {
            const Image& crop = crops[i];
            if (crop.bgra.empty()) continue;
            const std::string folder = dir_ + "/" + m.characters[i];
            if (!MakeFolders(folder, error)) return false;
            // Plate and character positions count from 0, so the third character of the first
            // plate ends in "-0-2.png" and repeated characters of one plate do not collide.
            const std::string path =
                folder + "/" + stem + "-" + std::to_string(p) + "-" + std::to_string(i) + ".png";
            const NewFile written = SaveNewPNG(path, crop, error);
            if (written == NewFile::kFailed) return false;
            // An existing file is kept and listed but not counted as saved, so a second run over
            // the same frames adds neither samples nor plates.
            if (written == NewFile::kExists) {
                existingFiles.push_back(path);
                continue;
            }
            ++saved;
            if (perPlate != nullptr) ++(*perPlate)[p].second;
            any = true;
            // Read back from the file, as teaching will read it.
            Image back;
            std::string unused;
            // A file that fails this check stays on disk and in the saved count; it is just listed
            // as well.
            if (!LoadImage(path, back, unused) || (givesGlyph_ && !givesGlyph_(back))) {
                noGlyphFiles.push_back(path);
            }
        }
        if (any) ++plates;
    }
    return true;
}

std::string CharSampleWriter::Summary() const {
    std::string out =
        "saved " + std::to_string(saved) + " character samples of " + std::to_string(plates) + " plates to " + dir_;
    std::vector<std::string> parts;
    if (countDiffers)
        parts.push_back(std::to_string(countDiffers) +
                        " plates skipped: their candidate's characters not as many as the label's");
    if (shifted)
        parts.push_back(std::to_string(shifted) + " plates skipped: their characters read as the label shifted by one");
    if (notFound) parts.push_back(std::to_string(notFound) + " plates not found");
    if (badLabels) parts.push_back(std::to_string(badLabels) + " labels not of letters and digits");
    if (!existingFiles.empty()) parts.push_back(std::to_string(existingFiles.size()) + " existing files kept");
    if (!noGlyphFiles.empty()) parts.push_back(std::to_string(noGlyphFiles.size()) + " samples without a glyph");
    // The first note follows "; " and later ones ", ", as in "; 2 plates not found, 3 existing
    // files kept". Notes with a count of zero are left out.
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "; ") + parts[i];
    return out;
}
