// Map actors in the program as wyx wires it, on the demo mission: the demo's
// explosive barrels stand 3 m apart; one damaged to nothing counts down,
// explodes through its weapon, and the blast sets off its neighbour; both
// break into pieces on bodies, with no error on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicManager.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/resources/Map.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "engine/foundation/Registration.h"
#include "game/characters/Character.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapActor.h"
#include "game/mapobjects/MapActorTemplate.h"
#include "game/mapobjects/MapPath.h"
#include "game/mapobjects/MapRoad.h"
#include "game/net/GameMessages.h"
#include "game/net/NetworkManager.h"
#include "game/weapons/ShotRecords.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

namespace {

// The engine's shut-down leaves reference counting off; the other tests of
// this binary count references of plain nodes.
struct RestoreLifetimes {
  ~RestoreLifetimes() {
    SetLifetimeOperations(true);
    SetLivenessChecks(false);
  }
};

MapActor* FindMapActor(const char* name) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  return scene ? dynamic_cast<MapActor*>(scene->Find(name)) : nullptr;
}

bool HasFlyingPieces(MapActor* actor) {
  for (const DestroyableMeshHelper::Piece& piece : actor->GetBreaker(0).GetPieces())
    if (piece.pBody) return true;
  return false;
}

TEST(MapActorsRun, ABarrelDamagedToNothingExplodesAndSetsOffItsNeighbour) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  enum Phase { WAITING, LOADING, BLOWING, DONE };
  Phase phase = WAITING;
  MapActor* first = nullptr;
  MapActor* second = nullptr;
  float distance = 0.0f, taken = 0.0f;
  bool countdownArmed = false, secondPieces = false, firstPieces = false;
  int32_t firstPieceCount = 0, secondBroken = 0;
  CorvaneTest::WaitLimit wait;
  // The barrel the demo's template instance made.
  MapActor* templated = nullptr;
  bool templatedSaveable = true, templatedExplodable = false, templatedWeapon = false;
  float templatedHealth = 0.0f;
  Vector3 templatedPos, ownerPos;
  // The demo's path "road", read from scenes/demo/road.path.
  size_t roadPoints = 0;
  Vector3 roadStart, roadPos(-1, -1, -1);
  MapRoad* road = nullptr;
  int32_t roadVertices = 0;
  bool roadBuilt = false;
  size_t errorsBefore = 0;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    if (phase == WAITING) {
      if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
      first = FindMapActor("barrel01");
      second = FindMapActor("barrel02");
      if (!first || !second) return false;
      if (PhysicManager* physics = PhysicManager::Get()) physics->SetEnabled(true);
      phase = LOADING;
      return true;
    }
    if (phase == LOADING) {
      // The meshes load in the background: their pieces count once they are in.
      if (first->GetBreaker(0).GetPieceCount() == 0 || second->GetBreaker(0).GetPieceCount() == 0) {
        return wait.Waiting("the barrels' meshes loaded");
      }
      Entity* owner = SceneManager::Get()->GetCurrentScene()->Find("templateBarrel");
      auto* instance = owner ? dynamic_cast<MapActorTemplateInstance*>(GetProperty(owner, "Resource").ToObject())
                             : nullptr;
      templated = instance ? instance->GetActor() : nullptr;
      if (templated) {
        templatedSaveable = templated->IsSaveable();
        templatedExplodable = templated->IsExplodable() && templated->IsDestroyable();
        templatedWeapon = templated->GetExplodeWeapon() != nullptr;
        templatedHealth = templated->GetInitialHealth();
        templatedPos = templated->GetPos();
        ownerPos = owner->GetPos();
      }
      road = dynamic_cast<MapRoad*>(SceneManager::Get()->GetCurrentScene()->Find("road"));
      if (road) {
        roadPoints = road->GetPoints().size();
        roadStart = road->GetPoint(0.0f);
        roadPos = road->GetPos();
      }
      const Vector3 d = first->GetPos() - second->GetPos();
      distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      errorsBefore = 0;
      for (const Corvane::Test::CapturedLogLine& line : log.Lines()) errorsBefore += line.iLevel >= LOG_ERROR ? 1 : 0;
      taken = first->TakeDamage(first->GetHealth(), first->GetPos(), 0.0f, game->GetLocalPlayerId(), false, true);
      countdownArmed = first->GetExplodeCountdown() > 0.0f;
      phase = BLOWING;
      return true;
    }
    if (HasFlyingPieces(first)) firstPieces = true;
    if (HasFlyingPieces(second)) secondPieces = true;
    // The road is built once it is first drawn (the game renderer draws once
    // its shadow maps have loaded): that may come after the blasts.
    const bool roadReady = !road || road->IsBuilt() || !wait.Waiting("the road drawn");
    if (first->HasExploded() && second->HasExploded() && firstPieces && secondPieces && roadReady) {
      roadVertices = road ? road->GetStaticCount() : 0;
      roadBuilt = road && road->IsBuilt();
      firstPieceCount = first->GetBreaker(0).GetPieceCount();
      secondBroken = second->GetBreaker(0).GetBrokenCount();
      phase = DONE;
      return false;
    }
    return true;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_NE(first, nullptr) << "the demo mission holds barrel01 and barrel02";
  EXPECT_NEAR(distance, 3.0f, 1e-4f);
  EXPECT_FLOAT_EQ(taken, 40.0f) << "the damage taken is the damage given";
  EXPECT_TRUE(countdownArmed);
  EXPECT_EQ(roadPoints, 5u) << "the path file beside the scene gives the points";
  EXPECT_FLOAT_EQ(roadStart.x, -20.0f);
  // Width 3: 7 columns, 16 vertices a row, in its static buffer once drawn.
  EXPECT_GT(roadVertices, 0) << "the demo road is built into its own buffer";
  EXPECT_EQ(roadVertices % 16, 0);
  EXPECT_TRUE(roadBuilt);
  EXPECT_FLOAT_EQ(roadStart.z, -6.0f);
  EXPECT_FLOAT_EQ(roadPos.x, 0.0f) << "a path's transform is reset when it joins the scene";
  ASSERT_NE(templated, nullptr) << "the template instance made its actor";
  EXPECT_FALSE(templatedSaveable);
  EXPECT_TRUE(templatedExplodable) << "the template's data ran on it";
  EXPECT_TRUE(templatedWeapon);
  EXPECT_FLOAT_EQ(templatedHealth, 40.0f);
  EXPECT_NEAR(templatedPos.x, ownerPos.x, 1e-4f) << "it stands where its owner does";
  EXPECT_NEAR(templatedPos.z, ownerPos.z, 1e-4f);
  ASSERT_EQ(phase, DONE) << "first exploded " << first->HasExploded() << " second exploded "
                         << (second && second->HasExploded()) << " pieces " << firstPieces << secondPieces;
  EXPECT_EQ(firstPieceCount, 8) << "the barrel's eight staves";
  EXPECT_EQ(secondBroken, 8) << "at no health every stave breaks";
  std::vector<std::string> errors;
  size_t index = 0;
  for (const Corvane::Test::CapturedLogLine& line : log.Lines())
    if (line.iLevel >= LOG_ERROR && index++ >= errorsBefore) errors.push_back(line.sText);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

}  // namespace

namespace {

MapActor* MakeMapActor(const char* name, const Vector3& pos, float health) {
  auto* actor = dynamic_cast<MapActor*>(GetPluginByName("MapActor"));
  if (!actor) return nullptr;
  static int32_t s_iNextId = 9000;
  actor->SetName(name);
  actor->SetPos(pos);
  // Message 122 finds the actor by its network id.
  actor->SetNetworkID(s_iNextId++);
  SetProperty(Variant(true), actor, "Destroyable");
  SetProperty(Variant(health), actor, "InitialHealth");
  SceneManager::Get()->GetCurrentScene()->AddObject(actor);
  return actor;
}

struct DamageCase {
  bool player;      // the attacker is a player character (another peer's)
  bool remote;
  bool send;
  int32_t role;     // 0 offline, 1 host, 2 connected client
  bool applied;
  bool sent;
};

// Every combination of the damage rule, against what it must do.
std::vector<DamageCase> DamageCases() {
  std::vector<DamageCase> cases;
  for (int32_t role = 0; role < 3; ++role)
    for (int player = 0; player < 2; ++player)
      for (int remote = 0; remote < 2; ++remote)
        for (int send = 0; send < 2; ++send) {
          const bool authority = role != 2;
          const bool ownBranch = authority && !player;
          const bool applied = ownBranch || remote;
          // Only a connected session sends; offline there is nobody to tell.
          const bool sent = ownBranch && send && !remote && role != 0;
          cases.push_back({bool(player), bool(remote), bool(send), role, applied, sent});
        }
  return cases;
}

TEST(MapActorsRun, DamageFollowsTheSideAuthorityAndMessageRules) {
  RestoreLifetimes restore;
  Corvane::Test::ScopedLogCapture log;
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, ADDING, DONE };
  Phase phase = WAITING;
  const std::vector<DamageCase> cases = DamageCases();
  std::vector<MapActor*> actors;
  Character* player = nullptr;
  Character* creature = nullptr;
  std::vector<float> taken, health;
  std::vector<size_t> sends;
  std::vector<uint8_t> lastMessage;
  int32_t lastSenderId = 0;
  // Countdowns: delay 0, a second lethal hit, an objective lock.
  MapActor* quick = nullptr;
  MapActor* twice = nullptr;
  MapActor* locked = nullptr;
  float quickArmed = 0, twiceArmed = 0, twiceAfter = 0;
  int32_t explosionDuringCountdown = -1;
  float blastAnswer[2] = {-1.0f, -1.0f};
  size_t blastSent[2] = {9, 9};
  bool quickExploded = false, lockedExploded = true;
  float lockedCountdown = -5.0f;
  bool received = false, refusedShort = true, refusedHuge = true, refusedNaN = true;
  // Setters: the switches that read back false, and a slot refusing a non-resource.
  bool testBurn = true, restoreRead = true, setTemplate = true, selectUsers = true, slotKept = false;
  float restoredHealth = 0.0f, writtenHealth = 0.0f;
  float receivedHealth = 0.0f;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    if (phase == WAITING) {
      if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
      for (size_t i = 0; i < cases.size(); ++i)
        actors.push_back(MakeMapActor(("case" + std::to_string(i)).c_str(), Vector3(30.0f + i, 0.0f, 30.0f), 100.0f));
      player = dynamic_cast<Character*>(game->SpawnCreature(Vector2(40.0f, 40.0f), 0.0f, 0, 7001, 0));
      creature = dynamic_cast<Character*>(game->SpawnCreature(Vector2(42.0f, 40.0f), 0.0f, 5, 7002, 0));
      quick = MakeMapActor("quick", Vector3(-30, 0, 30), 10.0f);
      twice = MakeMapActor("twice", Vector3(-35, 0, 30), 10.0f);
      locked = MakeMapActor("locked", Vector3(-40, 0, 30), 10.0f);
      for (MapActor* a : {quick, twice, locked}) SetProperty(Variant(true), a, "Explodable");
      SetProperty(Variant(0.0f), quick, "ExplodeDelay");
      SetProperty(Variant(3.0f), twice, "ExplodeDelay");
      SetProperty(Variant(3.0f), locked, "ExplodeDelay");
      phase = ADDING;
      return true;
    }
    for (MapActor* a : actors)
      if (!a || !a->IsInPlay()) return true;
    if (!player || !creature || !quick->IsInPlay() || !twice->IsInPlay() || !locked->IsInPlay()) return false;
    auto* net = dynamic_cast<NetworkManager*>(GetPluginNode<NetworkManager>());
    if (!net) return false;
    for (size_t i = 0; i < cases.size(); ++i) {
      const DamageCase& c = cases[i];
      net->SetRole(c.role == 1, c.role == 2);
      const uint32_t before = net->GetMapActorDamageSends();
      const int32_t attacker = c.player ? player->GetNetworkID() : creature->GetNetworkID();
      taken.push_back(actors[i]->TakeDamage(10.0f, actors[i]->GetPos(), 0.0f, attacker, c.remote, c.send));
      health.push_back(actors[i]->GetHealth());
      sends.push_back(net->GetMapActorDamageSends() - before);
      if (sends.back()) {
        lastMessage = net->GetLastMapActorDamage();
        lastSenderId = actors[i]->GetNetworkID();
      }
    }
    net->SetRole(false, false);
    // Countdowns.
    quick->TakeDamage(20.0f, quick->GetPos(), 0.0f, 0, false, false);
    quickArmed = quick->GetExplodeCountdown();
    quick->UpdateLogic();
    quickExploded = quick->HasExploded();
    twice->TakeDamage(20.0f, twice->GetPos(), 0.0f, 0, false, false);
    twiceArmed = twice->GetExplodeCountdown();
    twice->TakeDamage(20.0f, twice->GetPos(), 0.0f, 0, false, false);
    twiceAfter = twice->GetExplodeCountdown();
    ExplosionRecord blast;
    blast.vPosition = twice->GetPos();
    explosionDuringCountdown = twice->OnHit(HIT_DETONATION, &blast, 0);
    // A blast of a map actor (owner -1): taken and sent by the host, dropped by a client.
    for (int32_t role = 1; role <= 2; ++role) {
      MapActor* target = actors[2 + role];
      net->SetRole(role == 1, role == 2);
      const uint32_t sentBefore = net->GetMapActorDamageSends();
      ExplosionRecord hostBlast;
      hostBlast.vPosition = target->GetPos();
      hostBlast.iOwnerId = -1;
      const int32_t bits = target->OnHit(HIT_DETONATION, &hostBlast, 0);
      float answer;
      std::memcpy(&answer, &bits, sizeof answer);
      blastAnswer[role - 1] = answer;
      blastSent[role - 1] = net->GetMapActorDamageSends() - sentBefore;
    }
    net->SetRole(false, false);
    locked->TakeDamage(20.0f, locked->GetPos(), 0.0f, 0, false, false);
    locked->SetObjectiveLock(true);
    for (int f = 0; f < 200; ++f) locked->UpdateLogic();
    lockedCountdown = locked->GetExplodeCountdown();
    lockedExploded = locked->HasExploded();
    // Message 122 received: applied as remote damage; bad ones refused.
    MapActor* target = actors[0];
    // The id goes in 16 bits: one that fills them reaches its actor.
    target->SetNetworkID(0xF345);
    const float before = target->GetHealth();
    net->SetRole(true, false);
    const std::vector<uint8_t> good =
        NetworkManager::PackMapActorDamage(target->GetNetworkID(), 5.0f, target->GetPos(), 0.0f);
    received = net->ReceiveMapActorDamage(1, good.data(), good.size());
    receivedHealth = before - target->GetHealth();
    refusedShort = !net->ReceiveMapActorDamage(1, good.data(), good.size() - 1);
    const std::vector<uint8_t> huge =
        NetworkManager::PackMapActorDamage(target->GetNetworkID(), 1.0e6f, target->GetPos(), 0.0f);
    refusedHuge = !net->ReceiveMapActorDamage(1, huge.data(), huge.size());
    const std::vector<uint8_t> nan =
        NetworkManager::PackMapActorDamage(target->GetNetworkID(), 5.0f, Vector3(NAN, 0, 0), 0.0f);
    refusedNaN = !net->ReceiveMapActorDamage(1, nan.data(), nan.size());
    net->SetRole(false, false);
    // Switches and slots.
    MapActor* a = actors[1];
    SetProperty(Variant(true), a, "TestBurn");
    testBurn = GetProperty(a, "TestBurn").ToBool();
    SetProperty(Variant(true), a, "Restore");
    restoreRead = GetProperty(a, "Restore").ToBool();
    restoredHealth = a->GetHealth();
    a->TakeDamage(30.0f, a->GetPos(), 0.0f, 0, false, false);
    a->WriteUserXML(nullptr);
    writtenHealth = a->GetHealth();
    if (auto* data = dynamic_cast<MapActorTemplate*>(GetPluginByName("MapActorTemplate"))) {
      SetProperty(Variant(true), data, "SetTemplate");
      SetProperty(Variant(true), data, "SelectUsers");
      setTemplate = GetProperty(data, "SetTemplate").ToBool();
      selectUsers = GetProperty(data, "SelectUsers").ToBool();
      data->Delete();
    }
    SetProperty(Variant(static_cast<Scriptable*>(game)), a, "Resource", 2);
    slotKept = GetProperty(a, "Resource", 2).ToObject() == nullptr;
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  ASSERT_EQ(taken.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const DamageCase& c = cases[i];
    SCOPED_TRACE(::testing::Message() << "player " << c.player << " remote " << c.remote << " send " << c.send
                                      << " role " << c.role);
    EXPECT_FLOAT_EQ(taken[i], c.applied ? 10.0f : 0.0f);
    EXPECT_FLOAT_EQ(health[i], c.applied ? 90.0f : 100.0f);
    EXPECT_EQ(sends[i], c.sent ? 1u : 0u);
  }
  ASSERT_EQ(lastMessage.size(), NetworkManager::MAP_ACTOR_DAMAGE_SIZE);
  EXPECT_EQ(lastMessage[0], 122);
  GameMessages::MapActorDamage sent;
  ASSERT_TRUE(GameMessages::Read(lastMessage.data(), lastMessage.size(), &sent, nullptr));
  EXPECT_EQ(sent.id, static_cast<uint16_t>(lastSenderId));
  EXPECT_FLOAT_EQ(sent.amount, 10.0f);
  EXPECT_FLOAT_EQ(quickArmed, 0.001f) << "a delay of 0 counts as 0.001 s";
  EXPECT_TRUE(quickExploded) << "exploded on the next logic update";
  EXPECT_FLOAT_EQ(twiceArmed, 3.0f);
  EXPECT_FLOAT_EQ(twiceAfter, 3.0f) << "a second lethal hit does not re-arm";
  EXPECT_EQ(explosionDuringCountdown, 0) << "explosions are ignored during the countdown";
  EXPECT_EQ(lockedCountdown, 0.0f) << "the lock cancels the countdown for good";
  EXPECT_FLOAT_EQ(blastAnswer[0], 100.0f) << "the host takes a weaponless blast's 100";
  EXPECT_EQ(blastSent[0], 1u) << "and tells the others";
  EXPECT_FLOAT_EQ(blastAnswer[1], 0.0f) << "a client answers what it took: nothing";
  EXPECT_EQ(blastSent[1], 0u);
  EXPECT_FALSE(lockedExploded);
  EXPECT_TRUE(received);
  EXPECT_FLOAT_EQ(receivedHealth, 5.0f);
  EXPECT_TRUE(refusedShort);
  EXPECT_TRUE(refusedHuge);
  EXPECT_TRUE(refusedNaN);
  EXPECT_FALSE(testBurn);
  EXPECT_FALSE(restoreRead);
  EXPECT_FLOAT_EQ(restoredHealth, 100.0f) << "Restore gives full health back";
  EXPECT_FLOAT_EQ(writtenHealth, 100.0f) << "a scene is written at full health";
  EXPECT_FALSE(setTemplate);
  EXPECT_FALSE(selectUsers);
  EXPECT_TRUE(slotKept) << "a non-resource leaves the slot as it was";
  size_t slotErrors = 0;
  for (const std::string& text : log.Texts())
    slotErrors += text.find("Trying to set a non EntityResource to an Entity (case1)") != std::string::npos ? 1 : 0;
  EXPECT_EQ(slotErrors, 1u);
  size_t refusals = 0;
  for (const std::string& text : log.Texts())
    refusals += text.find("ReceiveMapActorDamage->ERROR") != std::string::npos ? 1 : 0;
  EXPECT_EQ(refusals, 3u) << "each refused message is logged once";
}

}  // namespace

namespace {

// A map actor made from a template is queued for its scene only after the
// template's data has run on it: loading threads make such actors while the
// scene updates, and a queued actor belongs to the scene's update.
TEST(MapActorsRun, AnActorMadeFromATemplateIsQueuedAfterItsDataRan) {
  RestoreLifetimes restore;
  bool made = false, queued = false;
  float healthFromData = 0.0f;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    auto* data = dynamic_cast<MapActorTemplate*>(GetPluginByName("MapActorTemplate"));
    if (!data) return false;
    SetProperty(Variant("MapActor"), data, "ObjectType");
    // The data sees whether the scene already holds the actor it runs on (a
    // statement naming "Template" would be left out).
    SetProperty(Variant("InitialHealth = gSceneManager.Find('DataProbe') and 1 or 2"), data, "Data");
    if (MapActor* actor = MapActorTemplate::CreateMapActor(data, "DataProbe")) {
      made = true;
      healthFromData = actor->GetInitialHealth();
      Scene* scene = SceneManager::Get()->GetCurrentScene();
      queued = scene->Find("DataProbe") == actor;
      scene->RemoveObject(actor);
    }
    data->Delete();
    return false;
  });
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_TRUE(made);
  EXPECT_TRUE(queued) << "the actor joins the current scene";
  EXPECT_EQ(healthFromData, 2.0f) << "the data ran before the actor was queued";
}

// Two roads being edited in one pass share the dynamic buffer: the first is
// written from vertex 0 and uploaded with discard, the second follows it
// without overwriting; a road not being edited goes into its own buffer.
TEST(MapActorsRun, EditedRoadsShareTheDynamicBuffer) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  bool done = false;
  std::vector<MapRoad::Upload> uploads;
  int32_t staticCount = -1;
  MapRoad first, second, still;
  first.SetPoints({Vector3(0, 0, 0), Vector3(6, 0, 0)});
  second.SetPoints({Vector3(0, 0, 4), Vector3(0, 0, 10)});
  still.SetPoints({Vector3(2, 0, 2), Vector3(8, 0, 2)});
  int32_t passes = 0;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    first.SetEdit(true);
    second.SetEdit(true);
    // The shared buffer is made by the first pass and written once the device has it.
    MapRoad::ReleaseAllRoads();
    MapRoad::QueueRoad(&first);
    MapRoad::QueueRoad(&second);
    MapRoad::QueueRoad(&still);
    MapRoad::RenderMapRoads();
    uploads = MapRoad::GetLastPassUploads();
    staticCount = still.GetStaticCount();
    if (uploads.empty()) return ++passes < 300;
    done = true;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_TRUE(done);
  // Width 2: 5 columns, 12 vertices a row; 6 units give 11 rows.
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].uFirst, 0u);
  EXPECT_EQ(uploads[0].uCount, 132u);
  EXPECT_EQ(uploads[0].uFlags, uint32_t(RenderBuffer::MF_DISCARD));
  EXPECT_EQ(uploads[1].uFirst, 132u);
  EXPECT_EQ(uploads[1].uCount, 132u);
  EXPECT_EQ(uploads[1].uFlags, uint32_t(RenderBuffer::MF_NO_OVERWRITE));
  EXPECT_EQ(staticCount, 132) << "the still road is copied into its own buffer";
}

// A mark queued on the demo's ground with a material of the map is laid over
// the terrain and drawn through the immediate renderer in the map's pass.
TEST(MapActorsRun, AGroundMarkIsDrawnInItsMaterial) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  uint64_t vertices = 0, batches = 0;
  uint64_t verticesBefore = 0, batchesBefore = 0;
  CorvaneTest::WaitLimit wait;
  bool queued = false;
  uint64_t key = 0;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    auto* material = dynamic_cast<PluginNode*>(GetProperty(game->GetMap(), "GrassMaterial").ToObject());
    if (!material) return false;
    // Queued once: a busy machine may run several updates before the next
    // drawing, and the queue keeps what it holds until it is drawn.
    // Counted by the mark's material: the mission's area outlines are
    // ground marks too.
    if (!queued) {
      auto* instance = dynamic_cast<ResourceInstance*>(material);
      Resource* master = instance ? instance->GetMaster() : nullptr;
      if (!master) return false;
      key = GroundMesh::MaterialKey(dynamic_cast<Material*>(master));
      verticesBefore = GroundMesh::GetDrawnVertexCount(key);
      batchesBefore = GroundMesh::GetBatchCount(key);
      GroundMesh::QueueGroundMesh(Vector2(3.5f, 3.5f), Vector2(2.5f, 2.5f), master->GetSerial(), 0.0f, 0.0f, nullptr,
                                  nullptr, 1.0f, 1.0f, 1.0f, 1.0f);
      if (GroundMesh::GetQueuedCount() == 0) return false;
      queued = true;
    }
    vertices = GroundMesh::GetDrawnVertexCount(key) - verticesBefore;
    batches = GroundMesh::GetBatchCount(key) - batchesBefore;
    if (vertices > 0) return false;
    // The game renderer draws the scene once its shadow maps have loaded.
    return wait.Waiting("the queued mark drawn");
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_GT(vertices, 0u) << "the mark was never drawn";
  EXPECT_EQ(vertices % 24, 0u) << "a 1 x 1 mark off the grid is 2 x 2 cells";
  EXPECT_EQ(vertices / 24, batches) << "one batch a frame for the one material";
}

// The console demo: the shoot manager's Explode at the second barrel sets
// both off, without a script error.
TEST(MapActorsRun, TheConsoleDemoSetsOffTheBarrels) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  bool started = false, firstExploded = false, secondExploded = false;
  MapActor* first = nullptr;
  MapActor* second = nullptr;
  CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!started) {
      if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
      first = FindMapActor("barrel01");
      second = FindMapActor("barrel02");
      if (!first || !second) return false;
      // An exploded barrel leaves the scene: both held until the end.
      first->AddRef();
      second->AddRef();
      CorvaneTest::RunLine("gScriptManager.Run('mapactors')");
      started = true;
      return true;
    }
    if (!first) return false;
    firstExploded = first->HasExploded();
    secondExploded = second->HasExploded();
    if (!(firstExploded && secondExploded)) return true;
    // Let go in the last frame: the shut-down deletes the scene's objects.
    first->Release();
    second->Release();
    first = second = nullptr;
    return false;
  }, 60);
  Application::SetFixedFrameStep(0);
  ASSERT_TRUE(started);
  EXPECT_TRUE(secondExploded) << "the blast set off the barrel it was aimed at";
  EXPECT_TRUE(firstExploded) << "and the neighbour 3 m away";
  for (const std::string& text : log.Texts())
    EXPECT_FALSE(text.find("LUA") != std::string::npos && text.find("mapactors") != std::string::npos) << text;
}

}  // namespace

namespace {

struct ShatterStep {
  float health;  // the health the hit leaves (of 100)
  size_t held;   // piece records held after it
};

// Pieces break in proportion to the health lost (8 staves): k = 8 x (standing
// - health share) must exceed 1, standing counted by the broken sub-meshes
// (also once the pieces' bodies have gone); at no health every piece breaks. With
// KeepBase sub-mesh 0 stays as a static base and the mesh counts as broken
// one piece early; a mesh that is not loaded never breaks.
TEST(MapActorsRun, MeshesBreakInProportionToTheHealthLost) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  const ShatterStep steps[] = {
      {70.0f, 2},  // k = 8 x 0.3 = 2.4: two pieces
      {60.0f, 3},  // standing 0.75, k = 1.2: one more
  };
  enum Phase { WAITING, LOADING, LANDING, DONE };
  Phase phase = WAITING;
  MapActor* plain = nullptr;
  MapActor* based = nullptr;
  MapActor* unloaded = nullptr;
  std::vector<size_t> held;
  bool plainAllBroken = false, basedAllBroken = false, unloadedBroken = true;
  int32_t brokenAt50 = -1, brokenAt0 = -1;
  float baseMass = -1.0f, flyingMass = -1.0f;
  uint32_t baseGroup = 0;
  int32_t landingFrames = 0;
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    if (phase == WAITING) {
      if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
      Scriptable* barrel = MeshResourceManager::Get() ? MeshResourceManager::Get()->Find("Demo/Barrel") : nullptr;
      plain = MakeMapActor("shatterPlain", Vector3(-30, 0, -30), 100.0f);
      based = MakeMapActor("shatterBased", Vector3(-35, 0, -30), 100.0f);
      unloaded = MakeMapActor("shatterUnloaded", Vector3(-40, 0, -30), 100.0f);
      SetProperty(Variant(true), based, "KeepBase");
      MapActor::SetDestroyableMeshValue(plain, 0, barrel);
      MapActor::SetDestroyableMeshValue(based, 0, barrel);
      phase = LOADING;
      return true;
    }
    if (!plain->IsInPlay() || !based->IsInPlay() || !unloaded->IsInPlay() ||
        plain->GetBreaker(0).GetPieceCount() == 0 || based->GetBreaker(0).GetPieceCount() == 0)
      return wait.Waiting("the three actors in play with their pieces");
    if (phase == LOADING) {
      for (const ShatterStep& step : steps) {
        plain->TakeDamage(plain->GetHealth() - step.health, plain->GetPos(), 0.0f, 0, false, false);
        held.push_back(plain->GetBreaker(0).GetHeldCount());
      }
      phase = LANDING;
      return true;
    }
    // The pieces' bodies go after 5 s; the broken sub-meshes still count.
    if (plain->GetBreaker(0).GetHeldCount() != 0) return ++landingFrames < 45 * 30;
    plain->TakeDamage(10.0f, plain->GetPos(), 0.0f, 0, false, false);
    brokenAt50 = plain->GetBreaker(0).GetBrokenCount();
    plain->TakeDamage(50.0f, plain->GetPos(), 0.0f, 0, false, false);
    brokenAt0 = plain->GetBreaker(0).GetBrokenCount();
    plainAllBroken = plain->AreAllPiecesBroken();
    based->TakeDamage(100.0f, based->GetPos(), 0.0f, 0, false, false);
    basedAllBroken = based->AreAllPiecesBroken();
    for (const DestroyableMeshHelper::Piece& piece : based->GetBreaker(0).GetPieces()) {
      if (!piece.pBody) continue;
      if (piece.iSubMesh == 0) {
        baseMass = piece.pBody->m_fMass;
        baseGroup = piece.pBody->GetColGroup();
      } else {
        flyingMass = piece.pBody->m_fMass;
      }
    }
    unloaded->TakeDamage(100.0f, unloaded->GetPos(), 0.0f, 0, false, false);
    unloadedBroken = unloaded->GetBreaker(0).GetHeldCount() != 0;
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  ASSERT_EQ(held.size(), std::size(steps));
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i], steps[i].held) << "at health " << steps[i].health;
  EXPECT_EQ(brokenAt50, 3) << "standing 0.625 at health 0.5: k = 1.0 exactly breaks nothing, after the pieces left too";
  EXPECT_EQ(brokenAt0, 8) << "at no health every piece left breaks";
  EXPECT_TRUE(plainAllBroken);
  EXPECT_TRUE(basedAllBroken);
  EXPECT_FLOAT_EQ(baseMass, 0.0f) << "the base piece is static";
  EXPECT_EQ(baseGroup, 4u);
  EXPECT_FLOAT_EQ(flyingMass, 1.0f);
  EXPECT_FALSE(unloadedBroken) << "an empty slot breaks nothing";
}

}  // namespace
