#include "game/ai/AIController.h"

namespace {
const char* const kAITypeNames[AIController::AI_TYPE_COUNT] = {
    "None",
    "Idle",
    "Melee - Walking",
    "Melee - Running",
    "Melee - Evading",
    "Melee - Shield Wielding",
    "Ranged - Waves",
    "Ranged - Stay Away",
    "Ranged - Teleport",
    "Ranged - Shield Wielding",
    "Ranged - Melee",
    "Trap",
    "Wanderer",
    "Kamikaze",
    "Hold ground ranged",
    "Hold ground melee",
    "Turret",
    "Assist friends",
    "Scripted",
};
}

AIController::AIController() = default;
AIController::~AIController() = default;

const char* AIController::GetAITypeName(int32_t type) {
  return type >= 0 && type < AI_TYPE_COUNT ? kAITypeNames[type] : "";
}

void AIController::SetAIType(int32_t aiType, int32_t creatureType) {
  m_iAIType = aiType;
  m_iCreatureType = creatureType;
}

void AIController::Update(float) {}
