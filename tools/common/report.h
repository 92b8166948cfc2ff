// Pieces of the reports the qorim command prints.
#pragma once

#include <cstddef>
#include <string>

// `s` as a JSON string literal, quotes included.
std::string JsonString(const std::string& s);

// "\r  done/total [####    ]" on stderr.
void ProgressBar(size_t done, size_t total);
