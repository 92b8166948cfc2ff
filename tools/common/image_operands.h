// What the operands of a verb that reads photos stand for: files, folders of
// them, or a list on standard input.
#pragma once

#include <istream>
#include <string>
#include <vector>

// One image to read, or an operand that gave none.
struct ImageOperand {
    std::string path;   // the file; for an error, the operand (or line) as given
    std::string error;  // why it cannot be read, naming it; empty for a file
};

// Expands operands in order: a file as it is (its content decides whether it
// is an image); a folder to its files ending in .jpg, .jpeg, .png or .bmp
// (any case), sorted by name, neither hidden files nor subfolders; "-" to
// the paths on `in`, one per line (a CR before the newline dropped, empty
// lines skipped), each expanded as an operand of its own. An operand that
// cannot be used (missing, a folder that cannot be listed or holds no
// images) gives one error entry and the others go on.
std::vector<ImageOperand> ExpandImageOperands(const std::vector<std::string>& operands, std::istream& in);

// Whether a file name ends in .jpg, .jpeg, .png or .bmp, in any case.
bool HasImageSuffix(const std::string& name);
