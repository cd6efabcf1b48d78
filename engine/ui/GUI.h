// The GUI plug-in: owns the root of the widget tree, lays it out every
// frame, draws it when the renderer asks, and hands every input event to it
// through an input handler, so a widget that takes a click hides it from the game.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Profiler.h"
#include "engine/render/Renderer.h"
#include "engine/ui/GUIBase.h"
#include "engine/ui/ImmediateScreenDraw.h"
#include "engine/ui/Input.h"

namespace Corvane {

class Font;

// The root of the widget tree; a widget with no behaviour of its own.
class GUIScreen : public GUIBase {
 public:
  explicit GUIScreen(const char* name) : GUIBase(name) {}
};

// Turns the Input's events into GUI events for the root screen.
class GUIInputHandler : public Input::IInputHandler {
 public:
  explicit GUIInputHandler(GUIBase* root) : m_pRoot(root) {}

  bool OnMouseMove(uint32_t dx, uint32_t dy, uint32_t x, uint32_t y) override;
  bool OnMouseWheel(float steps, int32_t x, int32_t y) override;
  bool OnMouseDown(uint32_t button, uint32_t position, uint32_t y) override;
  bool OnMouseUp(uint32_t button, uint32_t position, uint32_t y) override;
  bool OnMouseDoubleClick(uint32_t button, uint32_t position, uint32_t y) override;
  bool OnKeyDown(uint32_t key) override;
  bool OnKeyUp(uint32_t key) override;
  bool OnPadButtonDown(uint32_t pad, uint32_t mask) override;
  bool OnPadButtonUp(uint32_t pad, uint32_t mask) override;
  bool OnPadAxis(uint32_t pad, uint32_t kind, uint32_t value) override;
  bool OnChar(uint32_t code) override;

 private:
  bool Send(int32_t event, int32_t a, int32_t b) { return m_pRoot && m_pRoot->OnInput(event, a, b) != 0; }
  GUIBase* m_pRoot;
};

class GUI : public PluginNode, public IGuiDrawer, public IProfilerPanelFactory {
  CV_CLASS(GUI, PluginNode)
  CV_TYPE_NAME("GUI")
  CV_SINGLETON()

 public:
  ~GUI() override;

  // The GUI published by Init, or null.
  static GUI* Get();

  const char* GetClassName() const override { return "GUIBase"; }
  void RegisterProperties(const char* typeName) override;
  void onAllPluginsInit() override;
  void Init() override;
  // Fits the root to the renderer's back buffer, then lays out the tree.
  void Update() override;
  void Uninit() override;
  // The GUI pass: screen-space state, the tree, then the scene's state again.
  virtual void Render();
  // The renderer's last step of the default frame.
  void DrawGUI() override { Render(); }

  // The profiler's panel, with the default font.
  IProfilerPanel* CreateProfilerPanel(const char* name) override;

  // Scripts build simple screens on the root: kind "Rect", "Text", "Button" or
  // "LineGraph" at a pixel rectangle, with its text; a widget of the same
  // name is replaced. False for an unknown kind or before the root exists.
  bool AddWidget(const char* kind, const char* name, float x, float y, float w, float h, const char* text);
  // Kinds of AddWidget that higher libraries add: maker(name, text) makes the
  // widget (null: nothing added). A null maker removes the kind.
  using WidgetMaker = GUIBase* (*)(const char* name, const char* text);
  static void SetWidgetMaker(const char* kind, WidgetMaker maker);
  // A value into the named line graph; false when there is none.
  bool AddGraphValue(const char* name, float value);
  bool RemoveWidget(const char* name);

  Variant* AddWidgetFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* AddGraphValueFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* RemoveWidgetFN(Variant* result, uint32_t argc, Variant* argv);

  GUIScreen* GetRootScreen() const { return m_pRootScreen; }
  Font* GetDefaultFont() const { return m_pDefaultFont; }
  GUIInputHandler* GetInputHandler() const { return m_pInputHandler; }

 private:
  Font* FindDefaultFont();
  // Panels the profiler owns leave the root before it goes.
  void DetachProfilerPanels();

  GUIInputHandler* m_pInputHandler = nullptr;
  GUIScreen* m_pRootScreen = nullptr;
  Font* m_pDefaultFont = nullptr;
  ImmediateScreenDraw m_ScreenDraw;
  bool m_bDrawInstalled = false;
};

}  // namespace Corvane
