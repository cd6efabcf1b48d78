/*
 * Draws atlas tiles and key-framed anims and runs the clock that drives them. An AnimPlayer lends
 * its time and loop flag to an AnimFL2, which picks or blends one key frame per layer and draws
 * that frame's child. Nested anims get the same clock and go through the same steps. Matrices and
 * colour travel on the shared SpriteBatch stacks, so a push that succeeded must meet its pop. Key
 * frames must be sorted by time, since the search stops at the first one at or past the shown
 * time.
 */
#include "menuframework/Display.h"

#include <cmath>
#include <cstdlib>

#include "menuframework/FlashInstancer.h"
#include "menuframework/MenuResource.h"
#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"

namespace FennickFramework {

Color Color::FromARGB(uint32_t argb) {
  // About 1/255, so a byte of 255 comes out at about 1: 0x80FF0000 gives alpha 0.502, red 1 and no
  // green or blue.
  constexpr float k = 0.003921569f;
  return Color(float(argb >> 24) * k, float((argb >> 16) & 0xFF) * k, float((argb >> 8) & 0xFF) * k,
               float(argb & 0xFF) * k);
}

// Divides by d, as both quadratic eases do, so d must not be zero.
float EaseLinear(float a, float b, float t, float d) { return a + (b - a) / d * t; }

// Starts slowly: from 0 to 10 at half time, s is 0.5 and the result 2.5.
float EaseInQuad(float a, float b, float t, float d) {
  const float s = t / d;
  return a + s * (s * (b - a));
}

// Starts fast and slows down: from 0 to 10 at half time, 0.5 * (-10 * -1.5) gives 7.5.
float EaseOutQuad(float a, float b, float t, float d) {
  const float s = t / d;
  return a + s * ((a - b) * (s - 2.0f));
}

// Keeps the earlier frame's value until the next frame is reached.
float EaseHold(float a, float, float, float) { return a; }

float Ease(int32_t easing, float a, float b, float t, float d) {
  switch (easing) {
    case EASE_LINEAR: return EaseLinear(a, b, t, d);
    case EASE_IN_QUAD: return EaseInQuad(a, b, t, d);
    case EASE_OUT_QUAD: return EaseOutQuad(a, b, t, d);
    default: return EaseHold(a, b, t, d);
  }
}

// ---------------------------------------------------------------- TileFL2

TileFL2::TileFL2() : DisplayObjectFL2(KIND_TILE) {
  // A unit square in position and texture until BuildQuad replaces it, corners in SpriteQuad's
  // order.
  static const float kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 4; ++i) {
    m_Quad.v[i].x = m_Quad.v[i].u = kCorners[i][0];
    m_Quad.v[i].y = m_Quad.v[i].v = kCorners[i][1];
  }
}

void TileFL2::BuildQuad(uint32_t imageWidth, uint32_t imageHeight) {
  // The tile's point (m_iCX, m_iCY) lands on the origin: a width of 32 with m_iCX 16 spans -16 to
  // 16.
  const float left = float(-m_iCX), top = float(-m_iCY);
  const float xs[4] = {left, left + float(m_iW), left, left + float(m_iW)};
  const float ys[4] = {top, top, top + float(m_iH), top + float(m_iH)};
  // Without a picture size the coordinates stay in pixels over 1.
  const float iw = imageWidth ? 1.0f / float(imageWidth) : 1.0f, ih = imageHeight ? 1.0f / float(imageHeight) : 1.0f;
  // m_iX 64 and m_iW 32 in an image 256 wide give u from 0.25 to 0.375.
  const float us[4] = {float(m_iX) * iw, float(m_iX + m_iW) * iw, float(m_iX) * iw, float(m_iX + m_iW) * iw};
  const float vs[4] = {float(m_iY) * ih, float(m_iY) * ih, float(m_iY + m_iH) * ih, float(m_iY + m_iH) * ih};
  for (int i = 0; i < 4; ++i) {
    m_Quad.v[i].x = xs[i];
    m_Quad.v[i].y = ys[i];
    m_Quad.v[i].z = 0.0f;
    m_Quad.v[i].u = us[i];
    m_Quad.v[i].v = vs[i];
  }
}

void TileFL2::Draw(SpriteBatch* batch, const DisplayTransform& transform) {
  if (!batch) return;
  if (!batch->Matrices().Push()) return;
  batch->ApplyTransform(transform, false);
  m_Transform = batch->GetCurrentTransform();
  const DrawState& state = batch->Current();
  const Color color = transform.color * state.color;
  // Opaque needs the default blend and a combined alpha above 0.99; a solid tile under a state of
  // alpha 0.5 keeps the default blend.
  const int32_t blend = color.a > 0.99f && state.blend == BLEND_DEFAULT ? BLEND_OPAQUE : state.blend;
  batch->AddToBatch(blend, m_pImage ? m_pImage->m_iTextureId : -1);
  batch->AddQuad(m_Quad, state.snap, color);
  batch->Matrices().Pop();
}

// ---------------------------------------------------------------- key frames

KeyFrame KeyFrame::Interpolate(const KeyFrame& a, const KeyFrame& b, uint32_t t) {
  KeyFrame out;
  const float elapsed = float(uint32_t(t - a.time));
  const float duration = float(uint32_t(b.time - a.time));
  // Child and easing come from the earlier frame, so b's child shows only once b's own time is
  // reached.
  out.easing = a.easing;
  out.child = a.child;
  const float ra = a.transform.rotation.z;
  float rb = b.transform.rotation.z;
  // Turns the short way across the 180 degree seam: from 170 to -170 differs by 340, so the target
  // becomes 190 and the turn is 20 degrees.
  if (std::fabs(ra - rb) > 180.0f) {
    if (rb < 0.0f)
      rb += 360.0f;
    else if (ra < 0.0f)
      rb -= 360.0f;
  }
  auto ease = [&](float from, float to) { return Ease(a.easing, from, to, elapsed, duration); };
  const DisplayTransform& ta = a.transform;
  const DisplayTransform& tb = b.transform;
  DisplayTransform& to = out.transform;
  to.position.x = ease(ta.position.x, tb.position.x);
  to.position.y = ease(ta.position.y, tb.position.y);
  to.scale.x = ease(ta.scale.x, tb.scale.x);
  to.scale.y = ease(ta.scale.y, tb.scale.y);
  to.rotation.z = ease(ra, rb);
  to.color.r = ease(ta.color.r, tb.color.r);
  to.color.g = ease(ta.color.g, tb.color.g);
  to.color.b = ease(ta.color.b, tb.color.b);
  to.color.a = ease(ta.color.a, tb.color.a);
  to.pivot.x = ease(ta.pivot.x, tb.pivot.x);
  to.pivot.y = ease(ta.pivot.y, tb.pivot.y);
  return out;
}

namespace {

// A key frame of an anim copy: the same tile, a copy of a nested anim (kept
// in made), the owner's child of the instance name for an item.
KeyFrame CloneKeyFrame(const KeyFrame& source, FlashItem* owner, std::vector<AnimFL2*>& made) {
  KeyFrame copy;
  copy.easing = source.easing;
  copy.transform = source.transform;
  copy.time = source.time;
  copy.instanceName = source.instanceName;
  copy.child = source.child;
  // Without an owner the copy keeps pointing at the source's child.
  if (owner && source.child) {
    if (source.child->m_iKind == KIND_ANIM) {
      made.push_back(static_cast<const AnimFL2*>(source.child)->Clone(owner));
      copy.child = made.back();
    } else if (source.child->m_iKind != KIND_TILE) {
      // The owner must already hold its children here. A name it does not know gives a null child,
      // which AnimFL2::Draw skips.
      auto* instancer = dynamic_cast<FlashInstancer*>(owner);
      copy.child = instancer ? instancer->FindChild(source.instanceName) : nullptr;
    }
  }
  return copy;
}

}  // namespace

// ---------------------------------------------------------------- AnimFL2

AnimFL2::~AnimFL2() {
  // Only the nested copies made by Clone are deleted; tiles and items in the key frames are not
  // this anim's to free.
  for (AnimFL2* anim : m_aOwnedAnims) delete anim;
}

// The caller owns the copy. Its clock starts at zero, and nested copies land in its m_aOwnedAnims,
// so they die with it.
AnimFL2* AnimFL2::Clone(FlashItem* owner) const {
  auto* copy = new AnimFL2();
  copy->m_bLoop = m_bLoop;
  copy->m_uLength = m_uLength;
  copy->m_Bounds = m_Bounds;
  copy->m_sName = m_sName;
  for (const LayerFL& layer : m_aLayers) {
    LayerFL lc;
    lc.name = layer.name;
    lc.hasKeyFrames = layer.hasKeyFrames;
    for (const KeyFrame& frame : layer.keyFrames) lc.keyFrames.push_back(CloneKeyFrame(frame, owner, copy->m_aOwnedAnims));
    copy->m_aLayers.push_back(std::move(lc));
  }
  return copy;
}

uint32_t AnimFL2::ShownTime() const {
  if (m_uTime <= m_uLength) return m_uTime;
  // With length 100, a clock of 250 shows 50, while exactly 100 still shows the end. A zero length
  // must not reach the modulo.
  if (m_bLoop) return m_uLength ? m_uTime % m_uLength : 0;
  return m_uLength;
}

void AnimFL2::Draw(SpriteBatch* batch, const DisplayTransform& transform) {
  SpriteBatch* instance = SpriteBatch::GetInstance();
  instance->PushState();
  if (!instance->Matrices().Push()) {
    // The state went in before the matrix, so a failed matrix push has to take it out again.
    instance->PopState();
    return;
  }
  instance->ApplyTransform(transform, false);
  m_Transform = instance->GetCurrentTransform();
  // Multiplied into the pushed state, so whatever the layers draw inherits it until PopState.
  instance->Current().color = instance->Current().color * transform.color;
  const uint32_t t = ShownTime();
  // Layers run from last to first, which puts the first layer on top.
  for (auto layer = m_aLayers.rbegin(); layer != m_aLayers.rend(); ++layer) {
    if (!layer->hasKeyFrames || layer->keyFrames.empty()) continue;
    const std::vector<KeyFrame>& frames = layer->keyFrames;
    // Stays chosen when t lies past the last key frame.
    KeyFrame chosen = frames.back();
    if (frames.size() == 1) chosen = frames[0];
    for (size_t j = 1; j < frames.size(); ++j) {
      if (frames[j].time == t) {
        chosen = frames[j];
        break;
      }
      if (frames[j].time > t) {
        chosen = KeyFrame::Interpolate(frames[j - 1], frames[j], t);
        break;
      }
    }
    if (chosen.child) {
      // Children get the raw clock, not t, so a nested loop wraps by its own length: clock 70
      // shows 10 in a loop of 30.
      chosen.child->m_uTime = m_uTime;
      chosen.child->Draw(batch, chosen.transform);
    }
  }
  instance->Matrices().Pop();
  instance->PopState();
}

// ---------------------------------------------------------------- AnimPlayer

void AnimPlayer::Assign(AnimFL2* next) {
  // Assigning the same anim leaves its time and state alone; Restart is what replays it.
  if (next == anim) return;
  anim = next;
  loop = next ? next->m_bLoop : false;
  time = 0;
  state = PLAYING;
}

void AnimPlayer::Update(uint32_t dt) {
  // A rate of 50 adds dt unchanged, a rate of 25 turns 16 into 8. The division drops the
  // remainder.
  if (state == PLAYING) time += uint32_t(int64_t(float(dt) * rate)) / 50u;
  // A looping player, or one without an anim, never finishes here. Time may end past the length;
  // ShownTime holds it at the end.
  if (anim && time >= anim->m_uLength && !loop) state = FINISHED;
}

void AnimPlayer::Draw(SpriteBatch* batch, const DisplayTransform& transform) {
  if (!anim || state == NONE || state == HIDDEN) return;
  // The anim may be shared between players, so the player's loop flag is lent for this draw and
  // the anim's own put back. Paused and finished players still draw their frame.
  const bool savedLoop = anim->m_bLoop;
  anim->m_bLoop = loop;
  anim->m_uTime = time;
  anim->Draw(batch, transform);
  anim->m_bLoop = savedLoop;
}

}  // namespace FennickFramework
