#include "game/ai/AIManager.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "game/ai/PathQuery.h"
#include "game/characters/Character.h"

using namespace Corvane;

namespace {
AIManager* g_pAIManager = nullptr;

const char* NameOf(Character* node) { return node ? node->GetName().c_str() : ""; }
}  // namespace

AIManager::AIManager() {
  g_pAIManager = this;
  for (PathRequestSlot& slot : m_aSlots) {
    slot.uInUse = 0;
    slot.request.bSearchNow = 1;
  }
  ServiceSlot<IAIService>::Set(this);
  ServiceSlot<ICharacterAI>::Set(this);
  InstallPathSolverFrame();
}

AIManager::~AIManager() {
  ServiceSlot<IAIService>::Clear(this);
  ServiceSlot<ICharacterAI>::Clear(this);
  if (g_pAIManager == this) g_pAIManager = nullptr;
}

AIManager* AIManager::Get() { return g_pAIManager; }

void AIManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("AI Defs"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Pathfinding"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "UsePathFind", CV_OFFSET(m_bUsePathFind), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PathUpdatesPerSecond", CV_OFFSET(m_fPathUpdatesPerSecond), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PathRateInmediate", CV_OFFSET(m_fPathRateInmediate), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_FLOAT, "PathRateStuckOnCollision", CV_OFFSET(m_fPathRateStuckOnCollision), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PathRateTimeDistance", CV_OFFSET(m_fPathRateTimeDistance), 1));
}

void AIManager::Init() {
  if (IsInitialised()) return;
  g_pAIManager = this;
  PluginNode::Init();
  for (PathRequestSlot& slot : m_aSlots) slot.uInUse = 0;
}

void AIManager::Update() {
  if (!IsInitialised()) return;
  Application* app = Application::Get();
  const float dt = app ? static_cast<float>(app->GetTimeMicroseconds()) * 0.000001f : 0.0f;
  m_uClock += static_cast<uint64_t>(dt * 1000000.0f);
  m_uSendClock += static_cast<uint64_t>(dt * 1000000.0f);
  ScopedLock hold(*this);
  // By index, afresh each time: a controller's update may register or
  // unregister characters.
  for (size_t i = 0; i < m_aEntries.size(); ++i) {
    AIController* controller = m_aEntries[i].pController;
    if (controller) controller->Update(dt);
  }
}

void AIManager::Uninit() {
  if (IsInitialised()) {
    ScopedLock hold(*this);
    for (AIControllerEntry& entry : m_aEntries)
      if (entry.pController) entry.pController->Delete();
    m_aEntries.clear();
  }
  PluginNode::Uninit();
}

AIController* AIManager::FindController(Character* character) {
  if (!character) return nullptr;
  ScopedSharedLock hold(*this);
  for (const AIControllerEntry& entry : m_aEntries)
    if (entry.pController && entry.pController->GetCharacter() == character) return entry.pController;
  return nullptr;
}

AIController* AIManager::RegisterCharacter(Character* character) {
  if (!character) return nullptr;
  if (FindController(character)) {
    CV_LOG(LOG_WARNING, "AIManager::RegisterCharacter(258)->Warning: %s", "Character already registered (%s)",
           NameOf(character));
    return nullptr;
  }
  PathRequest* request = nullptr;
  for (PathRequestSlot& slot : m_aSlots) {
    if (slot.uInUse == 0) {
      slot.uInUse = 1;
      request = &slot.request;
      break;
    }
  }
  AIController* controller = dynamic_cast<AIController*>(GetPluginByName(AIController::TYPE_NAME));
  if (!controller) controller = new AIController();
  controller->SetCharacter(character);
  controller->SetRequest(request);
  ScopedLock hold(*this);
  m_aEntries.push_back({controller, request});
  return controller;
}

void AIManager::UnregisterCharacter(Character* character) {
  AIController* controller = FindController(character);
  if (!controller) {
    CV_LOG(LOG_WARNING, "AIManager::UnregisterCharacter(291)->Warning: %s", "Character not found (%s)",
           NameOf(character));
    return;
  }
  {
    ScopedLock hold(*this);
    auto it = std::find_if(m_aEntries.begin(), m_aEntries.end(),
                           [&](const AIControllerEntry& e) { return e.pController == controller; });
    if (it == m_aEntries.end()) {
      CV_LOG(LOG_WARNING, "AIManager::UnregisterCharacter(302)->Warning: %s", "Character not found (%s)",
             NameOf(character));
      return;
    }
    m_aEntries.erase(it);
  }
  for (PathRequestSlot& slot : m_aSlots) {
    if (&slot.request == controller->GetRequest()) {
      slot.uInUse = 0;
      slot.request.bNoUsablePath = 1;
      break;
    }
  }
  controller->Delete();
}

int32_t AIManager::GetFreeSlotCount() const {
  int32_t n = 0;
  for (const PathRequestSlot& slot : m_aSlots) n += slot.uInUse == 0;
  return n;
}

int32_t AIManager::GetAIType(PluginNode* controller) {
  AIController* c = dynamic_cast<AIController*>(controller);
  return c ? c->GetAIType() : 0;
}

void AIManager::SetAIType(PluginNode* controller, int32_t aiType, int32_t creatureType) {
  if (AIController* c = dynamic_cast<AIController*>(controller)) c->SetAIType(aiType, creatureType);
}
