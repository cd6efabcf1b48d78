// The one place a process-wide service is found: a slot per interface that
// whoever provides the service fills (often a higher library, through the
// interface a lower one declares) and anyone reads, from any thread.
#pragma once
#include <atomic>

namespace Corvane {

// Tag tells apart two slots of one interface.
template <class I, class Tag = I>
class ServiceSlot {
 public:
  static I* Get() { return s_pService.load(std::memory_order_acquire); }
  // The service, or fallback while none is installed.
  static I* GetOr(I* fallback) {
    I* service = Get();
    return service ? service : fallback;
  }
  // Installs service (not owned); null empties the slot.
  static void Set(I* service) { s_pService.store(service, std::memory_order_release); }
  // Installs service and answers the one it replaced.
  static I* Exchange(I* service) { return s_pService.exchange(service, std::memory_order_acq_rel); }
  // Empties the slot if it still holds service (and says so): a provider going
  // away never removes the one that replaced it.
  static bool Clear(I* service) {
    return s_pService.compare_exchange_strong(service, nullptr, std::memory_order_acq_rel);
  }

 private:
  static inline std::atomic<I*> s_pService{nullptr};
};

}  // namespace Corvane
