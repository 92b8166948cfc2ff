#include "results/still_plates.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "results/plate_shape.h"
#include "results/reconition_confidence.h"

namespace {

float Mean(const LPRScore& s) { return s.valid > 0 ? s.value / static_cast<float>(s.valid) : 0.0f; }

// Union-find over reading indices.
int Root(std::vector<int>& parent, int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
}

// Whether `reading` went into the merged text `node`: the same text, or one
// the merge pass lets it absorb.
bool ReadsAs(const AlphaBetaLPR& reading, const AlphaBetaLPR& node) {
    if (std::strcmp(reading.text, node.text) == 0) return true;
    if (reading.textSize == node.textSize) return false;
    AlphaBetaLPR probe(node);
    return probe.Merge2By1(reading);
}

StillPlate PlateOf(const std::vector<StillReading>& readings, const std::vector<int>& members, int maxCandidates) {
    StillPlate plate;
    ReconitionConfidence collection;
    for (int i : members) {
        AlphaBetaLPR r(readings[i].reading);
        r.launchTime = 0;  // a still has no next frame: nothing goes stale
        collection.InsertCandidate(nullptr, r);
    }
    float total = 0;
    for (ScoreTreeCandidate* node = collection.GetScoreResult(); node != nullptr; node = node->next) {
        StillCandidate c;
        std::memcpy(c.text, node->text, sizeof c.text);
        c.text[sizeof c.text - 1] = 0;
        c.scoreSum = node->score.value;
        c.scoreCount = node->score.valid;
        c.averageScore = Mean(node->score);
        c.plateShape = IsTaiwanPlateShape(node->text);
        c.commonness = static_cast<float>(ShapeCommonness(node->text));
        std::vector<int> divisions;
        float best = -1;
        for (int i : members) {
            const StillReading& r = readings[i];
            if (!ReadsAs(r.reading, *node)) continue;
            if (std::find(divisions.begin(), divisions.end(), r.division) == divisions.end())
                divisions.push_back(r.division);
            const float mean = Mean(r.reading.score);
            if (std::strcmp(r.reading.text, node->text) == 0 && mean > best) {
                best = mean;
                c.reading = i;
            }
        }
        c.divisions = static_cast<int>(divisions.size());
        total += c.scoreSum;
        plate.candidates.push_back(c);
    }
    if (plate.candidates.empty()) return plate;
    for (StillCandidate& c : plate.candidates) c.share = total > 0 ? c.scoreSum / total : 0;
    std::stable_sort(plate.candidates.begin(), plate.candidates.end(), RanksBefore);
    for (size_t k = 0; k < plate.candidates.size(); ++k)
        plate.candidates[k].confidence = StillConfidence(plate.candidates[k], k == 0);
    if (static_cast<int>(plate.candidates.size()) > maxCandidates) plate.candidates.resize(std::max(1, maxCandidates));
    // Corners and image from the top text's best reading, else the best
    // located reading of the plate.
    plate.reading = plate.candidates[0].reading;
    if (plate.reading < 0 || !readings[plate.reading].located) {
        float best = -1;
        for (int i : members)
            if (readings[i].located && Mean(readings[i].reading.score) > best) {
                best = Mean(readings[i].reading.score);
                plate.reading = i;
            }
        if (plate.reading < 0) plate.reading = members.front();
    }
    return plate;
}

}  // namespace

double ShapeCommonness(const char* text) {
    // Past a handful of plates a shape is simply established: the real set
    // holds many more of some shapes than a road sees.
    return std::min(1.0, std::log10(1.0 + TaiwanPlateShapeCount(text)));
}

MyRect StillReadingBox(const StillReading& r) {
    if (!r.located) return MyRect{0, 0, 0, 0};
    float x0 = r.corners[0].x, x1 = x0, y0 = r.corners[0].y, y1 = y0;
    for (const FloatPoint& p : r.corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return MyRect{x0, y0, x1 - x0, y1 - y0};
}

bool SamePlateBox(const MyRect& a, const MyRect& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (!(w > 0) || !(h > 0)) return false;
    const double smaller = std::min(double(a.width) * a.height, double(b.width) * b.height);
    return w * h >= 0.5 * smaller;
}

bool RanksBefore(const StillCandidate& a, const StillCandidate& b) {
    // Measured on the labelled sets against ranking by the model's
    // likelihood or by score sum: a plate is often read a character short
    // by more divisions than read whole.
    if (a.plateShape != b.plateShape) return a.plateShape;
    const size_t la = std::strlen(a.text), lb = std::strlen(b.text);
    if (la != lb) return la > lb;
    return a.scoreSum > b.scoreSum;
}

int StillConfidence(const StillCandidate& c, bool top) {
    // A logistic model of "this text is the plate's exact text", fitted on
    // the labelled synthetic sets of make eval (tools/fit_confidence.py).
    // Wrong readings score a little higher per character than right ones:
    // agreement and shape tell them apart, the score does not.
    const double z = -9.285 + 1.241 * c.divisions - 1.266 * c.averageScore + 5.327 * c.commonness +
                     2.426 * c.share + (top ? 2.156 : 0);
    return static_cast<int>(std::lround(100 / (1 + std::exp(-z))));
}

std::vector<StillPlate> GroupStillReadings(const std::vector<StillReading>& readings, int maxCandidates) {
    const int n = static_cast<int>(readings.size());
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    std::vector<MyRect> boxes(n);
    for (int i = 0; i < n; ++i) boxes[i] = StillReadingBox(readings[i]);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            const bool same = readings[i].located && readings[j].located
                                  ? SamePlateBox(boxes[i], boxes[j])
                                  // Without a box only the text can tell.
                                  : std::strcmp(readings[i].reading.text, readings[j].reading.text) == 0;
            if (same) parent[Root(parent, i)] = Root(parent, j);
        }
    std::vector<std::vector<int>> groups(n);
    for (int i = 0; i < n; ++i) groups[Root(parent, i)].push_back(i);
    std::vector<StillPlate> plates;
    for (const std::vector<int>& members : groups) {
        if (members.empty()) continue;
        StillPlate plate = PlateOf(readings, members, maxCandidates);
        if (!plate.candidates.empty()) plates.push_back(std::move(plate));
    }
    std::stable_sort(plates.begin(), plates.end(), [](const StillPlate& a, const StillPlate& b) {
        if (a.candidates[0].confidence != b.candidates[0].confidence)
            return a.candidates[0].confidence > b.candidates[0].confidence;
        return a.candidates[0].scoreSum > b.candidates[0].scoreSum;
    });
    return plates;
}
