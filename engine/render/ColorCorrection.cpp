#include "engine/render/ColorCorrection.h"

#include <string>

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/render/PostProcess.h"

namespace Corvane {

ColorCorrection::ColorCorrection() {
  // Only the first layer's gamma starts at 0.
  m_aLayers[0].gamma = 0.0f;
}

void ColorCorrection::onCreate() {
  Resource::onCreate();
  RegisterPlugin<ColorCorrectionInstance>(this);
}

template <int Field>
void ColorCorrection::SetBloomCB(const Variant* value, uint32_t) {
  if (!value) return;
  float* fields[] = {&m_Bloom.fullscreenFactor, &m_Bloom.intensity, &m_Bloom.size, &m_Bloom.threshold};
  *fields[Field] = value->ToFloat();
  Changed();
}

template <int Index, int Field>
void ColorCorrection::SetLayerCB(const Variant* value, uint32_t) {
  if (!value) return;
  Layer& layer = m_aLayers[Index];
  if constexpr (Field == 0) {
    layer.enabled = value->ToBool();
  } else if constexpr (Field == 1) {
    layer.colorize = value->ToBool();
  } else {
    float* fields[] = {&layer.opacity, &layer.contrast,   &layer.brightness, &layer.gamma,
                       &layer.hue,     &layer.saturation, &layer.luminance};
    *fields[Field - 2] = value->ToFloat();
  }
  Changed();
}

template <int Index>
void ColorCorrection::RegisterLayer(const char* typeName) {
  const std::string n = std::to_string(Index);
  Layer& layer = m_aLayers[Index];
  RegisterProperty(typeName, PropertyInfo::Group(("Layer_" + n).c_str()));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, ("Enabled_" + n).c_str(), CV_OFFSET(layer.enabled), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 0>)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, ("Colorize_" + n).c_str(), CV_OFFSET(layer.colorize), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 1>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, ("Opacity_" + n).c_str(), CV_OFFSET(layer.opacity), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 2>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, ("Contrast_" + n).c_str(), CV_OFFSET(layer.contrast), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 3>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, ("Brightness_" + n).c_str(), CV_OFFSET(layer.brightness), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 4>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, ("Gamma_" + n).c_str(), CV_OFFSET(layer.gamma), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 5>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, ("Hue_" + n).c_str(), CV_OFFSET(layer.hue), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 6>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, ("Sat_" + n).c_str(), CV_OFFSET(layer.saturation), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 7>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, ("Lum_" + n).c_str(), CV_OFFSET(layer.luminance), 1,
                                          MakeSetter(&ColorCorrection::SetLayerCB<Index, 8>)));
}

void ColorCorrection::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Bloom"));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "BloomFullscreenFactor", CV_OFFSET(m_Bloom.fullscreenFactor), 1,
                                          MakeSetter(&ColorCorrection::SetBloomCB<0>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "BloomIntensity", CV_OFFSET(m_Bloom.intensity), 1,
                                          MakeSetter(&ColorCorrection::SetBloomCB<1>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "BloomSize", CV_OFFSET(m_Bloom.size), 1,
                                          MakeSetter(&ColorCorrection::SetBloomCB<2>)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "BloomThreshold", CV_OFFSET(m_Bloom.threshold), 1,
                                          MakeSetter(&ColorCorrection::SetBloomCB<3>)));
  RegisterLayer<0>(typeName);
  RegisterLayer<1>(typeName);
  RegisterLayer<2>(typeName);
  RegisterLayer<3>(typeName);
}

void ColorCorrection::Changed() {
  PostProcess* post = PostProcess::Get();
  if (post && post->IsInitialised()) post->ApplyColorCorrection();
}

ColorCorrection* ColorCorrectionInstance::GetColorCorrection() const {
  return dynamic_cast<ColorCorrection*>(GetMaster());
}

}  // namespace Corvane
