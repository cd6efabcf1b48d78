// Areas on their own: which points a radial or square area holds in its own
// space (scale and turn applied), where its random points fall, the outline
// an area trigger lays on the ground, and which checkpoints serve a game mode
// and team.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/Math.h"
#include "game/logic/AreaTrigger.h"
#include "game/logic/Checkpoint.h"

using namespace Corvane;

namespace {

struct InsideCase {
  const char* name;
  int32_t form;
  float radius, areaSize;
  Vector3 scale;
  float yawDegrees;
  Vector3 offset;  // from the area's position
  bool inside;
};

const InsideCase kInside[] = {
    {"radial, inside", Area::FORM_RADIAL, 10.0f, 0.0f, Vector3(1, 1, 1), 0.0f, Vector3(9.9f, 0, 0), true},
    {"radial, on the rim is out", Area::FORM_RADIAL, 10.0f, 0.0f, Vector3(1, 1, 1), 0.0f, Vector3(0, 0, 10), false},
    {"radial, height counts", Area::FORM_RADIAL, 10.0f, 0.0f, Vector3(1, 1, 1), 0.0f, Vector3(6, 9, 0), false},
    {"radial, scaled on x", Area::FORM_RADIAL, 2.0f, 0.0f, Vector3(3, 1, 1), 0.0f, Vector3(5.5f, 0, 0), true},
    {"radial, not scaled on z", Area::FORM_RADIAL, 2.0f, 0.0f, Vector3(3, 1, 1), 0.0f, Vector3(0, 0, 2.5f), false},
    {"square 16 is 4 m wide", Area::FORM_SQUARE, 0.0f, 16.0f, Vector3(1, 1, 1), 0.0f, Vector3(1.9f, 0, -1.9f), true},
    {"square 16, 2 m out is out", Area::FORM_SQUARE, 0.0f, 16.0f, Vector3(1, 1, 1), 0.0f, Vector3(2.1f, 0, 0), false},
    {"square ignores height", Area::FORM_SQUARE, 0.0f, 16.0f, Vector3(1, 1, 1), 0.0f, Vector3(1, 500, 1), true},
    {"square turned 45 degrees: the corner direction reaches further", Area::FORM_SQUARE, 0.0f, 16.0f,
     Vector3(1, 1, 1), 45.0f, Vector3(2.7f, 0, 0), true},
    {"square turned 45 degrees: the old corner is out", Area::FORM_SQUARE, 0.0f, 16.0f, Vector3(1, 1, 1), 45.0f,
     Vector3(1.9f, 0, 1.9f), false},
    {"another form holds nothing", 7, 10.0f, 16.0f, Vector3(1, 1, 1), 0.0f, Vector3(0, 0, 0), false},
};

TEST(Areas, InsideTestsTakeThePointIntoTheAreasSpace) {
  for (const InsideCase& c : kInside) {
    Area area;
    area.SetFormType(c.form);
    area.SetRadius(c.radius);
    area.SetAreaSize(c.areaSize);
    area.SetPos(Vector3(30.0f, 2.0f, -12.0f));
    area.SetScale(c.scale);
    area.SetRot(QuaternionFromEulerDegrees(0.0f, c.yawDegrees, 0.0f));
    EXPECT_EQ(area.IsInside(area.GetPos() + c.offset), c.inside) << c.name;
  }
}

TEST(Areas, RadialRandomPointsFillTheSquareAroundTheBall) {
  Area area;
  area.SetFormType(Area::FORM_RADIAL);
  area.SetRadius(3.0f);
  area.SetPos(Vector3(10.0f, 4.0f, 20.0f));
  area.SetScale(Vector3(2.0f, 1.0f, 1.0f));
  std::srand(11);
  int32_t outsideTheBall = 0;
  for (int i = 0; i < 400; ++i) {
    const Vector3 p = area.GetRandomPosition();
    ASSERT_LE(std::fabs(p.x - 10.0f), 6.0f);
    ASSERT_LE(std::fabs(p.z - 20.0f), 3.0f);
    ASSERT_EQ(p.y, 4.0f) << "the height stays";
    const float u = (p.x - 10.0f) / 6.0f, v = (p.z - 20.0f) / 3.0f;
    if (u * u + v * v > 1.0f) ++outsideTheBall;
  }
  // Drawn in the square, as the level data expects: about a fifth lands in its corners.
  EXPECT_GT(outsideTheBall, 30);
}

TEST(Areas, SquareRandomPointsAreCellCentres) {
  struct Case {
    float size;
    std::set<std::pair<float, float>> points;  // offsets from the position
  };
  const Case cases[] = {
      {16.0f, {}},                                         // 4 x 4 cells of 1 m: centres at +-0.5 and +-1.5
      {0.5f, {{0.0f, 0.0f}}},                              // under one unit: one cell, its centre
      {-4.0f, {{0.0f, 0.0f}}},                             // no surface: the position itself
      {std::nanf(""), {{0.0f, 0.0f}}},
  };
  for (const Case& c : cases) {
    Area area;
    area.SetFormType(Area::FORM_SQUARE);
    area.SetAreaSize(c.size);
    area.SetPos(Vector3(-5.0f, 1.0f, 7.0f));
    std::srand(3);
    std::set<std::pair<float, float>> seen;
    for (int i = 0; i < 300; ++i) {
      const Vector3 p = area.GetRandomPosition();
      seen.insert({p.x + 5.0f, p.z - 7.0f});
    }
    std::set<std::pair<float, float>> expected = c.points;
    if (expected.empty())
      for (float x : {-1.5f, -0.5f, 0.5f, 1.5f})
        for (float z : {-1.5f, -0.5f, 0.5f, 1.5f}) expected.insert({x, z});
    EXPECT_EQ(seen, expected) << "AreaSize " << c.size;
  }
}

TEST(AreaTriggers, TheOutlineCoversTheAreaAndShowsWhetherItIsEntered) {
  struct Case {
    int32_t form;
    float radius, areaSize, yaw;
    float half, angle;
  };
  const Case cases[] = {{Area::FORM_SQUARE, 0.0f, 16.0f, 0.0f, 2.0f, 0.0f},
                        {Area::FORM_RADIAL, 3.0f, 16.0f, 90.0f, 3.0f, -1.5707964f}};
  for (const Case& c : cases) {
    AreaTrigger trigger;
    trigger.SetFormType(c.form);
    trigger.SetRadius(c.radius);
    trigger.SetAreaSize(c.areaSize);
    trigger.SetPos(Vector3(8.0f, 3.0f, -4.0f));
    trigger.SetRot(QuaternionFromEulerDegrees(0.0f, c.yaw, 0.0f));
    GroundMesh::Entry e = trigger.GetOutlineEntry();
    EXPECT_FLOAT_EQ(e.vCorner0.x, 8.0f + c.half);
    EXPECT_FLOAT_EQ(e.vCorner0.z, -4.0f + c.half);
    EXPECT_FLOAT_EQ(e.vCorner1.x, 8.0f - c.half);
    EXPECT_FLOAT_EQ(e.vCorner1.z, -4.0f - c.half);
    EXPECT_NEAR(e.fAngle, c.angle, 1e-4f);
    EXPECT_EQ(e.vColor.x, 1.0f) << "red while not entered";
    trigger.SetAsActivated(false);
    e = trigger.GetOutlineEntry();
    EXPECT_EQ(e.vColor.x, 0.0f);
    EXPECT_EQ(e.vColor.y, 1.0f) << "green while entered";
  }
}

// Checkpoints of several masks and teams; which a mode and team can get.
TEST(Checkpoints, PickedByModeMaskAndTeam) {
  struct Spec {
    const char* name;
    int32_t type, team;
  };
  const Spec specs[] = {{"coop", 1, 0}, {"deathmatch", 2, 0}, {"all red", 15, 0}, {"teams blue", 12, 1},
                        {"none", 0, 0}};
  std::vector<Checkpoint*> points;
  for (const Spec& s : specs) {
    auto* c = new Checkpoint();
    c->SetName(s.name);
    c->SetModeMask(s.type);
    c->SetTeamID(s.team);
    c->onAddToScene();
    points.push_back(c);
  }
  struct Case {
    int32_t mode, team;
    std::set<std::string> picks;
  };
  const Case cases[] = {
      {0, 0, {"coop", "all red"}},
      {0, 2, {"coop", "all red"}},          // the team counts in modes 2 and 3 only
      {1, 2, {"deathmatch", "all red"}},
      {2, 1, {"all red"}},                  // RED is team 1
      {2, 2, {"teams blue"}},               // BLUE is team 2
      {3, 2, {"teams blue"}},
      {3, 0, {}},
      {4, 0, {}},                           // no checkpoint serves mode 4: null
      {33, 0, {"deathmatch", "all red"}},   // the mode's bit is taken from its low five bits
  };
  std::srand(5);
  for (const Case& c : cases) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
      Checkpoint* pick = Checkpoint::GetRandomCheckpoint(c.team, c.mode);
      seen.insert(pick ? pick->GetName().c_str() : "");
    }
    std::set<std::string> expected = c.picks;
    if (expected.empty()) expected.insert("");
    EXPECT_EQ(seen, expected) << "mode " << c.mode << " team " << c.team;
  }
  // Leaving the scene: the last entry takes the place of the one that left.
  points[1]->onRemoveFromScene();
  std::vector<std::string> order;
  for (Checkpoint* c : Checkpoint::GetListed()) order.push_back(c->GetName().c_str());
  EXPECT_EQ(order, (std::vector<std::string>{"coop", "none", "all red", "teams blue"}));
  EXPECT_EQ(points[1]->GetRefCount(), 1) << "the list let its reference go";
  for (Checkpoint* c : points) {
    if (c != points[1]) c->onRemoveFromScene();
    c->Delete();
  }
  EXPECT_TRUE(Checkpoint::GetListed().empty());
}

}  // namespace
