// The AI of one character: its AI type, its path request and (later) its
// behaviour stack and target record. Made by the AI manager when the
// character registers.
#pragma once
#include <cstdint>

#include "engine/foundation/PluginNode.h"
#include "game/ai/PathResult.h"

class Character;

class AIController : public Corvane::PluginNode {
  CV_CLASS(AIController, Corvane::PluginNode)
  CV_TYPE_NAME("AIController")
  CV_MASTER(AIController)

 public:
  static constexpr int32_t AI_TYPE_COUNT = 19;

  AIController();
  ~AIController() override;

  const char* GetClassName() const override { return "AIController"; }
  static const char* GetAITypeName(int32_t type);

  void SetAIType(int32_t aiType, int32_t creatureType);
  int32_t GetAIType() const { return m_iAIType; }

  Character* GetCharacter() const { return m_pCharacter; }
  void SetCharacter(Character* character) { m_pCharacter = character; }
  PathRequest* GetRequest() const { return m_pRequest; }
  void SetRequest(PathRequest* request) { m_pRequest = request; }

  void Update(float dt);

 private:
  Character* m_pCharacter = nullptr;
  PathRequest* m_pRequest = nullptr;
  int32_t m_iAIType = 0;
  int32_t m_iCreatureType = 0;
};
