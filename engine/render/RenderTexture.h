// Render targets, back-end neutral: their size (pixels, or factors of the
// back buffer), target format, antialiasing and sampler settings. The back
// end makes the device surfaces (dx9/RenderTextureDX.h); the default targets
// (back buffer and depth surface) are of this kind too.
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/render/BaseTexture.h"

namespace Corvane {

class RenderTexture : public BaseTexture {
  CV_CLASS(RenderTexture, BaseTexture)
  CV_TYPE_NAME("RenderTexture")
  CV_MASTER(RenderTexture)

 public:
  enum SizeType : int32_t { SIZE_ABSOLUTE = 0, SIZE_RELATIVE = 1 };
  enum TargetFormat : int32_t {
    RT_COLOR = 0,
    RT_DEPTH_STENCIL = 1,
    RT_DEPTH_STENCIL_CUBE = 2,
    RT_SHADOW_MAP = 3,
    RT_COLOR_CUBE = 4,
    RT_SHADOW_CUBE = 5,
    RT_HDR_64 = 6,
    RT_HDR_128 = 7,
    RT_FLOAT_16 = 8,
    RT_FLOAT_32 = 9,
    RT_FLOAT2_16 = 10,
    RT_FLOAT2_32 = 11,
  };
  static const char* const FORMAT_NAMES[];
  // ReadPixels results.
  static constexpr int32_t READ_OK = 2;
  static constexpr int32_t READ_FAILED = 6;

  const char* GetClassName() const override { return "RenderTextureBase"; }
  void RegisterProperties(const char* typeName) override;
  // Completes at once: nothing is read.
  bool onLoad() override;

  // The size in pixels, 1 while it is 0.
  uint32_t GetWidth() const override { return std::max<uint32_t>(m_uWidth, 1); }
  uint32_t GetHeight() const override { return std::max<uint32_t>(m_uHeight, 1); }
  // Copies 32-bit pixels of the rectangle into target; READ_OK or READ_FAILED.
  virtual int32_t ReadPixels(uint32_t x, uint32_t y, uint32_t width, uint32_t height, void* target) {
    return READ_FAILED;
  }
  virtual void ResolveTarget() {}
  // Names the device storage: a number no other storage had, given whenever
  // the back end makes it anew (its contents then unknown); 0 while there is none.
  uint64_t GetStorageSerial() const { return m_uStorageSerial; }

  uint32_t GetMultisample() const { return m_uMultisample; }
  int32_t GetSizeType() const { return m_iSizeType; }
  float GetWidthFactor() const { return m_fWidth; }
  float GetHeightFactor() const { return m_fHeight; }
  int32_t GetTargetFormat() const { return m_iFormat; }
  int32_t GetAntiAliasing() const { return m_iAntiAliasing; }

  void SetFormatCB(const Variant* value, uint32_t element);
  void SetAntiAliasingCB(const Variant* value, uint32_t element);
  void SetFilteringCB(const Variant* value, uint32_t element);
  void SetAddressingCB(const Variant* value, uint32_t element);
  Variant* ResolveFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  uint32_t m_uMultisample = 1;
  int32_t m_iSizeType = SIZE_RELATIVE;
  float m_fWidth = 1.0f;
  float m_fHeight = 1.0f;
  int32_t m_iFormat = RT_COLOR;
  int32_t m_iAntiAliasing = 0;
  int32_t m_iFiltering = 1;
  int32_t m_iAddressing = 0;
  uint64_t m_uStorageSerial = 0;
};

}  // namespace Corvane
