/*
 * Holds one table of power-up rows shared by the whole program and runs each player's timed
 * power-ups against it. LoadPowerUps fills the table from script data. A grant then passes through
 * OnGrantPowerUp to AddPowerUp, which copies the row's duration into the player's active list, and
 * UpdatePowerUps counts it down. Factors are not copied: GetPowerUpFactor reads them from the
 * table at each call, so load the table before granting. The active list and its bit mask must
 * change together, and both are up to date before a start or end callback runs.
 */
#include "game/characters/PowerUp.h"

#include <cmath>
#include <cstdio>

#include "engine/foundation/Log.h"
#include "engine/foundation/PluginNode.h"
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

// Script keys count from 1 and rows from 0, so entry "3" fills row 2. Rows after the first missing
// entry keep what they held before.
void PowerUp::LoadPowerUps(const Struct& table) {
  for (int32_t i = 1; i <= TYPE_COUNT; ++i) {
    const Variant* value = table.GetField(Key(i));
    if (!value) break;
    const Struct entry = value->ToStruct();
    // Built from defaults, so a missing key gives the default and nothing of the old row survives
    // a reload.
    PowerUpRecord row;
    if (const Variant* v = Field(entry, 1)) row.sName = v->ToStdString();
    if (const Variant* v = Field(entry, 2)) {
      const int32_t code = v->ToInt();
      if (code >= EFFECT_NONE && code <= EFFECT_ULTRA_CHARGE)
        row.iEffectCode = code;
      else
        CV_LOG(LOG_ERROR, "PowerUp::LoadPowerUps->ERROR: %s", "power-up %d: unknown effect code %d, none used", i, code);
    }
    if (const Variant* v = Field(entry, 3)) {
      const float factor = v->ToFloat();
      if (std::isfinite(factor) && factor >= 0.0f)
        row.fFactor = factor;
      else
        CV_LOG(LOG_ERROR, "PowerUp::LoadPowerUps->ERROR: %s", "power-up %d: factor %g is not a finite number of 0 or more, 1 used",
               i, static_cast<double>(factor));
    }
    if (const Variant* v = Field(entry, 4)) row.fDuration = v->ToFloat();
    if (const Variant* v = Field(entry, 5)) row.fValue = v->ToFloat();
    if (const Variant* v = Field(entry, 6)) row.sStartEffect = v->ToStdString();
    if (const Variant* v = Field(entry, 7)) row.sSecondEffect = v->ToStdString();
    // Effects and bones alternate: keys 8 and 9 are the first pair, 10 and 11 the second. Stopping
    // at an incomplete pair keeps both lists the same length.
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
    // Mask 5 (binary 101) picks slots 0 and 2; empty slots are skipped.
    if (!(playerMask & (1u << n)) || !players || !players[n]) continue;
    // Clearing first lets a type that is still running restart at its full duration, where
    // AddPowerUp alone would turn it away.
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
    // Erasing moves the next entry to index i, so i stays put. The entry goes before OnPowerUpEnd,
    // which therefore sees factors without it.
    m_aActive.erase(m_aActive.begin() + static_cast<std::ptrdiff_t>(i));
    m_uActiveMask &= ~(1u << type);
    OnPowerUpEnd(type);
  }
}

void PowerUp::Powerapeable::ClearPowerUps() {
  if (m_uActiveMask == 0) return;
  // The callbacks run over a copy, so they may change the live list without upsetting the loop.
  const std::vector<Active> ended = m_aActive;
  m_aActive.clear();
  m_uActiveMask = 0;
  for (const Active& active : ended) OnPowerUpEnd(active.iType);
}

float PowerUp::Powerapeable::GetPowerUpFactor(int32_t effectCode) const {
  // Starts at 1, the result when nothing matches; two active rows sharing a code with factors 1.5
  // and 2 give 3.
  float factor = 1.0f;
  for (const Active& active : m_aActive)
    if (s_aTable[active.iType].iEffectCode == effectCode) factor *= s_aTable[active.iType].fFactor;
  return factor;
}

PowerUp::Powerapeable* PowerUp::Of(const Corvane::PluginNode* actor) {
  return actor ? dynamic_cast<Powerapeable*>(const_cast<Corvane::PluginNode*>(actor)) : nullptr;
}
