// The Direct3D 9 shader manager: files the ShaderDX master, makes the four
// built-in shaders from the texts packed into the program, and keeps the
// shader cache file: loaded at start-up (every entry checked against its
// checksum, the compiler, the graphics driver and the source; intact current
// entries go to the device with their stored translation) and saved when the
// compiles settle (the file written beside the frames) and at shut-down for
// what compiled since, replacing the old file atomically. The file lives in
// the user's cache folder.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/render/ShaderManager.h"
#include "engine/render/dx9/ShaderCacheDX.h"

namespace Corvane::DX9 {

class ShaderDX;

class ShaderManagerDX : public ShaderManager {
  CV_CLASS(ShaderManagerDX, ShaderManager)
  CV_SINGLETON()

 public:
  static constexpr const char* CACHE_FILE = "shadercache.bin";
  static constexpr const char* BLINN_VS = "internal/blinnVS";
  static constexpr const char* BLINN_PS = "internal/blinnPS";
  // Milliseconds the save waits for outstanding compiles.
  static constexpr uint32_t SAVE_WAIT_MS = 5000;
  // How long the shut-down waits for compiles already running (beyond the
  // compile helper's own 30-second limit).
  static constexpr uint32_t STOP_WAIT_MS = 35000;
  // Seconds without a compile after which the cache is saved.
  static constexpr double SETTLE_SECONDS = 1.5;

  ~ShaderManagerDX() override { FinishBackgroundSave(); }
  const char* GetClassName() const override { return "ShaderManagerDX"; }
  void onCreate() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void Update() override;
  void ReloadShaders() override;

  virtual void SaveShaderCache();
  void LoadShaderCache();
  // False when the command line carries "-noshadercache".
  // A permutation was compiled: the next save writes the cache. Without one
  // the file holds what a save would write.
  static void NoteCompiled();
  static bool UsesShaderCache();
  // False when it carries "-readonlyshadercache": the cache is read only.
  static bool WritesShaderCache();
  // The cache file's absolute path in the user's cache folder (never the data
  // folder, which may be read-only); empty when no such folder is known.
  static std::string GetCacheFilePath();
  // The graphics driver's identity (adapter description, driver text and
  // ids); cached entries of another driver compile again.
  static uint64_t GetDriverIdentity();

  // A permutation the cache file held for a shader that did not exist yet when
  // it was read: true with the checked code when the entry is current (then
  // taken out of the waiting ones), else false and the permutation compiles.
  bool TakeCachedVariant(ShaderDX* shader, const ShaderVariantSlot& slot, const ShaderKey& key,
                         std::shared_ptr<const Platform::D3DX::PreparedShader>& code, uint32_t& compilerVersion,
                         uint64_t& sourceHash);

  int32_t GetLoadedCount() const { return m_iLoaded; }
  int32_t GetSavedCount() const { return m_iSaved; }
  // Entries of the last load left out: out of date, or refused by the checks.
  int32_t GetStaleCount() const { return m_iStale; }
  int32_t GetRejectedCount() const { return m_iRejected; }

  // The vertex shader the vertex declarations are made against ("dummyVS").
  static void EnsureDeclarationShader();

 private:
  void CreateBuiltin(const char* vertexName, const char* pixelName, const std::string& text);
  // The checked code of a cache entry of shader; null (counted and logged) when
  // it is damaged, out of date or refused.
  std::shared_ptr<const Platform::D3DX::PreparedShader> RestoreEntry(ShaderDX* shader, const ShaderCacheEntry& entry,
                                                                     uint64_t driverIdentity);
  void ForgetWaitingEntries();
  // The whole cache file of what the shaders hold now (m_iSaved: its count);
  // null when there is no cache folder.
  std::shared_ptr<ByteBuffer> BuildCacheFile();
  void WriteCacheFile(const ByteBuffer& out, int32_t count);
  void StartBackgroundSave();
  // Waits for a background save to land.
  void FinishBackgroundSave();

  std::thread m_SaveThread;
  std::atomic<bool> m_bSaving{false};

  // The cache file's bytes, which the waiting entries point into, and the
  // entries of shaders not yet made, by name.
  std::vector<uint8_t> m_aCacheBytes;
  std::map<std::string, std::vector<ShaderCacheEntry>> m_mWaiting;
  std::mutex m_WaitingLock;

  int32_t m_iLoaded = 0;
  int32_t m_iSaved = 0;
  int32_t m_iStale = 0;
  int32_t m_iRejected = 0;
};

}  // namespace Corvane::DX9
