// The application plug-in: owns the main window, pumps its messages once per
// frame, measures the frame step, applies the time factor, switches full
// screen (also on Alt+Enter) and holds the quit flag that ends the main loop.
#pragma once
#include <atomic>
#include <memory>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Timer.h"
#include "platform/window/Window.h"

namespace Corvane {

class Application : public PluginNode {
  CV_CLASS(Application, PluginNode)
  CV_TYPE_NAME("Application")
  CV_SINGLETON()

 public:
  using WindowHook = bool (*)(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                              void* user);

  Application();
  ~Application() override;

  const char* GetClassName() const override { return "ApplicationBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void onAllPluginsInit() override;
  void Init() override;
  void Update() override;
  void Uninit() override;

  virtual bool IsQuitting() const { return m_bQuit.load(); }
  virtual void Quit() { m_bQuit.store(true); }
  virtual void GetWindowSize(int32_t& width, int32_t& height) const;
  virtual bool IsFullscreen() const { return m_bFullscreen; }
  // The file of the window's icon picture in the data folder; none by default.
  virtual const char* GetIcon() const { return nullptr; }
  virtual const char* GetWindowTitle() const { return "Corvane"; }

  // The process-wide application (set by the constructor).
  static Application* Get();

  // The editor camera lives in a higher library: its creator is installed
  // here, and onCreate files the editor camera master under the application.
  using PluginCreator = PluginNode* (*)(PluginNode* parent);
  static void SetEditorCameraCreator(PluginCreator creator);
  // Pictures are read in a higher library: its reader of the icon file
  // (packed 0xAARRGGBB pixels, rows from the top) is installed here.
  using IconReader = bool (*)(const char* name, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels);
  static void SetIconReader(IconReader reader);
  // A fixed frame step in microseconds instead of the measured one (0: measured);
  // for runs that must step the same on every machine.
  static void SetFixedFrameStep(int64_t microseconds);

  // The frame step in microseconds with the time factor applied.
  int64_t GetTimeMicroseconds() const;
  float GetTimeFactor() const { return m_fTimeFactor.load(std::memory_order_relaxed); }
  void SetTimeFactor(float factor) { m_fTimeFactor.store(factor, std::memory_order_relaxed); }
  Timer* GetTimer() const { return m_pTimer.get(); }
  uint64_t GetTickStep() const { return m_uTickStep; }

  void CreateMainWindow();
  // The client size the main window opens with (800 x 600 unless set); no
  // effect once the window is made.
  void SetStartWindowSize(int32_t width, int32_t height);
  // Gives the main window the picture of GetIcon; false (logged) when it cannot.
  bool ApplyIcon();
  void ApplyWindowMode(int32_t width, int32_t height);
  // Brings the main window back from minimised or hidden and shows it.
  void RestoreMainWindow();
  Platform::WindowHandle GetWindow() const { return m_pWindow; }

  void SetFullscreenCB(const Variant* value, uint32_t element);
  void SetAntiAliasingCB(const Variant* value, uint32_t element);
  void SetFullscreenValue(bool fullscreen);
  int32_t GetAntiAliasing() const { return m_iAntiAliasing; }
  bool IsLowMemoryProfile() const { return m_bLowMemoryProfile; }
  void SetLowMemoryProfile(bool on) { m_bLowMemoryProfile = on; }
  bool IsCursorVisible() const { return m_bCursorVisible; }
  // The arrow cursor over the window, or none.
  void SetCursorVisible(bool visible);
  bool IsResizable() const { return m_bResizable; }
  uint32_t GetMainThreadId() const { return m_uMainThread; }
  uint16_t GetProcessorCount() const { return m_uProcessorCount; }
  void SetProcessorCountForTest(uint16_t n) { m_uProcessorCount = n; }

  // Hooks see every window message first, in ascending priority; the first
  // that returns true stops the offer.
  void AddWindowHook(int32_t priority, WindowHook hook, void* user);
  void RemoveWindowHook(WindowHook hook, void* user);
  // Runs one window message through the hooks and the window procedure.
  void HandleWindowMessage(uint32_t message, uintptr_t wparam, intptr_t lparam);

  // Script methods.
  Variant* GetDTFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetTimeFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetTimeFactorFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetTimeFactorFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetCursorFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  bool m_bResizable = true;

 private:
  struct HookEntry {
    int32_t iPriority;
    WindowHook pHook;
    void* pUser;
  };
  static void WindowProc(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                         void* user);

  bool m_bFullscreen = false;
  int32_t m_iAntiAliasing = 2;
  bool m_bLowMemoryProfile = false;
  // Set on the main thread, read by scene loads on the loader threads.
  std::atomic<bool> m_bQuit{false};
  uint16_t m_uProcessorCount = 1;
  uint32_t m_uMainThread = 0;
  std::vector<HookEntry> m_aHooks;
  Platform::WindowHandle m_pWindow = nullptr;
  std::unique_ptr<Timer> m_pTimer;
  // Read on any thread, with the timer, by GetTimeMicroseconds.
  std::atomic<float> m_fTimeFactor{1.0f};
  uint64_t m_uTickStep = 0;
  uint64_t m_uLastTick = 0;
  uint16_t m_uWindowWidth = 800;
  uint16_t m_uWindowHeight = 600;
  bool m_bCursorVisible = true;
};

// Whether the calling thread is the application's main thread.
bool IsMainThread();
// The same, and true without an application (a tool or test runs on one thread).
bool ActsAsMainThread();

}  // namespace Corvane
