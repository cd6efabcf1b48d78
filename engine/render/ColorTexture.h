// A texture of one colour: the back end makes a 1 x 1 texture of `Color`.
// Setting the colour reloads the texture, so the texel is rebuilt.
#pragma once
#include "engine/foundation/MathTypes.h"
#include "engine/render/BaseTexture.h"

namespace Corvane {

class ColorTexture : public BaseTexture {
  CV_CLASS(ColorTexture, BaseTexture)
  CV_TYPE_NAME("ColorTexture")
  CV_MASTER(ColorTexture)

 public:
  const char* GetClassName() const override { return "ColorTextureBase"; }
  void RegisterProperties(const char* typeName) override;
  // Nothing is read: the format is the native one and the load completes.
  bool onLoad() override;

  const Vector4& GetColor() const { return m_vColor; }
  void SetColorCB(const Variant* value, uint32_t element);

 protected:
  friend BaseTexture* FindColorTexture(const char* name, const Vector4& colour);
  Vector4 m_vColor{1.0f, 1.0f, 1.0f, 1.0f};
};

// The texture of that name in the texture manager, made as a colour texture of
// colour (and loaded) when there is none; null until it is on the device.
BaseTexture* FindColorTexture(const char* name, const Vector4& colour);

}  // namespace Corvane
