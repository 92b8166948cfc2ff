/*
 * Turns the texts reported for plates into counts that can be summed over a data set. ScoreFrame
 * scores one frame into a fresh Tally, which Tally::Add merges into a running total, while
 * HeightBands counts reads by character height. UnrecognisedOnly and CharactersReadRight compare
 * one reading with one label and share IsUnrecognisedMark, so both agree on which characters stand
 * for a failed one.
 */
#include "common/eval_score.h"

#include <algorithm>
#include <cmath>

void Tally::Add(const Tally& t) {
    frames += t.frames;
    plates += t.plates;
    read += t.read;
    falsePlates += t.falsePlates;
    alternatives += t.alternatives;
    lostToUnrecognised += t.lostToUnrecognised;
    lostToOneUnrecognised += t.lostToOneUnrecognised;
    charAccuracy += t.charAccuracy;
}

const char* HeightBands::Name(int band) {
    static const char* const names[kBands] = {"<25", "25-40", "40-120", ">=120", "unknown"};
    return band >= 0 && band < kBands ? names[band] : names[kBands - 1];
}

// NaN has to be caught first, as it fails each comparison and would land in the top band. A limit
// belongs to the band above it: 25 gives 1, 40 gives 2.
int HeightBands::BandOf(double height) {
    if (!std::isfinite(height) || height <= 0) return kBands - 1;
    return height < 25 ? 0 : height < 40 ? 1 : height < 120 ? 2 : 3;
}

void HeightBands::Add(double height, bool wasRead) {
    const int band = BandOf(height);
    ++plates[band];
    read[band] += wasRead;
}

size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // `diagonal` keeps the previous row's value at j - 1, which row[j - 1] has already
        // overwritten.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

Tally ScoreFrame(const std::vector<std::string>& labels, const std::vector<std::string>& reported) {
    Tally t;
    t.frames = 1;
    t.plates = int(labels.size());
    // Exact matches first, so a near miss never takes a reading that reads
    // another label exactly.
    std::vector<bool> used(reported.size(), false), read(labels.size(), false);
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t k = 0; k < reported.size(); ++k)
            if (!used[k] && reported[k] == labels[i]) {
                used[k] = read[i] = true;
                break;
            }
    for (size_t i = 0; i < labels.size(); ++i) {
        const std::string& label = labels[i];
        // With no reading left over the distance stays at the label's length, which scores 0. A
        // 7-character label whose closest leftover is 2 edits away adds 1 - 2/7, about 0.71.
        size_t best = label.size();
        if (read[i]) {
            ++t.read;
            best = 0;
        } else {
            for (size_t k = 0; k < reported.size(); ++k)
                if (!used[k]) best = std::min(best, EditDistance(label, reported[k]));
        }
        if (!label.empty()) t.charAccuracy += 1.0 - double(std::min(best, label.size())) / double(label.size());
    }
    // A second reading of a label already read stays unused but is not counted as false, because
    // its text is still found among the labels.
    for (size_t k = 0; k < reported.size(); ++k)
        if (!used[k] && std::find(labels.begin(), labels.end(), reported[k]) == labels.end()) ++t.falsePlates;
    return t;
}

bool IsUnrecognisedMark(char c) { return c == '%' || c == '*' || c == '?'; }

int UnrecognisedOnly(const std::string& reading, const std::string& label) {
    if (reading.size() != label.size()) return -1;
    int marks = 0;
    for (size_t i = 0; i < label.size(); ++i) {
        if (IsUnrecognisedMark(reading[i]) && !IsUnrecognisedMark(label[i]))
            ++marks;
        else if (reading[i] != label[i])
            return -1;
    }
    return marks;
}

int CharactersReadRight(const std::string& reading, const std::string& label) {
    std::string a, b;
    for (char c : reading)
        if (c != '-') a += c;
    for (char c : label)
        if (c != '-') b += c;
    int right = 0;
    // Equal lengths are compared strictly by position: AB12 against B12C gives 0, although B12 is
    // common to both.
    if (a.size() == b.size()) {
        for (size_t i = 0; i < a.size(); ++i) right += a[i] == b[i] && !IsUnrecognisedMark(a[i]);
        return right;
    }
    // Longest common subsequence, one row at a time.
    std::vector<int> row(b.size() + 1, 0);
    for (size_t i = 1; i <= a.size(); ++i) {
        int diagonal = 0;
        for (size_t j = 1; j <= b.size(); ++j) {
            const int up = row[j];
            row[j] = a[i - 1] == b[j - 1] && !IsUnrecognisedMark(a[i - 1]) ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = up;
        }
    }
    return row[b.size()];
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // `p` is a fraction from 0 to 1. Four values at 0.5 give 1.5, halfway between the second and
    // third; at 1 `hi` is held on the last value.
    const double at = p * double(values.size() - 1);
    const size_t lo = size_t(at);
    const size_t hi = std::min(values.size() - 1, lo + 1);
    return values[lo] + (values[hi] - values[lo]) * (at - double(lo));
}

