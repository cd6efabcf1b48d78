// A finished load in the program as wyx wires it places the local player in
// a checkpoint of the game mode: a mission of the
// demo's map with one co-op checkpoint and one for deathmatch only.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "ProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/resources/Entity.h"
#include "game/app/Game.h"
#include "game/app/GameRoot.h"
#include "game/mapobjects/RestoreLifetimes.h"

using namespace Corvane;

namespace {

std::string CheckpointXml(const char* name, const char* pos, int32_t type) {
  return std::string("<Checkpoint>\n  <Att Name=\"TypeName\" Val=\"Checkpoint\" />\n  <Att Name=\"Name\" Val=\"") +
         name + "\" />\n  <Att Name=\"Pos\" Val=\"" + pos +
         "\" />\n  <Att Name=\"FormType\" Val=\"1\" />\n  <Att Name=\"AreaSize\" Val=\"16\" />\n"
         "  <Att Name=\"Type\" Val=\"" + std::to_string(type) + "\" />\n</Checkpoint>\n";
}

TEST(CheckpointRun, TheLocalPlayerStartsInACheckpointOfTheGameMode) {
  RestoreLifetimes restore;
  CorvaneTest::GameRoot root;
  // The demo's map alone, with the two checkpoints.
  const std::string demo = root.Read("scenes/demo.scene");
  const size_t mapEnd = demo.find("</Map>");
  ASSERT_NE(mapEnd, std::string::npos);
  root.Write("scenes/demo.scene", demo.substr(0, mapEnd + 6) + "\n" + CheckpointXml("coopStart", "(20,0,20)", 1) +
                                      CheckpointXml("duelStart", "(-20,0,-20)", 2));
  Vector3 start;
  bool seen = false;
  struct Run {
    bool* seen;
    Vector3* start;
    std::chrono::steady_clock::time_point end;
  } run{&seen, &start, std::chrono::steady_clock::now() + std::chrono::seconds(60)};
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        Run* r = static_cast<Run*>(user);
        Game* game = Game::Get();
        if (std::chrono::steady_clock::now() > r->end) return false;
        if (!game || game->GetState() != GS_GAME) return true;
        auto* player = dynamic_cast<Entity*>(game->GetSlot(0).GetCharacter());
        if (!player) return false;
        // The first frame of play: where the load put them.
        *r->start = player->GetPos();
        *r->seen = true;
        return false;
      },
      &run, "+map demo", root.Path().c_str());
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_TRUE(seen) << "out of time waiting for the first frame of play with the player";
  // A cell centre of the co-op checkpoint's 4 x 4 m square.
  EXPECT_LT(std::fabs(start.x - 20.0f), 2.0f) << start.x;
  EXPECT_LT(std::fabs(start.z - 20.0f), 2.0f) << start.z;
}

}  // namespace
