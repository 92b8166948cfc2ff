// Pictures of the plates an evaluation missed or read falsely, so that the
// causes can be seen (qorim eval --failures).
#pragma once

#include <string>
#include <vector>

#include "common/image_io.h"
#include "common/labels.h"
#include "common/plate_search.h"
#include "common/reader.h"

// Makes `dir` ready for failure pictures. Refused with a message when it is
// the folder of the set being evaluated (`tablePath` is its table), is not a
// folder, or already holds files but no failures.tsv (so not an earlier
// failures folder whose pictures may be replaced).
bool PrepareFailuresFolder(const std::string& dir, const std::string& tablePath, std::string& error);

// The header of DIR/failures.tsv; WriteFrameFailures appends its rows.
extern const char kFailuresHeader[];

// For each label of the frame not read exactly and each reported text that
// is no label, writes a picture into `dir` and appends a row to `rows`:
// file, kind (missed or false), expected, reported, division, closeness,
// picture. `boxes` are the labelled plate boxes in label order (empty when
// the set has none). A missed plate is drawn under the division whose
// candidates came closest to its box, or else the division of the closest
// reported text; a false plate under the division that read it.
bool WriteFrameFailures(const std::string& dir, const LabelledFrame& frame, const Image& image,
                        const std::vector<PlateResult>& results, const std::vector<PixelBox>& boxes,
                        std::string& rows, std::string& error);
