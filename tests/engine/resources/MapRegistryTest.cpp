// The map's actor registry and the path grid's weights: lookups by network id
// through registration, removal, re-use and id changes; creatures killed by
// type; cell indices and weight steps at the grid's edges.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/MapCharacter.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/PathFinder.h"
#include "engine/resources/SceneFixture.h"
#include "support/MemoryFileAccess.h"

namespace CorvaneTest {
namespace {

using Corvane::GameActor;
using Corvane::MapRegistry;
using Corvane::PathFinder;

// An actor that is also a map character, so the registry can reach it through either base. It does
// no work of its own: a test sets the type and the cell, and the setters record what the registry
// or the path grid asked for, to be read back from the public fields.
class FakeCharacter : public GameActor, public Corvane::IMapCharacter {
  CV_CLASS(FakeCharacter, GameActor)
  CV_TYPE_NAME("FakeCharacter")
  CV_MASTER(FakeCharacter)

 public:
  // The actor and the character interface are two separate bases of this class, so the conversion
  // is done here, where the full type is known.
  IMapCharacter* AsMapCharacter() override { return this; }
  uint8_t GetCreatureType() const override { return m_uType; }
  int32_t GetCountedCell() const override { return m_iCell; }
  void SetCountedCell(int32_t cell) override { m_iCell = cell; }
  void SetKilled() override { m_bKilled = true; }
  void UnregisterFromAI() override { ++m_iAIRemovals; }
  // Bits are added to those already there. As m_uActions starts at 1, a character asked to die
  // ends with 1 plus ACTION_DIE, and one left alone still reads exactly 1.
  void RequestActions(uint64_t bits) override { m_uActions |= bits; }
  bool MoveOnPhysics(float, float, Corvane::Vector3*) override { return false; }
  Corvane::Vector3 GetOffset() const override { return Corvane::Vector3(); }

  uint8_t m_uType = 0;
  // -1 is also what WorldToCellIndex gives for a point off the grid, so a character starts out
  // counted in no cell.
  int32_t m_iCell = -1;
  bool m_bKilled = false;
  // A counter and not a flag, so that a second removal from the AI would show as 2.
  int32_t m_iAIRemovals = 0;
  uint64_t m_uActions = 1;
};

class MapRegistryTest : public SceneTest {
 protected:
  void RegisterMore(Corvane::Scene* master) override {
    Corvane::RegisterPlugin<GameActor>(master);
    Corvane::RegisterPlugin<FakeCharacter>(master);
  }
  // The order matters: the base class ends the scene first, and after that the registry must be
  // empty. Registry and grid are class-wide state that outlives a fixture, so an actor or a weight
  // left here would show up in the next test.
  void TearDown() override {
    SceneTest::TearDown();
    EXPECT_TRUE(MapRegistry::GetActors().empty()) << "an actor stayed listed after its scene ended";
    PathFinder::ClearGrid();
  }
  // Gives the actor its id before the next Frame. The actor joins the scene in that frame and is
  // filed under the id it has then, so callers must run Frame before they look it up.
  GameActor* AddActor(const char* name, int32_t id) {
    GameActor* actor = Add<GameActor>(name);
    actor->SetNetworkID(id);
    return actor;
  }
};

TEST_F(MapRegistryTest, ActorsFileThemselvesWhenTheyEnterAndLeaveTheScene) {
  GameActor* actor = AddActor("a", 7);
  EXPECT_EQ(MapRegistry::FindGameActor(7), nullptr) << "filed before it entered the scene";
  Frame();
  EXPECT_EQ(MapRegistry::FindGameActor(7), actor);
  m_pScene->RemoveObject(actor);
  // No frame runs between the removal and this lookup: the id has to be free as soon as
  // RemoveObject returns. The actor list is checked one frame later.
  EXPECT_EQ(MapRegistry::FindGameActor(7), nullptr);
  Frame();
  EXPECT_TRUE(MapRegistry::GetActors().empty());
}

TEST_F(MapRegistryTest, ADuplicatedIdIsLoggedAndTheNewerActorTakesIt) {
  GameActor* first = AddActor("first", 7);
  GameActor* second = AddActor("second", 7);
  Frame();
  EXPECT_EQ(m_Log.CountContaining("Duplicated network id 7 (first - second)", Corvane::LOG_FATAL_ERROR), 1u);
  EXPECT_EQ(MapRegistry::FindGameActor(7), second);
  // The list and the id lookup are separate: both actors stay listed although id 7 leads to the
  // second one alone.
  EXPECT_EQ(MapRegistry::GetActors().size(), 2u);
  // The newer one leaving gives the id back to the one still listed.
  m_pScene->RemoveObject(second);
  EXPECT_EQ(MapRegistry::FindGameActor(7), first);
  // The older one leaving takes nothing from a newer holder.
  GameActor* third = AddActor("third", 7);
  Frame();
  m_pScene->RemoveObject(first);
  // First still carries id 7 itself when it leaves. Its removal must therefore compare the filed
  // actor with itself before it clears the entry, or third could no longer be found.
  EXPECT_EQ(MapRegistry::FindGameActor(7), third);
}

TEST_F(MapRegistryTest, IdZeroIsListedButNeverFiled) {
  GameActor* actor = AddActor("zero", 0);
  Frame();
  EXPECT_EQ(MapRegistry::FindGameActor(0), nullptr);
  EXPECT_EQ(MapRegistry::GetActors().size(), 1u);
  // Registers by hand an actor that joining the scene has already listed; the list must not grow
  // to 2.
  MapRegistry::RegisterGameActor(actor);
  EXPECT_EQ(MapRegistry::GetActors().size(), 1u) << "registered twice, listed once";
}

TEST_F(MapRegistryTest, AWalkVisitsTheListedActorsInOrder) {
  GameActor* a = AddActor("a", 3);
  GameActor* b = AddActor("b", 4);
  GameActor* c = AddActor("c", 5);
  Frame();
  // No frame follows, so the walk below must already leave out the actor in the middle.
  m_pScene->RemoveObject(b);
  std::vector<GameActor*> seen;
  MapRegistry::ForEachActor([&](GameActor* actor) { seen.push_back(actor); });
  EXPECT_EQ(seen, (std::vector<GameActor*>{a, c}));
  EXPECT_EQ(seen, MapRegistry::GetActors()) << "the walk and the snapshot agree";
}

TEST_F(MapRegistryTest, LookupsFollowRemovalReuseAndIdChanges) {
  GameActor* a = AddActor("a", 3);
  GameActor* b = AddActor("b", 4);
  Frame();
  // One change and the actor expected under ids 3, 4 and 9 after it. The expectations are pointers
  // to the local variables, because c is still null when the table is built and gets its value in
  // the fourth step.
  struct Step {
    const char* what;
    std::function<void()> act;
    GameActor** at3;
    GameActor** at4;
    GameActor** at9;
  };
  GameActor* c = nullptr;
  // A null actor with an address, so that "nobody" can be pointed to like a, b and c.
  GameActor* none = nullptr;
  // The steps build on each other. Id 3 belongs to a, is vacated when a moves to 9, and goes to c
  // at the end; id 4 passes from b to nobody, then to c, then to nobody again. A stale entry from
  // an earlier step would fail in a later one.
  const Step steps[] = {
      {"start", [] {}, &a, &b, &none},
      {"a takes id 9", [&] { a->SetNetworkID(9); }, &none, &b, &a},
      {"b leaves", [&] { m_pScene->RemoveObject(b); }, &none, &none, &a},
      {"c comes with b's id", [&] {
         c = AddActor("c", 4);
         Frame();
       },
       &none, &c, &a},
      {"c takes id 3", [&] { c->SetNetworkID(3); }, &c, &none, &a},
  };
  for (const Step& step : steps) {
    // Must run before the expectations are read, since it may assign c.
    step.act();
    EXPECT_EQ(MapRegistry::FindGameActor(3), *step.at3) << step.what;
    EXPECT_EQ(MapRegistry::FindGameActor(4), *step.at4) << step.what;
    EXPECT_EQ(MapRegistry::FindGameActor(9), *step.at9) << step.what;
  }
}

// A host session whose next free id is a plain field, so that tests can preset it and see where
// setting and taking ids moves it.
class CountingSession : public INetworkSession {
 public:
  bool IsHost() const override { return true; }
  bool IsConnectedClient() const override { return false; }
  int32_t GetNextNetworkID() const override { return m_iNext; }
  void SetNextNetworkID(int32_t id) override { m_iNext = id; }
  int32_t m_iNext = 1;
};

TEST_F(MapRegistryTest, TakenIdsSkipThoseRegisteredActorsStillHold) {
  CountingSession session;
  // The session has to be in its slot before the actors get their ids, because SetNetworkID moves
  // the count of the installed session.
  Corvane::ServiceSlot<INetworkSession>::Set(&session);
  AddActor("one", 1);
  AddActor("two", 2);
  AddActor("five", 5);
  Frame();
  EXPECT_EQ(session.m_iNext, 6) << "ids set on actors move the next free id past them";
  // A level load starts the count again while these actors stay registered.
  session.SetNextNetworkID(0);
  // From 0 the count passes the held ids 1 and 2 and gives 3, then 4; 5 is held, so 6 and 7
  // follow. Id 0 is not handed out either, as it stands for an actor that is not filed.
  const int32_t expected[] = {3, 4, 6, 7};
  for (int32_t id : expected) {
    const int32_t taken = TakeNetworkID();
    EXPECT_EQ(taken, id);
    EXPECT_EQ(MapRegistry::FindGameActor(taken), nullptr) << "id " << taken << " is held already";
    AddActor("spawned", taken);
    // Files the new actor under its id, so the next TakeNetworkID sees that id as held.
    Frame();
  }
  EXPECT_EQ(session.m_iNext, 8);
  EXPECT_EQ(m_Log.CountContaining("Duplicated network id", Corvane::LOG_FATAL_ERROR), 0u);
  // The session is a local variable, so the slot must let go of it before the test returns.
  Corvane::ServiceSlot<INetworkSession>::Clear(&session);
}

TEST_F(MapRegistryTest, IdsNearTheLargestOneNeverMakeLaterIdsNegative) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t held;                // the id an actor of the level holds
    int32_t next;                // the next free id before it is read
    std::vector<int32_t> taken;  // the ids handed out after it
  };
  // Holding the largest id leaves no next one, so the count restarts at 1. With the largest but
  // one held, the largest is still given out and 1 follows. In the last case the held id 1 does
  // not pull the count back from the top; after the wrap 1 is skipped and 2 comes next.
  const Case cases[] = {
      {kMax, 1, {1, 2}},
      {kMax - 1, 1, {kMax, 1, 2}},
      {kMax - 2, 1, {kMax - 1, kMax, 1}},
      // A count that reached the top goes round, past the held id.
      {1, kMax, {kMax, 2, 3}},
  };
  for (const Case& k : cases) {
    CountingSession session;
    // Preset before the actor gets its id, so that SetNetworkID works on this count.
    session.m_iNext = k.next;
    Corvane::ServiceSlot<INetworkSession>::Set(&session);
    GameActor* held = AddActor("held", k.held);
    Frame();
    for (int32_t expected : k.taken) {
      const int32_t taken = TakeNetworkID();
      EXPECT_EQ(taken, expected) << "held " << k.held;
      // The count is checked after each take as well as the id, since an overflow would show there
      // first, one call before a negative id is handed out.
      EXPECT_GT(session.m_iNext, 0) << "held " << k.held;
    }
    Corvane::ServiceSlot<INetworkSession>::Clear(&session);
    // The held actor must be gone before the next case. The first one holds the largest id, which
    // is the first id the second case expects to be given.
    m_pScene->RemoveObject(held);
    Frame();
  }
}

TEST_F(MapRegistryTest, KillingAllCreaturesSparesPlayersAndTypeFour) {
  const uint8_t types[] = {0, 3, 4, 5, 36};
  // Entry by entry the outcome for the types above: 0, 3 and 4 are spared, 5 and 36 die.
  const bool killed[] = {false, false, false, true, true};
  std::vector<FakeCharacter*> characters;
  for (uint8_t type : types) {
    FakeCharacter* character = Add<FakeCharacter>(("c" + std::to_string(type)).c_str());
    character->m_uType = type;
    characters.push_back(character);
  }
  // KillAllCreatures works on registered actors, so the characters have to join the scene first.
  Frame();
  MapRegistry::KillAllCreatures();
  for (size_t i = 0; i < characters.size(); ++i) {
    EXPECT_EQ(characters[i]->m_bKilled, killed[i]) << int(types[i]);
    EXPECT_EQ(characters[i]->m_iAIRemovals, killed[i] ? 1 : 0) << int(types[i]);
    // A spared character must show no trace at all: not killed, not removed from the AI, and its
    // action bits unchanged.
    EXPECT_EQ(characters[i]->m_uActions, killed[i] ? (1u | Corvane::IMapCharacter::ACTION_DIE) : 1u) << int(types[i]);
  }
}

TEST_F(MapRegistryTest, ACharacterLeavingTakesItsWeightOutOfItsCell) {
  // The weight is the current map's "CharGridWeight" (14 by default).
  Add<Corvane::Map>("Map");
  FakeCharacter* character = Add<FakeCharacter>("walker");
  Frame();
  const int32_t cell = PathFinder::WorldToCellIndex(0.0f, 0.0f);
  PathFinder::SetCell(cell, 5);
  // Puts in the weight of two characters, 28. One leaves and takes its 14, so 14 must remain.
  PathFinder::AddCellWeight(14 + 14, cell);
  // Marks the character as counted in this cell. Its removal subtracts from the stored cell, so
  // the position of the actor plays no part.
  character->m_iCell = cell;
  m_pScene->RemoveObject(character);
  EXPECT_EQ(PathFinder::GetCellWeight(cell), 14) << "the other character's weight stays";
  EXPECT_EQ(PathFinder::GetCell(cell), 5) << "the file's byte is never touched";
  PathFinder::ClearGrid();
  EXPECT_EQ(Corvane::Map::FindGameActor(0), nullptr) << "the registry is the map's class-wide service";
}

TEST(PathGrid, CellsOfWorldPoints) {
  // The transform is shared by the whole process, so it is set here and not taken as found. With
  // factors of 1 a cell is one world unit wide and the origin lies at column 256, row 256.
  PathFinder::SetWorldTransform(1.0f, 1.0f);
  struct Case {
    float x, z;
    int32_t index;
  };
  // The index is row * 512 + column, with z choosing the row. At x = 255.9 the column is 511, the
  // last one; at 256 it would be 512, which is column 0 of the next row, hence -1. 1e30 does not
  // fit an integer, so it has to be refused before it is converted.
  const Case cases[] = {
      {0.0f, 0.0f, 256 * 512 + 256},
      {-256.0f, -256.0f, 0},
      {255.9f, 255.9f, 511 * 512 + 511},
      {-256.5f, 0.0f, 256 * 512 + 0},  // truncated towards zero
      {256.0f, 0.0f, -1},              // would wrap into the next row
      {0.0f, 256.0f, -1},
      {-258.0f, 0.0f, -1},
      {1e30f, 0.0f, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(PathFinder::WorldToCellIndex(c.x, c.z), c.index) << c.x << ", " << c.z;
}

TEST(PathGrid, CharacterWeightsRaiseOpenCellsAndLeaveTheBytes) {
  // Weights are kept apart from the file's bytes: open cells cost more while
  // characters stand in them, blocked cells cost 1000 whatever stands there,
  // and every cell is its byte again when they have left.
  struct Case {
    uint8_t byte;
    int32_t characters;
    float cost;
  };
  // An open cell costs its byte plus 14 for each character: 0x10 is 16, and 16 + 14 = 30; 0x7F is
  // 127, and 127 + 20 * 14 = 407. From 0x80 upwards the cell is blocked and the sum no longer
  // counts.
  const Case cases[] = {
      {0x00, 0, 0.0f}, {0x00, 2, 28.0f}, {0x10, 1, 30.0f}, {0x7F, 20, 407.0f},
      {0x80, 0, 1000.0f}, {0x80, 3, 1000.0f}, {0x85, 1, 1000.0f},
  };
  // All cases share one cell, so each has to take out as much weight as it put in, or the next one
  // starts too high.
  const int32_t cell = 1000;
  for (const Case& c : cases) {
    PathFinder::SetCell(cell, c.byte);
    for (int32_t i = 0; i < c.characters; ++i) PathFinder::AddCellWeight(14, cell);
    EXPECT_EQ(PathFinder::GetCellCost(cell), c.cost) << int(c.byte) << " with " << c.characters;
    for (int32_t i = 0; i < c.characters; ++i) PathFinder::AddCellWeight(-14, cell);
    EXPECT_EQ(PathFinder::GetCell(cell), c.byte);
    EXPECT_EQ(PathFinder::GetCellWeight(cell), 0);
  }
  EXPECT_EQ(PathFinder::AddCellWeight(-14, cell), 0) << "never below 0";
  // CELL_COUNT is the first index past the end, and -1 is the result for a point off the grid.
  // Both must be ignored, so a caller may pass on the result of WorldToCellIndex unchecked.
  EXPECT_EQ(PathFinder::AddCellWeight(14, PathFinder::CELL_COUNT), 0);
  EXPECT_EQ(PathFinder::AddCellWeight(14, -1), 0);
  PathFinder::AddCellWeight(14, cell);
  PathFinder::ClearGrid();
  EXPECT_EQ(PathFinder::GetCellWeight(cell), 0) << "a new grid starts without weights";
}

TEST(PathGrid, NavigationMapsOfTheExactSizeOnly) {
  Corvane::Test::MemoryFileAccess files;
  files.Put("navmaps/level.bin", std::string(PathFinder::CELL_COUNT, '\x80'));
  // One byte short of a full grid, the closest size that must be refused.
  files.Put("navmaps/short.bin", std::string(PathFinder::CELL_COUNT - 1, '\x80'));
  Corvane::SetFileAccess(&files);
  EXPECT_TRUE(PathFinder::LoadNavMap("level"));
  EXPECT_EQ(PathFinder::GetCell(12345), 0x80);
  EXPECT_FALSE(PathFinder::LoadNavMap("short"));
  // The cell held 0x80 from the load before, so reading 0 shows that the failed load cleared the
  // old grid and did not keep it.
  EXPECT_EQ(PathFinder::GetCell(12345), 0) << "a refused file leaves the grid clear";
  EXPECT_FALSE(PathFinder::LoadNavMap("missing"));
  // The file access is a local object and must be taken out before it goes out of scope.
  Corvane::SetFileAccess(nullptr);
}

}  // namespace
}  // namespace CorvaneTest
