// The front end without its menu sprite: the main screen, the options and
// the results as plain lists (the intro, the credits and the ending draw
// without the sprite and stay as they are). The campaign choice, the lobby
// and the server list need the sprite: offline play starts the first map.
#include <array>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MenuInput.h"
#include "game/menus/MainMenuMissionEnd.h"

namespace Corvane {

namespace {

// Ids for the rows of the main list and of the exit question. One enum serves both, so ROW_YES can
// never be taken for ROW_PLAY. The values do overlap with the option indexes, so an id means
// something only together with the active screen.
enum MainRow : int32_t { ROW_PLAY, ROW_OPTIONS, ROW_CREDITS, ROW_EXIT, ROW_YES, ROW_NO };
// Option rows are their OptionIndex; these follow them.
constexpr int32_t ROW_APPLY = GUIMainMenu::OPTION_COUNT, ROW_BACK = GUIMainMenu::OPTION_COUNT + 1;

// Text keys, looked up by the same index as m_aOptions. A new option needs its key at the matching
// place, or rows show another option's value.
const std::array<const char*, GUIMainMenu::OPTION_COUNT> kOptionLabels = {
    "RESOLUTION_BTN",      "ASPECT_BTN",       "ANTIALIASING_BTN", "SFX_AUDIO_TXT", "MUSIC_AUDIO_TXT",
    "VISUAL_QUALITY_BTN", "TEXTURE_QUALITY_BTN", "POST_PROCESS_BTN", "FULLSCREEN_BTN", "LANGUAGE_BTN",
};

// An index past the end gives "-", which also covers an option with no values at all. Only
// localised options pass through the text table; the rest show the raw value.
std::string OptionText(const GUIMainMenu::OptionSelector& option) {
  if (option.index >= option.values.size()) return "-";
  const std::string& value = option.values[option.index];
  return option.localised ? GetMenuText(value.c_str()) : value;
}

}  // namespace

bool GUIMainMenu::HasPlainScreen(MainMenuState state) {
  // The other screens run without showing anything, so a join (the command
  // line's, or the network's move to the lobby) still goes its way.
  switch (state) {
    case MMS_MAIN_MENU:
    case MMS_OPTIONS:
    case MMS_MISSION_END: return true;
    default: return false;
  }
}

// Builds the list for a screen from scratch. It also drops the exit question, which is why
// answering NO simply calls this again for the main menu.
void GUIMainMenu::ShowPlainScreen(MainMenuState state) {
  m_bPlainExitAsk = false;
  switch (state) {
    case MMS_MAIN_MENU:
      m_Plain.Show(GetMenuText("MainMenu"), {{GetMenuText("PlayOffline"), ROW_PLAY},
                                             {GetMenuText("Options"), ROW_OPTIONS},
                                             {GetMenuText("Credits"), ROW_CREDITS},
                                             {GetMenuText("Exit"), ROW_EXIT}});
      break;
    case MMS_OPTIONS: {
      std::vector<PlainMenu::Entry> rows;
      for (int32_t i = 0; i < OPTION_COUNT; ++i) rows.push_back({GetMenuText(kOptionLabels[size_t(i)]), i});
      rows.push_back({GetMenuText("Apply"), ROW_APPLY});
      rows.push_back({GetMenuText("Back"), ROW_BACK});
      m_Plain.Show(GetMenuText("OPTIONS"), std::move(rows));
      // The values go in after Show has set the rows. The option rows are pushed first with id i,
      // so position and id are the same number here.
      ShowPlainOptionValues();
      break;
    }
    case MMS_MISSION_END: {
      bool won = false;
      const MenuScreens::MissionEndButtons offer = MainMenuMissionEnd::Offer(&won);
      std::vector<PlainMenu::Entry> rows;
      if (offer.restartVisible && offer.restartEnabled) rows.push_back({GetMenuText("NextMission"), MISSION_END_NEXT});
      if (offer.lobbyVisible) rows.push_back({GetMenuText("RestartMission"), MISSION_END_RESTART});
      // Added without a condition, so the results list has a way out even when nothing else is
      // offered.
      rows.push_back({GetMenuText("MainMenu"), MISSION_END_MAIN});
      m_Plain.Show(GetMenuText(won ? "MissionComplete" : "MissionFailed"), std::move(rows));
      break;
    }
    default: break;
  }
}

// Refreshes all the values, not just the changed one, as a language choice can alter the text of
// several.
void GUIMainMenu::ShowPlainOptionValues() {
  for (int32_t i = 0; i < OPTION_COUNT; ++i) m_Plain.SetValue(i, OptionText(m_aOptions[i]));
}

// Feeds input to the list, logs a newly shown list once, then turns the chosen position into the
// row's id and acts on it according to the active screen.
void GUIMainMenu::UpdatePlainScreen() {
  // With a screen change still pending nothing is read, so a second press cannot act on the screen
  // being left.
  if (m_eActive != m_eRequested) return;
  const PlainMenu::Result chosen =
      m_Plain.Update(CurrentMenuInput(), MenuScreenScale.x, MenuScreenOrigin.x, MenuScreenOrigin.y);
  if (!m_bReadyLogged) {
    m_bReadyLogged = true;
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik main menu %s ready", MainMenuStateName(m_eActive));
    // Where each row stands (back-buffer pixels).
    const std::vector<PlainMenu::Entry>& rows = m_Plain.GetEntries();
    for (size_t i = 0; i < rows.size(); ++i) {
      const PlainMenu::Row r = m_Plain.RowOnScreen(int32_t(i), MenuScreenScale.x, MenuScreenOrigin.x, MenuScreenOrigin.y);
      CV_LOG(LOG_INFO, "Info: %s", "|Zenvik plain row %d \"%s\" at %d %d %d %d", int32_t(i), rows[i].label.c_str(),
             int32_t(r.x), int32_t(r.y), int32_t(r.width), int32_t(r.height));
    }
  }
  const std::vector<PlainMenu::Entry>& rows = m_Plain.GetEntries();
  // Drops frames without a choice and positions outside the list. UpdatePlainOptions indexes the
  // entries with no check of its own and relies on this one.
  if (chosen.action == PlainMenu::ACTION_NONE || chosen.entry < 0 || size_t(chosen.entry) >= rows.size()) return;
  const int32_t row = rows[size_t(chosen.entry)].id;
  const bool accept = chosen.action == PlainMenu::ACTION_ACCEPT, back = chosen.action == PlainMenu::ACTION_BACK;
  switch (m_eActive) {
    case MMS_MAIN_MENU:
      // The exit question runs inside MMS_MAIN_MENU, so this flag alone tells which of the two
      // lists the row belongs to.
      if (m_bPlainExitAsk) {
        if (accept && row == ROW_YES) {
          OnExitConfirmed();
        } else if (back || (accept && row == ROW_NO)) {
          ShowPlainScreen(MMS_MAIN_MENU);
          m_bReadyLogged = false;
        }
      } else if (accept && row == ROW_PLAY) {
        PlayMenuSound(MENU_SOUND_CLICK);
        ChooseOfflinePlay();
        // The character the lobby would offer first.
        CycleCharacter(true);
        SetScreen(MMS_START_GAME);
      } else if (accept && row == ROW_OPTIONS) {
        PlayMenuSound(MENU_SOUND_CLICK);
        SetScreen(MMS_OPTIONS);
      } else if (accept && row == ROW_CREDITS) {
        PlayMenuSound(MENU_SOUND_CLICK);
        m_bCreditsReturn = false;
        LoadCredits();
        SetScreen(MMS_CREDITS);
      } else if ((accept && row == ROW_EXIT) || back) {
        PlayMenuSound(MENU_SOUND_CLICK);
        m_bPlainExitAsk = true;
        m_Plain.Show(GetMenuText("Exit_Ask"), {{GetMenuText("YES"), ROW_YES}, {GetMenuText("NO"), ROW_NO}}, 1);
        // The question replaces the rows without a SetScreen, so the flag is cleared by hand to
        // have the new rows logged.
        m_bReadyLogged = false;
      }
      break;
    case MMS_OPTIONS: UpdatePlainOptions(chosen); break;
    case MMS_MISSION_END:
      if (back) {
        ChooseAfterMission(MISSION_END_MAIN, false);
      } else if (accept) {
        bool won = false;
        // The row ids of this list are MissionEndChoice values, so the cast is exact. Offer is
        // asked again only for its ending flag; won is there because the call takes a pointer.
        ChooseAfterMission(MissionEndChoice(row), MainMenuMissionEnd::Offer(&won).ending);
      }
      break;
    default: break;
  }
}

void GUIMainMenu::UpdatePlainOptions(const PlainMenu::Result& chosen) {
  const int32_t row = m_Plain.GetEntries()[size_t(chosen.entry)].id;
  // Leaving this way does not call ApplyOptions; only the Apply row does.
  if (chosen.action == PlainMenu::ACTION_BACK || (chosen.action == PlainMenu::ACTION_ACCEPT && row == ROW_BACK)) {
    PlayMenuSound(MENU_SOUND_CLICK);
    SetScreen(MMS_MAIN_MENU);
    return;
  }
  if (chosen.action == PlainMenu::ACTION_ACCEPT && row == ROW_APPLY) {
    PlayMenuSound(MENU_SOUND_CLICK);
    ApplyOptions();
    SetScreen(MMS_MAIN_MENU);
    return;
  }
  // Left or Right on Apply or Back ends here: ROW_APPLY equals OPTION_COUNT, the first index
  // beyond m_aOptions.
  if (row < 0 || row >= OPTION_COUNT) return;
  // Accept steps a value on as Right does; a two-value option turns over.
  OptionSelector& option = m_aOptions[row];
  const uint32_t n = uint32_t(option.values.size());
  const bool left = chosen.action == PlainMenu::ACTION_LEFT;
  // With two values either direction flips the index, 0 to 1 and back. Longer lists stop at their
  // ends: with three values, Right goes 1 to 2, and a further Right returns without sound or
  // refresh.
  if (n == 2)
    option.index ^= 1u;
  else if (left && option.index > 0)
    --option.index;
  else if (!left && option.index + 1 < n)
    ++option.index;
  else
    return;
  PlayMenuSound(MENU_SOUND_CLICK);
  // Runs before the values are shown again, so their text is fetched after any change it makes.
  TakeLanguageChoice();
  ShowPlainOptionValues();
}

}  // namespace Corvane
