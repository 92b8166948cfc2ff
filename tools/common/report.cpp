/*
 * Turns report data into text: JSON string literals, a progress line redrawn in place on stderr,
 * and file-name parts cut down to a small character set. The stem function takes off folders and
 * extension first, then puts the rest through the general filter.
 */
#include "common/report.h"

#include <cstdio>

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void ProgressBar(size_t done, size_t total) {
    const int width = 30;
    // A total of zero shows a full bar instead of dividing by zero; 5 of 12 gives 30 * 5 / 12 = 12
    // marks.
    const int filled = total ? int(width * done / total) : width;
    std::fprintf(stderr, "\r  %zu/%zu [%.*s%*s]", done, total, filled, "##############################",
                 width - filled, "");
    std::fflush(stderr);
}

std::string SafeNamePart(const std::string& s, bool underscore, size_t limit) {
    std::string out;
    for (char c : s) {
        if (out.size() >= limit) break;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
            out += c;
        else if (underscore && !out.empty() && out.back() != '_')
            out += '_';
    }
    return out;
}

std::string SafeFileStem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = name.find_last_of('.');
    // A dot in first place starts no extension: ".png" keeps its text and ends up as "png".
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    const std::string stem = SafeNamePart(name, true, 80);
    return stem.empty() ? "image" : stem;
}
