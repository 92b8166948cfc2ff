#include "common/output_file.h"

#include <sys/stat.h>

bool OutputAllowed(const std::string& path, const std::vector<std::string>& inputs, bool force,
                   std::string& error) {
    struct stat out;
    if (stat(path.c_str(), &out) != 0) return true;  // a new file
    for (const std::string& input : inputs) {
        struct stat in;
        if (stat(input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            error = path + " is also an input; it is never replaced";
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
