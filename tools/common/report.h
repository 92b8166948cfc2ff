// Pieces of the reports the qorim command prints.
#pragma once

#include <cstddef>
#include <string>

// `s` as a JSON string literal, quotes included.
std::string JsonString(const std::string& s);

// "\r  done/total [####    ]" on stderr.
void ProgressBar(size_t done, size_t total);

// Letters, digits and dashes of `s` (other runs become one underscore when
// `underscore`), at most `limit` characters: a file-name part that can
// never reach outside its folder, whatever text it came from.
std::string SafeNamePart(const std::string& s, bool underscore, size_t limit);

// The file name of `path` without folders and extension, made safe as
// above ("image" when nothing is left).
std::string SafeFileStem(const std::string& path);
