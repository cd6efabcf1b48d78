#include "game/characters/Player.h"

#include <cmath>

#include "engine/foundation/Log.h"

using namespace Corvane;

void Player::SetInputSource(Player* player, uint8_t device) {
  if (!player) return;
  player->m_uInputDevice = device;
}

bool Player::SetTargetPos(const Vector3& target) {
  if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z)) {
    CV_LOG(LOG_ERROR, "Player::SetTargetPos->ERROR: %s", "%s", "The target point is not a finite number");
    return false;
  }
  m_vTargetPos = target;
  m_bTargetSet = true;
  return true;
}

Vector3 Player::GetMouseAimPoint() const { return m_vPos; }

Vector3 Player::GetTargetPos() const { return m_bTargetSet ? m_vTargetPos : m_vPos; }
