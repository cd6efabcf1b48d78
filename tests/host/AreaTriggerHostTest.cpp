// An area trigger in the demo mission as wyx runs it, on the OpenGL device:
// switched on by script around the player, the scene's own updates test its
// condition and run OnEnter, and its outline lies on the ground, red while
// the condition does not hold and green once it does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/ScriptHost.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/GUIRect.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/logic/AreaTrigger.h"
#include "game/menus/GameGUI.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace AreaTriggerHostTests {
namespace {

bool IsRed(uint32_t p) { return ((p >> 16) & 0xFF) > 180 && ((p >> 8) & 0xFF) < 70 && (p & 0xFF) < 70; }
bool IsGreen(uint32_t p) { return ((p >> 8) & 0xFF) > 180 && ((p >> 16) & 0xFF) < 70 && (p & 0xFF) < 70; }

struct Shades {
  uint32_t red = 0, green = 0;
  std::vector<uint32_t> pixels;
};

// The last frame's pixels, with its size.
std::vector<uint32_t> FramePixels(uint32_t& w, uint32_t& h) {
  auto* device = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
  return ReadBackBufferPixels(device ? device->GetDevice() : nullptr, w, h);
}

Shades CountShades(const char* png) {
  Shades s;
  uint32_t w = 0, h = 0;
  s.pixels = FramePixels(w, h);
  WritePNG((std::filesystem::temp_directory_path() / png).string(), w, h, s.pixels);
  for (uint32_t p : s.pixels) {
    if (IsRed(p)) ++s.red;
    if (IsGreen(p)) ++s.green;
  }
  return s;
}

// Of the pixels that turned red when the outline came, how many are red in
// later (the rest of the picture may change with the creatures and effects).
struct OutlineRed {
  uint32_t area = 0, stillRed = 0;
};

// Pixels red in any frame before the outline came (flickering fire, a
// turning pick-up) are not the outline's.
OutlineRed RedInOutline(const Shades& before, const std::vector<bool>& redBefore, const Shades& red,
                        const Shades& later) {
  OutlineRed o;
  if (before.pixels.size() != red.pixels.size() || red.pixels.size() != later.pixels.size() ||
      redBefore.size() != red.pixels.size())
    return o;
  for (size_t i = 0; i < red.pixels.size(); ++i) {
    if (!IsRed(red.pixels[i]) || IsRed(before.pixels[i]) || redBefore[i]) continue;
    ++o.area;
    if (IsRed(later.pixels[i])) ++o.stillRed;
  }
  return o;
}

void RunLua(const std::string& text) {
  if (Corvane::IScriptHost* host = Corvane::GetScriptHost()) host->RunString(text.c_str(), nullptr, 0, 0.0f);
}

float LuaValue(const char* expression) {
  Corvane::Variant value;
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  if (!host || !host->EvaluateExpression(value, expression, nullptr)) return -1.0f;
  return value.GetType() == Corvane::PT_INT || value.GetType() == Corvane::PT_FLOAT ? value.ToFloat() : -1.0f;
}

bool OutlineTextureCreated() {
  Corvane::TextureManager* textures = Corvane::TextureManager::Get();
  auto* texture = textures ? dynamic_cast<Corvane::BaseTexture*>(textures->Find("GUI/Area_Trigger_Square")) : nullptr;
  return texture && texture->IsCreated();
}

TEST(EngineHostAreaTriggers, TheOutlineShowsWhetherTheConditionHolds) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  enum { MOVE, WAIT, WATCH, SHOWN_RED, SHOWN_GREEN, DONE } phase = MOVE;
  // Watched for this many frames before the outline comes.
  constexpr uint64_t kWatchFrames = 30;
  std::vector<bool> redBefore;
  BusyWatch busy;
  uint64_t phaseFrame = 0;
  Shades before, red, green;
  float enteredBefore = -2.0f, entered = -2.0f;
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the player in play and the outline shown red, then green")) return false;
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    HoldCreatures(game);
    auto* player = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
    if (!player || !player->IsInScene()) return true;
    const bool quiet = busy.QuietFor(frame, 20);
    switch (phase) {
      case MOVE: {
        // The player starts at the mission's checkpoint by the water; the
        // outline is looked at on the open grass at the origin.
        Corvane::Map* map = game->GetMap();
        if (!map || !map->GetTerrain()) return true;
        player->SetPos(Corvane::Vector3(0.0f, map->GetTerrain()->GetHeight(0.0f, 0.0f), 0.0f));
        // The screens over the mission off: an off-screen marker or a panel
        // moving over the outline would hide its pixels.
        if (GameGUI* gui = GameGUI::Get(); gui && gui->GetRoot()) gui->GetRoot()->SetVisible(false);
        phase = WAIT, phaseFrame = frame;
        return true;
      }
      case WAIT:
        if (frame < phaseFrame + 60 || !quiet) return true;
        before = CountShades("corvane-host-area-before.png");
        redBefore.assign(before.pixels.size(), false);
        phase = WATCH, phaseFrame = frame;
        return true;
      case WATCH: {
        uint32_t w = 0, h = 0;
        const std::vector<uint32_t> pixels = FramePixels(w, h);
        for (size_t i = 0; i < pixels.size() && i < redBefore.size(); ++i)
          if (IsRed(pixels[i])) redBefore[i] = true;
        if (frame < phaseFrame + kWatchFrames) return true;
        // Switched on by script as a mission would: "4 players" never holds with one.
        RunLua(("local t = gSceneManager.Create('testOutline', 'AreaTrigger');"
                 "t.Pos = Vector3(" + std::to_string(player->GetPos().x) + ", 0, " +
                 std::to_string(player->GetPos().z) + ");"
                 "t.FormType = 1; t.AreaSize = 36; t.ConditionToCheck = 3; t.EnableGroundMesh = true;"
                 "t.OnEnter = 'Entered = (Entered or 0) + 1'; t.Enabled = true")
                   );
        phase = SHOWN_RED, phaseFrame = frame;
        return true;
      }
      case SHOWN_RED:
        // The outline's texture comes through the loader: counted once it is on the device.
        // Waits for the red on screen too: the ground mesh may be drawn a frame
        // or more after its texture is on the device.
        if (frame < phaseFrame + 10 || !quiet || !OutlineTextureCreated()) return true;
        red = CountShades("corvane-host-area-red.png");
        if (red.red <= before.red + 500) return true;
        enteredBefore = LuaValue("Entered");
        RunLua("gSceneManager.Find('testOutline').ConditionToCheck = 0");
        phase = SHOWN_GREEN, phaseFrame = frame;
        return true;
      case SHOWN_GREEN: {
        // Waits for the state, not a frame count: OnEnter has run and the
        // outline's pixels have turned (a busy machine may take longer).
        if (frame < phaseFrame + 10 || !quiet) return true;
        entered = LuaValue("Entered");
        if (entered < 1.0f) return true;
        green = CountShades("corvane-host-area-green.png");
        const OutlineRed outline = RedInOutline(before, redBefore, red, green);
        if (outline.area == 0 || outline.stillRed >= outline.area / 20) return true;
        phase = DONE;
        return false;
      }
      default:
        return false;
    }
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
  EXPECT_EQ(phase, DONE) << "the outline did not turn green";
  EXPECT_EQ(enteredBefore, -1.0f) << "the condition did not hold yet";
  EXPECT_EQ(entered, 1.0f) << "the scene's update ran OnEnter once";
  EXPECT_GT(red.red, before.red + 500) << "a red outline around the player";
  const OutlineRed outline = RedInOutline(before, redBefore, red, green);
  EXPECT_GT(outline.area, 500u);
  EXPECT_LT(outline.stillRed, outline.area / 20) << "no red left in the outline once entered";
  EXPECT_GT(green.green, red.green + 500) << "a green outline";
}

}  // namespace
}  // namespace AreaTriggerHostTests
}  // namespace CorvaneTest
