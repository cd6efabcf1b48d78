// The demo mission as a first-time player meets it, through the whole program
// on the demo data at a fixed step with no input at all: the ground of the
// start, the yard, the court and the way between them is dry; every creature
// starts out of sight of the start checkpoint; the wading creature stands in
// the level's one pool; and the idle player takes no damage in 90 s of play.
// The scene and the data hold what the mission shows: the burning shed and a
// scorch mark, the flamer's fire, the camera paths the game asks for, the
// player's own skin, the road's textured material. A creature's call-out never
// shows over the mission's dialogue and keeps its cooldown. The log holds no
// warning or error line. Every menu text reads in words on the main screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Map.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/Scene.h"
#include "game/app/ActorCameraPaths.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/mapobjects/MapActor.h"
#include "engine/ui/Font.h"
#include "engine/ui/IFontFT.h"
#include "game/app/Billboards.h"
#include "game/app/CharacterMap.h"
#include "game/app/Config.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/GameGUI.h"
#include "game/menus/GUINotice.h"
#include "game/mapobjects/MapActorTemplate.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "host/MenuSteps.h"
#include "host/Steering.h"

namespace CorvaneTest {
namespace DemoMissionHostTests {
namespace {

using Corvane::Vector3;

constexpr int64_t kFrameUs = 16667;
constexpr float kSafeDistance = 25.0f;
constexpr uint64_t kIdleUs = 90000000;

Corvane::Entity* Named(const char* name) {
  Corvane::Scene* scene = CurrentScene();
  return scene ? scene->Find(name) : nullptr;
}

// The places a player must stand on, by the scene's objects, and the way
// between them in steps of a metre: the start, the yard gate, the yard's
// crate and coins, the door's two sides and the court.
struct Place {
  std::string what;
  float x = 0.0f, z = 0.0f;
};

std::vector<Place> MissionWay() {
  const std::vector<Place> stops = {{"startPoint", 0, 0},  {"yardGate", 0, 0},      {"yardBox", 0, 0},
                                    {"yardCoins", 0, 0},   {"yard", 12.0f, -10.0f}, {"before the door", 18.0f, -15.0f},
                                    {"door01", 0, 0},      {"behind the door", 18.0f, -23.0f},
                                    {"courtHealth", 0, 0}, {"courtArea", 0, 0}};
  std::vector<Place> way;
  for (Place stop : stops) {
    if (stop.x == 0.0f && stop.z == 0.0f) {
      Corvane::Entity* entity = Named(stop.what.c_str());
      if (!entity) {
        way.push_back({stop.what + " (missing)", NAN, NAN});
        continue;
      }
      stop.x = entity->GetPos().x;
      stop.z = entity->GetPos().z;
    }
    if (!way.empty() && !std::isnan(way.back().x)) {
      const Place from = way.back();
      const float length = std::hypot(stop.x - from.x, stop.z - from.z);
      for (float d = 1.0f; d < length; d += 1.0f)
        way.push_back({"on the way to " + stop.what, from.x + (stop.x - from.x) * d / length,
                       from.z + (stop.z - from.z) * d / length});
    }
    way.push_back(stop);
  }
  return way;
}

// A value of a Lua expression, as text ("" when it has none).
std::string LuaText(const char* expression) {
  Corvane::Variant value;
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  return host && host->Evaluate(value, expression, nullptr) ? value.ToStdString() : std::string();
}

// What the mission's data holds, each a failure text when it does not.
std::vector<std::string> MissingFromTheMission(Player* player) {
  std::vector<std::string> missing;
  auto expect = [&](bool held, const std::string& what) {
    if (!held) missing.push_back(what);
  };
  Corvane::Entity* shed = Named("burningShed");
  auto* shedTemplate =
      shed ? dynamic_cast<MapActorTemplateInstance*>(Corvane::GetProperty(shed, "Resource").ToObject()) : nullptr;
  MapActor* shedActor = shedTemplate ? shedTemplate->GetActor() : nullptr;
  expect(shedActor && shedActor->IsDestroyable(), "the scene's burning shed, a destroyable map actor");
  expect(shedActor && Corvane::GetProperty(shedActor, "BurnPath").ToObject(), "the shed's burn path");
  Corvane::Entity* mark = Named("scorchMark");
  expect(mark && std::string(mark->GetClassName()) == "GroundMesh", "the scene's scorch mark, a ground mesh");
  expect(mark && Corvane::GetProperty(mark, "Material").ToObject(), "the scorch mark's material");
  expect(LuaText("gWeaponManager.Find('Demo/Flamer').Effect") == "1", "the flamer's effect is Fire (1)");
  // The road is drawn in its own textured material, not plain white.
  Corvane::Entity* road = Named("road");
  auto* roadMaterial =
      road ? dynamic_cast<Corvane::ResourceInstance*>(Corvane::GetProperty(road, "Material").ToObject()) : nullptr;
  Corvane::Resource* roadMaster = roadMaterial ? roadMaterial->GetMaster() : nullptr;
  expect(roadMaster && Corvane::GetProperty(roadMaster, "Texture").ToObject(), "the road's material and its texture");
  Corvane::IFileAccess* files = Corvane::GetFileAccess();
  for (const auto& [stage, type] : std::vector<std::pair<int32_t, int32_t>>{{1, 28}, {0, 0}, {1, 0}}) {
    const std::string file = ActorCameraPaths::GetPathFile(stage, type);
    std::string content;
    expect(files && files->ReadWholeFile(file.c_str(), content) && !content.empty(), "the camera path " + file);
  }
  // The player wears a skin of its own, not the creatures' rig unchanged.
  expect(player && player->GetModel() && std::string(player->GetModel()->GetName().c_str()) == "Characters/Player",
         "the player's model Characters/Player");
  return missing;
}

void RunLine(const std::string& line) {
  if (Corvane::IScriptHost* host = Corvane::GetScriptHost()) host->RunString(line.c_str(), nullptr, 0, 0.0f);
}

// Whether the notice line shows text now.
bool Noticed(const std::string& text) {
  GameGUI* gui = GameGUI::Get();
  Corvane::GUINotice* notice = gui ? gui->GetNotice() : nullptr;
  return notice && notice->GetRemaining() > 0.0f && notice->GetText() == text;
}

std::string WarningsOf(const Corvane::Test::ScopedLogCapture& log) {
  std::ostringstream out;
  for (const Corvane::Test::CapturedLogLine& line : log.Lines())
    if (line.iLevel >= Corvane::LOG_WARNING) out << line.sText << "\n";
  return out.str();
}

TEST(DemoMissionHost, DryWayCalmStartAnIdlePlayerIsUnhurtAndTheMissionsDataIsThere) {
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.frameStepUs = kFrameUs;
  std::srand(54);
  struct Low {
    std::string what;
    float ground;
  };
  std::vector<Low> wet;
  std::vector<std::string> missing;
  size_t checked = 0;
  float water = NAN, poolGround = NAN, checkpointX = NAN, checkpointZ = NAN;
  // Where each creature stood when it first was in the scene.
  std::map<Character*, Vector3> starts;
  int32_t settledFrames = 0;
  Player* player = nullptr;
  uint64_t idleUs = 0;
  float fullHealth = 0.0f, lowestHealth = 0.0f;
  bool died = false, wader = false;
  uint64_t dialogFrames = 0;
  bool missionShown = false, callOverMission = false, callShown = false, callAgain = true;
  RunBound bound;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 8000)) return false;
    if (game && game->GetState() == GS_GAME && game->GetMap() && game->IsMapReady()) {
      Corvane::IMapTerrain* terrain = game->GetMap()->GetTerrain();
      for (Corvane::GameActor* actor : game->GetCharacters()) {
        auto* c = dynamic_cast<Character*>(actor);
        if (!c || c->IsPlayer() || !c->IsInScene() || starts.count(c)) continue;
        c->AddRef();
        starts[c] = c->GetPos();
        if (terrain) wader = wader || terrain->GetHeight(c->GetPos().x, c->GetPos().z) < game->GetMap()->GetWaterLevel();
      }
    }
    if (!player) {
      player = SettledPlayer(game, &settledFrames);
      if (!player) return true;
      player->AddRef();
      fullHealth = lowestHealth = player->GetHealth();
      Corvane::Map* map = game->GetMap();
      Corvane::IMapTerrain* terrain = map->GetTerrain();
      water = map->GetWaterLevel();
      for (const Place& place : MissionWay()) {
        const float ground = std::isnan(place.x) ? NAN : terrain->GetHeight(place.x, place.z);
        ++checked;
        if (!(ground > water + 0.2f)) wet.push_back({place.what, ground});
      }
      poolGround = terrain->GetHeight(4.6f, 14.0f);
      missing = MissingFromTheMission(player);
      if (Corvane::Entity* start = Named("startPoint")) checkpointX = start->GetPos().x, checkpointZ = start->GetPos().z;
      return true;
    }
    if (idleUs < kIdleUs) {
      died = died || player->IsDead() || !player->IsInScene();
      lowestHealth = std::min(lowestHealth, player->GetHealth());
      idleUs = player->GetLifeTime();
      return !died;
    }
    // Then the notice line: a creature's call-out never over the mission's
    // dialogue, and the same call-out again only after its cooldown.
    const uint64_t step = uint64_t(kFrameUs);
    const std::string call = "Check: a call-out";
    // (The mission's own line may wait its turn behind the one the mission shows at 30 s.)
    if (dialogFrames == 0) {
      RunLine("ShowDialog('Check: the mission speaks')");
      RunLine("ShowDialog('" + call + "', true)");
      callOverMission = Noticed(call);
    } else if (dialogFrames < 11000000 / step) {
      missionShown = missionShown || Noticed("Check: the mission speaks");
      callOverMission = callOverMission || Noticed(call);
    } else if (dialogFrames == 11000000 / step) {
      RunLine("ShowDialog('" + call + "', true)");
      callShown = Noticed(call);
    } else if (dialogFrames == 17000000 / step) {
      RunLine("ShowDialog('" + call + "', true)");
      callAgain = Noticed(call);
      return false;
    }
    ++dialogFrames;
    return true;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "out of time waiting for the player to stand on the ground";
  EXPECT_GT(checked, 40u) << "the way from the start to the court";
  for (const Low& low : wet) ADD_FAILURE() << low.what << ": ground " << low.ground << " under water at " << water;
  EXPECT_LT(poolGround, water - 0.5f) << "the pool north of the start keeps its water";
  EXPECT_TRUE(wader) << "a creature starts in the pool";
  EXPECT_FALSE(died) << "the idle player died after " << double(idleUs) * 1e-6 << " s";
  EXPECT_GE(idleUs, kIdleUs) << "out of time waiting for 90 s of play";
  EXPECT_GT(fullHealth, 0.0f);
  EXPECT_EQ(lowestHealth, fullHealth) << "the idle player was hurt at the start";
  EXPECT_GE(starts.size(), 10u) << "the level's creatures";
  for (const auto& [creature, at] : starts)
    EXPECT_GE(std::hypot(at.x - checkpointX, at.z - checkpointZ), kSafeDistance)
        << creature->GetName().c_str() << " starts at (" << at.x << ", " << at.z << ")";
  for (const std::string& what : missing) ADD_FAILURE() << "missing: " << what;
  EXPECT_TRUE(missionShown) << "the mission's line";
  EXPECT_FALSE(callOverMission) << "a call-out while the mission's line shows";
  EXPECT_TRUE(callShown) << "a call-out once the mission's line has gone";
  EXPECT_FALSE(callAgain) << "the same call-out within its cooldown";
  EXPECT_EQ(WarningsOf(log), "");
  for (auto& entry : starts) entry.first->Release();
  if (player) player->Release();
}

// Every language the options offer, each in its turn, as the program loads
// it (the tables grown past what converts to a struct whole): every key of
// that language's own menu file is valid UTF-8 and reads as its text in the
// fonts' 8-bit form; each of its characters has a glyph in the menu font; the
// main screen's captions are those texts.
TEST(DemoMissionHost, EveryOfferedLanguageShowsItsOwnMenuTextsWhole) {
  struct Language {
    int32_t index;
    const char* code;
  };
  const Language languages[] = {{0, "en"}, {1, "po"}, {2, "cz"}, {3, "sp"}};
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> tables;
  for (const Language& language : languages) {
    std::ifstream file(std::string(HOST_DATA_DIR) + "/loc/menu_" + language.code + ".script");
    const std::regex entry(R"re(^\s*(?:([A-Za-z_][A-Za-z_0-9]*)|\["([^"]*)"\])\s*=\s*"([^"\\]*)",?\s*$)re");
    std::smatch m;
    auto& table = tables[language.code];
    for (std::string line; std::getline(file, line);)
      if (std::regex_match(line, m, entry)) table.emplace_back(m[1].matched ? m[1].str() : m[2].str(), m[3].str());
    EXPECT_GT(table.size(), 100u) << "the menu texts of " << language.code;
  }
  const char* const captions[] = {"PLAY_ONLINE", "PLAY_OFFLINE", "OPTIONS", "EXIT", "CREDITS"};
  std::vector<std::string> wrong;
  size_t checked = 0;
  const auto textOf = [&](const char* code, const std::string& key) {
    for (const auto& [k, v] : tables[code])
      if (k == key) return v;
    return std::string();
  };
  const auto check = [&](const Language& language) {
    Corvane::Font* font = GetMenuFont(30.0f, 0);
    auto* face = font ? dynamic_cast<Corvane::IFontFT*>(font->GetFace()) : nullptr;
    if (!face) wrong.push_back(std::string(language.code) + ": no menu font");
    for (const auto& [key, text] : tables[language.code]) {
      const std::string where = std::string(language.code) + " " + key;
      if (!IsValidUtf8(text)) wrong.push_back(where + " is not UTF-8");
      const std::string expected = CharacterMap::Shared().Utf8ToFontText(text.c_str());
      const std::string shown = GetMenuText(key.c_str());
      if (shown != expected) wrong.push_back(where + " -> " + shown);
      for (const unsigned char c : shown)
        if (face && c != ' ' && (!face->HasGlyphFor(c) || face->GetGlyph(c).uWidth == 0))
          wrong.push_back(where + ": no glyph for code " + std::to_string(c));
      ++checked;
    }
    // A button's caption is a key the menus look up as they draw it.
    for (const char* name : captions) {
      auto* button = dynamic_cast<FennickFramework::FlashButton*>(Menu()->FindItem(0, name));
      const std::string key = button ? button->m_sCaption : std::string();
      const std::string expected = CharacterMap::Shared().Utf8ToFontText(textOf(language.code, key).c_str());
      const std::string shown = button && button->m_bCaptionLocalised ? GetMenuText(key.c_str()) : key;
      if (!button || textOf(language.code, key).empty() || shown != expected)
        wrong.push_back(std::string(language.code) + " caption " + name + ": " + shown);
    }
  };
  KeyDriver keys;
  std::vector<Step> steps = {{"the main screen", [] { return Settled(Menu(), Corvane::MMS_MAIN_MENU, 0); },
                              [&] { Config::Get()->SetLanguage(Corvane::Variant(languages[0].index)); }}};
  for (const Language& language : languages) {
    const std::string caption = CharacterMap::Shared().Utf8ToFontText(textOf(language.code, "PlayOffline").c_str());
    steps.push_back({language.code,
                     [caption] { return Settled(Menu(), Corvane::MMS_MAIN_MENU, 0) && GetMenuText("PlayOffline") == caption; },
                     [&check, &languages, &language] {
                       check(language);
                       const size_t next = size_t(&language - languages) + 1;
                       if (next < std::size(languages))
                         Config::Get()->SetLanguage(Corvane::Variant(languages[next].index));
                     }});
  }
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_EQ(reached, steps.size()) << "out of time waiting for the texts of " << steps[reached].state;
  EXPECT_GT(checked, 400u);
  for (const std::string& text : wrong) ADD_FAILURE() << text;
}

}  // namespace
}  // namespace DemoMissionHostTests
}  // namespace CorvaneTest
