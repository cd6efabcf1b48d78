/*
 * Runs the game's screen effects in two steps per frame that must come in order. Resolve copies
 * the scene from the back buffer into a render target and clears the buffer; Render then blurs,
 * mixes and grades that copy and draws the result back. m_bResolved links the two, so Render
 * leaves the picture alone when no copy was made. Colour correction is precomputed: the layers of
 * the map's preset are graded on the CPU into a small volume, which the final pass receives as a
 * texture. Script properties and methods feed the same fields that the passes read.
 */
#include "game/effects/FiredPostProcess.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "engine/foundation/ColorSpace.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/TextureImage.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Map.h"
#include "game/app/Config.h"

using namespace Corvane;

// A define's position here is its bit number in a shader key, so this list and the Define enum
// must change together. The null entry ends the list.
const char* const FiredPostProcess::s_aDefines[] = {"THRESHOLD",         "BLUR", "FINAL_MIX", "COPY", "COLOR_CORRECTION",
                                                    "AMBIENT_OCCLUSION", "TEST", nullptr};

// Indexed by Target; an entry out of step with the enum would make GetTarget return the wrong
// texture.
const char* const FiredPostProcess::s_aTargetNames[TARGETS] = {
    "PP/Blur0", "PP/Blur1", "PP/RT", "PP/Bloom", "PP/CC", "PP/Depth", "PP/ColorDepth", "PP/ColorDepth2",
    "PP/ColorDepth3", "PP/Comparison"};

namespace {

// The shaders: name, source file, stage (0 vertex, 1 pixel).
struct ShaderEntry {
  const char* name;
  const char* file;
  int32_t stage;
};
// These values index both kShaders and m_apShaders, so the rows below must keep this order. The
// count of 10 is also written out in the loading loop, the member array and GetShader.
enum ShaderIndex : uint32_t { HDR_VS, HDR_PS, CC_VS, CC_PS, AO_VS, AO_PS, DOF_VS, DOF_PS, COMP_VS, COMP_PS };
const ShaderEntry kShaders[10] = {
    {"PP/HDR/VS", "PP/HDR", 0}, {"PP/HDR/PS", "PP/HDR", 1},   {"PP/CC/VS", "PP/HDR", 0},
    {"PP/CC/PS", "PP/CC", 1},   {"PP/AO/VS", "PP/AO", 0},     {"PP/AO/PS", "PP/AO", 1},
    {"PP/DOF/VS", "PP/DOF", 0}, {"PP/DOF/PS", "PP/DOF", 1},   {"PP/Comparison/VS", "PP/Comparison", 0},
    {"PP/Comparison/PS", "PP/Comparison", 1}};

// Pixel-stage register shared by the bloom passes, the test pass and the comparison draw. Each of
// them uploads its own values before drawing, because another may have overwritten them.
constexpr int32_t BLOOM_REGISTER = 9;
constexpr int32_t TEXEL_REGISTER = 10;
constexpr int32_t DOF_REGISTER = 20;
// The vertex stage's own register, clear of the camera's and the materials'.
constexpr int32_t HALF_TEXEL_REGISTER = 100;

// Bits are combined with or: Bit(BLUR) | Bit(FINAL_MIX) is 2 | 4 = 6.
uint64_t Bit(uint32_t n) { return uint64_t(1) << n; }

const char* const kAddressingNames[] = {"Warp", "Clamp", "WarpClamp", "ClampWarp", nullptr};

// The float properties with their names and the smallest value they take.
struct FloatField {
  const char* name;
  float minimum;
};
// The position is the Field argument of SetFloatCB, so this table, the pointer array in that
// setter and the numbers in RegisterProperties must agree. Index 5, for example, is DOFFocalPlane
// in all three.
const FloatField kFloatFields[] = {{"BloomThreshold", 0.0f}, {"BloomPersistence", 0.0f}, {"BloomFactor", 0.0f},
                                   {"BloomIntensity", 0.0f}, {"BloomSize", 0.0f},        {"DOFFocalPlane", 0.0f},
                                   {"DOFFactor", 0.0f},      {"DOFFocalPlaneFactor", 0.0f},
                                   {"DOFScreenFactor", 0.0f}};

}  // namespace

void SetTextureAddressing(const Variant& value, Scriptable* texture) {
  if (!texture) return;
  // A string is looked up in the name table and other values are read as a number. The clamp then
  // bounds either result: 7 becomes 3 and -1 becomes 0.
  int32_t index = value.GetType() == PT_STRING ? value.ToEnum(kAddressingNames) : value.ToInt();
  index = std::clamp(index, 0, 3);
  SetProperty(Variant(index), texture, "Addressing");
}

FiredPostProcess::FiredPostProcess() { Corvane::ServiceSlot<IGamePostProcess>::Set(this); }

// The image is still set here only if onPreUninit did not run after it was made, since that
// deletes it and clears the pointer.
FiredPostProcess::~FiredPostProcess() {
  Corvane::ServiceSlot<IGamePostProcess>::Clear(this);
  if (m_pLookupImage) m_pLookupImage->Delete();
}

FiredPostProcess* FiredPostProcess::Get() { return ptr_cast<FiredPostProcess>(PostProcess::Get()); }

void FiredPostProcess::RegisterProperties(const char* typeName) {
  PostProcess::RegisterProperties(typeName);
  auto prop = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  // The bloom, AO and DOF switches have no setter of this class; Resolve and Render read the flags
  // afresh each frame. Colour correction needs one because its volume has to be rebuilt.
  prop(PT_BOOL, "EnableBloom", CV_OFFSET(m_bEnableBloom));
  prop(PT_BOOL, "EnableColorCorrection", CV_OFFSET(m_bEnableColorCorrection),
       MakeSetter(&FiredPostProcess::SetEnableColorCorrectionCB));
  prop(PT_BOOL, "EnableAO", CV_OFFSET(m_bEnableAO));
  prop(PT_BOOL, "EnableDOF", CV_OFFSET(m_bEnableDOF));
  prop(PT_FLOAT, "BloomThreshold", CV_OFFSET(m_fBloomThreshold), MakeSetter(&FiredPostProcess::SetFloatCB<0>));
  prop(PT_FLOAT, "BloomPersistence", CV_OFFSET(m_fBloomPersistence), MakeSetter(&FiredPostProcess::SetFloatCB<1>));
  prop(PT_INT, "BloomPasses", CV_OFFSET(m_iBloomPasses), MakeSetter(&FiredPostProcess::SetBloomPassesCB));
  prop(PT_FLOAT, "BloomFactor", CV_OFFSET(m_fBloomFactor), MakeSetter(&FiredPostProcess::SetFloatCB<2>));
  prop(PT_FLOAT, "BloomIntensity", CV_OFFSET(m_fBloomIntensity), MakeSetter(&FiredPostProcess::SetFloatCB<3>));
  prop(PT_FLOAT, "BloomSize", CV_OFFSET(m_fBloomSize), MakeSetter(&FiredPostProcess::SetFloatCB<4>));
  prop(PT_FLOAT, "DOFFocalPlane", CV_OFFSET(m_fDOFFocalPlane), MakeSetter(&FiredPostProcess::SetFloatCB<5>));
  prop(PT_FLOAT, "DOFFactor", CV_OFFSET(m_fDOFFactor), MakeSetter(&FiredPostProcess::SetFloatCB<6>));
  prop(PT_FLOAT, "DOFFocalPlaneFactor", CV_OFFSET(m_fDOFFocalPlaneFactor),
       MakeSetter(&FiredPostProcess::SetFloatCB<7>));
  prop(PT_FLOAT, "DOFScreenFactor", CV_OFFSET(m_fDOFScreenFactor), MakeSetter(&FiredPostProcess::SetFloatCB<8>));
  auto method = [&](const char* signature, const char* name, uint32_t count, FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, "VOID", count, handler));
  };
  method("()", "SetRenderTarget", 0, MakeHandler(&FiredPostProcess::SetRenderTargetFN));
  method("()", "Render", 0, MakeHandler(&FiredPostProcess::RenderFN));
  method("()", "Resolve", 0, MakeHandler(&FiredPostProcess::ResolveFN));
  method("()", "TestPS3", 0, MakeHandler(&FiredPostProcess::TestPS3FN));
  method("()", "CopyComparison", 0, MakeHandler(&FiredPostProcess::CopyComparisonFN));
  method("()", "RenderComparison", 0, MakeHandler(&FiredPostProcess::RenderComparisonFN));
  method("(FLOAT, FLOAT)", "SetDOFFocalPlane", 0, MakeHandler(&FiredPostProcess::SetDOFFocalPlaneFN));
  method("(FLOAT, FLOAT)", "SetDOFFactor", 0, MakeHandler(&FiredPostProcess::SetDOFFactorFN));
}

// ---- setters ----

void FiredPostProcess::SetEnableColorCorrectionCB(const Variant* value, uint32_t) {
  if (value) SetColorCorrectionEnabled(value->ToBool());
}

// Applying the correction also reloads four bloom values from the map's preset, so values a script
// gave them before this call are replaced when a preset exists.
void FiredPostProcess::SetColorCorrectionEnabled(bool enabled) {
  m_bEnableColorCorrection = enabled;
  // Every set applies the correction again (off, it fills nothing once the lookup exists).
  ApplyColorCorrection();
}

template <int Field>
void FiredPostProcess::SetFloatCB(const Variant* value, uint32_t) {
  // A value that is not finite leaves the field as it was, while one below the minimum is logged
  // and raised to it: -0.5 for BloomSize stores 0.
  if (!value) return;
  float* fields[] = {&m_fBloomThreshold, &m_fBloomPersistence, &m_fBloomFactor,         &m_fBloomIntensity,
                     &m_fBloomSize,      &m_fDOFFocalPlane,    &m_fDOFFactor,           &m_fDOFFocalPlaneFactor,
                     &m_fDOFScreenFactor};
  const FloatField& field = kFloatFields[Field];
  const float v = value->ToFloat();
  if (!std::isfinite(v)) {
    CV_LOG(LOG_ERROR, "FiredPostProcess::SetFloatCB->ERROR: %s", "gPostProcess.%s: %s is not a number; kept %g",
           field.name, value->ToString().c_str(), double(*fields[Field]));
    return;
  }
  if (v < field.minimum) {
    CV_LOG(LOG_ERROR, "FiredPostProcess::SetFloatCB->ERROR: %s", "gPostProcess.%s: %g is below %g; clamped",
           field.name, double(v), double(field.minimum));
  }
  *fields[Field] = std::max(v, field.minimum);
}

void FiredPostProcess::SetBloomPassesCB(const Variant* value, uint32_t) {
  if (!value) return;
  // An integer is read as one, because a float holds whole numbers exactly only up to 2^24. Other
  // types go through float and lose their fraction in the cast below, so 5.9 stores 5.
  const double v = value->GetType() == PT_INT ? double(value->ToInt()) : double(value->ToFloat());
  if (!std::isfinite(v)) {
    CV_LOG(LOG_ERROR, "FiredPostProcess::SetBloomPassesCB->ERROR: %s",
           "gPostProcess.BloomPasses: %s is not a number; kept %i", value->ToString().c_str(), m_iBloomPasses);
    return;
  }
  // Far outside the passes drawn: held at the nearest end (no integer overflow).
  m_iBloomPasses = static_cast<int32_t>(std::clamp(v, -1000.0, 1000.0));
}

// Working in int32_t keeps the comparison signed, so -3 gives 4 and not the upper limit; 1000
// gives 8. The lower limit also keeps the divisor in the bloom loop above zero.
int32_t FiredPostProcess::ClampBloomPasses(int32_t passes) {
  return std::clamp<int32_t>(passes, MIN_BLOOM_PASSES, MAX_BLOOM_PASSES);
}

// A NaN must not get into a transition: the distance test in StepTransitions would then stay false
// and the transition would not end.
bool FiredPostProcess::CheckTransition(const char* method, float value, float rate) {
  if (std::isfinite(value) && std::isfinite(rate)) return true;
  CV_LOG(LOG_ERROR, "FiredPostProcess::CheckTransition->ERROR: %s", "gPostProcess.%s(%g, %g) refused: not a number",
         method, double(value), double(rate));
  return false;
}

void FiredPostProcess::SetDOFFocalPlane(float plane, float rate) {
  if (!CheckTransition("SetDOFFocalPlane", plane, rate)) return;
  // A non-zero rate only records the goal, and StepTransitions moves the value later. A rate of
  // zero sets the value now and cancels a transition in progress, which would otherwise pull it
  // away again.
  if (rate != 0.0f) {
    m_fFocalPlaneTarget = plane;
    m_fFocalPlaneRate = rate;
  } else {
    m_fDOFFocalPlane = plane;
    m_fFocalPlaneRate = 0.0f;
  }
}

void FiredPostProcess::SetDOFFactor(float factor, float rate) {
  if (!CheckTransition("SetDOFFactor", factor, rate)) return;
  if (rate != 0.0f) {
    m_fFactorTarget = factor;
    m_fFactorRate = rate;
  } else {
    m_fDOFFactor = factor;
    m_fFactorRate = 0.0f;
  }
}

// Each call covers a fixed share of the remaining distance, with no regard to elapsed time. From
// 16 towards 48 at rate 0.25 the plane goes to 24, then 30, then 34.5. Once the rest is below the
// tolerance the rate drops to zero and the value stays where it is, without a jump to the exact
// target.
void FiredPostProcess::StepTransitions() {
  if (m_fFocalPlaneRate > 0.0f) {
    m_fDOFFocalPlane += (m_fFocalPlaneTarget - m_fDOFFocalPlane) * m_fFocalPlaneRate;
    if (std::fabs(m_fFocalPlaneTarget - m_fDOFFocalPlane) < 0.5f) m_fFocalPlaneRate = 0.0f;
  }
  if (m_fFactorRate > 0.0f) {
    m_fDOFFactor += (m_fFactorTarget - m_fDOFFactor) * m_fFactorRate;
    if (std::fabs(m_fFactorTarget - m_fDOFFactor) < 0.01f) m_fFactorRate = 0.0f;
  }
}

// ---- script methods ----

Variant* FiredPostProcess::SetRenderTargetFN(Variant* result, uint32_t, Variant*) {
  if (result) *result = Variant();
  return result;
}

Variant* FiredPostProcess::RenderFN(Variant* result, uint32_t, Variant*) {
  Render();
  return result;
}

Variant* FiredPostProcess::ResolveFN(Variant* result, uint32_t, Variant*) {
  Resolve();
  return result;
}

Variant* FiredPostProcess::TestPS3FN(Variant* result, uint32_t argc, Variant* argv) {
  BaseTexture* texture = nullptr;
  // Without an argument, or with one that is not a render texture, the pass is still drawn, with a
  // null texture.
  if (argc > 0 && argv && argv[0].GetType() == PT_OBJECT) texture = ptr_cast<RenderTexture>(argv[0].ToObject());
  DrawTestPass(texture);
  return result;
}

Variant* FiredPostProcess::CopyComparisonFN(Variant* result, uint32_t, Variant*) {
  CopyComparison();
  return result;
}

Variant* FiredPostProcess::RenderComparisonFN(Variant* result, uint32_t, Variant*) {
  RenderComparison();
  return result;
}

Variant* FiredPostProcess::SetDOFFocalPlaneFN(Variant* result, uint32_t argc, Variant* argv) {
  // A missing rate counts as 0, so a call with one argument sets the value at once. A call without
  // arguments changes nothing.
  if (argc >= 1 && argv) SetDOFFocalPlane(argv[0].ToFloat(), argc >= 2 ? argv[1].ToFloat() : 0.0f);
  return result;
}

Variant* FiredPostProcess::SetDOFFactorFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 1 && argv) SetDOFFactor(argv[0].ToFloat(), argc >= 2 ? argv[1].ToFloat() : 0.0f);
  return result;
}

void FiredPostProcess::InvokeSetRenderTarget() {
  // Goes through the registered function table, so it runs the same handler a script call would;
  // the result is dropped.
  const FunctionInfo* function = FindFunctionInfo(GetTypeIndex(), "SetRenderTarget");
  if (!function || !function->handler) return;
  Variant result;
  (this->*(function->handler))(&result, 0, nullptr);
}

// ---- life cycle ----

void FiredPostProcess::onAllPluginsInit() {
  PostProcess::onAllPluginsInit();
  if (ShaderManager* shaders = ShaderManager::Get())
    for (uint32_t i = 0; i < 10; ++i) {
      auto* shader = dynamic_cast<Shader*>(shaders->GetOrCreate(kShaders[i].name, "Shader"));
      // A shader that could not be had leaves its slot null. BindPair then fails and the passes
      // that need it are skipped.
      if (!shader) continue;
      shader->SetType(kShaders[i].stage);
      SetProperty(Variant(kShaders[i].file), shader, "File");
      // This reference is given back by the Release in onPreUninit.
      shader->AddRef();
      m_apShaders[i] = shader;
    }
  // The CPU copy of the volume, 32 * 32 * 32 texels of 4 bytes, or 131072 bytes. FillLookup writes
  // into it and UploadLookup hands it to the texture.
  m_pLookupImage = TextureImage::New();
  m_pLookupImage->Create(LOOKUP_SIZE, LOOKUP_SIZE, LOOKUP_SIZE, TF_BGRA, TK_VOLUME, 1);
  if (uint8_t* data = m_pLookupImage->GetData())
    std::fill(data, data + size_t(LOOKUP_SIZE) * LOOKUP_SIZE * LOOKUP_SIZE * 4, uint8_t(255));
  if (TextureManager* textures = TextureManager::Get()) {
    m_pLookupTexture = dynamic_cast<DynamicTexture*>(textures->GetOrCreate(LOOKUP_NAME, "DynamicTexture"));
    if (m_pLookupTexture) {
      m_pLookupTexture->SetSaveable(false);
      // Index 1 is "Clamp": colours at the edge of the volume must not blend with the opposite
      // face, which would mix white with black.
      SetTextureAddressing(Variant(1), m_pLookupTexture);
      if (m_pLookupTexture->GetLoadingState() == LS_NONE) m_pLookupTexture->Load();
      m_pLookupTexture->SetIdleTime(0.0f);
      m_pLookupTexture->SetKeepLoaded(true);
    }
  }
  // Must be set before the call below, which returns at once without it. Until this point a change
  // of EnableColorCorrection only stores the flag.
  m_bInitialised = true;
  ApplyColorCorrection();
}

void FiredPostProcess::onPreUninit() {
  for (Shader*& shader : m_apShaders) {
    if (shader) shader->Release();
    shader = nullptr;
  }
  // The named references are dropped before the lookup texture is deleted, and the flag is cleared
  // afterwards so that a late ApplyColorCorrection does no work on the deleted image.
  for (auto& target : m_aTargets) target.Set(nullptr);
  m_LookupRef.Set(nullptr);
  if (m_pLookupTexture) m_pLookupTexture->Delete();
  m_pLookupTexture = nullptr;
  if (m_pLookupImage) m_pLookupImage->Delete();
  m_pLookupImage = nullptr;
  m_bInitialised = false;
  PostProcess::onPreUninit();
}

// ---- targets ----

RenderTexture* FiredPostProcess::GetTarget(Target target) {
  // TARGETS is the count and not a target, so it gives null too. Callers ask by index each time
  // and store no pointer between frames, because the texture behind a name can be deleted and
  // found again.
  if (target >= TARGETS) return nullptr;
  return ResolveNamedResource(m_aTargets[target], TextureManager::Get(), s_aTargetNames[target]);
}

RenderTexture* FiredPostProcess::GetColorDepthTarget() { return GetTarget(COLOR_DEPTH); }

RenderTexture* FiredPostProcess::GetDepthTarget() { return GetTarget(DEPTH); }

DynamicTexture* FiredPostProcess::GetLookupTexture() {
  return ResolveNamedResource(m_LookupRef, TextureManager::Get(), LOOKUP_NAME);
}

bool FiredPostProcess::TargetsReady(std::initializer_list<Target> targets) {
  // A texture that exists but is not created yet does not end the loop, so the rest are touched in
  // the same frame. A missing one ends it at once.
  bool ready = true;
  for (Target t : targets) {
    RenderTexture* texture = GetTarget(t);
    if (!texture) return false;
    // Touched every frame, so that they are made (again) when missing.
    texture->Touch();
    ready = ready && texture->IsCreated();
  }
  return ready;
}

// ---- the lookup volume ----

Vector3 FiredPostProcess::GradeColour(const ColorCorrectionLayer* layers, const Vector3& input) {
  // Layers are chained: each enabled one grades the result of the one before, so their order
  // matters. With none enabled the input comes back unchanged, which makes the volume an identity
  // table.
  Vector3 c = input;
  for (uint32_t i = 0; i < LAYERS; ++i) {
    const ColorCorrectionLayer& layer = layers[i];
    if (!layer.enabled) continue;
    Vector3 s = c;
    if (layer.colorize) {
      const float l = 0.11f * c.x + 0.61f * c.y + 0.31f * c.z;
      s = Vector3(l, l, l);
    }
    HSL h = RgbToHsl(s);
    // fmod keeps the sign, hence the second step: hue 20 with a shift of -50 gives -30 and then
    // 330, while 350 with a shift of 20 gives 10.
    h.h = std::fmod(h.h + layer.hue, 360.0);
    if (h.h < 0.0) h.h += 360.0;
    h.s += layer.saturation;
    h.l += layer.luminance;
    const Vector3 t = HslToRgb(h);
    auto channel = [&](float was, float tone) {
      // Contrast scales around 0.5 after brightness is added. Tone 0.7, brightness 0.1 and
      // contrast 2 give (0.3 * 2) + 0.5 = 1.1; with gamma 1 and opacity 0.5 over an incoming 0.7
      // the channel ends at 0.9. The floor at 0 matters because pow of a negative base with a
      // fractional gamma is NaN.
      const float base = std::max(0.0f, (layer.brightness + tone - 0.5f) * layer.contrast + 0.5f);
      float v = std::pow(base, layer.gamma);
      // Zero raised to a negative gamma is infinite, for example; such results count as full
      // intensity.
      if (!std::isfinite(v)) v = 1.0f;
      const float mixed = was * (1.0f - layer.opacity) + v * layer.opacity;
      // The blend is with the colour that entered the layer, not its grey version. If the opacity
      // itself is not finite, that colour is kept.
      return std::isfinite(mixed) ? std::clamp(mixed, 0.0f, 1.0f) : was;
    };
    c = Vector3(channel(c.x, t.x), channel(c.y, t.y), channel(c.z, t.z));
  }
  return c;
}

void FiredPostProcess::FillLookup(const ColorCorrectionLayer* layers, uint8_t* texels, uint32_t size) {
  // A size of 1 would divide by zero in the step below. With 32 the step is 1/31, so index 31
  // lands on 1.0 and the ends of the range are covered.
  if (!texels || size < 2) return;
  const float step = 1.0f / float(size - 1);
  // Adding 0.5 before the cast rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128.
  auto byte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  for (uint32_t z = 0; z < size; ++z)
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const Vector3 c = GradeColour(layers, Vector3(x * step, y * step, z * step));
        // For x = 1, y = 2, z = 3 and size 32 the offset is ((3 * 32 + 2) * 32 + 1) * 4 = 12548.
        uint8_t* out = texels + ((size_t(z) * size + y) * size + x) * 4;
        out[0] = byte(c.z);
        out[1] = byte(c.y);
        out[2] = byte(c.x);
        out[3] = 255;
      }
}

void FiredPostProcess::ApplyColorCorrection() {
  if (!m_bInitialised) return;
  // Layers are disabled first, so that a map without a preset does not keep the grade of the map
  // before it.
  for (ColorCorrectionLayer& layer : m_aLayers) layer.enabled = false;
  Map* map = Map::GetCurrent();
  auto* preset = map ? dynamic_cast<ColorCorrectionInstance*>(map->GetColorCorrectionPreset()) : nullptr;
  // The bloom values are taken even while colour correction is off. Without a preset they keep
  // their current values, and the persistence and pass count are not touched here.
  if (ColorCorrection* correction = preset ? preset->GetColorCorrection() : nullptr) {
    const ColorCorrection::Bloom& bloom = correction->GetBloom();
    m_fBloomFactor = bloom.fullscreenFactor;
    m_fBloomIntensity = bloom.intensity;
    m_fBloomSize = bloom.size;
    m_fBloomThreshold = bloom.threshold;
    for (uint32_t i = 0; i < LAYERS; ++i)
      if (correction->GetLayer(i).enabled) m_aLayers[i] = correction->GetLayer(i);
  }
  // Off, the volume is filled when colour correction is switched on; its
  // texture is made once at the start all the same.
  if (!m_bEnableColorCorrection && m_bLookupUploaded) return;
  // Grades 32768 colours on the CPU, so this path is meant for changes of map or setting and is
  // costly to run per frame.
  if (m_pLookupImage) FillLookup(m_aLayers, m_pLookupImage->GetData(), LOOKUP_SIZE);
  ++m_uLookupBuilds;
  UploadLookup();
}

void FiredPostProcess::UploadLookup() {
  DynamicTexture* texture = GetLookupTexture();
  // Without a texture the uploaded flag stays false, and the next ApplyColorCorrection fills and
  // tries again even with the correction off.
  if (!texture || !m_pLookupImage) return;
  texture->UpdateImage(m_pLookupImage);
  m_bLookupUploaded = true;
}

// ---- drawing ----

void FiredPostProcess::BindTarget(RenderTexture* target) {
  // The half texel has to follow the target's size; keeping the one of a previous, differently
  // sized target would shift the picture.
  if (Renderer* renderer = Renderer::Get()) renderer->SetRenderTarget(target, 0, 0);
  // The blur targets may be smaller than the back buffer.
  if (target) SetHalfTexel(target->GetWidth(), target->GetHeight());
}

void FiredPostProcess::DrawPass() {
  // Only draws made through here are counted; the test pass and the comparison call DrawQuad
  // directly.
  DrawQuad();
  ++m_uLastPassDraws;
}

// The vertex shader is bound without defines, so the variants differ in the pixel shader alone. On
// false one stage may already be bound, and the caller must not draw.
bool FiredPostProcess::BindPair(Shader* vertex, Shader* pixel, uint64_t pixelDefines) {
  if (!vertex || !pixel) return false;
  ShaderKey vertexKey, pixelKey;
  pixelKey.defines = pixelDefines;
  return vertex->Bind(vertexKey, s_aDefines) && pixel->Bind(pixelKey, s_aDefines);
}

bool FiredPostProcess::Resolve() {
  // Cleared before the checks, so that each early return tells Render there is no copy this frame.
  m_bResolved = false;
  if (!m_bEnableBloom && !m_bEnableColorCorrection && !m_bEnableDOF) return false;
  Renderer* renderer = Renderer::Get();
  if (!renderer) return false;
  // A missing texture switches both effects off for later frames too, until a setter turns them on
  // again.
  if (!GetTarget(RT) || !GetTarget(CC) || !GetLookupTexture() || !GetTarget(COLOR_DEPTH)) {
    m_bEnableBloom = false;
    SetColorCorrectionEnabled(false);
    return false;
  }
  if (m_bEnableBloom && ActiveShaderModel() < 3) m_bEnableBloom = false;
  // Until the targets exist on the device the frame stays as drawn.
  if (!TargetsReady({RT, CC})) return false;
  // With bloom on, the scene goes to RT because the mix pass reads it there and writes CC. Without
  // bloom that pass does not run, so the scene goes straight to CC, where Render starts reading.
  // The clear that follows leaves opaque black, so what is drawn next can be picked up on its own
  // as the bloom source.
  renderer->ResolveTo(GetTarget(m_bEnableBloom ? RT : CC));
  renderer->SetClearColorPacked(0xFF000000u);
  renderer->ClearTarget(0);
  m_bResolved = true;
  return true;
}

void FiredPostProcess::Render() {
  // The call at initialisation saw whatever map was current then, so the preset is read again at
  // the first frame.
  if (m_bFirstRender) {
    m_bFirstRender = false;
    ApplyColorCorrection();
  }
  m_uLastBlurDraws = 0;
  m_uLastPassDraws = 0;
  // The flag is used up here; a second Render without another Resolve draws nothing.
  const bool resolved = m_bResolved;
  m_bResolved = false;
  if (!m_bEnableBloom && !m_bEnableColorCorrection && !m_bEnableAO && !m_bEnableDOF) return;
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  if (ActiveShaderModel() < 2 || !GetTarget(RT) || !GetTarget(CC) || !GetLookupTexture() || !GetTarget(COLOR_DEPTH)) {
    m_bEnableBloom = false;
    SetColorCorrectionEnabled(false);
    m_bEnableAO = false;
    return;
  }
  // The scene was not copied away this frame: it is still on the back buffer.
  if (!resolved) return;
  // Stored back, so GetBloomPasses reports the count really used from here on.
  m_iBloomPasses = ClampBloomPasses(m_iBloomPasses);
  SetHalfTexel();
  // src is the picture the final pass will read. It stays CC unless the depth of field mix
  // succeeds and moves it to RT.
  RenderTexture* src = GetTarget(CC);
  renderer->SetRenderTarget(Renderer::DefaultTarget(), 0, 0);
  renderer->SetDepthTarget(nullptr, 0);
  renderer->SetDepthWrite(0);
  renderer->SetDepthFunc(8);
  renderer->SetBlendMode(0);
  {
    // One texel of the back buffer: the blur reaches as far on screen whatever its targets' size.
    const float texel[4] = {1.0f / std::max<float>(1.0f, renderer->GetBackBufferWidth()),
                            1.0f / std::max<float>(1.0f, renderer->GetBackBufferHeight()), 0.0f, 0.0f};
    renderer->SetShaderConstants(1, TEXEL_REGISTER, texel, 1);
  }
  if ((m_bEnableAO || m_bEnableDOF) && (!GetTarget(COLOR_DEPTH) || !GetTarget(COLOR_DEPTH2) || !GetTarget(COLOR_DEPTH3)))
    m_bEnableAO = m_bEnableDOF = false;

  // Whether the depth of field blurs this frame's picture.
  bool depthOfField = false;
  if (m_bEnableDOF) {
    // Steps come before the factor test below: a factor rising from 0 would otherwise never get
    // above it. They also run when the quality setting rules the blur out.
    StepTransitions();
    Config* config = Config::Get();
    const bool quality = !config || config->m_iGfxQuality >= 4;
    depthOfField = quality && m_fDOFFactor > 0.0f && TargetsReady({BLUR0, BLUR1, RT});
  }
  // The final pass's defines.
  uint64_t defines = 0;
  if (m_bEnableColorCorrection) defines |= Bit(COLOR_CORRECTION);
  if (m_bEnableAO) defines |= Bit(AMBIENT_OCCLUSION);

  if (m_bEnableBloom) {
    if (!GetTarget(BLUR0) || !GetTarget(BLUR1)) m_bEnableBloom = false;
    else if (TargetsReady({BLUR0, BLUR1, BLOOM})) {
      // Takes what was drawn on the back buffer since Resolve cleared it, before the final pass
      // overwrites it.
      renderer->ResolveTo(GetTarget(BLOOM));
      renderer->SetBlendMode(0);
      renderer->ClearTextures(0, 16);
      RenderTexture* blur0 = GetTarget(BLUR0);
      RenderTexture* blur1 = GetTarget(BLUR1);
      // The third component has two uses: the bloom factor in the threshold and mix passes, and
      // the step's blur value inside the loop.
      float bloom[4] = {m_fBloomThreshold, m_fBloomIntensity, m_fBloomFactor, 0.0f};
      renderer->SetShaderConstants(1, BLOOM_REGISTER, bloom, 1);
      if (BindPair(GetShader(HDR_VS), GetShader(HDR_PS), Bit(THRESHOLD))) {
        BindTarget(blur0);
        renderer->SetTexture(0, GetTarget(RT));
        renderer->SetTexture(1, GetTarget(BLOOM));
        DrawPass();
        bool ok = BindPair(GetShader(HDR_VS), GetShader(HDR_PS), Bit(BLUR));
        // The two targets swap roles: blur0 to blur1, then back, so the result ends in blur0 for
        // the mix. With 4 passes and size 1 the third component runs 0, 0.25, 0.5 and so on up to
        // 1.75 over 8 draws.
        for (int32_t i = 0; ok && i < m_iBloomPasses; ++i) {
          const int32_t k = 2 * i;
          bloom[2] = float(k) * m_fBloomSize / float(m_iBloomPasses);
          renderer->SetShaderConstants(1, BLOOM_REGISTER, bloom, 1);
          BindTarget(blur1);
          renderer->SetTexture(0, blur0);
          DrawPass();
          bloom[2] = float(k + 1) * m_fBloomSize / float(m_iBloomPasses);
          renderer->SetShaderConstants(1, BLOOM_REGISTER, bloom, 1);
          BindTarget(blur0);
          renderer->SetTexture(0, blur1);
          DrawPass();
          m_uLastBlurDraws += 2;
        }
        // The loop left its last blur value here; the mix needs the factor back.
        bloom[2] = m_fBloomFactor;
        renderer->SetShaderConstants(1, BLOOM_REGISTER, bloom, 1);
        // The mix, a pass of its own into the final pass's source.
        if (BindPair(GetShader(HDR_VS), GetShader(HDR_PS), Bit(BLUR) | Bit(FINAL_MIX))) {
          BindTarget(src);
          renderer->SetTexture(0, GetTarget(RT));
          renderer->SetTexture(1, blur0);
          renderer->SetTexture(2, GetTarget(BLOOM));
          DrawPass();
        }
      }
    }
  }

  if (depthOfField) {
    renderer->ClearTextures(0, 16);
    RenderTexture* blur0 = GetTarget(BLUR0);
    RenderTexture* blur1 = GetTarget(BLUR1);
    bool ok = BindPair(GetShader(DOF_VS), GetShader(DOF_PS), Bit(BLUR));
    // Three rounds of two draws. The first reads the picture and later ones the previous result,
    // so the blurred picture ends in blur1 while src stays intact for the mix.
    for (int i = 0; ok && i < 3; ++i) {
      BindTarget(blur0);
      renderer->SetTexture(0, i == 0 ? src : blur1);
      DrawPass();
      BindTarget(blur1);
      renderer->SetTexture(0, blur0);
      DrawPass();
    }
    const float dof[4] = {m_fDOFFocalPlane, m_fDOFFactor, m_fDOFFocalPlaneFactor, m_fDOFScreenFactor};
    renderer->SetShaderConstants(1, DOF_REGISTER, dof, 1);
    if (ok && BindPair(GetShader(DOF_VS), GetShader(DOF_PS), Bit(FINAL_MIX))) {
      // RT can be overwritten now: the bloom mix was its last reader and src is CC, so the pass
      // does not read its own target. If the bind fails, src stays on the unblurred picture.
      BindTarget(GetTarget(RT));
      renderer->SetTexture(0, src);
      renderer->SetTexture(1, blur1);
      renderer->SetTexture(2, GetTarget(COLOR_DEPTH));
      DrawPass();
      src = GetTarget(RT);
    }
  }

  // The final pass onto the back buffer.
  renderer->ClearTextures(0, 16);
  const bool bound = BindPair(GetShader(CC_VS), GetShader(CC_PS), defines);
  if (RenderTexture* cc = GetTarget(CC)) {
    cc->Touch();
    cc->SetIdleTime(0.0f);
  }
  renderer->SetRenderTarget(Renderer::DefaultTarget(), 0, 0);
  SetHalfTexel();
  if (bound) {
    renderer->SetTexture(0, src);
    // Textures 1 and 2 are set under the same flags that chose the defines above, so a variant
    // gets the inputs it was picked for.
    if (m_bEnableColorCorrection) renderer->SetTexture(1, GetLookupTexture());
    if (m_bEnableAO) renderer->SetTexture(2, GetTarget(COLOR_DEPTH2));
    DrawPass();
    // The comparison mode: the left half without the final pass's grade.
    if (m_bComparison) DrawComparison(src);
  }
  // Unbinds the targets, so that none is still an input when it is drawn into next frame, and sets
  // the depth state changed at the start for what follows.
  renderer->ClearTextures(0, 16);
  renderer->SetDepthWrite(1);
  renderer->SetDepthFunc(4);
}

void FiredPostProcess::SetHalfTexel(uint32_t width, uint32_t height) {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  // If either size is zero, both come from the back buffer. A width of 512 gives 0.5 / 512, about
  // 0.00098.
  if (!width || !height) width = renderer->GetBackBufferWidth(), height = renderer->GetBackBufferHeight();
  const float half[4] = {0.5f / std::max<float>(1.0f, float(width)), 0.5f / std::max<float>(1.0f, float(height)),
                         0.0f, 0.0f};
  renderer->SetShaderConstants(0, HALF_TEXEL_REGISTER, half, 1);
}

void FiredPostProcess::DrawTestPass(BaseTexture* texture) {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  const float test[4] = {0.25f, 0.25f, 0.0f, 0.0f};
  renderer->SetShaderConstants(1, BLOOM_REGISTER, test, 1);
  SetHalfTexel();
  ShaderKey key;
  // Here both stages get the TEST define, which BindPair cannot do because it binds the vertex
  // shader without defines.
  key.defines = Bit(TEST);
  Shader* vs = GetShader(HDR_VS);
  Shader* ps = GetShader(HDR_PS);
  if (!vs || !ps || !vs->Bind(key, s_aDefines) || !ps->Bind(key, s_aDefines)) return;
  renderer->SetTexture(0, texture);
  DrawQuad();
}

void FiredPostProcess::CopyComparison() {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !GetShader(COMP_VS) || !GetShader(COMP_PS)) return;
  RenderTexture* comparison = GetTarget(COMPARISON);
  if (!comparison) return;
  comparison->Touch();
  comparison->SetIdleTime(0.0f);
  // The touch above asks for the texture; until it exists on the device, no copy is taken and
  // RenderComparison draws nothing.
  if (comparison->IsCreated()) renderer->ResolveTo(comparison);
}

void FiredPostProcess::RenderComparison() {
  RenderTexture* comparison = GetTarget(COMPARISON);
  if (Renderer* renderer = Renderer::Get()) renderer->SetRenderTarget(nullptr, 1, 0);
  if (comparison && comparison->IsCreated()) DrawComparison(comparison);
}

// Shared by the comparison mode, which passes the picture before the final pass, and by
// RenderComparison, which passes the stored copy.
void FiredPostProcess::DrawComparison(BaseTexture* picture) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !picture || !GetShader(COMP_VS) || !GetShader(COMP_PS)) return;
  renderer->SetDepthWrite(0);
  renderer->SetDepthFunc(8);
  renderer->SetBlendMode(0);
  renderer->ClearTextures(0, 16);
  if (!BindPair(GetShader(COMP_VS), GetShader(COMP_PS), 0)) return;
  // Overwrites the bloom values in the shared register with the back buffer's size in pixels.
  const float size[4] = {float(renderer->GetBackBufferWidth()), float(renderer->GetBackBufferHeight()), 0.0f, 0.0f};
  renderer->SetShaderConstants(1, BLOOM_REGISTER, size, 1);
  SetHalfTexel();
  renderer->SetRenderTarget(Renderer::DefaultTarget(), 0, 0);
  renderer->SetTexture(0, picture);
  DrawQuad();
  renderer->ClearTextures(0, 16);
}
