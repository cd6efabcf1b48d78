// The in-game screens through the program as wyx wires them, on the demo
// data: the options read the live settings, step their values and save them
// with APPLY; the pause screen's sliders, Escape, NO and YES; the HUD panels
// by occupied slots, the objectives panel and the minimap drawn over the
// demo mission.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Profiler.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUILineGraph.h"
#include "engine/ui/GUIProfiler.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Texture.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Map.h"
#include "engine/ui/Input.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Config.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIInGame.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GUIMinimap.h"
#include "game/menus/GUINotice.h"
#include "game/menus/GUIObjectives.h"
#include "game/menus/GUIPause.h"
#include "game/menus/GUIPlayer.h"
#include "game/menus/HudBatch.h"
#include "game/menus/MatchNetwork.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuInput.h"
#include "game/menus/OptionSetters.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/WeaponInstance.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/MenuSteps.h"
#include "host/ScriptedInput.h"
#include "host/Waits.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/FlashItem.h"

namespace CorvaneTest {
namespace InGameScreensHostTests {
namespace {

using namespace Corvane;
using namespace FennickFramework;

// MenuTexts[key] as the script holds it.
std::string ScriptText(const char* key) {
  // An empty string stands for every failure: no script host yet, an evaluation that fails, or a
  // value that is not a string. A step that waits for a text therefore goes on waiting instead of
  // failing.
  Variant value;
  IScriptHost* host = GetScriptHost();
  if (!host || !host->Evaluate(value, (std::string("MenuTexts.") + key).c_str(), nullptr)) return std::string();
  return value.GetType() == PT_STRING ? value.ToStdString() : std::string();
}

// The placeholder is no real caption, so a missing or wrongly typed item shows up by itself in the
// message of a failed comparison.
std::string Caption(FlashItem* item) {
  auto* button = dynamic_cast<FlashButton*>(item);
  return button ? button->m_sCaption : std::string("(no button)");
}

// The menus read this instead of the input plug-in.
struct Keys {
  // The menus are given this member's address, so a Keys object must stay where it is, uncopied
  // and alive, while the override is in force.
  MenuInputState state;
  // Tells Frame() to leave the state alone. Hold sets it after its Clear(), because Clear() resets
  // it.
  bool holding = false;
  Keys() {
    Clear();
    OverrideMenuInput(&state);
  }
  // Takes the pointer away before the state it points to is gone.
  ~Keys() { OverrideMenuInput(nullptr); }
  // Puts the pointer at -1000, -1000, since a default of 0, 0 could lie over an item in the top
  // left corner.
  void Clear() {
    holding = false;
    state = MenuInputState();
    state.mouseX = state.mouseY = -1000.0f;
  }
  // Pressed for the next frame only.
  void Press(uint8_t key) {
    // Drops an earlier hold or click first, so that one input at a time is given.
    Clear();
    // Both bits are set, as on the first frame of a real press: PRESSED for code that looks for
    // the moment of pressing, DOWN for code that looks at the key's level.
    state.keys[key] = Input::STATE_PRESSED | Input::STATE_DOWN;
  }
  void Hold(uint8_t key) {
    Clear();
    // DOWN without PRESSED is a key already held, so code that waits for a new press does not take
    // it for one.
    state.keys[key] = Input::STATE_DOWN;
    holding = true;
  }
  // A click at the centre of an item's last drawn hit rectangle.
  void Click(FlashItem* item) {
    // The item must not be null and must have been drawn, since the place comes from its hit
    // rectangle: x 100 with width 40 gives a click at x 120.
    Clear();
    const Rect& r = item->m_HitRect;
    state.mouseX = r.x + r.width / 2, state.mouseY = r.y + r.height / 2;
    state.mouseMoved = true;
    state.leftButton = Input::STATE_PRESSED | Input::STATE_DOWN;
  }
  // After each frame: a press has been seen by exactly one frame; a hold goes on.
  void Frame() {
    // Belongs at the start of a frame's callback, before the test gives new input. A press given
    // in one callback then lasts until the next one, which is one frame.
    if (!holding) Clear();
  }
};

// A configuration folder of the test's own.
struct ConfigFolder {
  std::string path;
  std::string old;
  bool had = false;
  ConfigFolder() {
    // The process number in the name keeps test processes that run side by side apart; a folder
    // left by an earlier process of the same number is emptied first.
    path = (std::filesystem::temp_directory_path() / ("ingame-config-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    // The value is copied before setenv, which may invalidate the pointer that getenv gave. The
    // flag tells a variable that was unset from one that was set but empty, so that the destructor
    // can restore either.
    if (const char* value = std::getenv("XDG_CONFIG_HOME")) old = value, had = true;
    setenv("XDG_CONFIG_HOME", path.c_str(), 1);
  }
  ~ConfigFolder() {
    if (had)
      setenv("XDG_CONFIG_HOME", old.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    // With an error code remove_all reports a failed removal instead of throwing, which must not
    // happen in a destructor.
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
  // Gives an empty string when the file does not exist; the searches for saved links then fail and
  // show it.
  std::string Read() const {
    std::ifstream in(path + "/wyx/config.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Equal active and requested states mean that no change of screen is under way. Animation index 1
// is awaited as well, because the screen still plays its opening before that and the arrows and
// hit rectangles are not yet at rest.
bool OptionsReady() {
  GUIMainMenu* menu = Menu();
  if (!menu || menu->GetActiveState() != MMS_OPTIONS || menu->GetRequestedState() != MMS_OPTIONS) return false;
  FlashContainer* screen = menu->GetScreen(7);
  return screen && screen->GetAnimationIndex() == 1;
}

// The same test for the main screen, number 0. It serves twice: before the options are entered and
// after APPLY has led back.
bool MainReady() {
  GUIMainMenu* menu = Menu();
  FlashContainer* screen = menu ? menu->GetScreen(0) : nullptr;
  return menu && menu->GetActiveState() == MMS_MAIN_MENU && menu->GetRequestedState() == MMS_MAIN_MENU && screen &&
         screen->GetAnimationIndex() == 1;
}

TEST(InGameScreensHost, TheOptionsShowTheSettingsStepThemAndApplySavesThem) {
  // Declared before the keys and the run, so the folder is in place when the program looks for its
  // settings and is removed last.
  ConfigFolder folder;
  Keys keys;
  // Deliberately out of order. The first entry taller than 600 is 1600x900, yet 1152x864 is
  // expected below, so the test passes only if the menu does not simply take the modes in the
  // order given.
  const GUIMainMenu::DisplayModes modes = {{640, 480}, {800, 600}, {1600, 900}, {1152, 864}, {1920, 1080}};
  // The menu gets a pointer to this local list, so the override has to be lifted before the test
  // returns.
  GUIMainMenu::OverrideDisplayModes(&modes);
  std::string language, sfx, music, resolution, post, postByKey, postByArrow, postBack, pauseWord;
  float mainAfterEntry = -1, mainAfterApply = -1, sfxStored = -1, musicStored = -1;
  bool leftDisabledAtZero = false;
  int32_t languageAfter = -1;
  std::string pauseEnglish, leftState;
  // Gives a copy of the option as it is at the moment of the call, because a lambda's deduced
  // return type drops a reference. Conditions that wait for a change must therefore call it again
  // each time.
  const auto option = [](int32_t n) { return Menu()->GetOption(n); };
  // Each step has a name for the failure message, a condition to wait for and an action to take
  // once it holds. An action usually gives the input whose effect the next condition waits for.
  std::vector<Step> steps = {
      {"the main screen", MainReady,
       [&] {
         // Read before the language is changed, for comparison with the Polish word read later.
         pauseEnglish = ScriptText("PAUSE");
         // 0.55 lies between two steps of the volume option, so it shows both the rounding of the
         // caption, to 6, and what APPLY stores for it. The values are set before the screen is
         // requested because the options read the live settings on entry.
         SetSoundVolume(0, 0.55f);
         SetMainVolume(0.5f);
         Config::Get()->SetLanguage(Variant(int32_t(3)));
         Menu()->SetScreen(MMS_OPTIONS);
       }},
      {"the options screen with language 3", OptionsReady,
       [&] {
         GUIMainMenu* menu = Menu();
         // All captions are taken before the first key, so they show what entering the screen read
         // from the settings.
         language = Caption(option(GUIMainMenu::OPTION_LANGUAGE).button);
         sfx = Caption(option(GUIMainMenu::OPTION_SFX_VOLUME).button);
         music = Caption(option(GUIMainMenu::OPTION_MUSIC_VOLUME).button);
         resolution = Caption(option(GUIMainMenu::OPTION_RESOLUTION).button);
         post = Caption(option(GUIMainMenu::OPTION_POST_PROCESS).button);
         mainAfterEntry = GetMainVolume();
         auto* left = dynamic_cast<FlashButton*>(option(GUIMainMenu::OPTION_RESOLUTION).left);
         leftDisabledAtZero = left && left->m_iState == BUTTON_DISABLED;
         // Only for the failure message: the arrow's state, the number of values and the chosen
         // index.
         leftState = left ? std::to_string(left->m_iState) + " of " +
                                std::to_string(option(GUIMainMenu::OPTION_RESOLUTION).values.size()) + " at " +
                                std::to_string(option(GUIMainMenu::OPTION_RESOLUTION).index)
                          : "none";
         // The key acts on the focused item, so the focus is set first. The option has two
         // captions in play here: from the first one, Left gives the other, the right arrow the
         // first again and the left arrow the other.
         MenuFocusHolder::SetFocus(option(GUIMainMenu::OPTION_POST_PROCESS).button, menu);
         keys.Press(MENU_KEY_LEFT);
       }},
      {"post-processing toggled by the key",
       [&] { return Caption(option(GUIMainMenu::OPTION_POST_PROCESS).button) != post; },
       [&] {
         // The caption is stored when its step is reached; the next click is given only now, so
         // two inputs cannot fall into the same frame.
         postByKey = Caption(option(GUIMainMenu::OPTION_POST_PROCESS).button);
         keys.Click(option(GUIMainMenu::OPTION_POST_PROCESS).right);
       }},
      {"post-processing toggled back by the right arrow",
       [&] { return Caption(option(GUIMainMenu::OPTION_POST_PROCESS).button) == post; },
       [&] {
         postByArrow = Caption(option(GUIMainMenu::OPTION_POST_PROCESS).button);
         keys.Click(option(GUIMainMenu::OPTION_POST_PROCESS).left);
       }},
      {"post-processing toggled by the left arrow",
       [&] { return Caption(option(GUIMainMenu::OPTION_POST_PROCESS).button) != post; },
       [&] {
         postBack = Caption(option(GUIMainMenu::OPTION_POST_PROCESS).button);
         // Language 3 is taken down to 1 by two separate presses. The next step waits for index 2
         // before it presses again, as a press is seen by one frame only.
         MenuFocusHolder::SetFocus(option(GUIMainMenu::OPTION_LANGUAGE).button, Menu());
         keys.Press(MENU_KEY_LEFT);
       }},
      {"language 3 stepped down to 2",
       [&] { return option(GUIMainMenu::OPTION_LANGUAGE).index == 2; },
       [&] { keys.Press(MENU_KEY_LEFT); }},
      {"the texts of language 1", [&] { return ScriptText("Back") == "Wstecz"; },
       [&] {
         // Read once "Back" has turned Polish, which shows that the script's texts have been
         // replaced; right after the key press the old ones could still be there.
         pauseWord = ScriptText("PAUSE");
         languageAfter = Config::Get()->m_iLanguage;
         // One step down from the caption 10 gives index 9, which APPLY must store as 0.9.
         MenuFocusHolder::SetFocus(option(GUIMainMenu::OPTION_MUSIC_VOLUME).button, Menu());
         keys.Press(MENU_KEY_LEFT);
       }},
      {"music one step down", [&] { return option(GUIMainMenu::OPTION_MUSIC_VOLUME).index == 9; },
       [&] {
         // APPLY is looked up by name on screen 7, the options, and is given the focus so that
         // Enter acts on it.
         MenuFocusHolder::SetFocus(Menu()->FindItem(7, "APPLY"), Menu());
         keys.Press(MENU_KEY_ENTER);
       }},
      {"back on the main screen after APPLY", MainReady,
       [&] {
         // Taken only after the main screen is back, when APPLY has done its work.
         mainAfterApply = GetMainVolume();
         sfxStored = GetSoundVolume(0);
         musicStored = GetSoundVolume(1);
       }},
  };
  // Counts the steps completed, so after a run that stopped early it is the index of the step
  // whose condition did not come true.
  size_t reached = 0;
  RunSteps("", steps, keys, reached, nullptr, 120);
  // Lifted before the checks, since an ASSERT below can leave the test while the menu still points
  // to the local list.
  GUIMainMenu::OverrideDisplayModes(nullptr);
  EXPECT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_EQ(language, Config::GetLanguageName(3)) << "language 3 shows its name";
  EXPECT_EQ(sfx, "6") << "0.55 shows as 6";
  EXPECT_EQ(music, "10");
  EXPECT_EQ(resolution, "1152x864") << "a back buffer not in the list shows the first mode taller than 600";
  // The arrow to lower values has to be disabled because the shown resolution is the lowest one
  // offered.
  EXPECT_TRUE(leftDisabledAtZero) << leftState;
  EXPECT_NE(postByKey, post);
  EXPECT_EQ(postByArrow, post);
  EXPECT_NE(postBack, post);
  EXPECT_EQ(pauseWord, "Pauza") << "the pause screen's texts of language 1, in Polish";
  EXPECT_EQ(languageAfter, 1);
  EXPECT_EQ(pauseEnglish, "Pause");
  EXPECT_FLOAT_EQ(mainAfterEntry, 0.5f) << "entering keeps the configured main volume";
  EXPECT_FLOAT_EQ(mainAfterApply, 0.5f) << "APPLY keeps the configured main volume";
  // The volume was 0.55 before the options were opened. APPLY stores the step shown, 6 of 10, so
  // it comes back as 0.6 although this option was not touched.
  EXPECT_FLOAT_EQ(sfxStored, 0.6f);
  EXPECT_FLOAT_EQ(musicStored, 0.9f);
  const std::string saved = folder.Read();
  struct stat info {};
  // An ASSERT, because the mode read below means nothing when the file is not there.
  ASSERT_EQ(::stat((folder.path + "/wyx/config.xml").c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type. 0600 is reading and writing for
  // the owner and nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the settings are the player's alone";
  for (const char* link : {"gSoundManager.Volume[0]", "gSoundManager.Volume[1]", "gTextureManager.Quality",
                           "gPostProcess.EnableColorCorrection", "gPostProcess.EnableBloom", "gPostProcess.EnableDOF",
                           "gApplication.Fullscreen"})
    EXPECT_NE(saved.find(link), std::string::npos) << link << " in\n" << saved;
  // The running state of the game is no setting and must stay out of the file, or it would be
  // carried into the next start.
  EXPECT_EQ(saved.find("gGame.State"), std::string::npos) << saved;
}

// In the mission, started with the switch.
void InPlay(const char* what, Keys& keys, const std::function<bool(Game*, GameGUI*, uint64_t)>& body) {
  // Runs the program and calls body once a frame after play has begun, until it returns false.
  // Bodies copy what they see into the test's locals, and the tests check these after the run.
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  WaitLimit limit(std::chrono::seconds(120));
  // 0 means that play has not begun yet.
  uint64_t start = 0;
  options.onFrame = [&](uint64_t frame) {
    // First in the callback, so the last frame's press is dropped before the body can give a new
    // one.
    keys.Frame();
    // Ends the run when the time is up, so a body may wait for something that does not come by
    // returning true again and again.
    if (!limit.Waiting(what)) return false;
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    // These conditions are checked only until play has begun. Later frames reach the body whatever
    // the state, which the pause test needs: it waits for the game to go back to the menus.
    if (!start && (!game || !gui || game->GetState() != GS_GAME || !game->IsMapReady() ||
                   !game->GetSlot(0).GetCharacter()))
      return true;
    if (!start) start = frame;
    // The body's frame number counts from the first frame in play, which is 0.
    return body(game, gui, frame - start);
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
}

// Null when the panel is not there, is of another type or has no child of that name.
FlashItem* PauseItem(GameGUI* gui, const char* name) {
  auto* panel = dynamic_cast<FlashInstancer*>(gui->GetPauseScreen()->GetMainPanel());
  return panel ? panel->FindChild(name) : nullptr;
}

// Shown alone is not enough: the screen already counts as shown while its panel plays the opening
// animation, and keys given then are handled differently, as the tests below check.
bool PauseOpenAndSettled(GameGUI* gui) {
  GUIPause* pause = gui->GetPauseScreen();
  FlashItem* panel = pause->GetMainPanel();
  return pause->IsShown() && panel && panel->IsAnimationFinished();
}

TEST(InGameScreensHost, ThePauseScreensSlidersEscapeNoAndYes) {
  Keys keys;
  // Each case does its part in one frame and names the case for the next; a case that is still
  // waiting returns true without changing the phase.
  enum Phase { OPEN, ESCAPE_EARLY, SETTLE, HOLD, HELD, TO_EXIT, ASKED, ANSWERED_NO, CLOSED, OPEN_AGAIN, ASK_AGAIN,
               ANSWER_YES, DONE } phase = OPEN;
  float factorPaused = -1, factorAfterNo = -1, sfxAfter50 = -1, sfxAfter100 = -1, musicAfter = -1;
  bool stayedOnEarlyEscape = false, detachedAfterNo = false, inMenu = false, hasPanels = false;
  uint64_t held = 0;
  InPlay("the pause screen's steps", keys, [&](Game* game, GameGUI* gui, uint64_t) {
    GUIPause* pause = gui->GetPauseScreen();
    Application* app = Application::Get();
    switch (phase) {
      case OPEN:
        hasPanels = pause->GetMainPanel() && pause->GetControlsPanel();
        SetSoundVolume(0, 0.3f);
        SetSoundVolume(1, 0.7f);
        // Pausing and Escape come in the same callback, so Escape surely meets the panel in its
        // opening animation. The time factor is read at once, which also checks that pausing stops
        // time without waiting for a frame.
        GameGUI::SetPaused(true);
        factorPaused = app->GetTimeFactor();
        keys.Press(MENU_KEY_ESCAPE);
        phase = ESCAPE_EARLY;
        return true;
      case ESCAPE_EARLY:
        // Seen one frame after the press was given: the screen must still be shown and the game
        // still paused.
        stayedOnEarlyEscape = pause->IsShown() && game->IsPaused();
        phase = SETTLE;
        return true;
      case SETTLE:
        if (!PauseOpenAndSettled(gui)) return true;
        MenuFocusHolder::SetFocus(PauseItem(gui, "SFX_SLIDER_BTN"), gui->GetMainMenu());
        // A hold, not a press, because the slider has to move on for many frames and Frame() would
        // drop a press after the first.
        keys.Hold(MENU_KEY_RIGHT);
        phase = HOLD;
        return true;
      case HOLD:
        // 50 frames of Right held: 0.01 each.
        if (++held == 50) sfxAfter50 = GetSoundVolume(0);
        // The key stays held for 100 frames in all, which would give 1.3 without a limit, so the
        // value read next shows the clamp at 1.
        if (held < 100) return true;
        sfxAfter100 = GetSoundVolume(0);
        musicAfter = GetSoundVolume(1);
        // Ends the hold before the focus leaves the slider.
        keys.Clear();
        MenuFocusHolder::SetFocus(PauseItem(gui, "EXIT"), gui->GetMainMenu());
        keys.Press(MENU_KEY_ENTER);
        phase = ASKED;
        return true;
      case ASKED: {
        GUIMainMenu* menu = gui->GetMainMenu();
        auto* popup = dynamic_cast<FlashContainer*>(menu->GetPopup(2));
        // The popup has to be the one on show and past its opening animation before a key is
        // given, as an early key might not count as an answer.
        if (menu->GetPopupMode() != 2 || !popup || popup->GetAnimationIndex() != 1) return true;
        keys.Press(MENU_KEY_ESCAPE);  // NO
        phase = ANSWERED_NO;
        return true;
      }
      case ANSWERED_NO:
        // The screen keeps its parent while it plays its closing animation, so a null parent marks
        // the end of that animation.
        if (pause->GetParent()) return true;
        detachedAfterNo = true;
        factorAfterNo = app->GetTimeFactor();
        // Pauses a second time, since NO has resumed the game and the way through YES has to start
        // from EXIT again.
        GameGUI::SetPaused(true);
        phase = ASK_AGAIN;
        return true;
      case ASK_AGAIN:
        if (!PauseOpenAndSettled(gui)) return true;
        MenuFocusHolder::SetFocus(PauseItem(gui, "EXIT"), gui->GetMainMenu());
        keys.Press(MENU_KEY_ENTER);
        phase = ANSWER_YES;
        return true;
      case ANSWER_YES: {
        GUIMainMenu* menu = gui->GetMainMenu();
        auto* popup = dynamic_cast<FlashContainer*>(menu->GetPopup(2));
        // Enter acts on whatever has the focus, so besides the open popup the focus must be on
        // YES; otherwise the press could answer something else.
        if (menu->GetPopupMode() == 2 && popup && popup->GetAnimationIndex() == 1 && menu->GetFocused() &&
            menu->GetFocused()->m_sName == "YES") {
          keys.Press(MENU_KEY_ENTER);
          phase = DONE;
        }
        return true;
      }
      case DONE:
        // Leaving the mission takes some frames. If the menus are not reached, the time limit ends
        // the run and inMenu stays false.
        if (game->GetState() != GS_MENU) return true;
        inMenu = true;
        return false;
      default:
        return false;
    }
  });
  EXPECT_TRUE(hasPanels) << "items 9 and 13 of the menu sprite";
  EXPECT_EQ(factorPaused, 0.0f);
  EXPECT_TRUE(stayedOnEarlyEscape) << "Escape during the opening animation does nothing";
  EXPECT_NEAR(sfxAfter50, 0.8f, 0.011f) << "50 frames of Right raise it by 0.5";
  EXPECT_FLOAT_EQ(sfxAfter100, 1.0f) << "clamped at 1";
  EXPECT_FLOAT_EQ(musicAfter, 0.7f) << "the music's volume stays";
  EXPECT_TRUE(detachedAfterNo) << "NO resumes and the screen detaches after its closing animation";
  EXPECT_FLOAT_EQ(factorAfterNo, 1.0f);
  EXPECT_TRUE(inMenu) << "EXIT and YES leave the mission for the menus";
}

// A key a player presses 0.3 s after Continue, while the pause panel still
// plays its closing animation, and what it must do in play.
struct KeyAfterContinue {
  // Becomes the end of the test's name, so it must be unique in the table and made of letters and
  // digits only.
  const char* name;
  SDL_Scancode key;
  // Whether the key has acted yet.
  bool (*acted)(Game* game, GUIPause* pause);
};

// Null when slot 0 has no character or one that is not a Player.
Player* LocalPlayer(Game* game) { return dynamic_cast<Player*>(game->GetSlot(0).GetCharacter()); }

// The lambdas capture nothing, so they convert to the plain function pointer in the struct. For
// Escape, not closing is part of the condition because the panel is still shown from the first
// pause while it closes.
const KeyAfterContinue kKeysAfterContinue[] = {
    {"EscapePausesAgain", SDL_SCANCODE_ESCAPE,
     [](Game* game, GUIPause* pause) { return game->IsPaused() && pause->IsShown() && !pause->IsClosing(); }},
    {"RReloads", SDL_SCANCODE_R,
     [](Game* game, GUIPause*) {
       Player* player = LocalPlayer(game);
       // The reload must be running in an unpaused game; a key that the closing panel swallowed
       // would start no reload.
       return player && !game->IsPaused() && player->GetRunner().IsRunning(Player::ACTION_RELOAD);
     }},
};

class KeySoonAfterContinue : public ::testing::TestWithParam<KeyAfterContinue> {};

// Keys through the program's window, as a player's: Escape pauses, Enter on
// CONTINUE resumes, and a key 0.3 s later (the program's clock), while the
// panel still plays its closing animation, acts in play; the game runs in
// between. The player's clip is short a round, so that R has one to reload.
TEST_P(KeySoonAfterContinue, ActsInPlay) {
  const KeyAfterContinue& key = GetParam();
  Keys keys;
  // Keys installs its override when it is made, so it is lifted again here. The object is still
  // needed as InPlay's argument, but what it holds no longer reaches the menus.
  OverrideMenuInput(nullptr);  // the menus read the program's own input
  enum Phase { PAUSE, OPENING, CONTINUE, CONTINUED, PRESSED, DONE } phase = PAUSE;
  // The key to let go on the next frame; UNKNOWN means that none is down.
  SDL_Scancode down = SDL_SCANCODE_UNKNOWN;
  const auto tap = [&](SDL_Scancode code) {
    PushKey(code, true);
    down = code;
  };
  const int64_t stepUs = HostOptions().frameStepUs;
  // The number of frames in 0.3 s, rounded up so that the key does not come too early. With a step
  // of 16000 microseconds, for example, it is 315999 / 16000 = 19 frames, or 0.304 s.
  const uint64_t soon = uint64_t((300000 + stepUs - 1) / stepUs);
  uint64_t continued = 0, pressedAfter = 0;
  bool pausedByEscape = false, ranAfterContinue = false, closingWhenPressed = false, acted = false;
  InPlay(key.name, keys, [&](Game* game, GameGUI* gui, uint64_t frame) {
    // The release takes a frame of its own, in which the phases stand still. A following tap thus
    // starts from a key that is up.
    if (down != SDL_SCANCODE_UNKNOWN) {
      PushKey(down, false);  // a tap: let go on the next frame
      down = SDL_SCANCODE_UNKNOWN;
      return true;
    }
    GUIPause* pause = gui->GetPauseScreen();
    switch (phase) {
      case PAUSE: {
        Player* player = LocalPlayer(game);
        auto* weapon = player ? dynamic_cast<WeaponInstance*>(player->GetWeapon()) : nullptr;
        AmmoStock* ammo = weapon ? weapon->GetAmmoStock() : nullptr;
        // Waits for a weapon with ammunition. A clip of one round is not used, as taking a round
        // from it would leave it empty instead of short.
        if (!ammo || ammo->iClipSize < 2) return true;
        ammo->iClip = ammo->iClipSize - 1;
        tap(SDL_SCANCODE_ESCAPE);
        phase = OPENING;
        return true;
      }
      case OPENING:
        if (!PauseOpenAndSettled(gui)) return true;
        pausedByEscape = game->IsPaused();
        tap(SDL_SCANCODE_RETURN);  // CONTINUE has the focus
        phase = CONTINUE;
        return true;
      case CONTINUE:
        // The game must be running again before the 0.3 s are counted from this frame.
        if (game->IsPaused()) return true;
        continued = frame;
        phase = CONTINUED;
        return true;
      case CONTINUED:
        if (frame < continued + soon) return true;
        // These two are the test's premises, taken just before the key: the game runs and the
        // panel is still closing. Without the second the key would come after the animation and
        // prove nothing.
        ranAfterContinue = !game->IsPaused();
        closingWhenPressed = pause->IsClosing();
        pressedAfter = frame - continued;
        tap(key.key);
        phase = PRESSED;
        return true;
      case PRESSED:
        // Bounded by the run's clock: the key either acts or is lost.
        if (!key.acted(game, pause)) return true;
        acted = true;
        phase = DONE;
        return false;
      default:
        return false;
    }
  });
  EXPECT_TRUE(pausedByEscape);
  EXPECT_TRUE(ranAfterContinue) << "Continue resumes the game at once";
  EXPECT_TRUE(closingWhenPressed) << "the key came while the panel closed, " << pressedAfter << " frames after";
  EXPECT_TRUE(acted) << key.name << " 0.3 s after Continue";
}

// The third argument names each case after its table entry instead of its index.
INSTANTIATE_TEST_SUITE_P(InGameScreensHost, KeySoonAfterContinue, ::testing::ValuesIn(kKeysAfterContinue),
                         [](const ::testing::TestParamInfo<KeyAfterContinue>& info) { return info.param.name; });

// Enter given through the program's window while the pause panel still
// opens (CONTINUE focused) resumes the game once the panel has opened.
TEST(InGameScreensHost, EnterWhileThePausePanelOpensContinuesOnceItHasOpened) {
  Keys keys;
  // As above, Keys takes the menus' input when it is made, and this gives it back to the window.
  OverrideMenuInput(nullptr);  // the menus read the program's own input
  enum Phase { PAUSE, SHOWN, OPENING, PRESSED, DONE } phase = PAUSE;
  SDL_Scancode down = SDL_SCANCODE_UNKNOWN;
  const auto tap = [&](SDL_Scancode code) {
    PushKey(code, true);
    down = code;
  };
  bool openingWhenPressed = false, pausedMeanwhile = false, resumed = false;
  InPlay("Enter while the pause panel opens", keys, [&](Game* game, GameGUI* gui, uint64_t) {
    if (down != SDL_SCANCODE_UNKNOWN) {
      PushKey(down, false);
      down = SDL_SCANCODE_UNKNOWN;
      return true;
    }
    GUIPause* pause = gui->GetPauseScreen();
    switch (phase) {
      case PAUSE:
        tap(SDL_SCANCODE_ESCAPE);
        phase = SHOWN;
        return true;
      case SHOWN:
        // Escape goes through the window, so the pause takes effect some frames later. Enter waits
        // for it, or it would be given to a game still in play.
        if (!game->IsPaused() || !pause->IsShown()) return true;
        phase = OPENING;
        return true;
      case OPENING:
        // Taken before the tap: if the animation were already over, Enter would be the ordinary
        // case and the test would say nothing about the early one.
        openingWhenPressed = !PauseOpenAndSettled(gui);
        tap(SDL_SCANCODE_RETURN);
        phase = PRESSED;
        return true;
      case PRESSED:
        // Bounded by the run's clock: the key either continues or is lost.
        pausedMeanwhile = pausedMeanwhile || game->IsPaused();
        if (game->IsPaused()) return true;
        resumed = true;
        phase = DONE;
        return false;
      default:
        return false;
    }
  });
  EXPECT_TRUE(openingWhenPressed) << "Enter came while the panel opened";
  EXPECT_TRUE(pausedMeanwhile);
  EXPECT_TRUE(resumed) << "Enter on CONTINUE given while the panel opened resumes the game once it has";
}

// Pauses, and once the pause panel has opened presses Enter on CONTROLS:
// true in the frame it was pressed. step starts at 0.
bool ControlsAsked(GameGUI* gui, Keys& keys, int& step) {
  // The caller keeps step between frames, so the pause is asked for once. After true the caller
  // must stop calling, or Enter would be pressed again.
  if (step == 0) {
    GameGUI::SetPaused(true);
    step = 1;
    return false;
  }
  if (!PauseOpenAndSettled(gui)) return false;
  MenuFocusHolder::SetFocus(PauseItem(gui, "CONTROLS"), gui->GetMainMenu());
  keys.Press(MENU_KEY_ENTER);
  return true;
}

// Enter given while the pause screen's Controls panel opens (not the Enter
// that opened it) closes it once it has opened, as its BACK's accept.
TEST(InGameScreensHost, EnterWhileTheControlsPanelOpensClosesItOnceItHasOpened) {
  Keys keys;
  enum Phase { ASK, OPENING, PRESS, CLOSING, DONE } phase = ASK;
  int asking = 0;
  bool openingWhenPressed = false, closed = false;
  InPlay("Enter while the Controls panel opens", keys, [&](Game*, GameGUI* gui, uint64_t) {
    // Looked up in every frame; it may be null, which OPENING checks before the later phases use
    // it.
    auto* controls = dynamic_cast<FlashContainer*>(gui->GetPauseScreen()->GetControlsPanel());
    switch (phase) {
      case ASK:
        // Enter on CONTROLS is given in this frame and dropped in the next, so the second Enter
        // further down is a press of its own.
        if (ControlsAsked(gui, keys, asking)) phase = OPENING;
        return true;
      case OPENING:
        // A frame after the one that opened it: a press in the next frame
        // would be the same, held.
        if (!GUIPause::IsControlsOpen() || !controls) return true;
        phase = PRESS;
        return true;
      case PRESS:
        // Index 0, not yet finished, is the opening animation. It is read before the press so that
        // the test can show that Enter came early.
        openingWhenPressed = controls->GetAnimationIndex() == 0 && !controls->IsAnimationFinished();
        keys.Press(MENU_KEY_ENTER);
        phase = CLOSING;
        return true;
      case CLOSING:
        // Bounded by the run's clock: the key either closes the panel or is lost.
        if (GUIPause::IsControlsOpen()) return true;
        closed = true;
        phase = DONE;
        return false;
      default:
        return false;
    }
  });
  EXPECT_TRUE(openingWhenPressed) << "the second Enter came while the panel opened";
  EXPECT_TRUE(closed) << "it closed the Controls panel once open";
}

// The pause screen's Controls panel drawn over the mission: each action's
// name stands on one row with its own keys, left of them; the rows are apart
// and the panel covers the pause panel under it.
TEST(InGameScreensHost, TheControlsPanelsNamesStandBesideTheirKeys) {
  Keys keys;
  // Pairs of children of the Controls panel, the action's name and its keys, from top to bottom.
  // The order matters, because the checks compare each row with the one before.
  const char* const rows[][2] = {{"MOVE_TXT", "MOVE_TXT_2"},       {"AIM_TXT", "AIM_TXT_2"},
                                 {"SHOOT_TXT", "SHOOT_TXT_2"},     {"MELEE_TXT", "MELEE_TXT_3"},
                                 {"RELOAD_TXT", "RELOAD_TXT_3"},   {"CHWEAPON_TXT", "CHWEAPON_TXT_3"},
                                 {"GRENADE_TXT", "GRENADE_TXT_2"}, {"ROLL_TXT", "ROLL_TXT_3"},
                                 {"UPOWER_TXT", "UPOWER_TXT_2"}};
  enum Phase { ASK, SHOWN, DONE } phase = ASK;
  int asking = 0;
  // Rectangles are copied rather than items kept, as they are compared after the run has ended.
  std::vector<std::pair<Rect, Rect>> drawn;
  Rect panel{}, pausePanel{};
  InPlay("the Controls panel", keys, [&](Game*, GameGUI* gui, uint64_t) {
    GUIPause* pause = gui->GetPauseScreen();
    switch (phase) {
      case ASK:
        if (ControlsAsked(gui, keys, asking)) phase = SHOWN;
        return true;
      case SHOWN: {
        auto* controls = dynamic_cast<FlashInstancer*>(pause->GetControlsPanel());
        // While the panel still moves its rectangles are not the final ones, so they are read
        // after the animation.
        if (!GUIPause::IsControlsOpen() || !controls || !controls->IsAnimationFinished()) return true;
        for (const auto& row : rows) {
          FlashItem* name = controls->FindChild(row[0]);
          FlashItem* key = controls->FindChild(row[1]);
          // A child that is not found gives an empty rectangle; the height checks below then fail
          // and name its row.
          drawn.emplace_back(name ? name->m_HitRect : Rect{}, key ? key->m_HitRect : Rect{});
        }
        panel = controls->m_HitRect;
        pausePanel = pause->GetMainPanel()->m_HitRect;
        phase = DONE;
        return false;
      }
      default:
        return false;
    }
  });
  ASSERT_EQ(phase, DONE) << "the Controls panel did not open";
  ASSERT_EQ(drawn.size(), std::size(rows));
  for (size_t i = 0; i < drawn.size(); ++i) {
    SCOPED_TRACE(rows[i][0]);
    const Rect& name = drawn[i].first;
    const Rect& key = drawn[i].second;
    ASSERT_GT(name.height, 0.0f);
    ASSERT_GT(key.height, 0.0f);
    // Compares the middles, so texts of different height may share a row: y 100 with height 20 and
    // y 104 with height 12 both have their middle at 110.
    EXPECT_NEAR(name.y + name.height / 2, key.y + key.height / 2, 1.0f) << "the name and its keys on one row";
    EXPECT_LE(name.x + name.width, key.x + 1.0f) << "the name left of its keys";
    if (i > 0) {
      // The next name has to start below the middle of the one before: after y 100 and height 20,
      // below 110. A small overlap of tall rectangles is allowed, a swapped or shared row is not.
      EXPECT_GT(name.y, drawn[i - 1].first.y + drawn[i - 1].first.height / 2) << "rows apart, in order";
    }
  }
  EXPECT_LE(panel.x, pausePanel.x);
  EXPECT_LE(panel.y, pausePanel.y);
  EXPECT_GE(panel.x + panel.width, pausePanel.x + pausePanel.width) << "the Controls panel covers the pause panel";
  EXPECT_GE(panel.y + panel.height, pausePanel.y + pausePanel.height);
}

// Records what is drawn while passing it on.
class DrawTap : public IScreenDraw {
 public:
  // Puts itself in front of the drawer in use and keeps that one for passing calls on. It is used
  // unchecked, so a drawer must already be installed when the tap is made.
  DrawTap() { m_pNext = SetScreenDraw(this); }
  // Puts back the drawer found at the start, so taps must be undone in the reverse order of their
  // making.
  ~DrawTap() override { SetScreenDraw(m_pNext); }
  void SelectShader(bool textured) override { m_pNext->SelectShader(textured); }
  void SetTexture(BaseTexture* texture) override {
    m_pTexture = texture;
    m_pNext->SetTexture(texture);
  }
  void SetColor(float r, float g, float b, float a) override { m_pNext->SetColor(r, g, b, a); }
  void Begin(int32_t primitive) override { m_pNext->Begin(primitive); }
  void Vertex(float x, float y, float z, float u, float v) override {
    // Noted at the vertex and not in SetTexture, so a texture that is selected but not drawn with
    // does not count.
    if (m_pTexture) drawn.insert(m_pTexture);
    // A null texture is entered too, so untextured drawing at a bad place is caught as well.
    if (!std::isfinite(x) || !std::isfinite(y)) offScale.insert(m_pTexture);
    m_pNext->Vertex(x, y, z, u, v);
  }
  void End() override { m_pNext->End(); }
  bool HasHalfPixelOffset() const override { return m_pNext->HasHalfPixelOffset(); }
  // Kept only to compare addresses; the textures are not owned.
  std::set<BaseTexture*> drawn;
  // The textures of vertices drawn at an infinite or undefined place.
  std::set<BaseTexture*> offScale;

 private:
  IScreenDraw* m_pNext = nullptr;
  BaseTexture* m_pTexture = nullptr;
};

// Where one screen stands among the root's children (drawn in order); -1 when not there.
int DrawPosition(GUIBase* root, const GUIBase* screen) {
  // A higher position is drawn later and so lies over the lower ones.
  const std::vector<GUIBase*>& children = root->GetChildren();
  const auto at = std::find(children.begin(), children.end(), screen);
  return at == children.end() ? -1 : int(at - children.begin());
}

TEST(InGameScreensHost, TheHudPanelsFollowTheOccupiedSlotsAndDrawOverTheMission) {
  Keys keys;
  std::string rootRect, drawOrder, fonts;
  bool profilerSystemFont = false;
  bool hud0 = false, othersOff = false, hud1On = false, hud1Off = false, minimapOn = false, objectivesOn = false;
  bool drewPortraits = false, drewFrame = false, drewMinimapFrame = false, drewIcons = false;
  std::string objectiveLine, slotState;
  std::unique_ptr<DrawTap> tap;
  int step = 0;
  InPlay("the HUD attached and drawn", keys, [&](Game* game, GameGUI* gui, uint64_t) {
    GUIBase* root = gui->GetRoot();
    // One case a frame, and the frame in between is the program's: what a case changes is looked
    // at in the next case, after the GUI has updated.
    switch (step++) {
      case 0:
        // The player's slot may have been filled after this frame's GUI update.
        return true;
      case 1: {
        // The root spans the back buffer; the overlay and then the fade over the screens in their order.
        const GUIRectF& r = root->GetLayoutRect();
        // Gives for example "0, 0, 1280 x 720 of 1280 x 720". The text is taken apart after the
        // run, and shows both sizes when the check fails.
        rootRect = std::to_string(int(r.x)) + ", " + std::to_string(int(r.y)) + ", " + std::to_string(int(r.w)) +
                   " x " + std::to_string(int(r.h)) + " of " + std::to_string(Renderer::Get()->GetBackBufferWidth()) +
                   " x " + std::to_string(Renderer::Get()->GetBackBufferHeight());
        for (const GUIBase* screen : {static_cast<const GUIBase*>(gui->GetNotice()),
                                      static_cast<const GUIBase*>(gui->GetMinimap()),
                                      static_cast<const GUIBase*>(gui->GetObjectivesPanel()),
                                      static_cast<const GUIBase*>(gui->GetInGame()),
                                      static_cast<const GUIBase*>(gui->GetFadeRect())})
          drawOrder += std::to_string(DrawPosition(root, screen)) + " ";
        // The menu fonts made and loaded with the GUI, the system font on the profiler's panel.
        for (int size : {28, 20, 18, 14}) {
          Corvane::Font* font = GetMenuFont(float(size), 0);
          fonts += std::to_string(size) + (font && font->GetFace() ? " loaded " : " not loaded ");
        }
        Profiler* profiler = Profiler::Get();
        auto* panel = profiler ? dynamic_cast<GUIProfiler*>(profiler->GetPanel()) : nullptr;
        // Compares addresses: the graph has to use the shared system font itself, and a null
        // system font does not pass as equal to a missing one.
        profilerSystemFont = panel && GetSystemFont() && panel->GetGraph()->GetFont() == GetSystemFont();
      }
        hud0 = gui->GetPlayerHud(0)->GetParent() == root;
        // Only for the failure message: what decides whether the first panel is shown.
        slotState = "local " + std::to_string(game->GetLocalSlotIndex()) + ", type " +
                    std::to_string(int(game->GetSlot(0).uCreatureType)) + ", team slot " +
                    std::to_string(GUIPlayer::FindTeamSlot(0));
        othersOff = !gui->GetPlayerHud(1)->GetParent() && !gui->GetPlayerHud(2)->GetParent() &&
                    !gui->GetPlayerHud(3)->GetParent();
        minimapOn = gui->GetMinimap()->GetParent() == root;
        objectivesOn = gui->GetObjectivesPanel()->GetParent() == root;
        // Filling the slot and giving it the local player's team makes it a teammate's, which the
        // next case expects to find in the second panel.
        game->GetSlot(1).uCreatureType = 2;
        game->GetSlot(1).iTeam = game->GetSlot(0).iTeam;
        return true;
      case 2:
        hud1On = gui->GetPlayerHud(1)->GetParent() == root;
        game->GetSlot(1).uCreatureType = PlayerSlot::FREE;
        return true;
      case 3:
        hud1Off = !gui->GetPlayerHud(1)->GetParent();
        // Installed at the end of this callback and read in the next, so it sees what the frame in
        // between draws.
        tap = std::make_unique<DrawTap>();
        return true;
      default: {
        drewPortraits = tap->drawn.count(gui->GetTexture(10)) > 0;
        drewFrame = tap->drawn.count(gui->GetTexture(11)) > 0;
        drewMinimapFrame = tap->drawn.count(static_cast<BaseTexture*>(gui->GetMinimap()->GetFrameTexture())) > 0;
        drewIcons = tap->drawn.count(static_cast<BaseTexture*>(gui->GetMinimap()->GetIconsTexture())) > 0;
        objectiveLine = gui->GetObjectivesPanel()->GetText();
        // Gives the drawing back inside the callback, while the program is still running and the
        // drawer it returns to exists.
        tap.reset();
        return false;
      }
    }
  });
  const size_t of = rootRect.find(" of ");
  ASSERT_NE(of, std::string::npos) << rootRect;
  // Compares the part before " of " with "0, 0, " and the part after it; the 4 skips the
  // separator's own characters.
  EXPECT_EQ(rootRect.substr(0, of), "0, 0, " + rootRect.substr(of + 4)) << "the root over the back buffer";
  std::vector<int> order;
  std::istringstream read(drawOrder);
  for (int at = 0; read >> at;) order.push_back(at);
  ASSERT_EQ(order.size(), 5u);
  // Sorted with no two neighbours alike means strictly rising. With the first at 0 or more, this
  // also rules out the -1 of a screen that is not attached.
  EXPECT_TRUE(order[0] >= 0 && std::is_sorted(order.begin(), order.end()) &&
              std::adjacent_find(order.begin(), order.end()) == order.end())
      << "notice, minimap, objectives, overlay, fade at " << drawOrder;
  EXPECT_EQ(fonts, "28 loaded 20 loaded 18 loaded 14 loaded ");
  EXPECT_TRUE(profilerSystemFont) << "the profiler's panel draws with \"gui/sys_font\"";
  EXPECT_TRUE(hud0) << "the local player's slot is occupied: " << slotState;
  EXPECT_TRUE(othersOff);
  EXPECT_TRUE(hud1On) << "a teammate's slot filled";
  EXPECT_TRUE(hud1Off) << "and freed again";
  EXPECT_TRUE(minimapOn && objectivesOn);
  EXPECT_TRUE(drewPortraits && drewFrame) << "the local panel's portrait and frame";
  EXPECT_TRUE(drewMinimapFrame) << "the minimap's frame";
  EXPECT_TRUE(drewIcons) << "the minimap's icons (the local player at least)";
  EXPECT_FALSE(objectiveLine.empty()) << "the demo mission's objective";
}

// From the mission's first frame on, before the HUD's rectangles are laid
// out, the minimap draws nothing at an infinite or undefined place.
TEST(InGameScreensHost, TheMinimapDrawsOnlyFinitePointsFromTheFirstFrame) {
  // Does not go through InPlay, which waits until the map is ready and would let the very frames
  // in question pass unseen.
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  WaitLimit limit(std::chrono::seconds(120));
  std::unique_ptr<DrawTap> tap;
  int framesInPlay = 0;
  bool drewPicture = false, drewIcons = false;
  std::set<BaseTexture*> offScale;
  options.onFrame = [&](uint64_t) {
    if (!limit.Waiting("the minimap drawn in play")) return false;
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    if (!game || !gui) return true;
    // Installed as soon as the game and its GUI exist, which is before play begins, so the first
    // frame of the mission is recorded too.
    if (!tap) tap = std::make_unique<DrawTap>();
    if (game->GetState() != GS_GAME || !game->GetSlot(0).GetCharacter()) return true;
    auto* picture = game->GetMap() ? dynamic_cast<TextureInstance*>(game->GetMap()->GetMinimap()) : nullptr;
    // Once true it stays true. The map's picture may be missing in the early frames, and then
    // nothing is looked up.
    drewPicture = drewPicture || (picture && tap->drawn.count(picture->GetTexture()) > 0);
    drewIcons = tap->drawn.count(static_cast<BaseTexture*>(gui->GetMinimap()->GetIconsTexture())) > 0;
    // Goes on for at least five frames in play and until both picture and icons have been drawn;
    // otherwise an empty set of bad places could just mean that the minimap drew nothing.
    return ++framesInPlay < 5 || !(drewPicture && drewIcons);
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
  // The set belongs to the tap and is copied before the tap goes. Without a tap it stays empty,
  // and the check on picture and icons fails instead.
  if (tap) offScale = tap->offScale;
  tap.reset();
  EXPECT_TRUE(drewPicture && drewIcons) << "the minimap's picture and icons";
  EXPECT_TRUE(offScale.empty()) << offScale.size() << " textures drawn at infinite or undefined places";
}

// The back buffer as the last frame left it, and its size.
std::vector<uint32_t> LastFrame(uint32_t* width, uint32_t* height) {
  // Without a RendererDX the result is empty and the sizes are left as they were.
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  return renderer ? ReadBackBufferPixels(renderer->GetDevice(), *width, *height) : std::vector<uint32_t>();
}

// Batched or drawn vertex by vertex, the program's frame with the HUD is the
// same picture: the panels of two team slots, the turning minimap with its
// icons and edge markers, the objective's line over the stilled mission, on
// the OpenGL device.
TEST(InGameScreensHost, TheBatchedHudDrawsThePictureOfTheImmediateOne) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.openGL = true;
  WaitLimit limit(std::chrono::seconds(240));
  BusyWatch busy;
  // Every phase reads the picture of the frame just drawn and sets the mode for the next one.
  // UNBATCHED and BATCHED name the mode of the picture they read, and AGAIN reads a second
  // unbatched one.
  enum Phase { SETTLE, UNBATCHED, BATCHED, AGAIN, DONE } phase = SETTLE;
  uint64_t ready = 0, flushesBefore = 0, flushes = 0;
  uint32_t width = 0, height = 0, panelColours = 0;
  std::vector<uint32_t> immediate, batched;
  bool steady = false;
  // The stilled scene under the HUD still differs now and then by a few
  // pixels between frames taken far apart on a busy machine: a cycle is
  // taken again, a few times, and only a difference every cycle shows fails.
  constexpr int kCycles = 4;
  int cycles = 0;
  size_t differing = 0, first = 0;
  std::string seen;
  auto compare = [&] {
    differing = 0;
    // The size of the picture, an index past its end, stands for no difference found.
    first = batched.size();
    int largest = 0;  // the largest difference of a channel
    for (size_t i = 0; i < batched.size() && i < immediate.size(); ++i)
      if (batched[i] != immediate[i]) {
        ++differing;
        if (first == batched.size()) first = i;
        // Takes the four 8-bit channels of a pixel one after another; 0x10 against 0x13 in one
        // channel counts as 3.
        for (int shift = 0; shift < 32; shift += 8)
          largest = std::max(largest, std::abs(int(batched[i] >> shift & 0xFF) - int(immediate[i] >> shift & 0xFF)));
      }
    char pixels[64] = "";
    if (first < batched.size())
      std::snprintf(pixels, sizeof(pixels), ", %08x batched, %08x immediate, up to %d a channel",
                    unsigned(batched[first]), unsigned(immediate[first]), largest);
    // Turns the index into a place: in a picture 640 wide, index 1290 is x 10, y 2. The width is
    // tested first to keep from dividing by 0.
    seen += " " + std::to_string(differing) + " (x " + std::to_string(width ? first % width : 0) + ", y " +
            std::to_string(width ? first / width : 0) + pixels + ")";
  };
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the demo mission's HUD on the OpenGL device")) return false;
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    if (!game || !gui || game->GetState() != GS_GAME || !game->IsMapReady() || !game->GetSlot(0).GetCharacter())
      return true;
    switch (phase) {
      case SETTLE:
        // The set-up is done once; later returns to this phase only wait for quiet again.
        if (!ready) {
          ready = frame;
          PlayerSlot& mine = game->GetSlot(game->GetLocalSlotIndex());
          // Slot 1, or slot 2 when the local player has slot 1, so the teammate never takes the
          // player's own slot.
          const int32_t mate = game->GetLocalSlotIndex() == 1 ? 2 : 1;
          game->GetSlot(mate).uCreatureType = 2;
          game->GetSlot(mate).iTeam = mine.iTeam;
          mine.fUltraCharge = 50.0f;  // no flashing bar: its row follows the clock
          // With time stopped the mission behind the HUD should look the same in frames drawn one
          // after another, which the comparison relies on.
          if (Application* app = Application::Get()) app->SetTimeFactor(0.0f);
        }
        // Loads done and the objective's fade settled.
        if (!busy.QuietFor(frame, 20) || frame < ready + 200) return true;
        // Takes effect for the next frame, whose picture UNBATCHED then reads.
        HudBatch::SetEnabled(false);
        phase = UNBATCHED;
        return true;
      case UNBATCHED:
        immediate = LastFrame(&width, &height);
        HudBatch::SetEnabled(true);
        // Taken between two frames, so the difference in the next phase counts the flushes of the
        // single batched frame.
        flushesBefore = HudBatch::GetFlushCount();
        phase = BATCHED;
        return true;
      case BATCHED:
        batched = LastFrame(&width, &height);
        flushes = HudBatch::GetFlushCount() - flushesBefore;
        HudBatch::SetEnabled(false);
        phase = AGAIN;
        return true;
      case AGAIN:
        // A frame that still changes by itself shows as a difference of the two unbatched frames.
        steady = LastFrame(&width, &height) == immediate;
        // An unsteady frame is not counted as a cycle. It starts over after a new quiet spell, and
        // only the time limit ends these attempts.
        if (!steady) {
          HudBatch::SetEnabled(true);
          phase = SETTLE;
          return true;
        }
        compare();
        // The cycle count rises only when pixels differ, and the fourth such cycle ends the run
        // with its difference kept. Batching is already off from the phase before, so the next
        // frame is right for UNBATCHED.
        if (differing != 0 && ++cycles < kCycles) {
          phase = UNBATCHED;
          return true;
        }
        HudBatch::SetEnabled(true);
        phase = DONE;
        return false;
      default:
        return false;
    }
  };
  const HostResult result = RunHost(options);
  // Set again after the run, since the time limit may have ended it in a phase with batching off,
  // and later tests in the process would inherit that.
  HudBatch::SetEnabled(true);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
  ASSERT_TRUE(steady) << "two unbatched frames of the stilled mission alike";
  ASSERT_FALSE(immediate.empty());
  EXPECT_EQ(flushes, 1u) << "the panels, drawn one after another, went through the batch in one flush";
  // The local panel (bottom left) shows more than one colour.
  std::set<uint32_t> colours;
  // In a picture 720 high this covers rows 582 to 709 and columns 20 to 243. The test against 138
  // keeps the unsigned subtraction from wrapping in a low picture.
  for (uint32_t y = height > 138 ? height - 138 : 0; y + 10 < height; ++y)
    for (uint32_t x = 20; x < 244 && x < width; ++x) colours.insert(immediate[size_t(y) * width + x]);
  panelColours = uint32_t(colours.size());
  // Guards against an empty result: two pictures without a HUD would also be alike.
  EXPECT_GT(panelColours, 16u) << "the local panel's picture";
  ASSERT_EQ(batched.size(), immediate.size());
  EXPECT_EQ(differing, 0u) << "differing pixels in each cycle:" << seen;
}

// What a drawing gives the screen, kept in order (nothing is passed on).
class QuadLog : public IScreenDraw {
 public:
  // Takes the drawer's place without passing anything on, so a panel can be rendered between
  // frames and leave no trace on the screen.
  QuadLog() { m_pPrevious = SetScreenDraw(this); }
  ~QuadLog() override { SetScreenDraw(m_pPrevious); }
  void SelectShader(bool) override {}
  void SetTexture(BaseTexture* texture) override { m_pTexture = texture; }
  void SetColor(float r, float g, float b, float a) override { m_Colour = Vector4(r, g, b, a); }
  void Begin(int32_t) override {}
  void Vertex(float x, float y, float, float u, float v) override {
    // One line of text for each vertex: texture address, colour, place and texture coordinates.
    // Numbers are written with the stream's usual six significant digits, so smaller differences
    // do not show. Depth, shader and primitive are not recorded.
    std::ostringstream line;
    line << m_pTexture << " (" << m_Colour.x << " " << m_Colour.y << " " << m_Colour.z << " " << m_Colour.w << ") " << x
         << " " << y << " " << u << " " << v;
    vertices.push_back(line.str());
  }
  void End() override {}
  std::vector<std::string> vertices;

 private:
  IScreenDraw* m_pPrevious = nullptr;
  BaseTexture* m_pTexture = nullptr;
  Vector4 m_Colour;
};

std::vector<std::string> Drawn(GUIBase* screen) {
  // Lives for this one call, so the program's own drawer is back before the next frame.
  QuadLog log;
  screen->Render();
  return log.vertices;
}

// The first difference of two drawings, for the message.
std::string FirstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Compares as far as both lists go. When the common part is alike the counts are given, which
  // then tell how the lists differ.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) return "vertex " + std::to_string(i) + ": " + a[i] + " / " + b[i];
  return "vertex counts " + std::to_string(a.size()) + " / " + std::to_string(b.size());
}

// The panels keep fonts, textures and the fitted name between frames: after
// the slot's character, its lives and the ammunition change, a panel that has
// drawn before draws exactly what a new panel draws, and its name is the new one.
TEST(InGameScreensHost, APanelThatDrewBeforeDrawsWhatANewOneDraws) {
  Keys keys;
  // Index 0 is the local player's panel and 1 the teammate's. The held ones come from the
  // program's panels, the fresh ones from panels made on the spot, and "Same" marks those taken
  // before the changes.
  std::vector<std::string> before[2], held[2], fresh[2], heldSame[2], freshSame[2];
  std::string nameBefore, nameAfter, expectedName;
  bool ready = false, changedAmmo = false;
  int step = 0;
  InPlay("the HUD drawn before and after its slots change", keys, [&](Game* game, GameGUI* gui, uint64_t) {
    PlayerSlot& mine = game->GetSlot(game->GetLocalSlotIndex());
    const int32_t mate = game->GetLocalSlotIndex() == 1 ? 2 : 1;
    switch (step++) {
      case 0:
        game->GetSlot(mate).uCreatureType = 2;
        game->GetSlot(mate).iTeam = mine.iTeam;
        mine.fUltraCharge = 50.0f;  // no flashing bar: its row follows the clock
        return true;
      case 1: {
        ready = gui->GetPlayerHud(1)->GetParent() != nullptr;
        for (uint32_t k = 0; k < 2; ++k) {
          // A panel made here has drawn nothing yet, so it can hold nothing over from earlier
          // frames and serves as the standard.
          GUIPlayer newPanel(uint8_t(k), "new");
          heldSame[k] = Drawn(gui->GetPlayerHud(k));
          freshSame[k] = Drawn(&newPanel);
          // Kept to show later that the changes are visible at all.
          before[k] = heldSame[k];
        }
        nameBefore = gui->GetPlayerHud(1)->GetShownName();
        // The teammate's character, the local lives and the clip change.
        game->GetSlot(mate).uCreatureType = 3;
        // Gives a different number in every case: 3 becomes 2, while 1 and 0 both become 2.
        mine.uLives = uint8_t(mine.uLives > 1 ? mine.uLives - 1 : 2);
        auto* character = dynamic_cast<Character*>(mine.GetCharacter());
        auto* weapon = character ? dynamic_cast<WeaponInstance*>(character->GetWeapon()) : nullptr;
        if (AmmoStock* stock = weapon ? weapon->GetAmmoStock() : nullptr) {
          // Changes by 3 in either direction without going below 0: 10 becomes 7, and 2 becomes 5.
          stock->iClip = stock->iClip > 3 ? stock->iClip - 3 : stock->iClip + 3;
          changedAmmo = true;
        }
        for (uint32_t k = 0; k < 2; ++k) {
          // Again a new panel, made after the changes. Both are drawn in the same callback, with
          // no frame between them that could alter what they show.
          GUIPlayer newPanel(uint8_t(k), "new");
          held[k] = Drawn(gui->GetPlayerHud(k));
          fresh[k] = Drawn(&newPanel);
        }
        nameAfter = gui->GetPlayerHud(1)->GetShownName();
        // Worked out apart from the panel, with the font size and width the panel is expected to
        // use for its name.
        expectedName = FitTextToWidth(GetMenuFont(14, 0), GetHudPlayerName(mate), 84.0f);
        return false;
      }
    }
    return false;
  });
  ASSERT_TRUE(ready) << "the teammate's panel attached";
  for (uint32_t k = 0; k < 2; ++k) {
    EXPECT_FALSE(heldSame[k].empty()) << "panel " << k;
    EXPECT_EQ(heldSame[k], freshSame[k]) << "panel " << k << ", nothing changed: " << FirstDifference(heldSame[k], freshSame[k]);
    EXPECT_EQ(held[k], fresh[k]) << "panel " << k << " after the changes: " << FirstDifference(held[k], fresh[k]);
    // Without this, a panel that ignored the changes in the held and the new drawing alike would
    // pass.
    EXPECT_NE(before[k], held[k]) << "panel " << k << " shows the change";
  }
  EXPECT_TRUE(changedAmmo) << "the local character holds a weapon with ammunition";
  EXPECT_NE(nameBefore, nameAfter);
  EXPECT_EQ(nameAfter, expectedName);
  EXPECT_FALSE(nameAfter.empty());
}

// An online match of the test's own: a board name a slot, counted fetches.
class BoardNames : public IMatchNetwork {
 public:
  // Takes the place of the match network for the whole program and keeps the former one, which may
  // be null, to put back.
  BoardNames() { m_pPrevious = ServiceSlot<IMatchNetwork>::Exchange(this); }
  ~BoardNames() override { ServiceSlot<IMatchNetwork>::Exchange(m_pPrevious); }
  bool IsOnline() const override { return true; }
  bool IsHost() const override { return true; }
  std::string GetNameOfSlot(int32_t slot) const override {
    // The count is mutable because the interface's method is const.
    ++fetches;
    // Other slots have no row, which is told by an empty name.
    return slot == named ? name : std::string();
  }
  uint32_t GetBoardRevision() const override { return revision; }
  std::string GetPlayerName() const override { return "me"; }
  void SendChat(const std::string&) override {}
  Traffic GetTraffic() const override { return Traffic(); }
  std::vector<BoardLine> GetBoardLines() const override { return {}; }
  // A row's new name, as the board changes with it.
  void Rename(const std::string& to) {
    // The two belong together: a panel that goes by the revision does not look at a name changed
    // without it.
    name = to;
    ++revision;
  }
  // -1 matches no slot until the test picks one.
  int32_t named = -1;
  std::string name;
  uint32_t revision = 1;
  mutable uint32_t fetches = 0;

 private:
  IMatchNetwork* m_pPrevious = nullptr;
};

// Online a teammate's panel shows its board row's name, fetched when the
// board changes and not every frame; a renamed row shows its new name.
TEST(InGameScreensHost, ATeammatesPanelShowsItsBoardRowsNameAndARenamedRowsNewOne) {
  Keys keys;
  std::string first, renamed, afterFrames;
  uint32_t fetchesFirst = 0, fetchesSteady = 0, fetchesRenamed = 0;
  bool attached = false;
  // Made in the first frame of play and not before, so the mission starts without an online match.
  std::unique_ptr<BoardNames> board;
  int step = 0;
  InPlay("a teammate's panel online", keys, [&](Game* game, GameGUI* gui, uint64_t) {
    PlayerSlot& mine = game->GetSlot(game->GetLocalSlotIndex());
    const int32_t mate = game->GetLocalSlotIndex() == 1 ? 2 : 1;
    GUIPlayer* panel = gui->GetPlayerHud(1);
    switch (step++) {
      case 0:
        game->GetSlot(mate).uCreatureType = 2;
        game->GetSlot(mate).iTeam = mine.iTeam;
        board = std::make_unique<BoardNames>();
        board->named = mate;
        board->name = "ana";
        return true;
      case 1:
        // The panel must be attached and must stand for the slot that has the name, or the names
        // below would be checked on the wrong one.
        attached = panel->GetParent() != nullptr && GUIPlayer::FindTeamSlot(1) == mate;
        Drawn(panel);
        first = panel->GetShownName();
        // May be more than one, as the program's own frames can have drawn the panel before this;
        // so the checks compare counts and not fixed numbers.
        fetchesFirst = board->fetches;
        // Ten drawings with the revision unchanged, which must add no fetch.
        for (int frame = 0; frame < 10; ++frame) Drawn(panel);
        fetchesSteady = board->fetches;
        board->Rename("bruno");
        Drawn(panel);
        renamed = panel->GetShownName();
        // The drawing after the new revision must add exactly one.
        fetchesRenamed = board->fetches;
        return true;
      default:
        // Frames of the program in between draw the panel as it stands.
        afterFrames = panel->GetShownName();
        // Puts the former match network back while the program still runs.
        board.reset();
        return false;
    }
  });
  ASSERT_TRUE(attached) << "the teammate's panel";
  EXPECT_EQ(first, "ana");
  EXPECT_GE(fetchesFirst, 1u);
  EXPECT_EQ(fetchesSteady, fetchesFirst) << "the same board: no fetch for ten frames";
  EXPECT_EQ(renamed, "bruno") << "the renamed row's name";
  EXPECT_EQ(fetchesRenamed, fetchesSteady + 1) << "one fetch for the board's change";
  EXPECT_EQ(afterFrames, "bruno");
}


}  // namespace
}  // namespace InGameScreensHostTests
}  // namespace CorvaneTest
