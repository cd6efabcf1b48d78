// The renderer's life cycle and frame: render tasks, the notify queue,
// device resources, resolution checks and the default frame.
#include <algorithm>
#include <exception>
#include <thread>
#include <unordered_set>

#include "engine/foundation/Application.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Timer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/RendererTask.h"
#include "engine/render/SceneRenderView.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/resources/Notify.h"
#include "platform/os/Thread.h"

namespace Corvane {

namespace {

constexpr uint32_t WM_ENTERSIZEMOVE = 561;
constexpr uint32_t WM_EXITSIZEMOVE = 562;

std::set<std::pair<uint16_t, uint16_t>> s_aDisplayModes;
float s_fDisplayAspect = 1.0f;

void RenderTaskThread(IRendererTask* task) {
  while (task->m_bRunning.load()) {
    task->m_StartEvent.Wait();
    if (task->m_bRunning.load()) task->Run();
    task->m_DoneEvent.Signal();
  }
  delete task;
}

}  // namespace

// ---- events ----

void RenderEvent::Signal() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bSignalled = true;
  m_Cond.notify_one();
}

void RenderEvent::Wait() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Cond.wait(lock, [this] { return m_bSignalled; });
  m_bSignalled = false;
}

void RenderEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bSignalled = false;
}

bool RenderEvent::IsSignalled() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_bSignalled;
}

// ---- life cycle ----

void Renderer::onCreate() {
  GetResolutions(nullptr);
  m_pCaps = std::make_unique<RendererCaps>();
  m_pFixedFunction = std::make_unique<RendererFixedFunction>();
  SetPriority(-1);
  VertexFormats::RegisterStartupFormats();
  RegisterPlugin<ShaderManager>(this);
  RegisterPlugin<ImmediateRenderer>(this);
}

void Renderer::Init() {
  ServiceSlot<Renderer>::Set(this);
  if (!m_bInitialised) {
    RegisterRenderPass("Default");
    RegisterRenderPass("Transparent");
    RegisterRenderPass("Shadowmap");
  }
  m_bDeviceReady = false;
  m_bSuspended = true;
  ResetStates(true);
  m_bInFrame = false;
  m_pBackBufferTarget = nullptr;
  m_pDepthBufferTarget = nullptr;
  m_uRunningTime = 0;
  PluginNode::Init();
}

void Renderer::onAllPluginsInit() {
  if (Application* app = Application::Get()) app->AddWindowHook(0, &Renderer::OnWindowMessage, this);
  CheckResolution();
  RenderScene* scene = GetPlugin<RenderScene>();
  if (!scene) {
    // Without a registered master the renderer still keeps a scene of its own.
    scene = new RenderScene();
    scene->Init();
  }
  m_pDefaultScene = scene;
  m_pCurrentScene = scene;
  // The render scenes draw for the current scene's active camera.
  SetRenderView(&SceneRenderView::Instance());
  ReleaseRenderScript();
}

void Renderer::onPreUninit() {
  m_bSuspended = true;
  // The script manager deletes its scripts next: let go of the render script first.
  ReleaseRenderScript();
}

void Renderer::onAllPluginsUninit() { DestroyDevice(); }

void Renderer::Uninit() {
  FreeRenderPasses();
  std::vector<IRendererTask*> tasks = m_aTasks;
  for (IRendererTask* task : tasks) StopRenderTask(task);
  m_aTasks.clear();
  if (Application* app = Application::Get()) app->RemoveWindowHook(&Renderer::OnWindowMessage, this);
  ReleaseRenderScript();
  m_bInitialised = false;
  if (GetRenderView() == &SceneRenderView::Instance()) SetRenderView(nullptr);
  if (m_pDefaultScene) {
    if (m_pCurrentScene == m_pDefaultScene) m_pCurrentScene = nullptr;
    m_pDefaultScene->Delete();
    m_pDefaultScene = nullptr;
  }
  m_pCaps.reset();
  m_pFixedFunction.reset();
}

// ---- frame ----

void Renderer::Update() {
  if (m_bResolutionCheck) {
    CheckResolution();
    m_bResolutionCheck = false;
  }
  m_bInFrame = true;
  SignalRenderTasks();
  if (JobManager* jobs = JobManager::Get())
    while (jobs->GetPending(1) > 0) std::this_thread::yield();
  if (m_bSuspended) {
    m_bInFrame = false;
    WaitRenderTasks();
    return;
  }
  {
    CV_PROFILE_SCOPE("Corvane::Renderer::Update");
    if (m_pDefaultScene) m_pDefaultScene->Update();
    if (Application* app = Application::Get()) m_uRunningTime += static_cast<uint64_t>(app->GetTimeMicroseconds());
    if (m_bDeviceReady) {
      if (!RunRenderScript()) RenderFrame();
      ExecuteNotifies(false);
    }
  }
  m_bInFrame = false;
  WaitRenderTasks();
}

void Renderer::RenderFrame() {
  IRenderView* view = GetRenderView();
  if (m_pDefaultScene) m_pDefaultScene->SetCamera(view ? view->GetActiveCamera() : nullptr);
  SetRenderTarget(DefaultTarget(), 0, 0);
  SetDepthTarget(DefaultTarget(), 0);
  ClearTarget(0);
  ClearDepthStencil(true, true);
  m_iMask = 1;
  if (m_pDefaultScene) m_pDefaultScene->Render();
  m_iMask = 2;
  if (m_pDefaultScene) m_pDefaultScene->Render();
  if (m_pGuiDrawer) m_pGuiDrawer->DrawGUI();
}

// ---- device ----

void Renderer::OnDeviceCreated() {
  Variant highest(int32_t(255));
  SetMaxShaderModelCB(&highest, 0);
  m_bDeviceReady = true;
  ResetStates(true);
}

void Renderer::CreateDevice() {
  if (m_bDeviceReady) return;
  if (Application* app = Application::Get()) app->CreateMainWindow();
  CheckResolution();
  m_bSuspended = false;
  OnDeviceCreated();
}

void Renderer::DestroyDevice() {
  if (!m_bDeviceReady) return;
  std::vector<IRendererResource*> resources = CopyResources();
  for (IRendererResource* resource : resources) resource->OnDeviceDestroyed();
  m_bDeviceReady = false;
  // The base frame only: with no device ready it draws nothing.
  Renderer::Update();
}

void Renderer::CheckResolution() {
  Application* app = Application::Get();
  if (!app) return;
  int32_t width = 0, height = 0;
  app->GetWindowSize(width, height);
  const bool fullscreen = app->IsFullscreen();
  if (fullscreen) {
    std::set<std::pair<uint16_t, uint16_t>> modes;
    GetResolutions(&modes);
    if (!modes.empty() && !modes.count({static_cast<uint16_t>(width), static_cast<uint16_t>(height)})) {
      int32_t desktopWidth = width, desktopHeight = height;
      Platform::GetDesktopSize(desktopWidth, desktopHeight);
      CV_LOG(LOG_WARNING, "Corvane::Renderer::CheckResolution(458)->Warning: %s",
             "Unsupported resolution %ix%i, switching to %ix%i", width, height, desktopWidth, desktopHeight);
      width = desktopWidth;
      height = desktopHeight;
    }
  }
  const uint8_t antiAliasing = static_cast<uint8_t>(app->GetAntiAliasing() & 0xFF);
  if (width != m_uLastWidth || height != m_uLastHeight || antiAliasing != m_uLastAntiAliasing ||
      fullscreen != m_bLastFullscreen)
    m_bResetRequested = true;
  m_uLastWidth = static_cast<uint16_t>(width);
  m_uLastHeight = static_cast<uint16_t>(height);
  m_uLastAntiAliasing = antiAliasing;
  m_bLastFullscreen = fullscreen;
}

void Renderer::GetResolutions(std::set<std::pair<uint16_t, uint16_t>>* out) {
  if (s_aDisplayModes.empty()) {
    int32_t width = 0, height = 0;
    for (int32_t mode = 0; Platform::GetDisplayMode(mode, width, height); ++mode)
      s_aDisplayModes.insert({static_cast<uint16_t>(width), static_cast<uint16_t>(height)});
    if (!s_aDisplayModes.empty()) {
      const auto& last = *s_aDisplayModes.rbegin();
      if (last.second) s_fDisplayAspect = float(last.first) / float(last.second);
    }
  }
  if (out && out != &s_aDisplayModes) *out = s_aDisplayModes;
}

float Renderer::GetDisplayAspect() { return s_fDisplayAspect; }

bool Renderer::OnWindowMessage(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                               void* user) {
  Renderer* self = static_cast<Renderer*>(user);
  if (!self) return false;
  switch (message) {
    case Platform::WM_SIZE:
      if (wparam == Platform::SIZE_RESTORED || wparam == Platform::SIZE_MAXIMIZED) {
        self->CheckResolution();
        self->m_bSuspended = false;
      } else if (wparam == Platform::SIZE_MINIMIZED) {
        self->RequestDeviceReset();
        self->m_bSuspended = true;
      }
      break;
    case WM_ENTERSIZEMOVE:
      self->m_bSuspended = true;
      break;
    case WM_EXITSIZEMOVE:
      self->CheckResolution();
      self->m_bSuspended = false;
      break;
    default:
      break;
  }
  return false;
}

// ---- render tasks ----

bool Renderer::StartRenderTask(IRendererTask* task) {
  if (!task) return false;
  if (std::find(m_aTasks.begin(), m_aTasks.end(), task) != m_aTasks.end()) return true;
  task->m_bRunning.store(true);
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

void Renderer::StopRenderTask(IRendererTask* task) {
  auto it = std::find(m_aTasks.begin(), m_aTasks.end(), task);
  if (it == m_aTasks.end()) return;
  m_aTasks.erase(it);
  task->m_bRunning.store(false);
  task->m_StartEvent.Signal();
}

void Renderer::SignalRenderTasks() {
  for (IRendererTask* task : m_aTasks) {
    task->m_bSignalled = true;
    task->m_StartEvent.Signal();
  }
}

void Renderer::WaitRenderTasks() {
  // Only tasks signalled this frame are waited for: a task listed after the
  // signal did not start and would never report done.
  for (IRendererTask* task : m_aTasks) {
    if (!task->m_bSignalled) continue;
    task->m_DoneEvent.Wait();
    task->m_bSignalled = false;
  }
}

// ---- device resources ----

void Renderer::AddResource(IRendererResource* resource) {
  if (!resource) return;
  ScopedLock resourceHold(m_ResourceLock);
  if (m_aResources.empty()) AddRef();
  if (std::find(m_aResources.begin(), m_aResources.end(), resource) == m_aResources.end()) {
    AddRef();
    m_aResources.push_back(resource);
  }
}

void Renderer::RemoveResource(IRendererResource* resource) {
  bool emptied = false;
  bool found = false;
  ScopedLock resourceHold(m_ResourceLock);
  auto it = std::find(m_aResources.begin(), m_aResources.end(), resource);
  if (it != m_aResources.end()) {
    m_aResources.erase(it);
    found = true;
    emptied = m_aResources.empty();
  }
  resourceHold.Release();
  if (found) Release();
  if (emptied) Release();
}

std::vector<IRendererResource*> Renderer::CopyResources() {
  ScopedLock resourceHold(m_ResourceLock);
  return m_aResources;
}

size_t Renderer::GetResourceCount() {
  ScopedLock resourceHold(m_ResourceLock);
  return m_aResources.size();
}

// ---- notify queue ----

void Renderer::QueueNotify(INotify* notify) {
  if (!notify) return;
  ScopedLock notifyHold(m_NotifyLock);
  m_aNotifies.push_back(notify);
  m_iNotifyCount.fetch_add(1);
}

size_t Renderer::GetNotifyCount() { return static_cast<size_t>(m_iNotifyCount.load()); }

void Renderer::ExecuteNotifies(bool all) {
  if (m_iNotifyCount.load() == 0) return;
  Timer timer;
  ScopedLock notifyHold(m_NotifyLock);
  for (;;) {
    // The notifies queued so far; those queued while they run (the lock is
    // recursive for its holder) wait in m_aNotifies for the next round.
    std::deque<INotify*> batch;
    batch.swap(m_aNotifies);
    size_t ran = 0;
    bool outOfTime = false;
    while (ran < batch.size()) {
      INotify* notify = batch[ran++];
      m_iNotifyCount.fetch_sub(1);
      notify->Notify(0);
      if (!all && timer.QueryElapsed() >= NOTIFY_BUDGET_US) {
        outOfTime = true;
        break;
      }
    }
    if (outOfTime) {
      // What did not run goes back in front of what was queued meanwhile.
      m_aNotifies.insert(m_aNotifies.begin(), batch.begin() + static_cast<std::ptrdiff_t>(ran), batch.end());
      break;
    }
    if (m_aNotifies.empty()) break;
    if (all) {
      // Every notify left only queued itself again (a buffer still mapped by
      // another thread, say): running them again cannot make progress now.
      std::unordered_set<INotify*> ranSet(batch.begin(), batch.end());
      bool progress = false;
      for (INotify* queued : m_aNotifies)
        if (!ranSet.count(queued)) progress = true;
      if (!progress) break;
    }
  }
}

}  // namespace Corvane
