// One task of a mission, placed in its scene: destroy or protect map actors,
// kill the creatures of spawners, keep creatures alive, hold an area, keep
// enemies out of it or bring creatures into it. It names its targets; the
// objective system starts it in its turn and it tests its task every frame,
// ending completed or failed. Only the deciding peer decides; a network
// client counts the same but waits for the host's events.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/String.h"
#include "engine/resources/GameActor.h"

class CreatureSpawner;
class MapActor;

// A target named by the level: the name, and the scene object found by it
// (held counted). Found again by name when the held object was deleted.
class ObjectiveTarget {
 public:
  ObjectiveTarget() = default;
  ObjectiveTarget(const ObjectiveTarget&) = delete;
  ObjectiveTarget& operator=(const ObjectiveTarget&) = delete;
  ~ObjectiveTarget() { Drop(); }

  // A name alone (the object is found later), an entity (held), or nothing.
  void SetFromValue(const Corvane::Variant* value);
  void SetName(const std::string& name);
  void Clear();
  // True when a live object is held, after looking the name up again.
  bool Resolve();
  Corvane::Entity* Get() { return Resolve() ? m_pObject : nullptr; }
  // What is held, without a look-up; null when nothing or a deleted object.
  Corvane::Entity* GetLive() const { return m_pObject && !m_pObject->IsDeleted() ? m_pObject : nullptr; }
  Corvane::Entity* GetHeld() const { return m_pObject; }
  const std::string& GetName() const { return m_sName; }

 private:
  void Drop();
  Corvane::Entity* m_pObject = nullptr;
  std::string m_sName;
};

class Objective : public Corvane::GameActor {
  CV_CLASS(Objective, Corvane::GameActor)
  CV_TYPE_NAME("Objective")
  CV_MASTER(Objective)

 public:
  enum Type : int32_t {
    NONE = 0,
    DESTROY = 1,
    PROTECT = 2,
    KILL = 3,
    KEEP_ALIVE = 4,
    HOLD_AREA = 5,
    KEEP_ENEMIES_OUT = 6,
    SAFEKEEP_CREATURES = 7,
  };
  static const char* const TYPE_NAMES[];
  static const char* const ORDER_NAMES[];
  static const char* const REQUIRED_CREATURES_NAMES[];
  static constexpr int32_t ENEMY_SPAWNERS = 8;
  static constexpr int32_t TARGETS = 4;
  // Action ids played on characters: the objective camera's and the end pose,
  // and the keep-alive creatures' stop when their objective is over.
  static constexpr int32_t ACTION_POSE = 15;
  static constexpr int32_t ACTION_HOLD = 16;

  Objective();
  ~Objective() override;

  const char* GetClassName() const override { return "Objective"; }
  void RegisterProperties(const char* typeName) override;
  void Update() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;
  void Restart() override;

  // Every state change goes through these, so the setters' work always runs.
  void SetEnabled(bool on);
  void SetCompleted(bool on);
  void SetFailed(bool on);
  void SetEnded(bool on);

  // The protected or destroy targets hold exactly this live object.
  bool HasMapActor(const Corvane::PluginNode* actor) const;

  // One frame's test of the type (the step of Update after the timer).
  void RunTest(float seconds);

  // ---- minimap: markers and icons of the targets held now ----
  int32_t GetMarkerCount() const;
  Corvane::GameActor* GetMarkerActor(int32_t n) const;
  Corvane::Vector3 GetMarkerPosition(int32_t n) const;
  Corvane::Vector4 GetMarkerColor(int32_t n) const;
  int32_t GetIconCount() const;
  Corvane::GameActor* GetIconActor(int32_t n) const;
  Corvane::Vector3 GetIconPosition(int32_t n) const;
  int32_t GetIconIndex(int32_t n) const;

  // ---- values read by the objective system, the HUD and tests ----
  int32_t GetType() const { return m_iObjectiveType; }
  bool IsEnabled() const { return m_bEnabled; }
  bool IsEnded() const { return m_bEnded; }
  bool IsCompleted() const { return m_bCompleted; }
  bool IsFailed() const { return m_bFailed; }
  bool IsPrimary() const { return m_bPrimary; }
  bool IsRunning() const { return m_bEnabled && !m_bEnded; }
  int32_t GetOrder() const { return m_iOrder; }
  float GetDelay() const { return m_fDelay; }
  float GetEndDelay() const { return m_fEndDelay; }
  int32_t GetScore() const { return m_iScore; }
  float GetTime() const { return m_fTime; }
  float GetStayTime() const { return m_fStayTime; }
  bool GetShowInGUI() const { return m_bShowInGUI; }
  const Corvane::String& GetDisplayName() const { return m_sDisplayName; }
  const Corvane::String& GetDisplayTextId() const { return m_sDisplayTextId; }
  float GetTimeLeft() const { return m_fTimeLeft; }
  float GetHeldTime() const { return m_fHeldTime; }
  int32_t GetRemainingCount() const { return m_iRemainingCount; }
  int32_t GetTargetCount() const { return m_iTargetCount; }
  float GetStartCountdown() const { return m_fStartCountdown; }
  void SetStartCountdown(float seconds) { m_fStartCountdown = seconds; }
  int32_t GetSelectionIndex() const { return m_iSelectionIndex; }
  void SetSelectionIndex(int32_t index) { m_iSelectionIndex = index; }
  const std::string& GetSpawnerName(int32_t i) const { return m_aSpawners[i & 3].GetName(); }
  // The spawner of slot index (0..3), null when the slot is empty or its spawner was deleted.
  CreatureSpawner* GetSpawner(int32_t index);

  // A spawner's share of a target count for the game's players (0: none).
  static int32_t TargetShare(const CreatureSpawner* spawner);

  // Property setters.
  void SetEnabledCB(const Corvane::Variant* value, uint32_t element);
  void SetEndedCB(const Corvane::Variant* value, uint32_t element);
  void SetCompletedCB(const Corvane::Variant* value, uint32_t element);
  void SetFailedCB(const Corvane::Variant* value, uint32_t element);
  void SetObjectiveCameraCB(const Corvane::Variant* value, uint32_t element);
  void SetEnemySpawnersCB(const Corvane::Variant* value, uint32_t element);
  void SetKeepAliveSpawnersCB(const Corvane::Variant* value, uint32_t element);
  void SetPickupsBoxesCB(const Corvane::Variant* value, uint32_t element);
  void SetMapActorsCB(const Corvane::Variant* value, uint32_t element);
  void SetSpawnersCB(const Corvane::Variant* value, uint32_t element);
  void SetAreasCB(const Corvane::Variant* value, uint32_t element);

 private:
  void SwitchOn();
  void SwitchOff();
  // Completed or Failed written through its setter: the shared steps.
  void OnResult(bool value, bool completed);
  void TestDestroyProtect();
  void TestKill();
  void TestKeepAlive();
  void TestArea(float seconds);
  // One Warning per target name that finds nothing, at activation.
  void WarnUnresolved();
  void ShowDialogText(const Corvane::String& key) const;
  void PlayCamera();
  void CompletionEffect();
  // Names from the property arrays into the target references.
  void SetTargetNames(ObjectiveTarget* targets, Corvane::String* names, int32_t count, const Corvane::Variant* value,
                      uint32_t element);
  bool TimeUp() const { return m_fTime > 0.0f && m_fTimeLeft <= 0.0f; }
  // The creatures of the live spawners in refs (their entries, empty ones too).
  int32_t CountCreatures(const ObjectiveTarget* refs) const;
  Corvane::GameActor* CreatureAt(const ObjectiveTarget* refs, int32_t n, int32_t* creatureType) const;
  int32_t CountLiveAreas() const;
  Corvane::GameActor* LiveAreaAt(int32_t n) const;
  // A dynamic property ("TargetName", "LocalScript") written into a target
  // spawner while the objective runs; put back as it was by RestoreSpawnerLocals
  // (at the end and at a restart) unless something else wrote it since.
  void WriteSpawnerLocal(ObjectiveTarget& target, const char* field, const std::string& text);
  void RestoreSpawnerLocals();

  // States.
  bool m_bEnabled = false;
  bool m_bEnded = false;
  bool m_bCompleted = false;
  bool m_bFailed = false;
  // Attributes.
  int32_t m_iOrder = 1;
  float m_fDelay = 0.0f;
  float m_fEndDelay = 0.0f;
  bool m_bPrimary = true;
  Corvane::String m_sDisplayName;
  Corvane::String m_sDisplayTextId;
  int32_t m_iObjectiveType = NONE;
  float m_fTime = -1.0f;
  int32_t m_iScore = 0;
  // Events.
  Corvane::String m_sOnActivate;
  Corvane::String m_sOnFail;
  Corvane::String m_sOnComplete;
  // Texts.
  Corvane::String m_sStartDialog;
  Corvane::String m_sCompleteDialog;
  Corvane::String m_sFailDialog;
  // Camera.
  Corvane::String m_sObjectiveCamera;
  float m_fCameraStayTime = 1.0f;
  float m_fCameraSpeedIn = 1.0f;
  float m_fCameraSpeedOut = 1.0f;
  // Targets.
  Corvane::String m_asEnemySpawners[ENEMY_SPAWNERS];
  Corvane::String m_asKeepAliveSpawners[TARGETS];
  Corvane::String m_asPickupsBoxes[TARGETS];
  bool m_bShowHealth = true;
  Corvane::String m_asMapActors[TARGETS];
  Corvane::String m_asSpawners[TARGETS];
  bool m_bShowInGUI = false;
  float m_fStayTime = 0.0f;
  int32_t m_iRequiredCreatures = 8;
  Corvane::String m_asAreas[TARGETS];

  ObjectiveTarget m_aEnemySpawners[ENEMY_SPAWNERS];
  ObjectiveTarget m_aKeepAliveSpawners[TARGETS];
  ObjectiveTarget m_aPickupsBoxes[TARGETS];
  ObjectiveTarget m_aMapActors[TARGETS];
  ObjectiveTarget m_aSpawners[TARGETS];
  ObjectiveTarget m_aAreas[TARGETS];
  ObjectiveTarget m_Camera;

  float m_fTimeLeft = -1.0f;
  float m_fHeldTime = 0.0f;
  int32_t m_iRemainingCount = 0;
  int32_t m_iTargetCount = 0;
  float m_fStartCountdown = 0.0f;
  int32_t m_iSelectionIndex = 0;
  bool m_bSystemReference = false;
  struct SpawnerLocal {
    ObjectiveTarget* pTarget;
    std::string sField;
    std::string sWritten;
    Corvane::Variant before;  // void when the spawner had none
  };
  std::vector<SpawnerLocal> m_aSpawnerLocals;
};
