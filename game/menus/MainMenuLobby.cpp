/*
 * Runs the lobby in two passes: an update that fills the screen's items and then reads input, and
 * a draw that adds the chat, the campaign image, voice icons and the character preview. Online,
 * the network's board rows are the source for names, characters and ready states; offline, the
 * Game's chosen character and the local name stand in. The update leaves its result in
 * m_aLobbySlots, which the voice icons read later, so it has to run before the draw. Starting may
 * take two rounds: a pop-up's callback sets m_bForceStart, and a later update acts on it.
 */
#include "game/menus/MainMenuLobby.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/foundation/Application.h"
#include "engine/foundation/Timer.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUIScissor.h"
#include "engine/ui/ScreenDraw.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MainMenuItems.h"
#include "menuframework/FlashInstancer.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuInput.h"
#include "game/menus/MenuScreens.h"

using namespace FennickFramework;

namespace Corvane {

using namespace MainMenuItems;
using namespace MainMenuLobby;

// The host of an online game, or an offline game: it decides the start.
bool MainMenuLobby::DecidesStart() {
  IMenuNetwork* network = MenuNetwork();
  // Online without a network object gives false, so nobody starts a game that has no session
  // behind it.
  return !IsOnlineGame() || (network && network->IsHost());
}
// The choice is kept twice, in the Game and in the local player's slot. Both must change together,
// because the lobby reads the first while the mission end matches scores by the slot's creature
// type.
void MainMenuLobby::SetLocalCharacter(int32_t character) {
  Game* game = Game::Get();
  if (!game) return;
  game->SetChosenCharacter(character);
  game->GetSlot(game->GetLocalSlotIndex()).uCreatureType = uint8_t(character);
}

// Handed to ShowPopup as a plain callback without a menu argument, so it finds the menu through
// GameGUI. It only raises the flag; the start itself happens in the next UpdateLobby that gets
// past its input checks.
void GUIMainMenu::OnForceStart() {
  GameGUI* gui = GameGUI::Get();
  if (GUIMainMenu* menu = gui ? gui->GetMainMenu() : nullptr) menu->m_bForceStart = true;
}

void GUIMainMenu::AddLobbyChatText(const std::string& text) {
  if (text.empty()) return;
  m_sLobbyChat += text;
  // A message without its own line end gets one, otherwise the next message would continue on the
  // same line.
  if (m_sLobbyChat.back() != '\n') m_sLobbyChat += '\n';
  // Only the last lines are ever shown; the history stays small.
  m_sLobbyChat = OnlineScreens::KeepLastLines(m_sLobbyChat, 32);
}

// Offline the step is applied at once, from 4 when there is no Game. Online it only goes to the
// network; UpdateLobby later copies the character from this peer's board row, so nothing is set
// locally here.
void GUIMainMenu::CycleCharacter(bool next) {
  Game* game = Game::Get();
  IMenuNetwork* network = MenuNetwork();
  if (!IsOnlineGame() || !network) {
    SetLocalCharacter(OnlineScreens::StepCharacter(game ? game->GetChosenCharacter() : 4, next));
    return;
  }
  network->CycleCharacter(next);
}

// Everything shown is refreshed before the input checks, so the lobby stays current while a pop-up
// or the intro blocks input. Each action that leaves the screen or opens a pop-up returns at once,
// so one frame never carries out two of them.
void GUIMainMenu::UpdateLobby(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_LOBBY);
  LocaliseChildren(screen);
  Game* game = Game::Get();
  IMenuNetwork* network = MenuNetwork();
  const bool online = IsOnlineGame() && network;
  const auto item = [&](const char* name) { return FindItem(ITEM_LOBBY, name); };
  FlashItem* ready = item("READY");
  Caption(ready, DecidesStart() ? "StartGame" : "Ready");
  UpdateItem(screen, dt);
  const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
  SetText(item("MAPNAME_TXT"), GetMapName(map), false);
  SetText(item("MAPDETAILS_TXT_DESC"), GetMapDescription(map), false);
  const int32_t chosen = game ? game->GetChosenCharacter() : 4;
  // The double modulo keeps the index in 0..4 for negative values too: 7 gives 2, and -1 gives -1
  // + 5 = 4, where a single % would leave -1.
  SetText(item("CHARACTER_NAME_TXT"), GetCharacterName(((chosen % 5) + 5) % 5), false);
  SetText(item("CHARDEATILS_TXT_DESC"), GetCharacterDescription(((chosen % 5) + 5) % 5), false);
  // Only the side that decides the start selects the scene. The index is checked against the list
  // first, so a list that is empty or shorter than expected leaves the scene as it was.
  if (game && DecidesStart()) {
    const std::vector<MapListEntry>& maps = game->GetMapList();
    const int32_t index = game->GetMapIndex();
    if (index >= 0 && size_t(index) < maps.size()) game->SetScene(maps[size_t(index)].sName.c_str());
  }
  const std::vector<OnlineScreens::BoardRowView> rows =
      online ? network->GetBoardRows() : std::vector<OnlineScreens::BoardRowView>();
  // Points into rows, which is const and lives to the end of the method. It stays null offline or
  // while the board has no row for this peer, so each use below tests it.
  const OnlineScreens::BoardRowView* own = nullptr;
  for (const OnlineScreens::BoardRowView& row : rows)
    if (row.own) own = &row;
  // The host's decisions on this peer's row reach it through the board.
  if (own && own->character != chosen) SetLocalCharacter(own->character);
  // Names from the network and the platform pass the font map before they are fitted.
  const std::string playerName = LocalPlayerName();
  FlashItem* nameLabel = item("PLAYER_NAME_TXT");
  SetText(nameLabel, FitTextToWidth(LabelFont(nameLabel), FontText(own ? own->name : playerName), 256.0f), false);
  m_aLobbySlots = OnlineScreens::ChooseLobbySlots(rows, online, game ? game->GetChosenCharacter() : 4, playerName,
                                                  PushToTalkHeld());
  // This runs each frame, so the description is compared with the last one logged and written only
  // when a slot has changed.
  if (std::string places = OnlineScreens::DescribeLobbySlots(m_aLobbySlots); places != m_sLobbyRowsLogged) {
    m_sLobbyRowsLogged = std::move(places);
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik lobby rows [%s]", m_sLobbyRowsLogged.c_str());
  }
  char name[32];
  // Item names count from 1 and the slots from 0: PLAYER1_ICON shows m_aLobbySlots[0].
  for (int32_t i = 1; i <= int32_t(OnlineScreens::SLOT_COUNT); ++i) {
    const OnlineScreens::LobbySlot& slot = m_aLobbySlots[size_t(i - 1)];
    std::snprintf(name, sizeof(name), "PLAYER%i_ICON", i);
    Play(item(name), slot.icon);
    std::snprintf(name, sizeof(name), "PLAYER%i_CHECK", i);
    Play(item(name), slot.check);
    std::snprintf(name, sizeof(name), "PLAYER%i_NAME_TXT", i);
    FlashItem* label = item(name);
    SetText(label, FitTextToWidth(LabelFont(label), FontText(slot.name), LabelWidth(label)), false);
  }
  // Under a pop-up the lobby shows who comes and goes but takes no input.
  m_bInputWaits = IsIntroPlaying(screen) || m_eActive != m_eRequested;
  if (m_bInputWaits || m_uPopupMode != 0) return;
  FlashItem* back = item("BACK_BTN");
  // Enter (when no chat line is typed) presses the focused button.
  const bool enter = EnterPressed();
  // Enter counts as Back only while the focus is on that button; the null test keeps a missing
  // button from matching an empty focus.
  if (MenuInputBack() || IsClicked(back) || (enter && back && m_pFocused == back)) {
    PressButton(false, back);
    // An offline player, a host and a peer without a connection have no host to leave, so they go
    // back to the campaign screen.
    if (!online || network->IsHost() || !network->IsConnectedClient()) {
      SetScreen(MMS_CAMPAIGN);
      LeaveNetworkGame();
    } else {
      // A client leaves its host and goes back to the server list with a fresh client.
      SetScreen(MMS_SERVER_LIST);
      network->Disconnect();
      network->StartClient();
    }
    return;
  }
  if (MenuInputLeft(false) || IsClicked(item("CHAR_L"))) {
    PressButton(false, item("CHAR_L"));
    CycleCharacter(false);
  }
  if (MenuInputRight(false) || IsClicked(item("CHAR_R"))) {
    PressButton(false, item("CHAR_R"));
    CycleCharacter(true);
  }
  std::vector<FlashItem*> list;
  // Missing items are left out, so the navigation list holds no null pointers.
  for (FlashItem* it : {ready, back})
    if (it) list.push_back(it);
  NavigateList(this, list);
  const MenuInputState& in = CurrentMenuInput();
  // A press is a bit set now and clear in the frame before, so a held button fires once. With
  // 0x0010 held and 0x1000 added, now is 0x1010 and before 0x0010, which leaves 0x1000 and counts.
  const bool padStart = in.padConnected && (((in.padNow & ~in.padBefore) & 0x1010u) != 0);
  const bool enterOnReady = enter && ready && m_pFocused == ready;
  // m_bForceStart passes here without any press, which is how a confirmed pop-up resumes the
  // start.
  if (!padStart && !IsClicked(ready) && !enterOnReady && !m_bForceStart) return;
  if (!online) {
    PressButton(false, ready);
    // Character 4 is replaced by a random one of 0..3 before the game starts; a choice already in
    // that range is kept.
    if (game && game->GetChosenCharacter() == 4) SetLocalCharacter(std::rand() % 4);
    SetScreen(MMS_START_GAME);
    return;
  }
  if (!network->IsHost()) {
    PressButton(false, ready);
    // The button toggles: the opposite of the row's present state is sent. A peer without a row
    // counts as not ready and therefore asks for ready.
    network->SetReady(!(own && own->state == OnlineScreens::ROW_READY));
    return;
  }
  int32_t notReady = 0;
  // The flag goes into the check as well, so after a confirmed pop-up the same rows can pass
  // instead of raising the question again.
  const OnlineScreens::HostStart start = OnlineScreens::CheckHostStart(rows, m_bForceStart, &notReady);
  if (start == OnlineScreens::HostStart::PLAY_ALONE) {
    ShowPopup("PlayAlone", 3, &GUIMainMenu::OnForceStart, nullptr);
    return;
  }
  if (start == OnlineScreens::HostStart::FORCE_START) {
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik %d player(s) not ready", notReady);
    ShowPopup("ForceStart", 3, &GUIMainMenu::OnForceStart, nullptr);
    return;
  }
  // Cleared once the start goes through, so the next visit to the lobby has to ask again.
  m_bForceStart = false;
  // The assignment works on a copy because own still points into rows. The returned indices name
  // the rows to send, and the host's own one is also stored locally, all before the screen
  // changes.
  std::vector<OnlineScreens::BoardRowView> assigned = rows;
  const int32_t mode = game ? game->GetGameMode() : 0;
  for (size_t i : OnlineScreens::AssignMissingCharacters(assigned, mode,
                                                         [](uint32_t n) { return uint32_t(std::rand()) % n; })) {
    network->SetRowCharacter(assigned[i].guid, assigned[i].character);
    if (assigned[i].own) SetLocalCharacter(assigned[i].character);
  }
  SetScreen(MMS_START_GAME);
}

void GUIMainMenu::DrawLobby() {
  FlashContainer* screen = GetScreen(ITEM_LOBBY);
  DrawScreen(screen);
  if (!screen) return;
  FlashItem* input = FindItem(ITEM_LOBBY, "CHAT_TXT_DESC");
  FlashItem* history = FindItem(ITEM_LOBBY, "CHATTEXT_TXT_DESC");
  // The chat waits for the intro to end, and needs both its input and its history item.
  if (!IsIntroPlaying(screen) && input && history) DrawChatBox(input, history);
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  FlashItem* image = FindItem(ITEM_LOBBY, "CAMPAIGN_IMG");
  GameGUI* gui = GameGUI::Get();
  if (image && gui) {
    const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
    const std::vector<BaseTexture*>& images = gui->GetLobbyImages();
    // A negative map turns into a huge size_t and fails the same test as one past the end; both
    // draw the quad with a null texture.
    DrawItemQuad(image, size_t(map) < images.size() ? images[size_t(map)] : nullptr);
  }
  ResetTextFrame();
  if (IsOnlineGame()) DrawVoiceIcons(ITEM_LOBBY);
  // The character preview in its place once the screen has come in: its
  // anims have ended, or it plays its idle anim, which may loop.
  FlashItem* place = FindItem(ITEM_LOBBY, "CHARACTER_PLACE");
  Game* game = Game::Get();
  const bool cameIn = screen->IsAnimationFinished() || screen->GetAnimationIndex() == 1;
  if (place && m_bPreviewShown && cameIn && game && game->GetState() == GS_MENU) {
    const Rect& r = place->m_HitRect;
    const float aspect = BackBufferHeight() > 0.0f ? BackBufferWidth() / BackBufferHeight() : 1.0f;
    // The preview takes the place's height and the back buffer's aspect, centred on the place.
    // With x 400, width 200, height 300 and aspect 1.5 it is 450 wide and starts at 400 + 100 -
    // 225 = 275.
    m_Preview.Place(int32_t(r.x + r.width * 0.5f - r.height * aspect * 0.5f), int32_t(r.y),
                    int32_t(r.height * aspect), int32_t(r.height), place->m_Transform.color.a);
    m_Preview.Render(game->GetChosenCharacter(), FrameSeconds());
  } else {
    m_Preview.Switch(false);
  }
}

// Works for any screen with PLAYERn_ICON items, provided that screen's update has filled
// m_aLobbySlots. The slot's voice value doubles as the texture index.
void GUIMainMenu::DrawVoiceIcons(int32_t screen) {
  GameGUI* gui = GameGUI::Get();
  IScreenDraw* draw = GetScreenDraw();
  if (!gui || !draw) return;
  char name[32];
  for (int32_t i = 1; i <= int32_t(OnlineScreens::SLOT_COUNT); ++i) {
    const int32_t voice = m_aLobbySlots[size_t(i - 1)].voice;
    std::snprintf(name, sizeof(name), "PLAYER%i_ICON", i);
    FlashItem* icon = FindItem(screen, name);
    if (!icon || voice == OnlineScreens::VOICE_NONE) continue;
    const Rect& r = icon->m_HitRect;
    draw->SelectShader(true);
    draw->SetColor(1, 1, 1, 1);
    draw->SetTexture(gui->GetTexture(uint32_t(voice)));
    // The badge covers the icon's lower left fifth: an icon at y 100 and 50 high gets it from 140
    // to 150.
    DrawScreenQuad(r.x, r.y + 0.8f * r.height, 0.2f * r.width, 0.2f * r.height);
  }
}

void GUIMainMenu::DrawChatBox(FlashItem* input, FlashItem* history) {
  Font* font = GetChatFont(26);
  if (!font) return;
  const float s = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
  // Hit boxes are in pixels and text is measured in menu units: 600 pixels at scale 1.5 leave 400
  // units to wrap in. The fallback scale of 1 avoids a division by zero.
  const float width = input->m_HitRect.width / s;
  // The history keeps its last 7 wrapped lines.
  m_sLobbyChat = OnlineScreens::KeepLastLines(font->WrapText(m_sLobbyChat.c_str(), Vector2(width, 100000.0f)), 7);
  SetTextFrame(history->m_HitRect.x, history->m_HitRect.y);
  if (!m_sLobbyChat.empty()) font->DrawText(m_sLobbyChat.c_str(), Vector4(1, 1, 1, 1), Vector2(0.0f, 20.0f), true);
  // The input line ends visible; a cursor blinks at 2 Hz.
  Application* app = Application::Get();
  const double seconds = app && app->GetTimer() ? double(app->GetTimer()->GetElapsed()) * 1e-6 : 0.0;
  std::string line = m_sChatInput;
  // Time is counted in quarter seconds and the cursor shows in the odd ones, such as 0.25 to 0.5
  // s. A line at CHAT_INPUT_MAX gets no cursor, since nothing more can be typed.
  if (line.size() < CHAT_INPUT_MAX && (int64_t(seconds * 4.0) & 1) != 0) line += "|";
  if (!line.empty()) {
    // A line longer than the box shows its end; what is before it is cut at the box's edge.
    const Rect& box = input->m_HitRect;
    const int32_t clip[4] = {int32_t(box.x), int32_t(box.y), int32_t(box.x + box.width),
                             int32_t(box.y + box.height + 16.0f)};
    // The scissor is shared state, so the earlier one is put back after the line is drawn;
    // otherwise later drawing would be cut to the chat box.
    const GUIScissor saved = GUIScissor::Get();
    GUIScissor::Set(clip);
    // A line of 500 units in a box of 400 moves 100 to the left, so its end shows. A line that
    // fits gives a negative difference, and max keeps it at the left edge.
    const float offset = std::max(0.0f, float(font->MeasureText(line.c_str())) - width);
    SetTextFrame(box.x, box.y);
    font->DrawText(line.c_str(), Vector4(1, 1, 1, 1), Vector2(-offset, 24.0f), true);
    GUIScissor::Restore(saved);
  }
  ResetTextFrame();
}
}  // namespace Corvane
