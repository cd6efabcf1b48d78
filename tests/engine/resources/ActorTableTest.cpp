// The actor table: rows and records after removals in both orders, rows
// rewritten by the actor's moves, links given up when an actor or the table
// goes, and the near query, which must hand over every row an exact reach
// test could take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/resources/ActorTable.h"
#include "engine/resources/GameActor.h"

namespace {

using Corvane::ActorRecord;
using Corvane::ActorTable;
using Corvane::GameActor;
using Corvane::ICriticalSection;
using Corvane::ScopedLock;
using Corvane::Vector3;

// An actor with a ground circle of its own.
class Round : public GameActor {
 public:
  explicit Round(float radius) : m_fRadius(radius) {}
  void FillRecord(ActorRecord* out) const override {
    GameActor::FillRecord(out);
    out->fRadius = m_fRadius;
  }

 private:
  float m_fRadius;
};

std::vector<float> Xs(const ActorTable& table) {
  std::vector<float> out;
  table.ForEach([&](const ActorRecord& r, GameActor* a) {
    EXPECT_EQ(r.vPos.x, a->GetPos().x) << "a row's record and its actor";
    out.push_back(r.vPos.x);
  });
  return out;
}

TEST(ActorTable, RemovalsKeepRowsAndRecordsTogetherInEitherOrder) {
  struct Case {
    const char* label;
    bool keepOrder;
    int removed;
    std::vector<float> left;
  };
  const Case cases[] = {
      {"first, order kept", true, 0, {1, 2, 3}},
      {"first, last moved in", false, 0, {3, 1, 2}},
      {"middle, order kept", true, 1, {0, 2, 3}},
      {"middle, last moved in", false, 1, {0, 3, 2}},
      {"last, either way", false, 3, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    ICriticalSection lock;
    ActorTable table(lock, c.keepOrder);
    std::vector<GameActor*> actors;
    ScopedLock hold(lock);
    for (int i = 0; i < 4; ++i) {
      actors.push_back(new GameActor());
      actors.back()->SetPos(Vector3(float(i), 0.0f, 0.0f));
      EXPECT_TRUE(table.Add(actors.back()));
    }
    EXPECT_FALSE(table.Add(actors[1])) << c.label << ": listed twice";
    EXPECT_TRUE(table.Remove(actors[c.removed])) << c.label;
    EXPECT_FALSE(table.Remove(actors[c.removed])) << c.label << ": removed twice";
    EXPECT_EQ(Xs(table), c.left) << c.label;
    // The rows moved by the removal still follow their actors.
    for (int i = 0; i < 4; ++i) actors[i]->SetPos(Vector3(float(i) + 10.0f, 0.0f, 0.0f));
    std::vector<float> moved = c.left;
    for (float& x : moved) x += 10.0f;
    EXPECT_EQ(Xs(table), moved) << c.label;
    EXPECT_FALSE(table.Contains(actors[c.removed])) << c.label;
    hold.Release();
    // A dying actor leaves the table; the table that goes first lets its actors go.
    actors[c.removed == 0 ? 1 : 0]->Delete();
    EXPECT_EQ(table.Size(), 2u) << c.label;
    for (GameActor* a : actors)
      if (a != actors[c.removed == 0 ? 1 : 0] && !table.Contains(a)) a->Delete();
    {
      ActorTable other(lock, false);
      ScopedLock again(lock);
      for (GameActor* a : table.Actors()) EXPECT_TRUE(other.Add(a)) << c.label << ": in a second table";
    }
    for (GameActor* a : std::vector<GameActor*>(table.Actors())) {
      ScopedLock again(lock);
      EXPECT_TRUE(table.Remove(a));
      again.Release();
      a->Delete();
    }
  }
}

TEST(ActorTable, NearQueryHandsOverEveryRowTheExactReachTakes) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Spot {
    float x, z, radius;
  };
  // Exactly on the edge, a hair inside and outside, far, huge, no circle,
  // negative reach, and positions that are not numbers.
  const Spot spots[] = {{2.45f, 0.0f, 0.25f},  {0.0f, 2.4499f, 0.25f}, {0.0f, -2.4501f, 0.25f}, {30.0f, 30.0f, 0.25f},
                        {1e30f, 0.0f, 0.25f}, {400.0f, 0.0f, inf},     {0.3f, 0.3f, -5.0f},     {nan, 0.0f, 0.25f},
                        {0.0f, inf, 0.25f},   {1.0f, 1.0f, 0.0f},      {1.2f, 1.2f, 1e-8f},     {-3.0f, 0.0f, 1.0f}};
  const float extras[] = {2.2f, 0.0f, -0.5f, 1e-7f, 100.0f};
  ICriticalSection lock;
  ActorTable table(lock, true);
  std::vector<GameActor*> actors;
  ScopedLock hold(lock);
  for (const Spot& s : spots) {
    actors.push_back(new Round(s.radius));
    actors.back()->SetPos(Vector3(s.x, 0.0f, s.z));
    table.Add(actors.back());
  }
  for (float extra : extras) {
    std::vector<GameActor*> near;
    table.ForEachNear(0.0f, 0.0f, extra, [&](const ActorRecord&, GameActor* a) { near.push_back(a); });
    // In row order, and every row the exact test takes (or cannot decide) is among them.
    size_t at = 0;
    for (size_t i = 0; i < actors.size(); ++i) {
      const Spot& s = spots[i];
      const float reach = s.radius + extra;
      const bool exact = s.x * s.x + s.z * s.z < reach * reach || std::isinf(s.radius) || std::isnan(s.x);
      const bool handed = at < near.size() && near[at] == actors[i];
      if (handed) ++at;
      if (exact) { EXPECT_TRUE(handed) << "row " << i << " with extra " << extra; }
    }
    EXPECT_EQ(at, near.size()) << "rows out of order with extra " << extra;
    // Far rows stay out.
    EXPECT_EQ(std::count(near.begin(), near.end(), actors[3]), extra < 40.0f ? 0 : 1) << extra;
  }
  hold.Release();
  for (GameActor* a : actors) a->Delete();
}

}  // namespace
