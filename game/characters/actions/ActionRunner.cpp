#include "game/characters/actions/ActionRunner.h"

#include <cmath>

namespace Actions {

namespace {

void NormaliseIfLong(Corvane::Vector2& v) {
  const float lengthSq = v.x * v.x + v.y * v.y;
  if (lengthSq > 0.01f) {
    const float inverse = 1.0f / std::sqrt(lengthSq);
    v.x *= inverse;
    v.y *= inverse;
  }
}

}  // namespace

ActionRunner::ActionRunner() = default;

void ActionRunner::SetOwner(Corvane::GameActor* owner, IOwner* callbacks) {
  m_pOwner = owner;
  m_pCallbacks = callbacks;
}

void ActionRunner::RequestAction(int32_t id, const uint32_t* params) {
  if (!Valid(id)) return;
  const uint64_t bit = uint64_t(1) << id;
  if (m_uRequestedMask & bit) return;
  m_uRequestedMask |= bit;
  if (!params || m_iParamCount >= MAX_REQUEST_PARAMS) return;
  m_aParams[m_iParamCount++] = RequestParam{id, params[0], params[1]};
}

bool ActionRunner::GetRequestParams(int32_t id, uint32_t* param0, uint32_t* param1) const {
  for (int32_t i = 0; i < m_iParamCount; ++i)
    if (m_aParams[i].iAction == id) {
      if (param0) *param0 = m_aParams[i].uParam0;
      if (param1) *param1 = m_aParams[i].uParam1;
      return true;
    }
  return false;
}

void ActionRunner::StopAction(int32_t id) {
  if (!Valid(id)) return;
  const uint64_t bit = uint64_t(1) << id;
  m_uRequestedMask &= ~bit;
  m_uRunningMask &= ~bit;
  // Its parameters go with the request.
  int32_t kept = 0;
  for (int32_t i = 0; i < m_iParamCount; ++i)
    if (m_aParams[i].iAction != id) m_aParams[kept++] = m_aParams[i];
  m_iParamCount = kept;
}

void ActionRunner::StopAllActions() {
  m_uRunningMask = 0;
  m_uRequestedMask = 0;
  m_uBlockedMask = 0;
  m_iParamCount = 0;
}

void ActionRunner::MarkRunning(int32_t id, bool running) {
  if (!Valid(id)) return;
  const uint64_t bit = uint64_t(1) << id;
  m_uRunningMask = running ? (m_uRunningMask | bit) : (m_uRunningMask & ~bit);
}

void ActionRunner::Update(float dt, bool everyFrame) {
  if (!m_pOwner) return;
  NormaliseIfLong(AimDirection);
  NormaliseIfLong(MoveDirection);
  if (PauseTimer > 0.0f) {
    PauseTimer -= dt;
    if (PauseTimer >= 0.0f) {
      RepelEnabled = false;
      HitFactor = TranslationFactor = RotationFactor = 0.0f;
      return;
    }
    PauseTimer = 0.0f;
    if (m_pCallbacks) m_pCallbacks->ResumeTrackedAnimations();
  }
  // Without the handler table no action changes the factors: they stay at 1.
  HitFactor = TranslationFactor = RotationFactor = 1.0f;
  RepelEnabled = true;
  TickTimer -= dt;
  if (TickTimer <= 0.0f) TickTimer = everyFrame ? 0.0f : 0.125f;
}

}  // namespace Actions
