/*
 * Records what went wrong in a frame: a picture and a table row for each label nobody read and
 * each reported text that is no label. PrepareFailuresFolder decides whether the output folder may
 * be used. WriteFrameFailures then pairs results with labels, picks the rotation division that
 * best shows each failure, saves the marked picture and appends the row to the caller's text. The
 * plate searches behind the pictures run at most once per frame, and not at all for a frame
 * without failures.
 */
#include "common/failures.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/eval_score.h"
#include "common/report.h"

// The columns must stay in the order in which `write` in WriteFrameFailures joins its fields.
const char kFailuresHeader[] = "file\tkind\texpected\treported\tdivision\tcloseness\tpicture\n";

namespace {

// Resolves links and relative parts so that two spellings of one folder compare equal; empty when
// the path cannot be resolved.
std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A crop around `box`: the box and twice its size on every side, at least
// 240 x 160, inside the image. `box` is moved into the crop's coordinates.
Image CropAround(const Image& image, PixelBox& box) {
    // A 50 x 20 box gets margins of 120 and 80, since twice its size is only 100 and 40. Away from
    // the edges the crop is then 290 x 180.
    const int mx = std::max(2 * box.Width(), 120), my = std::max(2 * box.Height(), 80);
    const int x0 = std::clamp(box.x0 - mx, 0, image.width), y0 = std::clamp(box.y0 - my, 0, image.height);
    const int x1 = std::clamp(box.x1 + mx, x0, image.width), y1 = std::clamp(box.y1 + my, y0, image.height);
    Image out;
    // A box far enough outside the image leaves nothing to crop: the whole image is returned and
    // `box` keeps its frame coordinates.
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return image;
    out.width = x1 - x0;
    out.height = y1 - y0;
    out.bgra.resize(static_cast<size_t>(out.rowBytes()) * out.height);
    for (int y = 0; y < out.height; ++y)
        std::memcpy(out.bgra.data() + static_cast<size_t>(y) * out.rowBytes(),
                    image.bgra.data() + (static_cast<size_t>(y0 + y) * image.width + x0) * 4,
                    static_cast<size_t>(out.rowBytes()));
    box = PixelBox{box.x0 - x0, box.y0 - y0, box.x1 - x0, box.y1 - y0};
    return out;
}

PixelBox BoxOf(const FrameBox& b) {
    return PixelBox{static_cast<int>(b.x), static_cast<int>(b.y), static_cast<int>(b.x + b.width),
                    static_cast<int>(b.y + b.height)};
}

// The searches of every division, run once per frame and only when needed.
struct Searches {
    // Held by reference, so the image must outlive this struct.
    const Image& image;
    std::vector<DivisionSearch> all;
    const DivisionSearch& Of(int division) {
        // The list is filled in one go and not changed afterwards, so references handed out by Of
        // stay valid.
        if (all.empty())
            for (int d : RotationDivisions()) all.push_back(SearchPlates(image, d));
        for (const DivisionSearch& s : all)
            if (s.division == division) return s;
        // A division that was not searched falls back to the first one; callers read the division
        // actually used from the result.
        return all.front();
    }
};

}  // namespace

bool PrepareFailuresFolder(const std::string& dir, const std::string& tablePath, std::string& error) {
    const std::string setFolder = RealPath(FolderOf(tablePath));
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            error = dir + ": --failures needs a folder, and this is a file";
            return false;
        }
        // An unresolved path is empty, so without the first test two failed lookups would pass for
        // the same folder.
        if (!setFolder.empty() && RealPath(dir) == setFolder) {
            error = dir + ": is the evaluated set's own folder; give --failures a folder of its own";
            return false;
        }
        DIR* d = opendir(dir.c_str());
        if (d == nullptr) {
            error = dir + ": cannot open folder: " + std::strerror(errno);
            return false;
        }
        bool empty = true, earlier = false;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            empty = false;
            if (name == "failures.tsv") earlier = true;
        }
        closedir(d);
        // An earlier failures.tsv marks a folder as written by a previous run, which may be reused
        // whatever else it holds.
        if (!empty && !earlier) {
            error = dir + ": holds other files; give --failures a new or empty folder";
            return false;
        }
        return true;
    }
    return MakeFolders(dir, error);
}

bool WriteFrameFailures(const std::string& dir, const LabelledFrame& frame, const Image& image,
                        const std::vector<PlateResult>& results, const std::vector<PixelBox>& boxes,
                        std::string& rows, std::string& error) {
    // Each reported text serves one label, as the score counts them.
    std::vector<bool> used(results.size(), false);
    std::vector<size_t> missed;
    for (size_t l = 0; l < frame.plates.size(); ++l) {
        bool read = false;
        for (size_t k = 0; k < results.size() && !read; ++k)
            if (!used[k] && results[k].text == frame.plates[l]) used[k] = read = true;
        if (!read) missed.push_back(l);
    }
    // Boxes count only when there is one for each label; otherwise the readings have to place the
    // plate.
    const bool boxed = boxes.size() == frame.plates.size();
    std::string reported;
    for (const PlateResult& r : results) reported += (reported.empty() ? "" : "|") + r.text;

    Searches searches{image, {}};
    const std::string stem = SafeFileStem(frame.file);
    // Saves one picture and appends its row, in that order, so a row never names a picture that
    // failed to save. `box` is a copy because cropping shifts it.
    auto write = [&](const char* kind, const std::string& expected, const std::string& text, int division,
                     double closeness, bool hasBox, PixelBox box) {
        const DivisionSearch& search = searches.Of(division);
        std::vector<PixelBox> marks;
        if (hasBox) marks.push_back(box);
        // Marks are in frame coordinates, so the drawing comes before the crop.
        Image picture = DrawSearch(image, search, marks);
        if (hasBox) picture = CropAround(picture, box);
        std::string name = stem + "_" + kind + "_" + SafeNamePart(text.empty() ? "none" : text, false, 16);
        // Two failures of one kind and text in a frame keep their own pictures.
        for (size_t n = 2; rows.find("\t" + name + ".png\n") != std::string::npos; ++n)
            name = stem + "_" + kind + "_" + SafeNamePart(text.empty() ? "none" : text, false, 16) + "-" +
                   std::to_string(n);
        if (!SavePNG(dir + "/" + name + ".png", picture, error)) return false;
        char buf[64];
        std::snprintf(buf, sizeof buf, "\t%d\t%.2f\t", search.division, closeness);
        rows += frame.file + "\t" + kind + "\t" + expected + "\t" + reported + buf + name + ".png\n";
        return true;
    };

    for (size_t l : missed) {
        const std::string& label = frame.plates[l];
        int division = RotationDivisions().front();
        double closeness = 0;
        bool hasBox = false;
        PixelBox box;
        if (boxed) {
            hasBox = true;
            box = boxes[l];
            // Called for its side effect: it fills searches.all, which the loop below reads
            // directly.
            searches.Of(division);
            for (const DivisionSearch& s : searches.all) {
                const double c = Closeness(s, box);
                // On a tie the earlier division stays; if none comes closer than 0, the first
                // division is drawn.
                if (c > closeness) {
                    closeness = c;
                    division = s.division;
                }
            }
        } else {
            // No labelled box: the reading nearest the label shows where it was.
            size_t best = label.size() / 2 + 1;
            for (const PlateResult& r : results) {
                const size_t d = EditDistance(r.text, label);
                if (d < best) {
                    best = d;
                    division = r.division;
                    hasBox = r.box.known;
                    box = BoxOf(r.box);
                }
            }
        }
        if (!write("missed", label, label, division, closeness, hasBox, box)) return false;
    }
    // What is left unpaired is a false reading unless its text is among the labels. It has no
    // label to measure against, so its closeness is written as 0.
    for (size_t k = 0; k < results.size(); ++k) {
        if (used[k]) continue;
        bool isLabel = false;
        for (const std::string& p : frame.plates) isLabel = isLabel || p == results[k].text;
        if (isLabel) continue;  // a second reading of a plate read already: not false
        if (!write("false", "", results[k].text, results[k].division, 0, results[k].box.known,
                   BoxOf(results[k].box)))
            return false;
    }
    return true;
}
