/*
 * Supplies the fallback time source handed out while no other clock is installed; it keeps no
 * state and reads its sources afresh on each call.
 */
#include "engine/resources/ResourceClock.h"

#include <atomic>
#include <chrono>

#include "engine/foundation/Application.h"

namespace Corvane {

namespace {

class DefaultResourceClock : public IResourceClock {
 public:
  int64_t GetMicroseconds() override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  float GetFrameSeconds() override {
    Application* app = Application::Get();
    // Scaled in double and narrowed last: 16667 microseconds become about 0.016667 s.
    return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 1e-6) : 0.0f;
  }
};

// Callers receive this static object's address, so they must not delete it.
DefaultResourceClock s_DefaultClock;

}  // namespace

IResourceClock* GetResourceClock() { return ServiceSlot<IResourceClock>::GetOr(&s_DefaultClock); }

}  // namespace Corvane
