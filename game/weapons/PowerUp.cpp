/*
 * Holds the table of power-up types and runs timed power-ups on players. LoadPowerUps fills
 * s_aTable, which grants and factor queries read by type index, so it has to be loaded before
 * power-ups are granted. A Powerapeable records what is running twice, as a list with the time
 * left and as a bit mask, and its methods change both together. Characters that are not
 * Powerapeable themselves borrow an object kept for their game slot, handed out by Of and aged by
 * UpdatePlayers.
 */
#include "game/weapons/PowerUp.h"

#include <cstdio>

#include "engine/foundation/Log.h"
#include "engine/foundation/PluginNode.h"
#include "game/app/Game.h"
#include "engine/foundation/Variant.h"

using namespace Corvane;

const char* const PowerUp::TYPE_NAMES[] = {"RATE_OF_FIRE_UP", "ACCURACY_UP",       "WEAPON_DAMAGE_UP", "MELEE_DAMAGE_UP",
                                           "REPEL_AMMO",      "SPEED_UP",          "AIMING_SPEED_UP",  "REVENGE_EXPLOSION",
                                           "ARMOR",           "REGENERATION_UP",   "SCORE_UP",         "ULTRA_CHARGE_UP",
                                           nullptr};

namespace {

PowerUpRecord s_aTable[PowerUp::TYPE_COUNT];

std::string Key(int32_t n) { return std::to_string(n); }

const Variant* Field(const Struct& entry, int32_t n) { return entry.GetField(Key(n)); }

}  // namespace

void PowerUp::ResetTable() {
  for (PowerUpRecord& row : s_aTable) row = PowerUpRecord();
}

const PowerUpRecord& PowerUp::GetRow(int32_t type) {
  static const PowerUpRecord none;
  return IsValidType(type) ? s_aTable[type] : none;
}

void PowerUp::LoadPowerUps(const Struct& table) {
  for (int32_t i = 1; i <= TYPE_COUNT; ++i) {
    const Variant* value = table.GetField(Key(i));
    // Keys count from 1 and rows from 0, so entry "1" fills s_aTable[0]. The first missing key
    // ends the load, and rows after it keep what they held.
    if (!value) break;
    const Struct entry = value->ToStruct();
    PowerUpRecord row;
    if (const Variant* v = Field(entry, 1)) row.sName = v->ToStdString();
    if (const Variant* v = Field(entry, 2)) row.iEffectCode = v->ToInt();
    if (const Variant* v = Field(entry, 3)) row.fFactor = v->ToFloat();
    if (const Variant* v = Field(entry, 4)) row.fDuration = v->ToFloat();
    if (const Variant* v = Field(entry, 5)) row.fValue = v->ToFloat();
    if (const Variant* v = Field(entry, 6)) row.sStartEffect = v->ToStdString();
    if (const Variant* v = Field(entry, 7)) row.sSecondEffect = v->ToStdString();
    // From field 8 on, effects and bones come in pairs (8 with 9, 10 with 11). An effect without
    // its bone ends the list, which keeps both vectors the same length.
    for (int32_t k = 8;; k += 2) {
      const Variant* effect = Field(entry, k);
      const Variant* bone = Field(entry, k + 1);
      if (!effect || !bone) break;
      row.aAttachedEffects.push_back(effect->ToStdString());
      row.aAttachBones.push_back(bone->ToStdString());
    }
    s_aTable[i - 1] = std::move(row);
  }
}

bool PowerUp::OnGrantPowerUp(int32_t type, uint8_t playerMask, Powerapeable* const players[4]) {
  if (!IsValidType(type)) {
    CV_LOG(LOG_ERROR, "PowerUp::OnGrantPowerUp(57)->ERROR: %s", "power-up type %d is not 0..11", type);
    return false;
  }
  for (int32_t n = 0; n < 4; ++n) {
    // Bit n of the mask selects players[n]: a mask of 5 reaches players 0 and 2.
    if (!(playerMask & (1u << n)) || !players || !players[n]) continue;
    // AddPowerUp refuses a type that is still running, so clearing first is what lets a repeated
    // grant restart its timer.
    players[n]->ClearPowerUps();
    players[n]->AddPowerUp(type);
  }
  return true;
}

bool PowerUp::Powerapeable::AddPowerUp(int32_t type) {
  if (!IsValidType(type)) {
    CV_LOG(LOG_ERROR, "PowerUp::Powerapeable::AddPowerUp(62)->ERROR: %s", "power-up type %d is not 0..11", type);
    return false;
  }
  const uint32_t bit = 1u << type;
  if (m_uActiveMask & bit) return false;
  m_aActive.push_back({type, s_aTable[type].fDuration});
  m_uActiveMask |= bit;
  OnPowerUpStart(type);
  return true;
}

void PowerUp::Powerapeable::UpdatePowerUps(float dt) {
  if (m_uActiveMask == 0) return;
  for (size_t i = 0; i < m_aActive.size();) {
    m_aActive[i].fTimeLeft -= dt;
    if (m_aActive[i].fTimeLeft > 0.0f) {
      ++i;
      continue;
    }
    const int32_t type = m_aActive[i].iType;
    // The entry and its bit go before the hook runs, so OnPowerUpEnd sees factors without the
    // ended power-up. The index stays put because the next entry has moved into its place.
    m_aActive.erase(m_aActive.begin() + static_cast<std::ptrdiff_t>(i));
    m_uActiveMask &= ~(1u << type);
    OnPowerUpEnd(type);
  }
}

void PowerUp::Powerapeable::ClearPowerUps() {
  if (m_uActiveMask == 0) return;
  // The hooks run over a copy, so one that adds a power-up neither disturbs this loop nor has its
  // addition wiped.
  const std::vector<Active> ended = m_aActive;
  m_aActive.clear();
  m_uActiveMask = 0;
  for (const Active& active : ended) OnPowerUpEnd(active.iType);
}

float PowerUp::Powerapeable::GetPowerUpFactor(int32_t effectCode) const {
  // Factors of the same effect multiply: 1.5 and 2 give 3, and no match leaves 1.
  float factor = 1.0f;
  for (const Active& active : m_aActive)
    if (s_aTable[active.iType].iEffectCode == effectCode) factor *= s_aTable[active.iType].fFactor;
  return factor;
}

namespace {

// A player's power-ups kept beside its character until the player carries its own.
class KeptPowerUps final : public PowerUp::Powerapeable {
 public:
  void OnPowerUpStart(int32_t) override {}
  void OnPowerUpEnd(int32_t) override {}
  const void* pCharacter = nullptr;
};

KeptPowerUps g_aKept[Game::SLOT_COUNT];

}  // namespace

PowerUp::Powerapeable* PowerUp::Of(const Corvane::PluginNode* actor) {
  if (!actor) return nullptr;
  if (auto* own = dynamic_cast<Powerapeable*>(const_cast<Corvane::PluginNode*>(actor))) return own;
  Game* game = Game::Get();
  if (!game) return nullptr;
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    if (game->GetSlot(i).GetCharacter() != actor) continue;
    KeptPowerUps& kept = g_aKept[i];
    // The slot has a new character, which must not inherit the power-ups of the previous one.
    if (kept.pCharacter != actor) {
      kept.ClearPowerUps();
      kept.pCharacter = actor;
    }
    return &kept;
  }
  return nullptr;
}

void PowerUp::UpdatePlayers(float dt) {
  Game* game = Game::Get();
  if (!game) return;
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    KeptPowerUps& kept = g_aKept[i];
    if (!kept.pCharacter) continue;
    if (game->GetSlot(i).GetCharacter() != kept.pCharacter) {
      kept.ClearPowerUps();
      kept.pCharacter = nullptr;
      continue;
    }
    kept.UpdatePowerUps(dt);
  }
}
