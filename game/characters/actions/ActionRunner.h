// The per-character action component: requested, running and blocked action
// masks, the running entries stepped through the handler table, the
// directions the character moves and aims in and the factors that scale its
// movement, turning and the damage it takes. Code outside the action system
// asks for actions only through RequestAction and StopAction.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {
class Entity;
class GameActor;
class Variant;
}

namespace Actions {

class ActionData;
class ActionRunner;

enum Phase : int32_t {
  PHASE_START = 0,
  PHASE_RESUME = 10,
  PHASE_RUNNING = 20,
  PHASE_STOPPING = 40,
  PHASE_COOLDOWN = 50,
  PHASE_END = 60,
  PHASE_REFRESH = 70,
};

struct RunningAction {
  ActionData* Data = nullptr;
  float Time = 0.0f;
  float AuxTime = 0.0f;
  float Duration = 0.0f;
  int32_t AnimIndex = 0;
  int32_t Phase = PHASE_START;
  uint32_t Param0 = 0;
  uint32_t Param1 = 0;
  uint32_t Scratch0 = 0;
  uint32_t Scratch1 = 0;
  void (*OnStop)(ActionRunner& runner, RunningAction& entry) = nullptr;
  // What an action made and must release, held beside the words: Electrified's
  // effect (with Param0) and a camera path instance (with Scratch1).
  void* Handle0 = nullptr;
  void* Handle1 = nullptr;

  int32_t Id() const;
  float Param0Float() const;
  float Param1Float() const;
};

class ActionRunner {
 public:
  static constexpr int32_t MAX_ENTRIES = 6;
  static constexpr int32_t MAX_REQUEST_PARAMS = 6;
  static constexpr int32_t MAX_ACTIONS = 64;
  static constexpr float CREATURE_TICK = 0.125f;

  // What the runner and its handlers ask of the character (the character
  // installs itself). The defaults stand for a character without a model.
  class IOwner {
   public:
    virtual ~IOwner() = default;
    virtual void ResumeTrackedAnimations() = 0;
    virtual int32_t GetActionCreatureType() const { return -1; }
    virtual bool HasSkinnedModel() const { return false; }
    virtual bool IsPlayerCharacter() const { return false; }
    virtual void PlayActionAnimation(int32_t channel, int32_t id, float blend, bool loop, float start) {}
    virtual void BlendActionAnimation(int32_t channel, int32_t id, float weight, float blend, bool loop,
                                      float start) {}
    virtual void StopActionAnimation(int32_t channel, int32_t id, float blend) {}
    virtual void SetActionAnimationTimeFactor(int32_t id, float factor) {}
    // Seconds; 0 when the model has no such animation.
    virtual float GetActionAnimationLength(int32_t id) const { return 0.0f; }
    // Radians per second at factor 1.
    virtual float GetActionTurnRate() const { return 0.0f; }
    virtual float GetActionSpeed() const { return 0.0f; }
    // Degrees about the vertical axis.
    virtual float GetActionHeading() const { return 0.0f; }
    // The ground direction the character faces (x, z).
    virtual Corvane::Vector2 GetActionForward() const { return Corvane::Vector2(0.0f, 1.0f); }
    // The character's fade (1 shown, 0 gone) and its end after a fade out.
    virtual void SetActionFade(float alpha) {}
    virtual void ActionDie() {}
    // Runs a Lua text with the character as this.
    virtual void RunActionScript(const char* text) {}
    // Runs the action's Lua text with the character as this and the values
    // as the locals named in names ("_pos,_rot"), handed over as values.
    virtual void RunActionScriptWith(const char* text, const char* names, const Corvane::Variant* values,
                                     uint32_t count) {}
    // The character's voice cue of that name (the script's Play3D), as a value.
    virtual void PlayActionVoice(const char* cue) {}
    // The current weapon's turn and movement factors, firing or not; false without a weapon.
    virtual bool GetWeaponFactors(bool firing, float* rotation, float* translation) const { return false; }

    // ---- spawn, pose, evade, dash, interact and reactions ----
    virtual Corvane::Vector3 GetActionPosition() const { return Corvane::Vector3(); }
    // The radius of the character's size.
    virtual float GetActionRadius() const { return 0.5f; }
    // Rotation from the heading, forward direction refreshed, transform marked changed.
    virtual void SetActionYaw(float degrees) {}
    virtual void ClearActionPush() {}
    virtual void RestoreActionBodyHeat() {}
    // The nearest live, targetable, interactable character within range and the
    // cone (half-angle in degrees) about the forward direction; false when none.
    virtual bool FindActionInteractTarget(float coneDegrees, float range, Corvane::Vector3* position) { return false; }
    // Players: drops an empty secondary stock, equips the inventory slot and
    // plays the weapon's change sound. Other characters do nothing.
    virtual void ChangeActionWeapon(int32_t slot) {}
    // Players: the input off or on, and the target point reset by the pose.
    virtual void SetActionInputEnabled(bool enabled) {}
    virtual void ResetActionTargetPos() {}
    // A camera path instance of (stage, creature type) with a listener running
    // its events on the character; null when the type has none or it lasts
    // minSeconds or less. duration gets its length.
    virtual void* CreateActionCameraPath(int32_t stage, float minSeconds, float* duration) { return nullptr; }
    // Makes the instance the game's actor camera path; false when refused.
    virtual bool PlayActionCameraPath(void* instance) { return false; }
    // Advances the instance (through the game while it plays it there).
    virtual void UpdateActionCameraPath(void* instance) {}
    // Ends the instance: the game camera blends back when it played there.
    virtual void EndActionCameraPath(void* instance) {}

    // ---- status effects ----
    virtual float GetActionBodyHeat() const { return 0.0f; }
    virtual void SetActionBodyHeat(float heat) {}
    virtual float GetActionMaxBodyHeat() const { return 0.0f; }
    virtual float GetActionBodyHeatRecovery() const { return 0.0f; }
    virtual float GetActionHealth() const { return 1.0f; }
    virtual bool IsActionInvulnerable() const { return false; }
    virtual bool IsActionSaveable() const { return false; }
    virtual float GetActionDamageTypeFactor(int32_t type) const { return 1.0f; }
    // Damage type 0 from the character's heading.
    virtual void ApplyActionDamage(float amount, int32_t attackerId) {}
    virtual void SetActionAnimationSpeed(float speed) {}
    // The model's blend material by name (null: none) and how much of it shows.
    virtual void SetActionBlendMaterial(const char* name) {}
    virtual void SetActionBlendFactor(float factor) {}
    // A new effect from the template, attached at the bone; a counted reference
    // the caller releases, or null.
    virtual Corvane::Entity* AttachActionEffect(const char* templateName, const char* name, const char* bone) {
      return nullptr;
    }
    virtual void IncrementActionStat(const char* name) {}
    // Requests id with the parameters on the runners of the players' live
    // characters closer than radius.
    virtual void RequestActionNearPlayers(float radius, int32_t id, const uint32_t* params) {}

    // ---- network ----
    // A starting shooting entry's words: Param0 (a float heading) becomes the
    // truncated heading in the low half and the weapon's NetworkID in the high
    // half; Param1 a new shot id. Without a game the words stay.
    virtual void AssignActionShotId(RunningAction& entry, bool localPlayer) {}
  };

  ActionRunner();

  void SetOwner(Corvane::GameActor* owner, IOwner* callbacks);
  // Who decides this character's actions: the roles from the game type, the
  // local player's id, whether the owner is a Player and whether this peer hosts.
  void SetNetworkRoles(bool inNetworkGame, bool localPlayer, bool player, bool host);
  // Ids whose starting entries carry shot ids: 7, 8 and 35 to 44.
  static bool IsShotAction(int32_t id) { return id == 7 || id == 8 || (id >= 35 && id <= 44); }
  Corvane::GameActor* GetOwner() const { return m_pOwner; }
  IOwner* GetCallbacks() const { return m_pCallbacks; }

  // Sets the id's requested bit; the first request's parameters win, a
  // seventh parameter record is dropped. Ids outside 0..63 are ignored.
  void RequestAction(int32_t id, const uint32_t* params = nullptr);
  void StopAction(int32_t id);
  // From inside a step (a handler that ends the character) it waits until the
  // step has returned; requests made meanwhile stay for the next tick.
  void StopAllActions();
  bool IsRunning(int32_t id) const { return Valid(id) && (m_uRunningMask >> id & 1u) != 0; }
  bool IsBlocked(int32_t id) const { return Valid(id) && (m_uBlockedMask >> id & 1u) != 0; }
  bool IsRequested(int32_t id) const { return Valid(id) && (m_uRequestedMask >> id & 1u) != 0; }
  // Whether the last tick's requests held id as they came, before the runner
  // kept its running leader requested (a trigger held down, say).
  bool WasAsked(int32_t id) const { return Valid(id) && (m_uAskedMask >> id & 1u) != 0; }
  bool CanRun(int32_t id) const {
    return Valid(id) && ((m_uAvailableMask & ~m_uBlockedMask & ~m_uRunningMask) >> id & 1u) != 0;
  }
  bool IsDecidedHere() const { return IsLocalPlayer || !IsRemote; }
  // Damage of lasting effects is dealt on one peer: a player's own, the
  // authority's for every other character.
  bool IsDamageDecider() const;
  RunningAction* FindRunningAction(int32_t id);
  // The parameters that came with the request of id; false when none did.
  bool GetRequestParams(int32_t id, uint32_t* param0, uint32_t* param1) const;
  void RequestBossStage(int32_t creatureType, int32_t stage);

  void Update(float dt, bool everyFrame);

  // ---- from the deciding peer (one entry point per message) ----
  // Message 119: the ids it runs, with one parameter pair per id in ascending
  // id order. Refused whole (logged, nothing changed) for an id above 50 or not
  // registered for the creature type, too few pairs, or a float parameter that
  // is not finite.
  bool ReceiveActions(uint64_t mask, const uint32_t* words, uint32_t pairCount);
  // Message 117: a remote player's directions and moving flag; finite only.
  bool ReceiveState(const Corvane::Vector2& move, const Corvane::Vector2& aim, bool moving);
  // Game event 15: the ids the deciding peer refreshed (ids 0..31).
  bool ReceiveRefresh(uint32_t mask);
  // Whether an action's parameter words are integers (network ids, slots, shot ids) rather than floats.
  static bool HasIntegerParams(int32_t id);

  // One step of one entry through the handler table.
  void RunActionStep(RunningAction& entry, float dt);
  void FinishRunning(RunningAction& entry);
  void FinishStopping(RunningAction& entry);
  void RunEndCallback(RunningAction& entry);
  int32_t GetCreatureType() const { return m_pCallbacks ? m_pCallbacks->GetActionCreatureType() : -1; }

  // Marks the id running without an entry (tests of the character's movement).
  void MarkRunning(int32_t id, bool running);

  // Entries in list order: index of the first, then NextEntry until -1.
  int32_t FirstEntry() const { return m_iHead; }
  int32_t NextEntry(int32_t index) const { return m_aNext[index]; }
  RunningAction& EntryAt(int32_t index) { return m_aEntries[index]; }
  int32_t EntryCount() const { return m_iCount; }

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
  uint64_t SentRunningMask() const { return m_uSentRunningMask; }
  uint64_t SuppressedMask = 0;
  Corvane::Vector2 ReceivedMove{0.0f, 0.0f};
  Corvane::Vector2 ReceivedAim{0.0f, 0.0f};
  uint64_t ReceivedRequestMask = 0;
  uint64_t ReceivedRefreshMask = 0;
  bool RemoteMoving = false;
  bool IsRemote = false;
  bool RemoteSteering = false;
  bool InNetworkGame = false;
  bool IsLocalPlayer = false;
  bool RepelEnabled = false;
  bool InStep = false;
  float StateSendTime = 0.0f;
  // The time of the step in progress (handlers that count time themselves read it).
  float StepDelta = 0.0f;

  void SetAvailableMask(uint64_t mask) { m_uAvailableMask = mask; }
  void SetBlockedMask(uint64_t mask) { m_uBlockedMask = mask; }

 private:
  static bool Valid(int32_t id) { return id >= 0 && id < MAX_ACTIONS; }
  void Tick(float dt);
  void StepRunningActions(float dt, uint64_t requested);
  void StartAction(int32_t id);
  void StopRunningAction(RunningAction& entry);
  void SendToPeers(uint64_t refreshed);
  bool TryRefresh(int32_t id);
  void RemoveEntry(int32_t index);
  void ClearRequestParams();
  bool Ready() const;

  RunningAction m_aEntries[MAX_ENTRIES];
  int32_t m_aPrev[MAX_ENTRIES];
  int32_t m_aNext[MAX_ENTRIES];
  bool m_aUsed[MAX_ENTRIES] = {};
  int32_t m_iHead = -1;
  int32_t m_iTail = -1;
  int32_t m_iCount = 0;
  struct RequestParam {
    int32_t iAction = -1;
    uint32_t uParam0 = 0;
    uint32_t uParam1 = 0;
  };
  RequestParam m_aParams[MAX_REQUEST_PARAMS];
  bool m_bStopAllPending = false;
  uint64_t m_uRequestedSinceStop = 0;
  int32_t m_iParamCount = 0;
  uint64_t m_uRunningMask = 0;
  uint64_t m_uSentRunningMask = 0;
  uint64_t m_uRequestedMask = 0;
  uint64_t m_uAskedMask = 0;
  uint64_t m_uBlockedMask = 0;
  uint64_t m_uAvailableMask = 0;
  Corvane::GameActor* m_pOwner = nullptr;
  IOwner* m_pCallbacks = nullptr;
};

}  // namespace Actions
