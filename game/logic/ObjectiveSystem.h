// The plug-in that runs a mission's objectives. Every objective of the scene
// registers here; at each start of the map it chooses this run's objectives
// and their order (passes over Order 1 to 9, a percentage of each pass's
// primaries, the "Random" pool), starts one primary at a time with the
// secondaries behind it, and declares the mission won when every primary has
// ended or lost when one fails; after a countdown the game ends the mission.
// A network client takes the list and the objectives' changes from the host.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/Map.h"
#include "game/mapobjects/MapActor.h"

class Objective;

class ObjectiveSystem : public Corvane::PluginNode, public IMapActorObjectives, public Corvane::IMapObjectives {
  CV_CLASS(ObjectiveSystem, Corvane::PluginNode)
  CV_TYPE_NAME("ObjectiveSystem")
  CV_SINGLETON()

 public:
  // Event kinds (high 16 bits of an event word).
  enum EventKind : uint32_t { EVENT_ENABLED = 1, EVENT_COMPLETED = 2, EVENT_FAILED = 3, EVENT_WON = 4, EVENT_LOST = 5 };
  static constexpr float CLIENT_END_COUNTDOWN = 37.0f;
  static constexpr float END_COUNTDOWN = 5.0f;
  static constexpr float NEVER = 100000.0f;
  // 2^-23: a countdown that runs out on the next frame even with no delay.
  static constexpr float START_EPSILON = 1.0f / 8388608.0f;

  ObjectiveSystem();
  ~ObjectiveSystem() override;

  // The global objective system (the registered plug-in); null before it.
  static ObjectiveSystem* Get();

  const char* GetClassName() const override { return "ObjectiveSystem"; }
  void onCreate() override;
  void Init() override;
  void Update() override;
  void Uninit() override;

  void RegisterObjective(Objective* objective);
  void UnregisterObjective(Objective* objective);
  // Chooses the run's objectives (IMapObjectives: after the map's actors).
  void Restart();
  void RestartObjectives() override { Restart(); }
  // The choice itself: the registered objectives' passes over Order 1 to 9
  // with the C library's generator; each chosen objective with its
  // SelectionIndex, in play order.
  static std::vector<std::pair<Objective*, int32_t>> ChooseRun(const std::vector<Objective*>& registered,
                                                               float percentage);
  // Deciding peer: an objective's Completed or Failed became true.
  void OnObjectiveEnded(Objective* objective);
  // Network client: the host's list (message 133) and events (event 11).
  void SetActiveObjectives(const std::vector<int32_t>& ids);
  void OnNetworkEvent(uint32_t word, int32_t second);
  // kind: EVENT_WON or EVENT_LOST.
  void EndMissionForPlayers(uint32_t kind);

  // The n-th running objective of the run (0-based); null past the end.
  Objective* GetActiveObjective(int32_t n);
  int32_t GetActiveObjectiveCount();
  std::string GetPrimaryObjectiveText();
  static std::string GetObjectiveText(const Objective* objective);

  // IMapActorObjectives.
  bool IsProtectTarget(MapActor* actor) override;
  bool IsFirstActiveTarget(MapActor* actor) override;

  // The objective camera as a timed sequence: to the named target, the AI
  // held, stay, back, the AI manager's switch restored.
  void PlayCamera(const std::string& target, float speedIn, float stay, float speedOut);
  bool IsCameraPlaying() const { return m_iCameraPhase != 0; }

  bool IsMissionWon() const { return m_bMissionWon; }
  bool IsMissionLost() const { return m_bMissionLost; }
  float GetEndCountdown() const { return m_fEndCountdown; }
  // The run's objectives, in play order (the list itself, running or not).
  const std::vector<Objective*>& GetRunList() const { return m_aActive; }
  // The registered objectives, in registration order (main thread only).
  const std::vector<Objective*>& GetRegistered() const { return m_aObjectives; }
  size_t GetObjectiveCount() {
    std::lock_guard<std::recursive_mutex> hold(m_Lock);
    return m_aObjectives.size();
  }
  size_t GetActiveCount() const { return m_aActive.size(); }
  // Registered objective by network id (its low 16 bits, as the wire has it); null when none.
  Objective* FindRegistered(int32_t networkId);

 private:
  void ClearActive();
  void Append(Objective* objective, int32_t selectionIndex);
  void SendEvent(uint32_t word);
  void StepCamera(float seconds);

  std::recursive_mutex m_Lock;
  std::vector<Objective*> m_aObjectives;  // each held by the objective's own reference
  std::vector<Objective*> m_aActive;      // each with a reference of its own
  float m_fEndCountdown = 0.0f;
  bool m_bMissionWon = false;
  bool m_bMissionLost = false;
  // Objective camera.
  int32_t m_iCameraPhase = 0;
  float m_fCameraTime = 0.0f;
  float m_fCameraStay = 0.0f;
  float m_fCameraSpeedOut = 0.0f;
  bool m_bAIWasEnabled = true;
};
