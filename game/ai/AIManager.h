// The AI manager: one controller per character in the scene, updated every
// frame, and the 200 path-request slots whose searches it schedules by
// priority. Scripts reach it as gAIManager.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "game/ai/AIController.h"
#include "game/ai/PathResult.h"
#include "game/app/AIService.h"
#include "game/characters/CharacterServices.h"


class AIManager : public Corvane::PluginNode,
                  public Corvane::ICriticalSection,
                  public IAIService,
                  public ICharacterAI {
  CV_CLASS(AIManager, Corvane::PluginNode)
  CV_TYPE_NAME("AIManager")
  CV_SINGLETON()

 public:
  static constexpr int32_t SLOT_COUNT = 200;
  static constexpr int32_t CANDIDATE_COUNT = 4;

  struct AIControllerEntry {
    AIController* pController;
    PathRequest* pRequest;
  };
  struct PathRequestSlot {
    uint32_t uInUse = 0;
    PathRequest request;
  };

  AIManager();
  ~AIManager() override;

  // The manager, from construction on.
  static AIManager* Get();

  const char* GetClassName() const override { return "AIManager"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void Update() override;
  void Uninit() override;

  // ICharacterAI
  AIController* RegisterCharacter(Character* character) override;
  void UnregisterCharacter(Character* character) override;
  AIController* FindController(Character* character) override;
  int32_t GetAIType(Corvane::PluginNode* controller) override;
  void SetAIType(Corvane::PluginNode* controller, int32_t aiType, int32_t creatureType) override;
  void SetEnabled(bool enabled) override { m_bEnabled = enabled; }
  bool IsEnabled() const override { return m_bEnabled; }
  void ResetFrameSearches() override { m_iSearchesThisFrame = 0; }

  bool IsUsingPathFind() const { return m_bUsePathFind; }
  const std::vector<AIControllerEntry>& GetEntries() const { return m_aEntries; }
  int32_t GetFreeSlotCount() const;

 private:
  // Reflected settings.
  bool m_bEnabled = false;
  bool m_bUsePathFind = true;
  float m_fPathUpdatesPerSecond = 10.0f;
  float m_fPathRateInmediate = 1.0e7f;
  float m_fPathRateStuckOnCollision = 0.0f;
  float m_fPathRateTimeDistance = 0.0f;

  std::vector<AIControllerEntry> m_aEntries;
  PathRequestSlot m_aSlots[SLOT_COUNT];
  float m_fSearchCarry = 0.0f;
  uint64_t m_uClock = 0;
  uint64_t m_uSendClock = 0;
  int32_t m_iSearchesThisFrame = 0;
  int32_t m_iLastCandidate = -1;
};
