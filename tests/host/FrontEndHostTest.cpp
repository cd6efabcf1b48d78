// The front end through the program as wyx wires it, on the demo data: a
// plain start plays the intro and brings up the main screen; keys drive it
// through its screens and pop-ups (the transitions of the menu's states),
// offline play goes through the campaign and the lobby, where the third character
// is chosen, to the demo mission, whose end
// shows the mission end and then the main screen again. In the mission: the
// pause saves the time factor once, a modal pop-up waits for its OK, and a
// hit shows its arrow for half a second. Uploads queued while the intro
// video plays are spread over its frames; the video starts once the start
// script has run and the menu fonts are ready.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Notify.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptManager.h"
#include "engine/script/ScriptManagerLUA.h"
#include "engine/ui/GUI.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/TextureImage.h"
#include "engine/render/TextureManager.h"
#include "engine/ui/Font.h"
#include "engine/ui/IFontFT.h"
#include "engine/ui/Input.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/characters/CharacterServices.h"
#include "game/menus/GUIInGame.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GUIMenuButton.h"
#include "game/menus/GUIModalPopup.h"
#include "game/menus/GUIPause.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuInput.h"
#include "host/EngineHost.h"
#include "host/MenuSteps.h"
#include "host/Waits.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/FlashItem.h"

namespace CorvaneTest {
namespace FrontEndHostTests {
namespace {

using namespace Corvane;
using namespace FennickFramework;

void RunLua(const char* line) {
  if (ScriptManager* scripts = ScriptManager::Get()) scripts->RunString(line, nullptr, 0, 0.0f);
}

TEST(FrontEndHost, TheMenusWalkThroughTheirStatesToTheMissionAndBack) {
  KeyDriver keys;
  const auto settled = [](MainMenuState state, int32_t screen) {
    return [=] { return Settled(Menu(), state, screen); };
  };
  const auto press = [&](uint8_t key) { return [&keys, key] { keys.Press(key); }; };
  bool quitting = true, onlineDisabled = false, singleRoot = false;
  int32_t gameState = -1, mapIndex = -1, requestedInGame = -1, played = -1;
  std::string scene;
  std::vector<Step> steps = {
      {"the main screen after the intro", settled(MMS_MAIN_MENU, 0),
       [&] {
         GUIMainMenu* menu = Menu();
         auto* online = dynamic_cast<FlashButton*>(menu->FindItem(0, "PLAY_ONLINE"));
         onlineDisabled = online && online->m_iState == BUTTON_DISABLED;
         keys.Press(MENU_KEY_DOWN);
       }},
      {"OPTIONS focused", [] { return Focused("OPTIONS"); }, press(MENU_KEY_ENTER)},
      {"the options screen (2 -> 6)", settled(MMS_OPTIONS, 7), press(MENU_KEY_ESCAPE)},
      {"back on the main screen (6 -> 2)", settled(MMS_MAIN_MENU, 0), press(MENU_KEY_DOWN)},
      {"OPTIONS focused again", [] { return Focused("OPTIONS"); }, press(MENU_KEY_DOWN)},
      {"EXIT focused", [] { return Focused("EXIT"); }, press(MENU_KEY_ENTER)},
      {"the exit question open",
       [] {
         GUIMainMenu* menu = Menu();
         auto* popup = menu ? dynamic_cast<FlashContainer*>(menu->GetPopup(2)) : nullptr;
         return menu && menu->GetPopupMode() == 2 && popup && popup->GetAnimationIndex() == 1 && Focused("YES");
       },
       press(MENU_KEY_DOWN)},
      {"NO focused", [] { return Focused("NO"); }, press(MENU_KEY_ENTER)},
      {"the question closed, the menu staying",
       [] { return Menu()->GetPopupMode() == 0; },
       [&] {
         quitting = Application::Get()->IsQuitting();
         keys.Press(MENU_KEY_DOWN);
       }},
      {"PLAY_OFFLINE focused", [] { return Focused("PLAY_OFFLINE"); }, press(MENU_KEY_ENTER)},
      {"the campaign screen (2 -> 3)", settled(MMS_CAMPAIGN, 3), press(MENU_KEY_ESCAPE)},
      {"back on the main screen (3 -> 2)", settled(MMS_MAIN_MENU, 0), press(MENU_KEY_ENTER)},
      {"the campaign screen again, on the campaign", [] { return Settled(Menu(), MMS_CAMPAIGN, 3) && Focused("CAMP_BTN"); },
       press(MENU_KEY_ENTER)},
      {"accept on a value goes to NEXT_BTN", [] { return Focused("NEXT_BTN"); }, press(MENU_KEY_ENTER)},
      {"the lobby on the first character (3 -> 4)",
       [] { return Settled(Menu(), MMS_LOBBY, 4) && Game::Get()->GetChosenCharacter() == 0; }, press(MENU_KEY_RIGHT)},
      {"the second character", [] { return Game::Get()->GetChosenCharacter() == 1; }, press(MENU_KEY_RIGHT)},
      {"the third character, the start focused",
       [] { return Game::Get()->GetChosenCharacter() == 2 && Focused("READY"); }, press(MENU_KEY_ENTER)},
      {"the demo mission in play (4 -> 7 -> LOADING -> GAME)",
       [] { return Game::Get()->GetState() == GS_GAME; },
       [&] {
         Game* game = Game::Get();
         played = game->GetSlot(game->GetLocalSlotIndex()).uCreatureType;
         gameState = game->GetState();
         mapIndex = game->GetMapIndex();
         scene = game->GetSceneName();
         requestedInGame = Menu()->GetRequestedState();
         RunLua("gGame.EndGame()");
       }},
      {"the mission end over the menu (any -> 8)",
       [] {
         GUIMainMenu* menu = Menu();
         return Game::Get()->GetState() == GS_MENU && menu->GetActiveState() == MMS_MISSION_END &&
                menu->GetRequestedState() == MMS_MISSION_END;
       },
       [&] {
         GUIMainMenu* menu = Menu();
         singleRoot = menu->IsRootRectAttached() && menu->GetChildren().size() == 1;
       }},
      // Enter presses the focused MAIN_MENU.
      {"the mission end taking input", [] { return Settled(Menu(), MMS_MISSION_END, 6) && Focused("MAIN_MENU"); },
       press(MENU_KEY_ENTER)},
      {"the main screen after MAIN_MENU (8 -> 2)", settled(MMS_MAIN_MENU, 0), nullptr},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  EXPECT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_TRUE(onlineDisabled) << "PLAY_ONLINE stays disabled without the online service";
  EXPECT_FALSE(quitting) << "NO leaves the program running";
  EXPECT_EQ(gameState, GS_GAME);
  EXPECT_EQ(mapIndex, 0) << "the campaign starts map 0 of the list";
  EXPECT_EQ(played, 2) << "the character chosen in the lobby is played";
  EXPECT_EQ(scene, "demo");
  EXPECT_EQ(requestedInGame, MMS_MAIN_MENU) << "in GAME the menu is asked for its main screen";
  EXPECT_TRUE(singleRoot) << "the menu's background is one child however often it is asked for";
}

// A key given while a screen or a pop-up opens acts once it has: Escape
// while the campaign screen opens leads back to the main screen, Enter while
// the main screen opens (PLAY_OFFLINE focused) to the campaign again, and
// Escape while the exit question opens answers it NO.
TEST(FrontEndHost, AKeyWhileAScreenOpensActsOnceItHasOpened) {
  KeyDriver keys;
  const auto opening = [](MainMenuState state, int32_t screen) {
    return [=] {
      GUIMainMenu* menu = Menu();
      if (!menu || menu->GetActiveState() != state || menu->GetRequestedState() != state) return false;
      FlashContainer* container = menu->GetScreen(screen);
      return container && container->GetAnimationIndex() == 0 && !container->IsAnimationFinished();
    };
  };
  const auto press = [&](uint8_t key) { return [&keys, key] { keys.Press(key); }; };
  bool quitting = true;
  std::vector<Step> steps = {
      {"the main screen, PLAY_OFFLINE focused",
       [] { return Settled(Menu(), MMS_MAIN_MENU, 0) && Focused("PLAY_OFFLINE"); }, press(MENU_KEY_ENTER)},
      {"the campaign screen opening", opening(MMS_CAMPAIGN, 3), press(MENU_KEY_ESCAPE)},
      {"the main screen opening after Escape", opening(MMS_MAIN_MENU, 0), press(MENU_KEY_ENTER)},
      {"the campaign screen opening after Enter", opening(MMS_CAMPAIGN, 3), nullptr},
      {"the campaign screen", [] { return Settled(Menu(), MMS_CAMPAIGN, 3); }, press(MENU_KEY_ESCAPE)},
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); }, press(MENU_KEY_DOWN)},
      {"OPTIONS focused", [] { return Focused("OPTIONS"); }, press(MENU_KEY_DOWN)},
      {"EXIT focused", [] { return Focused("EXIT"); }, press(MENU_KEY_ENTER)},
      {"the exit question opening",
       [] {
         GUIMainMenu* menu = Menu();
         auto* popup = menu ? dynamic_cast<FlashContainer*>(menu->GetPopup(2)) : nullptr;
         return menu && menu->GetPopupMode() == 2 && popup && popup->GetAnimationIndex() == 0 &&
                !popup->IsAnimationFinished();
       },
       press(MENU_KEY_ESCAPE)},
      {"the exit question answered", [] { return Menu()->GetPopupMode() == 0; },
       [&] { quitting = Application::Get()->IsQuitting(); }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached, nullptr, 60);
  EXPECT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_FALSE(quitting) << "Escape answers the exit question NO";
}

// Behind a mission's end the menu loads its background scene; a mission asked
// for while that load runs is the scene played, with its objectives.
TEST(FrontEndHost, AMissionAskedForWhileTheMenusBackgroundLoadsIsTheScenePlayed) {
  KeyDriver keys;
  Corvane::Test::ScopedLogCapture log;
  bool backgroundLoading = false;
  std::string scene;
  size_t runLength = 0;
  bool yardListed = false;
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [&] {
         Scene* current = SceneManager::Get()->GetCurrentScene();
         // The menu may still be loading its background itself (a busy machine).
         if (!current->IsLoading())
           current->Load((std::string(GUIMainMenu::BACKGROUND_SCENE) + ".scene").c_str(), false);
         backgroundLoading = current->IsLoading();
         Game::Get()->Load("demo");
       }},
      {"the mission in play", [] { return Game::Get()->GetState() == GS_GAME && Game::Get()->IsMapReady(); },
       [&] {
         Scene* current = SceneManager::Get()->GetCurrentScene();
         scene = current->GetSceneName();
         yardListed = current->Find("objYard") != nullptr;
         runLength = ObjectiveSystem::Get()->GetRunList().size();
       }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << steps[reached].state;
  EXPECT_TRUE(backgroundLoading) << "the mission was asked for while the background loaded";
  EXPECT_EQ(scene, "demo");
  EXPECT_TRUE(yardListed) << "the mission's objects joined the scene";
  EXPECT_GT(runLength, 0u) << "the mission chose its objectives";
  EXPECT_EQ(log.CountContaining("Already loading a scene"), 0u);
}

// The video's clock starts after what would stall its frames: at its first
// frame the start script has run, the ten menu fonts have their faces and
// their glyph atlases on the device and the video's texture is made, also
// when slow uploads queued at the start hold the uploads back for a number
// of frames.
TEST(FrontEndHost, TheIntroVideoStartsAfterTheStartScriptAndTheMenuFonts) {
  struct SlowUpload : INotify {
    void Notify(int32_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
  };
  std::vector<std::unique_ptr<SlowUpload>> uploads;
  size_t waitingScripts = 1, fontsWithoutFace = 0, atlasesPending = 0;
  bool videoTextureMade = false;
  int32_t atlases = 0;
  float comboTime = 0.0f;
  KeyDriver keys;
  std::vector<Step> steps = {
      {"the renderer's first frame", [] { return Renderer::Get() != nullptr; },
       [&] {
         for (int i = 0; i < 15; ++i) {
           uploads.push_back(std::make_unique<SlowUpload>());
           Renderer::Get()->QueueNotify(uploads.back().get());
         }
       }},
      {"the intro video's first frame",
       [] {
         GUIMainMenu* menu = Menu();
         return menu && menu->GetActiveState() == MMS_INTRO_VIDEO && menu->GetIntroPhase() == 1;
       },
       [&] {
         ScriptManager* scripts = ScriptManager::Get();
         waitingScripts = scripts ? scripts->GetWaitingJobCount() : 1;
         Variant value;
         if (scripts && scripts->Evaluate(value, "KILL_COMBO_TIME", nullptr) &&
             (value.GetType() == PT_FLOAT || value.GetType() == PT_INT))
           comboTime = value.ToFloat();
         for (int32_t size : {50, 32})
           fontsWithoutFace += GetMenuFont(float(size), 1)->GetFace() ? 0 : 1;
         for (int32_t size : {45, 40, 30, 24, 22, 21, 18, 14})
           fontsWithoutFace += GetMenuFont(float(size), 0)->GetFace() ? 0 : 1;
         atlases = IFontFT::GetAtlasCount();
         for (int32_t i = 0; i < atlases; ++i) {
           DynamicTexture* texture = IFontFT::GetAtlasTexture(i);
           atlasesPending += IFontFT::IsAtlasDirty(i) || !texture || texture->IsNotifyQueued() ? 1 : 0;
         }
         auto* video = dynamic_cast<DynamicTexture*>(TextureManager::Get()->Find("AviTex"));
         videoTextureMade = video && video->IsCreated();
       }},
  };
  // A busy machine's loads may outlast the hold's own limit: the test waits for what the hold waits for.
  GUIMainMenu::OverrideIntroHoldLimit(std::chrono::seconds(90));
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  GUIMainMenu::OverrideIntroHoldLimit(std::chrono::milliseconds(0));
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_EQ(waitingScripts, 0u);
  EXPECT_FLOAT_EQ(comboTime, 3.0f) << "the start script's values are set";
  EXPECT_EQ(fontsWithoutFace, 0u);
  EXPECT_GT(atlases, 0);
  EXPECT_EQ(atlasesPending, 0u) << "glyph atlases not yet on the device";
  EXPECT_TRUE(videoTextureMade) << "the video's texture is made on the device before its clock starts";
}

// The intro video's frames reach its texture by trading buffers with the
// player, not by a copy: the texture's texels are the player's buffers in
// turn, each holding a picture of the video.
TEST(FrontEndHost, TheIntroVideosFramesReachItsTextureByTradingBuffers) {
  KeyDriver keys;
  std::set<const uint8_t*> buffers;
  size_t pictures = 0, imageBytes = 0;
  const auto playing = [] {
    GUIMainMenu* menu = Menu();
    return menu && menu->GetActiveState() == MMS_INTRO_VIDEO && menu->GetIntroPhase() == 1;
  };
  std::vector<Step> steps = {
      {"the intro video's first frame", playing, [] {}},
      {"the intro video's end",
       [&] {
         auto* video = dynamic_cast<DynamicTexture*>(TextureManager::Get()->Find("AviTex"));
         std::lock_guard<std::mutex> lock(DynamicTexture::GetLock());
         const TextureImage* image = video ? video->GetWorkingImage() : nullptr;
         if (image && image->GetData() && buffers.insert(image->GetData()).second) {
           // A picture, not the white before the first frame.
           const uint8_t* texels = image->GetData();
           imageBytes = image->GetDataSize();
           pictures += std::any_of(texels, texels + imageBytes, [](uint8_t b) { return b != 0xFF; }) ? 1 : 0;
         }
         return !playing();
       },
       [] {}},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_GT(imageBytes, 0u);
  EXPECT_GE(buffers.size(), 3u) << "buffers the texture's texels were";
  EXPECT_GE(pictures + 1, buffers.size()) << "each a picture of the video but the first white";
}

// Uploads that take long (1 ms each) queued while the intro video plays run a
// few a frame, frames going on meanwhile; a build queued ahead of need waits
// for the main screen; there the renderer's budget is its own again.
TEST(FrontEndHost, SlowUploadsDuringTheIntroAreSpreadOverItsFrames) {
  struct SlowUpload : INotify {
    uint64_t* frame = nullptr;
    uint64_t ranAt = 0;
    int64_t budget = 0;
    void Notify(int32_t) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ranAt = *frame;
      if (Renderer* renderer = Renderer::Get()) budget = renderer->GetNotifyBudget();
    }
  };
  constexpr size_t kUploads = 12;
  uint64_t frame = 0;
  std::vector<std::unique_ptr<SlowUpload>> uploads;
  SlowUpload build;
  build.frame = &frame;
  int64_t budgetAfter = 0;
  KeyDriver keys;
  std::vector<Step> steps = {
      {"the intro video playing",
       [&] {
         ++frame;
         GUIMainMenu* menu = Menu();
         return menu && menu->GetActiveState() == MMS_INTRO_VIDEO && menu->GetIntroPhase() == 1;
       },
       [&] {
         for (size_t i = 0; i < kUploads; ++i) {
           uploads.push_back(std::make_unique<SlowUpload>());
           uploads.back()->frame = &frame;
           Renderer::Get()->QueueNotify(uploads.back().get());
         }
         Renderer::Get()->QueueNotify(&build, true);
       }},
      {"every upload run and the main screen",
       [&] {
         ++frame;
         for (const auto& upload : uploads)
           if (upload->ranAt == 0) return false;
         return build.ranAt != 0 && Settled(Menu(), MMS_MAIN_MENU, 0);
       },
       [&] { budgetAfter = Renderer::Get()->GetNotifyBudget(); }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  std::map<uint64_t, size_t> perFrame;
  size_t inIntro = 0;
  for (const auto& upload : uploads)
    if (upload->budget == GUIMainMenu::INTRO_NOTIFY_BUDGET_US) {
      ++inIntro;
      ++perFrame[upload->ranAt];
    }
  EXPECT_GE(inIntro, kUploads / 2) << "the uploads ran while the video played";
  for (const auto& [at, count] : perFrame) EXPECT_LE(count, 2u) << "uploads run in frame " << at;
  EXPECT_EQ(budgetAfter, Renderer::NOTIFY_BUDGET_US);
  EXPECT_EQ(build.budget, Renderer::NOTIFY_BUDGET_US) << "the background build ran while the video played";
}

// The menu's render script runs every frame from its kept function: no
// compile once the main screen is up.
TEST(FrontEndHost, TheRenderScriptIsNotCompiledAgainFromFrameToFrame) {
  KeyDriver keys;
  uint64_t compilesAtMenu = 0, compilesAfter = 0;
  size_t keptAfter = 0;
  bool hasScript = false, renderScriptKept = false;
  int framesAfter = 0;
  const auto compiles = [] {
    auto* lua = dynamic_cast<ScriptManagerLUA*>(ScriptManager::Get());
    return lua ? lua->GetScriptCompileCount() : 0;
  };
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [&] {
         compilesAtMenu = compiles();
         hasScript = Renderer::Get() && Renderer::Get()->GetRenderScript() &&
                     Renderer::Get()->GetRenderScript()->IsLoaded();
       }},
      {"60 frames of the main screen", [&] { return ++framesAfter > 60; },
       [&] {
         compilesAfter = compiles();
         auto* lua = dynamic_cast<ScriptManagerLUA*>(ScriptManager::Get());
         keptAfter = lua ? lua->GetCompiledCount() : 0;
         Script* script = Renderer::Get() ? Renderer::Get()->GetRenderScript() : nullptr;
         renderScriptKept = lua && script && lua->IsCompiled(script);
       }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_TRUE(hasScript) << "the main screen is drawn by a loaded render script";
  EXPECT_GT(compilesAtMenu, 0u);
  EXPECT_LT(compilesAfter - compilesAtMenu, 60u) << "not a compile a frame";
  EXPECT_TRUE(renderScriptKept);
  EXPECT_GT(keptAfter, 0u);
}

// The intro's and the main screen's frames wake none of the render tasks the
// program starts (the AI's path task, the physics task): they have no work.
TEST(FrontEndHost, TheMenuFramesWakeNoIdleRenderTask) {
  KeyDriver keys;
  constexpr int kFrames = 120;
  size_t tasks = 0;
  uint64_t wakesAtIntro = 0, wakesAtMenu = 0, wakesAfter = 0;
  int framesAfter = 0;
  const auto wakes = [] { return Renderer::Get() ? Renderer::Get()->GetRenderTaskWakes() : 0; };
  std::vector<Step> steps = {
      {"the intro", [] { return Menu() && Menu()->GetActiveState() == MMS_INTRO_VIDEO; },
       [&] { wakesAtIntro = wakes(); }},
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [&] {
         tasks = Renderer::Get() ? Renderer::Get()->GetRenderTaskCount() : 0;
         wakesAtMenu = wakes();
       }},
      {"frames of the main screen", [&] { return ++framesAfter > kFrames; }, [&] { wakesAfter = wakes(); }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_GE(tasks, 2u) << "the path task and the physics task are listed";
  EXPECT_EQ(wakesAtMenu, wakesAtIntro) << "through the intro";
  EXPECT_EQ(wakesAfter, wakesAtMenu) << "on the main screen";
}

TEST(FrontEndHost, ExitAndYesQuitsTheProgram) {
  KeyDriver keys;
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); }, [&] { keys.Press(MENU_KEY_DOWN); }},
      {"OPTIONS focused", [] { return Focused("OPTIONS"); }, [&] { keys.Press(MENU_KEY_DOWN); }},
      {"EXIT focused", [] { return Focused("EXIT"); }, [&] { keys.Press(MENU_KEY_ENTER); }},
      {"YES focused in the open question",
       [] {
         auto* popup = dynamic_cast<FlashContainer*>(Menu()->GetPopup(2));
         return Menu()->GetPopupMode() == 2 && popup && popup->GetAnimationIndex() == 1 && Focused("YES");
       },
       [&] { keys.Press(MENU_KEY_ENTER); }},
      {"the program quitting", [] { return Application::Get()->IsQuitting(); }, nullptr},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  EXPECT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
}

// In the mission, started with the switch.
void InPlay(const char* what, const std::function<bool(Game*, GameGUI*, uint64_t)>& body) {
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  WaitLimit limit(std::chrono::seconds(100));
  uint64_t start = 0;
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting(what)) return false;
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    if (!game || !gui || game->GetState() != GS_GAME || !game->IsMapReady() || !game->GetSlot(0).GetCharacter())
      return true;
    if (!start) start = frame;
    return body(game, gui, frame - start);
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
}

TEST(FrontEndHost, PausingTwiceSavesTheTimeFactorOnce) {
  float afterFirst = -1, afterSecond = -1, resumed = -1;
  bool physicsPaused = false, physicsResumed = true, attached = false, detached = false, gamePaused = false;
  bool switchNamed = false;
  bool resumedOnce = false;
  InPlay("the mission in play, then the pause screen gone", [&](Game* game, GameGUI* gui, uint64_t) {
    Application* app = Application::Get();
    // The screen detaches itself once its closing animation has played.
    if (resumedOnce) {
      if (gui->GetPauseScreen()->GetParent() != nullptr) return true;
      detached = true;
      app->SetTimeFactor(1.0f);
      return false;
    }
    switchNamed = game->GetStartMap() == "demo";
    app->SetTimeFactor(0.5f);
    GameGUI::SetPaused(true);
    afterFirst = app->GetTimeFactor();
    GameGUI::SetPaused(true);
    afterSecond = app->GetTimeFactor();
    physicsPaused = PhysicManager::Get()->IsPaused();
    gamePaused = game->IsPaused();
    attached = gui->GetPauseScreen()->GetParent() == gui->GetRoot();
    GameGUI::SetPaused(false);
    resumed = app->GetTimeFactor();
    physicsResumed = !PhysicManager::Get()->IsPaused();
    resumedOnce = true;
    return true;
  });
  EXPECT_TRUE(switchNamed) << "the switch names the map";
  EXPECT_FLOAT_EQ(afterFirst, 0.0f);
  EXPECT_FLOAT_EQ(afterSecond, 0.0f);
  EXPECT_FLOAT_EQ(resumed, 0.5f) << "the second pause did not save the stopped time over the first";
  EXPECT_TRUE(physicsPaused && gamePaused && attached);
  EXPECT_TRUE(physicsResumed && detached);
}

TEST(FrontEndHost, AModalPopupWaitsForItsOK) {
  static int confirmed = 0;
  confirmed = 0;
  bool stayed = false, gone = false;
  float fade = 0.0f;
  uint64_t shownAt = 0, clickedAt = 0;
  InPlay("the pop-up shown, then answered", [&](Game*, GameGUI* gui, uint64_t frame) {
    GUIModalPopup* popup = gui->GetConnectionPopup();
    if (!shownAt) {
      popup->SetUserValue(GUIModalPopup::UNANSWERED);
      popup->SetConfirmCallback([](GUIModalPopup*) { ++confirmed; });
      gui->GetRoot()->AddChild(popup);
      shownAt = frame;
      return true;
    }
    // Simulated time at the fixed step once it is shown: 60 frames of waiting.
    if (!clickedAt && frame < shownAt + 60) return true;
    if (!clickedAt) {
      fade = popup->GetFade();
      stayed = popup->GetParent() == gui->GetRoot() && confirmed == 0 && !popup->IsAnswered();
      // Pad B presses the OK button wherever the mouse is.
      GUIMenuButton::ResetActivationClock();
      GUI::Get()->GetRootScreen()->OnInput(GUIBase::EVENT_PAD_BUTTON_DOWN, 0, 0x2000);
      GUIMenuButton::ResetActivationClock();
      GUI::Get()->GetRootScreen()->OnInput(GUIBase::EVENT_PAD_BUTTON_UP, 0, 0x2000);
      clickedAt = frame;
      return true;
    }
    if (frame < clickedAt + 60) return true;
    gone = popup->GetParent() == nullptr;
    return false;
  });
  EXPECT_TRUE(stayed) << "unanswered, the pop-up stays and runs nothing";
  EXPECT_GT(fade, 0.9f) << "it faded in";
  EXPECT_TRUE(gone) << "answered, it faded out and went";
  EXPECT_EQ(confirmed, 1) << "OK runs the confirm callback once";
}

TEST(FrontEndHost, AHitShowsItsArrowForHalfASecond) {
  // A hit from 37 degrees, told apart from the creatures' own hits by its angle.
  const float angle = (180.0f - 37.0f) * 0.017453292f;
  const auto ours = [&](GUIInGame* marker) {
    for (const GUIInGame::HitIndicator& hit : marker->GetHits())
      if (hit.fAngle == angle) return true;
    return false;
  };
  bool shown = false;
  uint64_t hitAt = 0, goneAt = 0;
  InPlay("the hit's arrow shown and gone", [&](Game*, GameGUI* gui, uint64_t frame) {
    GUIInGame* marker = gui->GetInGame();
    if (!hitAt) {
      // As the characters' damage handling reports a hit on the local player.
      GetDamageMarker()->ShowDamageDirection(angle, 0.5f);
      shown = ours(marker);
      hitAt = frame;
      return true;
    }
    if (ours(marker) && frame < hitAt + 200) return true;
    goneAt = frame;
    return false;
  });
  EXPECT_TRUE(shown);
  // 0.5 s at the fixed 60 frames a second.
  EXPECT_NEAR(double(goneAt - hitAt), 30.0, 2.0);
}

}  // namespace
}  // namespace FrontEndHostTests
}  // namespace CorvaneTest
