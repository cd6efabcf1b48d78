// The game's messages between peers: one codec for ids 116 to 138 and 200.
// Each message is the id byte, then its fields as bits, most significant bit
// first, integers big-endian, floats as their u32 pattern; Qn, An, str, addr
// and raw8 as the helpers below write them. Reading checks the id, every
// count, index and string against the bits there are, floats for being
// finite, and that nothing follows the last field but the last byte's padding;
// a message that fails any of them is refused with the reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/foundation/BitStream.h"
#include "game/mapobjects/DropRecords.h"

namespace GameMessages {

enum : uint8_t {
  ID_CHAT_TEXT = 116,
  ID_CHARACTER_STATE = 117,
  ID_CREATURE_AI_STATE = 118,
  ID_CHARACTER_ACTIONS = 119,
  ID_CHARACTER_DAMAGE = 120,
  ID_CHARACTER_HIT = 121,
  ID_MAP_ACTOR_DAMAGE = 122,
  ID_PLAYER_BOARD_VALUE = 123,
  ID_SPAWN_PLAYER = 124,
  ID_SPAWN_CREATURE = 125,
  ID_GAME_EVENT = 126,
  ID_INIT_GAME = 127,
  ID_PICK_ITEM = 130,
  ID_PLAYER_BOARD_ROW = 131,
  ID_SHOW_NOTICE = 132,
  ID_ACTIVE_OBJECTIVES = 133,
  ID_DROP_PICKUPS = 134,
  ID_GRANT_POWER_UP = 135,
  ID_SPAWN_PICKUP = 136,
  ID_GAMEPLAY_EFFECT = 137,
  ID_DESTROY_MESH_BULLET = 138,
  ID_LOBBY_ADDRESS = 200,
};

// The game's message ids (116-127, 130-138).
bool IsGameMessage(uint8_t id);
// 117 and 118 go unreliable sequenced; every other message reliable ordered.
bool IsUnreliable(uint8_t id);

// Bounds of what a message may carry.
constexpr size_t MAX_TEXT = 1024;       // chat and notice texts
constexpr size_t MAX_NAME = 64;         // board names and scene names
constexpr float WORLD_EXTENT = 512.0f;  // quantised positions span [-512, 512]
constexpr uint32_t GRID_CELLS = 512u * 512u;
constexpr int32_t MAX_ACTION_PARAM_ID = 50;
constexpr uint32_t CREATURE_TYPES = 36;
constexpr uint32_t MAX_ITEM_TYPE = 14;
constexpr uint32_t POWER_UPS = 12;

// Field helpers.
void WriteAngle(BitStream& stream, float radians, uint32_t bits);
bool ReadAngle(BitStream& stream, uint32_t bits, float* radians);
void WritePosition(BitStream& stream, float value);  // Q12[-512, 512]
bool ReadPosition(BitStream& stream, float* value);
void WriteString(BitStream& stream, const std::string& text);
bool ReadString(BitStream& stream, size_t max, std::string* text);
void WriteAddress(BitStream& stream, uint32_t host, uint16_t port);
bool ReadAddress(BitStream& stream, uint32_t* host, uint16_t* port);

struct ChatText {
  std::string text;
};
struct CharacterState {
  uint16_t id = 0;
  float aim = 0.0f;  // radians
  bool moving = false;
  float move = 0.0f;  // radians, only when moving
  float x = 0.0f, z = 0.0f;
};
struct CreatureEntry {
  uint16_t id = 0;
  float x = 0.0f, z = 0.0f;
  uint32_t mode = 0;  // the target mode, 30 bits
  bool hasTarget = false;
  bool pathValid = false;
  uint32_t startCell = 0, endCell = 0;
  uint16_t targetId = 0;               // modes 1..8
  float targetX = 0.0f, targetZ = 0.0f;  // modes 9 and 10
  int32_t behaviour = -1;
  std::vector<uint32_t> words;  // in the order the behaviour wrote them
};
struct CreatureAIState {
  std::vector<CreatureEntry> entries;
};
struct CharacterActions {
  uint16_t id = 0;
  uint64_t mask = 0;
  // The parameter pair of each id 0..50 of the mask (zero: none sent).
  uint32_t params[MAX_ACTION_PARAM_ID + 1][2] = {};
};
struct CharacterDamage {
  uint16_t id = 0;
  uint16_t type = 0;
  uint16_t angle = 0;  // degrees
  uint16_t weapon = 0xFFFF;
  float amount = 0.0f;
  float health = 0.0f;
};
struct CharacterHit {
  uint16_t id = 0;
  float direction = 0.0f;  // radians
  uint32_t weapon = 0;
  float amount = 0.0f;
  float health = 0.0f;
};
struct MapActorDamage {
  uint16_t id = 0;
  float amount = 0.0f;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  float force = 0.0f;
};
struct BoardValue {
  uint16_t character = 0;
  uint32_t index = 0;  // 0 score, 1 kills, 2 ultra charge
  float value = 0.0f;
};
struct SpawnPlayer {
  uint32_t networkId = 0;
  uint64_t guid = 0;
  uint8_t character = 0, team = 0, variation = 0;
  float x = 0.0f, y = 0.0f, z = 0.0f;
  uint32_t lives = 0;
  uint32_t slot = 0;
};
struct SpawnCreature {
  uint16_t id = 0;
  uint32_t turret = 0;
  uint32_t type = 0;
  float x = 0.0f, z = 0.0f, yaw = 0.0f;
};
struct GameEvent {
  uint32_t code = 0;
  uint32_t first = 0, second = 0;  // the u64's low and high halves
};
struct InitGame {
  uint32_t map = 0;
  std::string scene;
};
struct PickItem {
  uint16_t pickup = 0;
  uint16_t picker = 0;
  uint32_t item = 0;
  int32_t slot = -1;
};
struct BoardRow {
  uint64_t guid = 0;
  uint32_t host = 0;
  uint16_t port = 0;
  std::string name;
  uint32_t state = 0;
  uint8_t character = 0, team = 0, variation = 0;
  float score = 0.0f;
  uint64_t platformId = 0;
};
struct ShowNotice {
  std::string text;
  uint32_t kind = 0;
};
struct ActiveObjectives {
  std::vector<uint16_t> ids;
};
struct DropPickups {
  uint16_t box = 0;
  std::vector<DropRecord> records;
};
struct GrantPowerUp {
  uint32_t index = 0;
  uint8_t mask = 0;
};
struct SpawnPickup {
  uint16_t id = 0;
  uint32_t item = 0;
  uint32_t sub = 0;
  uint32_t amount = 0;
  float x = 0.0f, z = 0.0f;
};
struct GameplayEffect {
  uint32_t weapon = 0;
  uint32_t owner = 0;
  float lifetime = 0.0f;
  float x = 0.0f, z = 0.0f;
};
struct MeshBullet {
  uint8_t kind = 0;
  uint32_t bullet = 0;
  uint32_t hit = 0;  // kind 1 only
};
struct LobbyAddress {
  uint32_t host = 0;
  uint16_t port = 0;
};

// Whole messages, the id byte first. Encode writes into the caller's buffer
// and gives the bytes written, 0 when they do not fit; it allocates nothing
// (only 134's records go through a stream of their own). Read decodes from the
// bytes in place into out, setting every field and reusing the room its
// containers have; on a refusal out holds what was read before it. A null out
// only checks (into a scratch message of the thread).
#define GAME_MESSAGE(Type)                                                   \
  size_t Encode(const Type& message, uint8_t* out, size_t capacity);         \
  std::vector<uint8_t> Pack(const Type& message);                            \
  void WriteFields(BitStream& stream, const Type& message);                  \
  bool Read(const uint8_t* bytes, size_t size, Type* out, const char** why);
GAME_MESSAGE(ChatText)
GAME_MESSAGE(CharacterState)
GAME_MESSAGE(CreatureAIState)
GAME_MESSAGE(CharacterActions)
GAME_MESSAGE(CharacterDamage)
GAME_MESSAGE(CharacterHit)
GAME_MESSAGE(MapActorDamage)
GAME_MESSAGE(BoardValue)
GAME_MESSAGE(SpawnPlayer)
GAME_MESSAGE(SpawnCreature)
GAME_MESSAGE(GameEvent)
GAME_MESSAGE(InitGame)
GAME_MESSAGE(PickItem)
GAME_MESSAGE(BoardRow)
GAME_MESSAGE(ShowNotice)
GAME_MESSAGE(ActiveObjectives)
GAME_MESSAGE(DropPickups)
GAME_MESSAGE(GrantPowerUp)
GAME_MESSAGE(SpawnPickup)
GAME_MESSAGE(GameplayEffect)
GAME_MESSAGE(MeshBullet)
GAME_MESSAGE(LobbyAddress)
#undef GAME_MESSAGE

// Any one message, as Parse leaves it.
using Message = std::variant<std::monostate, ChatText, CharacterState, CreatureAIState, CharacterActions,
                             CharacterDamage, CharacterHit, MapActorDamage, BoardValue, SpawnPlayer, SpawnCreature,
                             GameEvent, InitGame, PickItem, BoardRow, ShowNotice, ActiveObjectives, DropPickups,
                             GrantPowerUp, SpawnPickup, GameplayEffect, MeshBullet, LobbyAddress>;

// Reads any message by its id byte. False with the reason for an unknown id
// or a message refused by its reader.
bool Check(const uint8_t* bytes, size_t size, const char** why);
// The same, keeping what was read in out as the id byte's type; a message
// of that type already there lends its room. On a refusal out holds what was
// read before it.
bool Parse(const uint8_t* bytes, size_t size, Message* out, const char** why);

}  // namespace GameMessages
