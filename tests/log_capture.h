// Collects the engine's log lines for the duration of a test.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "qorim/qorim.h"

// Registers itself as the engine's log sink on construction and stores what arrives until
// destruction, so a test can query it afterwards. Sink fills three parallel vectors under the
// mutex that the queries also take.
class LogCapture {
public:
    LogCapture() { qorim_set_log_sink(&LogCapture::Sink, this); }
    ~LogCapture() { qorim_set_log_sink(nullptr, nullptr); }
    // The engine was given this object's address, and a copy's destructor would clear the sink
    // while the original still listens.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    // Counts whole-line matches on the copy from Lines(), so the mutex is free during the loop.
    int Count(const std::string& line) {
        int n = 0;
        for (const std::string& l : Lines()) n += (l == line);
        return n;
    }
    // Every line so far went out as a debug line under the engine's tag.
    bool AllDebugUnderTag() {
        // With nothing logged yet this returns true.
        std::lock_guard<std::mutex> guard(mutex_);
        for (size_t i = 0; i < lines_.size(); ++i)
            if (priorities_[i] != 3 || tags_[i] != "qorim") return false;
        return true;
    }
    bool Contains(const std::string& part) {
        for (const std::string& l : Lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

private:
    static void Sink(void* context, int priority, const char* tag, const char* line) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->mutex_);
        self->lines_.push_back(line);
        self->priorities_.push_back(priority);
        self->tags_.push_back(tag);
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<int> priorities_;
    std::vector<std::string> tags_;
};
