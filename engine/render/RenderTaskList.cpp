#include "engine/render/RenderTaskList.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "engine/foundation/Log.h"
#include "engine/render/RendererTask.h"
#include "platform/os/Thread.h"

namespace Corvane {

namespace {

// The thread ends only once Stop has closed the start event: it must not
// delete the task while Stop still uses it.
void RenderTaskThread(IRendererTask* task) {
  while (task->m_StartEvent.Wait()) {
    task->Run();
    task->m_DoneEvent.Signal();
  }
  delete task;
}

}  // namespace

bool RenderTaskList::Start(IRendererTask* task) {
  if (!task) return false;
  if (std::find(m_aTasks.begin(), m_aTasks.end(), task) != m_aTasks.end()) return true;
  try {
    std::thread thread = Platform::StartThread("render task", &RenderTaskThread, task);
    task->m_ThreadId = thread.get_id();
    thread.detach();
  } catch (const std::exception& error) {
    // A task without a thread must not be listed: the frame would wait for it forever.
    CV_LOG(LOG_ERROR, "Corvane::Renderer::StartRenderTask(511)->ERROR: %s", "Cannot start the task's thread: %s",
           error.what());
    return false;
  }
  task->m_bSignalled = false;
  m_aTasks.push_back(task);
  return true;
}

void RenderTaskList::Stop(IRendererTask* task) {
  auto it = std::find(m_aTasks.begin(), m_aTasks.end(), task);
  if (it == m_aTasks.end()) return;
  m_aTasks.erase(it);
  task->m_StartEvent.Close();
}

void RenderTaskList::StopAll() {
  std::vector<IRendererTask*> tasks = m_aTasks;
  for (IRendererTask* task : tasks) Stop(task);
  m_aTasks.clear();
}

void RenderTaskList::Signal() {
  for (IRendererTask* task : m_aTasks) {
    if (!task->HasWork()) continue;
    task->m_bSignalled = true;
    ++task->m_uWakes;
    task->m_StartEvent.Signal();
  }
}

uint64_t RenderTaskList::GetWakes() const {
  uint64_t wakes = 0;
  for (const IRendererTask* task : m_aTasks) wakes += task->m_uWakes;
  return wakes;
}

void RenderTaskList::Wait() {
  // Only tasks signalled this frame are waited for: a task listed after the
  // signal did not start and would never report done.
  for (IRendererTask* task : m_aTasks) {
    if (!task->m_bSignalled) continue;
    task->m_DoneEvent.Wait();
    task->m_bSignalled = false;
  }
}

}  // namespace Corvane
