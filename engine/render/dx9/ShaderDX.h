// The Direct3D 9 shader: keeps the compiled permutations of its source in one
// table per variant slot, compiles a missing permutation on a job-manager
// worker (in the compile helper process, then checked and translated there)
// and creates the device shader on the main thread through the renderer's
// notify queue. A draw
// whose permutation is not built yet is skipped; nothing waits for a compile,
// except on a thread that has compiles at once on (ShaderCompileMode.h).
//
// Every table access holds the shader manager's lock (shared for look-ups).
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/render/DataBlock.h"
#include "engine/render/RendererTask.h"
#include "engine/render/Shader.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Corvane {
class ICriticalSection;
}

namespace Corvane::DX9 {

// One compiled permutation.
struct ShaderVariant {
  Platform::D3D9::IDirect3DPixelShader9* pPixelShader = nullptr;
  Platform::D3D9::IDirect3DVertexShader9* pVertexShader = nullptr;
  DataBlock code;
  // The checked code with its translation, for the cache; null when none was built.
  std::shared_ptr<const Platform::D3DX::PreparedShader> pPrepared;
  uint32_t uCompilerVersion = 0;  // of the compiler that made the code
  uint64_t uSourceHash = 0;       // of the text it was made from
  uint8_t finished = 0;           // 1 once the compile ended, with or without an object
  // 1 while its compile and build wait behind all other work (asked ahead of
  // need: a precache, the shader cache); a draw that wants it clears it.
  uint8_t background = 0;

  void ReleaseObjects();
};

class ShaderDX : public Shader, public IRendererResource {
  CV_CLASS(ShaderDX, Shader)
  CV_MASTER(ShaderDX)

 public:
  static constexpr uint32_t TABLES = 64;
  using VariantTable = std::map<ShaderKey, ShaderVariant>;

  // What a look-up found (copied under the lock).
  struct VariantState {
    bool bPresent = false;
    bool bFinished = false;
    Platform::D3D9::IUnknown* pObject = nullptr;  // of the shader's stage
  };

  ShaderDX() = default;
  ~ShaderDX() override;

  const char* GetClassName() const override { return "ShaderDX"; }
  void Load() override;
  bool onLoad() override;
  void onUnload() override;
  // Its device objects go with it, also when it is deleted unloaded (a load
  // request still queued at the end sets it back to unloaded first).
  bool onDelete() override;
  void Uninit() override;

  // ---- shader operations ----
  void Refresh() override;
  void SetSourceText(const char* text) override;
  bool Bind(const ShaderKey& key, const char* const* defineNames) override;
  bool RequestVariant(const ShaderKey& key, const char* const* defineNames, const ShaderVariantSlot* slot) override;
  bool IsVariantReady(const ShaderKey& key, const ShaderVariantSlot* slot) override;

  // ---- device resource ----
  void OnDeviceLost() override {}
  void OnDeviceReset() override {}
  void OnDeviceResized() override {}
  void OnDeviceDestroyed() override { ReleaseVariants(); }

  // The draw path: the device shader of the stage for the completed key, or
  // null while it is not built (the draw is then skipped). Starts the compile
  // of a missing permutation.
  virtual Platform::D3D9::IUnknown* GetDrawVariant(int32_t stage, uint16_t elements, uint16_t passFlags,
                                                   uint64_t defines, const char* const* defineNames);
  // Looks the key up in the slot's table (null: the default slot); a missing
  // permutation gets a placeholder and its compile is started, in the
  // background when asked ahead of need. A look-up not in the background moves
  // a waiting background compile or build ahead.
  VariantState GetVariant(const ShaderKey& key, const char* const* defineNames, const ShaderVariantSlot* slot,
                          bool background = false);
  // Whether the permutation's work still waits in the background.
  bool IsBackground(const ShaderVariantSlot& slot, const ShaderKey& key);
  // Moves the permutation's compile or build, while it waits in the
  // background, ahead of the other background work.
  void Promote(const ShaderVariantSlot& slot, const ShaderKey& key);
  // Run by a compile job: compiles and queues the build; false when it failed.
  bool Compile(const ShaderKey& key, const char* const* defineNames, const ShaderVariantSlot& slot);
  // Main thread: waits for outstanding shader work, then empties every table.
  void ReleaseVariants();

  // The cache's per-table (de)serialisation; the caller holds the manager lock.
  // Appends the table's permutations, marked with the graphics driver's
  // identity; returns how many.
  uint32_t SaveVariants(const ShaderVariantSlot& slot, ByteBuffer& out, uint64_t driverIdentity);
  // Takes one checked permutation: a placeholder is made and its build queued.
  // false when the key is already present.
  bool LoadVariant(const ShaderVariantSlot& slot, const ShaderKey& key,
                   std::shared_ptr<const Platform::D3DX::PreparedShader> code, uint32_t compilerVersion,
                   uint64_t sourceHash);

  // The hash the cache compares: of the full text (header included) and the
  // device's shadow-map kind. Reads the source file when needed (lock held).
  bool GetSourceHash(uint64_t& hash);
  // The table of a slot (null for a slot out of range); caller holds the lock.
  VariantTable* GetVariantTable(const ShaderVariantSlot& slot);
  size_t GetVariantCount();
  ICriticalSection& GetLock();

  // Draws that asked for a permutation still compiling or building (and so
  // were not drawn) since the last call; the count starts again at 0.
  static uint32_t TakeDrawsWaitingForShaders();
  // Compile jobs and build notifies in existence that have not finished.
  static int32_t GetOutstandingWork();
  static void AddOutstandingWork(int32_t delta);
  // Waits up to ms for the outstanding work to end, running the build
  // notifies meanwhile (they run on this thread); true when none is left.
  // While compiles are stopped, queued background builds keep only their code.
  static bool WaitForOutstandingWork(uint32_t ms);
  // While stopped, compile jobs that come to run end without compiling (at
  // shut-down, so that no job outlives the shaders).
  static void StopCompiles(bool stop);
  static bool CompilesStopped();
  // The text put in front of every source (the built-in common header).
  static void SetCommonHeader(const std::string& text);
  static const std::string& GetCommonHeader();
  // Milliseconds ReleaseVariants waits for outstanding work before it gives up.
  static constexpr uint32_t RELEASE_WAIT_MS = 10000;

  // Stores a finished variant (the build notify; main thread).
  void StoreBuilt(const ShaderVariantSlot& slot, const ShaderKey& key, ShaderVariant&& variant);
  // Removes a placeholder whose compile never ran (a job dropped at shut-down).
  void ForgetPlaceholder(const ShaderVariantSlot& slot, const ShaderKey& key);

 private:
  void FailEntry(const ShaderVariantSlot& slot, const ShaderKey& key);
  // Loads "shaders/" + File + ".cgfx" behind the header; lock held exclusively.
  bool LoadSourceFileLocked();
  ShaderVariantSlot ResolveSlot(const ShaderVariantSlot* slot) const;
  ShaderKey StageKey(const ShaderKey& key) const;

  VariantTable m_aTables[TABLES];
};

}  // namespace Corvane::DX9
