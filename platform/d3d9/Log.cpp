/*
 * Turns formatted messages into calls on a callback, or into lines on stderr when none is set.
 * Both callback pairs are guarded by one mutex, with the explicitly set callback preferred over
 * the default one. The call trace lives in atomics instead, so the path taken on each device call
 * needs no lock.
 */
#include "platform/d3d9/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace Platform::D3D9 {

namespace {

std::mutex g_logMutex;
D3D9LogCallback g_pCallback = nullptr;
void* g_pCallbackUser = nullptr;
D3D9LogCallback g_pDefaultCallback = nullptr;
void* g_pDefaultUser = nullptr;
std::atomic<D3D9CallTrace> g_pTrace{nullptr};
std::atomic<void*> g_pTraceUser{nullptr};

const char* LevelName(D3D9LogLevel level) {
    switch (level) {
    case D3D9LogLevel::Error: return "ERROR";
    case D3D9LogLevel::Warning: return "Warning";
    default: return "Info";
    }
}

}  // namespace

void SetLogCallback(D3D9LogCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_pCallback = callback;
    g_pCallbackUser = user;
}

void SetDefaultLogCallback(D3D9LogCallback callback, void* user) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_pDefaultCallback = callback;
    g_pDefaultUser = user;
}

void LogMessage(D3D9LogLevel level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters plus the terminating zero.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    D3D9LogCallback callback;
    void* user;
    {
        // Function and user pointer are copied together so they match. The callback then runs
        // outside the lock, because a callback that logs again would deadlock on this
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_logMutex);
        callback = g_pCallback ? g_pCallback : g_pDefaultCallback;
        user = g_pCallback ? g_pCallbackUser : g_pDefaultUser;
    }
    if (callback) {
        callback(level, text, user);
        return;
    }
    fprintf(stderr, "d3d9 %s: %s\n", LevelName(level), text);
}

void SetCallTrace(D3D9CallTrace trace, void* user) {
    // Stored before the function, so a thread that loads the new trace function also sees its user
    // pointer.
    g_pTraceUser.store(user);
    g_pTrace.store(trace);
}

// On every device call: one load while no trace is set.
void TraceCall(D3D9Call call, uint32_t detail) {
    if (D3D9CallTrace trace = g_pTrace.load(std::memory_order_acquire)) trace(call, detail, g_pTraceUser.load());
}

const char* GetCallName(D3D9Call call) {
    static const char* const kNames[] = {
#define CV_D3D9_NAME(name) #name,
        CV_D3D9_CALLS(CV_D3D9_NAME)
#undef CV_D3D9_NAME
    };
    uint32_t index = uint32_t(call);
    return index < uint32_t(D3D9Call::Count) ? kNames[index] : "unknown";
}

}  // namespace Platform::D3D9
