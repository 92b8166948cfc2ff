/*
 * Reads a table of plate boxes into frames, one frame per file name with its boxes gathered from
 * all rows that name it. The first line decides the layout: either a header that maps columns, or
 * already a row in the fixed order of file and four coordinates. Each row is then checked, reduced
 * to an upright box and rounded outwards to whole pixels. At the end a label table in the same
 * folder, if there is one, supplies the tags. The caller's set is replaced only when all of this
 * succeeds.
 */
#include "common/plate_boxes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "common/labels.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Coordinates far beyond any frame are refused so box arithmetic cannot
// overflow.
constexpr double kMaxCoordinate = 1e6;

bool ParseCoordinate(const std::string& cell, double& value) {
    // strtod on an empty string would stop at its terminator and return 0, which the test below
    // would take for a good number.
    if (cell.empty()) return false;
    char* end = nullptr;
    // strtod sets errno on overflow but does not clear it on success, so an older error must be
    // wiped first. The test on *end refuses trailing text such as "12px", and isfinite refuses
    // "nan" and "inf", which strtod accepts.
    errno = 0;
    value = std::strtod(cell.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value) && std::fabs(value) <= kMaxCoordinate;
}

const char* const kCorners[8] = {"x0", "y0", "x1", "y1", "x2", "y2", "x3", "y3"};

}  // namespace

bool ReadPlateBoxes(const std::string& path, BoxSet& set, std::string& error) {
    const std::string table = IsFolder(path) ? path + "/boxes.tsv" : path;
    std::ifstream in(table, std::ios::binary);
    if (!in) {
        error = table + ": cannot open box table: " + std::strerror(errno);
        return false;
    }
    const size_t slash = table.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : table.substr(0, slash);

    BoxSet result;
    result.tablePath = table;
    std::string line;
    if (!std::getline(in, line)) {
        error = table + ": empty box table";
        return false;
    }
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // byte-order mark
    // These defaults are the layout without a header: file first, then x0, y0, x1 and y1, and no
    // further corners.
    int fileColumn = 0;
    int corner[8] = {1, 2, 3, 4, -1, -1, -1, -1};
    size_t columns = 5;
    bool pending = false;  // the first line is already a row
    std::vector<std::string> header = SplitTabs(line);
    for (std::string& h : header) h = TrimCell(h);
    // With no cell reading "file", the line is taken as data and kept for the row loop. A misspelt
    // header therefore ends up as a row and fails there, mostly on its coordinates.
    if (!header.empty() && header[0] != "file" &&
        std::find(header.begin(), header.end(), "file") == header.end()) {
        pending = true;
    } else {
        fileColumn = -1;
        for (int& c : corner) c = -1;
        for (size_t i = 0; i < header.size(); ++i) {
            // Unlike in ReadLabels, unnamed columns may repeat, as may be left by trailing tabs.
            for (size_t j = 0; j < i; ++j)
                if (header[j] == header[i] && !header[i].empty()) {
                    error = table + ": line 1: column '" + header[i] + "' appears twice";
                    return false;
                }
            if (header[i] == "file") fileColumn = int(i);
            for (int k = 0; k < 8; ++k)
                if (header[i] == kCorners[k]) corner[k] = int(i);
        }
        // fileColumn needs no test, because this branch is taken only when some cell reads "file".
        for (int k = 0; k < 4; ++k)
            if (corner[k] < 0) {
                error = table + ": line 1: the header needs the columns file, x0, y0, x1 and y1";
                return false;
            }
        const int quadColumns = (corner[4] >= 0) + (corner[5] >= 0) + (corner[6] >= 0) + (corner[7] >= 0);
        if (quadColumns != 0 && quadColumns != 4) {
            error = table + ": line 1: the corner columns x2, y2, x3 and y3 come all together or not at all";
            return false;
        }
        columns = header.size();
    }
    // One corner stands for all four, since a partial set was refused above.
    const bool quad = corner[4] >= 0;

    std::map<std::string, size_t> byFile;
    // While pending is set, the line already read is used and getline is not called. Numbering
    // then starts at 1 instead of 2.
    for (int lineNo = pending ? 1 : 2; pending || std::getline(in, line); ++lineNo) {
        pending = false;
        if (TrimCell(line).empty()) continue;
        const std::string where = table + ": line " + std::to_string(lineNo) + ": ";
        std::vector<std::string> cells = SplitTabs(line);
        if (cells.size() > columns) {
            error = where + std::to_string(cells.size()) + " fields, expected " + std::to_string(columns);
            return false;
        }
        // With five columns, a row of three gets two empty cells, which ParseCoordinate then
        // refuses. Missing cells in ignored columns do no harm.
        cells.resize(columns);  // missing cells read as empty
        const std::string file = TrimCell(cells[size_t(fileColumn)]);
        if (file.empty()) {
            error = where + "empty file";
            return false;
        }
        if (file[0] == '/') {
            error = where + "file '" + file + "' must be relative to the table";
            return false;
        }
        double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int k = 0; k < (quad ? 8 : 4); ++k) {
            const std::string cell = TrimCell(cells[size_t(corner[k])]);
            if (!ParseCoordinate(cell, v[k])) {
                error = where + kCorners[k] + " '" + cell + "' is not a coordinate";
                return false;
            }
        }
        double x0 = v[0], y0 = v[1], x1 = v[2], y1 = v[3];
        if (quad) {
            // The corners may come in any order or be tilted. x values 12, 40, 41 and 11 give a
            // box from 11 to 41.
            x0 = std::min(std::min(v[0], v[2]), std::min(v[4], v[6]));
            x1 = std::max(std::max(v[0], v[2]), std::max(v[4], v[6]));
            y0 = std::min(std::min(v[1], v[3]), std::min(v[5], v[7]));
            y1 = std::max(std::max(v[1], v[3]), std::max(v[5], v[7]));
        }
        PixelBox box;
        // Rounding outwards keeps the whole plate inside: 10.2 to 20.1 becomes 10 to 21, with the
        // right edge exclusive. The coordinate limit keeps these casts and later widths within
        // int.
        box.x0 = static_cast<int>(std::floor(x0));
        box.y0 = static_cast<int>(std::floor(y0));
        box.x1 = static_cast<int>(std::ceil(x1));
        box.y1 = static_cast<int>(std::ceil(y1));
        if (box.x1 <= box.x0 || box.y1 <= box.y0) {
            error = where + "empty box (x1 must exceed x0 and y1 exceed y0)";
            return false;
        }
        // The map holds an index, not a pointer, because adding frames may move the vector's
        // contents. Rows of one file need not be adjacent.
        auto found = byFile.find(file);
        if (found == byFile.end()) {
            found = byFile.emplace(file, result.frames.size()).first;
            BoxedFrame frame;
            frame.file = file;
            frame.path = folder + "/" + file;
            result.frames.push_back(std::move(frame));
        }
        result.frames[found->second].plates.push_back(box);
    }
    if (in.bad()) {
        error = table + ": read error";
        return false;
    }

    // Condition tags from the label table beside it, when there is one.
    const std::string labelsPath = folder + "/labels.tsv";
    if (IsFile(labelsPath)) {
        LabelSet labels;
        // A missing label table is fine, but a malformed one fails the whole read.
        if (!ReadLabels(labelsPath, labels, error)) return false;
        result.tagColumns = labels.tagColumns;
        // The pointers refer into labels.frames, which is not changed while they are in use. If a
        // file is listed twice, its last row wins.
        std::map<std::string, const LabelledFrame*> tagged;
        for (const LabelledFrame& f : labels.frames) tagged[f.file] = &f;
        for (BoxedFrame& f : result.frames) {
            const auto t = tagged.find(f.file);
            // Names are matched exactly as written in both tables. A frame without a label row
            // gets one empty tag per column, so tags keeps the length of tagColumns.
            f.tags = t != tagged.end() ? t->second->tags
                                       : std::vector<std::string>(result.tagColumns.size());
        }
    }
    set = std::move(result);
    return true;
}
