// Entities that ride on the character's bones or root: effects, splashes,
// stuck bullets. The list is guarded by the character's recursive spin lock.
#include <cstdio>

#include "engine/foundation/Math.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/Resource.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"

using namespace Corvane;

namespace {

// Holds the lock for a scope, so the early returns and the loop exits below release it too.
// Copying is disabled because a second copy would unlock a second time.
class SpinHold {
 public:
  explicit SpinHold(SpinLock& lock) : m_Lock(lock) { m_Lock.Lock(); }
  ~SpinHold() { m_Lock.Unlock(); }
  SpinHold(const SpinHold&) = delete;
  SpinHold& operator=(const SpinHold&) = delete;

 private:
  SpinLock& m_Lock;
};

// Returns the bone's transform in world space. The bone rotation is scaled to unit length first,
// since a longer or shorter quaternion would distort the matrix: (0, 0, 0, 2) has length 2 and
// becomes (0, 0, 0, 1). A zero quaternion is left as it is to avoid dividing by zero.
Matrix BoneWorld(SkinModelInstance* model, int32_t bone) {
  Vector3 position;
  Quaternion rotation;
  model->GetBoneTransform(bone, position, rotation);
  const float length = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                                 rotation.w * rotation.w);
  const float inverse = length > 0.0f ? 1.0f / length : 1.0f;
  rotation = Quaternion(rotation.x * inverse, rotation.y * inverse, rotation.z * inverse, rotation.w * inverse);
  return MatrixMultiply(MatrixFromRotationTranslation(rotation, position), CharacterHelpers::ModelWorld(model));
}

// Translation is read from row 3, so matrices apply left to right: the record's local transform
// first, then the parent. Reversing the product would stop the offset from turning with the bone.
// Without keepRotation the entity's rotation is left to the caller.
void PlaceOnMatrix(Entity* entity, const Character::Attachment& record, const Matrix& parent, bool keepRotation) {
  const Matrix local = MatrixFromRotationTranslation(record.qRotation, record.vOffset);
  const Matrix world = MatrixMultiply(local, parent);
  entity->SetPos(Vector3(world.m[3][0], world.m[3][1], world.m[3][2]));
  if (keepRotation) entity->SetRot(QuaternionNormalized(QuaternionFromMatrix(world)));
}

// The marker has length 2, so no unit rotation can equal it. AttachEntity takes it as a request to
// leave out the bone's rotation.
bool IsIdentityMarker(const Quaternion& q) { return q.x == -1.0f && q.y == -1.0f && q.z == -1.0f && q.w == -1.0f; }

}  // namespace

// Places the entity at once, then records it for PlaceAttachments to follow. It fails only for a
// null entity. The reference taken here belongs to the list and is given back by PlaceAttachments
// or DetachAll. Duplicates are not filtered: attaching an entity twice makes two records with two
// references.
bool Character::AttachEntity(Entity* entity, const char* boneName, const Vector3& offset, const Quaternion& rotation) {
  if (!entity) return false;
  entity->AddRef();
  Attachment record;
  record.pEntity = entity;
  record.vOffset = offset;
  record.qRotation = rotation;
  // An all-zero quaternion describes no rotation, so it is replaced by identity before anything is
  // multiplied by it.
  if (rotation.x == 0.0f && rotation.y == 0.0f && rotation.z == 0.0f && rotation.w == 0.0f)
    record.qRotation = Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
  record.iBone = -1;
  entity->SetPos(offset);
  if (!IsIdentityMarker(record.qRotation)) entity->SetRot(record.qRotation);
  SkinModelInstance* model = GetSkinModel();
  if (boneName && *boneName && model) {
    const int32_t bone = model->GetBoneId(boneName);
    // A bone the model does not have counts as bone 0.
    record.iBone = bone < 0 ? 0 : bone;
    const bool marker = IsIdentityMarker(record.qRotation);
    PlaceOnMatrix(entity, Attachment{entity, offset, marker ? Quaternion() : record.qRotation, record.iBone},
                  BoneWorld(model, record.iBone), !marker);
    // With the marker, the bone only decides the starting position. Setting iBone back to -1 makes
    // PlaceAttachments follow the character's root from then on.
    if (marker) {
      entity->SetRot(Quaternion());
      record.iBone = -1;
    }
  } else {
    entity->SetPos(Vector3TransformCoord(offset, m_mWorld));
    entity->SetRot(QuaternionMultiply(m_qRot, IsIdentityMarker(record.qRotation) ? Quaternion() : record.qRotation));
  }
  entity->UpdateBoundingBox();
  // Locked just for the insertion; the model and entity calls above run without holding the spin
  // lock.
  SpinHold hold(m_AttachmentLock);
  m_aAttachments.push_back(record);
  return true;
}

// Moves attachments along with the character and drops finished ones, so it has to run after the
// character's own transform and pose are up to date.
void Character::PlaceAttachments() {
  // Built once per thread on its first call, so threads do not share the lookup objects.
  static thread_local PropertyLookup s_LifeTime("LifeTime"), s_StrongAttach("StrongAttach");
  SkinModelInstance* model = GetSkinModel();
  SpinHold hold(m_AttachmentLock);
  for (size_t i = 0; i < m_aAttachments.size();) {
    Attachment& record = m_aAttachments[i];
    Entity* entity = record.pEntity;
    const Variant life = entity && !entity->IsDeleted() ? GetProperty(entity, s_LifeTime) : Variant();
    // A LifeTime that is missing or not a float reads as -1 and never expires here. An entry is
    // dropped when the value lies strictly between 0 and 0.01: 0.005 goes, while 0 and -1 stay.
    const float left = life.GetType() == PT_FLOAT ? life.ToFloat() : -1.0f;
    if (!entity || entity->IsDeleted() || (left > 0.0f && left < 0.01f)) {
      if (entity) entity->Release();
      // The index stays put after an erase because the next record has moved into this place. The
      // record reference must not be used past this point.
      m_aAttachments.erase(m_aAttachments.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // Bone records fall back to the root while there is no model.
    if (model && record.iBone != -1) {
      PlaceOnMatrix(entity, record, BoneWorld(model, record.iBone), true);
    } else {
      entity->SetPos(Vector3TransformCoord(record.vOffset, m_mWorld));
      entity->SetRot(QuaternionMultiply(m_qRot, record.qRotation));
    }
    if (GetProperty(entity, s_StrongAttach).ToBool()) entity->UpdateBoundingBox();
    ++i;
  }
}

// Compares pointers only, so a deleted entity still counts until PlaceAttachments drops its
// record.
bool Character::IsAttached(Entity* entity) {
  SpinHold hold(m_AttachmentLock);
  for (const Attachment& record : m_aAttachments)
    if (record.pEntity == entity) return true;
  return false;
}

// Compares template masters rather than the nodes themselves. Effects that are already fading out
// still count, unlike in StopEffectFromTemplate.
bool Character::HasEffectFromTemplate(PluginNode* effectTemplate) {
  IGameEffects* effects = GetGameEffects();
  PluginNode* master = effects ? effects->AsTemplateMaster(effectTemplate) : nullptr;
  if (!master) return false;
  SpinHold hold(m_AttachmentLock);
  for (const Attachment& record : m_aAttachments)
    if (record.pEntity && !record.pEntity->IsDeleted() && effects->GetTemplateMaster(record.pEntity) == master)
      return true;
  return false;
}

// Stops at most one effect per call and returns whether it found one. Those already stopping are
// passed over, so their fade is not restarted. The record stays listed until PlaceAttachments
// removes it.
bool Character::StopEffectFromTemplate(PluginNode* effectTemplate, float fadeTime) {
  IGameEffects* effects = GetGameEffects();
  PluginNode* master = effects ? effects->AsTemplateMaster(effectTemplate) : nullptr;
  if (!master) return false;
  SpinHold hold(m_AttachmentLock);
  for (const Attachment& record : m_aAttachments) {
    Entity* entity = record.pEntity;
    if (!entity || entity->IsDeleted() || effects->GetTemplateMaster(entity) != master) continue;
    if (effects->IsStopping(entity)) continue;
    effects->StopEffect(entity, fadeTime);
    return true;
  }
  return false;
}

// Empties the list under the lock, then stops and releases the effects outside it, so those calls
// do not run with the lock held. The list's references pass to the local copy, and each is
// released after its effect's last use.
void Character::DetachAll() {
  IGameEffects* effects = GetGameEffects();
  std::vector<Attachment> taken;
  {
    SpinHold hold(m_AttachmentLock);
    // The list keeps its room for the attachments still to come.
    taken.assign(m_aAttachments.begin(), m_aAttachments.end());
    m_aAttachments.clear();
  }
  for (const Attachment& record : taken) {
    if (!record.pEntity) continue;
    if (effects && !record.pEntity->IsDeleted()) effects->StopEffect(record.pEntity, 1.0f);
    record.pEntity->Release();
  }
}

// The copy takes no references of its own, so its entity pointers hold only while something else
// keeps the entities alive.
std::vector<Character::Attachment> Character::CopyAttachments() {
  SpinHold hold(m_AttachmentLock);
  return m_aAttachments;
}

// Script arguments are the effect template, then optionally bone name, offset and rotation. The
// result stays 0 unless the effect is created and attached; then it is the effect itself.
Variant* Character::AddFXFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  Scriptable* object = argc >= 1 && argv[0].GetType() == PT_OBJECT ? argv[0].ToObject() : nullptr;
  IGameEffects* effects = GetGameEffects();
  PluginNode* effectTemplate = dynamic_cast<PluginNode*>(object);
  if (!effectTemplate || !effects || !(GetNodeFlags(object) & (NODE_FLAG_MASTER | NODE_FLAG_INSTANCE))) return result;
  // The effect is named "template/character"; snprintf cuts a longer name to 255 characters.
  char name[256];
  std::snprintf(name, sizeof(name), "%s/%s", effectTemplate->GetName().c_str(), GetName().c_str());
  Entity* effect = effects->CreateFromTemplate(effectTemplate, name);
  if (!effect || !CharacterHelpers::IsOfType(effect, "EffectEntity")) return result;
  Quaternion rotation;
  if (argc >= 4) argv[3].ToQuaternion(rotation);
  Vector3 offset;
  if (argc >= 3) argv[2].ToVector3(offset);
  // Kept in a local string so the pointer from c_str stays valid during the call. With no bone
  // argument it is empty, which AttachEntity treats as the root.
  const std::string bone = argc >= 2 ? argv[1].ToStdString() : std::string();
  if (!AttachEntity(effect, bone.c_str(), offset, rotation)) return result;
  SetProperty(Variant(true), effect, "Test");
  *result = Variant(static_cast<Scriptable*>(effect));
  return result;
}

// An argument that is not an effect template yields integer 0, while a proper one yields the
// search's own true or false.
Variant* Character::HasFXFN(Variant* result, uint32_t argc, Variant* argv) {
  Scriptable* object = argc >= 1 && argv[0].GetType() == PT_OBJECT ? argv[0].ToObject() : nullptr;
  if (!object || !CharacterHelpers::IsOfType(object, "EffectEntityTemplate")) {
    *result = Variant(int32_t(0));
    return result;
  }
  *result = Variant(HasEffectFromTemplate(dynamic_cast<PluginNode*>(object)));
  return result;
}
