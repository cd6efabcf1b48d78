// Manual animations on a Cal3D model: the instance sets each animation's
// time and weight itself every frame, and the mixer poses the skeleton from
// them. Cal3D 0.11's own mixer only offers cycles and actions.
#pragma once
#include <cal3d/mixer.h>

#include <cstdint>
#include <vector>

class CalModel;

namespace Corvane {

class SkinMixer : public CalAbstractMixer {
 public:
  enum Composition : int32_t { COMPOSITION_NULL = 0, COMPOSITION_REPLACE = 1, COMPOSITION_AVERAGE = 2 };

  explicit SkinMixer(CalModel* model) : m_pModel(model) {}

  // False for an id the core model does not have.
  bool addManualAnimation(int id);
  bool removeManualAnimation(int id);
  bool setManualAnimationOn(int id, bool on);
  bool setManualAnimationTime(int id, float time);
  bool setManualAnimationWeight(int id, float weight);
  bool setManualAnimationScale(int id, float scale);
  bool setManualAnimationRampValue(int id, float ramp);
  bool setManualAnimationCompositionFunction(int id, int32_t composition);

  // Times are set by hand: nothing advances here.
  void updateAnimation(float deltaTime) override {}
  // Replace animations newest first, then the averaged ones, in one blend.
  // On each bone a replace animation scales what comes after it by
  // (1 - its ramp value), so once fully ramped on it hides them; bones
  // without any animation keep their core pose.
  void updateSkeleton() override;

  bool HasAnimation(int id) const;
  float GetWeight(int id) const;
  float GetTime(int id) const;
  float GetRampValue(int id) const;
  size_t GetActiveCount() const;
  // Ids in blending order.
  const std::vector<int>& GetOrder() const { return m_aOrder; }

 private:
  struct Manual {
    bool bPresent = false;
    bool bOn = false;
    float fTime = 0.0f;
    float fWeight = 0.0f;
    float fScale = 1.0f;
    float fRamp = 1.0f;
    int32_t iComposition = COMPOSITION_NULL;
  };
  Manual* Find(int id);
  const Manual* Find(int id) const;
  void Blend(int id, const Manual& m);
  void Unlist(int id);

  CalModel* m_pModel;
  std::vector<Manual> m_aAnimations;
  // Replace animations at the front (newest first), averaged ones at the back.
  std::vector<int> m_aOrder;
  // Per bone, what the replace animations blended so far leave to the rest.
  std::vector<float> m_aAttenuation;
};

}  // namespace Corvane
