// Colour-correction resources: a bloom setting and four layers of colour
// adjustment that a level names and the game's post process copies into its
// passes. Every change tells the post process to apply the level's
// correction again. The values come from the resource list and from scripts.
#pragma once
#include <cstdint>

#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

class ColorCorrection : public Resource {
  CV_CLASS(ColorCorrection, Resource)
  CV_TYPE_NAME("ColorCorrection")
  CV_MASTER(ColorCorrection)

 public:
  static constexpr uint32_t LAYERS = 4;
  struct Bloom {
    float fullscreenFactor = 0.25f;
    float intensity = 1.0f;
    float size = 1.5f;
    float threshold = 0.95f;
  };
  struct Layer {
    bool enabled = false;
    bool colorize = false;
    float opacity = 0.0f;
    float contrast = 1.0f;
    float brightness = 0.0f;
    float gamma = 1.0f;
    float hue = 0.0f;
    float saturation = 0.0f;
    float luminance = 0.0f;
  };

  ColorCorrection();
  ~ColorCorrection() override = default;
  const char* GetClassName() const override { return "ColorCorrection"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  const char* GetInstanceTypeName() const override { return "ColorCorrectionInstance"; }

  // Asks an initialised post process to apply the level's correction again.
  virtual void Changed();

  const Bloom& GetBloom() const { return m_Bloom; }
  const Layer& GetLayer(uint32_t index) const { return m_aLayers[index < LAYERS ? index : 0]; }

  template <int Field>
  void SetBloomCB(const Variant* value, uint32_t element);
  template <int Index, int Field>
  void SetLayerCB(const Variant* value, uint32_t element);

 private:
  template <int Index>
  void RegisterLayer(const char* typeName);

  Bloom m_Bloom;
  Layer m_aLayers[LAYERS];
};

class ColorCorrectionInstance : public ResourceInstance {
  CV_CLASS(ColorCorrectionInstance, ResourceInstance)
  CV_TYPE_NAME("ColorCorrectionInstance")
  CV_MASTER(ColorCorrectionInstance)

 public:
  const char* GetClassName() const override { return "ColorCorrectionInstance"; }
  ColorCorrection* GetColorCorrection() const;
};

}  // namespace Corvane
