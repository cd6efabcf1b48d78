// The controller's behaviour stack, AI types, attacks, targets and steering
// on characters made from the program's master.
#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AIWorld.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/ai/Behavior.h"
#include "game/ai/PathQuery.h"
#include "game/app/Game.h"
#include "game/weapons/Weapon.h"
#include "host/Waits.h"

using namespace Corvane;
using CorvaneTest::AICast;
using CorvaneTest::RunAIOnce;

namespace {

std::vector<std::string> g_Calls;

// Writes down its life-cycle calls.
class Recorder : public IBehavior {
 public:
  Recorder(AIController* c, const char* name) : IBehavior(c, name) {}
  ~Recorder() override { g_Calls.push_back(m_sName + ".delete"); }
  void OnStart(IBehavior* p) override { g_Calls.push_back(m_sName + ".OnStart(" + Name(p) + ")"); }
  void OnEnd() override { g_Calls.push_back(m_sName + ".OnEnd"); }
  void OnResume(IBehavior* p) override { g_Calls.push_back(m_sName + ".OnResume(" + Name(p) + ")"); }
  void OnSuspend(IBehavior* p) override { g_Calls.push_back(m_sName + ".OnSuspend(" + Name(p) + ")"); }
  void SetParams(const char* text) override { g_Calls.push_back(m_sName + ".SetParams(" + text + ")"); }
  static std::string Name(IBehavior* b) { return b ? b->GetName() : "null"; }
};

void RegisterRecorders() {
  BehaviorFactory::Get().Register(100, "RecA", [](AIController* c) -> IBehavior* { return new Recorder(c, "RecA"); });
  BehaviorFactory::Get().Register(101, "RecB", [](AIController* c) -> IBehavior* { return new Recorder(c, "RecB"); });
}

void DropRecorders() {
  BehaviorFactory::Get().Clear();
  RegisterAIBehaviors(BehaviorFactory::Get());
}

Variant Call(Scriptable* object, const char* method, std::vector<Variant> args) {
  const FunctionInfo* info = FindFunctionInfo(object->GetTypeIndex(), method);
  Variant result;
  if (!info) {
    ADD_FAILURE() << "no method " << method;
    return result;
  }
  (object->*(info->handler))(&result, static_cast<uint32_t>(args.size()), args.data());
  return result;
}

// Keeps the texts a script host is asked to run.
class RecordingScriptHost : public IScriptHost {
 public:
  void RunScriptByName(const char*, PluginNode*, float) override {}
  void RunString(const char* text, PluginNode* context, int32_t, float) override {
    texts.push_back(text);
    contexts.push_back(context);
  }
  bool Evaluate(Variant&, const char*, PluginNode*) override { return false; }
  std::vector<std::string> texts;
  std::vector<PluginNode*> contexts;
};

// Runs its callback for each text it is asked to run.
class CallingScriptHost : public IScriptHost {
 public:
  explicit CallingScriptHost(std::function<void()> call) : m_Call(std::move(call)) {}
  void RunScriptByName(const char*, PluginNode*, float) override {}
  void RunString(const char*, PluginNode*, int32_t, float) override { m_Call(); }
  bool Evaluate(Variant&, const char*, PluginNode*) override { return false; }

 private:
  std::function<void()> m_Call;
};

}  // namespace

TEST(AIControllerStack, PushPopAndChangeInTheirCallOrder) {
  RunAIOnce([&](AIManager* ai) {
    RegisterRecorders();
    AICast cast(ai);
    AIController* c = cast.ControllerOf(cast.Add(0, 0));
    ASSERT_NE(c, nullptr);
    g_Calls.clear();
    ASSERT_TRUE(c->PushNamedBehavior("p1", "RecA"));
    ASSERT_TRUE(c->PushNamedBehavior(nullptr, "RecB"));
    EXPECT_EQ(c->GetPreviousBehavior()->GetName(), "RecA");
    c->PopTopBehavior();
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"RecA.SetParams(p1)", "RecA.OnStart(null)", "RecB.OnStart(RecA)",
                                                 "RecA.OnSuspend(RecB)", "RecB.OnEnd", "RecA.OnResume(RecB)",
                                                 "RecB.delete"}));
    EXPECT_EQ(c->GetPreviousBehavior(), nullptr);
    EXPECT_FALSE(c->PushNamedBehavior(nullptr, "NoSuchBehaviour"));
    EXPECT_EQ(c->GetStackSize(), 1u);
    // A change to an unknown name empties the stack and stays empty.
    g_Calls.clear();
    EXPECT_FALSE(c->ChangeBehavior("NoSuchBehaviour", nullptr));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"RecA.OnEnd", "RecA.delete"}));
    EXPECT_EQ(c->GetStackSize(), 0u);
    // The script's PopBehavior drops the top without ending it or resuming the one below.
    c->PushNamedBehavior(nullptr, "RecA");
    c->PushNamedBehavior(nullptr, "RecB");
    g_Calls.clear();
    Call(c, "PopBehavior", {});
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"RecB.delete"}));
    EXPECT_EQ(Call(c, "GetBehaviorName", {}).ToStdString(), "RecA");
    Call(c, "SetBehavior", {});
    EXPECT_EQ(Call(c, "GetBehaviorName", {}).ToStdString(), "<DUMB>");
    // FinishAllBehaviors: the updates pop them one by one from the top.
    c->PushNamedBehavior(nullptr, "RecA");
    c->PushNamedBehavior(nullptr, "RecB");
    c->FinishAllBehaviors();
    ai->SetEnabled(true);
    c->Update(0.01f);
    EXPECT_EQ(Call(c, "GetBehaviorName", {}).ToStdString(), "RecA");
    c->Update(0.01f);
    EXPECT_EQ(c->GetStackSize(), 0u);
    c->Update(0.01f);
    EXPECT_EQ(c->GetClock(), 0u) << "an empty stack keeps the clock at 0";
    ai->SetEnabled(false);
    DropRecorders();
  });
}

TEST(AIControllerTypes, TargetModesFirstBehavioursAndTheScriptOnce) {
  struct Case {
    int32_t aiType, creatureType;
    int32_t mode;
    const char* top;
  };
  const Case cases[] = {
      {0, 5, AITarget::MODE_NONE, "<DUMB>"},           {1, 5, AITarget::MODE_ENEMY_PLAYER, "Idle"},
      {2, 5, AITarget::MODE_ENEMY_PLAYER, "Wandering"}, {16, 26, AITarget::MODE_ENEMY_PLAYER, "Wandering"},
      {16, 22, AITarget::MODE_ENEMY_AHEAD, "Wandering"}, {13, 5, AITarget::MODE_ENEMY_PLAYER, "Wandering"},
  };
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    for (const Case& k : cases) {
      AIController* c = cast.ControllerOf(cast.Add(0, 0));
      c->SetAIType(k.aiType, k.creatureType);
      EXPECT_EQ(c->GetTarget().GetMode(), k.mode) << k.aiType << "/" << k.creatureType;
      EXPECT_EQ(c->GetTarget().GetCount(), 1);
      EXPECT_EQ(Call(c, "GetBehaviorName", {}).ToStdString(), k.top) << k.aiType;
      EXPECT_EQ(c->GetAIType(), k.aiType);
    }
    RecordingScriptHost host;
    IScriptHost* previous = ServiceSlot<IScriptHost>::Exchange(&host);
    // The scripted type runs its creature type's script once, a tenth of a
    // second later, with the controller as this.
    AIController* scripted = cast.ControllerOf(cast.Add(0, 0));
    scripted->SetAIType(18, 7);
    scripted->SetAIType(18, 7);
    EXPECT_TRUE(host.texts.empty());
    scripted->Update(0.06f);
    EXPECT_TRUE(host.texts.empty()) << "before its tenth of a second";
    scripted->Update(0.05f);
    scripted->Update(0.5f);
    EXPECT_EQ(host.texts, (std::vector<std::string>{"RunScript(AI.Script[7])"}));
    EXPECT_EQ(host.contexts, (std::vector<PluginNode*>{scripted}));
    // A creature gone within that tenth takes its start along: nothing runs
    // later for a controller that no longer exists.
    host.texts.clear();
    Character* brief = cast.Add(0, 0);
    cast.ControllerOf(brief)->SetAIType(18, 9);
    ai->UnregisterCharacter(brief);
    ai->UpdateFrame(0.2f);
    ai->UpdateFrame(0.2f);
    ServiceSlot<IScriptHost>::Set(previous);
    EXPECT_TRUE(host.texts.empty());
  });
}

// A controller's script runs with the manager free: while it waits, another
// thread unregisters a character, as a script that kills one elsewhere would.
TEST(AIControllerTypes, TheScriptRunsWithTheManagerFree) {
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    Character* scriptedCharacter = cast.Add(0, 0);
    Character* other = cast.Add(5, 5);
    std::thread killer;
    std::atomic<bool> unregistered{false};
    int32_t runs = 0;
    CallingScriptHost host([&] {
      if (runs++) return;
      killer = std::thread([&] {
        ai->UnregisterCharacter(other);
        unregistered = true;
      });
      CorvaneTest::WaitLimit limit(std::chrono::seconds(10));
      while (!unregistered && limit.Waiting("the other thread's unregistration"))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    IScriptHost* previous = ServiceSlot<IScriptHost>::Exchange(&host);
    cast.ControllerOf(scriptedCharacter)->SetAIType(18, 7);
    ai->UpdateFrame(0.2f);
    if (killer.joinable()) killer.join();
    ServiceSlot<IScriptHost>::Set(previous);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(unregistered);
    EXPECT_EQ(ai->FindController(other), nullptr);
    EXPECT_NE(ai->FindController(scriptedCharacter), nullptr);
    // The next frame updates what is left.
    ai->UpdateFrame(0.2f);
    EXPECT_EQ(runs, 1);
  });
}

TEST(AIControllerAttack, KindsByAITypeAndWeapon) {
  struct Case {
    int32_t aiType;
    int32_t kind;
    bool result;
    int32_t action;  // requested, -1 none
  };
  const Case cases[] = {
      {2, 0, true, 6},    // melee by the top behaviour
      {6, 0, false, -1},  // shot if armed: no weapon, no shot
      {2, 2, true, -1},   // shooting without a weapon: nothing to request, still made
      {13, 0, true, 5},   // Kamikaze
      {17, 0, true, 9},   // Assist friends
      {2, 1, true, 6},  {2, 7, false, -1},
  };
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    for (const Case& k : cases) {
      Character* character = cast.Add(0, 0);
      SetProperty(Variant(k.aiType), character, "AIType");
      AIController* c = cast.ControllerOf(character);
      EXPECT_EQ(c->Attack(k.kind), k.result) << "AI type " << k.aiType << " kind " << k.kind;
      for (int32_t id : {5, 6, 7, 9})
        EXPECT_EQ(character->GetRunner().IsRequested(id), id == k.action) << "AI type " << k.aiType << " action " << id;
    }
    // Armed, a shot names the held weapon's network id, by type and by kind.
    WeaponManager* weapons = WeaponManager::Get();
    Weapon* pistol = weapons ? weapons->FindWeapon("Desert_Eagle") : nullptr;
    ASSERT_NE(pistol, nullptr);
    ASSERT_NE(pistol->GetNetworkID(), 0);
    for (const int32_t kind : {0, 2}) {
      Character* character = cast.Add(0, 0);
      SetProperty(Variant(int32_t(6)), character, "AIType");
      character->SetWeaponValue(pistol);
      ASSERT_NE(character->GetWeapon(), nullptr);
      EXPECT_TRUE(cast.ControllerOf(character)->Attack(kind));
      ASSERT_TRUE(character->GetRunner().IsRequested(7)) << "kind " << kind;
      float heading = 0.0f;
      uint32_t a = 0, b = 0;
      character->GetRunner().GetRequestParams(7, &a, &b);
      std::memcpy(&heading, &a, sizeof(heading));
      EXPECT_FLOAT_EQ(heading, character->GetHeading());
      EXPECT_EQ(int32_t(b), pistol->GetNetworkID()) << "kind " << kind;
      character->SetWeaponValue(nullptr);
    }
  });
}

TEST(AITargets, RecordsPointsNamesAndDeletedActors) {
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    Character* own = cast.Add(0, 0);
    AIController* c = cast.ControllerOf(own);
    // A VECTOR3 point is kept across re-selections.
    Call(c, "SetTarget", {Variant(Vector3(10.0f, 2.0f, -4.0f))});
    c->SelectTarget();
    float x = 0, z = 0;
    ASSERT_TRUE(c->GetTarget().GetCurrentPosition(&x, &z));
    EXPECT_EQ(c->GetTarget().GetMode(), AITarget::MODE_POINT);
    EXPECT_FLOAT_EQ(x, 10.0f);
    EXPECT_FLOAT_EQ(z, -4.0f);
    EXPECT_EQ(c->GetTarget().GetCurrentActor(), nullptr);
    // An actor target drops its actor once it is deleted; the condition sees it gone.
    Character* other = dynamic_cast<Character*>(GetPluginByName("Character"));
    other->SetPos(Vector3(3.0f, 0.0f, 4.0f));
    c->SetTargetObject(AITarget::MODE_ACTOR, other);
    EXPECT_FALSE(c->IsTargetDeadOrGone());
    float d2 = 0;
    ASSERT_TRUE(c->GetTargetDistanceSq(&d2));
    EXPECT_FLOAT_EQ(d2, 25.0f);
    // Deleted at once (as the loader deletes it at the end of its frame).
    other->BaseDelete();
    EXPECT_TRUE(c->IsTargetDeadOrGone()) << "a deleted target is gone";
    EXPECT_EQ(c->GetTarget().GetCurrent(), nullptr);
    EXPECT_FALSE(c->GetTargetDistanceSq(&d2));
    EXPECT_EQ(c->GetTarget().GetMode(), AITarget::MODE_ACTOR);
    // A creature spawner is followed through its creatures; without any its own entry stays current.
    PluginNode* spawner = GetPluginByName("CreatureSpawner");
    ASSERT_NE(spawner, nullptr);
    Call(c, "SetTarget", {Variant(static_cast<Scriptable*>(spawner))});
    EXPECT_EQ(c->GetTarget().GetMode(), AITarget::MODE_SPAWNER);
    c->SelectTarget();
    EXPECT_EQ(c->GetTarget().GetCount(), 1);
    EXPECT_EQ(c->GetTarget().GetCurrentActor(), spawner);
    c->GetTarget().Clear();
    spawner->Delete();
    c->SetTargetObject(AITarget::MODE_ACTOR, own);
    // A name nothing carries changes nothing.
    Call(c, "SetTarget", {Variant("no such object")});
    EXPECT_EQ(c->GetTarget().GetMode(), AITarget::MODE_ACTOR);
  });
}

TEST(AITargets, ADeletedTargetStaysGoneWhoeverReadsItFirst) {
  // Whatever reads the entry first after the deletion drops the actor; the
  // condition holds from the deletion on, until the target is set again.
  using Reader = std::function<void(AIController*)>;
  const std::pair<const char*, Reader> readers[] = {
      {"the condition", [](AIController* c) { c->IsTargetDeadOrGone(); }},
      {"the distance", [](AIController* c) { float d2; c->GetTargetDistanceSq(&d2); }},
      {"the current entry", [](AIController* c) { c->GetTarget().GetCurrent(); }},
      {"the selection", [](AIController* c) { c->SelectTarget(); }},
  };
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    Character* own = cast.Add(0, 0);
    AIController* c = cast.ControllerOf(own);
    for (const auto& [name, read] : readers) {
      Character* other = dynamic_cast<Character*>(GetPluginByName("Character"));
      other->SetPos(Vector3(3.0f, 0.0f, 4.0f));
      c->SetTargetObject(AITarget::MODE_ACTOR, other);
      EXPECT_FALSE(c->IsTargetDeadOrGone()) << name;
      other->BaseDelete();
      read(c);
      for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(c->IsTargetDeadOrGone()) << name << ", read " << i;
      // Set again: a point, then a live actor, are not gone.
      c->GetTarget().SetPoint(1.0f, 1.0f, AITarget::MODE_POINT);
      EXPECT_FALSE(c->IsTargetDeadOrGone()) << name;
      c->SetTargetObject(AITarget::MODE_ACTOR, own);
      EXPECT_FALSE(c->IsTargetDeadOrGone()) << name;
    }
  });
}

TEST(AITargets, ADeletedActorGivesItsLastPositionOnceThenNothing) {
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    Character* own = cast.Add(0, 0);
    AIController* c = cast.ControllerOf(own);
    AITarget& target = c->GetTarget();
    Character* other = dynamic_cast<Character*>(GetPluginByName("Character"));
    ASSERT_NE(other, nullptr);
    other->SetPos(Vector3(3.0f, 0.0f, 4.0f));
    c->SetTargetObject(AITarget::MODE_ACTOR, other);
    struct Step {
      bool deleteFirst;
      bool answers;
      float x, z;
      bool holdsActor;
    };
    // Read alive at (6, 8); deleted, the next read answers (6, 8) and empties
    // the entry; after that (0, 0) and false, never a walk to the origin.
    other->SetPos(Vector3(6.0f, 0.0f, 8.0f));
    const Step steps[] = {{false, true, 6.0f, 8.0f, true}, {true, true, 6.0f, 8.0f, false},
                          {false, false, 0.0f, 0.0f, false}, {false, false, 0.0f, 0.0f, false}};
    int32_t i = 0;
    for (const Step& step : steps) {
      if (step.deleteFirst) other->BaseDelete();
      float x = -1.0f, z = -1.0f;
      EXPECT_EQ(target.GetCurrentPosition(&x, &z), step.answers) << "read " << i;
      EXPECT_FLOAT_EQ(x, step.x) << "read " << i;
      EXPECT_FLOAT_EQ(z, step.z) << "read " << i;
      EXPECT_EQ(target.Entry(0).pActor != nullptr, step.holdsActor) << "read " << i;
      ++i;
    }
    EXPECT_EQ(target.Entry(0).iValid, 0);
    EXPECT_EQ(target.GetCurrentActor(), nullptr);
    EXPECT_TRUE(c->IsTargetDeadOrGone());
  });
}

TEST(AITargets, SettingAnEntryToADeletedActorEmptiesItAndReleasesTheOldOne) {
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    Character* own = cast.Add(0, 0);
    Character* held = cast.Add(2, 0);
    // Deleted by the test itself: not one of the cast, which deletes its own at the end.
    Character* doomed = dynamic_cast<Character*>(Corvane::GetPluginByName("Character"));
    ASSERT_NE(doomed, nullptr);
    AITarget target;
    target.SetCount(1);
    target.Entry(0).x = -7.0f;
    target.Entry(0).z = 9.0f;
    target.SetEntryObject(0, held);
    ASSERT_EQ(target.Entry(0).pActor, held);
    EXPECT_EQ(target.Entry(0).iValid, 1);
    // The entry's position is left as it was, not taken from the actor.
    EXPECT_FLOAT_EQ(target.Entry(0).x, -7.0f);
    EXPECT_FLOAT_EQ(target.Entry(0).z, 9.0f);
    const int32_t before = held->GetRefCount();
    // Deleted but still referenced (as by a list that has not let go yet): the
    // test's own reference keeps the memory until the end.
    doomed->AddRef();
    doomed->BaseDelete();
    target.SetEntryObject(0, doomed);
    EXPECT_EQ(target.Entry(0).pActor, nullptr);
    EXPECT_EQ(target.Entry(0).iValid, 0);
    EXPECT_EQ(held->GetRefCount(), before - 1) << "the actor held before is released";
    EXPECT_EQ(target.GetCurrentActor(), nullptr);
    doomed->Release();
    (void)own;
  });
}

TEST(AITargets, NearestCreaturesAndEnemyPlayers) {
  RunAIOnce([&](AIManager* ai) {
    Game* game = Game::Get();
    ASSERT_NE(game, nullptr);
    AICast cast(ai);
    Character* own = cast.Add(0, 0);
    AIController* c = cast.ControllerOf(own);
    // Nine creatures in reach: the eight nearest are kept, nearest first.
    std::vector<Character*> creatures;
    const float distances[] = {9, 3, 7, 1, 8, 2, 6, 4, 5};
    for (float d : distances) {
      creatures.push_back(cast.Add(d, 0.0f));
      game->RegisterEnemy(creatures.back());
    }
    TargetCandidates found;
    c->GatherNearbyCreatures(&found);
    EXPECT_EQ(found.iCount, 8);
    for (int32_t i = 0; i < found.iCount; ++i) EXPECT_FLOAT_EQ(found.apCharacters[i]->GetPos().x, float(i + 1));
    EXPECT_FLOAT_EQ(found.fMeanX, 4.5f);
    for (Character* creature : creatures) game->UnregisterEnemy(creature);
    // Two players of another team at distances 3 and 5: the nearer is the target.
    Character* far = cast.Add(0.0f, 5.0f);
    Character* near = cast.Add(0.0f, -3.0f);
    Character* outside = cast.Add(0.0f, 80.0f);
    for (Character* p : {far, near, outside}) SetProperty(Variant(int32_t(1)), p, "TeamID");
    game->GetSlot(0).pCharacter = far;
    game->GetSlot(1).pCharacter = outside;
    game->GetSlot(2).pCharacter = near;
    c->SetAIType(2, 5);
    c->SelectTarget();
    EXPECT_EQ(c->GetTarget().GetCurrentActor(), near);
    SetProperty(Variant(int32_t(0)), near, "TeamID");
    c->SelectTarget();
    EXPECT_EQ(c->GetTarget().GetCurrentActor(), far) << "a team mate is no enemy";
    for (int32_t slot = 0; slot < 3; ++slot) game->GetSlot(slot).pCharacter = nullptr;
  });
}

// The projection as plainly written: every step in turn, the later one on
// equal distance.
PathProjection PlainProjection(const PathResult& path, float x, float z) {
  PathProjection p;
  float sx = path.fStartX, sz = path.fStartZ, best = FLT_MAX, bestX = sx, bestZ = sz;
  int32_t winner = 0;
  for (int32_t i = 0; i < path.iStepCount; ++i) {
    int32_t vx = 0, vz = 0;
    PathDirectionToVector(path.aDirections[i], &vx, &vz);
    const bool diagonal = (path.aDirections[i] & 1) != 0;
    const float scale = diagonal ? 1.0f / 1.4142135f : 1.0f;
    const float ux = float(vx) * scale, uz = float(vz) * scale;
    const float length = path.fStepLength * (diagonal ? 1.4142135f : 1.0f);
    const float dx = x - sx, dz = z - sz, along = dx * ux + dz * uz, cross = dx * uz - dz * ux;
    const float distance = along >= 0.0f && along <= length ? cross * cross : dx * dx + dz * dz;
    if (distance <= best) {
      best = distance;
      winner = i;
      bestX = sx;
      bestZ = sz;
    }
    sx += ux * length;
    sz += uz * length;
  }
  if (path.iStepCount <= 0) return p;
  p.iSegment = winner;
  p.fStartX = bestX;
  p.fStartZ = bestZ;
  return p;
}

TEST(AISteering, ProjectionFindsTheNearestStepOfAnyPath) {
  // Random paths of 0 to 63 steps, changed in place between projections, and
  // points on a quarter-cell lattice (many equal distances), off it and far
  // from the path: the step and its start are those of the plain step-by-step
  // projection.
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    AIController* c = cast.ControllerOf(cast.Add(0, 0));
    std::mt19937 random(8);
    std::uniform_int_distribution<int32_t> direction(0, 7), steps(0, 63), lattice(-40, 40);
    std::uniform_real_distribution<float> anywhere(-12.0f, 12.0f), far(-80.0f, 80.0f);
    PathResult path;
    path.bSearchNow = 0;
    int32_t checked = 0, later = 0;
    for (int32_t round = 0; round < 60; ++round) {
      path.iStepCount = round < 3 ? round : steps(random);
      for (int32_t i = 0; i < 64; ++i) path.aDirections[i] = uint8_t(direction(random) & (round % 2 ? 7 : 1));
      path.fStepLength = round % 3 ? 1.0f : 0.5f;
      path.fStartX = 0.5f;
      path.fStartZ = round % 4 ? 0.5f : -1.0f;
      for (int32_t k = 0; k < 40; ++k) {
        const float x = k >= 30 ? far(random) : k % 2 ? anywhere(random) : lattice(random) * 0.25f;
        const float z = k >= 30 ? far(random) : k % 2 ? anywhere(random) : lattice(random) * 0.25f;
        const PathProjection expected = PlainProjection(path, x, z);
        const PathProjection found = c->ProjectOntoPath(x, z, &path);
        ASSERT_EQ(found.iSegment, expected.iSegment) << "round " << round << " at " << x << "," << z;
        EXPECT_EQ(found.fStartX, expected.fStartX);
        EXPECT_EQ(found.fStartZ, expected.fStartZ);
        ++checked;
        later += expected.iSegment > 0;
      }
    }
    EXPECT_EQ(checked, 2400);
    EXPECT_GT(later, 600);
  });
}

TEST(AISteering, ProjectionWhileWalkingAlongAPath) {
  // A character walking in small strides along random paths, wandering
  // beside them, turning back now and then and jumping away: at every stride
  // the step and its start are those of the plain projection, though most
  // strides keep the step found a stride before.
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    AIController* c = cast.ControllerOf(cast.Add(0, 0));
    std::mt19937 random(21);
    std::uniform_int_distribution<int32_t> direction(0, 7), steps(1, 63), chance(0, 99);
    std::uniform_real_distribution<float> beside(-0.6f, 0.6f), stride(0.01f, 0.15f), far(-30.0f, 30.0f);
    PathResult path;
    path.bSearchNow = 0;
    int32_t checked = 0, changes = 0;
    for (int32_t round = 0; round < 40; ++round) {
      path.iStepCount = round < 2 ? round + 1 : steps(random);
      for (int32_t i = 0; i < 64; ++i) path.aDirections[i] = uint8_t(direction(random) & (round % 3 ? 7 : 1));
      path.fStepLength = round % 2 ? 1.0f : 0.5f;
      path.fStartX = 0.5f + float(round);
      path.fStartZ = -0.5f;
      // The ends of the steps, walked to in turn with an offset.
      std::vector<float> ends{path.fStartX, path.fStartZ};
      for (int32_t i = 0; i < path.iStepCount; ++i) {
        int32_t vx = 0, vz = 0;
        PathDirectionToVector(path.aDirections[i], &vx, &vz);
        ends.push_back(ends[ends.size() - 2] + float(vx) * path.fStepLength);
        ends.push_back(ends[ends.size() - 2] + float(vz) * path.fStepLength);
      }
      float x = path.fStartX, z = path.fStartZ;
      int32_t previous = -1;
      for (size_t at = 2; at < ends.size(); at += 2) {
        const size_t to = chance(random) < 10 && at >= 4 ? at - 4 : at;  // sometimes back
        const float gx = ends[to] + beside(random), gz = ends[to + 1] + beside(random);
        for (int32_t n = 0; n < 200; ++n) {
          if (chance(random) == 0) {
            x = path.fStartX + far(random);  // a jump
            z = path.fStartZ + far(random);
          }
          const float dx = gx - x, dz = gz - z, d = std::sqrt(dx * dx + dz * dz);
          const float s = stride(random);
          if (d <= s) break;
          x += dx / d * s;
          z += dz / d * s;
          const PathProjection expected = PlainProjection(path, x, z);
          const PathProjection found = c->ProjectOntoPath(x, z, &path);
          ASSERT_EQ(found.iSegment, expected.iSegment) << "round " << round << " at " << x << "," << z;
          EXPECT_EQ(found.fStartX, expected.fStartX);
          EXPECT_EQ(found.fStartZ, expected.fStartZ);
          changes += found.iSegment != previous;
          previous = found.iSegment;
          ++checked;
        }
      }
    }
    EXPECT_GT(checked, 10000);
    EXPECT_GT(changes, 500);
  });
}

TEST(AISteering, ReachFreshnessSurroundAndProjection) {
  RunAIOnce([&](AIManager* ai) {
    AICast cast(ai);
    Character* own = cast.Add(0, 0);
    AIController* c = cast.ControllerOf(own);
    // CharSize.x 0.5 and reach 0.3: r = 0.45.
    EXPECT_TRUE(c->IsPointInReach(0.44f, 0.0f, 0.3f));
    EXPECT_FALSE(c->IsPointInReach(0.46f, 0.0f, 0.3f));
    EXPECT_TRUE(c->MoveTowards(0.0f, 0.44f, 0.3f));
    EXPECT_FALSE(c->MoveTowards(0.0f, 0.46f, 0.3f));
    EXPECT_FLOAT_EQ(own->GetRunner().MoveDirection.y, 0.46f);
    EXPECT_TRUE(own->GetRunner().IsRequested(Character::ACTION_MOVE));

    // A path searched 1 s ago for a 4-unit trip at Speed 4: relative age 1 is
    // fresh, 1.01 is stale.
    SetProperty(Variant(4.0f), own, "Speed");
    PathRequest* request = c->GetRequest();
    ASSERT_NE(request, nullptr);
    c->GetTarget().SetPoint(0.5f, 6.0f, AITarget::MODE_POINT);
    for (float age : {1.0f, 1.01f}) {
      request->bSearchNow = 0;
      request->bNoUsablePath = 0;
      request->iStepCount = 4;
      for (int i = 0; i < 4; ++i) request->aDirections[i] = 0;
      request->fStepLength = 1.0f;
      request->fLength = 4.0f;
      request->fStartX = 0.5f, request->fStartZ = 0.5f;
      request->fEndX = 0.5f, request->fEndZ = 4.5f;
      request->uLastSearch = ai->GetClock() - uint64_t(age * 1000000.0f);
      own->GetRunner().MoveDirection = Vector2(0, 0);
      c->ChaseTarget(false, false);
      EXPECT_EQ(request->bNoUsablePath, age > 1.0f ? 1 : 0) << age;
    }
    // Projection: a point between two steps lies on the later one; the look-ahead
    // goes 1 further along the path and past its end on the last step.
    PathProjection p = c->ProjectOntoPath(0.5f, 2.5f, request);
    EXPECT_EQ(p.iSegment, 2);
    float lx = 0, lz = 0;
    c->LookAheadOnPath(p, 1.0f, &lx, &lz);
    EXPECT_FLOAT_EQ(lx, 0.5f);
    EXPECT_FLOAT_EQ(lz, 3.5f);
    p = c->ProjectOntoPath(0.7f, 4.2f, request);
    c->LookAheadOnPath(p, 1.0f, &lx, &lz);
    EXPECT_FLOAT_EQ(lz, 5.2f) << "beyond the path's end";

    // Surround: network ids 3 and 11 take the same place, 3 and 4 are 45 degrees apart.
    ai->SetUsePathFind(false);
    auto ringAngle = [&](int32_t id) {
      SetProperty(Variant(id), own, "NetworkID");
      c->GetTarget().SetPoint(20.0f, 0.0f, AITarget::MODE_POINT);
      c->ChaseTarget(true, false);
      // The ring place's direction from the target.
      const Vector2 m = own->GetRunner().MoveDirection;
      const float dx = m.x - 20.0f, dz = m.y, length = std::sqrt(dx * dx + dz * dz);
      return Vector2(dx / length, dz / length);
    };
    const Vector2 a3 = ringAngle(3), a11 = ringAngle(11), a4 = ringAngle(4);
    EXPECT_FLOAT_EQ(a3.x, a11.x);
    EXPECT_FLOAT_EQ(a3.y, a11.y);
    EXPECT_NEAR(std::acos(a3.x * a4.x + a3.y * a4.y), 0.7853982f, 1e-3f);
    ai->SetUsePathFind(true);
  });
}
