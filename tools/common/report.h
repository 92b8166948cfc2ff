// Pieces of the reports the qorim command prints.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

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

// "\"column\":{\"value\":COUNTS,...},..." for the per-condition breakdown
// of a report, each value's counts made by `json`.
template <class Counts, class ToJson>
std::string BreakdownJson(const std::vector<std::string>& columns,
                          const std::vector<std::map<std::string, Counts>>& byTag, ToJson json) {
    std::string out;
    for (size_t c = 0; c < columns.size() && c < byTag.size(); ++c) {
        out += (c ? "," : "") + JsonString(columns[c]) + ":{";
        bool first = true;
        for (const auto& entry : byTag[c]) {
            out += (first ? "" : ",") + JsonString(entry.first) + ":" + json(entry.second);
            first = false;
        }
        out += "}";
    }
    return out;
}
