/*
 * Scores the plate readings of a watch run against a table of the plates that really passed. The
 * reader turns a tab-separated table into plates with a span of frames, stopping at the first bad
 * row; the scorer then matches each report to a plate, by exact text first and otherwise by
 * closeness among the plates in view. Plates are referred to by their index in the vector, so its
 * order must not change while a score is in use.
 */
#include "common/watch_score.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>

#include "common/eval_score.h"
#include "common/labels.h"

namespace {

// Accepts a whole cell holding a number from 0 up and leaves `out` alone otherwise: "12x" stops at
// the x, "-3" is negative, and a number too large for long sets errno.
bool ParseFrame(const std::string& cell, long& out) {
    if (cell.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(cell.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0) return false;
    out = v;
    return true;
}

std::string WithoutDashes(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '-') out += c;
    return out;
}

}  // namespace

// Rows read before a bad one stay in `plates`, so the contents count only when this returns true.
bool ReadPassingPlates(const std::string& path, std::vector<PassingPlate>& plates, std::string& error) {
    plates.clear();
    std::string table = path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) table = path + "/plates.tsv";
    std::ifstream in(table);
    if (!in) {
        error = table + ": cannot open the plate table";
        return false;
    }
    std::string line;
    if (!std::getline(in, line)) {
        error = table + ": empty, no header line";
        return false;
    }
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);  // a byte-order mark from an editor
    const std::vector<std::string> header = SplitTabs(line);
    const char* const names[4] = {"id", "plate", "enters", "leaves"};
    size_t column[4];
    for (int k = 0; k < 4; ++k) {
        // Columns are found by name, so they may stand in any order and among others.
        const auto it = std::find_if(header.begin(), header.end(),
                                     [&](const std::string& h) { return TrimCell(h) == names[k]; });
        if (it == header.end()) {
            error = table + ": line 1: no column '" + names[k] + "'";
            return false;
        }
        column[k] = static_cast<size_t>(it - header.begin());
    }
    std::map<std::string, int> lineOfText;
    // Blank lines are skipped but still counted, so the number in a message matches the line in an
    // editor.
    for (int number = 2; std::getline(in, line); ++number) {
        if (TrimCell(line).empty()) continue;
        const std::vector<std::string> cells = SplitTabs(line);
        const std::string where = table + ": line " + std::to_string(number) + ": ";
        if (cells.size() != header.size()) {
            error = where + std::to_string(cells.size()) + " cells, the header has " + std::to_string(header.size());
            return false;
        }
        PassingPlate p;
        long id = 0;
        p.text = TrimCell(cells[column[1]]);
        // The upper bound keeps the id within int for the cast below.
        if (!ParseFrame(TrimCell(cells[column[0]]), id) || id > 1000000000L) {
            error = where + "id is not a number";
            return false;
        }
        p.id = static_cast<int>(id);
        if (p.text.empty()) {
            error = where + "no plate text";
            return false;
        }
        if (!ParseFrame(TrimCell(cells[column[2]]), p.enters) || !ParseFrame(TrimCell(cells[column[3]]), p.leaves) ||
            p.leaves < p.enters) {
            error = where + "enters and leaves must be frame numbers, enters no later than leaves";
            return false;
        }
        // A text names its plate: two plates with one text could not be told apart.
        const auto seen = lineOfText.emplace(p.text, number);
        if (!seen.second) {
            error = where + "plate " + p.text + " is already on line " + std::to_string(seen.first->second);
            return false;
        }
        plates.push_back(p);
    }
    if (plates.empty()) {
        error = table + ": no plates listed";
        return false;
    }
    return true;
}

// Each report ends up exact or false. An exact match disregards the frame, while a false report is
// tied to a plate only if that plate was in view and its text is near enough.
WatchScore ScoreWatch(const std::vector<PassingPlate>& plates, const std::vector<WatchReport>& reports) {
    WatchScore score;
    score.exactByPlate.resize(plates.size());
    for (size_t r = 0; r < reports.size(); ++r) {
        ScoredReport s;
        s.report = reports[r];
        for (size_t p = 0; p < plates.size() && s.plate < 0; ++p)
            if (plates[p].text == s.report.text) {
                s.plate = static_cast<int>(p);
                s.exact = true;
            }
        if (s.exact) {
            score.exactByPlate[static_cast<size_t>(s.plate)].push_back(r);
        } else {
            ++score.falseReports;
            const std::string text = WithoutDashes(s.report.text);
            // Starting one above the limit lets only distances up to kUpdateDistance win, and the
            // strict comparison gives a tie to the plate listed first.
            size_t best = kUpdateDistance + 1;
            for (size_t p = 0; p < plates.size(); ++p) {
                if (s.report.frame < plates[p].enters || s.report.frame > plates[p].leaves) continue;
                // Dashes are left out on both sides, so they add no distance; a report that
                // differs only in them is still not exact and counts as false.
                const size_t d = EditDistance(text, WithoutDashes(plates[p].text));
                if (d < best) {
                    best = d;
                    s.plate = static_cast<int>(p);
                }
            }
            // Updates are a part of the false reports, not a separate class: the same report has
            // already been counted there.
            if (s.plate >= 0) ++score.updates;
        }
        score.reports.push_back(s);
    }
    // Counts plates, not reports: exact matches of 0, 1 and 3 for three plates give 2 reported and
    // 1 reported twice.
    for (const std::vector<size_t>& exact : score.exactByPlate) {
        if (!exact.empty()) ++score.reported;
        if (exact.size() > 1) ++score.reportedTwice;
    }
    return score;
}
