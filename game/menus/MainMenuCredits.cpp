/*
 * Loads the credits text, rolls it up the screen and shows the campaign's ending picture.
 * LoadCredits fills m_aCreditLines and m_aCreditHeadings; DrawCredits places them by
 * m_fCreditsClock until the last line has passed the end, when EndCredits requests the next
 * screen. UpdateEnding runs its own clock, then loads the credits and goes on to them. It sets
 * m_bCreditsReturn, which sends the player back to the mission's results instead of the main menu.
 */
#include "game/menus/MainMenuCredits.h"

#include <algorithm>
#include <cstdio>

#include "engine/render/Renderer.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Achievements.h"
#include "game/app/Config.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MainMenuItems.h"
#include "menuframework/FlashInstancer.h"
#include "game/menus/GUILoading.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuScreens.h"

using namespace FennickFramework;

namespace Corvane {

using namespace MainMenuItems;
using namespace MainMenuCredits;

void GUIMainMenu::LoadCredits() {
  Config* config = Config::Get();
  char file[64];
  std::snprintf(file, sizeof(file), CREDITS_FILE, CharacterMap::GetLanguageCode(config ? config->m_iLanguage : 0));
  // The result is not needed: after a failure the lists are empty, DrawCreditsPage returns its top
  // unchanged, and the credits end once that passes the limit.
  LoadCreditsFile(file);
}

bool GUIMainMenu::LoadCreditsFile(const char* file) {
  // Cleared before the file is tried, so that a failure leaves no lines of an earlier file.
  m_aCreditLines.clear();
  m_aCreditHeadings.clear();
  FileSystem* files = FileSystem::Get();
  std::string bytes;
  if (!file || !files || !files->Exists(file) || !files->ReadWholeFile(file, bytes)) {
    CV_LOG(LOG_ERROR, "GUIMainMenu->ERROR: %s", "The credits file %s cannot be read", file ? file : "");
    return false;
  }
  Game* game = Game::Get();
  MenuScreens::CreditsText text =
      MenuScreens::ReadCreditsText(bytes, file, game ? game->GetCharacterMap() : CharacterMap::Shared());
  // Entry i of the headings tells the kind of line i, so the two lists are replaced as a pair.
  m_aCreditLines = std::move(text.lines);
  m_aCreditHeadings = std::move(text.headings);
  return true;
}

void GUIMainMenu::DrawCredits() {
  // The background fades in with the clock: 0.5 gives an alpha of 0.25, 2 and above give 1.
  const float alpha = std::min(m_fCreditsClock * 0.5f, 1.0f);
  m_fCreditsClock += MenuScreens::CreditsStep(FrameSeconds());
  const float bottom = DrawCreditsPage(MenuScreens::CREDITS_START_Y - MenuScreens::CREDITS_SPEED * m_fCreditsClock, alpha);
  // Once EndCredits has requested another screen, the m_eRequested test keeps it from running
  // again while the page is still drawn.
  if (bottom < MenuScreens::CREDITS_END_Y && m_eRequested == MMS_CREDITS) EndCredits();
}

float GUIMainMenu::DrawCreditsPage(float top, float backgroundAlpha) {
  IScreenDraw* draw = GetScreenDraw();
  Renderer* renderer = Renderer::Get();
  GameGUI* gui = GameGUI::Get();
  if (draw) {
    draw->SelectShader(true);
    draw->SetColor(1, 1, 1, backgroundAlpha);
    draw->SetTexture(gui ? gui->GetTexture(GameGUI::TEXTURE_CREDITS_BACKGROUND) : nullptr);
    if (renderer) renderer->SetBlendMode(1);
    DrawSnappedQuad(0.0f, 0.0f, BackBufferWidth(), BackBufferHeight());
  }
  Font* headingFont = GetMenuFont(45, 0);
  Font* bodyFont = GetMenuFont(40, 0);
  if (renderer) {
    // x = 0 is the middle of the screen, in the menu's scale.
    Matrix world;
    world.m[0][0] = MenuScreenScale.x;
    world.m[1][1] = MenuScreenScale.y;
    world.m[3][0] = BackBufferWidth() * 0.5f;
    renderer->SetMatrix(Renderer::MATRIX_WORLD, world);
  }
  float y = top;
  // The lower edge in menu units: 720 pixels at a scale of 0.5 are 1440. A zero scale is not
  // divided by.
  const float screenBottom = MenuScreenScale.y > 0.0f ? BackBufferHeight() / MenuScreenScale.y : 1080.0f;
  for (size_t i = 0; i < m_aCreditLines.size(); ++i) {
    const bool heading = m_aCreditHeadings[i];
    const float advance = heading ? HEADING_ADVANCE : LINE_ADVANCE;
    // Only the lines on the screen are drawn.
    Font* font = heading ? headingFont : bodyFont;
    // A line partly above the top still counts: a heading is drawn at y = -44 and dropped at -45.
    if (font && y > -advance && y < screenBottom && !m_aCreditLines[i].empty()) {
      const char* line = m_aCreditLines[i].c_str();
      const float left = -0.5f * float(font->MeasureText(line));
      const float d = heading ? 3.0f : 2.0f;
      font->DrawText(line, Vector4(0, 0, 0, 1), Vector2(left + d, y + d));
      font->DrawText(line, heading ? Vector4(1.0f, 0.996f, 0.765f, 1.0f) : Vector4(0.91f, 0.918f, 0.898f, 1.0f),
                     Vector2(left, y));
    }
    // Skipped and empty lines advance too, since the returned bottom decides when the credits end:
    // two headings and a body line from 0 give 130.
    y += advance;
  }
  // Back to the default matrix, or what is drawn next would keep the credits' scale and shift.
  if (renderer) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  return y;
}

void GUIMainMenu::EndCredits() {
  IAchievements* achievements = GetAchievements();
  const bool completed = achievements && achievements->CompleteAchievement(CREDITS_ACHIEVEMENT);
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik credits ended; %s %s", CREDITS_ACHIEVEMENT,
         completed ? "completed" : "not kept (no achievements)");
  // The credits after the ending go back to the results.
  if (m_bCreditsReturn)
    SetScreen(MMS_MISSION_END);
  else
    SetScreen(MMS_MAIN_MENU);
  m_bCreditsReturn = false;
}

void GUIMainMenu::UpdateEnding() {
  GameGUI* gui = GameGUI::Get();
  GUILoading* loading = gui ? gui->GetLoadingScreen() : nullptr;
  if (loading) {
    GUILoading::LoadingAlpha = MenuScreens::EndingAlpha(m_fEndingClock);
    GUILoading::LoadingImage = gui->GetTexture(GameGUI::TEXTURE_ENDING);
    GUILoading::LoadingTitle = GetMapDescription(MenuScreens::ENDING_TEXTS);
    GUILoading::LoadingText = GetMapLoadingText(MenuScreens::ENDING_TEXTS);
    loading->SetSize(BackBufferWidth(), BackBufferHeight());
    loading->Render();
    // LoadingAlpha is static and shared with the real loading screen, which would otherwise start
    // out faded.
    GUILoading::LoadingAlpha = 1.0f;
  }
  // The clock runs even without a loading screen, so the ending still moves on to the credits.
  m_fEndingClock += FrameSeconds();
  if (m_fEndingClock > MenuScreens::ENDING_SECONDS && m_eRequested == MMS_ENDING) {
    m_bCreditsReturn = true;
    LoadCredits();
    SetScreen(MMS_CREDITS);
  }
}
}  // namespace Corvane
