// An actor that rides on a bone of another game actor, its owner: it may
// carry a body of its own (an extra hit volume) and passes every hit on to
// its owner. It leaves the scene by itself when its owner is gone.
#pragma once
#include <cstdint>

#include "engine/foundation/String.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/ObjectRef.h"

class GameActorExtension : public Corvane::GameActor {
  CV_CLASS(GameActorExtension, Corvane::GameActor)
  CV_TYPE_NAME("GameActorExtension")
  CV_MASTER(GameActorExtension)

 public:
  GameActorExtension();
  ~GameActorExtension() override;

  const char* GetClassName() const override { return "GameActorExtension"; }
  void RegisterProperties(const char* typeName) override;
  void Update() override;
  void onAddToScene() override;
  // Passed on to the owner; the extension itself never takes the hit (0).
  int32_t OnHit(int32_t kind, void* source, int32_t extra) override;

  Corvane::GameActor* GetOwner() const { return m_pOwner; }
  // Owners are followed through at most this many extensions.
  static constexpr int32_t MAX_CHAIN = 16;
  // The actor that takes a hit given to actor: actor itself unless it is an
  // extension, else the first owner up the chain that is not one; null when
  // an extension on the way is out of play, has no owner, or the chain loops
  // or runs longer than MAX_CHAIN.
  static Corvane::GameActor* HitReceiver(Corvane::GameActor* actor);
  int32_t GetBoneIndex() const { return m_iBone; }

  void SetOwnerCB(const Corvane::Variant* value, uint32_t element);
  void SetBoneCB(const Corvane::Variant* value, uint32_t element);
  void SetPhysicBodyCB(const Corvane::Variant* value, uint32_t element);

 private:
  // The bone's index in the owner's skinned model; -1 without one.
  int32_t FindBone();

  Corvane::GameActor* m_pOwner = nullptr;
  Corvane::String m_sBone;
  Corvane::PluginNode* m_pPhysicBody = nullptr;
  int32_t m_iBone = -1;
  Corvane::ObjectRef<Corvane::GameActor> m_OwnerRef;
};
