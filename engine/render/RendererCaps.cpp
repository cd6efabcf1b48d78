/*
 * Keeps the fixed-function state as plain values with change flags beside them. The setters
 * compare a new value with the stored one and raise a flag only on a difference, and ClearChanges
 * lowers the flags once the back end has applied a group. Reset goes the other way and raises the
 * change flags, so the whole state counts as unapplied afterwards. The stage helpers write through
 * SetStageValue, which keeps the per-value flags and m_bStagesChanged in step.
 */
#include "engine/render/RendererCaps.h"

#include <cstring>
#include <initializer_list>

namespace Corvane {

void RendererFixedFunction::Reset() {
  for (int i = 0; i < STAGE_VALUES; ++i) m_aStageValues[i] = -1;
  std::memset(m_aStageChanged, 1, sizeof(m_aStageChanged));
  std::memset(m_aStageBytes, 0, sizeof(m_aStageBytes));
  std::memset(m_aStageBytesChanged, 1, sizeof(m_aStageBytesChanged));
  m_bStagesChanged = 1;
  m_iFogEnabled = 0;
  m_fFogStart = m_fFogEnd = 0.0f;
  m_aFogColor[0] = m_aFogColor[1] = m_aFogColor[2] = 0.0f;
  m_bFogSwitchChanged = m_bFogRangeChanged = m_bFogColorChanged = 1;
  m_bMaterialChanged = 1;
  std::memset(m_aAmbient, 0, sizeof(m_aAmbient));
  std::memset(m_aDiffuse, 0, sizeof(m_aDiffuse));
  std::memset(m_aSpecular, 0, sizeof(m_aSpecular));
  m_fPower = 0.0f;
  m_bLighting = 0;
  m_bLightingChanged = 1;
  for (Light& light : m_aLights) light = Light();
  std::memset(m_aLightSet, 0, sizeof(m_aLightSet));
  std::memset(m_aLightChanged, 1, sizeof(m_aLightChanged));
}

void RendererFixedFunction::ClearStageChanges() {
  std::memset(m_aStageChanged, 0, sizeof(m_aStageChanged));
  std::memset(m_aStageBytesChanged, 0, sizeof(m_aStageBytesChanged));
  m_bStagesChanged = 0;
}

void RendererFixedFunction::SetStageValue(int32_t index, int32_t value) {
  // An index outside 0 to 255 is ignored. An equal value returns early without lowering a flag, so
  // a change still waiting for the back end stays marked.
  if (index < 0 || index >= STAGE_VALUES) return;
  if (m_aStageValues[index] == value) return;
  m_aStageValues[index] = value;
  m_aStageChanged[index] = 1;
  m_bStagesChanged = 1;
}

void RendererFixedFunction::SetDiffuseTextureStages(bool textured) { SetDiffuseTextureStages(textured, textured); }

void RendererFixedFunction::SetDiffuseTextureStages(bool textured, bool alphaTextured) {
  // The operation sits at base and its arguments follow it: slots 0, 1, 2 for colour and 4, 5, 6
  // for alpha. With textured true and alphaTextured false, slot 0 becomes 2 and slot 4 becomes 1.
  for (int32_t base : {int32_t(SLOT_COLOR_OP), int32_t(SLOT_ALPHA_OP)}) {
    SetStageValue(base + 1, 0);  // diffuse
    SetStageValue(base + 2, 2);  // texture
    const bool modulate = base == SLOT_COLOR_OP ? textured : alphaTextured;
    SetStageValue(base, modulate ? 2 : 1);  // modulate, or select the first argument
  }
  // Stage 1 starts at 32, so these are values 32 and 36.
  SetStageValue(STAGE_STRIDE + SLOT_COLOR_OP, 0);
  SetStageValue(STAGE_STRIDE + SLOT_ALPHA_OP, 0);
}

void RendererFixedFunction::DisableStages() {
  SetStageValue(SLOT_COLOR_OP, 0);
  SetStageValue(SLOT_ALPHA_OP, 0);
}

void RendererFixedFunction::SetLighting(bool on) {
  if (m_bLighting != uint8_t(on)) m_bLightingChanged = 1;
  m_bLighting = on ? 1 : 0;
}

void RendererFixedFunction::SetFogSwitch(bool on) {
  if (m_iFogEnabled != int32_t(on)) m_bFogSwitchChanged = 1;
  m_iFogEnabled = on ? 1 : 0;
}

}  // namespace Corvane
