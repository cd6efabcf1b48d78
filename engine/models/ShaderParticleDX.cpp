/*
 * Draws GPU particle clouds through the Direct3D 9 renderer. Loading a master makes the shared
 * shader pair if it is missing, binds it to the master and allocates one constant buffer. Each
 * instance advances its own running time in Update and passes itself to the master in Render,
 * which turns that time into registers and issues one indexed draw. All instances of a master
 * share its constant buffer, so the registers are written anew before each draw. The vertex and
 * index buffers belong to the particle manager, and no draw happens without it.
 */
#include "engine/models/ShaderParticleDX.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/models/Particle.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/ShaderKey.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/ShaderTextsDX.h"

namespace Corvane::DX9 {

// Render sets key bit 0 from m_bBillboardY and hands this null-terminated list to Bind with the
// key, so names and bit numbers must change together.
const char* const ShaderParticleDX::s_aVertexDefines[] = {"BILLBOARD_Y", nullptr};
const char* const ShaderParticleDX::s_aPixelDefines[] = {"TEXTURE", nullptr};

namespace {

// The shader pair is made once per process (and again after the shader
// manager lost it); every cloud shares it.
void CreateShaderPair() {
  ShaderManager* shaders = ShaderManager::Get();
  // Tested without the lock, so that loading another cloud costs only two lookups once the pair
  // exists.
  if (!shaders || (shaders->Find(ShaderParticleDX::VERTEX_SHADER) && shaders->Find(ShaderParticleDX::PIXEL_SHADER)))
    return;
  static std::mutex s_Lock;
  std::lock_guard<std::mutex> hold(s_Lock);
  std::string text;
  if (!GetBuiltinShaderText(SHADER_TEXT_SHADER_PARTICLE, text)) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderParticleDX::onLoad(60)->ERROR: %s", "The shader text does not unpack");
    return;
  }
  const char* names[2] = {ShaderParticleDX::VERTEX_SHADER, ShaderParticleDX::PIXEL_SHADER};
  // The names are indexed by shader type, so this loop relies on TYPE_VERTEX being 0 and
  // TYPE_PIXEL 1. Both shaders get the same source text.
  for (int32_t type = Shader::TYPE_VERTEX; type <= Shader::TYPE_PIXEL; ++type) {
    // Looked up again under the lock: another thread may have made the shader meanwhile, or only
    // one of the pair may be missing.
    if (shaders->Find(names[type])) continue;
    if (Shader* shader = dynamic_cast<Shader*>(shaders->GetOrCreate(names[type], "Shader"))) {
      shader->SetType(type);
      shader->SetSourceText(text.c_str());
    }
  }
}

}  // namespace

ShaderParticleDX::~ShaderParticleDX() {
  if (m_pConstants) m_pConstants->Release();
  m_pConstants = nullptr;
}

// The pair must exist before LoadMaterialShaders asks for it by name. A missing shader or buffer
// does not fail the load here; the result is the base's, and Render reports what is absent.
bool ShaderParticleDX::onLoad() {
  CreateShaderPair();
  LoadMaterialShaders(&m_pVertexShader, this, VERTEX_SHADER, PIXEL_SHADER, &m_pPixelShader);
  if (!m_pConstants) {
    m_pConstants = GetPlugin<ShaderConstantBuffer>();
    if (m_pConstants) m_pConstants->Allocate(CONSTANT_BYTES);
  }
  return ShaderParticle::onLoad();
}

void ShaderParticleDX::onUnload() {
  if (m_pConstants) m_pConstants->Release();
  m_pConstants = nullptr;
  ShaderParticle::onUnload();
}

uint32_t ShaderParticleDX::GetDrawnQuads() const {
  ParticleManager* manager = ParticleManager::Get();
  RenderBuffer* indices = manager ? manager->GetQuadIndexBuffer() : nullptr;
  RenderBuffer* vertices = manager ? manager->GetGPUVertexBuffer() : nullptr;
  if (!indices || !vertices) return 0;
  // Never past either shared buffer.
  const uint32_t quads = std::min(indices->GetCount() / 6, vertices->GetCount() / 4);
  // A negative NumParticles is raised to 0 before the cast, which would otherwise make it a huge
  // count. With 600 indices and 480 vertices the buffers hold 100 and 120 quads, so 5000 particles
  // are drawn as 100.
  return std::min<uint32_t>(static_cast<uint32_t>(std::max(m_iNumParticles, 0)), quads);
}

void ShaderParticleDX::Render(ShaderParticleInstance* instance) {
  if (!m_pVertexShader || !m_pPixelShader) {
    if (!m_bShaderErrorReported)
      CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderParticleDX::Render(130)->ERROR: %s",
             m_pVertexShader ? "Pixel Shader is NULL" : "Vertex Shader is NULL");
    m_bShaderErrorReported = true;
    return;
  }
  // Cleared once both shaders are present, so that losing one later is reported again.
  m_bShaderErrorReported = false;
  if (!m_pConstants) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderParticleDX::Render(136)->ERROR: %s", "Constant buffer is NULL");
    return;
  }
  Renderer* renderer = Renderer::Get();
  ParticleManager* manager = ParticleManager::Get();
  const uint32_t quads = GetDrawnQuads();
  // A quad count of 0 also covers a missing particle manager or shared buffer, which is why
  // manager is used below without a test of its own.
  if (!renderer || !instance || !m_pConstants->IsReady() || quads == 0) return;
  auto* timed = dynamic_cast<ShaderParticleInstanceDX*>(instance);
  const Constants constants = MakeConstants(timed ? timed->GetTime() : 0.0f);
  m_pConstants->Write(&constants, sizeof(constants));
  renderer->SetConstantBuffer(0, 20, m_pConstants, sizeof(constants));

  Shader* vertex = m_pVertexShader->GetShader();
  Shader* pixel = m_pPixelShader->GetShader();
  if (!vertex || !pixel) return;
  ShaderKey vertexKey, pixelKey;
  // The mask must describe the same built-in format, 11, that SetVertexFormat selects below.
  vertexKey.vertexElements = static_cast<uint16_t>(VertexFormats::GetBuiltinMask(11));
  SetShaderKeyBit(vertexKey, 0, m_bBillboardY);
  renderer->ClearTextures(0, 0);
  // Without a ready texture the key bit stays clear and the cloud is drawn with the untextured
  // pixel shader.
  if (BaseTexture* texture = ReadyTexture(m_pTexture)) {
    renderer->SetTexture(0, texture);
    SetShaderKeyBit(pixelKey, 0, true);
  }
  Matrix world;
  renderer->SetMatrix(Renderer::MATRIX_WORLD, instance->GetWorldMatrix(world));
  const bool vertexBound = vertex->Bind(vertexKey, s_aVertexDefines);
  const bool pixelBound = pixel->Bind(pixelKey, s_aPixelDefines);
  if (!vertexBound || !pixelBound) return;
  renderer->SetBlendMode(m_iBlendMode);
  renderer->SetDepthWrite(m_bZWrite);
  renderer->SetDepthFunc(4);
  renderer->SetAlphaTest(m_bAlphaTest ? 5 : 8);
  renderer->SetCullMode(0);
  renderer->SetPrimitiveType(3);
  renderer->SetVertexFormat(11, 0, 0);
  renderer->SetVertexBuffer(manager->GetGPUVertexBuffer(), 0);
  renderer->SetIndexBuffer(manager->GetQuadIndexBuffer());
  renderer->DrawIndexed(6 * quads, 0, 0, 0);
}

void ShaderParticleInstanceDX::Update() {
  if (Application* application = Application::Get())
    Advance(double(application->GetTimeMicroseconds()) * 1e-6);
  ShaderParticleInstance::Update();
}

void ShaderParticleInstanceDX::Advance(double seconds) {
  // Written as a negated comparison so that NaN is turned away too.
  if (!(seconds > 0.0) || !std::isfinite(seconds)) return;
  // The shader reads the time only modulo one life (LifeTime.x + 0.001): kept in that range, the
  // running time keeps its precision over any length of play and the particles do not jump.
  ShaderParticle* master = GetShaderParticle();
  // With LifeTime.x = 2 the period is 2.001, so 1.99 plus a step of 0.02 wraps from 2.01 to 0.009.
  // Without a master the period is 0 and the time simply grows.
  const double period = master ? double(master->m_vLifeTime.x) + 0.001 : 0.0;
  double time = double(m_fTime) + seconds;
  if (period > 0.0 && std::isfinite(period)) time = std::fmod(time, period);
  m_fTime = static_cast<float>(time);
}

void ShaderParticleInstanceDX::Render() {
  ShaderParticle* master = GetShaderParticle();
  if (IsLoaded() && master) master->Render(this);
}

void RegisterParticleClassesDX(PluginNode* parent) {
  // The classes go under the particle manager when it already exists, otherwise under the given
  // parent; with neither, nothing is registered.
  PluginNode* manager = ParticleManager::Get() ? static_cast<PluginNode*>(ParticleManager::Get()) : parent;
  if (!manager) return;
  RegisterPlugin<ShaderParticleDX>(manager);
  RegisterPlugin<ShaderParticleInstanceDX>(manager);
}

}  // namespace Corvane::DX9
