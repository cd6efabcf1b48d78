/*
 * Settings and scene membership for particle clouds whose motion inputs are handed over as a block
 * of constants rather than stepped here per particle. The master registers its editable properties
 * and packs them, with a time, into that block. An instance copies the master's masks on each
 * update and enters or leaves the render scene as it is activated or deactivated, which attaching
 * and detaching drive. Culling uses the owner's box.
 */
#include "engine/models/ShaderParticle.h"

#include <algorithm>

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Particle.h"
#include "engine/resources/Entity.h"

namespace Corvane {

void ShaderParticle::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  // Registers a single-element property at a member's offset. Without a setter argument the
  // property gets a null setter, so only the texture and the particle count pass through code of
  // this class when set.
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Rendering"));
  add(PT_OBJECT, "Texture", CV_OFFSET(m_pTexture), MakeSetter(&ShaderParticle::SetTextureCB));
  add(PT_INT, "NumParticles", CV_OFFSET(m_iNumParticles), MakeSetter(&ShaderParticle::SetNumParticlesCB));
  add(PT_ENUM, "BlendMode", CV_OFFSET(m_iBlendMode));
  add(PT_BOOL, "AlphaTest", CV_OFFSET(m_bAlphaTest));
  add(PT_BOOL, "ZWrite", CV_OFFSET(m_bZWrite));
  add(PT_BOOL, "BillboardY", CV_OFFSET(m_bBillboardY));
  add(PT_VECTOR2, "UVOffset", CV_OFFSET(m_vUVOffset));
  add(PT_VECTOR2, "UVScale", CV_OFFSET(m_vUVScale));
  RegisterProperty(typeName, PropertyInfo::Group("Initial Properties"));
  add(PT_VECTOR3, "Speed", CV_OFFSET(m_vSpeed));
  add(PT_VECTOR3, "Acceleration", CV_OFFSET(m_vAcceleration));
  add(PT_VECTOR2, "LifeTime", CV_OFFSET(m_vLifeTime));
  add(PT_VECTOR2, "Size", CV_OFFSET(m_vSize));
  add(PT_FLOAT, "RotSpeed", CV_OFFSET(m_fRotSpeed));
  RegisterProperty(typeName, PropertyInfo::Group("Colors"));
  add(PT_VECTOR4, "StartColor", CV_OFFSET(m_vStartColor));
  add(PT_VECTOR4, "EndColor", CV_OFFSET(m_vEndColor));
  RegisterProperty(typeName, PropertyInfo::Group("Randomizers"));
  add(PT_VECTOR3, "CreationRange", CV_OFFSET(m_vCreationRange));
  add(PT_VECTOR3, "SpeedRandom", CV_OFFSET(m_vSpeedRandom));
  add(PT_VECTOR3, "AccelerationRandom", CV_OFFSET(m_vAccelerationRandom));
  add(PT_VECTOR4, "ColorRandom", CV_OFFSET(m_vColorRandom));
  add(PT_FLOAT, "RotSpeedRand", CV_OFFSET(m_fRotSpeedRand));
  RegisterProperty(typeName, PropertyInfo::Group("Render"));
  add(PT_INT, "LightMask", CV_OFFSET(m_iLightMask));
  add(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask));
}

void ShaderParticle::SetTextureCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Texture", &m_pTexture, element, value);
}

void ShaderParticle::SetNumParticlesCB(const Variant* value, uint32_t) {
  // A null value counts as 0, and the result stays within 0 to MAX_PARTICLES: -5 becomes 0, and
  // MAX_PARTICLES + 1 becomes MAX_PARTICLES.
  m_iNumParticles = std::clamp<int32_t>(value ? value->ToInt() : 0, 0, MAX_PARTICLES);
}

bool ShaderParticle::onLoad() {
  SetIdleTime(0.0f);
  return EntityResource::onLoad();
}

void ShaderParticle::onUnload() {
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

// Scalars travel in the fourth component of the vectors, so whatever reads the block must use the
// same slots: life time x behind speed, rotation speed behind acceleration, time behind the
// creation range, and size x and y behind the two random vectors.
ShaderParticle::Constants ShaderParticle::MakeConstants(float time) const {
  Constants c;
  c.uv = Vector4(m_vUVOffset.x, m_vUVOffset.y, m_vUVScale.x, m_vUVScale.y);
  c.speed = Vector4(m_vSpeed.x, m_vSpeed.y, m_vSpeed.z, m_vLifeTime.x);
  c.acceleration = Vector4(m_vAcceleration.x, m_vAcceleration.y, m_vAcceleration.z, m_fRotSpeed);
  c.creationRange = Vector4(m_vCreationRange.x, m_vCreationRange.y, m_vCreationRange.z, time);
  c.startColor = m_vStartColor;
  c.endColor = m_vEndColor;
  c.colorRandom = m_vColorRandom;
  c.speedRandom = Vector4(m_vSpeedRandom.x, m_vSpeedRandom.y, m_vSpeedRandom.z, m_vSize.x);
  c.accelerationRandom = Vector4(m_vAccelerationRandom.x, m_vAccelerationRandom.y, m_vAccelerationRandom.z, m_vSize.y);
  c.rotation = Vector4(m_fRotSpeedRand, 0.0f, 0.0f, 0.0f);
  return c;
}

ShaderParticleInstance::~ShaderParticleInstance() {
  // Leaves the scene before the object dies, so that the scene keeps no pointer to it.
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

ShaderParticle* ShaderParticleInstance::GetShaderParticle() const {
  // Null when there is no master or it is of another type, so callers must test the result.
  return dynamic_cast<ShaderParticle*>(GetMaster());
}

void ShaderParticleInstance::Update() {
  RenderableEntityResourceInstance::Update();
  // Copying on every update lets a mask changed on the master reach its existing instances;
  // without a master the last masks stay.
  if (ShaderParticle* master = GetShaderParticle()) {
    m_uRenderMask = static_cast<uint32_t>(master->m_iRenderMask);
    m_uLightMask = static_cast<uint32_t>(master->m_iLightMask);
  }
}

void ShaderParticleInstance::SetActive(bool active) {
  // A repeated call with the same state stops here, so the instance does not join or leave the
  // scene twice.
  if (active == IsActive()) return;
  RenderableEntityResourceInstance::SetActive(active);
  JoinRenderScene(this, active, GetMaster());
}

void ShaderParticleInstance::onAttach(Entity* entity) {
  // An entity outside a scene leaves the instance's active state as it was.
  if (entity && entity->IsInScene()) SetActive(true);
  m_uTransformDirty = TRANSFORM_ALL;
  RenderableEntityResourceInstance::onAttach(entity);
}

void ShaderParticleInstance::onDetach(Entity*) { SetActive(false); }

// The corners come from the owner's local box, or an empty box at the world matrix without an
// owner, so particle speed and creation range do not widen them.
void ShaderParticleInstance::UpdateBoundingBox() { ParticleBoxCorners(GetOwnerEntity(), m_mWorld, m_aCorners); }

}  // namespace Corvane
