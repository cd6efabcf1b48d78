/*
 * Holds the values of a colour-correction preset and passes changes on to the post process.
 * RegisterProperties ties each property name to a setter instantiated for one member, so a value
 * arriving by name goes through a check, into m_Bloom or m_aLayers, and then to Changed. A null
 * value, or a float that is not finite, stops before the store and notifies nobody. The post
 * process gets no values from here, only the request to apply the correction again.
 */
#include "engine/render/ColorCorrection.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/foundation/Log.h"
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

namespace {

// A value for a preset's property: false (and one logged line naming the
// preset, the property and the value) when it is not a finite number.
bool FiniteValue(const ColorCorrection* preset, const std::string& property, const Variant& value, float& out) {
  // Written before the test, so out holds the bad value when the answer is false. Callers
  // therefore pass a local and copy it into the preset only on success.
  out = value.ToFloat();
  if (std::isfinite(out)) return true;
  CV_LOG(LOG_ERROR, "Corvane::ColorCorrection::Set->ERROR: %s", "%s.%s: %s is not a number; the value is kept",
         preset->GetName().c_str(), property.c_str(), value.ToString().c_str());
  return false;
}

}  // namespace

// Field is the position in both tables below, so their order must match each other and the numbers
// used in RegisterProperties: SetBloomCB<2> reports as "BloomSize" and stores m_Bloom.size.
template <int Field>
void ColorCorrection::SetBloomCB(const Variant* value, uint32_t) {
  if (!value) return;
  static const char* const names[] = {"BloomFullscreenFactor", "BloomIntensity", "BloomSize", "BloomThreshold"};
  float* fields[] = {&m_Bloom.fullscreenFactor, &m_Bloom.intensity, &m_Bloom.size, &m_Bloom.threshold};
  float v = 0.0f;
  if (!FiniteValue(this, names[Field], *value, v)) return;
  *fields[Field] = v;
  Changed();
}

// Field 0 is the enabled flag, 1 is colorize, and 2 to 8 are the floats in the order of the
// tables. The choice is made at compile time, so Field - 2 is never instantiated with a negative
// index.
template <int Index, int Field>
void ColorCorrection::SetLayerCB(const Variant* value, uint32_t) {
  if (!value) return;
  Layer& layer = m_aLayers[Index];
  if constexpr (Field == 0) {
    layer.enabled = value->ToBool();
  } else if constexpr (Field == 1) {
    layer.colorize = value->ToBool();
  } else {
    static const char* const names[] = {"Opacity", "Contrast", "Brightness", "Gamma", "Hue", "Sat", "Lum"};
    float* fields[] = {&layer.opacity, &layer.contrast,   &layer.brightness, &layer.gamma,
                       &layer.hue,     &layer.saturation, &layer.luminance};
    // Rebuilds the registered name for the log: Index 2 with Field 5 takes names[3] and gives
    // "Gamma_2".
    const std::string property = std::string(names[Field - 2]) + "_" + std::to_string(Index);
    float v = 0.0f;
    if (!FiniteValue(this, property, *value, v)) return;
    // An opacity mixes the layer in: from none to all of it.
    if (Field == 2 && (v < 0.0f || v > 1.0f)) {
      // Unlike a value that is not finite, this one is still used: an opacity of 1.5 is logged,
      // stored as 1 and followed by Changed. The other floats have no range check.
      CV_LOG(LOG_ERROR, "Corvane::ColorCorrection::Set->ERROR: %s", "%s.%s: %g is outside 0..1; clamped",
             GetName().c_str(), property.c_str(), double(v));
      v = std::clamp(v, 0.0f, 1.0f);
    }
    *fields[Field - 2] = v;
  }
  Changed();
}

// Index selects the layer, the name suffix and the setter together, so RegisterLayer<2> registers
// "Enabled_2" to "Lum_2" on m_aLayers[2]. In each entry the offset and the setter's Field number
// must mean the same member.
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
  // The index is a template argument, so a loop variable cannot supply it; each of the LAYERS
  // layers needs its own call.
  RegisterLayer<0>(typeName);
  RegisterLayer<1>(typeName);
  RegisterLayer<2>(typeName);
  RegisterLayer<3>(typeName);
}

// Runs after every accepted set, even when the value equals the old one. With no initialised post
// process the call does nothing, but the new values stay stored for GetBloom and GetLayer.
void ColorCorrection::Changed() {
  PostProcess* post = PostProcess::Get();
  if (post && post->IsInitialised()) post->ApplyColorCorrection();
}

// Null when the master is missing or is not a ColorCorrection.
ColorCorrection* ColorCorrectionInstance::GetColorCorrection() const {
  return dynamic_cast<ColorCorrection*>(GetMaster());
}

}  // namespace Corvane
