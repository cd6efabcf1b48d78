#include "engine/ui/GUI.h"

#include <cstring>
#include <vector>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/GUIProfiler.h"
#include "engine/foundation/ServiceSlot.h"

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
  std::memcpy(&bits, &steps, sizeof(bits));
  return Send(GUIBase::EVENT_WHEEL, bits, Pack(uint32_t(x), uint32_t(y)));
}

bool GUIInputHandler::OnMouseDown(uint32_t button, uint32_t position, uint32_t y) {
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
  return Send(GUIBase::EVENT_PAD_AXIS, int32_t(((kind & 0xFF) << 16) | (pad & 0xFF)), int32_t(value));
}

bool GUIInputHandler::OnChar(uint32_t code) { return Send(GUIBase::EVENT_CHAR, int32_t(int16_t(code)), 0); }

GUI::~GUI() {
  if (m_bDrawInstalled && GetScreenDraw() == &m_ScreenDraw) SetScreenDraw(nullptr);
  ServiceSlot<IProfilerPanelFactory>::Clear(this);
  ServiceSlot<GUI>::Clear(this);
  DetachProfilerPanels();
  delete m_pInputHandler;
  delete m_pRootScreen;
}

GUI* GUI::Get() { return ServiceSlot<GUI>::Get(); }

void GUI::onAllPluginsInit() {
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
  for (GUIBase* child : std::vector<GUIBase*>(m_pRootScreen->GetChildren()))
    if (auto* panel = dynamic_cast<GUIProfiler*>(child)) panel->SetShown(false);
}

void GUI::Init() {
  ServiceSlot<GUI>::Set(this);
  SetProfilerPanelFactory(this);
  PluginNode::Init();
}

void GUI::Update() {
  if (!m_pRootScreen) return;
  if (Renderer* renderer = Renderer::Get()) {
    const float width = renderer->GetBackBufferWidth(), height = renderer->GetBackBufferHeight();
    m_pRootScreen->SetSize(width, height);
    m_pRootScreen->SetRootRect(0, 0, width, height);
  }
  m_pRootScreen->Update();
}

void GUI::Render() {
  Renderer* renderer = Renderer::Get();
  if (renderer) {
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
    if (Input* input = Input::Get()) input->RemoveHandler(m_pInputHandler);
    delete m_pInputHandler;
    m_pInputHandler = nullptr;
  }
  ServiceSlot<IProfilerPanelFactory>::Clear(this);
  DetachProfilerPanels();
  delete m_pRootScreen;
  m_pRootScreen = nullptr;
  m_pDefaultFont = nullptr;
  PluginNode::Uninit();
}

}  // namespace Corvane
