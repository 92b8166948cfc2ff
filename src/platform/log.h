// Diagnostic log: the engine's one output channel for failures and debug
// lines. Silent unless a host registered a sink or QORIM_LOG=1 is set.
#pragma once

#include <cstdarg>

constexpr int kLogDebug = 3;
constexpr const char* kLogTag = "qorim";

// printf-style line with a priority and tag, as the phone log takes them.
void LogPrintV(int priority, const char* tag, const char* format, va_list args);
void LogPrint(int priority, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Shorthand for the engine's usual debug line under the "qorim" tag.
void LogD(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True when a line would go anywhere; lets callers skip building costly dumps.
bool LogEnabled();

// Whether a log line (or its format) says memory ran out: the engine then
// carries on without what it could not allocate.
bool SaysOutOfMemory(const char* line);
// How many such lines the process has logged, heard or not: a caller that
// must tell "could not look" from "nothing there" compares it around a call.
unsigned MemoryFailures();
