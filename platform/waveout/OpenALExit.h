// OpenAL devices left open when the process exits (exit() from inside a
// frame, a library's own exit) are closed before OpenAL's exit-time clean-up,
// which aborts the process on a device still open. Whoever opens a device
// keeps it here while it is open.
#pragma once

#include <functional>

typedef struct ALCdevice_struct ALCdevice;
typedef struct ALCcontext_struct ALCcontext;

namespace Platform {

// holdUsers, when given, runs first at exit and keeps the owner's other
// threads from using the device again (it takes their lock for good).
void CloseAtExit(ALCdevice* device, ALCcontext* context, std::function<void()> holdUsers = {});
// Before the owner closes the device itself.
void ForgetAtExit(ALCdevice* device);

}  // namespace Platform
