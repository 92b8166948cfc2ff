/*
 * Guards and carries out the writing of output files. The checks run first and change nothing,
 * apart from PrepareOutputFolder, which creates folders. Then CreateTemporary opens a file beside
 * the target, the caller fills and closes it, and CommitTemporary moves it to its final name. The
 * temporary name returned by the one is what the other needs, and a failed commit removes that
 * file, so it cannot be tried again.
 */
#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// "a.tsv" gives ".", "/a.tsv" gives "/" and "out/a.tsv" gives "out".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool OutputAllowed(const std::string& path, const std::vector<std::string>& inputs, bool force,
                   std::string& error) {
    struct stat out;
    if (stat(path.c_str(), &out) != 0) return true;  // a new file
    for (const std::string& input : inputs) {
        struct stat in;
        // Device and inode together identify the file itself, so a link to an input is caught
        // however the path is spelled. This stands before the force test, so force cannot lift it.
        // An input that cannot be examined is passed over.
        if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            error = path + " would overwrite the input " + input + "; an input is never replaced";
            return false;
        }
    }
    if (!S_ISREG(out.st_mode)) {
        error = path + " exists and is not a regular file";
        return false;
    }
    if (!force) {
        error = path + " exists; --force replaces it";
        return false;
    }
    return true;
}

bool CheckOutputFile(const std::string& path, const std::vector<std::string>& inputs, bool force,
                     std::string& error) {
    if (path.empty() || path.back() == '/') {
        error = "'" + path + "' is no file name";
        return false;
    }
    if (!OutputAllowed(path, inputs, force, error)) return false;
    const std::string folder = FolderOf(path);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + ": the folder " + folder + " does not exist";
        return false;
    }
    // Adding a name to a folder takes both write and search permission, and the temporary file is
    // created in this same folder.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        error = path + ": the folder " + folder + " cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

bool PrepareOutputFolder(const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = "an empty folder name";
        return false;
    }
    // For "a/b" this tries "a", then "a/b". Folders that exist already are accepted, and the stat
    // below settles whether the last name really is a folder.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            error = part + ": cannot create folder: " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + ": not a folder";
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        error = dir + ": folder cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

FILE* CreateTemporary(const std::string& path, std::string& temp, std::string& error) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Staying in the target's folder keeps the later rename within one file system. For
    // "out/a.tsv" the pattern is "out/.a.tsv.XXXXXX", and mkstemp writes the chosen characters
    // into this buffer.
    std::string pattern = folder + "." + name + ".XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        error = path + ": cannot write file: " + std::strerror(errno);
        return nullptr;
    }
    // mkstemp makes the file private; a finished output gets the usual mode.
    const mode_t mask = umask(0);
    // umask has no read-only form: the call above cleared the mask to learn it, and this puts it
    // back.
    umask(mask);
    // With a mask of 022 the mode becomes 0644.
    fchmod(fd, 0666 & ~mask);
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        error = path + ": cannot write file: " + std::strerror(errno);
        // A failed fdopen leaves the descriptor open, so both it and the file are released here.
        // The message is built first because close may change errno.
        close(fd);
        unlink(pattern.c_str());
        return nullptr;
    }
    temp = pattern;
    return file;
}

bool CommitTemporary(const std::string& temp, const std::string& path, bool replace, std::string& error,
                     bool* exists) {
    if (exists != nullptr) *exists = false;
    if (replace) {
        if (std::rename(temp.c_str(), path.c_str()) == 0) return true;
        error = path + ": cannot write file: " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    // Moved only if nothing has the name; where the file system cannot do
    // that, a link, which fails rather than replace a file.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
    // Kept at once, because the calls below may overwrite errno.
    int cause = errno;
    // EINVAL means the file system does not support the flag, ENOSYS that the kernel lacks the
    // call. Other errors, EEXIST among them, are final and skip the link.
    if (cause == EINVAL || cause == ENOSYS) {
        const bool linked = link(temp.c_str(), path.c_str()) == 0;
        cause = errno;
        if (linked) {
            // After link the file has two names; dropping the temporary one completes the move.
            unlink(temp.c_str());
            return true;
        }
    }
    unlink(temp.c_str());
    if (cause == EEXIST) {
        if (exists != nullptr) *exists = true;
        error = path + " exists; --force replaces it";
    } else {
        error = path + ": cannot write file: " + std::strerror(cause);
    }
    return false;
}
