/*
 * Runs the program's main object: it owns the one window and the frame timer and exposes time,
 * full screen, anti-aliasing and the cursor to the property and function system. Init records the
 * main thread and starts the clock, onAllPluginsInit then brings up the renderer's device or a
 * bare window, and Update pumps messages before it advances the timer. Window messages reach the
 * object through WindowProc and pass along a list of hooks sorted by priority. The full-screen
 * flag and the remembered window size are shared by creation, mode changes and size queries, so
 * they must change together.
 */
#include "engine/foundation/Application.h"

#include <algorithm>

#include "engine/foundation/Engine.h"
#include "engine/foundation/InputSources.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/RendererDevice.h"
#include "engine/foundation/ServiceSlot.h"
#include "platform/os/Os.h"

namespace Corvane {

// The two constants are declared separately but must stay equal; the build stops if one changes
// alone.
static_assert(EXIT_DISPLAY_LOST == Platform::DISPLAY_LOST_EXIT_STATUS);

namespace {
constexpr int32_t FULLSCREEN_WIDTH = 1280;
constexpr int32_t FULLSCREEN_HEIGHT = 720;
Application::PluginCreator s_pfnEditorCameraCreator = nullptr;
Application::IconReader s_pfnIconReader = nullptr;
// In microseconds; 0 leaves the timer's measured step in force.
int64_t s_iFixedFrameStep = 0;
}  // namespace

Application* Application::Get() { return ServiceSlot<Application>::Get(); }

// Null both when there is no node of that name and when the node lacks the interface, so callers
// test the result on each use.
IRendererDevice* FindRendererDevice() { return dynamic_cast<IRendererDevice*>(GetPluginNodeByName("Renderer")); }
IKeyStateSource* FindKeyStateSource() { return dynamic_cast<IKeyStateSource*>(GetPluginNodeByName("Input")); }

bool IsMainThread() {
  Application* app = Application::Get();
  return app && app->GetMainThreadId() == Platform::GetCurrentThreadId();
}

// Before an Application exists there is no recorded thread to compare with, so any caller counts
// as the main thread here, while IsMainThread answers false.
bool ActsAsMainThread() { return !Application::Get() || IsMainThread(); }

Application::Application() { ServiceSlot<Application>::Set(this); }

Application::~Application() {
  // Uninit nulls the pointer after destroying the window, so this acts only when a window is still
  // left.
  if (m_pWindow) Platform::DestroyAppWindow(m_pWindow);
  ServiceSlot<Application>::Clear(this);
}

void Application::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("()", "GetDT", "FLOAT", 0, MakeHandler(&Application::GetDTFN)));
  RegisterFunction(typeName, FunctionInfo("()", "GetTime", "FLOAT", 0, MakeHandler(&Application::GetTimeFN)));
  RegisterFunction(typeName,
                   FunctionInfo("(FLOAT)", "SetTimeFactor", "VOID", 1, MakeHandler(&Application::SetTimeFactorFN)));
  RegisterFunction(typeName,
                   FunctionInfo("()", "GetTimeFactor", "FLOAT", 0, MakeHandler(&Application::GetTimeFactorFN)));
  RegisterFunction(typeName, FunctionInfo("(BOOL)", "SetCursor", "NULL", 1, MakeHandler(&Application::SetCursorFN)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Fullscreen", CV_OFFSET(m_bFullscreen), 1,
                                          MakeSetter(&Application::SetFullscreenCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "AntiAliasing", CV_OFFSET(m_iAntiAliasing), 1,
                                          MakeSetter(&Application::SetAntiAliasingCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "LowMemoryProfile", CV_OFFSET(m_bLowMemoryProfile), 1));
  // The defaults are written straight to the fields, so the setters and their CheckResolution
  // calls do not run for them.
  m_bFullscreen = false;
  m_iAntiAliasing = 2;
  m_bLowMemoryProfile = false;
}

void Application::SetEditorCameraCreator(PluginCreator creator) { s_pfnEditorCameraCreator = creator; }

void Application::SetIconReader(IconReader reader) { s_pfnIconReader = reader; }
void Application::SetFixedFrameStep(int64_t microseconds) { s_iFixedFrameStep = microseconds > 0 ? microseconds : 0; }

void Application::onCreate() {
  SetPriority(10);
  // The creator is optional and is read only here, so it has to be set before this object's
  // onCreate.
  if (s_pfnEditorCameraCreator) s_pfnEditorCameraCreator(this);
}

void Application::Init() {
  if (m_bInitialised) return;
  m_uProcessorCount = 1;
  m_uProcessorCount = static_cast<uint16_t>(Platform::GetProcessorCount());
  // IsMainThread compares against this id, so Init must run on the thread that is to count as the
  // main one.
  m_uMainThread = Platform::GetCurrentThreadId();
  PluginNode::Init();
  m_pTimer = std::make_unique<Timer>();
  m_pTimer->Reset();
  // The first frame's tick step is measured from here, not from 0.
  m_uLastTick = Platform::GetTickCount();
}

void Application::onAllPluginsInit() {
  if (IRendererDevice* renderer = FindRendererDevice())
    renderer->CreateDevice();
  else
    CreateMainWindow();
}

void Application::Update() {
  if (m_pWindow) Platform::PumpMessages(m_pWindow);
  if (Platform::QuitRequested()) Quit();

  const uint64_t tick = Platform::GetTickCount();
  m_uTickStep = tick - m_uLastTick;
  m_uLastTick = Platform::GetTickCount();

  if (IKeyStateSource* input = FindKeyStateSource()) {
    const uint8_t* keys = input->GetKeyStates();
    // Alt must be held while Return is newly pressed.
    if (keys && (keys[Platform::VK_MENU] & KEY_HELD) && (keys[Platform::VK_RETURN] & KEY_PRESSED)) {
      SetFullscreenValue(!m_bFullscreen);
      Platform::Sleep(200);
    }
  }
  // With a single processor, giving up a millisecond each frame lets other threads run.
  if (m_uProcessorCount == 1) Platform::Sleep(1);
  if (m_pTimer) {
    m_pTimer->Update();
    // The fixed step goes in after the timer's own update, so that it replaces the delta just
    // measured.
    if (s_iFixedFrameStep) m_pTimer->SetDeltaForTest(s_iFixedFrameStep);
  }
}

void Application::Uninit() {
  m_pTimer.reset();
  // The device is destroyed while the window still exists, since a renderer may still refer to the
  // window during its teardown.
  if (IRendererDevice* renderer = FindRendererDevice()) renderer->DestroyDevice();
  if (m_pWindow) {
    Platform::DestroyAppWindow(m_pWindow);
    m_pWindow = nullptr;
  }
  m_bInitialised = false;
}

void Application::GetWindowSize(int32_t& width, int32_t& height) const {
  // Full screen reports the fixed 1280x720, whatever the window's client area measures. Otherwise
  // the live client size wins, and the remembered size serves when there is no window or the query
  // fails.
  if (m_bFullscreen) {
    width = FULLSCREEN_WIDTH;
    height = FULLSCREEN_HEIGHT;
    return;
  }
  if (m_pWindow && Platform::GetClientSize(m_pWindow, width, height)) return;
  width = m_uWindowWidth;
  height = m_uWindowHeight;
}

void Application::SetStartWindowSize(int32_t width, int32_t height) {
  // The size is kept in 16 bits, hence the limit of 65535. Once a window exists the call is
  // ignored, because ApplyWindowMode then maintains the size.
  if (m_pWindow || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return;
  m_uWindowWidth = static_cast<uint16_t>(width);
  m_uWindowHeight = static_cast<uint16_t>(height);
}

// Gives the last frame's step, not a running time, scaled by the time factor. A factor of 1
// returns the integer untouched, avoiding rounding; a step of 16000 at factor 0.5 gives about
// 8000, and factor 0 gives 0.
int64_t Application::GetTimeMicroseconds() const {
  const int64_t step = m_pTimer ? m_pTimer->GetDelta() : 0;
  const float factor = GetTimeFactor();
  if (factor == 1.0f) return step;
  return static_cast<int64_t>(static_cast<double>(step) * 0.000001 * factor * 1000000.0);
}

void Application::CreateMainWindow() {
  if (m_pWindow) {
    // One window for the whole run: a re-creation restyles it.
    ApplyWindowMode(0, 0);
    return;
  }
  // A lost X server ends the program at once: the repeat counts go out first.
  Platform::SetDisplayLostHook(&FlushLogRepeats);
  if (!Platform::InitVideo()) {
    CV_LOG(LOG_ERROR, "Corvane::Application::CreateMainWindow(214)->ERROR: %s", "%s", "No video driver available");
    return;
  }
  int32_t width, height;
  GetWindowSize(width, height);
  Platform::WindowDesc desc;
  desc.title = GetWindowTitle();
  desc.width = width;
  desc.height = height;
  desc.fullscreen = m_bFullscreen;
  desc.resizable = m_bResizable;
  m_pWindow = Platform::CreateAppWindow(desc, &Application::WindowProc, this);
  if (!m_pWindow) {
    CV_LOG(LOG_ERROR, "Corvane::Application::CreateMainWindow(228)->ERROR: %s", "%s", "Window creation failed");
    return;
  }
  // In full screen the size is the fixed one, and storing it would lose the windowed size needed
  // on leaving full screen.
  if (!m_bFullscreen) {
    m_uWindowWidth = static_cast<uint16_t>(width);
    m_uWindowHeight = static_cast<uint16_t>(height);
  }
  ApplyIcon();
}

bool Application::ApplyIcon() {
  const char* name = GetIcon();
  if (!m_pWindow || !name || !name[0]) return false;
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  // The pixel count must match the dimensions exactly before the raw pointer is handed on.
  // Widening to size_t first keeps the product from wrapping at 32 bits where size_t is larger.
  if (!s_pfnIconReader || !s_pfnIconReader(name, width, height, pixels) ||
      pixels.size() != size_t(width) * height) {
    CV_LOG(LOG_ERROR, "Corvane::Application::ApplyIcon->ERROR: %s", "The window icon \"%s\" cannot be read", name);
    return false;
  }
  if (!Platform::SetWindowIcon(m_pWindow, width, height, pixels.data())) {
    CV_LOG(LOG_ERROR, "Corvane::Application::ApplyIcon->ERROR: %s", "The window icon \"%s\" (%ux%u) was refused",
           name, width, height);
    return false;
  }
  return true;
}

void Application::ApplyWindowMode(int32_t width, int32_t height) {
  if (!m_pWindow) return;
  // A size of 0 by 0 means keep the current client size. Full screen ignores the passed size and
  // takes the one from GetWindowSize.
  if (width == 0 && height == 0) Platform::GetClientSize(m_pWindow, width, height);
  if (m_bFullscreen) {
    int32_t w, h;
    GetWindowSize(w, h);
    Platform::ApplyWindowMode(m_pWindow, true, w, h, m_bResizable);
  } else {
    Platform::ApplyWindowMode(m_pWindow, false, width, height, m_bResizable);
    // Remember the client size, so that leaving full screen restores it exactly.
    m_uWindowWidth = static_cast<uint16_t>(width);
    m_uWindowHeight = static_cast<uint16_t>(height);
  }
}

void Application::RestoreMainWindow() {
  if (m_pWindow) Platform::RestoreWindow(m_pWindow);
}

void Application::SetFullscreenCB(const Variant* value, uint32_t element) {
  const bool fullscreen = value ? value->ToBool() : false;
  if (fullscreen == m_bFullscreen) return;
  // The flag changes first because ApplyWindowMode and GetWindowSize read it. Leaving full screen
  // passes the remembered size explicitly, as 0 by 0 would pick up the full-screen client size
  // instead. A null value counts as false.
  m_bFullscreen = fullscreen;
  if (fullscreen)
    ApplyWindowMode(0, 0);
  else
    ApplyWindowMode(m_uWindowWidth, m_uWindowHeight);
  if (IRendererDevice* renderer = FindRendererDevice()) renderer->CheckResolution();
}

void Application::SetAntiAliasingCB(const Variant* value, uint32_t element) {
  int32_t level = value ? value->ToInt() : 0;
  if (level == m_iAntiAliasing) return;
  // The level is held to 1 to 16 and then rounded down to a power of two: 6 gives 4, 0 gives 1 and
  // 16 stays 16.
  level = std::clamp(level, 1, 16);
  int32_t pow2 = 1;
  while (pow2 * 2 <= level) pow2 *= 2;
  m_iAntiAliasing = pow2;
  if (IRendererDevice* renderer = FindRendererDevice()) renderer->CheckResolution();
}

void Application::SetFullscreenValue(bool fullscreen) {
  // Goes through the property setter, so the keyboard toggle has the same effects as setting the
  // property.
  Variant value(fullscreen);
  SetFullscreenCB(&value, 0);
}

void Application::AddWindowHook(int32_t priority, WindowHook hook, void* user) {
  // A hook is identified by function and user pointer together; adding the same pair again changes
  // nothing, not even its priority.
  for (const HookEntry& e : m_aHooks)
    if (e.pHook == hook && e.pUser == user) return;
  HookEntry entry{priority, hook, user};
  // Lower numbers run first, and upper_bound places a new hook after those of equal priority: with
  // 10 and 20 present, another 10 goes between them.
  auto at = std::upper_bound(m_aHooks.begin(), m_aHooks.end(), entry,
                             [](const HookEntry& a, const HookEntry& b) { return a.iPriority < b.iPriority; });
  m_aHooks.insert(at, entry);
}

void Application::RemoveWindowHook(WindowHook hook, void* user) {
  m_aHooks.erase(std::remove_if(m_aHooks.begin(), m_aHooks.end(),
                                [&](const HookEntry& e) { return e.pHook == hook && e.pUser == user; }),
                 m_aHooks.end());
}

void Application::HandleWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  // The first hook that returns true keeps the message from later hooks, but the close and cursor
  // handling below still happens. Hooks must not add or remove hooks while this loop runs, since
  // that would invalidate its iterators.
  for (const HookEntry& e : m_aHooks)
    if (e.pHook(m_pWindow, message, wparam, lparam, e.pUser)) break;
  if (message == Platform::WM_CLOSE) Quit();
  if (message == Platform::WM_SETCURSOR) Platform::SetCursorVisible(m_bCursorVisible);
}

void Application::WindowProc(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                             void* user) {
  // The user pointer is the Application that CreateMainWindow passed in when it created the
  // window.
  Application* app = static_cast<Application*>(user);
  if (app) app->HandleWindowMessage(message, wparam, lparam);
}

Variant* Application::GetDTFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(static_cast<float>(static_cast<double>(GetTimeMicroseconds()) * 1e-6));
  return result;
}

Variant* Application::GetTimeFN(Variant* result, uint32_t argc, Variant* argv) {
  // Unlike GetDT, this does not apply the time factor here; it gives the timer's elapsed
  // microseconds as seconds, or 0 without a timer.
  const int64_t elapsed = m_pTimer ? m_pTimer->GetElapsed() : 0;
  *result = Variant(static_cast<float>(static_cast<double>(elapsed) * 1e-6));
  return result;
}

Variant* Application::SetTimeFactorFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 1) SetTimeFactor(argv[0].ToFloat());
  result->Clear();
  return result;
}

Variant* Application::GetTimeFactorFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(GetTimeFactor());
  return result;
}

void Application::SetCursorVisible(bool visible) {
  // The wish is stored even without a window, and WM_SETCURSOR applies it again later.
  m_bCursorVisible = visible;
  if (m_pWindow) Platform::SetCursorVisible(visible);
}

Variant* Application::SetCursorFN(Variant* result, uint32_t argc, Variant* argv) {
  // Called without an argument, it shows the cursor.
  SetCursorVisible(argc >= 1 ? argv[0].ToBool() : true);
  *result = Variant(int32_t(0));
  return result;
}

}  // namespace Corvane
