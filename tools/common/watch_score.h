// Scoring what `qorim watch` reported over a stream against the timetable of
// the plates that pass through it (the plates.tsv of `qorim synth --sequence`).
//
// A report is a plate the hand-off gave as new: what watch prints without
// "again". Each report is sorted as
//   exact:  its text is a labelled plate's text;
//   update: its text is no plate's, but a plate in view in its frame has a
//           text within kUpdateDistance edits of it (dashes left out): the
//           hand-off reporting a changed reading of that plate;
//   false:  every report that is not exact (updates included).
// A plate is reported when it has at least one exact report, and reported
// twice when it has two or more: an update never makes a plate count twice.
#pragma once

#include <string>
#include <vector>

// One car's plate and the frames (from 0) that show a part of it.
struct PassingPlate {
    int id = 0;
    std::string text;
    long enters = 0, leaves = 0;  // first and last frame, both in view
};

// Columns id, plate, enters and leaves by name, in any order among others;
// `path` is the table or a folder holding "plates.tsv". False with a message
// naming the table and line for anything malformed, or for a table without
// plates.
bool ReadPassingPlates(const std::string& path, std::vector<PassingPlate>& plates, std::string& error);

struct WatchReport {
    long frame = 0;
    std::string text;
};

constexpr size_t kUpdateDistance = 2;

struct ScoredReport {
    WatchReport report;
    int plate = -1;  // index of the plate it names or updates, -1 for none
    bool exact = false;
};

struct WatchScore {
    std::vector<ScoredReport> reports;               // in the order given
    std::vector<std::vector<size_t>> exactByPlate;   // per plate: its exact reports
    int reported = 0;       // plates with an exact report
    int reportedTwice = 0;  // plates with more than one
    int falseReports = 0;
    int updates = 0;        // false reports that update a plate in view
};

WatchScore ScoreWatch(const std::vector<PassingPlate>& plates, const std::vector<WatchReport>& reports);
