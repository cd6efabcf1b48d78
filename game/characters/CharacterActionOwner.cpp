// What the action handlers ask of a character: its animations by channel.
#include "engine/models/SkinModelInstance.h"
#include "game/characters/Character.h"

void Character::PlayActionAnimation(int32_t channel, int32_t id, float blend, bool loop, float start) {
  if (id >= 0) PlayAnimation(static_cast<uint32_t>(channel), id, blend, loop, start);
}

void Character::BlendActionAnimation(int32_t channel, int32_t id, float weight, float blend, bool loop,
                                     float start) {
  if (id >= 0) BlendAnimation(static_cast<uint32_t>(channel), id, weight, blend, loop, start);
}

void Character::StopActionAnimation(int32_t channel, int32_t id, float blend) {
  if (id >= 0) StopAnimation(static_cast<uint32_t>(channel), id, blend, 0.0f);
}

void Character::SetActionAnimationTimeFactor(int32_t id, float factor) {
  if (Corvane::SkinModelInstance* model = GetSkinModel())
    if (id >= 0) model->SetAnimationTimeFactor(id, factor);
}

float Character::GetActionAnimationLength(int32_t id) const {
  Corvane::SkinModelInstance* model = GetSkinModel();
  return model && id >= 0 ? model->GetAnimationDuration(id) : 0.0f;
}
