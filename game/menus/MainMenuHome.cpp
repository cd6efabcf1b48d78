/*
 * Runs the main screen as three levels of buttons, with m_uLevel telling which one has the input.
 * EnterMainScreen restores the level, focus and highlight on arrival; UpdateMainScreen then
 * handles accept, back and list navigation in that order. Choices are written to the Game (mode,
 * character, type, first map) before the next screen is requested, since the later screens read
 * them from there. TellNameRefusal reports from the same update why online play is off.
 */
#include "game/menus/MainMenuHome.h"

#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MainMenuItems.h"
#include "game/menus/MenuInput.h"
#include "menuframework/FlashInstancer.h"

using namespace FennickFramework;

namespace Corvane {

using namespace MainMenuItems;
using namespace MainMenuHome;

// The level is also the index into m_apScreens. MAIN_BUTTON_COUNT must match the rows: with a row
// too few, the last name would be null and the strcmp in EnterMainScreen would read through it.
const MainButton MainMenuHome::kMainButtons[MAIN_BUTTON_COUNT] = {
    {0, "PLAY_ONLINE", "PlayOnline"}, {0, "PLAY_OFFLINE", "PlayOffline"}, {0, "OPTIONS", "Options"},
    {0, "EXIT", "Exit"},              {0, "CREDITS", "Credits"},          {1, "COOP", "PlayCoop"},
    {1, "COMING_SOON", "ComingSoon"}, {2, "QUICK_MATCH", "QuickMatch"},   {2, "CREATE", "CreateGame"},
    {2, "JOIN", "JoinGame"},
};

void GUIMainMenu::EnterMainScreen() {
  if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) network->Disconnect();
  // Drops highlights left from the last visit. The level 2 branch below sets the mode button's
  // again, because UpdateMainScreen looks for it on the way back.
  for (const MainButton& b : kMainButtons)
    if (std::strcmp(b.name, "CREDITS") != 0)
      if (FlashButton* button = AsButton(Child(m_apScreens[b.level].get(), b.name))) button->SetStateTo(BUTTON_NORMAL);
  Game* game = Game::Get();
  const int32_t mode = game ? game->GetGameMode() : 0;
  FlashItem* modeButton = mode == 0 ? FindItem(ITEM_LEVEL1, "COOP") : mode == 1 ? FindItem(ITEM_LEVEL1, "COMING_SOON") : nullptr;
  if (m_uLevel == 1) {
    SetFocus(modeButton, this);
    Play(GetScreen(ITEM_LEVEL1), 0);
  } else if (m_uLevel == 2) {
    SetHighlight(true, modeButton);
    SetFocus(FindItem(ITEM_LEVEL2, m_ePrevious == MMS_SERVER_LIST ? "JOIN" : "CREATE"), this);
    Play(GetScreen(ITEM_LEVEL2), 0);
  } else {
    // Any level other than 1 or 2 starts over at 0. The focus avoids PLAY_ONLINE while Steam is
    // not ready, as the button is disabled then.
    m_uLevel = 0;
    SetFocus(FindItem(ITEM_LEVEL0, IsSteamReady() ? "PLAY_ONLINE" : "PLAY_OFFLINE"), this);
    Play(GetScreen(ITEM_LEVEL0), 0);
  }
}

// Type 0 is what makes UpdateCampaign treat the game as offline. The local slot gets the same
// number as the chosen character, so that the two agree.
void GUIMainMenu::ChooseOfflinePlay() {
  Game* game = Game::Get();
  if (!game) return;
  game->SetGameMode(0);
  game->SetChosenCharacter(4);
  game->GetSlot(game->GetLocalSlotIndex()).uCreatureType = 4;
  game->SetGameType(0);
  game->SetFirstMap();
}

void GUIMainMenu::UpdateMainScreen(uint32_t dt) {
  for (int32_t level : {ITEM_LEVEL0, ITEM_LEVEL1, ITEM_LEVEL2}) LocaliseChildren(GetScreen(level));
  SetButtonEnabled(IsSteamReady(), FindItem(ITEM_LEVEL0, "PLAY_ONLINE"));
  for (const char* name : {"OPTIONS", "EXIT"})
    if (FlashButton* button = AsButton(FindItem(ITEM_LEVEL0, name)))
      if (button->m_iState == BUTTON_DISABLED) button->SetStateTo(BUTTON_NORMAL);
  SetButtonEnabled(false, FindItem(ITEM_LEVEL1, "COMING_SOON"));
  SetButtonEnabled(false, FindItem(ITEM_LEVEL2, "QUICK_MATCH"));
  // Ahead of the intro test, so a refused name is told even while the level 0 intro plays.
  TellNameRefusal();
  UpdateItem(GetScreen(ITEM_LEVEL0), dt);
  m_bInputWaits = IsIntroPlaying(GetScreen(ITEM_LEVEL0)) || m_eActive != m_eRequested;
  if (IsIntroPlaying(GetScreen(ITEM_LEVEL0))) return;
  UpdateItem(GetScreen(ITEM_LEVEL1), dt);
  UpdateItem(GetScreen(ITEM_LEVEL2), dt);
  if (m_eActive != m_eRequested) return;
  Game* game = Game::Get();
  // The null test matters: with nothing focused, a missing item would otherwise count as the
  // focused one.
  const auto named = [&](int32_t level, const char* name) { return m_pFocused && m_pFocused == FindItem(level, name); };
  // On level 1 the right key chooses like an accept; without a focused mode button it gives mode
  // -1 below and does nothing.
  if ((m_pFocused && MenuInputAccept(m_pFocused)) || (MenuInputRight(false) && m_uLevel == 1)) {
    if (m_uLevel == 0) {
      if (named(0, "PLAY_ONLINE")) {
        m_uLevel = 1;
        Play(GetScreen(ITEM_LEVEL1), 0);
        // Kept because SetFocus moves m_pFocused on, while the highlight and the press belong to
        // the button just chosen.
        FlashItem* online = m_pFocused;
        SetFocus(FindItem(ITEM_LEVEL1, "COOP"), this);
        SetHighlight(true, online);
        PressButton(false, online);
      } else if (named(0, "PLAY_OFFLINE")) {
        ChooseOfflinePlay();
        PressButton(false, m_pFocused);
        SetScreen(MMS_CAMPAIGN);
      } else if (named(0, "OPTIONS")) {
        PressButton(false, m_pFocused);
        SetScreen(MMS_OPTIONS);
      } else if (named(0, "EXIT")) {
        PressButton(false, m_pFocused);
        ShowPopup("Exit_Ask", 3, &GUIMainMenu::OnExitConfirmed, nullptr);
      } else if (named(0, "CREDITS")) {
        PressButton(false, m_pFocused);
        // Cleared so that EndCredits comes back to the main menu and not to the mission's results.
        m_bCreditsReturn = false;
        LoadCredits();
        SetScreen(MMS_CREDITS);
      }
    } else if (m_uLevel == 1) {
      const int32_t mode = named(1, "COOP") ? 0 : named(1, "COMING_SOON") ? 1 : -1;
      if (mode >= 0) {
        if (game) {
          game->SetGameMode(mode);
          game->SetChosenCharacter(0);
          game->GetSlot(game->GetLocalSlotIndex()).uCreatureType = 0;
          game->SetGameType(1);
        }
        m_uLevel = 2;
        FlashItem* modeButton = m_pFocused;
        SetFocus(FindItem(ITEM_LEVEL2, "CREATE"), this);
        SetHighlight(true, modeButton);
        PressButton(false, modeButton);
        Play(GetScreen(ITEM_LEVEL2), 0);
      }
    } else {
      if (named(2, "CREATE")) {
        PressButton(false, m_pFocused);
        if (game) game->SetFirstMap();
        SetScreen(MMS_CAMPAIGN);
      } else if (named(2, "JOIN") || named(2, "QUICK_MATCH")) {
        PressButton(false, m_pFocused);
        // The server list's peer: a client without a lobby yet.
        if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) network->StartClient();
        SetScreen(MMS_SERVER_LIST);
      }
    }
  }
  // Handled after the accept, so m_uLevel may just have changed. Level 2 closes on back or left,
  // level 1 only on back, level 0 on neither, and the else takes one level at a time.
  const bool back = MenuInputBack();
  if (back || MenuInputLeft(false)) {
    if (m_uLevel == 1 && back) {
      m_uLevel = 0;
      Play(GetScreen(ITEM_LEVEL0), 0);
      SetHighlight(false, FindItem(ITEM_LEVEL0, "PLAY_ONLINE"));
      SetFocus(FindItem(ITEM_LEVEL0, IsSteamReady() ? "PLAY_ONLINE" : "PLAY_OFFLINE"), this);
    } else if (m_uLevel == 2) {
      Play(GetScreen(ITEM_LEVEL2), 2);
      m_uLevel = 1;
      // The highlighted mode button is the one that opened level 2, so the focus returns to it.
      for (const char* name : {"COOP", "COMING_SOON"})
        if (FlashButton* button = AsButton(FindItem(ITEM_LEVEL1, name)))
          if (button->m_iState == BUTTON_HIGHLIGHTED) SetFocus(button, this);
    }
  }
  NavigateList(this, m_aLevelLists[m_uLevel]);
}

void GUIMainMenu::TellNameRefusal() {
  IMenuNetwork* network = MenuNetwork();
  // A ready network counts as no refusal, which empties m_sToldRefusal: a refusal is told once
  // while it lasts, and again if it comes back later.
  const std::string refusal = network && !network->IsSteamReady() ? network->GetNameRefusal() : std::string();
  if (refusal == m_sToldRefusal) return;
  m_sToldRefusal = refusal;
  if (refusal.empty()) return;
  // Online play stays off: the player is told why and what to do.
  const char* key = refusal.find("taken") != std::string::npos    ? "NameTaken"
                    : refusal.find("in use") != std::string::npos ? "NameInUse"
                                                                  : nullptr;
  // A recognised refusal shows its own message with the player's name; another one is quoted
  // inside NameRefused. A text holding "taken" gives NameTaken, even if "in use" is there too.
  const std::string text = key ? FormatMenuText(key, LocalPlayerName()) : FormatMenuText("NameRefused", refusal);
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik online name refused: %s", text.c_str());
  ShowPopupText(text, 0, nullptr, nullptr);
}

void GUIMainMenu::DrawMainScreen() {
  if (m_uLevel == 0) {
    DrawScreen(GetScreen(ITEM_LEVEL0));
  } else {
    // Level 2 is drawn on level 1 as well, so the animation played on it by the step back can be
    // seen.
    DrawScreen(GetScreen(ITEM_LEVEL1));
    DrawScreen(GetScreen(ITEM_LEVEL2));
  }
}
}  // namespace Corvane
