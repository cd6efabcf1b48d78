// Thread start-up: every thread the engine starts goes through StartThread,
// which gives the new thread its own alternate signal stack (so that a stack
// overflow on it still reaches the crash handler) and a name (seen in crash
// dumps and debuggers) before it runs its body.
#pragma once
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace Platform {

// Gives the calling thread an alternate signal stack, freed when the thread
// ends. True when the thread has one afterwards (its own from before, a
// sanitizer's, or this one).
bool PrepareThreadAltStack();

// Names the calling thread (cut to the 15 characters the system keeps).
void SetThreadName(const char* name);

// What a thread started by StartThread runs first, on the new thread.
void EnterThread(const char* name);

// As std::thread(f, args...), after EnterThread(name) on the new thread.
// Throws what std::thread throws when no thread can be made.
template <class F, class... Args>
std::thread StartThread(const char* name, F&& f, Args&&... args) {
  return std::thread(
      [label = std::string(name ? name : ""),
       body = std::bind_front(std::forward<F>(f), std::forward<Args>(args)...)]() mutable {
        EnterThread(label.c_str());
        std::invoke(body);
      });
}

}  // namespace Platform
