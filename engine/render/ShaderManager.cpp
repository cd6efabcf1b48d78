/*
 * Sets up and binds a pair of basic shaders, and owns the source files it has opened. BindBasic
 * takes the shader model from DefaultVariantSlot and goes one of two ways: shaders plus a small
 * constant block, or fixed-function state at model 0. The shader names are filled in by
 * onAllPluginsInit and cleared by onPreUninit, so binding belongs between the two. The constant
 * buffer is made at the first bind that needs it and released in onPreUninit or the destructor,
 * whichever comes first.
 */
#include "engine/render/ShaderManager.h"

#include <atomic>

#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/os/Os.h"

namespace Corvane {

const char* const ShaderManager::s_aBasicVertexDefines[] = {"PRETRANSFORMED", nullptr};
// The position of a name equals its BasicPixelBit value: "ALPHA_TEST" stands at index 1 and
// BASIC_ALPHA_TEST is 1. Change the table and the enum together, or a set bit goes with the wrong
// define.
const char* const ShaderManager::s_aBasicPixelDefines[] = {"TEXTURE", "ALPHA_TEST", "FOG", "VERTICAL_FOG", nullptr};

ShaderManager::ShaderManager() { ServiceSlot<ShaderManager>::Set(this); }

ShaderManager::~ShaderManager() {
  // onPreUninit nulls the pointer after its own release, so the reference is not dropped twice.
  if (m_pBasicBuffer) m_pBasicBuffer->Release();
  m_pBasicBuffer = nullptr;
  // The map owns its files. Pointers handed out earlier by OpenSourceFile end here.
  for (auto& [name, file] : m_mSourceFiles)
    if (file) file->Delete();
  m_mSourceFiles.clear();
  ServiceSlot<ShaderManager>::Clear(this);
}

ShaderManager* ShaderManager::Get() { return ServiceSlot<ShaderManager>::Get(); }

void ShaderManager::RegisterProperties(const char* typeName) {
  ResourceManager::RegisterProperties(typeName);
  RegisterProperty(typeName,
                   PropertyInfo(PT_INT, "Quality", CV_OFFSET(m_iQuality), 1, MakeSetter(&ShaderManager::SetQualityCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "DisableShaderCompiler", CV_OFFSET(m_bDisableShaderCompiler), 1));
}

void ShaderManager::onCreate() {
  RegisterPlugin<Shader>(this);
  RegisterPlugin<ShaderInstance>(this);
}

void ShaderManager::Init() {
  // Repeats what the constructor did, so the manager being initialised takes the slot even if
  // another was constructed after it.
  ServiceSlot<ShaderManager>::Set(this);
  ResourceManager::Init();
}

void ShaderManager::onAllPluginsInit() {
  ResourceManager::onAllPluginsInit();
  m_sBasicVSName = BASIC_VS;
  m_sBasicPSName = BASIC_PS;
}

void ShaderManager::onPreUninit() {
  if (m_pBasicBuffer) m_pBasicBuffer->Release();
  m_pBasicBuffer = nullptr;
  // Both shader references are let go before the base class starts its own teardown.
  m_BasicVS.Set(nullptr);
  m_BasicPS.Set(nullptr);
  m_sBasicVSName.clear();
  m_sBasicPSName.clear();
  ResourceManager::onPreUninit();
}

// Values outside 0 to 2 are pulled to the nearer end: -1 becomes 0 and 5 becomes 2.
void ShaderManager::SetQuality(int32_t quality) { m_iQuality = quality < 0 ? 0 : (quality > 2 ? 2 : quality); }

// A null value means quality 2, which is also the field's initial value.
void ShaderManager::SetQualityCB(const Variant* value, uint32_t element) { SetQuality(value ? value->ToInt() : 2); }

ShaderVariantSlot ShaderManager::DefaultVariantSlot() const {
  ShaderVariantSlot slot;
  Renderer* renderer = Renderer::Get();
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  // Without a renderer or its caps the model is 0, which BindBasic takes as fixed function. Models
  // above 3 share slot 3.
  const uint8_t model = caps ? caps->GetEffectiveShaderModel() : 0;
  slot.shaderModel = model > 3 ? 3 : model;
  slot.quality = static_cast<uint8_t>(m_iQuality < 0 ? 0 : (m_iQuality > 2 ? 2 : m_iQuality));
  return slot;
}

// A file that cannot be opened is not remembered, so a file added later is found.
File* ShaderManager::OpenSourceFile(const char* name) {
  // The map's key is a std::string, which must not be built from a null pointer, so this test
  // comes before the lookup.
  if (!name) return nullptr;
  auto it = m_mSourceFiles.find(name);
  if (it != m_mSourceFiles.end()) return it->second;
  FileSystem* files = FileSystem::Get();
  File* file = files ? files->Open(name, 0) : nullptr;
  // An empty file is treated like one that cannot be opened: it is deleted, null is returned and
  // the next call tries again.
  if (file && file->GetDataSize() == 0) {
    file->Delete();
    file = nullptr;
  }
  if (file) m_mSourceFiles[name] = file;
  return file;
}

void ShaderManager::CloseSourceFile(const char* name) {
  if (!name) return;
  auto it = m_mSourceFiles.find(name);
  if (it == m_mSourceFiles.end()) return;
  // The caller's pointer from OpenSourceFile is no longer valid after this; opening the name again
  // reads a new file.
  if (it->second) it->second->Delete();
  m_mSourceFiles.erase(it);
}

Shader* ShaderManager::ResolveBasic(NamedResourceRef<Shader>& ref, const std::string& name) {
  return ResolveNamedResource(ref, this, name);
}

void ShaderManager::BindBasic(bool textured, bool alphaTest, bool pretransformed) {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  const ShaderVariantSlot slot = DefaultVariantSlot();
  if (slot.shaderModel != 0) {
    // Made once and kept for later binds. If no buffer could be had, the next call tries again.
    if (!m_pBasicBuffer) {
      m_pBasicBuffer = GetPlugin<ShaderConstantBuffer>();
      if (m_pBasicBuffer) m_pBasicBuffer->Allocate(sizeof(m_aBasicBlock));
    }
    Shader* vertex = ResolveBasic(m_BasicVS, m_sBasicVSName);
    Shader* pixel = ResolveBasic(m_BasicPS, m_sBasicPSName);
    renderer->ClearTextures(1, 0);
    // A shader that was not found is skipped, and the rest of the binding still goes on.
    if (vertex) {
      ShaderKey key;
      SetShaderKeyBit(key, 0, pretransformed);
      vertex->Bind(key, s_aBasicVertexDefines);
    }
    if (pixel) {
      ShaderKey key;
      // The two fog bits are not set here, so BindBasic does not ask for fog.
      SetShaderKeyBit(key, BASIC_TEXTURE, textured);
      SetShaderKeyBit(key, BASIC_ALPHA_TEST, alphaTest);
      pixel->Bind(key, s_aBasicPixelDefines);
    }
    const RendererCaps* caps = renderer->GetCaps();
    // Such devices take the block straight from memory; the others have it written into the buffer
    // again at each bind.
    if (caps && caps->ConstantBuffersAsRegisters) {
      renderer->SetShaderConstants(0, 44, m_aBasicBlock, 2);
    } else if (m_pBasicBuffer) {
      m_pBasicBuffer->Write(m_aBasicBlock, sizeof(m_aBasicBlock));
      renderer->SetConstantBuffer(0, -1, m_pBasicBuffer, 0);
    }
    // The shader path ends here, so the fixed-function state below is left untouched.
    return;
  }
  RendererFixedFunction* ff = renderer->GetFixedFunction();
  if (ff) {
    // The change flag is raised just when lighting was on, so this test has to come before the
    // field is cleared.
    if (ff->m_bLighting) ff->m_bLightingChanged = 1;
    ff->m_bLighting = 0;
    ff->SetDiffuseTextureStages(textured);
  }
  renderer->SetTextureMatrix(0, nullptr);
  renderer->SetAlphaTest(alphaTest ? 7 : 8);
}

void ShaderManager::ReloadShaders() {
  // Blocks the calling thread until no request is queued and no load is running. Both counts are
  // needed, as a load taken off the queue may still be at work. Without a loader the reload starts
  // at once.
  if (ResourceLoader* loader = ResourceLoader::Get()) {
    while (loader->GetRequestCount() > 0 || loader->GetLoadsRunning() > 0) Platform::Sleep(1);
  }
  ReloadAll();
}

}  // namespace Corvane
