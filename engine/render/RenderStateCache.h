// The renderer's device-independent state cache: the last values set for
// each state, compared before a change raises its dirty group.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

class BaseTexture;
class RenderTexture;

struct RenderStateCache {
  static constexpr uint32_t MAX_TEXTURE_UNITS = 32;
  static constexpr uint32_t MAX_TARGETS = 8;

  int32_t m_iDepthFunc = -1;
  uint8_t m_bDepthWrite = 0;
  uint8_t m_bStencilEnable = 0;
  uint8_t m_bTwoSidedStencil = 0;
  int32_t m_aStencilFunc[2] = {-1, -1};
  int32_t m_aStencilOp[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  int32_t m_iStencilReadMask = -1;
  int32_t m_iStencilWriteMask = -1;
  int32_t m_iStencilRef = -1;
  uint8_t m_uColorWrite = 1;
  int32_t m_iBlendMode = -1;
  int32_t m_iAlphaTest = -1;
  uint8_t m_uAlphaRef = 255;
  uint8_t m_bMultisample = 0;
  float m_aDepthBias[2] = {0.0f, 0.0f};
  // The window depth the clip volume's near and far planes map to.
  float m_aDepthRange[2] = {0.0f, 1.0f};
  int32_t m_iWireframe = -1;
  int32_t m_iCullMode = -1;
  int32_t m_iPrimitiveType = -1;
  uint32_t m_uVertexFormat = ~0u;
  BaseTexture* m_apTextures[MAX_TEXTURE_UNITS] = {};
  uint32_t m_uTextureCount = 0;
  uint8_t m_abTextureMatrix[MAX_TEXTURE_UNITS] = {};
  Matrix m_aTextureMatrices[MAX_TEXTURE_UNITS];
  RenderTexture* m_apTargets[MAX_TARGETS] = {};
  uint8_t m_aTargetFaces[MAX_TARGETS] = {};
  uint32_t m_uTargetCount = 0;
  RenderTexture* m_pDepthTarget = nullptr;
  uint8_t m_uDepthFace = 0;
  int32_t m_aViewport[4] = {0, 0, 0, 0};
  bool m_bViewportSet = false;
  bool m_bScissor = false;
  int32_t m_aScissor[4] = {0, 0, 0, 0};
  uint8_t m_bScreenSpace = 0;
  uint32_t m_uDirty = 0;
};

}  // namespace Corvane
