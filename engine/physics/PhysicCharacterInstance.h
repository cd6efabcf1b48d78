// A character attached to an entity: a dynamic circle of the 2D world
// (radius Size.x / 2) that pushes other characters and slides along static
// obstacles. The game hands it the wanted planar velocity each frame and reads
// back the position the 2D world produced; a character placed by code is
// moved there.
#pragma once
#include "engine/physics/PhysicEntityInstance.h"

class b2Body;
class b2Fixture;

namespace Corvane {

class PhysicCharacter;

class PhysicCharacterInstance : public PhysicEntityInstance {
  CV_CLASS(PhysicCharacterInstance, PhysicEntityInstance)
  CV_TYPE_NAME("PhysicCharacterInstance")
  CV_MASTER(PhysicCharacterInstance)

 public:
  const char* GetClassName() const override { return "PhysicCharacterInstance"; }
  void SetEnabled(bool enabled) override { m_bInWorld = enabled; }

  // Non-finite values are refused with a logged error (false).
  virtual bool SetVelocity2D(const Vector2& velocity);
  const Vector2* GetPosition2D() const { return &m_vPosition2D; }
  virtual bool SetPosition2D(const Vector2& position);

  PhysicCharacter* GetCharacter() const;
  // The owner takes the position its walk on the 2D world gave it: a pose
  // physics wrote, so the next update does not take it for a move by code.
  void WriteOwnerPosition(const Vector3& position);

 protected:
  void GetResourceDefaults(Vector3& size, int32_t& group, int32_t& mask) const override;

  Vector2 m_vPosition2D{0.0f, 0.0f};
};

class PhysicCharacterBulletInstance : public PhysicCharacterInstance, public IPhysicBodyBullet {
  CV_CLASS(PhysicCharacterBulletInstance, PhysicCharacterInstance)
  CV_TYPE_NAME("PhysicCharacterInstance")
  CV_MASTER(PhysicCharacterBulletInstance)

 public:
  ~PhysicCharacterBulletInstance() override;
  const char* GetClassName() const override { return "PhysicCharacterBulletInstance"; }
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void Update() override;

  void SetEnabled(bool enabled) override;
  void SetInWorld(bool inWorld) override;
  void OnFilterChanged() override { Rebuild(); }
  void Rebuild() override;
  bool SetVelocity2D(const Vector2& velocity) override;
  bool SetPosition2D(const Vector2& position) override;

  b2Body* GetBody2D() const { return m_pBody2D; }
  const Vector2& GetWantedVelocity() const { return m_vWantedVelocity; }

 private:
  bool m_bIn2DWorld = false;
  Vector2 m_vWantedVelocity{0.0f, 0.0f};
  b2Fixture* m_pFixture = nullptr;
  b2Body* m_pBody2D = nullptr;
};

}  // namespace Corvane
