/*
 * Runs the list of online lobbies: the update takes keys, pad and mouse and then joins a lobby or
 * goes back, and the draw writes the rows over the sprite's column labels. Both fetch the lobby
 * list anew and share m_uSelectedLobby, where 0 means nothing is selected. The update derives the
 * campaign and episode from the selected lobby; the join uses them for the loading screen and the
 * draw for the map picture. A join puts up a pop-up whose cancel callback restarts the client and
 * returns to the list.
 */
#include "game/menus/MainMenuServerList.h"

#include <algorithm>
#include <cstdio>

#include "engine/render/BaseTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"
#include "engine/ui/Font.h"
#include "engine/ui/ScreenDraw.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MainMenuItems.h"
#include "menuframework/FlashInstancer.h"
#include "game/menus/GUILoading.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuInput.h"
#include "game/menus/MenuScreens.h"

using namespace FennickFramework;

namespace Corvane {

using namespace MainMenuItems;

// Callback of the joining pop-up. The client is started again before the list is requested. The
// network and the menu are checked separately, so a missing one does not stop the other step.
void GUIMainMenu::OnJoinCancelled() {
  CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik joining cancelled");
  if (IMenuNetwork* network = MenuNetwork()) network->StartClient();
  GameGUI* gui = GameGUI::Get();
  if (GUIMainMenu* menu = gui ? gui->GetMainMenu() : nullptr) menu->SetScreen(MMS_SERVER_LIST);
}

// One frame in fixed order: animate, settle the selection, derive its map, then handle the mouse,
// the join and Back. A join returns at once, so Back cannot also act in that frame.
void GUIMainMenu::UpdateServerList(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_SERVERS);
  LocaliseChildren(screen);
  UpdateItem(screen, dt);
  // IsIntroPlaying also starts animation 1 when the intro has ended, so this call does more than
  // ask.
  m_bInputWaits = IsIntroPlaying(screen) || m_eActive != m_eRequested;
  if (IsIntroPlaying(screen)) return;
  IMenuNetwork* network = MenuNetwork();
  const std::vector<OnlineScreens::ServerEntry> list =
      network ? network->GetLobbyList() : std::vector<OnlineScreens::ServerEntry>();
  // The list may have changed since the last frame, so the selection is checked against it before
  // the keys step from it. It is held as a lobby id, not a row number, so a reordered list does
  // not shift it.
  m_uSelectedLobby = OnlineScreens::KeepSelection(list, m_uSelectedLobby);
  if (MenuInputUp()) m_uSelectedLobby = OnlineScreens::StepSelection(list, m_uSelectedLobby, -1);
  if (MenuInputDown()) m_uSelectedLobby = OnlineScreens::StepSelection(list, m_uSelectedLobby, 1);
  for (const OnlineScreens::ServerEntry& entry : list)
    if (entry.lobbyId == m_uSelectedLobby) {
      // Three maps make a campaign: map 7 gives campaign 2, episode 1. A negative index counts as
      // map 0. If no entry matches, the earlier values stay.
      const int32_t map = std::max(0, entry.mapIndex);
      m_uCampaign = uint32_t(map / 3);
      m_uEpisode = uint32_t(map % 3);
    }
  // During a pending screen change the selection is still kept up to date, but buttons and clicks
  // are ignored.
  if (m_eActive != m_eRequested) return;
  FlashItem* back = FindItem(ITEM_SERVERS, "BACK_BTN");
  FlashItem* join = FindItem(ITEM_SERVERS, "JOIN_BTN");
  for (FlashItem* it : {back, join})
    if (it) FocusOnHover(it, this);
  // The rows under the mouse: a click selects, a double click on the selected one joins.
  FlashItem* names = FindItem(ITEM_SERVERS, "SERVER_COL_TXT");
  FlashItem* maps = FindItem(ITEM_SERVERS, "MAP_COL_TXT");
  const MenuInputState& in = CurrentMenuInput();
  if (names && maps && (in.leftButton & (1 | 8)) != 0) {
    const float s = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
    // The clickable area runs from the left edge of the server column to the right edge of the map
    // column, so a click between columns counts too. A negative result means no row.
    const int32_t row = OnlineScreens::HoveredRow(in.mouseX, in.mouseY, names->m_HitRect.x,
                                                  maps->m_HitRect.x + maps->m_HitRect.width, names->m_HitRect.y, s,
                                                  list.size());
    if (row >= 0) {
      const uint64_t lobby = list[size_t(row)].lobbyId;
      // The row must already be selected: the first press of a double click selects it and the
      // second joins. A double click that lands on another row only selects that row.
      if (lobby == m_uSelectedLobby && (in.leftButton & 8) != 0) {
        JoinSelectedLobby();
        return;
      }
      m_uSelectedLobby = lobby;
    }
  }
  // With no lobby selected, Accept and JOIN do nothing and the Back test below still runs.
  if ((MenuInputAccept(m_pFocused) || IsClicked(join)) && m_uSelectedLobby != 0) {
    PressButton(false, join);
    JoinSelectedLobby();
    return;
  }
  if (MenuInputBack() || IsClicked(back)) {
    PressButton(false, back);
    LeaveNetworkGame();
    SetScreen(MMS_MAIN_MENU);
  }
}

// Fills in the loading screen before asking for the join, so picture, title and text are in place
// when loading starts. If the map is not in the game's list, they keep their former values and the
// join goes ahead all the same.
void GUIMainMenu::JoinSelectedLobby() {
  Game* game = Game::Get();
  const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
  if (game && map >= 0 && size_t(map) < game->GetMapList().size()) {
    char file[160];
    std::snprintf(file, sizeof(file), "gui/maps/%s_loading.png", game->GetMapList()[size_t(map)].sName.c_str());
    GUILoading::LoadingImage = LoadGUITexture(file);
    GUILoading::LoadingTitle = GetMapDescription(map);
    GUILoading::LoadingText = GetMapLoadingText(map);
  }
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik joining lobby %llx", static_cast<unsigned long long>(m_uSelectedLobby));
  if (IMenuNetwork* network = MenuNetwork()) network->JoinLobby(m_uSelectedLobby);
  ShowPopup(MainMenuServerList::JOINING_POPUP, 1, nullptr, &GUIMainMenu::OnJoinCancelled);
}

// Sets what is visible, draws the sprite, then adds the rows and the map picture on top of it.
void GUIMainMenu::DrawServerList() {
  IMenuNetwork* network = MenuNetwork();
  const std::vector<OnlineScreens::ServerEntry> list =
      network ? network->GetLobbyList() : std::vector<OnlineScreens::ServerEntry>();
  // The first row's mark and the chosen game's picture show only with a game to show.
  FlashItem* friendIcon = FindItem(ITEM_SERVERS, "F_ICON");
  SetShown(friendIcon, !list.empty());
  SetShown(FindItem(ITEM_SERVERS, "CAMPAIGN_IMG"), m_uSelectedLobby != 0);
  DrawScreen(GetScreen(ITEM_SERVERS));
  FlashItem* names = FindItem(ITEM_SERVERS, "SERVER_COL_TXT");
  FlashItem* players = FindItem(ITEM_SERVERS, "PLAYERS_COL_TXT");
  FlashItem* pings = FindItem(ITEM_SERVERS, "PING_COL_TXT");
  FlashItem* maps = FindItem(ITEM_SERVERS, "MAP_COL_TXT");
  // The column labels serve only as anchors: their hit rectangles give the positions, while the
  // text is drawn by the font further down.
  for (FlashItem* label : {names, players, pings, maps}) SetText(label, "", false);
  const float s = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
  m_aServerRows = OnlineScreens::ChooseServerRows(list, m_uSelectedLobby, names ? names->m_HitRect.y : 0.0f,
                                                  friendIcon ? friendIcon->m_HitRect.y : 0.0f, s,
                                                  [](int32_t map) { return GetMapName(map); });
  // Logged only when the rows differ from the last logged ones; otherwise the same line would
  // repeat with each draw.
  if (std::string rows = OnlineScreens::DescribeServerRows(m_aServerRows); rows != m_sServerRowsLogged) {
    m_sServerRowsLogged = std::move(rows);
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik server list [%s]", m_sServerRowsLogged.c_str());
  }
  Font* font = LabelFont(names);
  IScreenDraw* draw = GetScreenDraw();
  const MenuInputState& in = CurrentMenuInput();
  const int32_t hovered = names && maps ? OnlineScreens::HoveredRow(in.mouseX, in.mouseY, names->m_HitRect.x,
                                                                    maps->m_HitRect.x + maps->m_HitRect.width,
                                                                    names->m_HitRect.y, s, m_aServerRows.size())
                                        : -1;
  for (size_t k = 0; k < m_aServerRows.size(); ++k) {
    const OnlineScreens::ServerRow& row = m_aServerRows[k];
    Vector4 colour = row.selected ? Vector4(1.0f, 1.0f, 0.6f, 1.0f) : Vector4(0.6f, 0.6f, 0.6f, 1.0f);
    // Hovering brightens only unselected rows, so the selected row keeps its own colour under the
    // mouse.
    if (int32_t(k) == hovered && !row.selected) colour = Vector4(0.8f, 0.8f, 0.6f, 1.0f);
    const float y = OnlineScreens::ROW_STEP * float(k);
    if (draw) draw->SelectShader(true);
    // Writes one column of the row: the frame is moved to the label's corner and the text is drawn
    // y below it. A missing label, font or text leaves the cell blank.
    const auto cell = [&](FlashItem* label, const std::string& text) {
      if (!label || !font || text.empty()) return;
      SetTextFrame(label->m_HitRect.x, label->m_HitRect.y);
      font->DrawText(text.c_str(), colour, Vector2(0.0f, y), true);
    };
    // Only the name is cut to its column, since a long one would run into the player count. It
    // goes through FontText first, so the width is measured on the converted text.
    cell(names, FitTextToWidth(font, FontText(row.name), LabelWidth(names)));
    cell(players, row.players);
    cell(pings, row.ping);
    cell(maps, row.map);
    ResetTextFrame();
    GameGUI* gui = GameGUI::Get();
    if (row.friendIcon && friendIcon && gui && draw) {
      draw->SelectShader(true);
      draw->SetColor(1, 1, 1, 1);
      draw->SetTexture(gui->GetTexture(GameGUI::TEXTURE_FRIEND_ICON));
      const Rect& r = friendIcon->m_HitRect;
      DrawScreenQuad(r.x, row.iconTop, r.width, r.height);
    }
  }
  ResetTextFrame();
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  FlashItem* image = FindItem(ITEM_SERVERS, "CAMPAIGN_IMG");
  GameGUI* gui = GameGUI::Get();
  if (image && gui && m_uSelectedLobby != 0) {
    const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
    const std::vector<BaseTexture*>& images = gui->GetLobbyImages();
    // A negative map becomes a huge size_t, so this one comparison catches it as well as an index
    // past the end; both pass a null image.
    DrawItemQuad(image, size_t(map) < images.size() ? images[size_t(map)] : nullptr);
  }
}
}  // namespace Corvane
