// Files a command writes: checked before the work starts, written under a
// temporary name beside the target and only then given its name.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Whether `path` may be written: a new file, or with `force` an existing
// regular file. Never one of `inputs` (the same file under any name), with
// or without `force`. False with a message naming the file.
bool OutputAllowed(const std::string& path, const std::vector<std::string>& inputs, bool force,
                   std::string& error);

// OutputAllowed, and the folder `path` goes in exists and can be written:
// everything that can be known about an output before the work starts.
bool CheckOutputFile(const std::string& path, const std::vector<std::string>& inputs, bool force,
                     std::string& error);

// A folder a command writes into: created (with the folders above it) when
// missing; false when it cannot be, is no folder, or cannot be written.
bool PrepareOutputFolder(const std::string& dir, std::string& error);

// A new, hidden temporary file beside `path` (".NAME.XXXXXX.part", created
// exclusively, so it never replaces anything), open for writing; its name
// in `temp`. Null with a message naming `path`.
FILE* CreateTemporary(const std::string& path, std::string& temp, std::string& error);

// Gives the finished temporary file its name: over an existing file only
// with `replace`; without it an existing `path` (even one that appeared
// while the work ran) is kept and `exists` set. The temporary file is gone
// afterwards either way.
bool CommitTemporary(const std::string& temp, const std::string& path, bool replace, std::string& error,
                     bool* exists = nullptr);
