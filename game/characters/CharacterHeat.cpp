// Body heat: a second life bar that fire raises and freezing lowers.
#include <cmath>

#include "engine/foundation/Log.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"

namespace {

constexpr float BODY_HEAT_STEP = 0.25f;

}  // namespace

// With atOnce the clamped value changes here and nothing is sent; otherwise the amount is summed
// in m_fPendingBodyHeat until UpdateLogic calls ApplyPendingBodyHeat.
void Character::ChangeBodyHeat(float amount, bool atOnce) {
  if (!std::isfinite(amount)) {
    CV_LOG(Corvane::LOG_ERROR, "Character::ChangeBodyHeat->ERROR: %s", "%s", "a change of body heat that is no number was ignored");
    return;
  }
  if (atOnce) {
    m_fBodyHeat += amount;
    // Heat stays between minus the maximum and twice the maximum: with a maximum of 100, from -100
    // to 200.
    if (m_fBodyHeat < -m_fMaxBodyHeat) m_fBodyHeat = -m_fMaxBodyHeat;
    if (m_fBodyHeat > 2.0f * m_fMaxBodyHeat) m_fBodyHeat = 2.0f * m_fMaxBodyHeat;
    return;
  }
  // On a client the host decides the body heat of everybody but the players.
  if (CharacterHelpers::IsNetworkClient() && !IsPlayer()) return;
  m_fPendingBodyHeat += amount;
}

void Character::ApplyPendingBodyHeat() {
  m_fBodyHeat += m_fPendingBodyHeat;
  if (m_fBodyHeat < -m_fMaxBodyHeat) m_fBodyHeat = -m_fMaxBodyHeat;
  if (m_fBodyHeat > 2.0f * m_fMaxBodyHeat) m_fBodyHeat = 2.0f * m_fMaxBodyHeat;
  // UpdateLogic counts this down before applying again, so changes arriving within the quarter
  // second are summed and go out as one message.
  m_fBodyHeatTimer = BODY_HEAT_STEP;
  m_fPendingBodyHeat = 0.0f;
  // The same test as in ChangeBodyHeat: a client reports the heat of players alone.
  if (!(CharacterHelpers::IsNetworkClient() && !IsPlayer()))
    if (ICharacterNetwork* network = GetCharacterNetwork()) network->SendBodyHeat(GetNetworkID(), m_fBodyHeat);
}

void Character::RestoreBodyHeat() {
  ResetBodyHeat(m_fMaxBodyHeat);
  if (!(CharacterHelpers::IsNetworkClient() && !IsPlayer()))
    if (ICharacterNetwork* network = GetCharacterNetwork()) network->SendBodyHeat(GetNetworkID(), m_fBodyHeat);
}
