// A user's handle on a master: bound to the master, held in an owner's
// attribute slot, loaded while its owner is loaded or loading and only after
// its master. When its owner lets it go it returns to the master's pool or is
// destroyed.
//
// An instance kind derives from ResourceInstance and overrides CreateInstance
// (CV_MASTER); its onLoad answers what ResourceInstance::onLoad answers (or,
// having found the master unloaded, what WaitForMaster answers), its
// onUnload ends with ResourceInstance::onUnload and its Update calls the base.
#pragma once
#include <atomic>
#include <cstdint>

#include "engine/resources/Loadable.h"

namespace Corvane {

class Resource;

// A master as its kind, for instances that ask on every draw: the cast is made
// again only when the master changed (object or serial).
template <class Kind>
class MasterKind {
 public:
  template <class Master>
  Kind* operator()(Master* master) const {
    const int32_t serial = master ? master->GetSerial() : 0;
    if (master != m_pFrom || serial != m_iSerial) {
      m_pFrom = master;
      m_iSerial = serial;
      m_pKind = dynamic_cast<Kind*>(master);
    }
    return m_pKind;
  }

 private:
  mutable const void* m_pFrom = nullptr;
  mutable int32_t m_iSerial = 0;
  mutable Kind* m_pKind = nullptr;
};

class ResourceInstance : public ILoadable {
  CV_CLASS(ResourceInstance, ILoadable)
  CV_TYPE_NAME("ResourceInstance")
  CV_GROUP()

 public:
  // Checks of an unloaded master between two requests to load it again.
  static constexpr uint32_t MASTER_WAIT_CHECKS = 100;
  // Requests to load an unloaded master before the instance's load is given up.
  static constexpr uint32_t MASTER_RELOAD_ATTEMPTS = 3;

  ResourceInstance();
  ~ResourceInstance() override;

  const char* GetClassName() const override { return "ResourceInstanceBase"; }
  void RegisterProperties(const char* typeName) override;
  bool IsSaveable() const override;
  // Unbinds; leaves the owner (which deletes it again), else returns to the
  // master's pool or, with the final-delete flag or no master, is deleted.
  void Delete() override;
  void Update() override;
  void CopyAttributes(PluginNode* other) override;
  void Load() override;
  // Answers false while the master is not loaded, so the request waits for it;
  // gives the load up when the master stays unloaded or is gone.
  bool onLoad() override;
  void onUnload() override;
  void CancelLoadRequest() override;
  // onLoad's answer for a kind that found its master unloaded when it looked:
  // the request waits (false), gives up as onLoad does, and is asked again
  // when the master has loaded since, so that the load never ends without
  // what the kind makes from a loaded master.
  bool WaitForMaster();

  // Runs when the owner lets the instance go, before the owner link is cleared.
  virtual void onRemoveFromOwner() {}

  // Run from onLoad and Update: asks an unloaded master to load again after
  // every 101 checks. Answers false.
  bool CheckMasterLoaded();

  // In use: counted in the master's users; a newly used master joins its
  // manager's update list (and loads). True when the flag changed.
  bool MarkInUse();
  bool ClearInUse();
  // Bound: counted in the master's instance count. True when the flag changed.
  bool Bind();
  bool Unbind();
  bool IsInUse() const { return m_iInUse.load() != 0; }
  bool IsBound() const { return m_iBound.load() != 0; }

  Resource* GetMaster() const { return m_pMaster.load(); }
  void SetMaster(Resource* master) { m_pMaster.store(master); }
  bool IsPooled() const { return m_bPooled.load(); }
  void SetPooled(bool pooled) { m_bPooled.store(pooled); }
  bool IsFinalDelete() const { return m_bFinalDelete; }
  void SetFinalDelete(bool final) { m_bFinalDelete = final; }
  const String& GetInstanceManager() const { return m_sInstanceManager; }
  void SetInstanceManager(const char* name) { m_sInstanceManager = name; }
  uint32_t GetMasterWaitFrames() const { return m_uMasterWaitFrames; }
  // Clears the owner, attribute id and element index.
  void ClearOwnerLink();

  // Script methods.
  Variant* GetMasterFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetOwnerFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetIDFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* WaitUntilLoadedFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  std::atomic<int32_t> m_iInUse{0};
  std::atomic<int32_t> m_iBound{0};
  uint32_t m_uMasterWaitFrames = 0;
  std::atomic<Resource*> m_pMaster{nullptr};
  std::atomic<bool> m_bPooled{false};
  bool m_bFinalDelete = false;
  String m_sInstanceManager;
  uint32_t m_uMasterReloads = 0;
  bool m_bMasterErrorLogged = false;

  friend class ILoadable;
};

}  // namespace Corvane
