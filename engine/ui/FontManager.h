// The font manager: files the font resources (list "resources/Font.xml"),
// collects the font back ends filed below it, makes the built-in fonts
// "internal/font14", "internal/font10" and "internal/font8" from the pixel
// font the program carries, and opens faces for the fonts.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/resources/ResourceManager.h"

namespace Corvane {

class Font;
class IFont;

class FontManager : public ResourceManager {
  CV_CLASS(FontManager, ResourceManager)
  CV_TYPE_NAME("FontManager")
  CV_SINGLETON()

 public:
  FontManager();
  ~FontManager() override;

  static FontManager* Get();

  const char* GetClassName() const override { return "FontManagerBase"; }
  // Files the TrueType back end, "Font" and "FontInstance".
  void onCreate() override;
  void onAllPluginsInit() override;
  void Init() override;
  void Uninit() override;
  const char* GetListName() const override { return "Font"; }
  bool HasResourceList() const override { return true; }

  // A new face from the first back end that takes the data (or file), or null
  // when none takes it or the one that does cannot open it (reason says which).
  IFont* LoadFont(const void* block, size_t blockSize, int32_t size, int32_t superSample,
                  const char** reason = nullptr);
  IFont* LoadFontByName(const char* fileName, int32_t size, int32_t superSample, const char** reason = nullptr);
  // The font of that name ("internal/font14"), or null.
  Font* FindFont(const char* name);
  const std::vector<IFont*>& GetBackEnds() const { return m_aBackEnds; }

  // The pixel font the program carries, as a "PCMP" block.
  static const uint8_t* GetInternalFontData(size_t* size);

 private:
  std::vector<IFont*> m_aBackEnds;
};

}  // namespace Corvane
