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
    const int filled = total ? int(width * done / total) : width;
    std::fprintf(stderr, "\r  %zu/%zu [%.*s%*s]", done, total, filled, "##############################",
                 width - filled, "");
    std::fflush(stderr);
}
