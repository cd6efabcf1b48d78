/*
 * Runs and draws the screen where the player picks a campaign, an episode and, online, a public or
 * private lobby. The choice lives in m_uCampaign, m_uEpisode and m_uPermission. UpdateCampaign
 * works in a fixed order: focus moves, value changes, then the arrows' enabled states, the texts
 * and the game's map, and last the accept on the focused button. DrawCampaign reads the same
 * choice for its picture.
 */
#include "game/menus/MainMenuCampaign.h"

#include <algorithm>

#include "engine/render/Renderer.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MainMenuItems.h"
#include "menuframework/FlashInstancer.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuInput.h"

using namespace FennickFramework;

namespace Corvane {

using namespace MainMenuItems;
using namespace MainMenuCampaign;

const char* const MainMenuCampaign::kCampaignNames[MenuScreens::CAMPAIGN_COUNT] = {"TheFarm", "TheCemetery", "Mars"};
const char* const MainMenuCampaign::kPermissionNames[2] = {"Public", "Private"};

void GUIMainMenu::SetCampaignTexts() {
  const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
  // The clamp keeps the lookup inside the table: an index past the end shows the last name.
  const char* campaign = kCampaignNames[std::min(m_uCampaign, MenuScreens::CAMPAIGN_COUNT - 1)];
  const std::string episode = GetMapName(map);
  // A campaign's name is a key to be localised; the map's name and description are shown as they
  // come, so their flag is false.
  SetCaption(FindItem(ITEM_CAMPAIGN, "CAMP_BTN"), campaign, true);
  SetCaption(FindItem(ITEM_CAMPAIGN, "EP_BTN"), episode, false);
  SetCaption(FindItem(ITEM_CAMPAIGN, "PERMiISSIONS"), kPermissionNames[m_uPermission & 1], true);
  SetText(FindItem(ITEM_CAMPAIGN, "CAMPAIGN_TITLE"), campaign, true);
  SetText(FindItem(ITEM_CAMPAIGN, "EPISODE_TITLE"), episode, false);
  SetText(FindItem(ITEM_CAMPAIGN, "EPISODE_TXT_DESC"), GetMapDescription(map), false);
}

void GUIMainMenu::UpdateCampaign(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_CAMPAIGN);
  LocaliseChildren(screen);
  UpdateItem(screen, dt);
  Game* game = Game::Get();
  m_bInputWaits = IsIntroPlaying(screen) || m_eActive != m_eRequested;
  if (IsIntroPlaying(screen)) {
    // Every visit starts on the first campaign, first episode, public.
    m_uCampaign = m_uEpisode = m_uPermission = 0;
    SetCampaignTexts();
    return;
  }
  const auto item = [&](const char* name) { return FindItem(ITEM_CAMPAIGN, name); };
  FlashItem *campButton = item("CAMP_BTN"), *epButton = item("EP_BTN"), *permission = item("PERMiISSIONS");
  FlashItem *back = item("BACK_BTN"), *next = item("NEXT_BTN");
  const bool online = game && game->GetGameType() == 1;
  if (m_eActive != m_eRequested) return;
  // Going back does not leave the method: the values below are still settled, and the m_eRequested
  // test before the accept stops a second screen change in the same frame.
  if (MenuInputBack()) SetScreen(MMS_MAIN_MENU);
  const auto focused = [&](FlashItem* it) { return it && m_pFocused == it; };
  // Focus skips the permission button offline, and also online while it is still disabled from an
  // earlier frame; it is enabled further down.
  const bool permissionOff = !online || IsDisabled(permission);
  // Focus moves.
  if (MenuInputUp()) {
    if (focused(epButton)) SetFocus(campButton, this);
    else if (focused(permission)) SetFocus(epButton, this);
    else if (focused(back) || focused(next)) SetFocus(permissionOff ? epButton : permission, this);
  } else if (MenuInputDown()) {
    if (focused(campButton)) SetFocus(epButton, this);
    else if (focused(epButton)) SetFocus(permissionOff ? next : permission, this);
    else if (focused(permission)) SetFocus(next, this);
  } else if (MenuInputLeft(false) && focused(next)) {
    SetFocus(back, this);
  } else if (MenuInputRight(false) && focused(back)) {
    SetFocus(next, this);
  }
  for (FlashItem* it : {campButton, epButton, permission, back, next})
    if (it && !(it == permission && permissionOff)) FocusOnHover(it, this);
  // The arrows under the mouse: one click sound, the value button shown pressed.
  const auto arrow = [&](const char* name, FlashItem* value) {
    FlashItem* a = item(name);
    // False for a missing or unclicked arrow, so that the callers change their value only on a
    // click.
    if (!a || !IsClicked(a)) return false;
    SetFocus(value, this);
    PressButton(false, a);
    PressButton(true, value);
    return true;
  };
  const uint32_t lastCampaign = MenuScreens::CAMPAIGN_COUNT - 1, lastEpisode = MenuScreens::EPISODE_COUNT - 1;
  // The bound is tested before the click, since the values are unsigned and 0 - 1 would wrap. A
  // new campaign starts again at its first episode: campaign 1, episode 1 becomes campaign 0,
  // episode 0.
  if (m_uCampaign > 0 && arrow("CAMP_L", campButton)) --m_uCampaign, m_uEpisode = 0;
  if (m_uCampaign < lastCampaign && arrow("CAMP_R", campButton)) ++m_uCampaign, m_uEpisode = 0;
  if (m_uEpisode > 0 && arrow("EP_L", epButton)) --m_uEpisode;
  if (m_uEpisode < lastEpisode && arrow("EP_R", epButton)) ++m_uEpisode;
  // With two values both arrows do the same: 0 ^ 1 is 1 and 1 ^ 1 is 0.
  if (online && arrow("PER_L", permission)) m_uPermission ^= 1;
  if (online && arrow("PER_R", permission)) m_uPermission ^= 1;
  // The keys on the focused value button: the arrow and the button, each with its click.
  const auto step = [&](const char* name, FlashItem* value) {
    PressButton(false, item(name));
    PressButton(false, value);
  };
  // The focus is looked up anew here, so an arrow clicked above has already moved the keys to its
  // value button.
  if (focused(campButton)) {
    if (MenuInputLeft(false) && m_uCampaign > 0) step("CAMP_L", campButton), --m_uCampaign, m_uEpisode = 0;
    if (MenuInputRight(false) && m_uCampaign < lastCampaign) step("CAMP_R", campButton), ++m_uCampaign, m_uEpisode = 0;
  } else if (focused(epButton)) {
    if (MenuInputLeft(false) && m_uEpisode > 0) step("EP_L", epButton), --m_uEpisode;
    if (MenuInputRight(false) && m_uEpisode < lastEpisode) step("EP_R", epButton), ++m_uEpisode;
  }
  // The lobby's permission: offline a private game with its controls off.
  if (!online) {
    for (const char* name : {"PER_L", "PER_R", "PERMiISSIONS"}) SetButtonEnabled(false, item(name));
    // Set before SetCampaignTexts, so the button reads Private even though the intro reset the
    // value to 0.
    m_uPermission = 1;
  } else {
    for (const char* name : {"PER_L", "PER_R", "PERMiISSIONS"}) SetButtonEnabled(true, item(name));
    if (focused(permission)) {
      if (MenuInputLeft(false)) step("PER_L", permission), m_uPermission ^= 1;
      if (MenuInputRight(false)) step("PER_R", permission), m_uPermission ^= 1;
    }
  }
  // Taken after the changes above: a step from campaign 1 to 0 turns CAMP_L off in the same frame.
  SetButtonEnabled(m_uCampaign > 0, item("CAMP_L"));
  SetButtonEnabled(m_uCampaign < lastCampaign, item("CAMP_R"));
  SetButtonEnabled(m_uEpisode > 0, item("EP_L"));
  SetButtonEnabled(m_uEpisode < lastEpisode, item("EP_R"));
  SetCampaignTexts();
  // The game's map follows the choice every frame.
  if (game) game->SetMapIndex(uint32_t(MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode)));
  if (m_eRequested != MMS_CAMPAIGN || !m_pFocused || !MenuInputAccept(m_pFocused)) return;
  if (focused(back)) {
    PressButton(false, back);
    SetScreen(MMS_MAIN_MENU);
  } else if (focused(next)) {
    PressButton(false, next);
    if (!online) {
      // Offline the player chooses a character in the lobby first.
      SetScreen(MMS_LOBBY);
      return;
    }
    IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get();
    // The lobby opens only when the server has started; without a network or after a failed start
    // the player stays on this screen.
    if (network && network->StartServer(m_uPermission != 0)) SetScreen(MMS_LOBBY);
  } else {
    // A value button: a second accept goes on.
    SetFocus(next, this);
  }
}

void GUIMainMenu::DrawCampaign() {
  DrawScreen(GetScreen(ITEM_CAMPAIGN));
  FlashItem* image = FindItem(ITEM_CAMPAIGN, "CAMPAIGN_IMG");
  GameGUI* gui = GameGUI::Get();
  if (!image || !gui) return;
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
  const std::vector<BaseTexture*>& images = gui->GetLobbyImages();
  // A negative map turns into a huge size_t and fails the test like one past the end; either way
  // the quad gets no picture.
  DrawItemQuad(image, size_t(map) < images.size() ? images[size_t(map)] : nullptr);
  if (MenuScreens::IsMissionDone(map)) DrawItemQuad(image, gui->GetTexture(GameGUI::TEXTURE_MISSION_COMPLETE));
}
}  // namespace Corvane
