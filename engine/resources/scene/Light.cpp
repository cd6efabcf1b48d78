/*
 * Carries light settings from shared resources to a sorted list of records for drawing. A Light
 * holds what its placed copies have in common, and a LightInstance combines that with its own
 * transform, colour and range into a LightRecord when it updates, placing shadow cameras if it
 * keeps them. LightManager holds raw pointers to the attached instances, so an instance has to be
 * detached before it dies. CollectLights filters them by box, mask and state, then sorts their
 * records. NoteChange is called wherever something that a collected list depends on changes, such
 * as the lit flag, corners, position, type or mask.
 */
#include "engine/resources/Light.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Noise.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/ShortSort.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Entity.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

// The closing null marks the end, so the names can be walked without a count.
const char* const LIGHT_TYPE_NAMES[] = {"Directional", "Point", "Spot", "PointFill", nullptr};

namespace {

// The bounds of a box's eight corners, as GetBounds gives them, without the call.
inline void CornerBounds(const Vector3* c, Vector3& lo, Vector3& hi) {
  // Starting from a real corner needs no extreme start values, and the loop can begin at the
  // second corner.
  lo = hi = c[0];
  for (int i = 1; i < 8; ++i) {
    if (c[i].x < lo.x) lo.x = c[i].x;
    if (c[i].y < lo.y) lo.y = c[i].y;
    if (c[i].z < lo.z) lo.z = c[i].z;
    if (c[i].x > hi.x) hi.x = c[i].x;
    if (c[i].y > hi.y) hi.y = c[i].y;
    if (c[i].z > hi.z) hi.z = c[i].z;
  }
}

// Matrices here keep the translation in row 3, so vectors multiply from the left.
Vector3 Translation(const Matrix& m) { return Vector3(m.m[3][0], m.m[3][1], m.m[3][2]); }

// (2 noise - 1) * amplitude; 0 for amplitudes that are not positive.
float NoiseOffset(float x, float y, float amplitude) {
  // Written as a negated test so that a NaN amplitude also gives 0.
  if (!(amplitude > 0.0f)) return 0.0f;
  // Maps noise from 0..1 to -amplitude..amplitude: a noise of 0.75 with amplitude 2 gives (1.5 -
  // 1) * 2 = 1.
  return (2.0f * FractalNoise2D(x, y, 2.0f) - 1.0f) * amplitude;
}

}  // namespace

// ---------------------------------------------------------------------------
// Light

Light::Light() = default;

Light::~Light() = default;

// The base class registers first, then fields are exposed by their offset in the object. The two
// texture properties also name a setter, because their values need more than a plain write.
void Light::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Type", CV_OFFSET(m_iType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "UpdateCamera", CV_OFFSET(m_bUpdateCamera), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Colors"));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Color", CV_OFFSET(m_vColor), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Noise"));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "NoiseFreq", CV_OFFSET(m_fNoiseFreq), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "ColorNoise", CV_OFFSET(m_vColorNoise), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "RangeNoise", CV_OFFSET(m_fRangeNoise), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Shadows"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "ShadowTemplate", CV_OFFSET(m_pShadowTemplate), 1,
                                          MakeSetter(&Light::SetShadowTemplateCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "ProjectiveTexture", CV_OFFSET(m_pProjectiveTexture), 1,
                                          MakeSetter(&Light::SetProjectiveTextureCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Ranges"));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Range", CV_OFFSET(m_fRange), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "SpotAngle", CV_OFFSET(m_fSpotAngle), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Render"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "LightMask", CV_OFFSET(m_iLightMask), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask), 1));
}

bool Light::onLoad() { return EntityResource::onLoad(); }

// A cube around the local origin, so a spot light gets the same box as a point light of its range.
// A range of 10 gives -10 to 10 on each axis; a directional light ignores its range and takes a
// fixed extent.
BoundingBox Light::GetBoundingBox() {
  const float e = m_iType == LIGHT_DIRECTIONAL ? DIRECTIONAL_EXTENT : m_fRange;
  return BoundingBox{Vector3(-e, -e, -e), Vector3(e, e, e)};
}

// Picks the light by a unit sphere at its world position, whatever its range, so the pick area
// stays the same size for a weak and a strong light.
bool Light::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t) {
  if (!instance) return false;
  const float hit = IntersectUnitSphere(Translation(instance->GetWorldMatrix()), end, start);
  // A sphere behind the start, or a start inside it, gives a negative root.
  if (!(hit >= 0.0f)) return false;
  // The distance is optional, and on a miss the caller's value stays as it was.
  if (t) *t = hit;
  return true;
}

// Reduces an object to the render texture behind it: an instance is replaced by its master, and
// anything that is not a render texture becomes null. Callers can therefore treat null as "no
// texture" without knowing why.
Resource* Light::AsRenderTexture(Scriptable* object) {
  if (!object) return nullptr;
  if (GetNodeFlags(object) & NODE_FLAG_INSTANCE) {
    ResourceInstance* instance = dynamic_cast<ResourceInstance*>(object);
    object = instance ? instance->GetMaster() : nullptr;
    if (!object) return nullptr;
  }
  // The kind is looked up by name at run time; while no such type is registered, every object is
  // refused.
  PluginNode* kind = FindRegisteredNode("RenderTexture");
  if (!kind || !kind->IsInstance(object)) return nullptr;
  return dynamic_cast<Resource*>(object);
}

// An object of the wrong kind is stored as null, so setting one clears the template instead of
// keeping the old one.
void Light::SetShadowTemplateCB(const Variant* value, uint32_t element) {
  Resource* texture = AsRenderTexture(value ? value->ToObject() : nullptr);
  const Variant stored(static_cast<Scriptable*>(texture));
  SetInstanceProperty("ShadowTemplate", &m_pShadowTemplate, element, &stored);
}

void Light::SetProjectiveTextureCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("ProjectiveTexture", &m_pProjectiveTexture, element, value);
}

// ---------------------------------------------------------------------------
// LightInstance

LightInstance::LightInstance() : m_pRecord(new LightRecord{}), m_iSeed(std::rand() % 100) {
  // The back pointer lets code that holds just a collected record reach its instance.
  m_pRecord->pLight = this;
  // The master node filed while registering keeps no cameras.
  if (!IsRegistrationOpen()) {
    // All slots are filled whatever the light's type, which is not known here, so a later change
    // of type needs no new cameras.
    for (Camera*& camera : m_apCameras) {
      camera = new Camera();
      camera->Init();
    }
  }
}

LightInstance::~LightInstance() {
  // Normally gone with onDelete; an instance ended by the tree alone still frees them.
  for (Camera*& camera : m_apCameras) {
    // IsAlive has to come first: the tree may already have ended the camera, and then the pointer
    // must not be followed.
    if (camera && PluginNode::IsAlive(camera) && !camera->IsDeleted()) camera->BaseDelete();
    camera = nullptr;
  }
  // A kept list may still name the record.
  LightManager::NoteChange();
  // The manager's lists refer to this record by plain pointer, so it may go only after the light
  // has left them through onDetach.
  delete m_pRecord;
}

// Undoes the constructor's Init and clears each slot, so the destructor that follows finds nothing
// left to free.
void LightInstance::DeleteCameras() {
  for (Camera*& camera : m_apCameras) {
    if (!camera) continue;
    camera->Uninit();
    // Never in a scene and never loaded: ends at once, without the loader.
    camera->BaseDelete();
    camera = nullptr;
  }
}

bool LightInstance::onDelete() {
  // The cameras go before the base class starts to take the instance apart.
  DeleteCameras();
  return TransformableEntityResourceInstance::onDelete();
}

uint32_t LightInstance::CameraCount(int32_t type) {
  switch (type) {
    case LIGHT_POINT:
      return 6;
    case LIGHT_POINT_FILL:
      return 0;
    default:
      return 1;
  }
}

// Cameras are worth placing if something is drawn or projected through them, or if the Light asks
// for it outright.
bool LightInstance::KeepsCameras() const {
  if (m_pShadowmap || m_pProjectiveTexture) return true;
  Light* light = GetLight();
  return light && light->GetUpdateCamera();
}

void LightInstance::RegisterProperties(const char* typeName) {
  TransformableEntityResourceInstance::RegisterProperties(typeName);
  // Multiplies the Light's own colour in WriteRecord, so (1, 1, 1) leaves that colour unchanged.
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Color", CV_OFFSET(m_vColor), 1));
  // Zero means the instance has no range of its own and takes the Light's.
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Range", CV_OFFSET(m_fRange), 1));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Shadowmap", CV_OFFSET(m_pShadowmap), 1,
                                          MakeSetter(&LightInstance::SetShadowmapCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "ProjectiveTexture", CV_OFFSET(m_pProjectiveTexture), 1,
                                          MakeSetter(&LightInstance::SetProjectiveTextureCB)));
}

// Null when there is no master or it is not a Light; the callers here test for that.
Light* LightInstance::GetLight() const { return dynamic_cast<Light*>(GetMaster()); }

void LightInstance::onAttach(Entity* entity) {
  if (entity && entity->IsInScene()) SetActive(true);
  if (Light* light = GetLight()) {
    // The template fills an empty slot only, so a shadow map set on the instance beforehand
    // survives attaching.
    if (!m_pShadowmap && light->GetShadowTemplate()) {
      const Variant value(static_cast<Scriptable*>(light->GetShadowTemplate()->GetMaster()));
      SetShadowmapCB(&value, 0);
    }
    if (!m_pProjectiveTexture && light->GetProjectiveTexture()) {
      const Variant value(static_cast<Scriptable*>(light->GetProjectiveTexture()->GetMaster()));
      SetProjectiveTextureCB(&value, 0);
    }
  }
  // The setters above may have switched the lit flag on. It goes back to false, and the next
  // Update decides whether the light can be collected.
  SetLit(false);
  m_uTransformDirty = TRANSFORM_ALL;
  if (LightManager* manager = LightManager::Get()) manager->AddLight(this);
}

void LightInstance::onDetach(Entity* entity) {
  if (LightManager* manager = LightManager::Get()) manager->RemoveLight(this);
  SetActive(false);
}

// Gives the instance a render texture of its own, copied from the one passed in, so that lights
// sharing a template do not draw into one map. A value that is no render texture, or has no
// manager, clears the slot.
void LightInstance::SetShadowmapCB(const Variant* value, uint32_t element) {
  Resource* texture = Light::AsRenderTexture(value ? value->ToObject() : nullptr);
  ResourceManager* manager = texture ? texture->GetManager() : nullptr;
  if (!texture || !manager) {
    SetInstanceProperty("Shadowmap", &m_pShadowmap, element, nullptr);
    return;
  }
  // A process-wide counter (not a random number) keeps the names of two
  // instances apart, so removing a stale one never takes another light's map.
  const std::string name = FormatTemp("tmp/%s_%i_%i", texture->GetName().c_str(), GetSerial(),
                                      s_iShadowmapCounter.fetch_add(1) + 1);
  // For a texture named "shadow", serial 12 and a counter at 4, the name is "tmp/shadow_12_5".
  if (Resource* old = manager->Find(name.c_str())) manager->Remove(old->GetSerial());
  Resource* copy = manager->GetOrCreate(name.c_str(), texture->GetTypeName());
  if (!copy) {
    SetInstanceProperty("Shadowmap", &m_pShadowmap, element, nullptr);
    return;
  }
  // The name and save flag are set after the copy, so they hold whatever the copied attributes
  // contained.
  copy->CopyAttributes(texture);
  copy->SetName(name.c_str());
  copy->SetSaveable(false);
  const Variant stored(static_cast<Scriptable*>(copy));
  SetInstanceProperty("Shadowmap", &m_pShadowmap, element, &stored);
  // The stored object need not be the copy itself, so it gets the flag as well.
  if (m_pShadowmap) m_pShadowmap->SetSaveable(false);
  SetLit(true);
  m_uTransformDirty = TRANSFORM_ALL;
}

void LightInstance::SetProjectiveTextureCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("ProjectiveTexture", &m_pProjectiveTexture, element, value);
  SetLit(true);
  m_uTransformDirty = TRANSFORM_ALL;
}

void LightInstance::SetActive(bool active) {
  if (active != m_bEnabled) LightManager::NoteChange();
  m_bEnabled = active;
}

void LightInstance::SetLit(bool lit) {
  // Update calls this each time it runs, so an unchanged flag must not count as a change.
  if (lit != m_bLit) LightManager::NoteChange();
  m_bLit = lit;
}

// Stores the world corners that CollectLights tests against its box. The comparison is byte by
// byte, so any movement, however small, counts, while a resting light announces nothing.
void LightInstance::UpdateBoundingBox() {
  Light* light = GetLight();
  if (!light) return;
  Vector3 corners[8];
  TransformBoxCorners(light->GetBoundingBox(), m_mWorld, corners);
  if (std::memcmp(corners, m_aCorners, sizeof(corners)) == 0) return;
  std::memcpy(m_aCorners, corners, sizeof(corners));
  LightManager::NoteChange();
}

void LightInstance::Update() {
  TransformableEntityResourceInstance::Update();
  Entity* entity = GetOwnerEntity();
  if (m_bEnabled && entity && entity->IsActive()) {
    // Flicker follows the time since start, not the frame step.
    const Application* app = Application::Get();
    const int64_t us = app && app->GetTimer() ? app->GetTimer()->GetElapsed() : 0;
    // Wrapped in double before narrowing, so the float keeps its fine steps after a long run:
    // 1234500000 microseconds become 1234.5 s and then 234.5.
    WriteRecord(static_cast<float>(std::fmod(static_cast<double>(us) * 0.000001, 1000.0)));
    if (KeepsCameras()) {
      Light* light = GetLight();
      // A point fill places none but still updates its first camera.
      const uint32_t count = light && light->GetType() == LIGHT_POINT ? CAMERA_COUNT : 1;
      // The master node filed during registration has empty slots, hence the null test.
      for (uint32_t i = 0; i < count; ++i)
        if (m_apCameras[i]) m_apCameras[i]->Update();
    }
  }
  // Runs for an inactive entity too; CollectLights checks the entity's activity itself.
  SetLit(m_bEnabled);
}

void LightInstance::WriteRecord(float t) {
  Light* light = GetLight();
  if (!light) return;
  // Offsets for red, green, blue and range, in that order; they stay 0 when the noise frequency is
  // 0.
  float noise[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const float freq = light->GetNoiseFreq();
  if (freq != 0.0f) {
    // The seed picks the light's own line through the noise, so neighbours rarely flicker
    // together. The slightly different factors below keep the channels from moving in step.
    const float s = static_cast<float>(m_iSeed);
    const Vector3& amp = light->GetColorNoise();
    noise[0] = NoiseOffset(freq * t * 1.01f, s * 1.01f, amp.x);
    noise[1] = NoiseOffset(freq * t * 1.02f, s * 1.03f, amp.y);
    noise[2] = NoiseOffset(freq * t * 1.03f, s * 1.02f, amp.z);
    // Range noise can only lengthen the range: with an amplitude of 2, noise of 0.75 adds 1, while
    // 0.25 would give -1 and adds 0.
    noise[3] = std::max(0.0f, NoiseOffset(freq * t * 1.03f, s * 1.03f, light->GetRangeNoise()));
  }
  // The comparison has to precede the writes below, since the record still holds the previous
  // values. The mask has no place in the record and is remembered separately.
  LightRecord& r = *m_pRecord;
  // What the collection reads: the position (its sort), the type and the mask.
  if (r.vPos[0] != m_mWorld.m[3][0] || r.vPos[1] != m_mWorld.m[3][1] || r.vPos[2] != m_mWorld.m[3][2] ||
      r.iType != light->GetType() || m_iWrittenMask != light->GetLightMask()) {
    m_iWrittenMask = light->GetLightMask();
    LightManager::NoteChange();
  }
  // Row 3 is the position and row 2 the local Z axis; the direction keeps any scale the matrix
  // has.
  for (int i = 0; i < 3; ++i) {
    r.vPos[i] = m_mWorld.m[3][i];
    r.vDir[i] = m_mWorld.m[2][i];
  }
  r.fPad = 0.0f;
  // The factor turns degrees into radians, so a spot angle of 60 is stored as 0.5.
  r.fSpotCos = light->GetType() == LIGHT_SPOT ? std::cos(light->GetSpotAngle() * 0.017453292f) : 0.0f;
  const Vector3& c = light->GetColor();
  // Noise is added after the two colours are multiplied: 0.8 * 0.5 + 0.1 gives 0.5.
  r.vColor[0] = c.x * m_vColor.x + noise[0];
  r.vColor[1] = c.y * m_vColor.y + noise[1];
  r.vColor[2] = c.z * m_vColor.z + noise[2];
  // With no range on the instance, a Light range of 15 and 2 of noise give 17.
  r.fRange = (m_fRange != 0.0f ? m_fRange : light->GetRange()) + noise[3];
  r.iType = light->GetType();
  r.pLight = this;
  // Comes last because PlaceCameras reads the position and range from the finished record.
  if (KeepsCameras()) PlaceCameras(*light);
}

void LightInstance::PlaceCameras(const Light& light) {
  const Vector3 pos(m_pRecord->vPos[0], m_pRecord->vPos[1], m_pRecord->vPos[2]);
  const float range = m_pRecord->fRange;
  // The world matrix's rotation with any scale taken out of its rows.
  auto worldRotation = [this]() {
    Matrix3 rows;
    for (int r = 0; r < 3; ++r) {
      Vector3 axis(m_mWorld.m[r][0], m_mWorld.m[r][1], m_mWorld.m[r][2]);
      const float length = Vector3Length(axis);
      // An axis scaled to zero stays zero instead of being divided by its length.
      if (length > 0.0f) axis = axis / length;
      rows.m[r][0] = axis.x;
      rows.m[r][1] = axis.y;
      rows.m[r][2] = axis.z;
    }
    return QuaternionFromMatrix3(rows);
  };
  auto place = [&](Camera* camera, const Quaternion& rot, float fov) {
    if (!camera) return;
    const Vector3& at = camera->GetPos();
    // Position and rotation are set only when they differ, so a light at rest leaves its cameras'
    // transform alone.
    if (at.x != pos.x || at.y != pos.y || at.z != pos.z) camera->SetPos(pos);
    const Quaternion& old = camera->GetRot();
    if (old.x != rot.x || old.y != rot.y || old.z != rot.z || old.w != rot.w) camera->SetRot(rot);
    camera->SetFov(fov);
    camera->SetAspect(1.0f);
    camera->SetZFar(range);
  };
  switch (light.GetType()) {
    case LIGHT_DIRECTIONAL:
      // Parallel light has no viewing angle; the orthographic size below sets the width of the
      // view instead.
      place(m_apCameras[0], worldRotation(), 0.0f);
      if (m_apCameras[0]) {
        m_apCameras[0]->SetOrthoSize(128.0f, 128.0f);
        m_apCameras[0]->SetCentered(true);
      }
      break;
    case LIGHT_POINT: {
      // +X, -X, +Y, -Y, +Z, -Z.
      static const float EULER[CAMERA_COUNT][3] = {{0, 90, 0},  {0, -90, 0}, {-90, 0, 0},
                                                   {90, 0, 0}, {0, 0, 0},   {0, 180, 0}};
      // Six square views of 90 degrees cover all directions. They follow the world axes, so the
      // light's own rotation plays no part.
      for (uint32_t i = 0; i < CAMERA_COUNT; ++i)
        place(m_apCameras[i], QuaternionFromEulerDegrees(EULER[i][0], EULER[i][1], EULER[i][2]), 90.0f);
      break;
    }
    case LIGHT_SPOT:
      // Twice the spot angle plus 5 percent of margin at the rim: 30 degrees gives a view of 63.
      place(m_apCameras[0], worldRotation(), light.GetSpotAngle() * 2.1f);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// LightManager

LightManager::LightManager() { ServiceSlot<LightManager>::Set(this); }

LightManager::~LightManager() {
  ServiceSlot<LightManager>::Clear(this);
}

LightManager* LightManager::Get() { return ServiceSlot<LightManager>::Get(); }

void LightManager::RegisterProperties(const char* typeName) {
  EntityResourceManager::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Ambient", CV_OFFSET(m_vAmbient), 1));
  RegisterFunction(typeName,
                   FunctionInfo("()", "RenderShadowmaps", "VOID", 0, MakeHandler(&LightManager::RenderShadowmapsFN)));
}

void LightManager::onCreate() {
  RegisterPlugin<Light>(this);
  RegisterPlugin<LightInstance>(this);
}

void LightManager::Init() {
  EntityResourceManager::Init();
  ScopedLock hold(*this);
  m_aLights.reserve(RESERVED_LIGHTS);
  // From here on RemoveLight searches the list; before that it returns early.
  m_bListReady = true;
}

size_t LightManager::GetLightCount() {
  ScopedSharedLock hold(*this);
  return m_aLights.size();
}

void LightManager::AddLight(LightInstance* light) {
  if (!light) return;
  ScopedLock hold(*this);
  if (m_aLights.size() >= MAX_LIGHTS) {
    // The lock is given up before logging, so other threads do not wait for the message. The
    // refused light is not in the list, and its later removal logs a warning.
    hold.Release();
    CV_LOG(LOG_ERROR, "Corvane::LightManager::AddLight(317)->ERROR: %s", "Too much lights");
    return;
  }
  m_aLights.push_back(light);
  NoteChange();
}

void LightManager::RemoveLight(LightInstance* light) {
  // Announced before the search, so it happens even if the light turns out not to be listed.
  NoteChange();
  if (!m_bListReady) return;
  ScopedLock hold(*this);
  auto it = std::find(m_aLights.begin(), m_aLights.end(), light);
  const bool found = it != m_aLights.end();
  // Erasing keeps the order of the rest, which decides between lights of one type in an unboxed
  // collection.
  if (found) m_aLights.erase(it);
  // A removed light must not stay in the collected list.
  if (found && light)
    m_aCollected.erase(std::remove(m_aCollected.begin(), m_aCollected.end(), light->GetRecordPtr()),
                       m_aCollected.end());
  hold.Release();
  if (!found) CV_LOG(LOG_WARNING, "Corvane::LightManager::RemoveLight(342)->Warning: %s", "Light not found");
}

// Rebuilds the collected list. With corners it takes lights whose bounds meet the box and sorts by
// type, then by distance from the box's centre; with null corners it skips the box test and sorts
// by type alone.
void LightManager::CollectLights(const Vector3* corners, uint32_t lightMask) {
  m_aCollected.clear();
  // Without a box the caller's mask is ignored. A light whose mask has no bit among the lowest
  // eight, such as 256, is then left out.
  const uint32_t mask = corners ? lightMask : 255u;
  Vector3 boxMin, boxMax, centre;
  if (corners) {
    CornerBounds(corners, boxMin, boxMax);
    centre = (boxMin + boxMax) * 0.5f;
  }
  ScopedSharedLock hold(*this);
  for (LightInstance* light : m_aLights) {
    // The box test first: it needs no casts, and most lights fail it.
    if (corners) {
      Vector3 lightMin, lightMax;
      CornerBounds(light->GetCorners(), lightMin, lightMax);
      if (!BoxesIntersect(lightMin, lightMax, boxMin, boxMax)) continue;
    }
    if (!light->IsLit()) continue;
    Light* master = light->GetLight();
    Entity* entity = light->GetEntity();
    if (!master || !entity) continue;
    // One shared bit is enough: a light mask of 6 passes a request of 2 but not one of 1.
    if ((static_cast<uint32_t>(master->GetLightMask()) & mask) == 0) continue;
    if (!entity->IsActive()) continue;
    m_aCollected.push_back(light->GetRecordPtr());
  }
  hold.Release();
  auto distance = [&](const LightRecord* r) {
    const Vector3 d(r->vPos[0] - centre.x, r->vPos[1] - centre.y, r->vPos[2] - centre.z);
    return Sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  };
  if (corners) {
    StableSortShort(m_aCollected.begin(), m_aCollected.end(), [&](const LightRecord* a, const LightRecord* b) {
      // Type outranks distance, so a far light of a lower type still comes before a near one of a
      // higher type.
      if (a->iType != b->iType) return a->iType < b->iType;
      return distance(a) < distance(b);
    });
  } else {
    // No centre to measure from: by type, lights of one type in list order.
    StableSortShort(m_aCollected.begin(), m_aCollected.end(),
                     [](const LightRecord* a, const LightRecord* b) { return a->iType < b->iType; });
  }
}

Variant* LightManager::RenderShadowmapsFN(Variant* result, uint32_t argc, Variant* argv) { return result; }

}  // namespace Corvane
