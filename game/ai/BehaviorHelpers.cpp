/*
 * Builds the ground-plane picture of a character and its target that a behaviour works from in a
 * frame, and wraps the queries and requests made of that character. Look comes first: it fills the
 * View that Face and Aware then read. Action requests go through the character's runner as 32-bit
 * words. A missing character, weapon or spawner yields a neutral result such as 0, false, null or
 * -1. Nothing is kept here between calls.
 */
#include "game/ai/BehaviorHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Scriptable.h"
#include "engine/resources/GameActor.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionsManager.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

using namespace Corvane;

namespace AIBehavior {

bool Look(AIController* c, View* v) {
  *v = View();
  Character* ch = c ? c->GetCharacter() : nullptr;
  if (!ch) return false;
  v->pCharacter = ch;
  v->px = ch->GetPos().x;
  v->pz = ch->GetPos().z;
  v->fx = ch->GetForward().x;
  // The forward vector is two-dimensional: its y is z on the ground plane.
  v->fz = ch->GetForward().y;
  v->pEntry = c->GetTarget().GetCurrent();
  // Without an entry Look still returns true and d2 stays 0, which Aware takes as near. Callers
  // therefore test pEntry before they use the distance.
  if (v->pEntry) {
    v->pActor = v->pEntry->Get();
    v->pEntry->GetLastPosition(&v->tx, &v->tz);
    v->dx = v->tx - v->px;
    v->dz = v->tz - v->pz;
    v->d2 = v->dx * v->dx + v->dz * v->dz;
    v->along = v->fx * v->dx + v->fz * v->dz;
    // With f = (0, 1) and d = (3, 4), along is 4 and lateral is 3. The sign of lateral tells the
    // side.
    v->lateral = v->fz * v->dx - v->fx * v->dz;
  }
  return true;
}

void Face(AIController* c, const View& v, float x, float z) { c->SetFacing(x - v.px, z - v.pz); }

void MoveTo(AIController* c, float x, float z) { c->MoveTowards(x, z, 0.2f); }

uint32_t FloatBits(float value) {
  uint32_t bits;
  // Keeps the float's representation, since action parameters are 32-bit words; a cast would
  // convert the value instead.
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

void RequestWithHeading(Character* character, int32_t id, uint32_t second) {
  if (!character) return;
  const uint32_t params[2] = {FloatBits(character->GetHeading()), second};
  character->GetRunner().RequestAction(id, params);
}

namespace {

Weapon* HeldDefinition(Character* character) {
  PluginNode* held = character ? character->GetWeapon() : nullptr;
  if (!held) return nullptr;
  // The held node is either an instance, which leads to its definition, or the definition itself.
  if (WeaponInstance* instance = ptr_cast<WeaponInstance>(held)) return instance->GetWeapon();
  return ptr_cast<Weapon>(held);
}

}  // namespace

bool HasWeapon(Character* character) { return character && character->GetWeapon(); }

int32_t WeaponNetworkId(Character* character) {
  if (Weapon* weapon = HeldDefinition(character)) return weapon->GetNetworkID();
  // A held node that gives no definition is asked for its "NetworkID" property, which yields 0
  // when it has none.
  return character && character->GetWeapon() ? int32_t(FloatProperty(character->GetWeapon(), "NetworkID")) : 0;
}

float WeaponShotRange(Character* character) {
  PluginNode* held = character ? character->GetWeapon() : nullptr;
  if (WeaponInstance* instance = ptr_cast<WeaponInstance>(held)) return instance->GetShotRange();
  return 0.0f;
}

float WeaponRange(Character* character) {
  Weapon* weapon = HeldDefinition(character);
  return weapon ? weapon->GetRange() : 0.0f;
}

bool ActionParam(Character* character, int32_t id, int32_t k, float* value) {
  *value = 0.0f;
  Actions::ActionsManager* actions = Actions::ActionsManager::Get();
  // The range test on k guards the index into Params below.
  if (!character || !actions || k < 0 || k >= Actions::ActionData::PARAMS) return false;
  Actions::ActionData* data = actions->GetActionData(character->GetCreatureTypeValue(), id);
  if (!data) return false;
  *value = data->Params[k];
  return true;
}

float FloatProperty(const Scriptable* object, const char* name) {
  if (!object) return 0.0f;
  const PropertyInfo* info = object->FindProperty(name);
  return info ? ReadProperty(*info, object, 0).ToFloat() : 0.0f;
}

int32_t Id8(Character* character) {
  const int32_t id = character ? character->GetNetworkID() : 0;
  // The remainder keeps the sign of the id, so 8 is added: -3 gives -3, then 5.
  return ((id % 8) + 8) % 8;
}

uint64_t MatchClock() {
  Game* game = Game::Get();
  return game ? game->GetPlayMicroseconds() : 0;
}

float ReachSq(Character* character, float r) {
  const float half = character ? character->GetCharSize().x * 0.5f + 0.2f : 0.2f;
  // The character's own size sets the floor. With a width of 1, r = 2 gives 1.8 (squared 3.24),
  // while r = 0.5 gives 0.7 (squared 0.49).
  const float reach = std::max(half, r - 0.2f);
  return reach * reach;
}

bool Aware(AIController* c, const View& v) {
  return v.d2 < ReachSq(v.pCharacter, c->GetAwarenessRadius());
}

GameActor* Spawner(Character* character) {
  ICreatureSpawner* link = character ? character->GetSpawnerLink() : nullptr;
  return link ? link->AsActor() : nullptr;
}

int32_t SpawnerDistribution(Character* character) {
  ICreatureSpawner* link = character ? character->GetSpawnerLink() : nullptr;
  return link ? link->GetDistributionType() : -1;
}

int32_t SpawnerArea(Character* character, float* radius, float* area) {
  *radius = *area = 0.0f;
  GameActor* spawner = Spawner(character);
  if (!spawner) return -1;
  const int32_t type = SpawnerDistribution(character);
  const char* needed = type == 0 ? "SpawnRadius" : type == 1 ? "AreaSize" : nullptr;
  // A missing property would read as 0 and make the leash 0; -1 sends LeashRadius to its default
  // instead.
  if (needed && !spawner->FindProperty(needed)) return -1;
  *radius = FloatProperty(spawner, "SpawnRadius");
  *area = FloatProperty(spawner, "AreaSize");
  return type;
}

float ArrivalRadius(Character* character) {
  // Widths up to 1.2 give 0.8; a width of 2 gives 1.2.
  return std::max(0.8f, character ? character->GetCharSize().x * 0.5f + 0.2f : 0.2f);
}

}  // namespace AIBehavior
