// The resource manager of shaders (list "resources/Shader.xml"): the shader
// quality setting, the built-in basic shaders ("internal/basicVS" and
// "internal/basicPS") with their one-call binding for 2D and GUI drawing, and
// a cache of opened source files. The Direct3D 9 manager replaces it.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "engine/render/Shader.h"
#include "engine/render/ShaderKey.h"
#include "engine/resources/ObjectRef.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class File;
class ShaderConstantBuffer;

class ShaderManager : public ResourceManager {
  CV_CLASS(ShaderManager, ResourceManager)
  CV_TYPE_NAME("ShaderManager")
  CV_SINGLETON()

 public:
  static constexpr const char* BASIC_VS = "internal/basicVS";
  static constexpr const char* BASIC_PS = "internal/basicPS";
  // The basic shaders' define-name tables (null-terminated).
  static const char* const s_aBasicVertexDefines[];
  static const char* const s_aBasicPixelDefines[];
  // Pixel define bits of the basic shaders.
  enum BasicPixelBit : uint32_t { BASIC_TEXTURE = 0, BASIC_ALPHA_TEST = 1, BASIC_FOG = 2, BASIC_VERTICAL_FOG = 3 };

  ShaderManager();
  ~ShaderManager() override;

  // The process-wide shader manager (the last one constructed), or null.
  static ShaderManager* Get();

  const char* GetClassName() const override { return "ShaderManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void Init() override;
  const char* GetListName() const override { return "Shader"; }
  bool HasResourceList() const override { return true; }

  // ---- operations in slot order ----
  // The opened file of that data name (cached); null when it cannot be opened.
  virtual File* OpenSourceFile(const char* name);
  virtual void CloseSourceFile(const char* name);
  // Binds the basic shaders (or the fixed-function equivalent at shader model 0).
  virtual void BindBasic(bool textured, bool alphaTest, bool pretransformed);
  // Waits for loading to settle, then asks every shader to reload.
  virtual void ReloadShaders();

  // The lower of the device's and the active shader model, with Quality.
  ShaderVariantSlot DefaultVariantSlot() const;
  int32_t GetQuality() const { return m_iQuality; }
  void SetQuality(int32_t quality);
  bool IsCompilerLogging() const { return m_bDisableShaderCompiler; }
  ShaderConstantBuffer* GetBasicConstantBuffer() const { return m_pBasicBuffer; }
  size_t GetOpenSourceFileCount() const { return m_mSourceFiles.size(); }

  void SetQualityCB(const Variant* value, uint32_t element);

 protected:
  // The named shader of this manager, held by ref (found again when deleted).
  Shader* ResolveBasic(NamedResourceRef<Shader>& ref, const std::string& name);

  NamedResourceRef<Shader> m_BasicVS;
  NamedResourceRef<Shader> m_BasicPS;
  std::string m_sBasicVSName;
  std::string m_sBasicPSName;
  int32_t m_iQuality = 2;
  bool m_bDisableShaderCompiler = false;
  std::map<std::string, File*> m_mSourceFiles;
  alignas(16) float m_aBasicBlock[8] = {0, 0, 1, 1, 1, 1, 1, 1};
  ShaderConstantBuffer* m_pBasicBuffer = nullptr;
};

}  // namespace Corvane
