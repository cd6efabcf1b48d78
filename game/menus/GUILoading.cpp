#include "game/menus/GUILoading.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/Timer.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/menus/GameGUI.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MenuFonts.h"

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

}  // namespace

void GUILoading::Render() {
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
}

}  // namespace Corvane
