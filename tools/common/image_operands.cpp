/*
 * Turns a command's operands into one flat list in which each entry is either a path to read or
 * the reason there is none. ExpandImageOperands passes a plain operand to AddPath, and the first
 * "-" to AddListed, which sends every non-empty line back through AddPath; a folder goes on to
 * AddFolder. All of them append to the same vector, so operand order is kept, and a failure is one
 * more entry, not a stop.
 */
#include "common/image_operands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// `dir` must not be empty, since back() is called on it; AddPath turns empty names away first.
void AddFolder(const std::string& dir, std::vector<ImageOperand>& out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        out.push_back({dir, dir + ": cannot open folder: " + std::strerror(errno)});
        return;
    }
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared here and again after a stat that may have set it.
    errno = 0;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Hidden names are a system's leftovers ("._IMG_1.jpg"), not photos.
        if (name[0] == '.' || !HasImageSuffix(name)) continue;
        struct stat st;
        // A name whose stat fails, such as a dangling link, stays in the list instead of vanishing
        // silently.
        if (stat((prefix + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.push_back(name);
        errno = 0;
    }
    // Saved before closedir, which may change errno. After a listing error the names gathered so
    // far are given up for one error entry.
    const int listError = errno;
    closedir(d);
    if (listError != 0) {
        out.push_back({dir, dir + ": cannot list folder: " + std::strerror(listError)});
        return;
    }
    if (names.empty()) {
        out.push_back({dir, dir + ": no .jpg, .jpeg, .png or .bmp files in the folder (subfolders are not read)"});
        return;
    }
    // readdir promises no order. This one is by byte value, so "IMG_10.jpg" comes before
    // "IMG_2.jpg".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) out.push_back({prefix + name, ""});
}

void AddPath(const std::string& path, std::vector<ImageOperand>& out) {
    struct stat st;
    if (path.empty()) {
        out.push_back({path, "an empty name is no file"});
    } else if (stat(path.c_str(), &st) != 0) {
        out.push_back({path, path + ": cannot open: " + std::strerror(errno)});
    } else if (S_ISDIR(st.st_mode)) {
        AddFolder(path, out);
    } else {
        out.push_back({path, ""});
    }
}

void AddListed(std::istream& in, std::vector<ImageOperand>& out) {
    const size_t before = out.size();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A "-" line is a file of that name: the list is read only once.
        if (!line.empty()) AddPath(line, out);
    }
    // Paths read before a stream failure stay in the list, with the error after them.
    if (in.bad())
        out.push_back({"-", "-: cannot read the list of images on standard input"});
    else if (out.size() == before)
        out.push_back({"-", "-: no image paths on standard input"});
}

}  // namespace

bool HasImageSuffix(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    // A name that is nothing but a suffix, such as ".jpg", does not count.
    if (dot == std::string::npos || dot == 0) return false;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "bmp";
}

std::vector<ImageOperand> ExpandImageOperands(const std::vector<std::string>& operands, std::istream& in) {
    std::vector<ImageOperand> out;
    bool listRead = false;
    for (const std::string& operand : operands) {
        if (operand != "-") {
            AddPath(operand, out);
        } else if (listRead) {
            out.push_back({operand, "-: standard input was read already"});
        } else {
            listRead = true;
            AddListed(in, out);
        }
    }
    return out;
}
