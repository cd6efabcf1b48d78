// The place for general-purpose compute back ends: up to eight platforms, one
// per platform type. The base platform reports type 8, no platform.
#pragma once
#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

// Base for a compute back end. A real one overrides GetPlatformType with 0 to 7 to get a slot in
// ComputeManager, which then calls InitPlatform and ShutdownPlatform.
class ComputePlatform : public PluginNode {
  CV_CLASS(ComputePlatform, PluginNode)
  CV_TYPE_NAME("ComputePlatform")

 public:
  // One past the last slot index, so the manager's range check leaves such a platform out.
  static constexpr int32_t NO_PLATFORM = 8;

  const char* GetClassName() const override { return "ComputePlatformBase"; }
  int32_t GetNodeKind() const override { return NODE_PLAIN; }
  PluginNode* CreateInstance() override;

  virtual void InitPlatform() {}
  virtual void ShutdownPlatform() {}
  virtual int32_t GetPlatformType() const { return NO_PLATFORM; }
  // The base does no work: it returns 0 and leaves out unwritten, so a caller cannot rely on out
  // being set.
  virtual int32_t CreateProgram(const char* source, void* out) { return 0; }
  virtual void RunProgram(void* program, uint32_t x, uint32_t y, uint32_t z) {}
  virtual int32_t DestroyProgram(void* program, void* user) { return 0; }
};

// A table of eight opaque program pointers. It does not own them: replacing an entry or destroying
// the table frees nothing. An index outside 0 to 7 reads as null and is ignored on writing.
class ComputeMultiProgram {
 public:
  static constexpr int32_t SLOTS = 8;
  virtual ~ComputeMultiProgram();
  virtual void* GetProgram(int32_t index) const;
  virtual bool HasProgram(int32_t index) const;
  void SetProgram(int32_t index, void* program);

 private:
  void* m_aPrograms[SLOTS] = {};
};

// Finds its platforms among its child nodes, so they must be attached before onAllPluginsInit
// runs.
class ComputeManager : public PluginNode, public ICriticalSection {
  CV_CLASS(ComputeManager, PluginNode)
  CV_TYPE_NAME("ComputeManager")
  CV_SINGLETON()

 public:
  static constexpr int32_t SLOTS = 8;

  const char* GetClassName() const override { return "ComputeProgramsManager"; }
  void onAllPluginsInit() override;
  void Init() override;
  void Uninit() override;
  void onPreUninit() override {}
  void Update() override {}

  ComputePlatform* GetPlatform(int32_t type) const;
  static ComputeManager* Get();

 private:
  // Borrowed pointers to child nodes, indexed by platform type; null where no child claimed the
  // type and again after Uninit.
  ComputePlatform* m_aPlatforms[SLOTS] = {};
};

}  // namespace Corvane
