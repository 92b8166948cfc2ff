// Tables of plate boxes: "boxes.tsv", one plate a row, with a header line.
//
// Two forms are read. A rectangle table has the columns `file`, `x0`, `y0`,
// `x1`, `y1` (the box, right and bottom exclusive); the header may be left
// out when the rows hold just those five fields. The synthetic sets' table
// also has `x2`, `y2`, `x3`, `y3`: the four corners of the plate outline,
// whose bounding box is the plate box. Other columns are ignored. When a
// "labels.tsv" lies beside the table, its condition columns tag the frames.
#pragma once

#include <string>
#include <vector>

#include "common/plate_search.h"

struct BoxedFrame {
    std::string file;               // as written in the table
    std::string path;               // resolved against the table's folder
    std::vector<PixelBox> plates;   // in table order
    std::vector<std::string> tags;  // one per BoxSet::tagColumns
};

struct BoxSet {
    std::string tablePath;
    std::vector<std::string> tagColumns;
    std::vector<BoxedFrame> frames;  // in order of first appearance
};

// `path` is a folder holding "boxes.tsv" or the table itself. False with a
// message naming the table and the line for anything malformed.
bool ReadPlateBoxes(const std::string& path, BoxSet& set, std::string& error);
