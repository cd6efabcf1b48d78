// The two halves of a permutation's compile: a job that compiles, checks and
// translates on a job-manager worker, and a notify that creates the device
// shader from that on the main thread. Each counts itself as outstanding shader work (per shader and
// process-wide) from construction until it has finished, or until it is
// destroyed without having run.
#pragma once
#include <cstdint>
#include <memory>

#include "engine/foundation/JobManager.h"
#include "engine/render/DataBlock.h"
#include "engine/render/ShaderKey.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Corvane::DX9 {

class ShaderDX;

class IShaderCompilerDX : public IThreadJob {
 public:
  IShaderCompilerDX(ShaderDX* shader, const ShaderKey& key, const char* const* defineNames,
                    const ShaderVariantSlot& slot);
  // A job that never ran (dropped at shut-down) gives back its count and its placeholder.
  ~IShaderCompilerDX() override;
  void Run() override;
  bool Makes(const ShaderDX* shader, const ShaderVariantSlot& slot, const ShaderKey& key) const {
    return m_pShader == shader && m_Slot == slot && m_Key == key;
  }

 private:
  ShaderDX* m_pShader;
  ShaderKey m_Key;
  const char* const* m_apDefineNames;
  ShaderVariantSlot m_Slot;
  bool m_bRan = false;
};

class IShaderBuilderDX : public INotify {
 public:
  // The code comes checked and translated (on a worker), so the main thread only creates the device shader.
  IShaderBuilderDX(ShaderDX* shader, const ShaderKey& key, const ShaderVariantSlot& slot,
                   std::shared_ptr<const Platform::D3DX::PreparedShader> code, uint32_t compilerVersion,
                   uint64_t sourceHash);
  ~IShaderBuilderDX() override;
  // Builds, gives back its counts and deletes itself.
  void Notify(int32_t param) override;
  // At shut-down: keeps the code for the cache without making the device
  // shader, gives back its counts and deletes itself.
  void Shelve();
  void Build(bool makeDeviceShader = true);
  bool Makes(const ShaderDX* shader, const ShaderVariantSlot& slot, const ShaderKey& key) const {
    return m_pShader == shader && m_Slot == slot && m_Key == key;
  }

 private:
  void Finish(bool makeDeviceShader);

  ShaderDX* m_pShader;
  ShaderKey m_Key;
  ShaderVariantSlot m_Slot;
  std::shared_ptr<const Platform::D3DX::PreparedShader> m_pCode;
  uint32_t m_uCompilerVersion;
  uint64_t m_uSourceHash;
  bool m_bDone = false;
};

}  // namespace Corvane::DX9
