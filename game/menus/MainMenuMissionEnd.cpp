/*
 * Shows how a mission ended and turns the player's choice into the next screen. Each update asks
 * the objective system and the game which buttons to offer, fills the result rows, and only then
 * reads input. The choice carries the offer's ending flag along, so what happens agrees with what
 * was on the screen. The chat history, the lobby slots and the drawing of both are shared with the
 * lobby, and the slots must be filled by the update before the draw reads them.
 */
#include "game/menus/MainMenuMissionEnd.h"

#include <array>
#include <cstdio>

#include "engine/resources/NetworkSession.h"
#include "game/app/GameMenus.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MainMenuItems.h"
#include "menuframework/FlashInstancer.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/MenuInput.h"
#include "game/menus/MenuScreens.h"

using namespace FennickFramework;

namespace Corvane {

using namespace MainMenuItems;
using namespace MainMenuMissionEnd;

void GUIMainMenu::UpdateMissionEnd(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_MISSION_END);
  LocaliseChildren(screen);
  bool won = false;
  const MenuScreens::MissionEndButtons offer = Offer(&won);
  SetLabel(FindItem(ITEM_MISSION_END, "MISSION_COMPLETE"), won ? "MissionComplete" : "MissionFailed");
  UpdateItem(screen, dt);
  char name[32];
  // Every call writes into the same name buffer, so it holds only the latest name; the item is
  // looked up before the next call overwrites it.
  const auto player = [&](const char* format, int32_t i) {
    std::snprintf(name, sizeof(name), format, i);
    return FindItem(ITEM_MISSION_END, name);
  };
  Game* game = Game::Get();
  IMenuNetwork* network = MenuNetwork();
  const int32_t gameType = game ? game->GetGameType() : 0;
  FlashItem* next = FindItem(ITEM_MISSION_END, NEXT_BUTTON);
  FlashItem* again = FindItem(ITEM_MISSION_END, RESTART_BUTTON);
  FlashItem* main = FindItem(ITEM_MISSION_END, MAIN_BUTTON);
  // The offer's fields follow the sprite names, not the actions: restartVisible belongs to
  // RESTART_MISSION, which goes on to the next mission, and lobbyVisible to BACK_TO_LOBBY, which
  // restarts this one.
  SetShown(next, offer.restartVisible);
  SetShown(again, offer.lobbyVisible);
  SetButtonEnabled(offer.restartEnabled, next);
  // Offline the one player's row; online one row per board row, scored by the slot of its character.
  std::array<OnlineScreens::ResultRow, OnlineScreens::SLOT_COUNT> rows{};
  std::vector<OnlineScreens::BoardRowView> board;
  if (gameType == 1 && network) board = network->GetBoardRows();
  if (game && gameType == 1) {
    std::array<OnlineScreens::SlotScore, OnlineScreens::SLOT_COUNT> slots{};
    // The slots are copied whether occupied or not, so an array index stays equal to the slot
    // index.
    for (size_t i = 0; i < slots.size(); ++i) {
      const PlayerSlot& slot = game->GetSlot(int32_t(i));
      slots[i] = {slot.IsOccupied(), uint8_t(slot.uCreatureType), slot.iScore, slot.iKills};
    }
    rows = OnlineScreens::ChooseResultRows(board, slots);
  } else if (game) {
    // The icon is the character plus one, because anim 0 is used for rows that are not shown:
    // character 2 shows icon 3. The other rows stay as they were initialised, so only the first
    // appears.
    rows[0] = {true, game->GetChosenCharacter() + 1, LocalPlayerName(),
               game->GetSlot(0).iScore, game->GetSlot(0).iKills};
  }
  // Refilled here for DrawVoiceIcons, which would otherwise read the slots the lobby left behind.
  m_aLobbySlots = OnlineScreens::ChooseLobbySlots(board, gameType == 1, game ? game->GetChosenCharacter() : 4, "",
                                                  PushToTalkHeld());
  for (int32_t i = 1; i <= int32_t(OnlineScreens::SLOT_COUNT); ++i) {
    const OnlineScreens::ResultRow& row = rows[size_t(i - 1)];
    // This is called each frame, so ShowAnim is used to avoid restarting an anim that already
    // plays. Rows without a player get anim 0 and empty texts, which clears what an earlier result
    // left.
    ShowAnim(player("PLAYER%i_ICON", i), row.shown ? row.icon : 0);
    FlashItem* label = player("PLAYER%i_NAME_TXT", i);
    SetText(label, row.shown ? FitTextToWidth(LabelFont(label), FontText(row.name), 200.0f) : "", false);
    SetText(player("P%i_SCORE", i), row.shown ? std::to_string(row.score) : "", false);
    SetText(player("P%i_KILLS", i), row.shown ? std::to_string(row.kills) : "", false);
  }
  m_bInputWaits = IsIntroPlaying(screen) || m_eActive != m_eRequested;
  if (m_bInputWaits) return;
  std::vector<FlashItem*> list;
  // Hidden buttons are left out, so neither the navigation nor the click test below can reach
  // them.
  for (FlashItem* item : {next, again, main})
    if (item && item->m_bVisible) list.push_back(item);
  NavigateList(this, list);
  if (MenuInputBack()) {
    LeaveNetworkGame();
    SetScreen(MMS_MAIN_MENU);
  }
  const MenuInputState& in = CurrentMenuInput();
  const bool padChoice = in.padConnected && (((in.padNow & ~in.padBefore) & 0x1010u) != 0);
  bool clicked = padChoice || EnterPressed();
  for (FlashItem* item : list) clicked = clicked || IsClicked(item);
  // A click only says that something was chosen; the focused item decides what. Because the focus
  // is not null here, a button equal to it exists and can be used without another test.
  if (!clicked || !m_pFocused) return;
  // The next button may be visible yet disabled; pressing it then does nothing.
  if (m_pFocused == next && next->m_bVisible && !IsDisabled(next)) {
    PressButton(false, next);
    ChooseAfterMission(MISSION_END_NEXT, offer.ending);
  } else if (m_pFocused == again && again->m_bVisible) {
    PressButton(false, again);
    ChooseAfterMission(MISSION_END_RESTART, offer.ending);
  } else if (m_pFocused == main) {
    PressButton(false, main);
    ChooseAfterMission(MISSION_END_MAIN, offer.ending);
  }
}

MenuScreens::MissionEndButtons MainMenuMissionEnd::Offer(bool* won) {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  *won = system && system->IsMissionWon() && !system->IsMissionLost();
  Game* game = Game::Get();
  const int32_t gameType = game ? game->GetGameType() : 0, mapIndex = game ? game->GetMapIndex() : 0;
  // Being a client matters only in an online game, so game type 1 is tested first.
  const bool client = gameType == 1 && IsNetworkClient();
  return MenuScreens::ChooseMissionEndButtons(*won, mapIndex, gameType, client);
}

// Moving on either shows the ending or raises the map index before the start screen, so that the
// new map is the one started: index 3 becomes 4. A restart goes to the same screen with the index
// untouched, and the remaining choice leaves the network game first.
void GUIMainMenu::ChooseAfterMission(MissionEndChoice choice, bool ending) {
  Game* game = Game::Get();
  const int32_t gameType = game ? game->GetGameType() : 0, mapIndex = game ? game->GetMapIndex() : 0;
  if (choice == MISSION_END_NEXT) {
    CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik -- NextMission --");
    if (ending) {
      // The campaign is over: every peer shows the ending.
      if (gameType == 1)
        if (IGameNetwork* network = GetGameNetwork()) network->SendGameEvent(16, 0, 0);
      SetScreen(MMS_ENDING);
    } else if (game) {
      CV_LOG(LOG_INFO, "Info: %s", "|Zenvik settings current map to %d (was %d)", mapIndex + 1, mapIndex);
      game->SetMapIndex(uint32_t(mapIndex + 1));
      SetScreen(MMS_START_GAME);
    }
  } else if (choice == MISSION_END_RESTART) {
    CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik -- RestartMission --");
    SetScreen(MMS_START_GAME);
  } else {
    LeaveNetworkGame();
    SetScreen(MMS_MAIN_MENU);
  }
}

void GUIMainMenu::DrawMissionEnd() {
  FlashContainer* screen = GetScreen(ITEM_MISSION_END);
  DrawScreen(screen);
  FlashItem* input = FindItem(ITEM_MISSION_END, "CHAT_TXT_DESC");
  FlashItem* history = FindItem(ITEM_MISSION_END, "CHATTEXT_TXT_DESC");
  // Draws the same stored history as the lobby, so the chat carries on from one screen to the
  // other.
  if (screen && !IsIntroPlaying(screen) && input && history) DrawChatBox(input, history);
  Game* game = Game::Get();
  if (game && game->GetGameType() == 1) DrawVoiceIcons(ITEM_MISSION_END);
}
}  // namespace Corvane
