// Font resources: a file name, a pixel size and a super-sampling setting
// (kept, unused by the TrueType faces). Loading asks the font manager's back
// ends for a face; text operations load the font on demand and go to the
// face. A font without a face draws nothing, measures 0 and wraps nothing.
// A named file or built-in data that no back end opens is a logged failed
// load, not asked for again until a setting changes.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/String.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

class IFont;

class Font : public Resource {
  CV_CLASS(Font, Resource)
  CV_TYPE_NAME("Font")
  CV_MASTER(Font)

 public:
  ~Font() override;

  const char* GetClassName() const override { return "FontBase"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "FontInstance"; }
  bool onLoad() override;
  void onUnload() override;
  void Update() override;

  int32_t DrawText(const char* text, const Vector4& colour, const Vector2& position, bool align = false);
  int32_t MeasureText(const char* text);
  std::string WrapText(const char* text, const Vector2& area);
  float GetLineHeight();

  void SetSize(int32_t size);
  void SetFileName(const char* name);
  void SetSuperSample(int32_t superSample);
  // Font data held by the program (a "PCMP" block, not owned).
  void SetBuiltInData(const void* block, size_t size) {
    m_pBuiltInData = block;
    m_uBuiltInSize = size;
  }
  int32_t GetPixelSize() const { return m_iSize; }
  int32_t GetSuperSample() const { return m_iSuperSample; }
  std::string GetFileName();
  // The face once loaded, or null.
  IFont* GetFace() const { return IsLoaded() ? m_pFace.load() : nullptr; }

  void SetFileNameCB(const Variant* value, uint32_t element);
  void SetSizeCB(const Variant* value, uint32_t element);
  void SetSuperSampleCB(const Variant* value, uint32_t element);

 private:
  // Asks for the load when not loaded (unless it failed), restarts the idle time; the face or null.
  IFont* Use();
  void SettingChanged();

  std::atomic<IFont*> m_pFace{nullptr};
  const void* m_pBuiltInData = nullptr;
  size_t m_uBuiltInSize = 0;
  std::mutex m_NameLock;
  String m_FileName;
  int32_t m_iSize = 14;
  int32_t m_iSuperSample = 0;
};

class FontInstance : public ResourceInstance {
  CV_CLASS(FontInstance, ResourceInstance)
  CV_TYPE_NAME("FontInstance")
  CV_MASTER(FontInstance)

 public:
  const char* GetClassName() const override { return "FontInstanceBase"; }
};

}  // namespace Corvane
