// The two halves of a permutation's compile: a job that compiles on a
// job-manager worker, and a notify that creates the device shader on the main
// thread. Each counts itself as outstanding shader work (per shader and
// process-wide) from construction until it has finished, or until it is
// destroyed without having run.
#pragma once
#include <cstdint>

#include "engine/foundation/JobManager.h"
#include "engine/render/DataBlock.h"
#include "engine/render/ShaderKey.h"
#include "engine/resources/ResourceLoader.h"

namespace Corvane::DX9 {

class ShaderDX;

class IShaderCompilerDX : public IThreadJob {
 public:
  IShaderCompilerDX(ShaderDX* shader, const ShaderKey& key, const char* const* defineNames,
                    const ShaderVariantSlot& slot);
  // A job that never ran (dropped at shut-down) gives back its count and its placeholder.
  ~IShaderCompilerDX() override;
  void Run() override;

 private:
  ShaderDX* m_pShader;
  ShaderKey m_Key;
  const char* const* m_apDefineNames;
  ShaderVariantSlot m_Slot;
  bool m_bRan = false;
};

class IShaderBuilderDX : public INotify {
 public:
  IShaderBuilderDX(ShaderDX* shader, const ShaderKey& key, const ShaderVariantSlot& slot, const DataBlock& code,
                   uint32_t compilerVersion, uint64_t sourceHash);
  ~IShaderBuilderDX() override;
  // Builds, gives back its counts and deletes itself.
  void Notify(int32_t param) override;
  void Build();

 private:
  ShaderDX* m_pShader;
  ShaderKey m_Key;
  ShaderVariantSlot m_Slot;
  DataBlock m_Code;
  uint32_t m_uCompilerVersion;
  uint64_t m_uSourceHash;
  bool m_bDone = false;
};

}  // namespace Corvane::DX9
