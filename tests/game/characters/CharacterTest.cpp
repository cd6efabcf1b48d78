// The character's vocabulary, its animation channels, attachments and the
// script methods, on characters made from the master the program registers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "CharacterWorld.h"
#include "bench/AllocationCount.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "game/app/Game.h"
#include "game/characters/CreatureTypes.h"
#include "game/characters/Player.h"
#include "game/characters/VolatileEffect.h"
#include "game/mapobjects/VolatileMapObject.h"
#include "engine/resources/MapRegistry.h"

namespace CharacterTests {

using namespace Corvane;
using CorvaneTest::FakeSkin;
using CorvaneTest::RunOnce;
using CorvaneTest::TestCharacter;

namespace {

// A character made the way scene files and spawns make them.
Character* MakeCharacter() { return dynamic_cast<Character*>(GetPluginByName("Character")); }

// Built with new and not from a registered master, so Init has to be called by hand. End such a
// character with Drop when it was lent a model or misc meshes.
TestCharacter* MakeTestCharacter() {
  auto* character = new TestCharacter();
  character->Init();
  return character;
}

// Takes the model and every misc slot back before deleting the character. The tests own the models
// they lend and delete them afterwards, so Drop has to come first.
void Drop(TestCharacter* character) {
  character->UseModel(nullptr);
  for (int32_t i = 0; i < Character::MISC_RES; ++i) character->UseMiscRes(i, nullptr);
  character->Delete();
}

// Runs a script method's handler directly. An unknown name counts as a test failure here and
// returns a default Variant, so the calling test goes on to its cleanup.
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

// Gives the raw bits of a float, used to state which word an action parameter must hold. Copying
// the bytes avoids reading a float through an integer pointer, which the language does not allow.
// As an example, 1.0 gives 0x3F800000.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, sizeof(b));
  return b;
}

}  // namespace

TEST(CharacterProperties, ANewCharacterHasTheDefaults) {
  struct Expected {
    const char* name;
    Variant value;
  };
  std::vector<std::string> failures;
  // The run's exit status is kept because the failure list alone would also be empty if the
  // callback had stopped early.
  const int32_t status = RunOnce([&] {
    Character* character = MakeCharacter();
    ASSERT_NE(character, nullptr) << "the program registers no Character master";
    const Expected table[] = {
        {"CreatureType", Variant(int32_t(5))},   {"Health", Variant(100.0f)},
        {"BodyHeat", Variant(100.0f)},           {"Speed", Variant(4.0f)},
        {"TurnRate", Variant(4.0f)},             {"Weight", Variant(1.0f)},
        {"AwarenessRadius", Variant(50.0f)},     {"WeaponBone", Variant("grip_r")},
        {"ShootRange", Variant(15.0f)},          {"MeleeRange", Variant(2.0f)},
        {"MeleeDamage", Variant(10.0f)},         {"PFTargetOffset", Variant(1.0f)},
        {"Saveable", Variant(true)},             {"ShowHealth", Variant(false)},
        {"ModelVariation", Variant(int32_t(0))}, {"AIType", Variant(int32_t(0))},
    };
    for (const Expected& e : table) {
      const Variant got = GetProperty(character, e.name);
      // Both sides are compared as text, which lets numbers, strings and booleans share one table.
      if (got.ToStdString() != e.value.ToStdString())
        failures.push_back(std::string(e.name) + " = " + got.ToStdString() + ", not " + e.value.ToStdString());
    }
    // An array property is read one element at a time through the index argument; elements 0 to 7
    // must be neutral factors of 1.
    for (uint32_t i = 0; i < 8; ++i)
      if (GetProperty(character, "DamageTypeFactors", i).ToFloat() != 1.0f)
        failures.push_back("DamageTypeFactors[" + std::to_string(i) + "]");
    const Vector2 size = GetProperty(character, "CharSize").ToVector2();
    if (size.x != 0.5f || size.y != 1.8f) failures.push_back("CharSize");
    // Asks the accessor as well, since the table above has looked only at the property.
    EXPECT_TRUE(character->IsSaveable());
    character->Delete();
  });
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(CharacterProperties, SettersClampAndConvert) {
  struct Case {
    const char* property;
    Variant value;
    int32_t expected;
  };
  std::vector<std::string> failures;
  RunOnce([&] {
    // ModelVariation is held within 0 to 7, so 12 becomes 7 and -3 becomes 0. Type names are
    // matched with their exact case: Boss_Jazzy gives 34, while boss_jazzy is read as the number
    // 0.
    const Case cases[] = {
        {"ModelVariation", Variant(int32_t(12)), 7}, {"ModelVariation", Variant(int32_t(-3)), 0},
        {"ModelVariation", Variant(int32_t(4)), 4},  {"CreatureType", Variant("Boss_Jazzy"), 34},
        {"CreatureType", Variant("boss_jazzy"), 0},  {"CreatureType", Variant(int32_t(12)), 12},
        {"AIType", Variant("Kamikaze"), 13},         {"AIType", Variant("Scripted"), 18},
    };
    for (const Case& c : cases) {
      // Each case starts from a new character, so no value carries over. As a new character has
      // creature type 5, the 0 expected for boss_jazzy must come from a real write.
      Character* character = MakeCharacter();
      SetProperty(c.value, character, c.property);
      const int32_t got = GetProperty(character, c.property).ToInt();
      if (got != c.expected)
        failures.push_back(std::string(c.property) + " " + c.value.ToStdString() + " -> " + std::to_string(got));
      character->Delete();
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(CharacterProperties, ACreatureTypeOutsideTheTypesIsRefusedAndLogged) {
  RunOnce([] {
    // Covers both neighbours of the valid range as well as values far outside it. Unlike
    // ModelVariation, the type is not clamped to the nearest valid number.
    for (const int32_t type : {-1, CreatureTypes::COUNT, 1000, std::numeric_limits<int32_t>::min()}) {
      Character* character = MakeCharacter();
      // Sets a valid type that differs from the default 5, so that keeping the old value can be
      // told from falling back to the default.
      SetProperty(Variant(int32_t(12)), character, "CreatureType");
      // Opened after the valid write, so the capture covers just the refused one.
      Corvane::Test::ScopedLogCapture log;
      SetProperty(Variant(type), character, "CreatureType");
      EXPECT_EQ(GetProperty(character, "CreatureType").ToInt(), 12) << type;
      EXPECT_EQ(character->GetCreatureTypeValue(), 12) << type;
      EXPECT_TRUE(log.Contains("No creature type " + std::to_string(type), LOG_ERROR)) << type;
      character->Delete();
    }
  });
}

TEST(CreatureTypes, NamesAndKinds) {
  EXPECT_STREQ(CreatureTypes::GetName(0), "Player_Cuban");
  EXPECT_STREQ(CreatureTypes::GetName(22), "Turret");
  EXPECT_STREQ(CreatureTypes::GetName(35), "Boss_Fred");
  EXPECT_EQ(CreatureTypes::GetName(36), nullptr);
  EXPECT_EQ(CreatureTypes::GetName(-1), nullptr);
  // The table itself is read here, past the last type: its entry 36 is a null that marks the end.
  EXPECT_EQ(CreatureTypes::NAMES[36], nullptr);
  struct Kind {
    int32_t type;
    bool player, hostage, creature, boss;
  };
  // The types sit at the borders between the kinds: 3 is still a player, 4 a hostage, 5 already a
  // creature. A boss is a creature too, as 28 and 35 show, while 29 is a creature but no boss. The
  // invalid -1 belongs to no kind.
  const Kind kinds[] = {{0, true, false, false, false},  {3, true, false, false, false},
                        {4, false, true, false, false},  {5, false, false, true, false},
                        {28, false, false, true, true},  {29, false, false, true, false},
                        {35, false, false, true, true},  {-1, false, false, false, false}};
  for (const Kind& k : kinds) {
    EXPECT_EQ(CreatureTypes::IsPlayer(k.type), k.player) << k.type;
    EXPECT_EQ(CreatureTypes::IsHostage(k.type), k.hostage) << k.type;
    EXPECT_EQ(CreatureTypes::IsCreature(k.type), k.creature) << k.type;
    EXPECT_EQ(CreatureTypes::IsBoss(k.type), k.boss) << k.type;
  }
}

TEST(CharacterScript, RunActionPacksItsParameters) {
  struct Case {
    const char* method;
    std::vector<Variant> args;
    int32_t id;
    // Whether the request carries parameters at all. An action run with just its number has none,
    // which differs from having two zeros.
    bool withParams;
    uint32_t p0, p1;
  };
  std::vector<std::string> failures;
  RunOnce([&] {
    // Most actions take floats, stored as their raw bits, with 0 for a missing second one. Action
    // 21 instead packs its first two values as 16-bit whole numbers into p0 and puts the third
    // into p1: 3 and -2 become 0x0003 and 0xFFFE, together 0xFFFE0003, and 150 stays 150.
    // RunActionInt stores whole numbers as they are, so -1 becomes 0xFFFFFFFF.
    const Case cases[] = {
        {"RunAction", {Variant(int32_t(7))}, 7, false, 0, 0},
        {"RunAction", {Variant(int32_t(7)), Variant(90.0f)}, 7, true, Bits(90.0f), 0},
        {"RunAction", {Variant(int32_t(7)), Variant(1.5f), Variant(-2.0f)}, 7, true, Bits(1.5f), Bits(-2.0f)},
        {"RunAction",
         {Variant(int32_t(21)), Variant(3.0f), Variant(-2.0f), Variant(150.0f), Variant(0.0f)},
         21, true, 3u | (0xFFFEu << 16), 150u},
        {"RunAction", {Variant(int32_t(21)), Variant(1.0f), Variant(2.0f), Variant(3.0f)}, 21, true,
         1u | (2u << 16), 3u},
        {"RunActionInt", {Variant(int32_t(10)), Variant(int32_t(1))}, 10, true, 1u, 0u},
        {"RunActionInt", {Variant(int32_t(10)), Variant(int32_t(-1)), Variant(int32_t(7))}, 10, true, 0xFFFFFFFFu, 7u},
    };
    for (const Case& c : cases) {
      Character* character = MakeCharacter();
      Call(character, c.method, c.args);
      Actions::ActionRunner& runner = character->GetRunner();
      uint32_t p0 = 0, p1 = 0;
      // The return value tells whether parameters came with the request; the two words are
      // compared only when it is true.
      const bool has = runner.GetRequestParams(c.id, &p0, &p1);
      const std::string label = std::string(c.method) + "/" + std::to_string(c.args.size());
      if (!runner.IsRequested(c.id)) failures.push_back(label + " not requested");
      if (has != c.withParams) failures.push_back(label + " parameters " + (has ? "given" : "missing"));
      if (has && (p0 != c.p0 || p1 != c.p1)) failures.push_back(label + " wrong parameters");
      character->Delete();
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(CharacterScript, HealthAndItsShare) {
  RunOnce([&] {
    Character* character = MakeCharacter();
    EXPECT_FLOAT_EQ(Call(character, "GetHealthPercentual", {}).ToFloat(), 1.0f) << "no maximum yet";
    // With one argument the maximum follows: health and maximum both become 50.
    Call(character, "SetHealth", {Variant(50.0f)});
    EXPECT_FLOAT_EQ(character->GetHealth(), 50.0f);
    EXPECT_FLOAT_EQ(character->GetMaxHealth(), 50.0f);
    // A second argument sets the maximum separately, so the share becomes 50 / 200 = 0.25.
    Call(character, "SetHealth", {Variant(50.0f), Variant(200.0f)});
    EXPECT_FLOAT_EQ(Call(character, "GetHealthPercentual", {}).ToFloat(), 0.25f);
    Call(character, "SetHealth", {});
    EXPECT_FLOAT_EQ(character->GetHealth(), 50.0f) << "no argument changes nothing";
    // Called without an argument, the method must leave the offset at 0 and not read a value that
    // was not passed.
    Call(character, "ModelOffsetX", {});
    EXPECT_FLOAT_EQ(character->GetModelOffset().x, 0.0f);
    Call(character, "ModelOffsetX", {Variant(0.25f)});
    EXPECT_FLOAT_EQ(character->GetModelOffset().x, 0.25f);
    character->Delete();
  });
}

TEST(CharacterModel, ChannelsTrackOneAnimationEach) {
  struct Case {
    const char* name;
    std::function<void(Scriptable*)> run;
    // The calls expected on the model, in order; missing, extra or swapped calls all fail the
    // case.
    std::vector<std::string> calls;
    // The animation each channel tracks at the end, with -1 for a channel that tracks none.
    int32_t channel0, channel1;
  };
  // Returns a function that runs the method later on whichever character it is given. The name and
  // arguments are captured by value, because the temporaries they come from are gone by then.
  auto call = [](const char* method, std::vector<Variant> args) {
    return [=](Scriptable* c) { Call(c, method, args); };
  };
  auto i = [](int32_t v) { return Variant(v); };
  std::vector<std::string> failures;
  RunOnce([&] {
    // The cases tell apart requests that reach the model from those the character answers alone.
    // Channel 3 takes no animation: the request produces no call and leaves the two channels read
    // here at -1.
    const Case cases[] = {
        {"play twice",
         [&](Scriptable* c) {
           // A plain play starts again even if the channel already tracks that animation, and no
           // stop comes between.
           call("PlayAnim", {i(0), i(5)})(c);
           call("PlayAnim", {i(0), i(5)})(c);
         },
         {"play 5", "play 5"}, 5, -1},
        {"loop after play",
         [&](Scriptable* c) {
           call("PlayAnim", {i(0), i(5)})(c);
           // Turning the tracked animation into a loop stops it first, hence the stop between play
           // and loop.
           call("PlayAnimLoop", {i(0), i(5)})(c);
         },
         {"play 5", "stop 5", "loop 5"}, 5, -1},
        {"blend the tracked one",
         [&](Scriptable* c) {
           // The first blend makes channel 1 track animation 7; the second finds it tracked
           // already and sends nothing to the model.
           call("BlendAnim", {i(1), i(7)})(c);
           call("BlendAnim", {i(1), i(7)})(c);
         },
         {"blend 7"}, -1, 7},
        {"stop another",
         [&](Scriptable* c) {
           call("PlayAnim", {i(0), i(5)})(c);
           // Channel 0 tracks 5, not 9, so this stop must neither reach the model nor clear the
           // channel.
           call("StopAnim", {i(0), i(9)})(c);
         },
         {"play 5"}, 5, -1},
        {"stop the channel",
         [&](Scriptable* c) {
           call("PlayAnim", {i(0), i(5)})(c);
           // No animation is named here: the channel's tracked number, 5, is what gets stopped,
           // and the channel then goes back to -1.
           call("StopAnimChannel", {i(0)})(c);
         },
         {"play 5", "stop 5"}, -1, -1},
        {"channel 3", call("PlayAnim", {i(3), i(5)}), {}, -1, -1},
        {"stop all",
         [&](Scriptable* c) {
           // Fills both channels with different animations so that the stops can be seen to come
           // in channel order, 5 before 6.
           call("PlayAnim", {i(0), i(5)})(c);
           call("BlendAnimLoop", {i(1), i(6)})(c);
           call("StopAllAnims", {})(c);
         },
         {"play 5", "blendloop 6", "stop 5", "stop 6"}, -1, -1},
    };
    for (const Case& c : cases) {
      TestCharacter* character = MakeTestCharacter();
      // Records the calls it receives. It belongs to the test and is deleted only after Drop has
      // taken it from the character.
      auto* model = new FakeSkin();
      character->UseModel(model);
      c.run(character);
      if (model->calls != c.calls)
        failures.push_back(std::string(c.name) + ": " + ::testing::PrintToString(model->calls));
      if (character->GetTrackedAnimation(0).iId != c.channel0 || character->GetTrackedAnimation(1).iId != c.channel1)
        failures.push_back(std::string(c.name) + ": tracked channels");
      Drop(character);
      delete model;
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(CharacterModel, AnimationOnAModelThatIsNotSkinnedLogsTheError) {
  Corvane::Test::ScopedLogCapture log;
  RunOnce([&] {
    TestCharacter* character = MakeTestCharacter();
    auto* plain = dynamic_cast<PluginNode*>(GetPluginByName("Actor"));
    character->UseModel(plain);
    character->PlayAnimation(0, 5, 0.0f, false, 0.0f);
    // A play that failed must not leave the channel tracking an animation that never started.
    EXPECT_EQ(character->GetTrackedAnimation(0).iId, -1);
    // Given back before the node is deleted; leaving it to Drop would be too late, since Drop runs
    // after the deletion.
    character->UseModel(nullptr);
    if (plain) plain->Delete();
    Drop(character);
  });
  EXPECT_EQ(log.CountContaining("Character::PlayAnimation(2656)->ERROR: m_aModel isn't an SkinModelInstance"), 1u);
}

TEST(CharacterAttachments, AtABoneAMissingBoneAndTheRoot) {
  struct Case {
    const char* bone;
    bool skinned;
    Vector3 expected;
    // The bone number stored with the attachment: -1 means attached to the character itself.
    int32_t recordBone;
  };
  std::vector<std::string> failures;
  RunOnce([&] {
    // The character stands at x = 3. The bone grip_r lies 0.5 aside and 1 up, which gives (3.5, 1,
    // 0) and bone 2. An unknown name places the entity at the character's position but records
    // bone 0, whereas an empty name, or a character without a skinned model, records -1.
    const Case cases[] = {
        {"grip_r", true, Vector3(3.5f, 1.0f, 0.0f), 2},
        {"no such bone", true, Vector3(3.0f, 0.0f, 0.0f), 0},
        {"", true, Vector3(3.0f, 0.0f, 0.0f), -1},
        {"grip_r", false, Vector3(3.0f, 0.0f, 0.0f), -1},
    };
    for (const Case& c : cases) {
      TestCharacter* character = MakeTestCharacter();
      character->SetPos(Vector3(3.0f, 0.0f, 0.0f));
      character->UpdateBoundingBox();
      auto* model = c.skinned ? new FakeSkin() : nullptr;
      // The model's world matrix is the character's.
      if (model) {
        model->SetActive(true);
        character->UseModel(model);
        // Copied after the character was moved to x = 3; otherwise the bone's position would not
        // include that move.
        model->SetWorld(character->GetWorldMatrix());
      }
      auto* entity = dynamic_cast<Entity*>(GetPluginByName("Actor"));
      EXPECT_TRUE(character->AttachEntity(entity, c.bone, Vector3(), Quaternion()));
      const Vector3 at = entity->GetPos();
      const auto records = character->CopyAttachments();
      if (std::fabs(at.x - c.expected.x) > 1e-4f || std::fabs(at.y - c.expected.y) > 1e-4f ||
          std::fabs(at.z - c.expected.z) > 1e-4f)
        failures.push_back(std::string(c.bone) + (c.skinned ? "" : " (plain)") + " at " + Vector3ToString(at));
      // The size is tested first, so an empty list is reported as a failure without reading its
      // first record.
      if (records.size() != 1 || records[0].iBone != c.recordBone)
        failures.push_back(std::string(c.bone) + " record bone");
      // Ends the attachment while the entity still exists, so the character holds no record of a
      // deleted one.
      character->DetachAll();
      entity->Delete();
      Drop(character);
      delete model;
    }
    TestCharacter* character = MakeTestCharacter();
    EXPECT_FALSE(character->AttachEntity(nullptr, "", Vector3(), Quaternion())) << "no entity";
    Drop(character);
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(CharacterMovement, SetYawTurnsAndRefusesNonFiniteHeadings) {
  Corvane::Test::ScopedLogCapture log;
  RunOnce([&] {
    Character* character = MakeCharacter();
    character->SetYaw(90.0f);
    EXPECT_NEAR(character->GetHeading(), 90.0f, 0.01f);
    // For 90 degrees that is (sin 90, cos 90) = (1, 0). The tolerance is needed because the cosine
    // of 90 degrees does not come out as exactly 0 in floats.
    EXPECT_NEAR(character->GetForward().x, 1.0f, 1e-5f) << "a heading h faces (sin h, cos h)";
    EXPECT_NEAR(character->GetForward().y, 0.0f, 1e-5f);
    // Neither value may replace the heading of 90: a NaN stored here would carry over into
    // whatever is computed from it. Each refusal logs one error, which makes the two counted after
    // the run.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
      character->SetYaw(bad);
      EXPECT_NEAR(character->GetHeading(), 90.0f, 0.01f);
    }
    character->Delete();
  });
  EXPECT_EQ(log.CountContaining("Character::SetYaw->ERROR"), 2u);
}

// A voice cue reaches the character's script as a value: no Lua text is
// composed from the name, so quotes and line ends arrive as they are.
TEST(CharacterScript, Play3DHandsTheCueNameToTheScriptAsAValue) {
  // Contains what would end or change a Lua string literal: a quote, a closing long bracket, a
  // backslash and a line break.
  const std::string cue = "it's ']] \\ \nnext line";
  std::string heard, spoken;
  bool silentWithoutVoice = false;
  Corvane::Test::ScopedLogCapture log;
  const int32_t status = RunOnce([&] {
    Character* character = MakeCharacter();
    IScriptHost* host = GetScriptHost();
    ASSERT_TRUE(character && host);
    // Must come before the script below defines Play3D, as this checks the answer for a character
    // that has no voice.
    silentWithoutVoice = !Game::PlayVoice(character, "regroup");
    // Gives the character's script a voice that stores the name it is handed in the global
    // heardCue, where the test can read it back.
    host->RunString("this._L = { Play3D = function(n) heardCue = n end }", character, 0, 0.0f);
    Variant result;
    Variant arg(cue.c_str());
    character->Play3DFN(&result, 1, &arg);
    Variant value;
    host->Evaluate(value, "heardCue", nullptr);
    heard = value.ToStdString();
    // Takes the route through the game and must overwrite the cue heard before, so reading
    // need_backup proves that this second call arrived too.
    EXPECT_TRUE(Game::PlayVoice(character, "need_backup"));
    host->Evaluate(value, "heardCue", nullptr);
    spoken = value.ToStdString();
    character->Delete();
  });
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(silentWithoutVoice) << "a character whose script has no voice says nothing";
  EXPECT_EQ(heard, cue);
  EXPECT_EQ(spoken, "need_backup");
}

TEST(CharacterFrame, WalkingTheVolatileObjectsAllocatesNothingFrameAfterFrame) {
  // Where allocations are not counted, the difference below would be 0 whatever the code did, so
  // the test is skipped and does not pass by default.
  if (!kAllocationsCounted) GTEST_SKIP() << kAllocationsNotCounted;
  RunOnce([] {
    // Several sizes are tried because a list may have room for a few entries and grow only for
    // many, such as 40.
    for (const int32_t count : {1, 3, 40}) {
      std::vector<VolatileMapObject*> volumes;
      for (int32_t i = 0; i < count; ++i) {
        auto* volume = new VolatileMapObject();
        volume->SetPos(Vector3(float(i), 0.0f, 0.0f));
        MapRegistry::RegisterVolatileMapObject(volume);
        volumes.push_back(volume);
      }
      TestCharacter* character = MakeTestCharacter();
      // The first frame may size the character's list.
      character->UseVolatileObjects(1.0f / 60.0f);
      // Read after the first walk, so that sizing the list once is allowed and only the ten frames
      // that follow are held to zero.
      const uint64_t before = g_uThreadNewCount;
      for (int32_t frame = 0; frame < 10; ++frame) character->UseVolatileObjects(1.0f / 60.0f);
      EXPECT_EQ(g_uThreadNewCount - before, 0u) << count << " volumes";
      Drop(character);
      for (VolatileMapObject* volume : volumes) {
        // Unregistered before deletion, so that the registry does not keep a pointer to a deleted
        // volume for the next round.
        MapRegistry::UnregisterVolatileMapObject(volume);
        volume->Delete();
      }
    }
  });
}

// A heating zone on the map, as a weapon's effect volume leaves one.
class HeatZone : public Entity, public IVolatileEffect {
 public:
  bool IsStarted() const override { return true; }
  int32_t GetGameplayEffect() const override { return 1; }
  int32_t GetFireConfiguration() const override { return configuration; }
  // The test below moves neither the zone nor its targets, so distance is the same in each case
  // and does not decide between them.
  float GetRange() const override { return 5.0f; }
  float GetLifeTime() const override { return 1.0f; }
  float GetDamage() const override { return 1.0f; }
  float GetBodyHeat() const override { return 10.0f; }
  int32_t GetOwnerId() const override { return ownerId; }
  // Changed from case to case, which lets one registered zone serve the whole table.
  int32_t configuration = 0;
  // The network ID of the actor that left the zone; -1 stands for no owner.
  int32_t ownerId = -1;
};

// Whom a zone's FireConfiguration reaches (0 its owner's enemies, 1 everybody,
// 2 its owner's side): a player owner's side is its team; a zone without one,
// or left by a creature, is on the creatures' side.
TEST(CharacterFrame, AZoneSidesWithItsPlayerOwnersTeamElseWithTheCreatures) {
  enum Owner { NONE, PLAYER, CREATURE };
  struct Case {
    Owner owner;
    int32_t creatureType;
    int32_t configuration;
    // An example: a player's zone with configuration 0 affects type 5, which is on the other team,
    // and the same zone with configuration 2 spares it. Without an owner the two results swap, as
    // the zone then sides with the creatures.
    bool affected;
  };
  // The player owner is on team 1 with the player characters; creatures are on team 0.
  const Case cases[] = {
      {NONE, 0, 0, true},      {NONE, 0, 1, true},      {NONE, 0, 2, false},
      {NONE, 5, 0, false},     {NONE, 5, 1, true},      {NONE, 5, 2, true},
      {NONE, 4, 0, false},     {NONE, 6, 2, true},       {PLAYER, 0, 0, false},
      {PLAYER, 0, 1, true},    {PLAYER, 0, 2, true},    {PLAYER, 5, 0, true},
      {PLAYER, 5, 1, true},    {PLAYER, 5, 2, false},   {CREATURE, 0, 0, true},
      {CREATURE, 0, 1, true},  {CREATURE, 0, 2, false}, {CREATURE, 5, 0, false},
      {CREATURE, 5, 1, true},  {CREATURE, 5, 2, true},
  };
  std::vector<std::string> failures;
  const int32_t status = RunOnce([&] {
    auto* player = dynamic_cast<Player*>(GetPluginByName("Player"));
    Character* creature = MakeCharacter();
    ASSERT_TRUE(player && creature);
    SetProperty(Variant(int32_t(1)), player, "TeamID");
    SetProperty(Variant(int32_t(0)), creature, "TeamID");
    // These numbers link the zone to its owner: ownerId holds one of them, and the actors are
    // registered so that they can be found by it.
    player->SetNetworkID(7101);
    creature->SetNetworkID(7102);
    MapRegistry::RegisterGameActor(player);
    MapRegistry::RegisterGameActor(creature);
    auto* zone = new HeatZone();
    MapRegistry::RegisterVolatileMapObject(zone);
    for (const Case& c : cases) {
      zone->configuration = c.configuration;
      zone->ownerId = c.owner == PLAYER ? 7101 : c.owner == CREATURE ? 7102 : -1;
      // A new target for each case, because a temperature action requested earlier would still be
      // pending and count as a hit.
      TestCharacter* target = MakeTestCharacter();
      target->UseCreatureType(c.creatureType);
      // Type and team are set to agree: player types get team 1 and the others, the hostage type 4
      // included, team 0.
      SetProperty(Variant(int32_t(CreatureTypes::IsPlayer(c.creatureType) ? 1 : 0)), target, "TeamID");
      target->UseVolatileObjects(1.0f / 60.0f);
      // Being affected is read from the action that the walk over the volatile objects requests,
      // so no further frame is needed for the damage to show.
      const bool affected = target->GetRunner().IsRequested(Character::ACTION_TEMPERATURE);
      if (affected != c.affected)
        failures.push_back("owner " + std::to_string(c.owner) + ", creature type " + std::to_string(c.creatureType) +
                           ", configuration " + std::to_string(c.configuration) + (affected ? ": burnt" : ": spared"));
      Drop(target);
    }
    // Zone and actors all leave the registry before the first of them is deleted, so it does not
    // hold pointers to deleted objects.
    MapRegistry::UnregisterVolatileMapObject(zone);
    MapRegistry::UnregisterGameActor(player);
    MapRegistry::UnregisterGameActor(creature);
    zone->Delete();
    player->Delete();
    creature->Delete();
  });
  // An ASSERT that fails in the callback ends it early with an empty failure list, but is itself
  // recorded as a failure of the test; this line checks how the run ended.
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace CharacterTests
