// The texture manager: files every texture resource (its list is
// "resources/Texture.xml") and holds the settings all textures follow:
// Quality drops the largest levels of textures that do not ignore it.
#pragma once
#include <atomic>

#include "engine/resources/ResourceManager.h"

namespace Corvane {

class TextureManager : public ResourceManager {
  CV_CLASS(TextureManager, ResourceManager)
  CV_TYPE_NAME("TextureManager")
  CV_SINGLETON()

 public:
  TextureManager();
  ~TextureManager() override;

  static TextureManager* Get();

  const char* GetClassName() const override { return "TextureManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  // Files the "BaseTexture", "Texture" and "TextureInstance" masters (the
  // renderer's back end files its own forms over them).
  void onCreate() override;
  void Uninit() override;
  const char* GetListName() const override { return "Texture"; }
  bool HasResourceList() const override { return true; }

  int32_t GetQuality() const { return m_iQuality; }
  void SetQuality(int32_t quality);

  void SetQualityCB(const Variant* value, uint32_t element);
  void SetPreviewPS3CB(const Variant* value, uint32_t element);
  void SetAntiAliasingCB(const Variant* value, uint32_t element);
  Variant* ImportFN(Variant* result, uint32_t argc, Variant* argv);

 private:
  // Reloads every "Texture" that follows the quality setting.
  void ReloadQualityTextures();

  int32_t m_iQuality = 2;
  bool m_bPreviewPS3 = false;
  int32_t m_iAntiAliasing = 2;
};

}  // namespace Corvane
