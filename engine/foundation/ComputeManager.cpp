/*
 * Gathers the compute platforms found among the manager's children into a table indexed by
 * platform type, and starts and stops them through it. Init publishes the manager,
 * onAllPluginsInit fills the table and then starts the platforms, and Uninit stops them before
 * giving up the service slot.
 */
#include "engine/foundation/ComputeManager.h"

#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

PluginNode* ComputePlatform::CreateInstance() {
  ComputePlatform* platform = new ComputePlatform();
  platform->Init();
  return platform;
}

ComputeMultiProgram::~ComputeMultiProgram() {
  // Only the pointers are dropped; the programs themselves are not destroyed here.
  for (void*& program : m_aPrograms) program = nullptr;
}

void* ComputeMultiProgram::GetProgram(int32_t index) const {
  return (index >= 0 && index < SLOTS) ? m_aPrograms[index] : nullptr;
}

bool ComputeMultiProgram::HasProgram(int32_t index) const { return GetProgram(index) != nullptr; }

void ComputeMultiProgram::SetProgram(int32_t index, void* program) {
  if (index >= 0 && index < SLOTS) m_aPrograms[index] = program;
}

ComputeManager* ComputeManager::Get() { return ServiceSlot<ComputeManager>::Get(); }

void ComputeManager::onAllPluginsInit() {
  for (auto& [key, child] : m_Children) {
    ComputePlatform* platform = dynamic_cast<ComputePlatform*>(child);
    if (!platform) {
      CV_LOG(LOG_FATAL_ERROR, "Corvane::ComputeManager::onAllPluginsInit(79)->FATAL ERROR: %s", "%s",
             "Invalid ComputePlatform");
      continue;
    }
    const int32_t type = platform->GetPlatformType();
    // A platform still reporting NO_PLATFORM falls outside the table and is never started. If two
    // children report one type, the later one takes the slot.
    if (type >= 0 && type < SLOTS) m_aPlatforms[type] = platform;
  }
  // A second pass, so that only platforms that kept their slot are initialised, in ascending order
  // of type.
  for (ComputePlatform* platform : m_aPlatforms)
    if (platform) platform->InitPlatform();
}

void ComputeManager::Init() {
  PluginNode::Init();
  ServiceSlot<ComputeManager>::Set(this);
}

void ComputeManager::Uninit() {
  for (ComputePlatform*& platform : m_aPlatforms) {
    if (platform) platform->ShutdownPlatform();
    // Emptying the slot makes GetPlatform return null from here on and keeps a second Uninit from
    // shutting the platform down again.
    platform = nullptr;
  }
  m_bInitialised = false;
  ServiceSlot<ComputeManager>::Clear(this);
}

ComputePlatform* ComputeManager::GetPlatform(int32_t type) const {
  return (type >= 0 && type < SLOTS) ? m_aPlatforms[type] : nullptr;
}

}  // namespace Corvane
