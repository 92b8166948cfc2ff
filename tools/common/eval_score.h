// Scoring of plate readings against labels, for qorim eval and its tests.
#pragma once

#include <string>
#include <vector>

// Tallies for a whole set or for one value of a condition column.
struct Tally {
    int frames = 0;
    int plates = 0;
    int read = 0;
    int falsePlates = 0;
    int alternatives = 0;     // labels not read that a plate had among its other texts
    double charAccuracy = 0;  // summed over plates

    void Add(const Tally& t);
    double ReadRate() const { return plates ? 100.0 * read / plates : 0.0; }
    double CharRate() const { return plates ? 100.0 * charAccuracy / plates : 0.0; }
};

size_t EditDistance(const std::string& a, const std::string& b);

// One frame: a label is read when a reported text equals it exactly (each
// reported text serves one label); the character accuracy of a label not
// read is 1 - edit distance / length against the closest reported text
// left over (0 with none, never below 0). Each reported text equal to no
// label is a false plate.
Tally ScoreFrame(const std::vector<std::string>& labels, const std::vector<std::string>& reported);

// Linear interpolation between the closest ranks; 0 for no values.
double Percentile(std::vector<double> values, double p);
