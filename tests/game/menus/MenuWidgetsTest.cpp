// The menu widgets' directional navigation over a grid of buttons, the
// in-game overlay's hit arrows and tints, and the pop-up's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/ui/ScreenDraw.h"
#include "game/menus/GUIInGame.h"
#include "game/menus/GUIGameActorHealth.h"
#include "game/menus/GUIMenuButton.h"
#include "VertexRecorder.h"

using namespace Corvane;
using CorvaneTest::VertexRecorder;

namespace {

constexpr float kPi = 3.14159265f;

}  // namespace

TEST(MenuNavigation, TheCostPrefersStraightAheadButNotAtAnyDistance) {
  const Vector2 right(1, 0), cursor(0, 0);
  EXPECT_FLOAT_EQ(GUIMenuButton::NavigationCost(right, cursor, Vector2(100, 0)), 3200.0f);
  // 70 pixels away at 60 degrees: 1.25 x 70 x 32.
  const Vector2 off(70.0f * std::cos(kPi / 3), 70.0f * std::sin(kPi / 3));
  EXPECT_NEAR(GUIMenuButton::NavigationCost(right, cursor, off), 2800.0f, 0.5f);
  EXPECT_EQ(GUIMenuButton::PickNavigationTarget(right, cursor, {Vector2(100, 0), off}), 1);
  EXPECT_EQ(GUIMenuButton::PickNavigationTarget(right, cursor, {}), -1);
}

TEST(MenuNavigation, EachDirectionOverAButtonGridPicksItsNeighbour) {
  // A 3 x 3 grid of button centres 200 apart across and 100 down; the cursor on the middle one.
  std::vector<Vector2> grid;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) grid.push_back(Vector2(100.0f + 200.0f * column, 100.0f + 100.0f * row));
  const Vector2 cursor = grid[4];
  std::vector<Vector2> others = grid;
  others.erase(others.begin() + 4);  // the button under the cursor is no candidate
  const float d = std::sqrt(0.5f);
  struct Case {
    const char* what;
    Vector2 direction;
    Vector2 expected;
  } cases[] = {
      {"right", Vector2(1, 0), grid[5]},     {"left", Vector2(-1, 0), grid[3]},
      {"down", Vector2(0, 1), grid[7]},      {"up", Vector2(0, -1), grid[1]},
      {"up-left", Vector2(-d, -d), grid[1]},  // the nearer row wins over the diagonal
      {"down-right", Vector2(d, d), grid[7]},
  };
  for (const Case& c : cases) {
    // Only candidates within the cone answer the query (cos above 0.25).
    std::vector<Vector2> candidates;
    for (const Vector2& centre : others) {
      const float cx = centre.x - cursor.x, cy = centre.y - cursor.y;
      if ((c.direction.x * cx + c.direction.y * cy) / std::sqrt(cx * cx + cy * cy) > 0.25f) candidates.push_back(centre);
    }
    const int32_t pick = GUIMenuButton::PickNavigationTarget(c.direction, cursor, candidates);
    ASSERT_GE(pick, 0) << c.what;
    EXPECT_FLOAT_EQ(candidates[size_t(pick)].x, c.expected.x) << c.what;
    EXPECT_FLOAT_EQ(candidates[size_t(pick)].y, c.expected.y) << c.what;
  }
}

TEST(HitArrows, TheArrowTurnsByItsAngleAboutItsCentre) {
  struct Case {
    float angle;
    float tipX, tipY;  // where the texture's top middle lands, from the centre
  } cases[] = {
      {0.0f, 0.0f, -50.0f},       // straight up
      {kPi / 2, -50.0f, 0.0f},    // a quarter turn: the top goes left
      {kPi, 0.0f, 50.0f},         // half a turn: down
      {-kPi / 2, 50.0f, 0.0f},
  };
  for (const Case& c : cases) {
    VertexRecorder draw;
    DrawRotatedQuad(200.0f, 100.0f, 100.0f, 100.0f, c.angle);
    ASSERT_EQ(draw.m_aVertices.size(), 6u);
    // The top middle: halfway between the first two corners (texture v = 0).
    const float x = 0.5f * (draw.m_aVertices[0].x + draw.m_aVertices[1].x) - 200.0f;
    const float y = 0.5f * (draw.m_aVertices[0].y + draw.m_aVertices[1].y) - 100.0f;
    EXPECT_NEAR(x, c.tipX, 1e-3f) << c.angle;
    EXPECT_NEAR(y, c.tipY, 1e-3f) << c.angle;
    EXPECT_FLOAT_EQ(draw.m_aVertices[5].u, 1.0f);
    EXPECT_FLOAT_EQ(draw.m_aVertices[5].v, 1.0f);
  }
  EXPECT_FLOAT_EQ(GUIInGame::ArrowSize(1080.0f), 256.0f);
  EXPECT_NEAR(GUIInGame::ArrowSize(720.0f), 170.67f, 0.01f);
}

TEST(HitArrows, HitsQueueUpAndTheResetEmptiesThem) {
  GUIInGame marker("");
  marker.Show(1.0f, 0.5f);
  marker.Show(2.0f, 0.5f);
  marker.Show(NAN, 0.5f);
  marker.Show(1.0f, 0.0f);
  ASSERT_EQ(marker.GetHits().size(), 2u) << "two hits in one frame give two arrows; bad ones none";
  EXPECT_FLOAT_EQ(marker.GetAngle(), 2.0f);
  marker.Reset();
  EXPECT_FALSE(marker.IsShown());
}

TEST(DamageTint, TheTintEasesTowardsItsTargetByHealth) {
  struct Case {
    const char* what;
    float health, maxHealth;
    float target;
  } cases[] = {
      {"30 %", 30, 100, 0.35f},     {"10 %", 10, 100, 0.85f},
      {"full", 100, 100, 0.0f},     {"no maximum, dead", 0, 0, 0.85f},
      {"no maximum, alive", 5, 0, 0.0f},
  };
  for (const Case& c : cases) {
    GUIInGame marker("");
    for (int i = 0; i < 400; ++i) marker.Ease(c.health, c.maxHealth, 100.0f);
    EXPECT_NEAR(marker.GetDamageLevel(), c.target, 1e-3f) << c.what;
  }
  GUIInGame marker("");
  for (int i = 0; i < 400; ++i) marker.Ease(10, 100, 100.0f);
  marker.Ease(100, 100, 100.0f);
  EXPECT_NEAR(marker.GetDamageLevel(), 0.85f * 0.95f, 1e-4f) << "recovering decays by 5 % a frame";
  GUIInGame cold("");
  for (int i = 0; i < 400; ++i) cold.Ease(100, 100, 40.0f);
  EXPECT_NEAR(1.0f - cold.GetShownBodyHeat() * 0.01f, 0.6f, 1e-3f) << "the cold tint's alpha at body heat 40";
}

TEST(PopupButtons, AClickAnswersThePopupWithTheButtonsValue) {
  GUIBase popup("popup");
  GUIBase panel("panel");
  popup.AddChild(&panel);
  popup.SetUserValue(-1);
  GUIMenuButton* ok = CreatePopupButton(&panel, 0, 0.0f, "OK");
  GUIMenuButton* cancel = CreatePopupButton(&panel, 1, 0.0f, "CANCEL");
  GUIMenuButton* none = CreatePopupButton(&panel, -1, 0.0f, "X");
  EXPECT_EQ(none->GetUserValue(), -1) << "a negative value carries its sign into the high half";
  EXPECT_EQ(OnPopupButtonClicked(cancel), 1);
  EXPECT_EQ(popup.GetUserValue(), PackUserValue(1, 0));
  EXPECT_EQ(OnPopupButtonClicked(ok), 1);
  EXPECT_EQ(popup.GetUserValue(), PackUserValue(0, 0));
  for (GUIMenuButton* b : {ok, cancel, none}) {
    panel.RemoveChild(b);
    delete b;
  }
  popup.RemoveChild(&panel);
}

// The bar's owner deletes it as it ends: a reference of the bar's own on the
// owner would be the last one once the owner is deleted, and dropping it inside
// the bar's update would end the owner and the bar with it.
TEST(HealthBar, TakesNoReferenceOnItsActorAndShowsADeletedOneEmpty) {
  struct Owner : Entity {
    GUIGameActorHealth* bar = nullptr;
    ~Owner() override { delete bar; }
  };
  auto* owner = new Owner;
  owner->bar = new GUIGameActorHealth(owner, 128.0f, nullptr);
  EXPECT_EQ(owner->GetRefCount(), 1) << "the bar holds no reference";
  // A deleted owner still held elsewhere (a queued deletion): the bar shows empty.
  owner->AddRef();
  owner->Delete();
  ASSERT_TRUE(owner->IsDeleted());
  owner->bar->Update();
  EXPECT_FLOAT_EQ(owner->bar->GetShare(), 0.0f);
  EXPECT_EQ(owner->GetRefCount(), 1);
  owner->Release();
}

TEST(HealthBar, TheShareIsClampedAndAMaximumOfZeroDrawsEmpty) {
  struct Case {
    float health, maximum, share;
  } cases[] = {{50, 100, 0.5f}, {150, 100, 1.0f}, {-5, 100, 0.0f}, {10, 0, 0.0f}, {0, 0, 0.0f}, {10, -3, 0.0f}};
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(GUIGameActorHealth::HealthShare(c.health, c.maximum), c.share) << c.health << " of " << c.maximum;
}
