// The renderer's life cycle and frame: render tasks, the notify queue,
// device resources, resolution checks and the default frame.
#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Timer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/GameRenderHost.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/MapRenderHost.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/RendererTask.h"
#include "engine/render/SceneRenderView.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/resources/Notify.h"
#include "platform/os/Os.h"

namespace Corvane {

namespace {

constexpr uint32_t WM_ENTERSIZEMOVE = 561;
constexpr uint32_t WM_EXITSIZEMOVE = 562;

// Ordered by width, then height, with equal sizes merged into one entry. GetResolutions fills it
// on first use, and its last entry is the widest mode.
std::set<std::pair<uint16_t, uint16_t>> s_aDisplayModes;
float s_fDisplayAspect = 1.0f;

}  // namespace

// ---- events ----

void RenderEvent::Signal() {
  // The flag remembers the signal, so one sent before the other thread reaches Wait is not lost.
  // Several signals before a Wait count as one.
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bSignalled = true;
  m_Cond.notify_one();
}

bool RenderEvent::Wait() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  // The predicate covers spurious wake-ups and a signal or close that came before the wait.
  m_Cond.wait(lock, [this] { return m_bSignalled || m_bClosed; });
  // Closing wins over a pending signal, and false tells the waiter to stop. Reset leaves m_bClosed
  // alone, so later waits return false at once as well.
  if (m_bClosed) return false;
  // Consumes the signal, so each one lets a single Wait through.
  m_bSignalled = false;
  return true;
}

void RenderEvent::Close() {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_bClosed = true;
  m_Cond.notify_one();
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
  // A null output only fills the shared mode list and the display aspect.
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
  // The renderer starts suspended and without a device; CreateDevice lifts both once the window
  // exists. Until then Update still runs the render tasks but draws nothing.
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
  // The hook keeps this renderer as its user pointer, so Uninit has to remove it before the object
  // goes away.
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
  // The level map draws through a part in the default scene.
  SetMapRenderHost(&MapRenderHost::Instance());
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
  m_Tasks.StopAll();
  if (Application* app = Application::Get()) app->RemoveWindowHook(&Renderer::OnWindowMessage, this);
  ReleaseRenderScript();
  m_bInitialised = false;
  // The view and the map host are process-wide, so they are taken down only if they are still the
  // ones installed by onAllPluginsInit; a replacement set by someone else stays.
  if (GetRenderView() == &SceneRenderView::Instance()) SetRenderView(nullptr);
  if (ServiceSlot<IMapRenderHost>::Clear(&MapRenderHost::Instance())) MapRenderHost::Instance().Clear();
  if (m_pDefaultScene) {
    // Both pointers usually name the same scene. The current one is dropped before Delete so that
    // it does not dangle; a different current scene is left alone.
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
  // Every path out of Update after this signal must reach WaitRenderTasks, which is why the
  // suspended branch waits before it returns.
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
    // Reached only when not suspended, so the running time stands still while the window is
    // minimised. It does advance without a device.
    if (Application* app = Application::Get()) m_uRunningTime += static_cast<uint64_t>(app->GetTimeMicroseconds());
    if (m_bDeviceReady) {
      // Once a quit is asked no frame is seen again: none is drawn (a frame of a
      // scene still loading can take seconds of pipeline compiles).
      Application* app = Application::Get();
      const bool quitting = Platform::QuitRequested() || (app && app->IsQuitting());
      // The default frame is the fallback: it is drawn when no render script is held, the script
      // is not loaded yet, or running it returns false. Notifies are executed afterwards in each
      // case, even while quitting.
      if (!quitting && !RunRenderScript()) RenderFrame();
      ExecuteNotifies(false);
    }
  }
  m_bInFrame = false;
  WaitRenderTasks();
}

void Renderer::RenderFrame() {
  // Targets are bound before the clears, since the clears act on what is bound, and the level is
  // culled before the scene draws. The scene is rendered twice, with m_iMask 1 and then 2, and the
  // GUI goes on top. The mask is left at 2 on return.
  IRenderView* view = GetRenderView();
  if (m_pDefaultScene) m_pDefaultScene->SetCamera(view ? view->GetActiveCamera() : nullptr);
  SetRenderTarget(DefaultTarget(), 0, 0);
  SetDepthTarget(DefaultTarget(), 0);
  ClearTarget(0);
  ClearDepthStencil(true, true);
  if (IGameRenderHost* game = GetGameRenderHost()) game->CullLevel(SceneRenderView::FindActiveCamera());
  m_iMask = 1;
  if (m_pDefaultScene) m_pDefaultScene->Render();
  m_iMask = 2;
  if (m_pDefaultScene) m_pDefaultScene->Render();
  if (m_pGuiDrawer) m_pGuiDrawer->DrawGUI();
}

// ---- device ----

void Renderer::OnDeviceCreated() {
  // Asks for the highest model and lets the setter clamp it to the device's, replacing any limit
  // set earlier. The capability record must be filled before this call: with its initial zeros the
  // clamp would give 0.
  Variant highest(int32_t(255));
  SetMaxShaderModelCB(&highest, 0);
  m_bDeviceReady = true;
  ResetStates(true);
}

void Renderer::CreateDevice() {
  if (m_bDeviceReady) return;
  // The window comes first because CheckResolution reads its size. A second call while the device
  // is ready does nothing.
  if (Application* app = Application::Get()) app->CreateMainWindow();
  CheckResolution();
  m_bSuspended = false;
  OnDeviceCreated();
}

void Renderer::DestroyDevice() {
  if (!m_bDeviceReady) return;
  // Works on a copy, so a resource may call RemoveResource from its callback without disturbing
  // the loop or meeting a held lock. m_bDeviceReady stays true until the callbacks are done.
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
    // An empty mode list means nothing could be enumerated, so the size is accepted as it is. The
    // desktop size starts out as the window size, which therefore stands if the platform call
    // writes nothing.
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
  // Only requests the reset. The sizes stored below are the ones after the fallback, so an
  // unsupported 1000x700 replaced by a 1920x1080 desktop is remembered as 1920x1080 and does not
  // raise the request again on the next check.
  if (width != m_uLastWidth || height != m_uLastHeight || antiAliasing != m_uLastAntiAliasing ||
      fullscreen != m_bLastFullscreen)
    m_bResetRequested = true;
  m_uLastWidth = static_cast<uint16_t>(width);
  m_uLastHeight = static_cast<uint16_t>(height);
  m_uLastAntiAliasing = antiAliasing;
  m_bLastFullscreen = fullscreen;
}

void Renderer::GetResolutions(std::set<std::pair<uint16_t, uint16_t>>* out) {
  // Modes are enumerated until the platform reports no more, once per process. If none are found
  // the list stays empty, the aspect keeps its value, and the next call tries again.
  if (s_aDisplayModes.empty()) {
    int32_t width = 0, height = 0;
    for (int32_t mode = 0; Platform::GetDisplayMode(mode, width, height); ++mode)
      s_aDisplayModes.insert({static_cast<uint16_t>(width), static_cast<uint16_t>(height)});
    if (!s_aDisplayModes.empty()) {
      // The widest mode decides the aspect: with 1280x1024 and 1920x1080 in the list it is 1920 /
      // 1080, about 1.78. A zero height is skipped to avoid the division.
      const auto& last = *s_aDisplayModes.rbegin();
      if (last.second) s_fDisplayAspect = float(last.first) / float(last.second);
    }
  }
  if (out && out != &s_aDisplayModes) *out = s_aDisplayModes;
}

float Renderer::GetDisplayAspect() { return s_fDisplayAspect; }

void Renderer::SetDisplayAspect(float aspect) {
  // Zero, negative and NaN values fail this test and leave the old aspect in place.
  if (aspect > 0.0f) s_fDisplayAspect = aspect;
}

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
      // The size is checked before drawing resumes, so a reset made necessary by the drag is
      // already requested when the next update runs.
      self->CheckResolution();
      self->m_bSuspended = false;
      break;
    default:
      break;
  }
  return false;
}

// ---- render tasks ----

bool Renderer::StartRenderTask(IRendererTask* task) { return m_Tasks.Start(task); }
void Renderer::StopRenderTask(IRendererTask* task) { m_Tasks.Stop(task); }
void Renderer::SignalRenderTasks() { m_Tasks.Signal(); }
void Renderer::WaitRenderTasks() { m_Tasks.Wait(); }

// ---- device resources ----

void Renderer::AddResource(IRendererResource* resource) {
  if (!resource) return;
  ScopedLock resourceHold(m_ResourceLock);
  // The list as a whole holds one reference on the renderer and each entry holds another: the
  // first resource adds two, the second one, so three entries hold four. Adding a resource twice
  // changes nothing.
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
  // The lock is given up before the references, because the last Release may destroy the renderer
  // and the lock with it. Hence the local flags: no member is read after this point.
  resourceHold.Release();
  if (found) Release();
  if (emptied) Release();
}

std::vector<IRendererResource*> Renderer::CopyResources() {
  ScopedLock resourceHold(m_ResourceLock);
  // The copy holds bare pointers and takes no reference on the resources.
  return m_aResources;
}

size_t Renderer::GetResourceCount() {
  ScopedLock resourceHold(m_ResourceLock);
  return m_aResources.size();
}

// ---- notify queue ----

void Renderer::QueueNotify(INotify* notify, bool background) { m_Notifies.Queue(notify, background); }
bool Renderer::PromoteNotify(const std::function<bool(const INotify*)>& match) { return m_Notifies.Promote(match); }
std::vector<INotify*> Renderer::TakeBackgroundNotifies(const std::function<bool(const INotify*)>& match) {
  return m_Notifies.TakeBackground(match);
}
size_t Renderer::GetNotifyCount() { return m_Notifies.GetCount(); }
void Renderer::ExecuteNotifies(bool all) { m_Notifies.Execute(all, m_iNotifyBudgetUs); }

}  // namespace Corvane
