// The names in a folder, for tests that check what was written where.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

// Sorted, without "." and ".."; hidden names (".x") only with `hidden`.
inline std::vector<std::string> FolderEntries(const std::string& dir, bool hidden) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == ".." || (!hidden && name[0] == '.')) continue;
            names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every name, a temporary file left behind included.
inline std::vector<std::string> Entries(const std::string& dir) { return FolderEntries(dir, true); }

inline std::vector<std::string> VisibleEntries(const std::string& dir) { return FolderEntries(dir, false); }
