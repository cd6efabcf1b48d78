// The points players earn from the damage they deal and the kills they make.
#include <cmath>
#include <cstdio>

#include "engine/foundation/Variant.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"

using namespace Corvane;

namespace {

// A script value as a float; what is missing or no number counts as 0.
float NumberOf(const Variant& value) {
  if (value.GetType() != PT_FLOAT && value.GetType() != PT_INT) return 0.0f;
  const float f = value.ToFloat();
  return std::isfinite(f) ? f : 0.0f;
}

float ScriptValue(const char* expression) {
  ScriptManager* scripts = ScriptManager::Get();
  Variant value;
  if (!scripts || !scripts->Evaluate(value, expression, nullptr)) return 0.0f;
  return NumberOf(value);
}

// EnemyScoreTable[index], read without compiling a text on every hit; a table
// of another kind (one with an __index, say) is still evaluated as a script.
float EnemyScore(int32_t index) {
  ScriptManager* scripts = ScriptManager::Get();
  Variant value;
  if (scripts && scripts->GetGlobalElement("EnemyScoreTable", index, value)) return NumberOf(value);
  char text[48];
  std::snprintf(text, sizeof(text), "EnemyScoreTable[%i]", index);
  return ScriptValue(text);
}

// The slot of the local player's own character, or null. known: the slot's
// character when the caller has it already.
PlayerSlot* LocalSlot(Game* game, int32_t index, const GameActor* known = nullptr) {
  PlayerSlot& slot = game->GetSlot(index);
  const GameActor* character = known ? known : dynamic_cast<GameActor*>(slot.GetCharacter());
  return character && character->GetNetworkID() == game->GetLocalPlayerId() ? &slot : nullptr;
}

}  // namespace

float Character::GetHitScoreValue() {
  if (m_iHitScoreType != m_iCreatureType) {
    m_fHitScoreValue = EnemyScore(m_iCreatureType + 1);
    m_iHitScoreType = m_iCreatureType;
  }
  return m_fHitScoreValue;
}

void Character::AddHitScore(Character* victim, int32_t slot, float amount) {
  Game* game = Game::Get();
  if (slot < 0 || slot >= Game::SLOT_COUNT || !victim || !game) return;
  const float points = victim->GetHitScoreValue();
  // The hit in hand found the slot's character already.
  const KnownAttacker* known = KnownAttacker::Current();
  const bool inSlot = known && known->iSlot == slot && game->GetSlot(slot).GetCharacter() == known->pAttacker;
  if (PlayerSlot* local = LocalSlot(game, slot, inSlot ? known->pAttacker : nullptr))
    local->iScore += static_cast<int32_t>(points * amount);
}

void Character::FinalBlow(Character* victim, int32_t creatureType, int32_t damageKind) {
  Game* game = Game::Get();
  if (!victim || !game) return;
  const float factor = ScriptValue("FinalBlowPointsFactor");
  const int32_t index = game->GetLocalSlotIndex();
  game->GetSlot(index).AddKill();
  if (PlayerSlot* local = LocalSlot(game, index))
    local->iScore += static_cast<int32_t>(victim->GetMaxHealth() * factor);
  const float heat = victim->GetBodyHeat();
  const bool burned = heat >= 0.0f && heat > 1.1f * victim->GetMaxBodyHeat();
  if (ICharacterNetwork* network = GetCharacterNetwork()) network->AddKill(creatureType, damageKind, burned);
}
