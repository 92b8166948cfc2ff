// Where an installed command finds its data: <prefix>/share/qorim beside
// <prefix>/bin, found from the running executable, so an installed tree can
// be moved or unpacked under another prefix.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

// Set by the build from the install layout (bin folder to data folder).
#ifndef QORIM_DATA_FROM_BIN
#define QORIM_DATA_FROM_BIN "../share/qorim"
#endif

// `name` under the installed data folder when it exists there, else "".
inline std::string InstalledDataPath(const std::string& name) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof exe)) return {};
    std::filesystem::path path =
        std::filesystem::path(std::string(exe, static_cast<size_t>(n))).parent_path() / QORIM_DATA_FROM_BIN / name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return {};
    return path.lexically_normal().string();
}
