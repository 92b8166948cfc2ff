// Labelled frame folders: a tab-separated "labels.tsv" with a header line.
//
// Required columns: `file` (path relative to the table) and `plates` (the
// plate texts in the frame joined by "|", empty when there is none). Every
// other column is a condition tag, kept for breakdowns and otherwise
// ignored. Columns may come in any order.
#pragma once

#include <string>
#include <vector>

struct LabelledFrame {
    std::string file;                 // as written in the table
    std::string path;                 // file resolved against the table's folder
    std::vector<std::string> plates;  // empty when the frame shows no plate
    std::vector<std::string> tags;    // one per LabelSet::tagColumns
};

struct LabelSet {
    std::string tablePath;
    std::vector<std::string> tagColumns;
    std::vector<LabelledFrame> frames;
};

// `path` is a folder holding "labels.tsv" or the table itself. False with a
// message naming the table (and the line) for anything malformed.
bool ReadLabels(const std::string& path, LabelSet& set, std::string& error);

// Writes set.frames with columns file, plates, then set.tagColumns, through
// a temporary file so a failed write leaves an older table intact.
bool WriteLabels(const std::string& tablePath, const LabelSet& set, std::string& error);

// "ABC-1234|AB-1234" -> {"ABC-1234", "AB-1234"}; blanks around texts and
// empty entries are dropped.
std::vector<std::string> SplitPlates(const std::string& cell);
std::string JoinPlates(const std::vector<std::string>& plates);

// Writes a whole text file through a temporary file renamed over `path`, so
// a failed write never leaves a half-written file in place of an old one.
bool WriteTextFile(const std::string& path, const std::string& text, std::string& error);

// Creates `path` and the folders above it as needed; false with a message
// when it cannot, or when `path` is something other than a folder.
bool MakeFolders(const std::string& path, std::string& error);

// Table cells: a line split at tabs, and a cell without the blanks and
// carriage returns around it.
std::vector<std::string> SplitTabs(const std::string& line);
std::string TrimCell(const std::string& s);
