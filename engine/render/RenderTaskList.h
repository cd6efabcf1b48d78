// The render tasks of the frame: each runs on a thread of its own, started
// by Signal and waited for by Wait, in step with the frame.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Corvane {

class IRendererTask;

class RenderTaskList {
 public:
  bool Start(IRendererTask* task);
  void Stop(IRendererTask* task);
  void StopAll();
  void Signal();
  void Wait();
  size_t GetCount() const { return m_aTasks.size(); }
  uint64_t GetWakes() const;

 private:
  std::vector<IRendererTask*> m_aTasks;
};

}  // namespace Corvane
