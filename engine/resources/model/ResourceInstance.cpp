/*
 * Ties one user of a resource to the shared master that holds the data. An instance counts itself
 * on its master in two ways, as bound and as in use, each behind an atomic flag so that repeated
 * calls count once. Its load finishes only when the master is loaded; until then WaitForMaster
 * either lets the request come round again or gives it up. Delete usually returns the instance to
 * the master's pool and does not destroy it.
 */
#include "engine/resources/ResourceInstance.h"

#include "engine/foundation/Log.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

// Lets CopyAttributes tell an instance from other nodes before it casts.
ResourceInstance::ResourceInstance() { m_uNodeFlags |= NODE_FLAG_INSTANCE; }

ResourceInstance::~ResourceInstance() = default;

void ResourceInstance::RegisterProperties(const char* typeName) {
  ILoadable::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "InstanceManager", CV_OFFSET(m_sInstanceManager), 1));
  RegisterFunction(typeName, FunctionInfo("()", "GetMaster", "OBJECT", 0, MakeHandler(&ResourceInstance::GetMasterFN)));
  RegisterFunction(typeName, FunctionInfo("()", "GetOwner", "OBJECT", 0, MakeHandler(&ResourceInstance::GetOwnerFN)));
  RegisterFunction(typeName, FunctionInfo("()", "GetID", "INT", 0, MakeHandler(&ResourceInstance::GetIDFN)));
  RegisterFunction(typeName,
                   FunctionInfo("()", "WaitUntilLoaded", "VOID", 0, MakeHandler(&ResourceInstance::WaitUntilLoadedFN)));
  m_sInstanceManager = "";
}

bool ResourceInstance::IsSaveable() const {
  const Resource* master = GetMaster();
  return master ? master->IsSaveable() : false;
}

bool ResourceInstance::MarkInUse() {
  // The exchange lets just one of several threads see the old 0, so the master gains one user
  // however often this is called.
  if (m_iInUse.exchange(1) != 0) return false;
  if (Resource* master = GetMaster()) {
    master->AddUser();
    // A managed master is only put on the update list: its next Update sees the user and starts
    // the load. Without a manager nothing would do that, so it is loaded here.
    if (ResourceManager* manager = master->GetManager())
      manager->AddToUpdate(master);
    else if (master->GetLoadingState() == LS_NONE)
      master->Load();
  }
  return true;
}

bool ResourceInstance::ClearInUse() {
  if (m_iInUse.exchange(0) == 0) return false;
  // The count comes off the current master, so this has to run before the instance is given
  // another one.
  if (Resource* master = GetMaster()) master->RemoveUser();
  return true;
}

bool ResourceInstance::Bind() {
  if (m_iBound.exchange(1) != 0) return false;
  if (Resource* master = GetMaster()) master->AddBoundInstance();
  return true;
}

bool ResourceInstance::Unbind() {
  if (m_iBound.exchange(0) == 0) return false;
  if (Resource* master = GetMaster()) master->RemoveBoundInstance();
  return true;
}

void ResourceInstance::ClearOwnerLink() {
  m_pOwner = nullptr;
  m_iAttributeId = 0;
  m_iAttributeIndex = 0;
}

// Passes through up to three stages: leaving the owner, going back to the master, and real
// destruction once the final flag is set or there is no master. Unbind may run again on a later
// pass, where its flag makes it do nothing.
void ResourceInstance::Delete() {
  Unbind();
  if (ILoadable* owner = m_pOwner) {
    // Leaving the owner deletes this instance again, without an owner.
    UnsetInstance(owner, this);
    return;
  }
  Resource* master = GetMaster();
  if (m_bFinalDelete || !master) {
    ILoadable::Delete();
    return;
  }
  master->ReleaseInstance(this);
}

void ResourceInstance::Update() {
  Resource* master = GetMaster();
  // A loaded instance whose master has since been unloaded has the master loaded again, after a
  // number of checks.
  if (GetLoadingState() == LS_LOADED && master && master->GetLoadingState() != LS_LOADED) CheckMasterLoaded();
  UpdateInstances(this);
}

void ResourceInstance::CopyAttributes(PluginNode* other) {
  ILoadable::CopyAttributes(other);
  if (GetNodeFlags(other) & NODE_FLAG_INSTANCE)
    if (ResourceInstance* source = dynamic_cast<ResourceInstance*>(other))
      if (Resource* master = source->GetMaster()) master->InitInstance(this);
}

void ResourceInstance::Load() {
  if (GetLoadingState() == LS_LOADED) return;
  Resource* master = GetMaster();
  // An instance waits for nothing while its master's load has failed; its
  // own failure follows the master's, so a master tried again takes it along.
  if (master && master->HasLoadFailed()) return;
  // Cleared only while there is a master that could still load; without one, the failure stands.
  if (master && !master->IsDeleted()) SetLoadFailed(false);
  if (master && master->GetLoadingState() == LS_UNLOADING) {
    master->Reload();
    return;
  }
  ILoadable::Load();
}

bool ResourceInstance::onLoad() {
  Resource* master = GetMaster();
  // Finishing earlier would report an instance as loaded while the data it shares is not there.
  if (!master || master->IsDeleted() || master->HasLoadFailed() || master->GetLoadingState() != LS_LOADED)
    return WaitForMaster();
  // Success starts the count of attempts afresh and lets a later loss of the master be logged
  // again.
  m_uMasterReloads = 0;
  m_bMasterErrorLogged = false;
  FinishLoad();
  return true;
}

// Returns false on every path. What differs is whether AbandonLoad was called: if not, the request
// stays alive and onLoad is tried again.
bool ResourceInstance::WaitForMaster() {
  Resource* master = GetMaster();
  if (!master || master->IsDeleted()) {
    if (!m_bMasterErrorLogged)
      CV_LOG(LOG_ERROR, "Corvane::ResourceInstance::onLoad(101)->ERROR: %s", "Instance has no master: %s",
             m_Name.c_str());
    // Kept until a load succeeds, so an instance that is asked again and again logs the trouble
    // once.
    m_bMasterErrorLogged = true;
    AbandonLoad();
    return false;
  }
  if (master->HasLoadFailed()) {
    // The master reported its failure; the instance ends its request quietly.
    AbandonLoad();
    return false;
  }
  // Loaded since the caller looked: the request is asked again.
  if (master->GetLoadingState() == LS_LOADED) return false;
  CheckMasterLoaded();
  // The master was asked to load several times and is still not even queued:
  // stop cycling the request through the loader.
  if (master->GetLoadingState() == LS_NONE && m_uMasterReloads >= MASTER_RELOAD_ATTEMPTS) {
    if (!m_bMasterErrorLogged)
      CV_LOG(LOG_ERROR, "Corvane::ResourceInstance::onLoad(112)->ERROR: %s", "Master never loaded: %s",
             m_Name.c_str());
    m_bMasterErrorLogged = true;
    m_uMasterReloads = 0;
    m_uMasterWaitFrames = 0;
    AbandonLoad();
  }
  return false;
}

void ResourceInstance::onUnload() {
  m_uMasterWaitFrames = 0;
  // Gives up the hold on the master, whose idle time can then run towards its own unload.
  ClearInUse();
  FinishUnload();
}

// A request that is dropped must let go of the master too, or its user count would keep the master
// loaded for nothing.
void ResourceInstance::CancelLoadRequest() { ClearInUse(); }

bool ResourceInstance::CheckMasterLoaded() {
  Resource* master = GetMaster();
  if (!master || master->GetLoadingState() != LS_NONE) return false;
  const uint32_t before = m_uMasterWaitFrames++;
  // The old value is compared, so the wait is a little longer than the limit: with a limit of 10,
  // the twelfth check sees 11 and asks the master to load. Checks made while the master is in
  // another state return earlier and do not count.
  if (before > MASTER_WAIT_CHECKS) {
    CV_LOG(LOG_DEBUG, "Debug: %s", "Master unloaded, loading again: %s", m_Name.c_str());
    m_uMasterWaitFrames = 0;
    ++m_uMasterReloads;
    master->Load();
  }
  return false;
}

Variant* ResourceInstance::GetMasterFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(static_cast<Scriptable*>(GetMaster()));
  return result;
}

Variant* ResourceInstance::GetOwnerFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(static_cast<Scriptable*>(m_pOwner.load()));
  return result;
}

Variant* ResourceInstance::GetIDFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant::Enum(GetSerial());
  return result;
}

Variant* ResourceInstance::WaitUntilLoadedFN(Variant* result, uint32_t argc, Variant* argv) {
  // Blocks the calling script, looking again at least about every millisecond. The result is 0
  // whether the load succeeded or was given up.
  Resource::WaitForLoad(this, 1);
  *result = Variant(int32_t(0));
  return result;
}

}  // namespace Corvane
