// Key frames, easings, anim clocks and the player.
#include <gtest/gtest.h>

#include "menuframework/Display.h"
#include "menuframework/FlashInstancer.h"
#include "tests/menuframework/MenuFakes.h"

using namespace FennickFramework;

namespace {

// Checks the timing code from the bottom up, with times given as plain numbers so that no real
// clock takes part. This helper builds the key frames that are tweened, first directly through
// Interpolate and at the end inside an anim's layer. There Draw picks the frames for the anim's
// time and writes the resulting transform into the child tile, where the test reads it back.
KeyFrame Frame(uint32_t time, float x, int32_t easing = 0, float rotation = 0.0f) {
  KeyFrame f;
  f.time = time;
  f.easing = easing;
  f.transform.position.x = x;
  f.transform.rotation.z = rotation;
  return f;
}

TEST(MenuKeyFrames, EasingsBetweenZeroAndAHundredAtHalfTime) {
  // Easing 1 gives 100 x 0.5 x 0.5 = 25 and easing 2 mirrors it at 75. The values 7 and -1 hold
  // the first frame's 0.
  const struct {
    int32_t easing;
    float at500;
  } cases[] = {{0, 50.0f}, {1, 25.0f}, {2, 75.0f}, {7, 0.0f}, {-1, 0.0f}};
  for (const auto& c : cases) {
    // The easing is set on the first frame alone, so that frame governs the stretch up to the
    // next.
    const KeyFrame mid = KeyFrame::Interpolate(Frame(0, 0, c.easing), Frame(1000, 100), 500);
    EXPECT_FLOAT_EQ(mid.transform.position.x, c.at500) << "easing " << c.easing;
    EXPECT_EQ(mid.easing, c.easing);
  }
}

TEST(MenuKeyFrames, RotationsTweenTheShortWayRound) {
  // From 170 to -170 is 340 degrees back but 20 onward, so the tween ends at 190, the same angle
  // as -170.
  const struct {
    float a, b, expectedEnd;
  } cases[] = {{170, -170, 190}, {-170, 170, -190}, {10, 80, 80}};
  for (const auto& c : cases) {
    const KeyFrame end = KeyFrame::Interpolate(Frame(0, 0, 0, c.a), Frame(1000, 0, 0, c.b), 1000);
    EXPECT_FLOAT_EQ(end.transform.rotation.z, c.expectedEnd) << c.a << " to " << c.b;
  }
}

TEST(MenuAnims, TheTimeShownWrapsWhenLoopingAndHoldsOtherwise) {
  // 2500 in a loop of 1000 shows 500. A zero length must answer 0, as a remainder by zero is
  // undefined.
  const struct {
    uint32_t length, time;
    bool loop;
    uint32_t shown;
  } cases[] = {{1000, 2500, true, 500}, {1000, 2500, false, 1000}, {0, 700, true, 0}, {1000, 400, false, 400}};
  for (const auto& c : cases) {
    AnimFL2 anim;
    anim.m_uLength = c.length;
    anim.m_uTime = c.time;
    anim.m_bLoop = c.loop;
    EXPECT_EQ(anim.ShownTime(), c.shown) << c.length << " " << c.time << " " << c.loop;
  }
}

TEST(MenuAnims, PlayersAdvanceOnlyWhilePlayingAndFinishAtTheEnd) {
  AnimFL2 anim;
  anim.m_uLength = 100;
  AnimPlayer player;
  player.Assign(&anim);
  EXPECT_EQ(player.state, AnimPlayer::PLAYING);
  player.Update(40);
  EXPECT_EQ(player.time, 40u);
  player.state = AnimPlayer::PAUSED;
  player.Update(40);
  EXPECT_EQ(player.time, 40u);
  player.time = 100;
  // No time passes here, so the end is noticed from the time already reached, even while paused.
  player.Update(0);
  EXPECT_EQ(player.state, AnimPlayer::FINISHED) << "a paused player at its end is finished";
}

// A layer with key frames at 0 and 1000 ms placing a tile; the tile's
// snapshot after a draw tells where it went.
TEST(MenuAnims, ALayerShowsItsOneKeyFrameOrTheTweenBetweenTwo) {
  MenuTest::Recording recording;
  TileFL2 tile;
  AnimFL2 anim;
  anim.m_uLength = 1000;
  LayerFL layer;
  layer.hasKeyFrames = true;
  KeyFrame a = Frame(0, 0), b = Frame(1000, 100);
  a.child = b.child = &tile;
  layer.keyFrames = {a, b};
  anim.m_aLayers.push_back(layer);
  anim.m_uTime = 250;
  anim.Draw(recording.batch, DisplayTransform());
  EXPECT_FLOAT_EQ(tile.m_Transform.position.x, 25.0f);
  // Edited through the anim, because push_back stored a copy of the layer. The lone frame then
  // applies at 900 as well, taking x from 25 back to 0.
  anim.m_aLayers[0].keyFrames.pop_back();
  anim.m_uTime = 900;
  anim.Draw(recording.batch, DisplayTransform());
  EXPECT_FLOAT_EQ(tile.m_Transform.position.x, 0.0f);
}

}  // namespace
