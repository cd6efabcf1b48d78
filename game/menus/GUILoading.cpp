#include "game/menus/GUILoading.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Timer.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderCompileMode.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/menus/GameGUI.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MenuFonts.h"
#include "platform/os/Os.h"

namespace Corvane {

BaseTexture* GUILoading::LoadingImage = nullptr;
float GUILoading::LoadingAlpha = 1.0f;
std::string GUILoading::LoadingTitle;
std::string GUILoading::LoadingText;

namespace {

constexpr float kTitleSize = 50.0f;
constexpr float kTextSize = 32.0f;

// Scale by s, then move to (x, y): texts laid out for 1920 pixels across.
Matrix ScaleThenMove(float s, float x, float y) {
  Matrix m;
  m.m[0][0] = m.m[1][1] = m.m[2][2] = s;
  m.m[3][0] = x;
  m.m[3][1] = y;
  return m;
}

// Black one step down and right, then white over it, centred on x = 0.
void DrawShadowedLine(Font* font, const std::string& line, float y, float alpha) {
  const float left = -0.5f * float(font->MeasureText(line.c_str()));
  font->DrawText(line.c_str(), Vector4(0, 0, 0, alpha), Vector2(left + 2.0f, y + 2.0f));
  font->DrawText(line.c_str(), Vector4(1, 1, 1, alpha), Vector2(left, y));
}

double ApplicationSeconds() {
  Application* app = Application::Get();
  return app && app->GetTimer() ? double(app->GetTimer()->GetElapsed()) * 1e-6 : 0.0;
}

using Clock = std::chrono::steady_clock;

// The current load's screen: when it began, whether its first frame waited
// and whether it has been drawn whole.
bool g_bPrepared = false;
bool g_bWaited = false;
// Frames drawn whole in a row: the first makes the renderer's buffers and the
// glyph atlases, which come to the device between frames; shown once the
// frames after it are on the screen.
constexpr int32_t kWholeFrames = 3;
int32_t g_iWholeFrames = 0;
bool g_bShown = false;
Clock::time_point g_Since;

double SecondsSincePrepare() { return std::chrono::duration<double>(Clock::now() - g_Since).count(); }

BaseTexture* IconTexture() {
  GameGUI* gui = GameGUI::Get();
  return gui ? gui->GetTexture(GameGUI::TEXTURE_LOADING_ICON) : nullptr;
}

bool TextureReady(const BaseTexture* texture) { return !texture || !texture->IsPending(); }
bool FontReady(const Font* font) { return !font || font->IsLoaded() || font->HasLoadFailed(); }

// The batches' vertex ring is made with the first one and comes to the device
// between frames: until then, batches are not drawn.
bool RingReady() {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  return !immediate || immediate->PrepareRing();
}

}  // namespace

GUILoading::~GUILoading() {
  g_bPrepared = false;
  SetShaderCompilesAtOnce(false);
}

void GUILoading::Prepare() {
  g_bPrepared = true;
  g_bWaited = false;
  g_iWholeFrames = 0;
  g_bShown = false;
  g_Since = Clock::now();
  IconTexture();
  GetMenuFont(int32_t(kTitleSize), 1);
  GetMenuFont(int32_t(kTextSize), 1);
  RingReady();
}

bool GUILoading::ResourcesReady() {
  return TextureReady(LoadingImage) && TextureReady(IconTexture()) &&
         FontReady(GetMenuFont(int32_t(kTitleSize), 1)) && FontReady(GetMenuFont(int32_t(kTextSize), 1)) && RingReady();
}

bool GUILoading::IsShown() { return !g_bPrepared || g_bShown || SecondsSincePrepare() > GIVE_UP_SECONDS; }

void GUILoading::BeforeFrame() {
  if (!GetParent()) {
    SetShaderCompilesAtOnce(false);
    return;
  }
  // The frame drawn whole went to the screen at the start of this one.
  if (g_bPrepared && !g_bShown && g_iWholeFrames >= kWholeFrames) {
    g_bShown = true;
    CV_LOG(LOG_INFO, "Info: %s", "Loading screen shown %.2f s after its load began", SecondsSincePrepare());
    CV_LOG(LOG_DEBUG, "Debug: %s", "Loading screen shown %.2f s after the program started",
           Platform::SecondsSinceProcessStart());
  } else if (g_bPrepared && !g_bShown && SecondsSincePrepare() > GIVE_UP_SECONDS) {
    g_bShown = true;
    CV_LOG(LOG_WARNING, "GUILoading::BeforeFrame->Warning: %s",
           "The loading screen's picture, icon or fonts did not come in %.0f s; the load goes on without them",
           GIVE_UP_SECONDS);
  }
  if (IsShown()) {
    SetShaderCompilesAtOnce(false);
    return;
  }
  if (!g_bWaited) {
    // The loaders' threads bring them; their device objects are made here.
    g_bWaited = true;
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(FIRST_WAIT_SECONDS));
    while (!ResourcesReady() && Clock::now() < until && !Platform::QuitRequested()) {
      if (Renderer* renderer = Renderer::Get()) renderer->ExecuteNotifies(false);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  SetShaderCompilesAtOnce(true);
}

void GUILoading::Render() {
  // Drawn whole: everything it shows is there and its shaders compile at once.
  const bool whole = ShaderCompilesAtOnce() && ResourcesReady();
  Renderer* renderer = Renderer::Get();
  IScreenDraw* draw = GetScreenDraw();
  const float W = renderer ? float(renderer->GetBackBufferWidth()) : 0.0f;
  const float H = renderer ? float(renderer->GetBackBufferHeight()) : 0.0f;
  Font* titleFont = GetMenuFont(int32_t(kTitleSize), 1);
  Font* textFont = GetMenuFont(int32_t(kTextSize), 1);

  // The picture (without one, the quad goes untextured).
  const float alpha = std::clamp(LoadingAlpha, 0.0f, 1.0f);
  draw->SelectShader(true);
  draw->SetColor(1, 1, 1, alpha);
  if (renderer) renderer->SetBlendMode(alpha < 1.0f ? 1 : 0);
  draw->SetTexture(LoadingImage);
  DrawScreenQuad(m_fX, m_fY, m_fWidth, m_fHeight);

  // The icon's frame of this sixteenth of a second.
  if (renderer) renderer->SetBlendMode(1);
  GameGUI* gui = GameGUI::Get();
  draw->SetTexture(gui ? gui->GetTexture(GameGUI::TEXTURE_LOADING_ICON) : nullptr);
  const int32_t frame = int32_t(std::fmod(ApplicationSeconds() * ICON_FRAMES, double(ICON_FRAMES)));
  DrawScreenQuadUV(float(frame) / ICON_FRAMES, 0.0f, float(frame + 1) / ICON_FRAMES, 1.0f, std::max(m_fX, 0.0f),
                   m_fHeight - ICON_SIZE, ICON_SIZE, ICON_SIZE);

  const float s = std::min(W / 1920.0f, 1.0f);
  if (renderer && titleFont) {
    renderer->SetMatrix(Renderer::MATRIX_WORLD, ScaleThenMove(s, W / 2.0f, 50.0f));
    DrawShadowedLine(titleFont, LoadingTitle, 50.0f, alpha);
  }
  if (renderer && textFont) {
    renderer->SetMatrix(Renderer::MATRIX_WORLD, ScaleThenMove(s, W / 2.0f, H - 50.0f));
    float y = -50.0f;
    size_t start = 0;
    for (;;) {
      const size_t end = LoadingText.find('\n', start);
      DrawShadowedLine(textFont, LoadingText.substr(start, end == std::string::npos ? end : end - start), y, alpha);
      if (end == std::string::npos) break;
      start = end + 1;
      y += kTextSize;
    }
  }
  if (renderer) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  GUIBase::Render();
  if (!g_bPrepared || g_bShown) return;
  g_iWholeFrames = whole ? g_iWholeFrames + 1 : 0;
  if (g_iWholeFrames >= kWholeFrames) SetShaderCompilesAtOnce(false);
}

}  // namespace Corvane
