/*
 * Both classes keep the same bargain: the constructor raises a count on the shader and a
 * process-wide one, and each is lowered once, either when the work ends or in the destructor if it
 * never ran. m_bRan and m_bDone tell the destructor which case it is in. The compile job hands its
 * work to ShaderDX::Compile, while the builder turns prepared code into a ShaderVariant and files
 * it with StoreBuilt. Results are stored before the counts drop, so whoever waits for zero finds
 * them in place.
 */
#include "engine/render/dx9/ShaderJobsDX.h"

#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderDX.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

// ---------------------------------------------------------------- compile job

IShaderCompilerDX::IShaderCompilerDX(ShaderDX* shader, const ShaderKey& key, const char* const* defineNames,
                                     const ShaderVariantSlot& slot)
    : m_pShader(shader), m_Key(key), m_apDefineNames(defineNames), m_Slot(slot) {
  m_iGroup = 0;
  m_pShader->AddPendingCompile();
  ShaderDX::AddOutstandingWork(1);
}

IShaderCompilerDX::~IShaderCompilerDX() {
  if (m_bRan) return;
  // Left unfinished, the placeholder would keep its draws skipped and its key
  // from ever compiling again.
  m_pShader->ForgetPlaceholder(m_Slot, m_Key);
  m_pShader->RemovePendingCompile();
  ShaderDX::AddOutstandingWork(-1);
}

void IShaderCompilerDX::Run() {
  // Set before the work, because from here on Run itself lowers the counts and the destructor must
  // not do it a second time.
  m_bRan = true;
  if (ShaderDX::CompilesStopped())
    m_pShader->ForgetPlaceholder(m_Slot, m_Key);
  else
    m_pShader->Compile(m_Key, m_apDefineNames, m_Slot);
  m_pShader->RemovePendingCompile();
  // The process-wide count goes down last: onPreUninit waits on it before shaders may be deleted,
  // so m_pShader must not be touched after this.
  ShaderDX::AddOutstandingWork(-1);
}

// ---------------------------------------------------------------- build notify

IShaderBuilderDX::IShaderBuilderDX(ShaderDX* shader, const ShaderKey& key, const ShaderVariantSlot& slot,
                                   std::shared_ptr<const Platform::D3DX::PreparedShader> code,
                                   uint32_t compilerVersion, uint64_t sourceHash)
    : m_pShader(shader),
      m_Key(key),
      m_Slot(slot),
      m_pCode(std::move(code)),
      m_uCompilerVersion(compilerVersion),
      m_uSourceHash(sourceHash) {
  m_pShader->AddPendingCompile();
  ShaderDX::AddOutstandingWork(1);
}

IShaderBuilderDX::~IShaderBuilderDX() {
  if (m_bDone) return;
  m_pShader->RemovePendingCompile();
  ShaderDX::AddOutstandingWork(-1);
}

void IShaderBuilderDX::Build(bool makeDeviceShader) {
  ShaderVariant variant;
  RendererDX* renderer = makeDeviceShader ? RendererDX::Current() : nullptr;
  // Without a created device, or when shelving, this stays null and the variant is stored with its
  // code but no device shader.
  IDirect3DDevice9* device = renderer && renderer->IsDeviceCreated() ? renderer->GetDevice() : nullptr;
  if (device && m_pCode) {
    if (m_pShader->GetType() == Shader::TYPE_VERTEX) {
      // A failed creation does not end the build; the variant is still stored, with a null shader
      // pointer beside its code.
      if (FAILED(device->CreateVertexShaderPrepared(*m_pCode, &variant.pVertexShader))) variant.pVertexShader = nullptr;
    } else if (m_pShader->GetType() == Shader::TYPE_PIXEL) {
      if (FAILED(device->CreatePixelShaderPrepared(*m_pCode, &variant.pPixelShader))) variant.pPixelShader = nullptr;
    }
  }
  // The code is kept also without a device, so the cache can still save it.
  if (m_pCode)
    variant.code.Assign(static_cast<uint32_t>(m_pCode->Code().size() * 4), m_pCode->Code().data());
  variant.pPrepared = m_pCode;
  variant.uCompilerVersion = m_uCompilerVersion;
  variant.uSourceHash = m_uSourceHash;
  m_pShader->StoreBuilt(m_Slot, m_Key, std::move(variant));
}

void IShaderBuilderDX::Notify(int32_t param) { Finish(true); }

void IShaderBuilderDX::Shelve() { Finish(false); }

void IShaderBuilderDX::Finish(bool makeDeviceShader) {
  Build(makeDeviceShader);
  m_bDone = true;
  m_pShader->RemovePendingCompile();
  ShaderDX::AddOutstandingWork(-1);
  m_pCode.reset();
  // The object must come from new, and neither Notify nor Shelve may touch a member after Finish
  // returns.
  delete this;
}

}  // namespace Corvane::DX9
