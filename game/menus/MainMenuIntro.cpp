#include "game/menus/MainMenuIntro.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/foundation/Application.h"
#include "engine/foundation/Timer.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/Scene.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/script/ScriptManager.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/IFontFT.h"
#include "engine/ui/ScreenDraw.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MainMenuItems.h"
#include "menuframework/FlashInstancer.h"
#include "platform/video/VideoPlayer.h"

using namespace FennickFramework;

namespace Corvane {

using namespace MainMenuItems;

namespace {

// The intro's file: its name is under the program's folder, whose "base" is the data root.
std::string VideoPath(const char* name) {
  FileSystem* files = FileSystem::Get();
  const std::string text = name;
  if (!files || text.rfind("base/", 0) != 0) return text;
  return files->GetRoot() + text.substr(5);
}
// The menus' fonts, made with the menu so that they load during the intro.
struct MenuFontSize {
  int32_t size;
  int32_t style;
};
constexpr MenuFontSize kMenuFonts[] = {{50, 1}, {32, 1}, {45, 0}, {40, 0}, {30, 0},
                                       {24, 0}, {22, 0}, {21, 0}, {18, 0}, {14, 0}};

// The menu fonts' faces open (or failed) and their glyph atlases on the device.
bool MenuFontsReady() {
  for (const MenuFontSize& entry : kMenuFonts) {
    Font* font = GetMenuFont(float(entry.size), entry.style);
    if (font && !font->GetFace() && !font->HasLoadFailed()) return false;
  }
  for (int32_t i = 0; i < IFontFT::GetAtlasCount(); ++i) {
    if (IFontFT::IsAtlasDirty(i)) return false;
    DynamicTexture* texture = IFontFT::GetAtlasTexture(i);
    if (texture && texture->IsNotifyQueued()) return false;
  }
  return true;
}

DynamicTexture* VideoTexture() {
  TextureManager* textures = TextureManager::Get();
  if (!textures) return nullptr;
  Resource* found = textures->Find("AviTex");
  if (!found) found = textures->GetOrCreate("AviTex", "DynamicTexture");
  auto* texture = dynamic_cast<DynamicTexture*>(found);
  if (!texture) return nullptr;
  if (texture->GetLoadingState() == LS_NONE) texture->Load();
  texture->SetIdleTime(0.0f);
  return texture;
}

}  // namespace

void MainMenuIntro::RequestMenuFonts() {
  for (const MenuFontSize& font : kMenuFonts) GetMenuFont(float(font.size), font.style);
}

void GUIMainMenu::SetIntroBudget(bool on) {
  if (on == m_bIntroBudget) return;
  m_bIntroBudget = on;
  if (Renderer* renderer = Renderer::Get()) {
    renderer->SetNotifyBudget(on ? INTRO_NOTIFY_BUDGET_US : Renderer::NOTIFY_BUDGET_US);
    // Shader builds ahead of need wait for the main screen: one takes longer than a video frame may.
    renderer->HoldBackgroundNotifies(on);
  }
}

bool GUIMainMenu::IntroMayStart() {
  Game* game = Game::Get();
  if (game && !game->HasPrecached()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (m_IntroHoldStart == std::chrono::steady_clock::time_point()) m_IntroHoldStart = now;
  if (!m_pVideo) OpenIntroVideo();
  ScriptManager* scripts = ScriptManager::Get();
  const bool ready = (!scripts || scripts->GetWaitingJobCount() == 0) && MenuFontsReady() && VideoTextureReady();
  const auto limit = s_IntroHoldLimit.count() > 0 ? s_IntroHoldLimit : std::chrono::milliseconds(INTRO_HOLD_LIMIT);
  if (ready || now - m_IntroHoldStart < limit) return ready;
  CV_LOG(LOG_WARNING, "GUIMainMenu->WARNING: %s", "%s", "The intro starts before the start script or the menu fonts are ready");
  return true;
}

// Opened on the white screen, its clock started when it shows: the file's
// opening, the first pictures' decoding and the texture's making on the
// device stall no frame of the video.
void GUIMainMenu::OpenIntroVideo() {
  m_pVideo = std::make_unique<Platform::VideoPlayer>();
  m_pVideoSpare.reset();
  m_uVideoWidth = m_uVideoHeight = 0;
  m_iVideoTextureFrame = -2;
  if (!m_pVideo->Open(VideoPath(VIDEO)) || m_pVideo->GetWidth() == 0 || m_pVideo->GetHeight() == 0) return;
  m_uVideoWidth = m_pVideo->GetWidth();
  m_uVideoHeight = m_pVideo->GetHeight();
  WriteVideoTexture(-1);
}

bool GUIMainMenu::VideoTextureReady() {
  if (m_uVideoWidth == 0) return true;
  DynamicTexture* texture = VideoTexture();
  return !texture || ((texture->IsLoaded() || texture->HasLoadFailed()) && !texture->IsNotifyQueued());
}

void GUIMainMenu::WriteVideoTexture(int64_t shown) {
  DynamicTexture* texture = VideoTexture();
  if (!texture || shown == m_iVideoTextureFrame || (shown >= 0 && !m_pVideo)) return;
  // The texture's picture changes only under its lock: its load may be
  // reading it on a loader thread.
  texture->SetDescription(m_uVideoWidth, m_uVideoHeight, 1);
  const size_t bytes = size_t(m_uVideoWidth) * m_uVideoHeight * 4;
  bool written = false;
  if (shown < 0) {
    // White until the first frame.
    written = texture->WritePixels(bytes, [bytes](uint8_t* texels) {
      std::memset(texels, 0xFF, bytes);
      return true;
    });
  } else {
    // The shown frame's buffer trades places with the texture's: no copy here.
    if (!m_pVideoSpare) m_pVideoSpare.reset(new (std::nothrow) uint8_t[bytes]);
    if (m_pVideoSpare && m_pVideo->ExchangeShownFrame(m_pVideoSpare, bytes))
      written = texture->ExchangePixels(m_pVideoSpare, bytes);
    else
      written = texture->WritePixels(bytes, [this](uint8_t* texels) { return m_pVideo->CopyShownFrame(texels); });
  }
  if (written) m_iVideoTextureFrame = shown;
}

void GUIMainMenu::UpdateIntro() {
  if (ResourceLoader* loader = ResourceLoader::Get()) loader->SetLoadDelay(1);
}

void GUIMainMenu::DrawIntro() {
  IScreenDraw* draw = GetScreenDraw();
  Renderer* renderer = Renderer::Get();
  const float W = BackBufferWidth(), H = BackBufferHeight();
  // The video's clock starts once what would stall its frames is done, on
  // the white screen: the game's precache (its first frame is long), the
  // start script's run and the menu fonts' first glyph atlases.
  if (m_uIntroPhase == 0 && !IntroMayStart()) {
    if (m_pRootRect) m_pRootRect->SetAlpha(0.0f);
    return;
  }
  if (m_uIntroPhase == 0) {
    if (m_pRootRect) m_pRootRect->SetAlpha(0.0f);
    if (!m_pVideo) OpenIntroVideo();
    // No video: as if it had ended.
    m_uIntroPhase = m_uVideoWidth > 0 && m_pVideo->StartClock() ? 1 : 2;
  }
  if (m_uIntroPhase == 1 && draw) {
    draw->SelectShader(false);
    draw->SetColor(1, 1, 1, 1);
    DrawScreenQuad(0.0f, 0.0f, W, H);
  }
  if (m_uIntroPhase == 2) m_uIntroPhase = 4;
  if (m_uIntroPhase == 4) {
    if (ResourceLoader* loader = ResourceLoader::Get()) {
      Application* app = Application::Get();
      loader->SetNumThreads(2 * int32_t(app ? app->GetProcessorCount() : 1));
    }
    if (m_pRootRect) m_pRootRect->SetAlpha(std::min(1.0f, m_pRootRect->GetAlpha() + 0.016f));
    GameGUI* gui = GameGUI::Get();
    if (draw) {
      draw->SelectShader(true);
      draw->SetColor(1, 1, 1, 1);
      draw->SetTexture(gui ? gui->GetTexture(0) : nullptr);
      DrawSnappedQuad(0.0f, 0.0f, W, H);
      if (renderer) renderer->SetBlendMode(1);
      draw->SetTexture(gui ? gui->GetTexture(GameGUI::TEXTURE_LOADING_ICON) : nullptr);
      Application* app = Application::Get();
      const double seconds = app && app->GetTimer() ? double(app->GetTimer()->GetElapsed()) * 1e-6 : 0.0;
      const int32_t frame = int32_t(std::fmod(seconds * 16.0, 16.0));
      DrawScreenQuadUV(float(frame) / 16.0f, 0.0f, float(frame + 1) / 16.0f, 1.0f, 0.0f, H - 64.0f, 64.0f, 64.0f);
    }
    Scene* scene = CurrentScene();
    ResourceLoader* loader = ResourceLoader::Get();
    const bool loaderIdle = !loader || (loader->GetRequestCount() == 0 && loader->GetLoadsRunning() == 0);
    if ((!scene || !scene->IsLoading()) && loaderIdle) SetScreen(MMS_MAIN_MENU);
  }
  if (m_uIntroPhase < 4 && m_uVideoWidth > 0) {
    // The texture changes only when the video shows another frame (the
    // program runs many frames to each of the video's).
    const int64_t before = m_pVideo ? m_pVideo->GetShownFrame() : -1;
    if (m_pVideo && m_pVideo->Update(nullptr)) ++m_uIntroPhase;
    const int64_t shown = m_pVideo && m_pVideo->IsOpen() ? m_pVideo->GetShownFrame() : before;
    DynamicTexture* texture = VideoTexture();
    if (texture && draw) {
      WriteVideoTexture(shown);
      draw->SetColor(1, 1, 1, 1);
      draw->SelectShader(true);
      draw->SetTexture(texture);
      DrawSnappedQuad(0.0f, 0.0f, W, H);
    }
  }
}
}  // namespace Corvane
