// Process-wide state behind the exports.
#pragma once

class OCRMatchPattern;

constexpr int kPathCapacity = 300;  // 299 characters and a terminator

extern OCRMatchPattern* font_learnedPattern;
extern char pattern_path_bin[kPathCapacity];
extern char charbits_path[kPathCapacity];
extern char lpr_temp_path[kPathCapacity];

// Copies `path` into `target`; a null path or one of 300 characters or
// more is refused (logged) and the previous value kept. True when stored.
bool StorePath(char* target, const char* path, const char* what);
