#include "platform/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "qorim/qorim.h"

namespace {

struct LogSinkState {
    std::mutex mutex;
    qorim_log_sink sink = nullptr;
    void* context = nullptr;
};

LogSinkState& SinkState() {
    static LogSinkState* state = new LogSinkState;  // outlives static destructors
    return *state;
}

std::atomic<bool> sinkSet{false};
std::atomic<unsigned> memoryFailures{0};

bool StderrWanted() {
    static const bool wanted = [] {
        const char* v = std::getenv("QORIM_LOG");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }();
    return wanted;
}

char PriorityLetter(int priority) {
    static const char letters[] = "??VDIWEF";
    return (priority >= 0 && priority < 8) ? letters[priority] : '?';
}

}  // namespace

bool LogEnabled() { return sinkSet.load(std::memory_order_acquire) || StderrWanted(); }

bool SaysOutOfMemory(const char* line) {
    if (line == nullptr) return false;
    for (const char* sign : {"malloc == 0", "no memory", "bad_alloc", "out of memory"})
        if (std::strstr(line, sign) != nullptr) return true;
    return false;
}

unsigned MemoryFailures() { return memoryFailures.load(std::memory_order_relaxed); }

void LogPrintV(int priority, const char* tag, const char* format, va_list args) {
    // The engine's memory failures are logged with the sign in the format.
    if (SaysOutOfMemory(format)) memoryFailures.fetch_add(1, std::memory_order_relaxed);
    if (!LogEnabled()) return;
    char stackBuffer[512];
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, copy);
    va_end(copy);
    if (n < 0) return;
    std::string line;
    if (static_cast<size_t>(n) < sizeof stackBuffer) {
        line.assign(stackBuffer, static_cast<size_t>(n));
    } else {
        line.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(&line[0], line.size(), format, args);
        line.resize(static_cast<size_t>(n));
    }
    if (tag == nullptr) tag = kLogTag;

    LogSinkState& state = SinkState();
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        if (state.sink != nullptr) {
            state.sink(state.context, priority, tag, line.c_str());
            return;
        }
    }
    if (StderrWanted()) {
        // One write per line keeps lines from different threads whole.
        std::string out;
        out.reserve(line.size() + 16);
        out += PriorityLetter(priority);
        out += '/';
        out += tag;
        out += ": ";
        out += line;
        if (out.empty() || out.back() != '\n') out += '\n';
        std::fwrite(out.data(), 1, out.size(), stderr);
    }
}

void LogPrint(int priority, const char* tag, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogPrintV(priority, tag, format, args);
    va_end(args);
}

void LogD(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogPrintV(kLogDebug, kLogTag, format, args);
    va_end(args);
}

extern "C" QORIM_API void qorim_set_log_sink(qorim_log_sink sink, void* context) {
    LogSinkState& state = SinkState();
    std::lock_guard<std::mutex> guard(state.mutex);
    state.sink = sink;
    state.context = context;
    sinkSet.store(sink != nullptr, std::memory_order_release);
}
