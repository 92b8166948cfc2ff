// Checks made before a command starts work that ends in writing a file.
#pragma once

#include <string>
#include <vector>

// Whether `path` may be written: a new file, or with `force` an existing
// regular file. Never one of `inputs` (the same file under any name), with
// or without `force`. False with a message naming the file.
bool OutputAllowed(const std::string& path, const std::vector<std::string>& inputs, bool force,
                   std::string& error);
