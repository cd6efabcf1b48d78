// The base of every object that lives in a scene: a transform with its world
// matrix, a local box with its eight world corners, an activation state and
// the entity resource instances attached to it, which follow it.
//
// Derived classes fill their resource slots through SetEntityResource (from
// their property setters) and override the hooks: UpdateLogic (every frame
// while active), onAddToScene / onRemoveFromScene (call Entity's version),
// onActivate / onDeactivate (on every change of Active) and onUninit (once).
//
// m_lock (the loadable's recursive lock) guards the attached list; onDetach
// always runs outside it.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/String.h"
#include "engine/resources/EntityTransform.h"
#include "engine/resources/Loadable.h"

namespace Corvane {

class EntityResourceInstance;
class SceneTree;
class Scene;

class Entity : public ILoadable {
  CV_CLASS(Entity, ILoadable)
  CV_TYPE_NAME("Entity")
  CV_MASTER(Entity)

 public:
  enum ActivationType : int32_t {
    ACTIVATION_VISIBILITY = 0,
    ACTIVATION_MANUAL = 1,
    ACTIVATION_ALWAYS_ACTIVE = 2,
  };
  enum BoundingBoxType : int32_t {
    BOUNDING_BOX_AUTOMATIC = 0,
    BOUNDING_BOX_MANUAL = 1,
  };
  // Null-ended name lists of the enum properties.
  static const char* const ACTIVATION_TYPE_NAMES[];
  static const char* const BOUNDING_BOX_TYPE_NAMES[];

  Entity();
  ~Entity() override;

  const char* GetClassName() const override { return "Entity"; }
  void RegisterProperties(const char* typeName) override;
  // Defaults restored; inactive and outside any scene.
  void Init() override;
  void Update() override;
  // onUninit, then not initialised.
  void Uninit() override;
  // While in a scene: refused with an error and the removal requested instead.
  void Delete() override;
  bool onDelete() override;

  // Refreshes the world matrix and corners from the transform bits.
  virtual void UpdateBoundingBox();
  virtual Matrix GetWorldMatrix() const { return m_mWorld; }
  virtual void UpdateLogic() {}
  virtual void onUninit() {}
  virtual void onAddToScene();
  virtual void onRemoveFromScene();
  // Entity: Load.
  virtual void onActivate();
  virtual void onDeactivate() {}
  // After every change of the position through its setter.
  virtual void onMoved() {}
  // A copy of this entity queued into the current scene; its serial in outId.
  virtual bool Clone(int32_t* outId);
  // Against the attached instances in order (the first hit stands), or
  // without any against the local box.
  virtual bool IntersectRay(const Vector3& start, const Vector3& end, float* t);

  // The attach routine: puts object (a master or an instance; null empties
  // the slot) into the entity's resource slot, the element index of the
  // property info, and attaches the new instance when it accepts the entity.
  static void SetEntityResource(Entity* entity, void* slot, Scriptable* object, const PropertyInfo* info,
                                uint32_t index);
  // Recomputes an automatic box from the attached instances; true while a
  // contributing master is not loaded.
  bool _CheckBoundingBox();

  Vector3 LocalToWorld(const Vector3& point) const;
  Vector3 WorldToLocal(const Vector3& point) const;
  Quaternion WorldToLocalRotation(const Quaternion& q) const;

  // Typed setters: through the property setters.
  void SetActive(bool active);
  void SetVisible(bool visible);
  void SetPos(const Vector3& pos);
  void SetRot(const Quaternion& rot);
  void SetScale(const Vector3& scale);
  void SetBoundingBoxType(int32_t type);
  void SetCalculateBoundingBox(bool calculate);
  void SetActivationType(int32_t type);
  void SetBoundingBox(const BoundingBox& box);
  static void SetActiveValue(Entity* entity, bool active);
  // The scene's visibility step: Visible, and for ActivationType "Visibility"
  // Active, become visible through their setters where they differ from it.
  // True when both hold it afterwards (a hook may have changed them again).
  bool ApplyVisibility(bool visible) {
    if (m_bVisible == visible && (m_iActivationType != ACTIVATION_VISIBILITY || m_bActive == visible)) return true;
    return SetVisibility(visible);
  }

  // Property setters.
  void SetActiveCB(const Variant* value, uint32_t element);
  void SetVisibleCB(const Variant* value, uint32_t element);
  void SetActivationTypeCB(const Variant* value, uint32_t element);
  void SetBoundingBoxTypeCB(const Variant* value, uint32_t element);
  void SetCalculateBoundingBoxCB(const Variant* value, uint32_t element);
  void SetPosCB(const Variant* value, uint32_t element);
  void SetRotCB(const Variant* value, uint32_t element);
  void SetScaleCB(const Variant* value, uint32_t element);
  void SetBoundingBoxCB(const Variant* value, uint32_t element);

  // Script method "GetID".
  Variant* GetIDFN(Variant* result, uint32_t argc, Variant* argv);

  bool IsActive() const { return m_bActive; }
  bool IsVisible() const { return m_bVisible; }
  int32_t GetActivationType() const { return m_iActivationType; }
  int32_t GetBoundingBoxType() const { return m_iBoundingBoxType; }
  bool GetCalculateBoundingBox() const { return m_bCalculateBoundingBox; }
  float GetUnloadTime() const { return m_fUnloadTime; }
  const Vector3& GetPos() const { return m_vPos; }
  const Quaternion& GetRot() const { return m_qRot; }
  const Vector3& GetScale() const { return m_vScale; }
  BoundingBox GetBoundingBox() const { return BoundingBox{m_aBoundingBox[0], m_aBoundingBox[1]}; }
  const Vector3* GetWorldCorners() const { return m_aCorners; }
  const String& GetOnUpdate() const { return m_sOnUpdate; }
  uint8_t GetTransformBits() const { return m_uTransformBits; }
  uint8_t GetPreviousTransformBits() const { return m_uPrevTransformBits; }
  // The transform changed in this update or the last one.
  bool HasTransformChanged() const { return (m_uTransformBits | m_uPrevTransformBits) != 0; }
  // Changes whenever the world matrix is made again.
  uint32_t GetWorldStamp() const { return m_uWorldStamp; }
  bool IsInScene() const { return m_bInScene; }
  bool IsRemoved() const { return m_bRemoved; }
  bool IsOutsideMainScene() const { return m_bOutsideMainScene; }
  bool IsVolatile() const { return m_bVolatile; }
  void SetVolatile(bool on) { m_bVolatile = on; }
  int32_t GetGridCell() const { return m_iGridCell; }
  void SetGridCell(int32_t cell) { m_iGridCell = cell; }
  // The scene tree that lists the entity keeps its place here. The entity
  // tells the tree when its world corners change and when it leaves its
  // scene or dies; the tree alone writes the rest.
  struct TreeLink {
    SceneTree* pTree = nullptr;
    uint32_t uList = 0;
    uint32_t uSlot = 0;
    uint32_t uSource = 0;
    bool bMoved = false;
    bool bStale = false;
    // Visible, Active or the activation type changed outside the tree's
    // visibility step since the tree last looked.
    bool bFlagged = false;
  };
  TreeLink& GetTreeLink() { return m_TreeLink; }
  // The scene whose object list holds the entity (it indexes the name).
  Scene* GetListingScene() const { return m_pListingScene; }
  void SetListingScene(Scene* scene) { m_pListingScene = scene; }
  void OnRenamed(const String& previous) override;
  // A copy of the attached list taken under the lock.
  std::vector<EntityResourceInstance*> CopyAttached();

 protected:
  // Takes the attached list out under the lock; each former entry gets
  // onDetach outside it and loses the list's reference.
  void DetachAll();
  // The eight world corners from the box and the current world matrix.
  void UpdateWorldCorners();
  // Runs onUninit once while initialised.
  void RunUninit();
  bool SetVisibility(bool visible);
  // Tells the listing tree that Visible, Active or the activation type changed.
  void NoteFlagsChanged();

  std::vector<EntityResourceInstance*> m_aAttached;
  Matrix m_mWorld;
  Vector3 m_aCorners[8];
  // The grid reads the cell and the transform bits each frame: kept together.
  int32_t m_iGridCell = 0;
  uint8_t m_uTransformBits = TRANSFORM_ALL;
  uint8_t m_uPrevTransformBits = TRANSFORM_ALL;
  uint32_t m_uWorldStamp = 0;
  bool m_bInScene = false;
  bool m_bRemoved = false;
  bool m_bOutsideMainScene = false;
  bool m_bVolatile = false;
  TreeLink m_TreeLink;
  Scene* m_pListingScene = nullptr;

  bool m_bActive = false;
  bool m_bVisible = false;
  int32_t m_iActivationType = ACTIVATION_VISIBILITY;
  float m_fUnloadTime = 0.0f;
  int32_t m_iBoundingBoxType = BOUNDING_BOX_AUTOMATIC;
  bool m_bCalculateBoundingBox = false;
  Vector3 m_vPos{0.0f, 0.0f, 0.0f};
  Quaternion m_qRot{0.0f, 0.0f, 0.0f, 1.0f};
  Vector3 m_vScale{1.0f, 1.0f, 1.0f};
  Vector3 m_aBoundingBox[2];
  String m_sOnUpdate;
};

}  // namespace Corvane
