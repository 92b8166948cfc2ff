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
    // Labels not read for which a reading had the label's length and
    // differed from it only by characters not recognised, and of those the
    // ones with one such character.
    int lostToUnrecognised = 0;
    int lostToOneUnrecognised = 0;
    double charAccuracy = 0;  // summed over plates

    void Add(const Tally& t);
    double ReadRate() const { return plates ? 100.0 * read / plates : 0.0; }
    double CharRate() const { return plates ? 100.0 * charAccuracy / plates : 0.0; }
};

// Exact reads of labelled plates by their character height in pixels.
struct HeightBands {
    static constexpr int kBands = 5;  // <25, 25-40, 40-120, >=120, height unknown
    int plates[kBands] = {};
    int read[kBands] = {};

    static const char* Name(int band);
    // Not positive or not finite: the last band.
    static int BandOf(double height);
    void Add(double height, bool wasRead);
};

size_t EditDistance(const std::string& a, const std::string& b);

// One frame: a label is read when a reported text equals it exactly (each
// reported text serves one label); the character accuracy of a label not
// read is 1 - edit distance / length against the closest reported text
// left over (0 with none, never below 0). Each reported text equal to no
// label is a false plate.
Tally ScoreFrame(const std::vector<std::string>& labels, const std::vector<std::string>& reported);

// What a reading shows for a character it did not recognise: '%' one read
// too weakly, '*' a position where none was found, '?' a member completion
// left without one.
bool IsUnrecognisedMark(char c);

// How many characters of `reading` are unrecognised marks when it has the
// label's length and equals it everywhere else; -1 otherwise.
int UnrecognisedOnly(const std::string& reading, const std::string& label);

// The letters and digits of `reading` that are the label's, in order
// (dashes left out): position by position when both hold as many, else
// their longest common run in order.
int CharactersReadRight(const std::string& reading, const std::string& label);

// Linear interpolation between the closest ranks; 0 for no values.
double Percentile(std::vector<double> values, double p);
