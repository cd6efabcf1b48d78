// The per-character action component: requested, running and blocked action
// masks, the directions the character moves and aims in and the factors that
// scale its movement, turning and the damage it takes. Code outside the
// action system asks for actions only through RequestAction and StopAction.
//
// This runner keeps the masks and the request parameters; starting and
// stepping actions belongs to the handler table, which is not here yet: Update
// only normalises the directions, counts the pause down and keeps the factors at 1.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {
class GameActor;
}

namespace Actions {

class ActionRunner {
 public:
  static constexpr int32_t MAX_REQUEST_PARAMS = 6;
  static constexpr int32_t MAX_ACTIONS = 64;

  // What the runner asks of its character (the character installs itself).
  class IOwner {
   public:
    virtual ~IOwner() = default;
    virtual void ResumeTrackedAnimations() = 0;
  };

  struct RequestParam {
    int32_t iAction = -1;
    uint32_t uParam0 = 0;
    uint32_t uParam1 = 0;
  };

  ActionRunner();

  void SetOwner(Corvane::GameActor* owner, IOwner* callbacks);
  Corvane::GameActor* GetOwner() const { return m_pOwner; }

  // Sets the id's requested bit; the first request's parameters win, a
  // seventh parameter record is dropped. Ids outside 0..63 are ignored.
  void RequestAction(int32_t id, const uint32_t* params = nullptr);
  void StopAction(int32_t id);
  void StopAllActions();
  bool IsRunning(int32_t id) const { return Valid(id) && (m_uRunningMask >> id & 1u) != 0; }
  bool IsBlocked(int32_t id) const { return Valid(id) && (m_uBlockedMask >> id & 1u) != 0; }
  bool IsRequested(int32_t id) const { return Valid(id) && (m_uRequestedMask >> id & 1u) != 0; }
  bool CanRun(int32_t id) const {
    return Valid(id) && ((m_uAvailableMask & ~m_uBlockedMask & ~m_uRunningMask) >> id & 1u) != 0;
  }
  // The parameters that came with the request of id; false when none did.
  bool GetRequestParams(int32_t id, uint32_t* param0, uint32_t* param1) const;

  void Update(float dt, bool everyFrame);

  // The running set is kept by the handler table; the test and network paths mark it directly.
  void MarkRunning(int32_t id, bool running);

  Corvane::Vector2 MoveDirection{0.0f, 0.0f};
  Corvane::Vector2 AimDirection{0.0f, -1.0f};
  float HitFactor = 0.0f;
  float TranslationFactor = 1.0f;
  float RotationFactor = 1.0f;
  float SpeedFactor = 1.0f;
  float TickTimer = 0.0f;
  float PauseTimer = 0.0f;
  uint64_t RunningMask() const { return m_uRunningMask; }
  uint64_t RequestedMask() const { return m_uRequestedMask; }
  uint64_t BlockedMask() const { return m_uBlockedMask; }
  uint64_t AvailableMask() const { return m_uAvailableMask; }
  uint64_t ReceivedRequestMask = 0;
  uint64_t ReceivedRefreshMask = 0;
  bool RepelEnabled = false;

  void SetAvailableMask(uint64_t mask) { m_uAvailableMask = mask; }
  void SetBlockedMask(uint64_t mask) { m_uBlockedMask = mask; }

 private:
  static bool Valid(int32_t id) { return id >= 0 && id < MAX_ACTIONS; }

  RequestParam m_aParams[MAX_REQUEST_PARAMS];
  int32_t m_iParamCount = 0;
  uint64_t m_uRunningMask = 0;
  uint64_t m_uRequestedMask = 0;
  uint64_t m_uBlockedMask = 0;
  uint64_t m_uAvailableMask = 0;
  Corvane::GameActor* m_pOwner = nullptr;
  IOwner* m_pCallbacks = nullptr;
};

}  // namespace Actions
