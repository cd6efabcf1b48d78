// The creature types' resources and templates, the body's setters, the misc
// meshes' fade and the game actor's hit and impact defaults.
#include <gtest/gtest.h>

#include "CharacterWorld.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/resources/EntityTemplate.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/characters/CharacterResource.h"
#include "game/characters/CreatureTypes.h"
#include "game/effects/EffectEntity.h"

using namespace Corvane;
using CorvaneTest::RunLine;
using CorvaneTest::RunOnce;
using CorvaneTest::RunWorld;
using CorvaneTest::TestCharacter;

namespace {

// Drives the characters and resources under test through their script methods: the method is
// looked up by name in the object's type and its handler run directly with the arguments, with no
// Lua text between. A name the type does not know runs nothing and gives back a default Variant,
// so a misspelt name shows only in a later expectation. The tests act inside the callback of
// RunOnce or RunWorld, mostly collect mismatches as text or plain values there, and judge those
// after the run.
Variant Call(Scriptable* object, const char* method, std::vector<Variant> args) {
  const FunctionInfo* info = FindFunctionInfo(object->GetTypeIndex(), method);
  Variant result;
  if (info) (object->*(info->handler))(&result, static_cast<uint32_t>(args.size()), args.data());
  return result;
}

// Evaluates the global's name as a script expression. Without a script manager the result stays a
// default Variant. The template test below takes PT_VOID to mean that the global has not been set
// yet.
Variant Global(const char* name) {
  Variant value;
  if (ScriptManager* scripts = ScriptManager::Get()) scripts->Evaluate(value, name, nullptr);
  return value;
}

}  // namespace

TEST(CharacterResources, TheManagerImportsEveryTypeReusingTheListedOne) {
  CharacterResource* listed = nullptr;
  std::vector<std::string> failures;
  // The callback gets the frame number and decides how long the world runs: true asks for another
  // frame, false ends the run.
  RunWorld([&](uint64_t frame) {
    if (frame == 1) {
      if (!gCharacterManager) {
        ADD_FAILURE() << "no character manager";
        return false;
      }
      // Kept so that the pointer can be compared after the import, which must refill this resource
      // and not put another in its place.
      listed = gCharacterManager->FindType(CreatureTypes::ZOMBIE_BASE);
      EXPECT_NE(listed, nullptr) << "the Characters list holds Zombie_Base";
      // ImportFromLua passes the type number on to the resource's own method, and
      // SetCreatureValues gives each type a health of its own, 100 + i. Type 12 must therefore end
      // with 112, and a resource filled with another type's values is noticed.
      RunLine("function ImportFromLua(i) this.ImportFromLua(i) end "
              "function SetCreatureValues(i) this.Health = 100 + i end");
      gCharacterManager->ImportFromLua();
      return true;
    }
    // The values are set by texts the import queues for the next frames.
    if (frame < 6) return true;
    for (int32_t i = 0; i < CreatureTypes::COUNT; ++i) {
      CharacterResource* resource = gCharacterManager->FindType(i);
      if (!resource) {
        failures.push_back(std::string("no ") + CreatureTypes::NAMES[i]);
        // Skips the checks that would read through the null pointer, while the remaining types are
        // still examined and reported.
        continue;
      }
      if (resource->GetCreatureType() != i) failures.push_back(std::string(CreatureTypes::NAMES[i]) + " type");
      // An exact comparison works here because the sums are small whole numbers, which a float
      // holds without rounding.
      if (resource->GetHealth() != 100.0f + float(i)) failures.push_back(std::string(CreatureTypes::NAMES[i]) + " values");
    }
    if (gCharacterManager->FindType(CreatureTypes::ZOMBIE_BASE) != listed) failures.push_back("Zombie_Base replaced");
    return false;
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(CharacterResources, AResourceImportsAsItsTypeOrTheGivenOne) {
  struct Case {
    // The type the resource has before the import. An argument in args, when it is a valid type,
    // takes precedence over it.
    int32_t startType;
    std::vector<Variant> args;
    // The name expected afterwards. The value "untouched" also marks the cases in which the import
    // must be refused.
    const char* name;
    int32_t type;
  };
  std::vector<std::string> failures;
  RunOnce([&] {
    // The script function records the type it was called with. As -1 is no creature type, finding
    // it afterwards proves that the function did not run.
    RunLine("SetCreatureValuesGot = -1 function SetCreatureValues(i) SetCreatureValuesGot = i end");
    // Without an argument the resource imports as its own type 12; with 3 it becomes type 3 and
    // takes that name. The values 36 and -1 lie one step outside the valid range 0 to 35, so name
    // and type must stay and the values script must not run.
    const Case cases[] = {{12, {}, "Zombie_Chicken", 12},
                          {12, {Variant(int32_t(3))}, "Player_Chinese", 3},
                          {12, {Variant(int32_t(36))}, "untouched", 12},
                          {12, {Variant(int32_t(-1))}, "untouched", 12}};
    for (const Case& c : cases) {
      auto* resource = dynamic_cast<CharacterResource*>(GetPluginByName("CharacterResource"));
      // A failed ASSERT leaves only this lambda, not the test, so the expectation after RunOnce is
      // still evaluated.
      ASSERT_NE(resource, nullptr);
      SetProperty(Variant(c.startType), resource, "CreatureType");
      resource->SetName(String("untouched"));
      // The global outlives a case. Without this reset the third case would find the 3 left by the
      // second and look as if its script had run.
      RunLine("SetCreatureValuesGot = -1");
      Call(resource, "ImportFromLua", c.args);
      const std::string label = std::to_string(c.args.size()) + " arguments -> " + c.name;
      if (resource->GetName() != c.name) failures.push_back(label + ": named " + resource->GetName().c_str());
      if (resource->GetCreatureType() != c.type) failures.push_back(label + ": type");
      const bool ran = std::string(c.name) != "untouched";
      if (Global("SetCreatureValuesGot").ToInt() != (ran ? c.type : -1)) failures.push_back(label + ": values run");
      resource->Delete();
    }
    auto* resource = dynamic_cast<CharacterResource*>(GetPluginByName("CharacterResource"));
    SetProperty(Variant("Boss_Jazzy"), resource, "CreatureType");
    EXPECT_EQ(resource->GetCreatureType(), 34);
    // The resource still holds 34 here, so reading 0 shows that the text was taken as a number and
    // stored, not refused.
    SetProperty(Variant("boss_jazzy"), resource, "CreatureType");
    EXPECT_EQ(resource->GetCreatureType(), 0) << "a name in the wrong case reads as the number 0";
    resource->Delete();
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(CharacterResources, ATemplateGivesItsValuesKeepsTheNamesAndRunsItsScriptLater) {
  std::string name;
  float health = 0, speed = 0;
  Character* character = nullptr;
  CharacterResource* resource = nullptr;
  // Starts as true so that the test fails if the first frame does not get as far as reading the
  // global.
  bool postRanEarly = true;
  RunWorld([&](uint64_t frame) {
    if (frame == 1) {
      resource = dynamic_cast<CharacterResource*>(GetPluginByName("CharacterResource"));
      resource->SetName(String("Demo/Tough"));
      SetProperty(Variant(250.0f), resource, "Health");
      SetProperty(Variant(3.5f), resource, "Speed");
      // The script's trace is the global PostAttachYaw, which stays void until the script has run.
      SetProperty(Variant("PostAttachYaw = this.GetYaw()"), resource, "PostAttachScript");
      character = dynamic_cast<Character*>(GetPluginByName("Character"));
      // Named before the template is assigned, which gives the template's own name, Demo/Tough,
      // the chance to overwrite it.
      character->SetName(String("hero"));
      SetProperty(Variant(static_cast<Scriptable*>(resource)), character, "CharacterTemplate");
      // Read in the same frame as the assignment: health and speed must have arrived at once,
      // whereas the script must not have run yet.
      name = character->GetName().c_str();
      health = character->GetHealth();
      speed = character->GetSpeed();
      postRanEarly = Global("PostAttachYaw").GetType() != PT_VOID;
      return true;
    }
    // The script runs 0.1 s after the template was taken.
    if (Global("PostAttachYaw").GetType() == PT_VOID && frame < 400) return true;
    // Reached once the global is set, or at frame 400, so a script that never runs cannot keep the
    // world going. The character goes before the resource it was given as a template.
    character->Delete();
    resource->Delete();
    return false;
  });
  EXPECT_EQ(name, "hero") << "the character keeps its own name";
  EXPECT_FLOAT_EQ(health, 250.0f);
  EXPECT_FLOAT_EQ(speed, 3.5f);
  EXPECT_FALSE(postRanEarly) << "the template's script waits 0.1 s";
}

TEST(CharacterBody, DetachingTheBodyFoldsTheOffsetIntoThePosition) {
  Corvane::Test::ScopedLogCapture log;
  RunOnce([&] {
    PhysicManager* physics = PhysicManager::Get();
    ASSERT_NE(physics, nullptr);
    Resource* body = physics->Find("Player");
    ASSERT_NE(body, nullptr) << "the demo's physics list has the character body";
    Character* character = dynamic_cast<Character*>(GetPluginByName("Character"));
    character->SetPos(Vector3(1.0f, 5.0f, 2.0f));
    character->SetPhysicBodyValue(body);
    EXPECT_NE(character->GetPhysicBody(), nullptr);
    EXPECT_FLOAT_EQ(character->GetModelOffset().y, 1.0f) << "without a model the offset stays";
    // Detaching takes the offset out of the position and clears it: 5 - 1 gives 4 in y, while x
    // keeps its 1.
    character->SetPhysicBodyValue(nullptr);
    EXPECT_EQ(character->GetPhysicBody(), nullptr);
    EXPECT_FLOAT_EQ(character->GetPos().y, 4.0f);
    EXPECT_FLOAT_EQ(character->GetPos().x, 1.0f);
    EXPECT_FLOAT_EQ(character->GetModelOffset().y, 0.0f);
    // Detaching again, or a value that is no object, changes nothing.
    SetProperty(Variant("Player"), character, "PhysicBody");
    EXPECT_FLOAT_EQ(character->GetPos().y, 4.0f);
    // A character body is no rigid body for the auxiliary slot.
    SetProperty(Variant(static_cast<Scriptable*>(body)), character, "PhysicBodyAux");
    // The refused body leaves the slot empty; the refusal is also logged, which is counted after
    // the run.
    EXPECT_EQ(GetProperty(character, "PhysicBodyAux").ToObject(), nullptr);
    Call(character, "Size", {Variant(Vector2(0.7f, 2.0f))});
    EXPECT_FLOAT_EQ(character->GetCharSize().x, 0.7f);
    EXPECT_FLOAT_EQ(character->GetCharSize().y, 2.0f);
    character->Delete();
  });
  // The message is matched word for word, with its number in parentheses, so changing the engine's
  // text breaks this test. One report is expected, from the character body offered to the
  // auxiliary slot.
  EXPECT_EQ(log.CountContaining("Character::SetPhysicBodyAuxCB(2941)->ERROR: PhysicBody isn't a PhysicBodyBullet"),
            1u);
}

TEST(CharacterModel, MiscMeshesFadeAndComeBackToTheirOwnAlpha) {
  struct Case {
    float own;
    std::vector<float> fades;
    float expected;
  };
  std::vector<std::string> failures;
  RunOnce([&] {
    // The results follow the smaller of the mesh's own alpha and the latest fade. Fading twice to
    // 0.5 gives 0.5, not 0.25, so fades do not multiply up; an own alpha of 0.3 stays 0.3 under a
    // fade of 0.5 and returns to 0.3 after 0.1 and then 1.0.
    const Case cases[] = {{1.0f, {0.5f, 0.5f}, 0.5f},
                          {1.0f, {0.5f, 1.0f}, 1.0f},
                          {0.3f, {0.5f}, 0.3f},
                          {0.3f, {0.1f, 1.0f}, 0.3f},
                          {1.0f, {}, 1.0f}};
    for (const Case& c : cases) {
      auto* mesh = dynamic_cast<MeshResourceInstance*>(GetPluginByName("MeshResourceInstance"));
      auto* material = dynamic_cast<MaterialInstance*>(GetPluginByName("MaterialInstance"));
      ASSERT_TRUE(mesh && material);
      SetProperty(Variant(static_cast<Scriptable*>(material)), mesh, "Material");
      // The alpha is set and read on the material the mesh hands back, so the test holds whether
      // or not the mesh keeps the very object it was given.
      auto* held = dynamic_cast<MaterialInstance*>(GetProperty(mesh, "Material").ToObject());
      ASSERT_NE(held, nullptr);
      // Set before the character receives the mesh, because this is the value the fades have to
      // come back to.
      held->SetAlpha(c.own);
      TestCharacter* character = new TestCharacter();
      character->Init();
      character->UseMiscRes(0, mesh);
      for (float fade : c.fades) character->SetAlphaFactor(fade);
      // Compared exactly: the own alpha must return as it was, not as an approximation worked out
      // from the fades.
      if (held->GetAlpha() != c.expected)
        failures.push_back("own " + std::to_string(c.own) + " after " + std::to_string(c.fades.size()) +
                           " fades: " + std::to_string(held->GetAlpha()));
      // Takes the mesh out of the slot before either object is deleted, so the character is not
      // left holding a deleted mesh.
      character->UseMiscRes(0, nullptr);
      character->Delete();
      mesh->Delete();
      material->Delete();
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(GameActorHits, ActorsCarryTheFlagTakeNoHitAndSpawnTheirImpactEffect) {
  size_t before = 0, withoutEffect = 0, withEffect = 0;
  uint32_t prototypes = 0, prototypesAfter = 0;
  RunOnce([&] {
    auto* actor = dynamic_cast<GameActor*>(GetPluginByName("GameActor"));
    auto* character = dynamic_cast<GameActor*>(GetPluginByName("Character"));
    ASSERT_TRUE(actor && character);
    EXPECT_TRUE(actor->HasNodeFlag(NODE_FLAG_GAME_ACTOR));
    EXPECT_TRUE(character->HasNodeFlag(NODE_FLAG_GAME_ACTOR));
    auto* plain = dynamic_cast<Entity*>(GetPluginByName("Actor"));
    EXPECT_FALSE(plain->HasNodeFlag(NODE_FLAG_GAME_ACTOR));
    // Walks the hit kinds as consecutive numbers, so a kind added between these two is covered as
    // well. A result of 0 means the actor took no hit.
    for (int32_t kind = HIT_DETONATION; kind <= HIT_RADIUS_QUERY; ++kind)
      EXPECT_EQ(actor->OnHit(kind, nullptr, 0), 0) << "kind " << kind;
    Scene* scene = SceneManager::Get()->GetMainScene();
    before = scene->GetAddQueueSize();
    prototypes = EffectEntityTemplate::GetPrototypeCount();
    // The first call is made while no effect is set and must leave the scene's queue as it was.
    // The second, after the property is set, must show up in the prototype count.
    actor->SpawnImpactEffect(Vector3(1, 2, 3), Quaternion());
    withoutEffect = scene->GetAddQueueSize();
    auto* effectTemplate = dynamic_cast<EffectEntityTemplate*>(GetPluginByName("EffectEntityTemplate"));
    ASSERT_NE(effectTemplate, nullptr);
    SetProperty(Variant(static_cast<Scriptable*>(effectTemplate)), actor, "ImpactEffect");
    EXPECT_NE(actor->GetImpactEffect(), nullptr);
    actor->SpawnImpactEffect(Vector3(1, 2, 3), Quaternion());
    withEffect = scene->GetAddQueueSize();
    // The count belongs to the class and not to one template, so only its growth between the two
    // readings is compared.
    prototypesAfter = EffectEntityTemplate::GetPrototypeCount();
    actor->Delete();
    character->Delete();
    plain->Delete();
    effectTemplate->Delete();
  });
  EXPECT_EQ(withoutEffect, before) << "no impact effect, nothing spawned";
  EXPECT_EQ(prototypesAfter, prototypes + 1) << "the impact effect spawns, through its template's prototype";
  EXPECT_EQ(withEffect, before) << "as a volatile object of the scene, not a regular one";
}
