#include "platform/waveout/OpenALExit.h"

#include <AL/alc.h>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace Platform {
namespace {

struct OpenDevice {
  ALCdevice* device = nullptr;
  ALCcontext* context = nullptr;
  std::function<void()> holdUsers;
};

// A process opens one or two devices (the game's, a wave output of its own).
constexpr int kMaxDevices = 8;

struct Devices {
  std::mutex lock;
  OpenDevice open[kMaxDevices];
  bool handlerSet = false;
};

Devices& Registry() {
  // Never destroyed: the exit handler runs while static destructors do.
  static Devices* devices = new Devices;
  return *devices;
}

void CloseLeftOpen() {
  // Taken out under the registry's lock, closed after it: an owner registers
  // under its own lock, which holdUsers takes.
  OpenDevice left[kMaxDevices];
  {
    Devices& d = Registry();
    std::lock_guard<std::mutex> hold(d.lock);
    for (int i = 0; i < kMaxDevices; ++i) {
      left[i] = std::move(d.open[i]);
      d.open[i] = OpenDevice{};
    }
  }
  for (OpenDevice& o : left) {
    if (!o.device) continue;
    if (o.holdUsers) o.holdUsers();
    if (o.context) {
      if (alcGetCurrentContext() == o.context) alcMakeContextCurrent(nullptr);
      alcDestroyContext(o.context);
    }
    alcCloseDevice(o.device);
    o = OpenDevice{};
  }
}

}  // namespace

void CloseAtExit(ALCdevice* device, ALCcontext* context, std::function<void()> holdUsers) {
  if (!device) return;
  Devices& d = Registry();
  std::lock_guard<std::mutex> hold(d.lock);
  // Registered after OpenAL is loaded, so it runs before the library's own
  // clean-up at exit.
  if (!d.handlerSet) d.handlerSet = std::atexit(&CloseLeftOpen) == 0;
  OpenDevice* free = nullptr;
  for (OpenDevice& o : d.open) {
    if (o.device == device) {
      o.context = context;
      o.holdUsers = std::move(holdUsers);
      return;
    }
    if (!o.device && !free) free = &o;
  }
  if (free) *free = OpenDevice{device, context, std::move(holdUsers)};
}

void ForgetAtExit(ALCdevice* device) {
  if (!device) return;
  Devices& d = Registry();
  std::lock_guard<std::mutex> hold(d.lock);
  for (OpenDevice& o : d.open)
    if (o.device == device) o = OpenDevice{};
}

}  // namespace Platform
