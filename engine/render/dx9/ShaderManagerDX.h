// The Direct3D 9 shader manager: files the ShaderDX master, makes the four
// built-in shaders from the texts packed into the program, and keeps the
// shader cache file: loaded at start-up (every entry checked against the
// compiler version and the source, then validated and translated on the job
// workers before it reaches the device) and saved at shut-down, replacing the
// old file atomically. The file lives in the user's cache folder.
#pragma once
#include <cstdint>
#include <string>

#include "engine/render/ShaderManager.h"

namespace Corvane::DX9 {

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

  const char* GetClassName() const override { return "ShaderManagerDX"; }
  void onCreate() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void ReloadShaders() override;

  virtual void SaveShaderCache();
  void LoadShaderCache();
  // False when the command line carries "-noshadercache".
  static bool UsesShaderCache();
  // The cache file's absolute path in the user's cache folder (never the data
  // folder, which may be read-only); empty when no such folder is known.
  static std::string GetCacheFilePath();

  int32_t GetLoadedCount() const { return m_iLoaded; }
  int32_t GetSavedCount() const { return m_iSaved; }
  // Entries of the last load left out: out of date, or refused by the checks.
  int32_t GetStaleCount() const { return m_iStale; }
  int32_t GetRejectedCount() const { return m_iRejected; }

  // The vertex shader the vertex declarations are made against ("dummyVS").
  static void EnsureDeclarationShader();

 private:
  void CreateBuiltin(const char* vertexName, const char* pixelName, const std::string& text);

  int32_t m_iLoaded = 0;
  int32_t m_iSaved = 0;
  int32_t m_iStale = 0;
  int32_t m_iRejected = 0;
};

}  // namespace Corvane::DX9
