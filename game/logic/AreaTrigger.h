// An area that watches who is inside it every frame: the players, or the
// creatures of one creature spawner. It runs OnEnter when its condition
// starts to hold and OnLeave when it stops, can start over after a cooldown,
// draws its outline on the ground and ends the escort of hostages that reach
// its inner part. Objectives read and switch it.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/String.h"
#include "engine/resources/ObjectRef.h"
#include "game/logic/Area.h"
#include "game/logic/TriggerScripting.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/GroundMesh.h"


class AreaTrigger : public TriggerScripting::ScriptedActor<Area> {
  CV_CLASS(AreaTrigger, Area)
  CV_TYPE_NAME("AreaTrigger")
  CV_MASTER(AreaTrigger)

 public:
  enum Condition : int32_t {
    CONDITION_ONE_PLAYER = 0,
    CONDITION_EIGHT_PLAYERS = 7,
    CONDITION_ALL_PLAYERS_ALIVE = 8,
    CONDITION_SPAWNER_PAWNS = 9,
  };
  // Null-ended names of ConditionToCheck.
  static const char* const CONDITION_NAMES[];
  static constexpr int32_t ACTION_CARRY = 19;
  static constexpr int32_t ACTION_CARRIED = 28;

  const char* GetClassName() const override { return "AreaTrigger"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void UpdateLogic() override;
  void Restart() override;

  // "Player" (the last player found inside) beside the triggers' names.
  Corvane::PropertyInfo GetDynamicProperty(uint32_t id) override;
  Corvane::PropertyInfo FindDynamicProperty(const char* name) override;
  Corvane::Variant GetDynamicValue(uint32_t id, uint32_t element) override;
  void SetDynamicValue(uint32_t id, uint32_t element, const Corvane::Variant& value) override;

  // One update over a frame of play (microseconds): counts, OnEnter/OnLeave,
  // outline, cooldown. UpdateLogic calls it while the game is in play and the
  // trigger enabled.
  void Step(uint64_t frameMicroseconds);
  // The live player characters inside; LastPlayerSlot becomes the last slot found.
  int32_t CountPlayersInside();
  // The spawner's live creatures inside; allInside (optional) whether every
  // creature of its list is inside and the list is not empty. Hostages
  // escorted into the inner two thirds are handed over.
  int32_t CountSpawnerPawnsInside(bool* allInside = nullptr);
  void RunOnEnter();
  void RunOnLeave();
  // Entered, the cooldown from 0; OnEnter runs too when runOnEnter.
  void SetAsActivated(bool runOnEnter);
  // The spawner by name (empty: none) through the Spawner setter.
  void SetSpawner(const char* name);
  // The spawner the reference resolves to, found again by name; null when none.
  CreatureSpawner* GetSpawner();
  // Enabled with the activation type that goes with it (always active / visibility).
  void SetEnabled(bool enabled);

  bool IsEnabled() const { return m_bEnabled; }
  // The condition held at the last change (between entering and leaving).
  bool IsEntered() const { return m_bEntered; }
  int32_t GetCreaturesWithin() const { return m_iCreaturesWithin; }
  int32_t GetConditionToCheck() const { return m_iConditionToCheck; }
  void SetConditionToCheck(int32_t condition) { m_iConditionToCheck = condition; }
  bool GetEnableGroundMesh() const { return m_bEnableGroundMesh; }
  void SetEnableGroundMesh(bool on) { m_bEnableGroundMesh = on; }
  float GetCooldown() const { return m_fCooldown; }
  int32_t GetLastPlayerSlot() const { return m_iLastPlayerSlot; }
  uint64_t GetEnteredTime() const { return m_uEnteredTime; }
  const Corvane::String& GetSpawnerName() const { return m_sSpawner; }
  // The outline's material: "GUI/Area_Trigger_Square" or "GUI/Area_Trigger_Round", looked up once.
  Corvane::PluginNode* GetOutlineMaterial() const;
  // The outline's rectangle over the area: half the side of a square, the
  // radius of a ball; turned by the yaw, green while entered, else red.
  GroundMesh::Entry GetOutlineEntry() const;

  // Property setters.
  void SetEnabledCB(const Corvane::Variant* value, uint32_t element);
  void SetSpawnerCB(const Corvane::Variant* value, uint32_t element);

 private:
  Corvane::Variant* SetAsActivatedFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RestartFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  void QueueOutline();
  void ClearSpawner();

  bool m_bInitialState = false;
  bool m_bEnabled = false;
  bool m_bEnableGroundMesh = false;
  int32_t m_iConditionToCheck = CONDITION_ALL_PLAYERS_ALIVE;
  float m_fCooldown = 0.0f;
  int32_t m_iCreaturesWithin = 0;
  Corvane::String m_sSpawner;
  bool m_bAttach = true;
  Corvane::String m_sOnEnter;
  Corvane::String m_sOnLeave;

  bool m_bEntered = false;
  uint64_t m_uEnteredTime = 0;
  int32_t m_iLastPlayerSlot = 0;
  // The spawner reference: its object and its own name (the Spawner text stays).
  Corvane::ObjectRef<CreatureSpawner> m_Spawner;
  std::string m_sSpawnerRef;
};
