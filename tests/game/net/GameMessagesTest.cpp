// The game messages' codec against hand-made bytes, and what it refuses.
#include "game/net/GameMessages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace GameMessagesTests {

using namespace GameMessages;
// A name other sources of a batch build also declare.
using GameMessages::CreatureAIState;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr float PI = 3.14159265f;

struct Case {
  const char* name;
  Bytes packed;
  Bytes expected;
};

Bytes With(uint8_t id, Bytes rest) {
  rest.insert(rest.begin(), id);
  return rest;
}

CharacterActions ActionsWithParam() {
  CharacterActions m;
  m.id = 1;
  m.mask = 0x5;
  m.params[2][0] = 0x3F800000;  // 1.0f
  return m;
}

CreatureAIState ThreeCreatures() {
  CreatureAIState ai;
  ai.entries.resize(3);
  CreatureEntry& point = ai.entries[0];
  point.id = 0x0102;
  point.x = -512.0f;
  point.z = 512.0f;
  point.mode = 9;
  point.hasTarget = true;
  point.pathValid = true;
  point.startCell = 0x00010203;
  point.endCell = 0x0003FFFF;
  point.targetX = 0.0f;
  point.targetZ = -512.0f;
  point.behaviour = -1;
  point.words = {0xDEADBEEF};
  CreatureEntry& actor = ai.entries[1];
  actor.id = 0x0304;
  actor.mode = 3;
  actor.hasTarget = true;
  actor.targetId = 0x0A0B;
  actor.targetX = 100.0f;  // not sent in an actor mode
  actor.behaviour = 2;
  CreatureEntry& none = ai.entries[2];
  none.id = 0x0506;
  none.x = -512.0f;
  none.mode = 10;
  none.targetId = 5;  // not sent without a target
  none.behaviour = 7;
  none.words = {1, 2};
  return ai;
}

std::vector<Case> Cases() {
  CharacterState still;
  still.id = 7;
  still.aim = -PI / 2;  // goes as 3pi/2
  still.x = -512.0f;
  still.z = 511.9f;
  CharacterState moving;
  moving.id = 1;
  moving.moving = true;
  moving.move = PI;
  CharacterDamage damage;
  damage.id = 5;
  damage.type = 2;
  damage.angle = 350;
  damage.amount = 10.0f;
  damage.health = 0.0f;
  CharacterHit hit;
  hit.id = 3;
  hit.direction = PI;
  hit.weapon = 7;
  hit.amount = 1.0f;
  hit.health = 50.0f;
  MapActorDamage actor;
  actor.id = 9;
  actor.amount = 5.0f;
  actor.x = 1.0f;
  actor.z = -2.0f;
  PickItem pick;
  pick.pickup = 4;
  pick.picker = 2;
  pick.item = 7;
  pick.slot = -1;
  GameEvent event;
  event.code = 11;
  event.first = 0x00010002;
  event.second = 3;
  MeshBullet stop;
  stop.kind = 1;
  stop.bullet = 0x08000001;
  stop.hit = 42;
  MeshBullet gone;
  gone.bullet = 0x08000001;
  GrantPowerUp grant;
  grant.index = 3;
  grant.mask = 5;
  ShowNotice notice;
  notice.text = "ok";
  notice.kind = 4;
  DropPickups drop;
  drop.box = 5603;
  drop.records = {{0x0102, 1, 0, 4.0f, -4.0f}, {0x0304, 7, 2, 0.0f, 1.0f}};
  DropPickups emptyDrop;
  emptyDrop.box = 0xFFFF;
  LobbyAddress lobby;
  lobby.host = 0x0100007F;  // 127.0.0.1 as it lies in memory
  lobby.port = 60034;
  CharacterState swapped;
  swapped.id = 9;
  swapped.aim = 1.0f;  // A7 20
  swapped.moving = true;
  swapped.move = 2.0f;    // A8 81
  swapped.x = -439.23f;  // Q12 0x123: low byte 0x23, then 0x1
  swapped.z = 175.17f;   // Q12 0xABC: low byte 0xBC, then 0xA
  return {
      {"117 still, Q12 ends, A7 of -pi/2", Pack(still), With(117, {0x00, 0x07, 0xBE, 0x00, 0x0F, 0xFF})},
      {"117 moving, Q12 at 0, A8 of pi", Pack(moving), With(117, {0x00, 0x01, 0x01, 0x80, 0x00, 0x80, 0x08})},
      {"117 Q12 low byte first", Pack(swapped), With(117, {0x00, 0x09, 0x29, 0x51, 0x23, 0x1B, 0xCA})},
      {"118 empty", Pack(CreatureAIState{}), With(118, {0, 0, 0, 0})},
      {"118 a point target with a path, an actor target, a point mode without a target",
       Pack(ThreeCreatures()),
       With(118, {0, 0, 0, 3,
                  // 0x0102 at Q12 0 and 4095, mode 9 with both flags, cells, target at Q12 2048
                  // and 0, behaviour -1, one word
                  0x01, 0x02, 0x00, 0x0F, 0xFF, 0xC0, 0, 0, 9, 0, 1, 2, 3, 0, 3, 0xFF, 0xFF, 0x00, 0x80,
                  0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 0xDE, 0xAD, 0xBE, 0xEF,
                  // 0x0304 at Q12 2048 and 2048, mode 3 with a target, actor 0x0A0B, behaviour 2, no words
                  0x03, 0x04, 0x00, 0x80, 0x08, 0x40, 0, 0, 3, 0x0A, 0x0B, 0, 0, 0, 2, 0, 0, 0, 0,
                  // 0x0506 at Q12 0 and 2048, mode 10 without a target, behaviour 7, two words
                  0x05, 0x06, 0x00, 0x00, 0x08, 0, 0, 0, 10, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2})},
      {"119 one parameter", Pack(ActionsWithParam()),
       With(119, {0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0x40, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0})},
      {"120", Pack(damage), With(120, {0, 5, 0, 2, 0x01, 0x5E, 0xFF, 0xFF, 0x41, 0x20, 0, 0, 0, 0, 0, 0})},
      {"121", Pack(hit), With(121, {0, 3, 0x80, 0, 0, 0, 7, 0x3F, 0x80, 0, 0, 0x42, 0x48, 0, 0})},
      {"122", Pack(actor),
       With(122, {0, 9, 0x40, 0xA0, 0, 0, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0})},
      {"126", Pack(event), With(126, {0, 0, 0, 11, 0, 0, 0, 3, 0, 1, 0, 2})},
      {"130", Pack(pick), With(130, {0, 4, 0, 2, 0, 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"132", Pack(notice), With(132, {0, 2, 'o', 'k', 0, 0, 0, 4})},
      {"134 health and a weapon, Q8 ends and 0", Pack(drop),
       With(134, {0x15, 0xE3, 2, 0x01, 0x02, 1, 0xFF, 0x00, 0x03, 0x04, 7, 2, 0x80, 0x9F})},
      {"134 none", Pack(emptyDrop), With(134, {0xFF, 0xFF, 0})},
      {"135", Pack(grant), With(135, {0, 0, 0, 3, 5})},
      {"138 stop", Pack(stop), With(138, {1, 0x08, 0, 0, 1, 0, 0, 0, 42})},
      {"138 destroy", Pack(gone), With(138, {0, 0x08, 0, 0, 1})},
      {"200", Pack(lobby), With(200, {0x80, 0xFF, 0xFF, 0xFE, 0xEA, 0x82})},
  };
}

}  // namespace

TEST(GameMessages, EncodeToTheHandMadeBytesAndEveryOneChecks) {
  // One kept message for all: each case is read into the room the last one left.
  Message kept;
  for (const Case& c : Cases()) {
    EXPECT_EQ(c.packed, c.expected) << c.name;
    const char* why = nullptr;
    EXPECT_TRUE(Check(c.expected.data(), c.expected.size(), &why)) << c.name << ": " << (why ? why : "");
    ASSERT_TRUE(Parse(c.expected.data(), c.expected.size(), &kept, &why)) << c.name << ": " << (why ? why : "");
    // The parsed form is the id's message, every field set: packed again it gives the same bytes.
    const Bytes again = std::visit(
        [](const auto& m) -> Bytes {
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, std::monostate>)
            return {};
          else
            return Pack(m);
        },
        kept);
    EXPECT_EQ(again, c.expected) << c.name;
  }
}

TEST(GameMessages, TruncatedAndOversizedMessagesAreRefused) {
  for (const Case& c : Cases()) {
    for (size_t size = 0; size < c.expected.size(); ++size) {
      const char* why = nullptr;
      EXPECT_FALSE(Check(c.expected.data(), size, &why)) << c.name << " cut to " << size;
      EXPECT_NE(why, nullptr);
      Message parsed;
      EXPECT_FALSE(Parse(c.expected.data(), size, &parsed, nullptr)) << c.name << " cut to " << size;
    }
    Bytes longer = c.expected;
    longer.push_back(0);
    EXPECT_FALSE(Check(longer.data(), longer.size(), nullptr)) << c.name << " with a byte more";
  }
}

TEST(GameMessages, DecodeGivesTheValuesBackWithinAStep) {
  CharacterState sent;
  sent.id = 0xBEEF;
  sent.aim = 2.0f;
  sent.moving = true;
  sent.move = -1.0f;
  sent.x = 100.3f;
  sent.z = -700.0f;  // clamped to the end
  CharacterState got;
  const Bytes bytes = Pack(sent);
  ASSERT_TRUE(Read(bytes.data(), bytes.size(), &got, nullptr));
  EXPECT_EQ(got.id, 0xBEEF);
  EXPECT_NEAR(got.aim, 2.0f, 2 * PI / 127);
  EXPECT_TRUE(got.moving);
  EXPECT_NEAR(got.move, 2 * PI - 1.0f, 2 * PI / 255);
  EXPECT_NEAR(got.x, 100.3f, 1024.0f / 4095);
  EXPECT_FLOAT_EQ(got.z, -512.0f);

  CreatureAIState ai;
  CreatureEntry e;
  e.id = 12;
  e.x = 3.0f;
  e.z = -4.0f;
  e.mode = 9;
  e.hasTarget = true;
  e.pathValid = true;
  e.startCell = 5 * 512 + 7;
  e.endCell = GRID_CELLS - 1;
  e.targetX = 10.0f;
  e.targetZ = 20.0f;
  e.behaviour = 4;
  e.words = {1, 2, 3};
  ai.entries = {e, CreatureEntry{}};
  ai.entries[1].mode = 2;
  ai.entries[1].hasTarget = true;
  ai.entries[1].targetId = 77;
  const Bytes aiBytes = Pack(ai);
  CreatureAIState aiGot;
  ASSERT_TRUE(Read(aiBytes.data(), aiBytes.size(), &aiGot, nullptr));
  ASSERT_EQ(aiGot.entries.size(), 2u);
  EXPECT_EQ(aiGot.entries[0].endCell, GRID_CELLS - 1);
  EXPECT_EQ(aiGot.entries[0].words, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_NEAR(aiGot.entries[0].targetZ, 20.0f, 0.25f);
  EXPECT_EQ(aiGot.entries[1].targetId, 77);
  EXPECT_EQ(aiGot.entries[1].behaviour, -1);

  BoardRow row;
  row.guid = 0x1122334455667788ull;
  row.host = 0x0100007F;
  row.port = 60020;
  row.name = "Ana";
  row.state = 2;
  row.score = 12.5f;
  row.platformId = 99;
  const Bytes rowBytes = Pack(row);
  BoardRow rowGot;
  ASSERT_TRUE(Read(rowBytes.data(), rowBytes.size(), &rowGot, nullptr));
  EXPECT_EQ(rowGot.guid, row.guid);
  EXPECT_EQ(rowGot.name, "Ana");
  EXPECT_EQ(rowGot.port, 60020);
  EXPECT_EQ(rowGot.platformId, 99u);
}

TEST(GameMessages, ValuesOutOfRangeAreRefused) {
  auto refused = [](const Bytes& bytes, const char* name) {
    const char* why = nullptr;
    EXPECT_FALSE(Check(bytes.data(), bytes.size(), &why)) << name;
    return why ? std::string(why) : std::string();
  };
  PickItem pick;
  pick.item = 15;
  refused(Pack(pick), "130 item 15");
  pick.item = 1;
  pick.slot = 3;
  refused(Pack(pick), "130 slot 3");
  SpawnCreature creature;
  creature.type = 36;
  refused(Pack(creature), "125 type 36");
  GrantPowerUp grant;
  grant.index = 12;
  refused(Pack(grant), "135 index 12");
  grant.index = 0;
  grant.mask = 0x10;
  refused(Pack(grant), "135 mask past the slots");
  SpawnPlayer player;
  player.slot = 4;
  refused(Pack(player), "124 slot 4");
  BoardRow row;
  row.state = 5;
  refused(Pack(row), "131 state 5");
  InitGame init;
  init.scene = "../../etc/passwd";
  refused(Pack(init), "127 scene with ..");
  init.scene = "a/b";
  refused(Pack(init), "127 scene with a slash");
  MapActorDamage actor;
  actor.amount = NAN;
  EXPECT_NE(refused(Pack(actor), "122 NaN").find("finite"), std::string::npos);
  CharacterDamage damage;
  damage.health = -1.0f;
  refused(Pack(damage), "120 health below zero");
  CharacterHit hit;
  hit.health = INFINITY;
  refused(Pack(hit), "121 infinite health");
  ChatText chat;
  chat.text = std::string(MAX_TEXT + 1, 'x');
  refused(Pack(chat), "116 too long");

  // Counts that promise more than the bytes hold.
  const Bytes ai = With(118, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
  EXPECT_NE(refused(ai, "118 count past the end").find("more entries"), std::string::npos);
  CreatureAIState one;
  one.entries.resize(1);
  Bytes words = Pack(one);
  words[words.size() - 1] = 0x7F;  // the word count's low byte
  refused(words, "118 word count past the end");
  CreatureEntry cell;
  cell.pathValid = true;
  cell.startCell = GRID_CELLS;
  one.entries = {cell};
  refused(Pack(one), "118 cell outside the grid");
  refused(With(133, {0, 0, 0, 3, 0, 1}), "133 count past the end");
  EXPECT_NE(refused(With(134, {0, 1, 200, 0, 2, 1, 0, 0}), "134 count past the end").find("more records"),
            std::string::npos);
  refused(With(134, {0, 1, 1, 0, 2, 15, 0, 0}), "134 item 15");
  refused(With(134, {0, 1, 1, 0, 2, 7, 17, 0, 0}), "134 weapon type past the list");
  refused(With(99, {}), "an unknown id");
  refused(With(128, {1, 2}), "id 128");
}

TEST(GameMessages, AnglesWrapBeforeTheyAreQuantised) {
  const struct {
    float angle;
    uint32_t bits;
    uint32_t k;
  } cases[] = {
      {0.0f, 7, 0}, {-PI / 2, 7, 95}, {2 * PI + 0.5f * PI, 8, 64}, {-2 * PI, 8, 0}, {PI, 8, 128}, {NAN, 8, 0},
  };
  for (const auto& c : cases) {
    BitStream stream;
    WriteAngle(stream, c.angle, c.bits);
    uint32_t k = 0;
    ASSERT_TRUE(stream.ReadBits(c.bits, &k));
    EXPECT_EQ(k, c.k) << c.angle << " in " << c.bits << " bits";
  }
}

TEST(GameMessages, EncodeIntoABufferAndReadIntoAKeptMessage) {
  CharacterState moving;
  moving.id = 9;
  moving.moving = true;
  moving.move = 1.0f;
  moving.x = 20.0f;
  CharacterState still;
  still.id = 4;
  // The caller's buffer gets Pack's bytes; one too small gets none.
  uint8_t buffer[16];
  const Bytes packed = Pack(moving);
  ASSERT_EQ(Encode(moving, buffer, sizeof buffer), packed.size());
  EXPECT_EQ(Bytes(buffer, buffer + packed.size()), packed);
  EXPECT_EQ(Encode(moving, buffer, packed.size() - 1), 0u);
  // A message read over an earlier one keeps nothing of it.
  CharacterState kept;
  ASSERT_TRUE(Read(packed.data(), packed.size(), &kept, nullptr));
  const Bytes stillBytes = Pack(still);
  ASSERT_TRUE(Read(stillBytes.data(), stillBytes.size(), &kept, nullptr));
  EXPECT_EQ(kept.id, 4);
  EXPECT_FALSE(kept.moving);
  EXPECT_EQ(kept.move, 0.0f);

  CreatureAIState two;
  two.entries.resize(2);
  two.entries[0].pathValid = true;
  two.entries[0].startCell = 5;
  two.entries[0].words = {1, 2, 3};
  CreatureAIState one;
  one.entries.resize(1);
  one.entries[0].words = {7};
  CreatureAIState ai;
  const Bytes twoBytes = Pack(two), oneBytes = Pack(one);
  ASSERT_TRUE(Read(twoBytes.data(), twoBytes.size(), &ai, nullptr));
  ASSERT_TRUE(Read(oneBytes.data(), oneBytes.size(), &ai, nullptr));
  ASSERT_EQ(ai.entries.size(), 1u);
  EXPECT_FALSE(ai.entries[0].pathValid);
  EXPECT_EQ(ai.entries[0].startCell, 0u);
  EXPECT_EQ(ai.entries[0].words, (std::vector<uint32_t>{7}));
}

}  // namespace GameMessagesTests
