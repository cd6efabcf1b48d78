// The renderer's capability record and its fixed-function state record.
// Field names of the capability record follow the device capability tables.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

struct RendererCaps {
  uint16_t MaxTextureUnits = 0;
  uint32_t MaxTextureSize = 0;
  uint32_t MaxVolumeSize = 0;
  uint32_t MaxCubeSize = 0;
  uint8_t MaxAnisotropy = 0;
  uint8_t CompressedTextures = 0;
  uint8_t DepthTextures = 0;
  uint8_t HardwareShadowMaps = 0;
  uint8_t Reserved0 = 0;
  uint8_t Reserved1 = 0;
  uint8_t Reserved2 = 0;
  uint8_t HalfPixelOffset = 0;
  uint8_t MaxMultisample = 0;
  uint8_t MaxRenderTargets = 0;
  uint8_t FloatRenderTargets = 0;
  uint8_t FloatBlending = 0;
  uint8_t MinShaderModel = 0;
  // The active shader model: set through the renderer's MaxShaderModel.
  uint8_t ShaderModel = 255;
  // The highest shader model the device supports.
  uint8_t DeviceShaderModel = 0;
  uint8_t Reserved3 = 0;
  uint8_t SoftwareVertexProcessing = 0;
  uint8_t IntegerConstants = 0;
  uint8_t Reserved4 = 0;
  uint8_t Reserved5 = 0;
  uint8_t ConstantBuffersAsRegisters = 0;
  uint32_t ReservedWord = 0;
  uint8_t ShaderModel3 = 0;
  uint8_t Reserved6 = 0;
  // Whether the device rasterises in hardware (not one of Mesa's software rasterisers).
  uint8_t HardwareRasterization = 0;

  // The shader model drawing uses: the lesser of the active and the device's.
  uint8_t GetEffectiveShaderModel() const { return ShaderModel < DeviceShaderModel ? ShaderModel : DeviceShaderModel; }
};

// Fixed-function state for drawing without shaders: filled by the material
// helpers, applied by the back end, which reports each applied group back.
struct RendererFixedFunction {
  static constexpr int STAGE_VALUES = 256;
  static constexpr int STAGE_BYTES = 256;
  static constexpr int STAGE_BYTE_CHANGES = 64;
  static constexpr int LIGHTS = 8;
  static constexpr int STAGES = 8;
  // Texture-stage values: stage s uses the values s * STAGE_STRIDE + one of the slots below.
  static constexpr int STAGE_STRIDE = 32;
  enum StageSlot : int32_t {
    SLOT_COLOR_OP = 0,
    SLOT_COLOR_ARG = 1,  // three arguments: 1, 2, 3
    SLOT_ALPHA_OP = 4,
    SLOT_ALPHA_ARG = 5,  // three arguments: 5, 6, 7
  };
  enum ChangeGroup : int32_t { GROUP_STAGES = 0, GROUP_FOG = 1, GROUP_LIGHTING = 2, GROUP_MATERIAL = 3 };

  struct Light {
    int32_t iKind = 0;  // 0 directional, 1 point, 2 spot, 3 point fill
    Vector3 vPosition;
    Vector3 vDirection;
    Vector3 vColor;
    float fRange = 0.0f;
    float fConeCos = 0.0f;
  };

  int32_t m_aStageValues[STAGE_VALUES];
  uint8_t m_aStageChanged[STAGE_VALUES];
  uint8_t m_aStageBytes[STAGE_BYTES];
  uint8_t m_aStageBytesChanged[STAGE_BYTE_CHANGES];
  // Whether any entry of the two change lists is set.
  uint8_t m_bStagesChanged = 1;

  int32_t m_iFogEnabled = 0;
  float m_fFogStart = 0.0f;
  float m_fFogEnd = 0.0f;
  float m_aFogColor[3] = {0, 0, 0};
  uint8_t m_bFogSwitchChanged = 1;
  uint8_t m_bFogRangeChanged = 1;
  uint8_t m_bFogColorChanged = 1;

  uint8_t m_bMaterialChanged = 1;
  float m_aAmbient[3] = {0, 0, 0};
  float m_aDiffuse[4] = {0, 0, 0, 0};
  float m_aSpecular[3] = {0, 0, 0};
  float m_fPower = 0.0f;

  uint8_t m_bLighting = 0;
  uint8_t m_bLightingChanged = 1;

  Light m_aLights[LIGHTS];
  uint8_t m_aLightSet[LIGHTS];
  uint8_t m_aLightChanged[LIGHTS];

  RendererFixedFunction() { Reset(); }
  // Every value back to its initial state.
  void Reset();
  // Called by the back end after it applied a group (once or more per draw).
  void ClearChanges(int32_t group) {
    switch (group) {
      case GROUP_FOG:
        m_bFogSwitchChanged = m_bFogRangeChanged = m_bFogColorChanged = 0;
        break;
      case GROUP_LIGHTING:
        m_bLightingChanged = 0;
        break;
      case GROUP_MATERIAL:
        m_bMaterialChanged = 0;
        break;
      default:
        if (m_bStagesChanged) ClearStageChanges();
        break;
    }
  }
  void ClearStageChanges();
  // Stores a texture-stage value and marks it changed when it differs.
  void SetStageValue(int32_t index, int32_t value);
  // Stage 0 colour and alpha: the diffuse colour times the texture (or the
  // diffuse colour alone); stage 1 off.
  void SetDiffuseTextureStages(bool textured);
  // The same with the alpha modulated only when alphaTextured.
  void SetDiffuseTextureStages(bool textured, bool alphaTextured);
  // Stage 0 colour and alpha off.
  void DisableStages();
  // The fog switch; its change flag is raised only when it changes.
  void SetFogSwitch(bool on);
  // The lighting switch; its change flag is raised only when it changes.
  void SetLighting(bool on);
};

}  // namespace Corvane
