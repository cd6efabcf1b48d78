/*
 * Runs the on-screen interface around one root screen. GUIInputHandler packs input events into two
 * 32-bit integers and hands them to Send. GUI makes the root and the handler in onAllPluginsInit,
 * fits the root to the back buffer in Update and draws it in Render between two groups of renderer
 * settings. Widgets are made by kind and found again by name, from C++ or through the registered
 * functions. Uninit takes the hooks out of the renderer and the input before it deletes what they
 * point to.
 */
#include "engine/ui/GUI.h"

#include <map>
#include <string>

#include <cstring>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/GUIButton.h"
#include "engine/ui/GUILineGraph.h"
#include "engine/ui/GUIProfiler.h"
#include "engine/ui/GUIRect.h"

namespace Corvane {

namespace {

// Each half is a signed 16-bit value written without disturbing the other.
int32_t Pack(uint32_t low, uint32_t high) { return GUIBase::PackPosition(int32_t(low), int32_t(high)); }

}  // namespace

bool GUIInputHandler::OnMouseMove(uint32_t dx, uint32_t dy, uint32_t x, uint32_t y) {
  return Send(GUIBase::EVENT_MOUSE_MOVE, Pack(dx, dy), Pack(x, y));
}

bool GUIInputHandler::OnMouseWheel(float steps, int32_t x, int32_t y) {
  int32_t bits = 0;
  // Copies the float's bits, so fractions survive: 1.0 travels as 0x3F800000, and 0.5 is not cut
  // to 0 as a cast would do. The receiver has to copy the bits back.
  std::memcpy(&bits, &steps, sizeof(bits));
  return Send(GUIBase::EVENT_WHEEL, bits, Pack(uint32_t(x), uint32_t(y)));
}

bool GUIInputHandler::OnMouseDown(uint32_t button, uint32_t position, uint32_t y) {
  // Only the low 16 bits of position are used, as x; y comes from its own argument.
  return Send(GUIBase::EVENT_MOUSE_DOWN, int32_t(button & 0xFF), Pack(position & 0xFFFF, y));
}

bool GUIInputHandler::OnMouseUp(uint32_t button, uint32_t position, uint32_t y) {
  return Send(GUIBase::EVENT_MOUSE_UP, int32_t(button & 0xFF), Pack(position & 0xFFFF, y));
}

bool GUIInputHandler::OnMouseDoubleClick(uint32_t button, uint32_t position, uint32_t y) {
  return Send(GUIBase::EVENT_DOUBLE_CLICK, int32_t(button & 0xFF), Pack(position & 0xFFFF, y));
}

bool GUIInputHandler::OnKeyDown(uint32_t key) { return Send(GUIBase::EVENT_KEY_DOWN, int32_t(key & 0xFF), 0); }

bool GUIInputHandler::OnKeyUp(uint32_t key) { return Send(GUIBase::EVENT_KEY_UP, int32_t(key & 0xFF), 0); }

bool GUIInputHandler::OnPadButtonDown(uint32_t pad, uint32_t mask) {
  return Send(GUIBase::EVENT_PAD_BUTTON_DOWN, int32_t(pad & 0xFF), int32_t(mask));
}

bool GUIInputHandler::OnPadButtonUp(uint32_t pad, uint32_t mask) {
  return Send(GUIBase::EVENT_PAD_BUTTON_UP, int32_t(pad & 0xFF), int32_t(mask));
}

bool GUIInputHandler::OnPadAxis(uint32_t pad, uint32_t kind, uint32_t value) {
  // The pad is in the low byte and the kind in bits 16 to 23: pad 1 with kind 2 gives 0x20001.
  return Send(GUIBase::EVENT_PAD_AXIS, int32_t(((kind & 0xFF) << 16) | (pad & 0xFF)), int32_t(value));
}

// The code is narrowed to a signed 16-bit value, so 0x00E9 arrives as 233 but 0xFFFF as -1.
bool GUIInputHandler::OnChar(uint32_t code) { return Send(GUIBase::EVENT_CHAR, int32_t(int16_t(code)), 0); }

// Repeats the cleanup for a GUI destroyed without Uninit. After Uninit the pointers are null, so
// the deletes do nothing and DetachProfilerPanels returns at once.
GUI::~GUI() {
  // The slot is emptied only while it still holds this object's drawer, so one installed later by
  // other code stays.
  if (m_bDrawInstalled && GetScreenDraw() == &m_ScreenDraw) SetScreenDraw(nullptr);
  ServiceSlot<IProfilerPanelFactory>::Clear(this);
  ServiceSlot<GUI>::Clear(this);
  DetachProfilerPanels();
  delete m_pInputHandler;
  delete m_pRootScreen;
}

GUI* GUI::Get() { return ServiceSlot<GUI>::Get(); }

void GUI::onAllPluginsInit() {
  // The null checks let a repeated call keep the existing root, with its widgets, and the existing
  // handler.
  if (!m_pRootScreen) m_pRootScreen = new GUIScreen("");
  if (!m_pInputHandler) {
    m_pInputHandler = new GUIInputHandler(m_pRootScreen);
    if (Input* input = Input::Get()) input->AddHandler(m_pInputHandler, 0);
  }
  m_pDefaultFont = FindDefaultFont();
  if (Renderer* renderer = Renderer::Get()) renderer->SetGuiDrawer(this);
  if (ImmediateRenderer::Get() && !m_bDrawInstalled) {
    SetScreenDraw(&m_ScreenDraw);
    m_bDrawInstalled = true;
  }
}

Font* GUI::FindDefaultFont() {
  // Only onAllPluginsInit stores the font. While the member is null each call looks again, so a
  // font made later is still found.
  if (m_pDefaultFont) return m_pDefaultFont;
  FontManager* fonts = FontManager::Get();
  return fonts ? fonts->FindFont("internal/font14") : nullptr;
}

IProfilerPanel* GUI::CreateProfilerPanel(const char* name) {
  auto* panel = new GUIProfiler(name);
  panel->SetFont(FindDefaultFont());
  return panel;
}

void GUI::DetachProfilerPanels() {
  if (!m_pRootScreen) return;
  // Walks a copy of the child list, since hiding a panel may change the list itself. The panels
  // belong to the profiler, so this has to run before the root screen is deleted.
  for (GUIBase* child : std::vector<GUIBase*>(m_pRootScreen->GetChildren()))
    if (auto* panel = dynamic_cast<GUIProfiler*>(child)) panel->SetShown(false);
}

void GUI::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(STRING,STRING,FLOAT,FLOAT,FLOAT,FLOAT,STRING)", "AddWidget", "BOOL", 7,
                                          MakeHandler(&GUI::AddWidgetFN)));
  RegisterFunction(typeName,
                   FunctionInfo("(STRING,FLOAT)", "AddGraphValue", "BOOL", 2, MakeHandler(&GUI::AddGraphValueFN)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "RemoveWidget", "BOOL", 1, MakeHandler(&GUI::RemoveWidgetFN)));
}

namespace {

std::map<std::string, GUI::WidgetMaker>& WidgetMakers() {
  // Built on first use, so makers can be set even while other files' static objects are being
  // constructed.
  static std::map<std::string, GUI::WidgetMaker> makers;
  return makers;
}

}  // namespace

// A null maker removes the kind. AddWidget tests its own kinds first, so a maker set for "Rect" is
// not reached.
void GUI::SetWidgetMaker(const char* kind, WidgetMaker maker) {
  if (!kind) return;
  if (maker)
    WidgetMakers()[kind] = maker;
  else
    WidgetMakers().erase(kind);
}

bool GUI::AddWidget(const char* kind, const char* name, float x, float y, float w, float h, const char* text) {
  if (!m_pRootScreen || !kind || !name) return false;
  const std::string k = kind;
  Font* font = FindDefaultFont();
  GUIBase* widget = nullptr;
  if (k == "Rect") {
    auto* rect = new GUIRect(name);
    rect->SetColor(Vector4(0.15f, 0.2f, 0.3f, 0.8f));
    rect->SetStyle(GUIBase::STYLE_BORDER);
    widget = rect;
  } else if (k == "Text") {
    auto* label = new GUITextRect(name);
    label->SetColor(Vector4(0, 0, 0, 0));
    label->SetText(text);
    label->SetTextColor(Vector4(1, 1, 1, 1));
    label->SetFont(font);
    widget = label;
  } else if (k == "Button") {
    auto* button = new GUIButton(name);
    button->SetColor(Vector4(0.8f, 0.8f, 0.8f, 1));
    button->SetHoverColor(Vector4(1, 1, 0.6f, 1));
    button->SetCaption(text);
    button->SetCaptionColor(Vector4(0, 0, 0, 1));
    button->SetCaptionAlign(GUITextRect::CENTER | GUITextRect::MIDDLE);
    button->SetFont(font);
    widget = button;
  } else if (k == "LineGraph") {
    auto* graph = new GUILineGraph(name);
    graph->SetSampleCount(120);
    graph->SetFont(font);
    widget = graph;
  } else if (auto maker = WidgetMakers().find(k); maker != WidgetMakers().end()) {
    // The maker gets an empty string instead of a null text, and may return null to refuse.
    widget = maker->second(name, text ? text : "");
    if (!widget) return false;
  } else {
    CV_LOG(LOG_ERROR, "Corvane::GUI::AddWidget->ERROR: %s", "Unknown widget kind \"%s\"", kind);
    return false;
  }
  // The old widget of this name goes only once the new one exists, so an unknown kind or a maker's
  // refusal leaves it in place.
  RemoveWidget(name);
  widget->SetOffset(x, y);
  widget->SetSize(w, h);
  m_pRootScreen->AddChild(widget);
  return true;
}

bool GUI::AddGraphValue(const char* name, float value) {
  // The cast gives null for a widget of another kind, so the answer is false both for that and for
  // a missing name.
  auto* graph = m_pRootScreen ? dynamic_cast<GUILineGraph*>(m_pRootScreen->FindChild(name, true)) : nullptr;
  if (graph) graph->AddValue(value);
  return graph != nullptr;
}

bool GUI::RemoveWidget(const char* name) {
  GUIBase* widget = m_pRootScreen ? m_pRootScreen->FindChild(name, false) : nullptr;
  // The profiler's panel belongs to the profiler.
  if (!widget || dynamic_cast<GUIProfiler*>(widget)) return false;
  delete widget;
  return true;
}

Variant* GUI::AddWidgetFN(Variant* result, uint32_t argc, Variant* argv) {
  bool done = false;
  // The text is optional: with six arguments it is taken as empty, and with fewer nothing is added
  // and the result is false.
  if (argc >= 6)
    done = AddWidget(argv[0].ToStdString().c_str(), argv[1].ToStdString().c_str(), argv[2].ToFloat(), argv[3].ToFloat(),
                     argv[4].ToFloat(), argv[5].ToFloat(), argc >= 7 ? argv[6].ToStdString().c_str() : "");
  *result = Variant(done);
  return result;
}

Variant* GUI::AddGraphValueFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(argc >= 2 && AddGraphValue(argv[0].ToStdString().c_str(), argv[1].ToFloat()));
  return result;
}

Variant* GUI::RemoveWidgetFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(argc >= 1 && RemoveWidget(argv[0].ToStdString().c_str()));
  return result;
}

void GUI::Init() {
  // Get finds this object from here on. Uninit withdraws only the panel factory; the GUI slot is
  // cleared in the destructor.
  ServiceSlot<GUI>::Set(this);
  SetProfilerPanelFactory(this);
  PluginNode::Init();
}

void GUI::Update() {
  if (!m_pRootScreen) return;
  if (Renderer* renderer = Renderer::Get()) {
    const float width = renderer->GetBackBufferWidth(), height = renderer->GetBackBufferHeight();
    // Set on each update, before the widgets' own, so they work with the current back buffer size
    // after a resize.
    m_pRootScreen->SetSize(width, height);
    m_pRootScreen->SetRootRect(0, 0, width, height);
  }
  m_pRootScreen->Update();
}

void GUI::Render() {
  Renderer* renderer = Renderer::Get();
  if (renderer) {
    // Multisampling, screen space and the depth function are set again after the drawing, to fixed
    // values and not to what they were before. Depth write, blend mode, matrix 0 and cull mode
    // stay as set here, so later drawing has to set its own.
    renderer->SetDepthWrite(1);
    renderer->SetDepthFunc(8);
    renderer->SetBlendMode(1);
    renderer->SetMatrix(0, Matrix());
    renderer->SetCullMode(0);
    renderer->SetScreenSpace(1);
    renderer->SetMultisample(0);
  }
  if (m_pRootScreen) m_pRootScreen->Render();
  if (renderer) {
    renderer->SetMultisample(1);
    renderer->SetScreenSpace(0);
    renderer->SetDepthFunc(4);
  }
}

void GUI::Uninit() {
  if (m_bDrawInstalled && GetScreenDraw() == &m_ScreenDraw) SetScreenDraw(nullptr);
  m_bDrawInstalled = false;
  if (Renderer* renderer = Renderer::Get())
    if (renderer->GetGuiDrawer() == this) renderer->SetGuiDrawer(nullptr);
  if (m_pInputHandler) {
    // Taken off the input before the delete, so the input is not left with a pointer to a dead
    // handler.
    if (Input* input = Input::Get()) input->RemoveHandler(m_pInputHandler);
    delete m_pInputHandler;
    m_pInputHandler = nullptr;
  }
  ServiceSlot<IProfilerPanelFactory>::Clear(this);
  DetachProfilerPanels();
  delete m_pRootScreen;
  m_pRootScreen = nullptr;
  // Only forgotten, not deleted: the font came from the font manager.
  m_pDefaultFont = nullptr;
  PluginNode::Uninit();
}

}  // namespace Corvane
