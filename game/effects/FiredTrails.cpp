/*
 * Turns an entity's movement into textured, coloured ribbons. FiredTrails holds the settings,
 * checks them on load and answers ring size and colour, while a FiredTrailsInstance keeps the ring
 * of points for one entity. The instance sizes its ring on load, then Update reads the world
 * matrix and hands it to Advance, which records and ages points. Drawing runs from Render through
 * the material to DrawSubset and EmitRibbons, which walks the ring from m_iHead. m_iHead and
 * m_uNewest must stay in step with the ring, so ResetRing sets them together.
 */
#include "game/effects/FiredTrails.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Entity.h"
#include "game/effects/EffectEntity.h"

using namespace Corvane;

namespace {


}  // namespace

// ---------------------------------------------------------------- FiredTrails

FiredTrails::FiredTrails() = default;

FiredTrails::~FiredTrails() = default;

// Besides registering the properties it puts the curve back to two white keys. ColorForLife wants
// at least three keys, so the start, middle and end colours stay in charge until a longer curve is
// parsed.
void FiredTrails::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  auto add = [typeName](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  auto group = [typeName](const char* name) { RegisterProperty(typeName, PropertyInfo::Group(name)); };
  group("Visual");
  add(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), MakeSetter(&FiredTrails::SetMaterialCB));
  add(PT_INT, "MaxPoints", CV_OFFSET(m_iMaxPoints), MakeSetter(&FiredTrails::SetMaxPointsCB));
  add(PT_FLOAT, "LifeTime", CV_OFFSET(m_fLifeTime));
  add(PT_FLOAT, "MinEmitSpeed", CV_OFFSET(m_fMinEmitSpeed));
  add(PT_FLOAT, "AnimSpeed", CV_OFFSET(m_fAnimSpeed));
  add(PT_VECTOR2, "Size", CV_OFFSET(m_vSize));
  group("Colors");
  add(PT_VECTOR4, "StartColor", CV_OFFSET(m_vStartColor));
  add(PT_VECTOR4, "MidColor", CV_OFFSET(m_vMidColor));
  add(PT_VECTOR4, "EndColor", CV_OFFSET(m_vEndColor));
  add(PT_VECTOR4, "Colors", CV_OFFSET(m_vColors), MakeSetter(&FiredTrails::SetIgnoredCB));
  add(PT_STRING, "ColorsCurve", CV_OFFSET(m_sColorsCurve), MakeSetter(&FiredTrails::SetColorsCurveCB));
  add(PT_VECTOR2, "Alpha", CV_OFFSET(m_vAlpha));
  group("Render");
  add(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask));
  m_Curve.Clear();
  m_Curve.AddKey(0.0f, Vector4(1.0f, 1.0f, 1.0f, 1.0f));
  m_Curve.AddKey(1.0f, Vector4(1.0f, 1.0f, 1.0f, 1.0f));
  m_sColorsCurve = "";
}

// Null counts as 0, and any value up to 0 makes GetRingSize go by LifeTime instead. A wish for
// 2000 becomes 512 with a warning. An instance sizes its ring in its own onLoad, so an existing
// ring keeps its old size until that runs again.
void FiredTrails::SetMaxPointsCB(const Variant* value, uint32_t) {
  const int32_t wanted = value ? value->ToInt() : 0;
  m_iMaxPoints = std::clamp(wanted, -1, MAX_POINTS);
  if (m_iMaxPoints != wanted)
    CV_LOG(LOG_WARNING, "FiredTrails::SetMaxPoints->Warning: %s", "%s: MaxPoints %d held to %d", GetName().c_str(),
           wanted, m_iMaxPoints);
  if (IsLoaded()) Reload();
}

void FiredTrails::SetMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Material", &m_pMaterial, element, value);
}

void FiredTrails::SetColorsCurveCB(const Variant* value, uint32_t) {
  m_sColorsCurve = value ? value->ToStdString().c_str() : "";
  m_Curve.Parse(m_sColorsCurve.ToStdString(), GetName().c_str());
}

bool FiredTrails::onLoad() {
  // Treats neighbouring members as one float array, so a vector's components must lie in order
  // without gaps. Each component is judged alone: a NaN in y leaves x as it was.
  auto fix = [this](float* values, int count, const char* property) {
    for (int i = 0; i < count; ++i)
      if (!std::isfinite(values[i])) {
        CV_LOG(LOG_WARNING, "FiredTrails::onLoad->Warning: %s", "%s: %s is not a finite number; 0 used",
               GetName().c_str(), property);
        values[i] = 0.0f;
      }
  };
  fix(&m_fLifeTime, 1, "LifeTime");
  fix(&m_vSize.x, 2, "Size");
  fix(&m_vStartColor.x, 4, "StartColor");
  fix(&m_vMidColor.x, 4, "MidColor");
  fix(&m_vEndColor.x, 4, "EndColor");
  // Comes after the finite check, because a NaN would slip through this comparison.
  if (m_fLifeTime < 0.0f) {
    CV_LOG(LOG_WARNING, "FiredTrails::onLoad->Warning: %s", "%s: a negative LifeTime is held to 0", GetName().c_str());
    m_fLifeTime = 0.0f;
  }
  return EntityResource::onLoad();
}

void FiredTrails::onUnload() {
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

BoundingBox FiredTrails::GetBoundingBox() {
  BoundingBox box;
  box.vMin = Vector3(-0.1f, -0.1f, -0.1f);
  box.vMax = Vector3(0.1f, 0.1f, 0.1f);
  return box;
}

// LifeTime is rounded to whole seconds first: 2.4 gives 120 points, 0.4 gives 0 and is raised to
// 1, and 9 gives 540, cut to 512. LifeTime can be written after onLoad has checked it, so it is
// tested again here, and clamping it early keeps the product within int32_t.
int32_t FiredTrails::GetRingSize() const {
  if (m_iMaxPoints > 0) return m_iMaxPoints;
  const float life = std::isfinite(m_fLifeTime) ? std::clamp(m_fLifeTime, 0.0f, float(MAX_POINTS)) : 0.0f;
  const int32_t n = static_cast<int32_t>(std::lround(life)) * 60;
  return std::clamp(n, 1, MAX_POINTS);
}

// life counts down, so h is 1 for a new point and 0 for one about to go. The blend weights add up
// to 1: at h = 0.5 the colour is 0.25 start, 0.5 middle and 0.25 end. A curve is read at the same
// fraction, so its keys near 1 colour the fresh points. LifeTime 0 makes the fraction 0 instead of
// dividing by zero.
Vector4 FiredTrails::ColorForLife(float life) {
  const float k = m_fLifeTime > 0.0f ? 1.0f / m_fLifeTime : 0.0f;
  if (m_Curve.GetKeyCount() >= 3) {
    Vector4 colour = m_vStartColor;
    m_Curve.GetColor(std::clamp(life * k, 0.01f, 0.99f), colour);
    return colour;
  }
  const float h = life * k;
  return m_vStartColor * (h * h) + m_vMidColor * (2.0f * h * (1.0f - h)) + m_vEndColor * ((1.0f - h) * (1.0f - h));
}

// ---------------------------------------------------------------- FiredTrailsInstance

FiredTrailsInstance::FiredTrailsInstance() { ResetRing(1); }

FiredTrailsInstance::~FiredTrailsInstance() {
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

void FiredTrailsInstance::RegisterProperties(const char* typeName) {
  FiredEffectInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1));
  m_bEnabled = true;
  m_uLightMask = 0;
}

FiredTrails* FiredTrailsInstance::GetTrails() const { return dynamic_cast<FiredTrails*>(GetMaster()); }

// Fresh points have life -1 and are not drawn. One slot is the minimum because GetPoint and
// Advance take indices modulo the ring's size. The value 0xFFFFFFFF means there is no newest
// point, which makes the next enabled Advance record at once, however little the entity has moved.
void FiredTrailsInstance::ResetRing(size_t size) {
  m_aRing.assign(std::max<size_t>(size, 1), FiredTrailPoint{});
  m_iHead = 0;
  m_uNewest = 0xFFFFFFFFu;
  m_fRadius = 0.0f;
}

bool FiredTrailsInstance::onLoad() {
  Resource* master = GetMaster();
  // One look at the master: one that loads meanwhile must not end the load without what is made here.
  if (master && !master->IsLoaded()) return WaitForMaster();
  FiredTrails* trails = GetTrails();
  if (!trails) {
    CV_LOG(LOG_ERROR, "FiredTrailsInstance::onLoad(169)->ERROR: %s", "Invalid Master");
    return false;
  }
  ResetRing(size_t(trails->GetRingSize()));
  m_uTransformDirty = TRANSFORM_ALL;
  return FiredEffectInstance::onLoad();
}

void FiredTrailsInstance::onUnload() {
  ResetRing(1);
  FiredEffectInstance::onUnload();
}

void FiredTrailsInstance::onDetach(Entity*) {
  SetActive(false);
  if (!GetTrails()) {
    CV_LOG(LOG_ERROR, "FiredTrailsInstance::onDetach(35)->ERROR: %s", "Invalid Master");
    return;
  }
  // The next update starts a fresh ribbon (a load under way makes a fresh ring).
  if (!IsLoadSettled()) return;
  // Left alive, the old points would be joined by a long segment to the first point of the next
  // ribbon. m_iHead can stay where it is, since any slot may be the oldest.
  for (FiredTrailPoint& point : m_aRing) point.life = -1.0f;
  m_uNewest = 0xFFFFFFFFu;
}

void FiredTrailsInstance::UpdateBoundingBox() {
  if (Entity* owner = GetOwnerEntity()) owner->SetCalculateBoundingBox(true);
}

BoundingBox FiredTrailsInstance::GetBoundingBox() {
  BoundingBox box;
  box.vMin = Vector3(-m_fRadius, -m_fRadius, -m_fRadius);
  box.vMax = Vector3(m_fRadius, m_fRadius, m_fRadius);
  return box;
}

void FiredTrailsInstance::Update() {
  if (!IsLoaded() || !GetOwnerEntity()) {
    FiredEffectInstance::Update();
    return;
  }
  UpdateBoundingBox();
  FiredTrails* trails = GetTrails();
  if (trails) {
    m_uSortKey = uint32_t(trails->GetSerial());
    m_uRenderMask = static_cast<uint32_t>(trails->m_iRenderMask);
  }
  FiredEffectInstance::Update();
  // Read after the base Update, so a world matrix changed there is the one recorded. Row 3 holds
  // the translation.
  const Vector3 p(m_mWorld.m[3][0], m_mWorld.m[3][1], m_mWorld.m[3][2]);
  const Quaternion q = QuaternionFromMatrix(m_mWorld);
  if (!trails) {
    CV_LOG(LOG_ERROR, "FiredTrailsInstance::Update(229)->ERROR: %s", "Invalid Master");
    return;
  }
  Advance(EffectEntity::FrameSeconds(), p, q);
}

// A frame of zero or non-finite length changes nothing. Otherwise the points age, and a new one is
// written once the squared distance from the last recorded place exceeds 0.1: a move of 0.3 gives
// 0.09 and is not recorded, 0.4 gives 0.16 and is.
void FiredTrailsInstance::Advance(float dt, const Vector3& p, const Quaternion& q) {
  FiredTrails* trails = GetTrails();
  if (!trails || !(dt != 0.0f) || !std::isfinite(dt)) return;
  const size_t n = m_aRing.size();
  m_fRadius = 0.0f;
  const bool record = m_bEnabled && (m_uNewest == 0xFFFFFFFFu || Vector3LengthSq(p - m_vNewestPos) > 0.1f);
  if (!record) {
    for (FiredTrailPoint& point : m_aRing) point.life -= dt;
    // Pulls the newest point along so the ribbon's end stays on the entity. m_vNewestPos is left
    // alone, so small moves add up: after two steps of 0.2 in one direction the distance is 0.4
    // and a point is recorded.
    if (m_bEnabled && m_uNewest < n) m_aRing[m_uNewest].position = p;
    return;
  }
  const Matrix3 axes = QuaternionToMatrix3(q);
  const float half = trails->m_vSize.x * 0.5f;
  FiredTrailPoint point;
  point.position = p;
  point.axisX = Vector3(axes.m[0][0], axes.m[0][1], axes.m[0][2]) * half;
  point.axisY = Vector3(axes.m[1][0], axes.m[1][1], axes.m[1][2]) * half;
  point.axisZ = Vector3(axes.m[2][0], axes.m[2][1], axes.m[2][2]) * half;
  point.life = trails->m_fLifeTime;
  const size_t written = size_t(m_iHead);
  m_aRing[written] = point;
  // The slot just written is the newest and the one after it the oldest: in a ring of 4, writing
  // slot 3 moves the head to 0. Until the ring has filled up, the head points at an unwritten slot
  // with life -1.
  m_iHead = static_cast<int32_t>((written + 1) % n);
  m_uNewest = static_cast<uint32_t>(written);
  m_vNewestPos = p;
  // The box holds only the points in use.
  Vector3 lo(p), hi(p);
  for (size_t i = 0; i < n; ++i) {
    FiredTrailPoint& entry = m_aRing[(size_t(m_iHead) + i) % n];
    // Taken before ageing, so a point that dies in this frame still widens the box but no longer
    // counts towards the radius.
    const bool inUse = entry.life > 0.0f;
    entry.life -= dt;
    if (!inUse) continue;
    lo = Vector3(std::min(lo.x, entry.position.x), std::min(lo.y, entry.position.y), std::min(lo.z, entry.position.z));
    hi = Vector3(std::max(hi.x, entry.position.x), std::max(hi.y, entry.position.y), std::max(hi.z, entry.position.z));
    if (entry.life > 0.0f) m_fRadius = std::max(m_fRadius, Vector3Length(entry.position - p));
  }
  GetBoxCorners(lo, hi, m_aCorners);
}

namespace {

// A channel as the immediate renderer packs it: scaled to 255, truncated, clamped.
uint32_t PackedChannel(float value) {
  const int32_t n = static_cast<int32_t>(value * 255.0f);
  return static_cast<uint32_t>(n < 0 ? 0 : n > 255 ? 255 : n);
}

}  // namespace

// Needs an open immediate batch. Two neighbouring live points give a quad of 6 vertices for each
// axis, so a run of 3 live points emits 2 x 6 x 3 = 36. A dead point breaks the ribbon, and a ring
// of one slot emits nothing.
uint32_t FiredTrailsInstance::EmitRibbons() {
  FiredTrails* trails = GetTrails();
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  if (!trails || !immediate) return 0;
  const int32_t n = GetRingSize();
  // Each live point's colour, looked up and packed once for all three ribbons.
  static const uint8_t kDefaultShifts[4] = {16, 8, 0, 24};
  const Renderer* renderer = Renderer::Get();
  const uint8_t* shifts = renderer ? renderer->GetColorShifts() : kDefaultShifts;
  // Indexed by age order, as in GetPoint. Entries of dead points keep old values, which are not
  // read because a segment is drawn only between two live points.
  if (m_aPackedColours.size() < size_t(n)) m_aPackedColours.resize(size_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const FiredTrailPoint& point = GetPoint(i);
    if (!(point.life > 0.0f)) continue;
    const Vector4 c = trails->ColorForLife(point.life);
    m_aPackedColours[size_t(i)] = PackedChannel(c.x) << shifts[0] | PackedChannel(c.y) << shifts[1] |
                                  PackedChannel(c.z) << shifts[2] | PackedChannel(c.w) << shifts[3];
  }
  uint32_t emitted = 0;
  auto emit = [&](const Vector3& position, uint32_t colour, float u, float v) {
    immediate->SetColorPacked(colour);
    immediate->SetTexCoord(u, v);
    immediate->AddVertex(position);
    ++emitted;
  };
  Vector3 FiredTrailPoint::*const kAxes[3] = {&FiredTrailPoint::axisZ, &FiredTrailPoint::axisX,
                                              &FiredTrailPoint::axisY};
  for (Vector3 FiredTrailPoint::*axis : kAxes) {
    float v = 0.0f;
    const FiredTrailPoint* prev = &GetPoint(0);
    for (int32_t i = 1; i < n; ++i) {
      const FiredTrailPoint* cur = &GetPoint(i);
      if (cur->life > 0.0f && prev->life > 0.0f) {
        const float d = Vector3Length(prev->position - cur->position);
        // v runs on in world units, so the texture keeps its scale whatever the spacing: segments
        // of 0.4 and 0.5 end at v 0.4 and 0.9.
        const float next = v + d;
        const uint32_t cp = m_aPackedColours[size_t(i - 1)], cc = m_aPackedColours[size_t(i)];
        const Vector3& ap = prev->*axis;
        const Vector3& ac = cur->*axis;
        // The two triangles share the edge from cur - ac to prev + ap and wind opposite ways, so
        // culling by facing would lose half of each quad.
        emit(prev->position - ap, cp, 0.0f, v);
        emit(prev->position + ap, cp, 1.0f, v);
        emit(cur->position - ac, cc, 0.0f, next);
        emit(cur->position - ac, cc, 0.0f, next);
        emit(cur->position + ac, cc, 1.0f, next);
        emit(prev->position + ap, cp, 1.0f, v);
        v = next;
      }
      prev = cur;
    }
  }
  return emitted;
}

void FiredTrailsInstance::AddSceneReads(uint32_t passMask, ScreenRegion& region) {
  const auto* system = GetTrails();
  if ((m_uRenderMask & passMask) && system && region.ReadBy(system->m_pMaterial)) region.SetWhole();
}

void FiredTrailsInstance::Render() {
  if (!IsLoaded()) return;
  FiredTrails* trails = GetTrails();
  if (!trails) {
    CV_LOG(LOG_ERROR, "FiredTrailsInstance::Render(70)->ERROR: %s", "Invalid Master");
    return;
  }
  Renderer* renderer = Renderer::Get();
  if (!renderer || !trails->m_pMaterial) return;
  // The points are already in world space, so the entity's own matrix must not be applied again.
  renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  renderer->SetPrimitiveType(3);
  renderer->SetVertexFormat(4, 0, 0);
  renderer->SetForceCullMode(0);
  // The material sets its state and hands the draw back to DrawSubset.
  trails->m_pMaterial->Render(this, 0);
  renderer->SetForceCullMode(-1);
}

void FiredTrailsInstance::DrawSubset(uint32_t) {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  if (!immediate) return;
  immediate->Begin(3);
  immediate->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
  EmitRibbons();
  immediate->End();
}
