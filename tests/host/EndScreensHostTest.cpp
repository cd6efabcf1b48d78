// The campaign and the end screens through the program as wyx wires it, on
// the demo data: the campaign's choice sets the game's map every frame;
// offline, a won mission offers the next one, and a win on the last entry of
// the list shows the ending, then the credits, which scroll to their end,
// complete the credits achievement and return to the main screen; credits
// opened from the main screen go back at once on Escape, and without their
// file they show the background alone for 35 seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Achievements.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUILoading.h"
#include "game/menus/MenuScreens.h"
#include "host/MenuSteps.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;
using namespace FennickFramework;

// The achievements as the online service keeps them: what was completed.
class RecordedAchievements : public IAchievements {
 public:
  // The object holds the achievements slot for its own lifetime, so each test creates it before
  // RunSteps and keeps it until its expectations are checked.
  RecordedAchievements() { ServiceSlot<IAchievements>::Set(this); }
  ~RecordedAchievements() override { ServiceSlot<IAchievements>::Clear(this); }
  // Each call is appended, repeats included, so comparing the whole list also catches an
  // achievement completed twice. A null name is stored as an empty string, because std::string
  // must not be built from a null pointer.
  bool CompleteAchievement(const char* name) override {
    m_aCompleted.push_back(name ? name : "");
    return true;
  }
  // Only mission 4 has a score. The campaign test relies on this when it asks whether the second
  // campaign's second episode is done.
  bool HasMissionScore(uint32_t mission) const override { return mission == 4; }
  std::vector<std::string> m_aCompleted;
};

// A missing item and an item that is not a button both end as a null cast, so either gives
// "(none)" and the comparison in the test fails instead of crashing.
std::string Caption(int32_t screen, const char* name) {
  auto* button = dynamic_cast<FlashButton*>(Menu()->FindItem(screen, name));
  return button ? button->m_sCaption : "(none)";
}
// Gives -1 where Caption gives "(none)": no such item on the screen, or one that is not a
// FlashButton.
int32_t ButtonState(int32_t screen, const char* name) {
  auto* button = dynamic_cast<FlashButton*>(Menu()->FindItem(screen, name));
  return button ? button->m_iState : -1;
}
// The map index alone proves nothing about play, since the campaign screen already sets it while
// the menu is up. The game state and the loaded map must agree with it.
bool InPlayOn(int32_t map) {
  Game* game = Game::Get();
  return game->GetState() == GS_GAME && game->IsMapReady() && game->GetMapIndex() == map;
}
constexpr uint32_t PAD_A = 0x1000;

TEST(EndScreensHost, TheCampaignChoiceSetsTheMapEveryFrame) {
  KeyDriver keys;
  RecordedAchievements achievements;
  // Builds a step's action. The key is captured by value because the action runs long after this
  // call has returned; the driver is captured by reference and outlives the steps.
  const auto press = [&](uint8_t key) { return [&keys, key] { keys.Press(key); }; };
  int32_t mapAfterCampaign = -1, mapAfterEpisode = -1;
  std::string episodeCaption, permissionCaption;
  bool permissionDisabled = false, campLeftEnabled = false, done = false;
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); }, press(MENU_KEY_ENTER)},
      {"the campaign screen on the first campaign",
       [] { return Settled(Menu(), MMS_CAMPAIGN, 3) && Focused("CAMP_BTN") && Game::Get()->GetMapIndex() == 0; },
       [&] {
         // Read before Right is pressed, while the first campaign is still shown. The item's name
         // has to be spelled exactly as here, or the lookups give -1 and "(none)".
         permissionDisabled = ButtonState(3, "PERMiISSIONS") == BUTTON_DISABLED;
         permissionCaption = Caption(3, "PERMiISSIONS");
         keys.Press(MENU_KEY_RIGHT);
       }},
      {"the second campaign", [] { return Menu()->GetCampaign() == 1; },
       [&] {
         // The campaign is 1 by now, so there is one to the left to go back to.
         campLeftEnabled = ButtonState(3, "CAMP_L") == BUTTON_NORMAL;
         keys.Press(MENU_KEY_DOWN);
       }},
      {"the episode focused", [] { return Focused("EP_BTN"); },
       [&] {
         // Taken after the campaign changed and before Right changes the episode, so it shows the
         // map that the campaign's choice alone selects.
         mapAfterCampaign = Game::Get()->GetMapIndex();
         keys.Press(MENU_KEY_RIGHT);
       }},
      {"the second episode", [] { return Menu()->GetEpisode() == 1; }, [&] { keys.Press(MENU_KEY_DOWN); }},
      {"Down from the episode goes to NEXT_BTN offline", [] { return Focused("NEXT_BTN"); },
       [&] {
         // Campaign and episode both count from 0, so (1, 1) is the second episode of the second
         // campaign. Its map is expected to be 4, the one mission with a recorded score.
         mapAfterEpisode = Game::Get()->GetMapIndex();
         episodeCaption = Caption(3, "EP_BTN");
         done = MenuScreens::IsMissionDone(MenuScreens::CampaignMapIndex(1, 1));
         keys.Press(MENU_KEY_LEFT);
       }},
      {"BACK_BTN focused", [] { return Focused("BACK_BTN"); }, press(MENU_KEY_ENTER)},
      {"the main screen again", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); }, press(MENU_KEY_ENTER)},
      {"a new visit starts on the first campaign and episode",
       [] {
         // The screen was left on campaign 1 and episode 1, so zeros here show that the choice was
         // reset and not remembered. The game's map has to follow back to 0 as well.
         GUIMainMenu* menu = Menu();
         return Settled(menu, MMS_CAMPAIGN, 3) && menu->GetCampaign() == 0 && menu->GetEpisode() == 0 &&
                Game::Get()->GetMapIndex() == 0;
       },
       nullptr},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  // An assertion that ends the test: after a missed step the variables below still hold their
  // starting values and would only add misleading failures.
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_TRUE(permissionDisabled) << "offline the lobby's permission is off";
  EXPECT_EQ(permissionCaption, "Private");
  EXPECT_TRUE(campLeftEnabled) << "the left arrow comes on past the first campaign";
  EXPECT_EQ(mapAfterCampaign, 3) << "a new campaign starts on its first episode";
  // The indices met in these tests fit campaign * 3 + episode: 1 * 3 + 0 = 3, 1 * 3 + 1 = 4, and 2
  // * 3 + 1 = 7 in the next test.
  EXPECT_EQ(mapAfterEpisode, 4);
  EXPECT_EQ(episodeCaption, "The crypt") << "the episode shows its map's name";
  EXPECT_TRUE(done) << "map 4 has a score in the statistics";
}

// Starts at map 7, the last mission but one, so that one run covers both outcomes of a win: the
// same results button first leads to map 8, then to the ending. After the ending's credits the
// menu comes back to the results screen.
TEST(EndScreensHost, WinningTheLastMissionShowsTheEndingThenTheCredits) {
  KeyDriver keys;
  RecordedAchievements achievements;
  const auto press = [&](uint8_t key) { return [&keys, key] { keys.Press(key); }; };
  bool nextEnabledOn7 = false, nextEnabledOn8 = false, lobbyShown = false;
  std::string result, endingTitle, mapTextNine;
  float endingAlphaMid = -1.0f, creditsClock = 0.0f;
  size_t creditLines = 0;
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); }, press(MENU_KEY_ENTER)},
      {"the campaign screen", [] { return Settled(Menu(), MMS_CAMPAIGN, 3); }, press(MENU_KEY_RIGHT)},
      {"the second campaign", [] { return Menu()->GetCampaign() == 1; }, press(MENU_KEY_RIGHT)},
      {"the third campaign", [] { return Menu()->GetCampaign() == 2; }, press(MENU_KEY_DOWN)},
      {"the episode focused", [] { return Focused("EP_BTN"); }, press(MENU_KEY_RIGHT)},
      {"map 7 chosen", [] { return Game::Get()->GetMapIndex() == 7; }, press(MENU_KEY_ENTER)},
      {"accept on the episode goes to NEXT_BTN", [] { return Focused("NEXT_BTN"); }, press(MENU_KEY_ENTER)},
      {"the lobby with its start focused", [] { return Settled(Menu(), MMS_LOBBY, 4) && Focused("READY"); },
       press(MENU_KEY_ENTER)},
      {"map 7 in play", [] { return InPlayOn(7); }, nullptr},
      {"the mission won", [] { return WinTheMission(); }, nullptr},
      {"the results of map 7", [] { return Settled(Menu(), MMS_MISSION_END, 6) && Game::Get()->GetState() == GS_MENU; },
       [&] {
         // After a win RESTART_MISSION is the button that leads on: pressing it here starts map 8,
         // not map 7 again.
         nextEnabledOn7 = ButtonState(6, "RESTART_MISSION") == BUTTON_NORMAL;
         auto* label = dynamic_cast<FlashLabel*>(Menu()->FindItem(6, "MISSION_COMPLETE"));
         result = label ? label->m_sText : "";
         lobbyShown = Menu()->FindItem(6, "BACK_TO_LOBBY")->m_bVisible;
         // Two presses of Up reach RESTART_MISSION, by way of BACK_TO_LOBBY; each waits for its
         // focus in a step of its own.
         keys.Press(MENU_KEY_UP);
       }},
      {"BACK_TO_LOBBY focused", [] { return Focused("BACK_TO_LOBBY"); }, press(MENU_KEY_UP)},
      {"RESTART_MISSION focused", [] { return Focused("RESTART_MISSION"); }, [&] { keys.PadDown(PAD_A); }},
      {"the next mission, map 8, in play", [] { return InPlayOn(8); }, nullptr},
      {"the last mission won", [] { return WinTheMission(); }, nullptr},
      {"the results of map 8", [] { return Settled(Menu(), MMS_MISSION_END, 6) && Game::Get()->GetState() == GS_MENU; },
       [&] {
         // No mission follows map 8, yet the button must stay enabled, since it is the way to the
         // ending.
         nextEnabledOn8 = ButtonState(6, "RESTART_MISSION") == BUTTON_NORMAL;
         keys.Press(MENU_KEY_UP);
       }},
      {"BACK_TO_LOBBY focused again", [] { return Focused("BACK_TO_LOBBY"); }, press(MENU_KEY_UP)},
      {"RESTART_MISSION focused again", [] { return Focused("RESTART_MISSION"); }, [&] { keys.PadDown(PAD_A); }},
      {"the ending", [] { return Menu()->GetActiveState() == MMS_ENDING; }, nullptr},
      // Simulated time at the fixed step from here on.
      {"the ending's middle", [] { return Menu()->GetEndingClock() >= 5.0f; },
       [&] {
         // LoadingTitle belongs to no single screen object, so it is copied while the ending is
         // still up.
         endingTitle = GUILoading::LoadingTitle;
         mapTextNine = GetMapDescription(MenuScreens::ENDING_TEXTS);
         // The alpha is worked out from the clock, so it is taken now, at 5 seconds or just past,
         // where the picture should be fully opaque.
         endingAlphaMid = MenuScreens::EndingAlpha(Menu()->GetEndingClock());
       }},
      {"the credits after the ending",
       [] { return Menu()->GetActiveState() == MMS_CREDITS && Menu()->GetCreditsReturn(); },
       [&] {
         // Counted while the credits are up; more than five lines shows that a file was read,
         // without tying the test to its exact length.
         creditLines = Menu()->GetCreditLines().size();
         keys.Press(MENU_KEY_ESCAPE);  // cannot skip them
       }},
      {"the credits running on", [] { return Menu()->GetCreditsClock() > 10.0f; },
       [&] { creditsClock = Menu()->GetActiveState() == MMS_CREDITS ? Menu()->GetCreditsClock() : -1.0f; }},
      {"the results again after the credits", [] { return Settled(Menu(), MMS_MISSION_END, 6); }, nullptr},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached, nullptr, 200);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_EQ(result, "MissionComplete");
  EXPECT_TRUE(nextEnabledOn7 && lobbyShown) << "a won mission offers the next one and the same one again";
  EXPECT_TRUE(nextEnabledOn8) << "offline the won last mission leads on";
  EXPECT_EQ(endingTitle, "The end of the campaign");
  // The literal above fixes the wording; this comparison also ties it to the map list, so changing
  // the text in only one place fails.
  EXPECT_EQ(endingTitle, mapTextNine) << "the ending shows the texts of map-list entry 9";
  EXPECT_FLOAT_EQ(endingAlphaMid, 1.0f);
  EXPECT_GT(creditLines, 5u) << "the English credits were read";
  // Escape was pressed as the credits began. Had it closed them, the clock would not have passed
  // 10 seconds on this screen; -1 is stored if another screen is up by then.
  EXPECT_GT(creditsClock, 10.0f) << "Escape did not stop the credits after the ending";
  EXPECT_EQ(achievements.m_aCompleted, std::vector<std::string>({"Achievement/Recruiter"}));
}

// Visits the credits twice: the first visit is cut short by Escape after a second, the second is
// left to run out with no lines to show. Only the difference between the two explains the single
// achievement expected at the end.
TEST(EndScreensHost, CreditsGoBackAtOnceAndWithoutTheirFileLastThirtyFiveSeconds) {
  KeyDriver keys;
  RecordedAchievements achievements;
  const auto press = [&](uint8_t key) { return [&keys, key] { keys.Press(key); }; };
  std::string firstLine;
  // Both start at the value that fails, so a step that never set them cannot pass unnoticed.
  bool firstIsHeading = false, missingRead = true;
  float lastClock = 0.0f;
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); }, press(MENU_KEY_DOWN)},
      {"OPTIONS focused", [] { return Focused("OPTIONS"); }, press(MENU_KEY_DOWN)},
      {"EXIT focused", [] { return Focused("EXIT"); }, press(MENU_KEY_DOWN)},
      {"CREDITS focused", [] { return Focused("CREDITS"); }, press(MENU_KEY_ENTER)},
      {"the credits", [] { return Menu()->GetActiveState() == MMS_CREDITS; },
       [&] {
         const std::vector<std::string>& lines = Menu()->GetCreditLines();
         firstLine = lines.empty() ? "" : lines.front();
         // The headings run parallel to the lines, one flag for each; the check for lines comes
         // first because front() on an empty vector is undefined.
         firstIsHeading = !lines.empty() && Menu()->GetCreditHeadings().front();
       }},
      {"a second of credits", [] { return Menu()->GetCreditsClock() > 1.0f; }, press(MENU_KEY_ESCAPE)},
      {"the main screen at once", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [&] {
         // The failed load comes before the screen is opened, so that this visit starts with no
         // lines. The screen is set directly, without walking the menu again.
         missingRead = Menu()->LoadCreditsFile("loc/credits.none.txt");
         Menu()->SetScreen(MMS_CREDITS);
       }},
      {"the empty credits", [] { return Menu()->GetActiveState() == MMS_CREDITS; }, nullptr},
      {"the empty credits' end",
       [&] {
         // This condition also takes samples: each time it is asked it stores the clock while the
         // credits are up, so the value left at the change of screen is the last one seen before
         // the end.
         GUIMainMenu* menu = Menu();
         if (menu->GetActiveState() == MMS_CREDITS) lastClock = menu->GetCreditsClock();
         return menu->GetActiveState() == MMS_MAIN_MENU;
       },
       nullptr},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached, nullptr, 150);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_EQ(firstLine, "Corvane demo");
  EXPECT_TRUE(firstIsHeading);
  EXPECT_FALSE(missingRead);
  // The last sample can fall slightly short of the end, hence the tolerance: 34.95 passes, 34.8
  // does not.
  EXPECT_NEAR(lastClock, 35.0f, 0.1f) << "the background alone for 35 seconds";
  // One entry for two visits: a second would mean that the visit stopped by Escape had counted
  // too, and an empty list that running out without a file does not count.
  EXPECT_EQ(achievements.m_aCompleted, std::vector<std::string>({"Achievement/Recruiter"}))
      << "only the credits that ran to their end complete the achievement";
}

}  // namespace
}  // namespace CorvaneTest
