// The wrapper around the body of an export.
#pragma once

#include <exception>

#include "platform/log.h"

// No exception may reach the host: a failure deep inside (memory running
// out) ends the call with a log line and the call's failure result.
template <typename Body>
auto Guarded(const char* what, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::exception& e) {
        LogD("%s: %s\n", what, e.what());
    } catch (...) {
        LogD("%s: failed\n", what);
    }
    return decltype(body())();
}
