// Objects the renderer serves besides drawing: device resources, told about
// device loss, reset, resize and destruction, and render tasks, which run
// once per frame on threads of their own in step with the frame.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Corvane {

class IRendererResource {
 public:
  virtual ~IRendererResource() = default;
  virtual void OnDeviceLost() = 0;
  virtual void OnDeviceReset() = 0;
  virtual void OnDeviceResized() = 0;
  virtual void OnDeviceDestroyed() = 0;
};

// An auto-reset event: Wait returns true once per Signal, and false at once
// when the event is closed (the waiter then owns what holds the event).
class RenderEvent {
 public:
  void Signal();
  bool Wait();
  void Close();
  void Reset();
  bool IsSignalled();

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Cond;
  bool m_bSignalled = false;
  bool m_bClosed = false;
};

// A task with its own thread: Run does one frame's work. The thread deletes
// the task when it ends (after StopRenderTask).
class IRendererTask {
 public:
  IRendererTask() = default;
  virtual ~IRendererTask() = default;
  IRendererTask(const IRendererTask&) = delete;
  IRendererTask& operator=(const IRendererTask&) = delete;

  virtual void Run() = 0;
  // Asked on the main thread before the frame's signal: a task with nothing
  // to do this frame is neither woken nor waited for.
  virtual bool HasWork() { return true; }

  RenderEvent m_StartEvent;
  RenderEvent m_DoneEvent;
  std::thread::id m_ThreadId;
  // Set by the renderer's signal and cleared by its wait: only signalled
  // tasks are waited for.
  bool m_bSignalled = false;
  // The frames the renderer woke the task in (main thread).
  uint64_t m_uWakes = 0;
};

}  // namespace Corvane
