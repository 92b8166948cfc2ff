// Files and commands for the tool tests.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

inline std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A new folder /tmp/PREFIX_XXXXXX; "" when it cannot be made.
inline std::string MakeTempDir(const std::string& prefix) {
    std::string path = "/tmp/" + prefix + "_XXXXXX";
    return mkdtemp(&path[0]) != nullptr ? path : "";
}

// A folder /tmp/PREFIX_XXXXXX made on first use and kept for the process,
// removed when it ends (the system's /tmp, never removed, when it cannot be
// made).
inline std::string SharedTempDir(const std::string& prefix) {
    struct Folders {
        std::map<std::string, std::string> dirs;
        ~Folders() {
            for (const auto& entry : dirs)
                if (entry.second != "/tmp" && entry.second.rfind("/tmp/", 0) == 0)
                    (void)std::system(("rm -rf '" + entry.second + "'").c_str());
        }
    };
    static Folders folders;
    std::string& dir = folders.dirs[prefix];
    if (dir.empty()) {
        dir = MakeTempDir(prefix);
        if (dir.empty()) dir = "/tmp";
    }
    return dir;
}

// The exit code in a status from pclose or system; -1 when there is none.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Runs a shell command and reads all it prints into `out`, with the
// status pclose gives; false when the command cannot be started.
inline bool ReadCommand(const std::string& command, std::string& out, int& status) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    status = pclose(pipe);
    return true;
}

// Runs a shell command; its output and errors together.
inline std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    ReadCommand(command + " 2>&1", out, status);
    return out;
}

// Runs a shell command; its output, with its errors or without them, and
// its exit code in `code` (left as it was when it cannot be started).
inline std::string RunForExitCode(const std::string& command, int& code, bool withErrors = true) {
    std::string out;
    int status = 0;
    if (ReadCommand(command + (withErrors ? " 2>&1" : " 2>/dev/null"), out, status)) code = ExitCode(status);
    return out;
}
