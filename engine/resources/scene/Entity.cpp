/*
 * Keeps an entity's transform, bounding box, activation and attached resource instances in step
 * with each other. The position, rotation and scale setters record changes as transform bits,
 * which UpdateBoundingBox later turns into the world matrix, the world corners and a notice to the
 * scene tree. Instances join the attached list through SetEntityResource, which takes a reference
 * on each, and leave through it or DetachAll, which give the reference back. m_lock is held around
 * each use of that list. An entity has to leave its scene before Delete goes through.
 */
#include "engine/resources/Entity.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/EntitySceneHost.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneTree.h"

namespace Corvane {

namespace {

// The slot comes as an untyped address, so the pointer is copied out bytewise rather than read
// through a cast.
Scriptable* ReadSlot(const void* slot) {
  Scriptable* object = nullptr;
  std::memcpy(&object, slot, sizeof(object));
  return object;
}

// The search for a box starts inside out, minimum at 1e10 and maximum at -1e10, so the first real
// corner replaces both.
constexpr float BOX_START = 1e10f;

}  // namespace

// ToEnum is given no count, so the closing nullptr marks the end of the list.
const char* const Entity::ACTIVATION_TYPE_NAMES[] = {"Visibility", "Manual", "Always Active", nullptr};
const char* const Entity::BOUNDING_BOX_TYPE_NAMES[] = {"Automatic", "Manual", nullptr};

Entity::Entity() { m_uNodeFlags |= NODE_FLAG_ENTITY; }

Entity::~Entity() {
  // The tree must let go of its pointer before the object's memory does.
  if (m_TreeLink.pTree) m_TreeLink.pTree->EntityLeft(this);
  DetachAll();
  // Only this class's onUninit can run here; onDelete ran the derived one
  // for every entity that went through Delete.
  RunUninit();
  m_sOnUpdate = "";
}

void Entity::RegisterProperties(const char* typeName) {
  ILoadable::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Entity"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Active", CV_OFFSET(m_bActive), 1, MakeSetter(&Entity::SetActiveCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "Visible", CV_OFFSET(m_bVisible), 1, MakeSetter(&Entity::SetVisibleCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "ActivationType", CV_OFFSET(m_iActivationType), 1,
                                          MakeSetter(&Entity::SetActivationTypeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "UnloadTime", CV_OFFSET(m_fUnloadTime), 1));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "BoundingBoxType", CV_OFFSET(m_iBoundingBoxType), 1,
                                          MakeSetter(&Entity::SetBoundingBoxTypeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "CalculateBoundingBox", CV_OFFSET(m_bCalculateBoundingBox), 1,
                                          MakeSetter(&Entity::SetCalculateBoundingBoxCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Transform"));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Pos", CV_OFFSET(m_vPos), 1, MakeSetter(&Entity::SetPosCB)));
  RegisterProperty(typeName, PropertyInfo(PT_QUATERNION, "Rot", CV_OFFSET(m_qRot), 1, MakeSetter(&Entity::SetRotCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_VECTOR3, "Scale", CV_OFFSET(m_vScale), 1, MakeSetter(&Entity::SetScaleCB)));
  // Two elements: 0 is the minimum corner, 1 the maximum, and SetBoundingBoxCB receives that
  // index.
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "BoundingBox", CV_OFFSET(m_aBoundingBox), 2,
                                          MakeSetter(&Entity::SetBoundingBoxCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Events"));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "OnUpdate", CV_OFFSET(m_sOnUpdate), 1));
  RegisterFunction(typeName, FunctionInfo("()", "GetID", "INT", 0, MakeHandler(&Entity::GetIDFN)));

  // The defaults go straight into the fields, so no setter runs and nothing is activated or
  // reported to the tree.
  m_bActive = false;
  m_bVisible = false;
  m_iActivationType = ACTIVATION_VISIBILITY;
  m_fUnloadTime = 0.0f;
  m_iBoundingBoxType = BOUNDING_BOX_AUTOMATIC;
  m_bCalculateBoundingBox = false;
  m_vPos = Vector3(0.0f, 0.0f, 0.0f);
  m_qRot = QuaternionIdentity;
  m_vScale = Vector3(1.0f, 1.0f, 1.0f);
  m_aBoundingBox[0] = Vector3();
  m_aBoundingBox[1] = Vector3();
  m_sOnUpdate = "";
}

void Entity::Init() {
  ILoadable::Init();
  m_bActive = false;
  m_bInScene = false;
}

void Entity::Uninit() {
  RunUninit();
  ILoadable::Uninit();
}

// Uninit, onDelete and the destructor all come through here. Clearing m_bInitialised lets onUninit
// run once for an initialised entity, whichever of them is first.
void Entity::RunUninit() {
  if (!m_bInitialised) return;
  onUninit();
  m_bInitialised = false;
}

void Entity::Update() {
  UpdateInstances(this);
  if (m_bActive) {
    // Leaving here keeps the transform bits set, so a move made while the scene loads is applied
    // by a later Update.
    if (IEntitySceneHost* scenes = GetEntitySceneHost())
      if (scenes->IsCurrentSceneLoading()) return;
    UpdateLogic();
    if (!m_sOnUpdate.IsEmpty())
      if (IScriptHost* host = GetScriptHost()) host->RunString(m_sOnUpdate.c_str(), this, 0, 0.0f);
    // Runs after the logic and the script, so a move they make reaches the matrix in the same
    // frame. The previous bits cause one more pass after the last move: the first pass shifts POS
    // into them, the second rebuilds nothing and clears them.
    if (m_uTransformBits != 0 || m_uPrevTransformBits != 0) UpdateBoundingBox();
    // The result goes back into the flag, so the check repeats each frame until no master is still
    // loading.
    if (m_iBoundingBoxType == BOUNDING_BOX_AUTOMATIC && m_bCalculateBoundingBox)
      m_bCalculateBoundingBox = _CheckBoundingBox();
    return;
  }
  // An inactive entity still follows its setters, but both sets of bits are cleared at once, so no
  // second pass follows.
  if (m_uTransformBits != 0 || m_uPrevTransformBits != 0) UpdateBoundingBox();
  m_uTransformBits = 0;
  m_uPrevTransformBits = 0;
}

void Entity::UpdateBoundingBox() {
  if (m_uTransformBits != 0) {
    // A move alone only replaces the translation and keeps the rotation and scale already in the
    // matrix. Any other mix, such as position with rotation, composes it anew.
    if (m_uTransformBits == TRANSFORM_POS)
      SetTranslation(m_mWorld, m_vPos);
    else
      m_mWorld = ComposeTransform(m_qRot, m_vScale, m_vPos);
    // Goes up with each rebuild, so a holder of an older stamp can tell that the matrix has
    // changed.
    ++m_uWorldStamp;
    UpdateWorldCorners();
    if (GetDependentCount() > 0) {
      m_lock.Lock();
      for (EntityResourceInstance* instance : m_aAttached) instance->UpdateTransform();
      m_lock.Unlock();
    }
  }
  m_uPrevTransformBits = m_uTransformBits;
  m_uTransformBits = 0;
}

// Call this after any change to the local box or the matrix, as the corners depend on both. A tree
// entry already marked as moved is not reported again.
void Entity::UpdateWorldCorners() {
  TransformBoxCorners(BoundingBox{m_aBoundingBox[0], m_aBoundingBox[1]}, m_mWorld, m_aCorners);
  if (m_TreeLink.pTree && !m_TreeLink.bMoved) m_TreeLink.pTree->EntityMoved(this);
}

// Joins the boxes of the attached instances that have their own transform into one local box: 0 to
// 1 and 2 to 3 along x give 0 to 3. Returns true while a master is not yet loaded, which callers
// store as the wish to check again.
bool Entity::_CheckBoundingBox() {
  BoundingBox box{Vector3(BOX_START, BOX_START, BOX_START), Vector3(-BOX_START, -BOX_START, -BOX_START)};
  bool loading = false;
  bool contributed = false;
  m_lock.Lock();
  int32_t position = 0;
  for (EntityResourceInstance* instance : m_aAttached) {
    // Counted before any skip, so the index in the log matches the place in the attached list.
    const int32_t at = position++;
    if (!instance->HasOwnTransform()) continue;
    Resource* master = instance->GetMaster();
    // An instance without a master adds nothing to the box and does not ask for another check.
    if (!master) {
      CV_LOG(LOG_ERROR, "Corvane::Entity::_CheckBoundingBox(206)->ERROR: %s", "%s->Resource[%d] has an invalid Master",
             instance->GetName().c_str(), at);
      continue;
    }
    const int32_t state = master->GetLoadingState();
    if (state != LS_LOADED) loading = true;
    // A loading thread may be writing the bounds of a queued or loading master.
    const bool written = state == LS_QUEUED || state == LS_LOADING;
    Vector3 corners[8];
    // A default box stands in while the bounds may be being written. The loading flag is already
    // set by then, so the true bounds can be picked up by a later check.
    TransformBoxCorners(written ? BoundingBox() : instance->GetBoundingBox(), instance->GetLocalMatrix(), corners);
    Vector3 lo, hi;
    GetBounds(8, corners, lo, hi);
    box.vMin = Vector3(std::min(box.vMin.x, lo.x), std::min(box.vMin.y, lo.y), std::min(box.vMin.z, lo.z));
    box.vMax = Vector3(std::max(box.vMax.x, hi.x), std::max(box.vMax.y, hi.y), std::max(box.vMax.z, hi.z));
    contributed = true;
  }
  m_lock.Unlock();
  // Without this an entity with no usable instance would keep the inside-out starting box.
  if (!contributed) box = BoundingBox();
  m_aBoundingBox[0] = box.vMin;
  m_aBoundingBox[1] = box.vMax;
  UpdateWorldCorners();
  return loading;
}

// Lets a caller walk the instances without holding the lock. The copy takes no references, so its
// pointers are good only while something else keeps the instances alive.
std::vector<EntityResourceInstance*> Entity::CopyAttached() {
  m_lock.Lock();
  std::vector<EntityResourceInstance*> copy = m_aAttached;
  m_lock.Unlock();
  return copy;
}

// Empties the list under the lock, then calls the instances with the lock free, so onDetach cannot
// disturb the walk. Each Release pairs with the AddRef in SetEntityResource. A repeated call finds
// an empty list and does nothing, which is why several teardown paths can share it.
void Entity::DetachAll() {
  m_lock.Lock();
  std::vector<EntityResourceInstance*> attached;
  attached.swap(m_aAttached);
  m_lock.Unlock();
  for (EntityResourceInstance* instance : attached) {
    instance->onDetach(this);
    instance->Release();
  }
}

// ---- scene hooks ----

void Entity::onAddToScene() {
  // Built at once rather than left to Update, which puts the work off for an active entity while
  // the scene is loading.
  m_mWorld = ComposeTransform(m_qRot, m_vScale, m_vPos);
  ++m_uWorldStamp;
  m_bInScene = true;
  IEntitySceneHost* scenes = GetEntitySceneHost();
  m_bOutsideMainScene = scenes ? scenes->IsOutsideMainScene() : false;
  // SetActiveCB ignores a value that does not change, so instances of an already active entity are
  // switched on here.
  if (m_bActive) {
    m_lock.Lock();
    for (EntityResourceInstance* instance : m_aAttached) instance->SetActive(true);
    m_lock.Unlock();
  }
}

void Entity::OnRenamed(const String& previous) {
  if (m_pListingScene) m_pListingScene->OnObjectRenamed(this, previous.ToStdString());
}

void Entity::onRemoveFromScene() {
  if (m_TreeLink.pTree) m_TreeLink.pTree->EntityLeft(this);
  DetachAll();
  m_bInScene = false;
  // From here on Delete no longer sends the entity back to the scene for removal.
  m_bRemoved = true;
}

void Entity::onActivate() { Load(); }

void Entity::Delete() {
  if (m_bInScene && !m_bRemoved) {
    CV_LOG(LOG_ERROR, "Corvane::Entity::Delete(77)->ERROR: %s",
           "Trying to delete an entity before removing it from the scene - %s", m_Name.c_str());
    // The entity stays alive here; Delete has to be called again once onRemoveFromScene has run.
    if (IEntitySceneHost* scenes = GetEntitySceneHost()) scenes->RequestRemove(this);
    return;
  }
  // Its scene tree lets it go now: the object itself may end later.
  if (m_TreeLink.pTree) m_TreeLink.pTree->EntityLeft(this);
  // The instances leave the entity before its dependents go back to their
  // pools, where other entities may take them.
  DetachAll();
  ILoadable::Delete();
}

bool Entity::onDelete() {
  // Catches instances attached since Delete emptied the list.
  DetachAll();
  RunUninit();
  return ILoadable::onDelete();
}

// On success outId receives the copy's serial; on each failure it stays 0.
bool Entity::Clone(int32_t* outId) {
  if (outId) *outId = 0;
  PluginNode* made = GetPluginByName(GetTypeName());
  if (!made) return false;
  // The lookup can hand back this very entity or a node of another class, and neither can serve as
  // the copy.
  Entity* copy = made != this ? dynamic_cast<Entity*>(made) : nullptr;
  if (!copy) {
    // Only a separate plain node is thrown away; this entity and nodes of other kinds are left
    // alone.
    if (made != this && made->GetNodeKind() == NODE_PLAIN) made->Delete();
    return false;
  }
  copy->CopyAttributes(this);
  IEntitySceneHost* scenes = GetEntitySceneHost();
  if (!scenes || !scenes->AddToCurrentScene(copy)) {
    // No scene took the copy, so it is deleted here instead of being left without an owner.
    copy->Delete();
    return false;
  }
  if (outId) *outId = copy->GetSerial();
  return true;
}

bool Entity::IntersectRay(const Vector3& start, const Vector3& end, float* t) {
  m_lock.Lock();
  if (!m_aAttached.empty()) {
    bool hit = false;
    // Stops at the first hit in attach order. When instances exist but none is hit the answer is
    // false; the entity's own box is tested only when nothing is attached.
    for (EntityResourceInstance* instance : m_aAttached) {
      if (instance->IntersectRay(start, end, t)) {
        hit = true;
        break;
      }
    }
    m_lock.Unlock();
    return hit;
  }
  m_lock.Unlock();
  return SegmentHitsLocalBox(m_mWorld, GetBoundingBox(), start, end, t);
}

// ---- attach routine ----

void Entity::SetEntityResource(Entity* entity, void* slot, Scriptable* object, const PropertyInfo* info,
                               uint32_t index) {
  // Replaces what the slot holds in a fixed order: the old object is detached and released, the
  // new one is placed by SetInstance, and whatever then sits in the slot is attached if it is an
  // entity resource that accepts this entity.
  if (!entity || !slot) return;
  Scriptable* current = ReadSlot(slot);

  // The very instance the slot holds: a copy of it is what gets set.
  ResourceInstance* copy = nullptr;
  // Clearing the slot first would let go of the object about to be set, so its attributes are
  // saved in a separate instance beforehand.
  if (object && object == current && (GetNodeFlags(object) & NODE_FLAG_INSTANCE)) {
    ResourceInstance* held = dynamic_cast<ResourceInstance*>(object);
    PluginNode* made = held ? held->CreateInstance() : nullptr;
    copy = made && made != held ? dynamic_cast<ResourceInstance*>(made) : nullptr;
    // Without a usable copy the slot is left as it was.
    if (!copy) {
      if (made && made != held) made->Delete();
      return;
    }
    copy->CopyAttributes(held);
    object = copy;
  }

  if (current) {
    if (GetNodeFlags(current) & NODE_FLAG_ENTITY_RESOURCE) {
      if (EntityResourceInstance* old = dynamic_cast<EntityResourceInstance*>(current)) {
        old->onDetach(entity);
        entity->m_lock.Lock();
        auto it = std::find(entity->m_aAttached.begin(), entity->m_aAttached.end(), old);
        const bool found = it != entity->m_aAttached.end();
        if (found) entity->m_aAttached.erase(it);
        entity->m_lock.Unlock();
        // Only an instance found in the list carries the list's reference. One that CanAttach
        // refused was never added, so releasing it would drop a reference held by someone else.
        if (found) old->Release();
      }
    }
    entity->SetPropagate();
    RemoveDependent(entity, slot);
  }
  // A null object means the slot was only to be cleared.
  if (!object) return;

  SetInstance(entity, slot, info ? info->uid : 0, static_cast<int32_t>(index), object);
  // The per-frame walk of the dependents must see the new one, also when the
  // entity was updated before it had any.
  MarkChanged(entity);
  // SetInstance placed a copy of the copy: the intermediate one goes.
  if (copy) copy->Delete();

  // Read again because the slot may now hold a copy made by SetInstance rather than the object
  // passed in.
  Scriptable* placed = ReadSlot(slot);
  if (!placed || !(GetNodeFlags(placed) & NODE_FLAG_ENTITY_RESOURCE)) return;
  EntityResourceInstance* instance = dynamic_cast<EntityResourceInstance*>(placed);
  if (!instance || !instance->CanAttach(entity)) return;
  entity->m_lock.Lock();
  // The reference belongs to the attached list and is given back when the instance leaves it.
  instance->AddRef();
  entity->m_aAttached.push_back(instance);
  entity->m_lock.Unlock();
  // Applies any pending move first, so onAttach finds the entity's matrix up to date.
  entity->UpdateBoundingBox();
  instance->onAttach(entity);
  const Variant on(true);
  // The new instance can change the box, so it is fitted again now unless the type is Manual, and
  // on later frames while its master loads.
  entity->SetCalculateBoundingBoxCB(&on, 0);
}

// ---- coordinates ----

Vector3 Entity::LocalToWorld(const Vector3& point) const { return Vector3TransformCoord(point, m_mWorld); }

// Inverts the matrix on each call. It uses the matrix as last built, so a SetPos that no update
// has applied yet does not show in the result.
Vector3 Entity::WorldToLocal(const Vector3& point) const {
  return Vector3TransformCoord(point, MatrixInverse(m_mWorld));
}

Quaternion Entity::WorldToLocalRotation(const Quaternion& q) const {
  // The inverse is the conjugate divided by the squared length, so the rotation need not be
  // normalised: a squared length of 4 gives s = 0.25. An all-zero rotation gives zeros instead of
  // a division by zero.
  const float n = m_qRot.x * m_qRot.x + m_qRot.y * m_qRot.y + m_qRot.z * m_qRot.z + m_qRot.w * m_qRot.w;
  const float s = n > 0.0f ? 1.0f / n : 0.0f;
  const Quaternion inverse(-m_qRot.x * s, -m_qRot.y * s, -m_qRot.z * s, m_qRot.w * s);
  const Quaternion r = QuaternionMultiply(q, inverse);
  // Negating all four components leaves the rotation the same; only code that compares components
  // sees a difference.
  return Quaternion(-r.x, -r.y, -r.z, -r.w);
}

// ---- property setters ----

void Entity::SetActiveCB(const Variant* value, uint32_t element) {
  const bool active = value ? value->ToBool() : false;
  // An unchanged value ends here, so the hooks and instances hear of real switches only.
  if (active == m_bActive) return;
  m_bActive = active;
  NoteFlagsChanged();
  m_lock.Lock();
  for (EntityResourceInstance* instance : m_aAttached) instance->SetActive(active);
  m_lock.Unlock();
  if (active) {
    // Setting all bits makes the next update compose the whole matrix, whatever changed while the
    // entity was inactive.
    m_uTransformBits = TRANSFORM_ALL;
    m_uPrevTransformBits = TRANSFORM_ALL;
    onActivate();
    return;
  }
  onDeactivate();
  // A move still pending reaches the matrix and corners before the bits go.
  if (m_uTransformBits != 0) UpdateBoundingBox();
  m_uTransformBits = 0;
  m_uPrevTransformBits = 0;
}

void Entity::SetVisibleCB(const Variant* value, uint32_t element) {
  const bool visible = value ? value->ToBool() : false;
  if (visible != m_bVisible) {
    m_bVisible = visible;
    NoteFlagsChanged();
  }
  // Done even when visibility did not change, so an active state set separately is brought back in
  // line.
  if (m_iActivationType == ACTIVATION_VISIBILITY) {
    const Variant on(m_bVisible);
    SetActiveCB(&on, 0);
  }
}

void Entity::SetActivationTypeCB(const Variant* value, uint32_t element) {
  m_iActivationType = value ? value->ToEnum(ACTIVATION_TYPE_NAMES) : 0;
  // The scene tree keeps whether the entity's block alone decides, and what
  // its visibility step last set.
  if (m_TreeLink.pTree && !m_TreeLink.bMoved) m_TreeLink.pTree->EntityMoved(this);
  NoteFlagsChanged();
  // Only this type switches the entity at once. The other two leave the active state as it is
  // until a later setter changes it.
  if (m_iActivationType == ACTIVATION_ALWAYS_ACTIVE) {
    const Variant on(true);
    SetActiveCB(&on, 0);
  }
}

void Entity::SetBoundingBoxTypeCB(const Variant* value, uint32_t element) {
  m_iBoundingBoxType = value ? value->ToEnum(BOUNDING_BOX_TYPE_NAMES) : 0;
}

void Entity::SetCalculateBoundingBoxCB(const Variant* value, uint32_t element) {
  m_bCalculateBoundingBox = value ? value->ToBool() : false;
  // With the Manual type the wish is stored but the box is left alone; Update applies the same
  // rule.
  if (m_bCalculateBoundingBox && m_iBoundingBoxType != BOUNDING_BOX_MANUAL) m_bCalculateBoundingBox = _CheckBoundingBox();
}

void Entity::SetPosCB(const Variant* value, uint32_t element) {
  // A null value keeps the old position, yet the move is still flagged and onMoved still runs.
  if (value) value->ToVector3(m_vPos);
  m_uTransformBits |= TRANSFORM_POS;
  onMoved();
}

void Entity::SetRotCB(const Variant* value, uint32_t element) {
  if (value) {
    // A single number is taken as a yaw in degrees: 90 turns about the vertical axis, with pitch
    // and roll at 0.
    if (value->GetType() == PT_FLOAT)
      m_qRot = QuaternionFromEulerDegrees(0.0f, value->ToFloat(), 0.0f);
    else
      value->ToQuaternion(m_qRot);
  }
  m_uTransformBits |= TRANSFORM_ROT;
}

void Entity::SetScaleCB(const Variant* value, uint32_t element) {
  if (value) value->ToVector3(m_vScale);
  m_uTransformBits |= TRANSFORM_SCALE;
}

void Entity::SetBoundingBoxCB(const Variant* value, uint32_t element) {
  // Only 0 (minimum) and 1 (maximum) are valid; a larger index would write past the two corners.
  if (!value || element > 1) return;
  value->ToVector3(m_aBoundingBox[element]);
  UpdateWorldCorners();
}

// ---- typed setters ----

void Entity::SetActive(bool active) {
  const Variant value(active);
  SetActiveCB(&value, 0);
}

void Entity::SetActiveValue(Entity* entity, bool active) {
  if (entity) entity->SetActive(active);
}

void Entity::SetVisible(bool visible) {
  const Variant value(visible);
  SetVisibleCB(&value, 0);
}

bool Entity::SetVisibility(bool visible) {
  SetVisible(visible);
  if (m_iActivationType == ACTIVATION_VISIBILITY) SetActive(visible);
  // The flags are read back rather than assumed, since hooks run by the setters may have changed
  // them.
  return m_bVisible == visible && (m_iActivationType != ACTIVATION_VISIBILITY || m_bActive == visible);
}

void Entity::NoteFlagsChanged() {
  // A tree entry already flagged is not reported again.
  if (m_TreeLink.pTree && !m_TreeLink.bFlagged) m_TreeLink.pTree->EntityFlagsChanged(this);
}

void Entity::SetPos(const Vector3& pos) {
  // What SetPosCB does with a Vector3 value, without the round trip through one.
  m_vPos = pos;
  m_uTransformBits |= TRANSFORM_POS;
  onMoved();
}

void Entity::SetRot(const Quaternion& rot) {
  // What SetRotCB does with a quaternion value, without the round trip through one.
  m_qRot = rot;
  m_uTransformBits |= TRANSFORM_ROT;
}

void Entity::SetScale(const Vector3& scale) {
  const Variant value(scale);
  SetScaleCB(&value, 0);
}

void Entity::SetBoundingBoxType(int32_t type) {
  const Variant value = Variant::Enum(type);
  SetBoundingBoxTypeCB(&value, 0);
}

void Entity::SetCalculateBoundingBox(bool calculate) {
  const Variant value(calculate);
  SetCalculateBoundingBoxCB(&value, 0);
}

void Entity::SetActivationType(int32_t type) {
  const Variant value = Variant::Enum(type);
  SetActivationTypeCB(&value, 0);
}

// Between the two calls the box pairs the new minimum with the old maximum; the second call
// rebuilds the corners from the full pair. With the Automatic type a later check overwrites both.
void Entity::SetBoundingBox(const BoundingBox& box) {
  const Variant lo(box.vMin);
  const Variant hi(box.vMax);
  SetBoundingBoxCB(&lo, 0);
  SetBoundingBoxCB(&hi, 1);
}

// Writes into the caller's result, which must not be null, and returns that same pointer; the
// arguments are ignored.
Variant* Entity::GetIDFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant::Enum(GetSerial());
  return result;
}

}  // namespace Corvane
