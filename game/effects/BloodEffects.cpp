#include "game/effects/BloodEffects.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/models/Particle.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/resources/SceneManager.h"
#include "game/app/TalvorApp.h"
#include "game/characters/CharacterServices.h"
#include "game/mapobjects/MapActor.h"
#include "game/weapons/EffectVolumes.h"
#include "game/weapons/ShootManager.h"
#include "platform/os/Os.h"

using namespace Corvane;

namespace {

float FrameSeconds() {
  Application* app = Application::Get();
  return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f;
}

// The longest the last drops of a stopped blood flow are waited for.
constexpr float MAX_DROP_SECONDS = 5.0f;

void Leave(Entity* entity) {
  if (entity->IsInScene())
    if (SceneManager* scenes = SceneManager::Get()) scenes->Remove(entity);
}

// The vertices of every decal quad, a ring written like the index ring:
// discard at the front, no-overwrite after.
RenderBuffer* g_pDecalVertices = nullptr;
uint32_t g_uDecalVertex = 0;

class DecalVerticesAtExit : public TalvorApp::IAtExit {
 public:
  void Run() override { FiredDecal::ReleaseVertexRing(); }
};

// Writes four vertices; answers the first one's index in the ring (-1: not written).
int32_t WriteQuad(const ImmediateRenderer::Vertex (&quad)[4]) {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return -1;
  if (!g_pDecalVertices) {
    g_pDecalVertices = renderer->CreateVertexBuffer(FiredDecal::VERTEX_RING, 4, RenderBuffer::CF_DYNAMIC, nullptr);
    if (!g_pDecalVertices) return -1;
    if (TalvorApp* app = TalvorApp::Get()) app->AddAtExit(new DecalVerticesAtExit);
    g_uDecalVertex = 0;
  }
  if (g_uDecalVertex + 4 > FiredDecal::VERTEX_RING) g_uDecalVertex = 0;
  const uint32_t flags =
      RenderBuffer::MF_WRITE | (g_uDecalVertex == 0 ? RenderBuffer::MF_DISCARD : RenderBuffer::MF_NO_OVERWRITE);
  void* target = g_pDecalVertices->Map(g_uDecalVertex, g_uDecalVertex + 4, flags);
  if (!target) return -1;
  std::memcpy(target, quad, sizeof(quad));
  g_pDecalVertices->Unmap();
  const int32_t first = static_cast<int32_t>(g_uDecalVertex);
  g_uDecalVertex += 4;
  return first;
}

}  // namespace

// ---------------------------------------------------------------- FiredDecal

FiredDecal::FiredDecal() = default;

FiredDecal::~FiredDecal() { LeaveRenderScene(); }

void FiredDecal::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Radius", CV_OFFSET(m_fRadius), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1, MakeSetter(&FiredDecal::SetMaterialCB)));
}

void FiredDecal::SetMaterialCB(const Variant* value, uint32_t element) {
  Scriptable* material = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  SetEntityResource(this, &m_pMaterial, material, FindProperty("Material"), element);
}

void FiredDecal::SetMaterial(Scriptable* material) {
  const Variant value(material);
  SetMaterialCB(&value, 0);
}

void FiredDecal::SetProjectionTarget(Entity* target) {
  m_Target.Set(target);
  if (target) m_vTargetOffset = m_vPos - target->GetPos();
}

void FiredDecal::SetLifeTimes(float timeLeft, float secondLife, bool follow) {
  m_fTimeLeft = timeLeft;
  m_fSecondLife = secondLife;
  m_bFollow = follow;
}

void FiredDecal::UpdateLogic() {
  if (m_bFollow)
    if (Entity* target = m_Target.Get()) SetPos(target->GetPos() + m_vTargetOffset);
  m_fTimeLeft -= FrameSeconds();
  if (m_fTimeLeft <= 0.0f) {
    LeaveRenderScene();
    Leave(this);
    return;
  }
  if (IsInScene()) JoinRenderScene();
}

void FiredDecal::JoinRenderScene() {
  m_uRenderMask = RENDER_MASK;
  if (m_pRenderScene) return;
  Renderer* renderer = Renderer::Get();
  if (RenderScene* scene = renderer ? renderer->GetDefaultRenderScene() : nullptr) scene->AddRenderable(this);
}

void FiredDecal::LeaveRenderScene() {
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

const Matrix& FiredDecal::GetWorldMatrix(Matrix&) {
  static const Matrix identity{};
  return identity;
}

const Vector3* FiredDecal::GetBoundingCorners() {
  const float r = m_fRadius;
  for (uint32_t i = 0; i < 8; ++i)
    m_aCorners[i] = m_vPos + Vector3((i & 1) ? r : -r, (i & 2) ? r : -r, (i & 4) ? r : -r);
  return m_aCorners;
}

void FiredDecal::GetQuad(Vector3 corners[4]) const {
  // It faces away from the target's middle, in the ground plane; straight on
  // the target (or with none) it lies flat, facing up.
  Vector3 out(0.0f, 0.0f, 0.0f);
  if (Entity* target = const_cast<FiredDecal*>(this)->m_Target.Get())
    out = Vector3(m_vPos.x - target->GetPos().x, 0.0f, m_vPos.z - target->GetPos().z);
  const float r = m_fRadius;
  const Vector3 lift = Vector3LengthSq(out) > 1e-6f ? Vector3Normalized(out) * 0.02f : Vector3(0.0f, 0.02f, 0.0f);
  Vector3 u(r, 0.0f, 0.0f), v(0.0f, 0.0f, r);
  if (Vector3LengthSq(out) > 1e-6f) {
    const Vector3 n = Vector3Normalized(out);
    u = Vector3(n.z, 0.0f, -n.x) * r;
    v = Vector3(0.0f, r, 0.0f);
  }
  const Vector3 centre = m_vPos + lift;
  corners[0] = centre - u - v;
  corners[1] = centre + u - v;
  corners[2] = centre + u + v;
  corners[3] = centre - u + v;
}

void FiredDecal::Render() {
  PluginNode* material = m_pMaterial;
  if (auto* instance = dynamic_cast<MaterialInstance*>(material)) {
    if (Resource* master = instance->GetMaster()) Resource::Touch(master);
    instance->Render(this, 0);
  } else if (auto* master = dynamic_cast<Material*>(material)) {
    Resource::Touch(master);
    master->Render(nullptr, this, 0);
  }
}

void FiredDecal::DrawSubset(uint32_t) {
  Renderer* renderer = Renderer::Get();
  ShootManager* shots = ShootManager::Get();
  if (!renderer || !shots) return;
  Vector3 corners[4];
  GetQuad(corners);
  static const float kUV[4][2] = {{0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}, {0.0f, 0.0f}};
  ImmediateRenderer::Vertex quad[4];
  for (uint32_t i = 0; i < 4; ++i) {
    quad[i].x = corners[i].x, quad[i].y = corners[i].y, quad[i].z = corners[i].z;
    quad[i].color = 0xFFFFFFFFu;
    quad[i].u0 = kUV[i][0], quad[i].v0 = kUV[i][1];
  }
  const int32_t baseVertex = WriteQuad(quad);
  if (baseVertex < 0) return;
  static const uint16_t kIndices[6] = {0, 1, 2, 0, 2, 3};
  const int32_t first = shots->FillDecalIB(6, kIndices);
  m_iLastFirstIndex = first;
  if (first < 0) return;
  renderer->SetVertexFormat(4, 0, 0);
  renderer->SetVertexBuffer(g_pDecalVertices, 0);
  renderer->SetPrimitiveType(4);
  renderer->DrawIndexed(6, static_cast<uint32_t>(first), baseVertex, 0);
}

void FiredDecal::ReleaseVertexRing() {
  if (g_pDecalVertices) g_pDecalVertices->Delete();
  g_pDecalVertices = nullptr;
  g_uDecalVertex = 0;
}

// ---------------------------------------------------------------- BloodParticle

BloodParticle::BloodParticle() = default;

BloodParticle::~BloodParticle() = default;

void BloodParticle::RegisterProperties(const char* typeName) {
  Actor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Particle", CV_OFFSET(m_sParticle), 1,
                                          MakeSetter(&BloodParticle::SetParticleCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Time", CV_OFFSET(m_fTime), 1));
}

void BloodParticle::SetParticleCB(const Variant* value, uint32_t) {
  m_sParticle = value ? value->ToString() : String();
  ParticleManager* particles = ParticleManager::Get();
  Resource* master = particles && !m_sParticle.IsEmpty() ? particles->Find(m_sParticle.c_str()) : nullptr;
  const Variant slot(static_cast<Scriptable*>(dynamic_cast<Particle*>(master)));
  SetResourceCB(&slot, 0);
  // A fresh flow: emitting from its first drop.
  if (ParticleInstance* flow = GetParticleInstance(); flow && flow->IsEnabled()) flow->SetAccumulator(0.0f);
}

void BloodParticle::SetParticleValue(BloodParticle* blood, const char* name) {
  if (!blood) return;
  const Variant value(name ? name : "");
  blood->SetParticleCB(&value, 0);
}

ParticleInstance* BloodParticle::GetParticleInstance() const { return dynamic_cast<ParticleInstance*>(GetResource(0)); }

void BloodParticle::AttachTo(Entity* actor) {
  m_Actor.Set(actor);
  if (actor) m_vOffset = m_vPos - actor->GetPos();
}

void BloodParticle::UpdateLogic() {
  if (Entity* actor = m_Actor.Get()) SetPos(actor->GetPos() + m_vOffset);
  const float step = FrameSeconds();
  if (std::isfinite(step) && step > 0.0f) m_fTime -= step;
  if (m_fTime > 0.0f) return;
  // The flow stops; the drops already out fall on until they are gone.
  ParticleInstance* flow = GetParticleInstance();
  if (flow) flow->SetEnabled(false);
  if (!flow || flow->GetLiveCount() == 0 || m_fTime < -MAX_DROP_SECONDS) Leave(this);
}

// ---------------------------------------------------------------- the service

namespace {

class BloodEffects final : public IBloodEffects {
 public:
  Entity* CreateDecal(const char* name, Scriptable* material, float radius, const Vector3& position, Entity* target,
                      float life, float secondLife) override {
    SceneManager* scenes = SceneManager::Get();
    auto* decal = scenes ? scenes->Create<FiredDecal>(name, "") : nullptr;
    if (!decal) return nullptr;
    decal->SetSaveable(false);
    decal->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    SetProperty(Variant(radius), decal, "Radius");
    decal->SetMaterial(material);
    decal->SetPos(position);
    decal->SetLifeTimes(life, secondLife, true);
    decal->SetProjectionTarget(target);
    return decal;
  }
  Entity* CreateBloodParticle(const Vector3& position, const Quaternion& rotation, Entity* actor) override {
    SceneManager* scenes = SceneManager::Get();
    auto* blood = scenes ? scenes->Create<BloodParticle>("FX/Blood", "") : nullptr;
    if (!blood) return nullptr;
    blood->SetSaveable(false);
    blood->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    SetProperty(Variant("FX/Blood"), blood, "Particle");
    blood->SetPos(position);
    blood->SetRot(rotation);
    blood->AttachTo(actor);
    return blood;
  }
};

BloodEffects g_Blood;

// Scorch marks of sprays: on map actors only, for the default life.
class ShotDecals final : public IShotDecals {
 public:
  void PlaceScorch(Entity* target, ResourceInstance* decal, const Vector3& position, float radius) override {
    if (!decal || !dynamic_cast<MapActor*>(target)) return;
    char name[64];
    std::snprintf(name, sizeof(name), "ZTemp/_decal/%i_%i", static_cast<int32_t>(Platform::GetTickCount()),
                  std::rand());
    SceneManager* scenes = SceneManager::Get();
    auto* scorch = scenes ? scenes->Create<FiredDecal>(name, "") : nullptr;
    if (!scorch) return;
    scorch->SetSaveable(false);
    scorch->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    SetProperty(Variant(radius), scorch, "Radius");
    scorch->SetMaterial(decal);
    scorch->SetPos(position);
    scorch->SetLifeTimes(5.0f, 0.0f, false);
    scorch->SetProjectionTarget(target);
  }
};

ShotDecals g_Scorches;

}  // namespace

namespace BloodEffectsService {

void Install() {
  ServiceSlot<IBloodEffects>::Set(&g_Blood);
  ServiceSlot<IShotDecals>::Set(&g_Scorches);
}

}  // namespace BloodEffectsService
