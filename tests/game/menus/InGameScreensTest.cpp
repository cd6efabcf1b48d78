// The in-game screens' rules on their own: the options' value lists, the
// pause sliders, the HUD panels' layout, cells, counters and bars, the objectives
// panel's timer, bosses and combo, and the minimap's projection, edge markers
// and segment crossings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/foundation/Math.h"
#include "engine/render/BaseTexture.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GUIMinimap.h"
#include "game/menus/GUIObjectives.h"
#include "game/menus/GUIPause.h"
#include "game/menus/GUIPlayer.h"
#include "game/weapons/Inventory.h"
#include "VertexRecorder.h"

using namespace Corvane;
using CorvaneTest::VertexRecorder;

namespace {

// Degrees in one radian, for the angles std::atan2 returns.
constexpr float kDegrees = 57.29578f;

// Fills the three counts the HUD counters are tested on and leaves the rest at their defaults. A
// reserve of -1 stands for unlimited ammunition.
AmmoStock Stock(int32_t reserve, int32_t clip, int32_t clipSize) {
  AmmoStock stock;
  stock.iReserve = reserve;
  stock.iClip = clip;
  stock.iClipSize = clipSize;
  return stock;
}

// Sets just the size that layout code reads, so no image has to be loaded.
class SizedTexture : public BaseTexture {
 public:
  SizedTexture(uint32_t w, uint32_t h) { m_uWidth = w, m_uHeight = h; }
};

// Sets health directly, so a life bar's ratio is known: 70 of 100 gives 0.7.
class HudCharacter : public Character {
 public:
  HudCharacter(float health, float maximum) { m_fHealth = health, m_fMaxHealth = maximum; }
};

// Whether a quad drawn shows the share of its texture's width from the left
// edge at that share of the full width: a bar at ratio.
bool DrewBar(const std::vector<VertexRecorder::V>& v, float fullWidth, float ratio) {
  // Reads the vertices in fours, vertex 0 being a quad's left top and vertex 1 its right top. The
  // width is compared exactly because bars end on whole pixels: 128 x 0.7 = 89.6 must be drawn 89
  // wide, and 64 x 0.6 = 38.4 must be 38.
  for (size_t i = 0; i + 3 < v.size(); i += 4)
    if (v[i].u == 0.0f && std::fabs(v[i + 1].u - ratio) < 1e-5f &&
        v[i + 1].x - v[i].x == std::floor(fullWidth * ratio))
      return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- options

TEST(OptionsScreen, VolumesShowAsTheNearestTenth) {
  // Half a tenth rounds up, so 0.05 gives 1 while 0.04 gives 0. Volumes outside 0 to 1 are held at
  // the ends: 1.7 gives 10 and -0.3 gives 0.
  const struct {
    float volume;
    uint32_t index;
  } cases[] = {{0.55f, 6}, {0.0f, 0}, {0.04f, 0}, {0.05f, 1}, {1.0f, 10}, {1.7f, 10}, {-0.3f, 0}};
  for (const auto& c : cases) EXPECT_EQ(GUIMainMenu::VolumeIndex(c.volume), c.index) << c.volume;
  // APPLY stores the index's tenth: "6" gives 0.6.
  EXPECT_FLOAT_EQ(float(GUIMainMenu::VolumeIndex(0.55f)) * 0.1f, 0.6f);
}

TEST(OptionsScreen, ModesOf600LinesAndBelowAreLeftOutAndTheRestGoByHeight) {
  // Given out of order on purpose: 1920x1080 comes before 1024x768 here and must end up after it.
  // 800x600 tests the limit itself, which is left out too.
  const GUIMainMenu::DisplayModes modes = {{640, 480}, {800, 600}, {1920, 1080}, {1024, 768}, {1280, 720},
                                           {1600, 720}, {2560, 1440}, {1152, 864}};
  const auto listed = GUIMainMenu::OptionResolutions(modes);
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {{1280, 720}, {1600, 720}, {1024, 768}, {1152, 864},
                                                               {1920, 1080}, {2560, 1440}};
  EXPECT_EQ(listed, expected);
  // When no mode passes the limit the list is empty; no small mode is kept as a last resort, so
  // callers must cope with having nothing to show.
  EXPECT_TRUE(GUIMainMenu::OptionResolutions({{640, 480}, {800, 600}}).empty());
}

// ---------------------------------------------------------------- pause

TEST(PauseScreen, TheSliderFollowsTheCursorWithItsOffsetAndStaysInRange) {
  // The bar starts at 100 and is 200 wide, and the value is (cursor - 100 + 2) / 200. Cursor 150
  // gives 52 / 200 = 0.26, and 298 already gives 1, two pixels before the bar's end. Cursor 50
  // would give -0.24 and is held at 0.
  const struct {
    float cursor, value;
  } cases[] = {{100, 0.01f}, {150, 0.26f}, {296, 0.99f}, {298, 1.0f}, {300, 1.0f}, {400, 1.0f}, {50, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(GUIPause::SliderValueAt(100, 200, c.cursor), c.value, 1e-5f) << c.cursor;
  // The width is the divisor, so a zero one needs its own answer.
  EXPECT_EQ(GUIPause::SliderValueAt(100, 0, 150), 0.0f) << "a bar of no width gives 0";
  // Checking the first and last labels catches an entry added or dropped between them, which would
  // shift the ids after it.
  EXPECT_EQ(std::string(GUIPause::PauseLabelTextIds[0]), "MUSIC_SLIDER_BTN");
  EXPECT_EQ(std::string(GUIPause::PauseLabelTextIds[21]), "VCHAT_TXT_2");
}

// ---------------------------------------------------------------- HUD

TEST(PlayerHud, PanelsFollowTheLocalOneToTheRight) {
  // The local player at team index 1 of four.
  const struct {
    // The local panel stands at x 20 whatever its team index. The others fill places of 148 pixels
    // from x 260 in team order, with the local index skipped: k 2 takes the second place, 260 +
    // 148 = 408, and k 3 the third, 556. Heights are measured up from the screen's bottom.
    uint32_t k;
    float x, y, w, h;
  } cases[] = {{0, 260, 1080 - 84, 148, 68}, {1, 20, 1080 - 138, 224, 128}, {2, 408, 1080 - 84, 148, 68},
               {3, 556, 1080 - 84, 148, 68}};
  for (const auto& c : cases) {
    // The first argument tells whether panel k is the local one; the third is the local player's
    // team index, needed to close the gap it leaves in the row of the others.
    const GUIPlayer::Box box = GUIPlayer::PanelBox(c.k == 1, c.k, 1, 1080);
    EXPECT_FLOAT_EQ(box.x, c.x) << c.k;
    EXPECT_FLOAT_EQ(box.y, c.y) << c.k;
    EXPECT_FLOAT_EQ(box.w, c.w) << c.k;
    EXPECT_FLOAT_EQ(box.h, c.h) << c.k;
  }
}

TEST(PlayerHud, PortraitFrameFlashAndGrenadeCells) {
  // Cells are texture rectangles given as left, top, right, bottom. Portraits have four columns
  // picked by creature type, with seven rows for the local player and two for the others; the last
  // row is for a player without lives. Frames have five columns, and a full ultra charge picks the
  // last whatever the type. The flash strip has 16 rows; the results fit 32 rows a second, where
  // 0.1 s is 3.2, so row 3, and 0.5 s is 16, back to row 0.
  const struct {
    const char* what;
    Vector4 cell, expected;
  } cases[] = {
      {"local, alive, type 2", GUIPlayer::PortraitCell(true, 2, true), Vector4(0.5f, 0, 0.75f, 1.0f / 7)},
      {"local, no lives: row 6 of 7", GUIPlayer::PortraitCell(true, 2, false), Vector4(0.5f, 6.0f / 7, 0.75f, 1)},
      {"other, alive, type 3", GUIPlayer::PortraitCell(false, 3, true), Vector4(0.75f, 0, 1, 0.5f)},
      {"other, no lives: row 1 of 2", GUIPlayer::PortraitCell(false, 0, false), Vector4(0, 0.5f, 0.25f, 1)},
      {"frame of type 1", GUIPlayer::FrameCell(1, false), Vector4(0.2f, 0, 0.4f, 1)},
      {"frame with the ultra charge full", GUIPlayer::FrameCell(1, true), Vector4(0.8f, 0, 1, 1)},
      {"flash at 0.1 s: row 3", GUIPlayer::FlashCell(0.1), Vector4(0, 3.0f / 16, 1, 4.0f / 16)},
      {"flash at 0.5 s: the cycle again", GUIPlayer::FlashCell(0.5), Vector4(0, 0, 1, 1.0f / 16)},
      {"grenade type 5", GUIPlayer::GrenadeCell(5), Vector4(5.0f / 8, 0, 6.0f / 8, 1)},
  };
  // Compared with a tolerance because fractions such as 6 / 7 have no exact float.
  for (const auto& c : cases) {
    EXPECT_NEAR(c.cell.x, c.expected.x, 1e-5f) << c.what;
    EXPECT_NEAR(c.cell.y, c.expected.y, 1e-5f) << c.what;
    EXPECT_NEAR(c.cell.z, c.expected.z, 1e-5f) << c.what;
    EXPECT_NEAR(c.cell.w, c.expected.w, 1e-5f) << c.what;
  }
}

TEST(PlayerHud, AmmunitionCounters) {
  // Clips of 7 and 6 out of 30 lie on either side of the low-ammunition limit.
  const AmmoStock seven = Stock(100, 7, 30), six = Stock(100, 6, 30), magazine = Stock(45, 15, 30);
  const AmmoStock empty = Stock(0, 0, 30), unlimited = Stock(-1, 12, 30);
  const Vector4 white(1, 1, 1, 1), yellow(1, 1, 0.2f, 1), red(1, 0.2f, 0.2f, 1);
  // Magazines left are (reserve + clip - 1) / clip size in whole numbers. With 45 and 15 that is
  // 59 / 30 = 1; with nothing left it is -1 / 30, which integer division cuts to 0. An unlimited
  // reserve skips the sum and reads MAX, while the clip counter still shows its 12 rounds unless
  // action 19 is on.
  const struct {
    const char* what;
    GUIPlayer::Counter counter;
    const char* text;
    Vector4 colour;
  } cases[] = {
      {"clip 7 of 30 is not low", GUIPlayer::ClipCounter(&seven, false, false), "7", white},
      {"clip 6 of 30 is low", GUIPlayer::ClipCounter(&six, false, false), "6", yellow},
      {"blocked", GUIPlayer::ClipCounter(&seven, true, false), "-", red},
      {"no stock", GUIPlayer::ClipCounter(nullptr, false, false), "-1", white},
      {"unlimited with action 19", GUIPlayer::ClipCounter(&unlimited, false, true), "MAX", white},
      {"unlimited without it", GUIPlayer::ClipCounter(&unlimited, false, false), "12", white},
      {"(45 + 15 - 1) / 30", GUIPlayer::MagazineCounter(&magazine), "1", white},
      {"nothing left is red", GUIPlayer::MagazineCounter(&empty), "0", red},
      {"an unlimited reserve", GUIPlayer::MagazineCounter(&unlimited), "MAX", white},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.counter.text, c.text) << c.what;
    // Green and blue are enough to tell the colours apart: white has both at 1, yellow has blue at
    // 0.2, and red has both at 0.2. The red channel is 1 in each of the three.
    EXPECT_FLOAT_EQ(c.counter.colour.y, c.colour.y) << c.what;
    EXPECT_FLOAT_EQ(c.counter.colour.z, c.colour.z) << c.what;
  }
}

TEST(PlayerHud, WeaponIconsTiltByTheirSlotAndTheShadowsSitBelow) {
  // Corners are written in strip order, top left, top right, bottom left, bottom right, as
  // positions around the anchor.
  const Vector3 anchor(100, 200, 0.5f);
  Vector3 selected[4], normal[4], shadow[4];
  GUIPlayer::WeaponIconCorners(anchor, 1, true, false, selected);
  // Slot 1 upright at 0.85: (-80, -168) x 0.85.
  EXPECT_NEAR(selected[0].x, 100 - 68, 1e-3f);
  EXPECT_NEAR(selected[0].y, 200 - 142.8f, 1e-3f);
  EXPECT_NEAR(selected[3].x, 100 + 68, 1e-3f);
  GUIPlayer::WeaponIconCorners(anchor, 0, false, false, normal);
  GUIPlayer::WeaponIconCorners(anchor, 0, false, true, shadow);
  // Slot 0 turned by -25 degrees: the top edge runs up to the left.
  const float tilt = std::atan2(normal[1].y - normal[0].y, normal[1].x - normal[0].x) * kDegrees;
  // Screen y grows downwards, so a negative angle means corner 1 lies higher than corner 0.
  EXPECT_NEAR(tilt, -25.0f, 0.01f);
  const float width = std::hypot(normal[1].x - normal[0].x, normal[1].y - normal[0].y);
  // Measured along the turned edge, so the tilt does not matter: an icon that is not selected is
  // drawn at 0.75, 160 x 0.75 = 120 wide.
  EXPECT_NEAR(width, 160 * 0.75f, 1e-3f);
  for (int i = 0; i < 4; ++i) {
    // The same offset at each corner means the shadow is the icon moved as a whole by 4 left and 8
    // down, an offset that is neither turned nor scaled with it.
    EXPECT_NEAR(shadow[i].x - normal[i].x, -4.0f, 1e-4f);
    EXPECT_NEAR(shadow[i].y - normal[i].y, 8.0f, 1e-4f);
  }
}

TEST(PlayerHud, TheBarsShowOnlyWhileThePlayerLives) {
  // The local panel (HUD 0) and a teammate's (HUD 1): life bar 128 and 85
  // wide, ultra bar 88 and 64, at 70 % health and 60 % ultra charge.
  struct Case {
    const char* what;
    uint8_t lives;
    bool killed;
    // Whether both bars are expected; the panel itself is drawn in each case.
    bool bars;
  } cases[] = {
      {"alive", 2, false, true},
      {"killed, a life left to respawn with", 2, true, false},
      {"no lives left", 0, false, false},
  };
  // Outlives the panels and characters made in the loop below, which reach each other through its
  // player slots.
  Game game;
  game.ChangeState(GS_GAME);
  ASSERT_EQ(game.GetState(), GS_GAME);
  for (const Case& c : cases)
    for (uint8_t hud = 0; hud < 2; ++hud) {
      const std::string what = std::string(c.what) + (hud == 0 ? ", local panel" : ", teammate's panel");
      // Lives for one pass only, while the slot that points to it belongs to the game and stays.
      HudCharacter character(70.0f, 100.0f);
      if (c.killed) character.SetKilled();
      PlayerSlot& slot = game.GetSlot(hud);
      slot.uCreatureType = hud;
      slot.uLives = c.lives;
      slot.fUltraCharge = 60.0f;
      slot.pCharacter = &character;
      GUIPlayer panel(hud, "PlayerHud");
      // Made just before Render so that it catches this panel's vertices alone.
      VertexRecorder draw;
      panel.Render();
      // Cleared before the character goes out of scope; the slot would otherwise keep a pointer to
      // a destroyed object into the next pass.
      slot.pCharacter = nullptr;
      // Rules out a missing bar that is missing merely because nothing was drawn at all.
      EXPECT_FALSE(draw.m_aVertices.empty()) << what << ": the panel is drawn";
      // The life bars come to 89 (128 x 0.7 = 89.6) and 59 (85 x 0.7 = 59.5) pixels.
      EXPECT_EQ(DrewBar(draw.m_aVertices, hud == 0 ? 128.0f : 85.0f, 0.7f), c.bars) << what << ": life bar";
      // The ultra bars come to 52 (88 x 0.6 = 52.8) and 38 (64 x 0.6 = 38.4) pixels.
      EXPECT_EQ(DrewBar(draw.m_aVertices, hud == 0 ? 88.0f : 64.0f, 0.6f), c.bars) << what << ": ultra bar";
    }
  game.ChangeState(GS_NONE);
}

// ---------------------------------------------------------------- objectives panel

TEST(ObjectivesPanel, TheTimerShowsOnceItsCountdownRuns) {
  // The first two arguments are an area's holding time and how long it has been held, the last two
  // a time limit and what is left of it. A clock that has not moved yet, 10 of 10 or held for 0,
  // shows no timer.
  float T = 0;
  EXPECT_FALSE(GUIObjectives::TimerValue(0, 0, 10, 10, &T)) << "Time 10 not started";
  ASSERT_TRUE(GUIObjectives::TimerValue(0, 0, 10, 9.5f, &T));
  EXPECT_FLOAT_EQ(T, 9.5f);
  ASSERT_TRUE(GUIObjectives::TimerValue(20, 4, 0, 0, &T)) << "an area held for 4 of 20 s";
  EXPECT_FLOAT_EQ(T, 16.0f);
  EXPECT_FALSE(GUIObjectives::TimerValue(20, 0, 0, 0, &T)) << "an area not held yet";
  // Seconds are padded with a space to two places so the text keeps its width. Just past the end,
  // at -0.01, the seconds stay at 0 while the hundredths read 99, the distance from -1 up to
  // -0.01.
  const struct {
    float T;
    const char* seconds;
    const char* hundredths;
  } cases[] = {{9.5f, " 9", "50"}, {-0.01f, " 0", "99"}, {12.25f, "12", "25"}, {3.05f, " 3", "04"}};
  for (const auto& c : cases) {
    std::string seconds, hundredths;
    GUIObjectives::FormatTimer(c.T, &seconds, &hundredths);
    EXPECT_EQ(seconds, c.seconds) << c.T;
    // 3.05 is 3.0499999 as a float: its hundredths read 04.
    EXPECT_EQ(hundredths, c.hundredths) << c.T;
  }
}

TEST(ObjectivesPanel, KindsBossesAndTheirBars) {
  // Types 1 and 3, 2 and 4, and 5 and 7 share an icon in pairs; a type outside the table, such as
  // 0 or 99, gets icon 6 in place of an error. Green is enough to tell the tinted kind from the
  // rest.
  const struct {
    int32_t type, icon;
    float green;
  } kinds[] = {{1, 18, 0.48f}, {3, 18, 0.48f}, {2, 17, 1}, {4, 17, 1}, {5, 16, 1}, {7, 16, 1}, {0, 6, 1}, {99, 6, 1}};
  for (const auto& k : kinds) {
    EXPECT_EQ(GUIObjectives::KindIcon(k.type), k.icon) << k.type;
    EXPECT_FLOAT_EQ(GUIObjectives::KindColour(k.type).y, k.green) << k.type;
  }
  // Creatures 33 to 35 share one frame. -1 means the creature has no boss frame, which also holds
  // for 29, 31 and 32 in between.
  const struct {
    int32_t creature, frame;
  } bosses[] = {{28, 29}, {30, 28}, {33, 27}, {34, 27}, {35, 27}, {29, -1}, {31, -1}, {32, -1}, {5, -1}};
  for (const auto& b : bosses) EXPECT_EQ(GUIObjectives::BossFrameTexture(b.creature), b.frame) << b.creature;
  // Two bosses on a 720-line screen: k = 0.833, the bars share 640k centred.
  const GUIObjectives::BossBars bars = GUIObjectives::LayoutBossBars(2, 1280, 720.0f / 1080.0f);
  // The bars' total of 640k is 533.33, and each of the two gets half of it, 266.67.
  EXPECT_NEAR(bars.k, 0.8333f, 1e-3f);
  EXPECT_NEAR(bars.step, 266.67f, 0.01f);
  // The centred row starts at 373.33, and the first bar is set in by 32k = 26.67, which puts it at
  // 400.
  EXPECT_NEAR(bars.x0, (1280 - 533.33f) / 2 + 26.67f, 0.01f);
  // The inset is taken off at both ends of a bar: 266.67 - 2 x 26.67 = 213.33, so neighbouring
  // bars stay 53.33 apart.
  EXPECT_NEAR(bars.width, 266.67f - 53.33f, 0.01f);
  EXPECT_NEAR(bars.height, 26.67f, 0.01f);
}

TEST(ObjectivesPanel, TheComboShowsFromTheThirdKillAndPops) {
  // The argument counts from zero, so 2 stands for the third kill.
  EXPECT_FALSE(GUIObjectives::ShowsCombo(1)) << "two kills";
  EXPECT_TRUE(GUIObjectives::ShowsCombo(2)) << "the third kill";
  EXPECT_FLOAT_EQ(GUIObjectives::ComboScale(0), 0.7f);
  EXPECT_FLOAT_EQ(GUIObjectives::ComboScale(1), 1.0f);
  // The pop overshoots: from 0.7 it grows past full size to about 1.19 before it settles at 1.0.
  EXPECT_NEAR(GUIObjectives::ComboScale(0.615f), 1.19f, 0.01f);
  // The value is the time left divided by half a second and is not capped: (3 - 2) / 0.5 = 2 here,
  // and (3 - 2.75) / 0.5 = 0.5 on the next line.
  EXPECT_GT(GUIObjectives::ComboAlpha(2.0f, 3.0f), 1.0f) << "opaque before the last half second";
  EXPECT_NEAR(GUIObjectives::ComboAlpha(2.75f, 3.0f), 0.5f, 1e-5f);
}

TEST(ObjectivesPanel, NineSliceCornersKeepTheirSize) {
  // Has to exist before the frame is drawn, as it collects the vertices.
  VertexRecorder recorder;
  SizedTexture texture(90, 60);
  GUIObjectives::DrawNineSliceFrame(&texture, 100, 300, 40);
  ASSERT_EQ(recorder.m_aVertices.size(), 54u) << "nine cells of two triangles";
  // The top-left cell: 0.33 of the texture's size, at the frame's corner.
  EXPECT_FLOAT_EQ(recorder.m_aVertices[0].x, 100);
  // 90 x 0.33 = 29.7 wide and 60 x 0.33 = 19.8 high, whatever the frame's size; the cells between
  // the corners take up the rest, here 300 - 2 x 29.7 = 240.6.
  EXPECT_FLOAT_EQ(recorder.m_aVertices[1].x, 100 + 29.7f);
  EXPECT_FLOAT_EQ(recorder.m_aVertices[2].y, 19.8f);
  // The bottom-right cell ends at the frame's corner.
  EXPECT_FLOAT_EQ(recorder.m_aVertices[23].x, 400);
  EXPECT_FLOAT_EQ(recorder.m_aVertices[23].y, 40);
  EXPECT_FLOAT_EQ(recorder.m_aVertices[23].u, 0.99f);
  // Emptied so that the check on a null texture sees its own vertices and not the 54 above.
  recorder.m_aVertices.clear();
  GUIObjectives::DrawNineSliceFrame(nullptr, 0, 10, 10);
  EXPECT_TRUE(recorder.m_aVertices.empty());
}

// ---------------------------------------------------------------- minimap

TEST(Minimap, SegmentCrossings) {
  // The two segments are not treated alike. A may end exactly on B and still cross it, but B's
  // ends must lie strictly on opposite sides of A's line: a B that starts on A, even at a shared
  // end, does not cross. A segment shrunk to a point crosses nothing. Swapping A and B can
  // therefore change the answer.
  const struct {
    const char* what;
    Vector2 a1, a2, b1, b2;
    bool crosses;
    Vector2 at;
  } cases[] = {
      {"an X", Vector2(0, 0), Vector2(10, 10), Vector2(0, 10), Vector2(10, 0), true, Vector2(5, 5)},
      {"a T at A's end", Vector2(0, 5), Vector2(10, 5), Vector2(10, 0), Vector2(10, 10), true, Vector2(10, 5)},
      {"parallel", Vector2(0, 0), Vector2(10, 0), Vector2(0, 1), Vector2(10, 1), false, Vector2()},
      {"short of B", Vector2(0, 0), Vector2(4, 0), Vector2(5, -1), Vector2(5, 1), false, Vector2()},
      {"shared end", Vector2(0, 0), Vector2(10, 0), Vector2(0, 0), Vector2(0, 10), false, Vector2()},
      {"A a point", Vector2(3, 3), Vector2(3, 3), Vector2(0, 0), Vector2(10, 10), false, Vector2()},
      {"B a point", Vector2(0, 0), Vector2(10, 10), Vector2(4, 4), Vector2(4, 4), false, Vector2()},
      {"B touching A's line from one side", Vector2(0, 0), Vector2(10, 0), Vector2(5, 0), Vector2(5, 3), false,
       Vector2()},
  };
  for (const auto& c : cases) {
    // Starts at a point no case expects, so a crossing reported without its point being written
    // fails.
    Vector2 at(-1, -1);
    EXPECT_EQ(IntersectSegments(c.a1, c.a2, c.b1, c.b2, &at), c.crosses) << c.what;
    if (!c.crosses) continue;
    EXPECT_NEAR(at.x, c.at.x, 1e-4f) << c.what;
    EXPECT_NEAR(at.y, c.at.y, 1e-4f) << c.what;
  }
  // The last point gives a direction, not an end: from (400, 300) one pixel to the right is
  // followed on to the edge at x = 800.
  const Vector2 right = ClipToScreenEdge(800, 600, Vector2(400, 300), Vector2(401, 300));
  EXPECT_NEAR(right.x, 800, 1e-3f);
  EXPECT_NEAR(right.y, 300, 1e-3f);
  const Vector2 up = ClipToScreenEdge(800, 600, Vector2(400, 300), Vector2(400, 299));
  EXPECT_NEAR(up.y, 0, 1e-3f);
  // Equal points have no direction, so the start comes back unchanged, compared exactly since
  // nothing is computed.
  const Vector2 none = ClipToScreenEdge(800, 600, Vector2(400, 300), Vector2(400, 300));
  EXPECT_EQ(none.x, 400);
  EXPECT_EQ(none.y, 300);
}

TEST(Minimap, AMarkerTurnsWithTheCameraYaw) {
  // A target 2 units ahead along +z of a player at (10, 20).
  for (float yaw : {0.0f, 30.0f, 90.0f, 135.0f, 180.0f, 270.0f, -45.0f}) {
    // A map of 133 x 133 pixels at (500, 300) with the player in its middle, at 566.5 and 366.5.
    const auto view = GUIMinimap::Projection::Make(10, 20, 500, 300, 133, 133, yaw);
    const Vector2 p = view.Project(10, 22);
    const float cx = 500 + 66.5f, cy = 300 + 66.5f;
    // Clockwise from up on the screen.
    const float angle = std::atan2(p.x - cx, -(p.y - cy)) * kDegrees;
    // Turning the camera clockwise turns the map the other way: at yaw 30 a target straight ahead
    // along +z appears 30 degrees to the left of up.
    float expected = -yaw;
    // Brings the difference into -180 to 180, so angles a full turn apart count as equal. At yaw
    // 270 the marker reads 90 and -270 is expected: 360 + 540 = 900, which leaves 180, less 180 is
    // 0. The 540 also keeps fmod's argument positive.
    float diff = std::fmod(angle - expected + 540.0f, 360.0f) - 180.0f;
    EXPECT_NEAR(diff, 0.0f, 2.0f) << "yaw " << yaw;
  }
  // The player sits at the centre; one world unit spans 500 / w pixels.
  const auto view = GUIMinimap::Projection::Make(0, 0, 0, 0, 100, 100, 0);
  EXPECT_FLOAT_EQ(view.Project(0, 0).x, 50);
  // 500 / 100 is 5 pixels a unit, so 0.1 moves half a pixel; along z the marker goes up, which is
  // a smaller y.
  EXPECT_FLOAT_EQ(view.Project(0.1f, 0).x, 50.5f);
  EXPECT_FLOAT_EQ(view.Project(0, 0.1f).y, 49.5f);
  // A far objective stays on the rim, 8 pixels in.
  const Vector2 far = view.Clamp(view.Project(1000, -1000));
  // The objective lies far to the right and, with negative z, far below, so both coordinates stop
  // at 100 - 8 = 92.
  EXPECT_FLOAT_EQ(far.x, 92);
  EXPECT_FLOAT_EQ(far.y, 92);
}

TEST(Minimap, EdgeMarkersSizeFadeAndPointOutwards) {
  // Straight down onto the ground, 40 x 30 units across the screen: world x
  // is screen x, world z screen up.
  Matrix viewProjection;
  // Cleared first so that just the three elements set below have an effect. Points are multiplied
  // as rows: x 20 and z 15 land on the screen's edges at 1, and the last element keeps w at 1,
  // without perspective.
  for (auto& row : viewProjection.m)
    for (float& v : row) v = 0.0f;
  viewProjection.m[0][0] = 1.0f / 20.0f;
  viewProjection.m[2][1] = 1.0f / 15.0f;
  viewProjection.m[3][3] = 1.0f;
  const Vector3 player(0, 0, 0);
  MinimapMarker onScreen;
  // x 5 of 20 is a quarter of the way to the edge, screen x 500.
  onScreen.position = Vector3(5, 0, 0);
  MinimapMarker far;
  // Ten times as far out as the right edge.
  far.position = Vector3(200, 0, 0);
  MinimapMarker here;
  here.position = player;
  // The last two arguments are the least and the greatest marker size.
  const MinimapMarkerLayout a = GUIMinimap::LayoutMarker(viewProjection, player, onScreen, 800, 600, 48, 64);
  const MinimapMarkerLayout b = GUIMinimap::LayoutMarker(viewProjection, player, far, 800, 600, 48, 64);
  const MinimapMarkerLayout c = GUIMinimap::LayoutMarker(viewProjection, player, here, 800, 600, 48, 64);
  EXPECT_EQ(a.opacity, 0.0f) << "on screen nothing shows";
  EXPECT_EQ(b.opacity, 1.0f) << "far outside fully";
  EXPECT_FLOAT_EQ(c.size, 64) << "d = 1 at the player";
  EXPECT_FLOAT_EQ(b.size, 48) << "far away the least size";
  // On the right edge, kept 0.75 size inside, the arrow pointing right.
  EXPECT_NEAR(b.x, 800 - 36, 0.5f);
  EXPECT_NEAR(b.y, 300, 0.5f);
  EXPECT_NEAR(b.angle, -1.5707963f, 1e-3f);
  // A bar near the bottom goes above the marker.
  EXPECT_FLOAT_EQ(GUIMinimap::HealthBarY(100, 48, 600), 100 + 0.65f * 48);
  EXPECT_FLOAT_EQ(GUIMinimap::HealthBarY(550, 48, 600), 550 - 0.65f * 48);
}

// A marker that would stand on the objective line, a HUD panel or the minimap
// moves along its screen edge past it, to the nearer side on the screen.
TEST(Minimap, EdgeMarkersKeepOffTheLineThePanelsAndTheMinimap) {
  // The same flat view as in the test before: 40 x 30 units across the screen.
  Matrix viewProjection;
  for (auto& row : viewProjection.m)
    for (float& v : row) v = 0.0f;
  viewProjection.m[0][0] = 1.0f / 20.0f;
  viewProjection.m[2][1] = 1.0f / 15.0f;
  viewProjection.m[3][3] = 1.0f;
  const Vector3 player(0, 0, 0);
  struct Case {
    const char* what;
    Vector3 target;
    // The area to stay out of, as left, top, width and height in pixels.
    GUIRectF keepOut;
    float x, y;
  };
  // Markers are 48 wide and keep 36 from an edge or an area. For the objective line the marker
  // would stand near x 400: the free spots are 300 - 36 = 264 and 520 + 36 = 556, and 264 is
  // nearer. For the HUD panel the free spot on the left would be -36, off the screen, so the
  // farther 296 is taken.
  const Case cases[] = {
      // Straight up: the top edge's middle, where the objective line is; its left end is nearer.
      {"the objective line", Vector3(0.5f, 0, 200), GUIRectF{300, 10, 220, 60}, 300 - 36, 36},
      // Down and right: the bottom-right corner, the minimap's place; left of it on the bottom edge.
      {"the minimap", Vector3(200, 0, -150), GUIRectF{650, 450, 150, 150}, 650 - 36, 600 - 36},
      // Down and left: the bottom edge's left, the HUD panel's place; right of it (left is off the screen).
      {"a HUD panel", Vector3(-150, 0, -200), GUIRectF{0, 480, 260, 120}, 260 + 36, 600 - 36},
      // Out of the way: unmoved.
      {"nothing in the way", Vector3(200, 0, 0), GUIRectF{0, 480, 260, 120}, 800 - 36, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MinimapMarker marker;
    marker.position = c.target;
    // The areas are held by GUIMinimap and not passed to LayoutMarker, so they must be set before
    // each layout.
    GUIMinimap::SetMarkerKeepOut({c.keepOut});
    const MinimapMarkerLayout l = GUIMinimap::LayoutMarker(viewProjection, player, marker, 800, 600, 48, 48);
    EXPECT_NEAR(l.x, c.x, 0.5f);
    EXPECT_NEAR(l.y, c.y, 0.5f);
  }
  // Left in place, the last area would go on moving the markers of later tests.
  GUIMinimap::SetMarkerKeepOut({});
}
