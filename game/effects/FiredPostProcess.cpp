#include "game/effects/FiredPostProcess.h"

#include "engine/foundation/Reflection.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/TextureManager.h"

using namespace Corvane;

FiredPostProcess::FiredPostProcess() { Corvane::ServiceSlot<IGamePostProcess>::Set(this); }

FiredPostProcess::~FiredPostProcess() { Corvane::ServiceSlot<IGamePostProcess>::Clear(this); }

FiredPostProcess* FiredPostProcess::Get() { return ptr_cast<FiredPostProcess>(PostProcess::Get()); }

void FiredPostProcess::RegisterProperties(const char* typeName) {
  PostProcess::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EnableBloom", CV_OFFSET(m_bEnableBloom), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EnableColorCorrection", CV_OFFSET(m_bEnableColorCorrection), 1));
  m_bEnableBloom = false;
  m_bEnableColorCorrection = false;
}

void FiredPostProcess::onPreUninit() {
  m_ColorDepth.Set(nullptr);
  m_Depth.Set(nullptr);
  PostProcess::onPreUninit();
}

RenderTexture* FiredPostProcess::GetColorDepthTarget() {
  return ResolveNamedResource(m_ColorDepth, TextureManager::Get(), COLOR_DEPTH_NAME);
}

RenderTexture* FiredPostProcess::GetDepthTarget() {
  return ResolveNamedResource(m_Depth, TextureManager::Get(), DEPTH_NAME);
}

void FiredPostProcess::InvokeSetRenderTarget() {}

bool FiredPostProcess::BeginSceneTarget() { return false; }

void FiredPostProcess::RenderEffects() {}
