// Grid path searches: the game's solver against a textbook A* (a
// std::priority_queue open list and a std::unordered_map of cell records)
// with the same step costs, estimate and expansion limit, on the same 400
// fixed queries. Two grids: the demo mission's navigation map and a 512 x 512
// grid with 13 % blocked cells and 10 % cells of extra cost 0 to 19; goals
// within +-40 and +-100 cells of their starts. The game's solver clears its
// node pool before every search, as the game does once a frame (for up to
// four searches).
//
// Each run checks that both find the same path costs where both solve;
// "speedup" is the median over the iterations of the textbook's CPU time
// over the game's for the same queries.
//
// The AI frame: 200 zombies chasing a point behind the demo mission's wall
// (the "Kamikaze" behaviour chases a point target and nothing else),
// at 1/60 s frames: the AI manager's update and its path task (run here
// after it, as the renderer's task thread runs it beside the frame), moved by
// their move vectors at their speed. "frame_ms" is the mean of the two,
// "task_over_searches" the task's time over the same searches timed alone
// on a cleared pool (the task's overhead beyond searching). Frames are timed
// by the thread's CPU clock; "frame_ms" is their median.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/BenchClock.h"
#include "bench/BenchGoals.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/PathFinder.h"
#include "game/ai/AIManager.h"
#include "game/ai/Behaviors.h"
#include "game/ai/PathQuery.h"
#include "game/characters/Character.h"

using Corvane::PathFinder;

namespace {

constexpr int32_t kSide = PathFinder::GRID_SIZE;
constexpr int kQueries = 400;

struct Query {
  uint32_t start, goal;
};

// The textbook A*: lazy deletion, records in a hash map, same limit.
class TextbookAStar {
 public:
  int32_t Solve(uint32_t start, uint32_t goal, float* cost) {
    if (start == goal) return micropather::START_END_SAME;
    using Entry = std::pair<float, uint32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
    m_Records.clear();
    m_Records[start] = {0.0f, start, false};
    open.push({m_Graph.EstimateCost(start, goal), start});
    uint32_t expansions = 0;
    while (!open.empty()) {
      const uint32_t state = open.top().second;
      open.pop();
      Record& record = m_Records[state];
      if (record.closed) continue;
      if (++expansions > micropather::PathSolver::MAX_EXPANSIONS) return micropather::NO_SOLUTION;
      if (state == goal) {
        *cost = record.g;
        return micropather::SOLVED;
      }
      record.closed = true;
      const float g = record.g;
      m_Neighbours.clear();
      m_Graph.GetNeighbourCosts(state, &m_Neighbours);
      for (const micropather::StateCost& n : m_Neighbours) {
        const float next = g + n.cost;
        auto found = m_Records.find(n.state);
        if (found == m_Records.end()) {
          m_Records.emplace(n.state, Record{next, state, false});
        } else {
          if (found->second.closed || next >= found->second.g) continue;
          found->second.g = next;
          found->second.parent = state;
        }
        open.push({next + m_Graph.EstimateCost(n.state, goal), n.state});
      }
    }
    return micropather::NO_SOLUTION;
  }

 private:
  struct Record {
    float g;
    uint32_t parent;
    bool closed;
  };
  PathFinderGraph m_Graph;
  std::unordered_map<uint32_t, Record> m_Records;
  std::vector<micropather::StateCost> m_Neighbours;
};

bool LoadDemoNavMap() {
  PathFinder::ClearGrid();
  std::ifstream in(std::string(BENCH_DATA_DIR) + "/navmaps/demo.bin", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != size_t(PathFinder::CELL_COUNT)) return false;
  for (int32_t i = 0; i < PathFinder::CELL_COUNT; ++i) PathFinder::SetCell(i, uint8_t(bytes[i]));
  return true;
}

void FillRandomGrid() {
  PathFinder::ClearGrid();
  std::mt19937 random(12345);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> extra(0, 19);
  for (int32_t i = 0; i < PathFinder::CELL_COUNT; ++i) {
    const float u = unit(random);
    if (u < 0.13f)
      PathFinder::SetCell(i, PathFinder::BLOCKED);
    else if (u < 0.23f)
      PathFinder::SetCell(i, uint8_t(extra(random)));
  }
}

// Starts on open cells around the grid's middle (the demo level's 64 x 64
// square, or the whole random grid), goals within +-range of them.
std::vector<Query> MakeQueries(int32_t range, int32_t startSpread) {
  std::mt19937 random(777 + range);
  std::uniform_int_distribution<int32_t> around(-startSpread, startSpread), offset(-range, range);
  std::vector<Query> queries;
  while (int(queries.size()) < kQueries) {
    const int32_t sc = kSide / 2 + around(random), sr = kSide / 2 + around(random);
    const int32_t gc = std::clamp(sc + offset(random), 0, kSide - 1);
    const int32_t gr = std::clamp(sr + offset(random), 0, kSide - 1);
    const uint32_t start = uint32_t(sr * kSide + sc), goal = uint32_t(gr * kSide + gc);
    if (start == goal || (PathFinder::GetCell(int32_t(start)) & PathFinder::BLOCKED) ||
        (PathFinder::GetCell(int32_t(goal)) & PathFinder::BLOCKED))
      continue;
    queries.push_back({start, goal});
  }
  return queries;
}

void RunCase(benchmark::State& state, bool demo, int32_t range, const char* group) {
  if (demo ? !LoadDemoNavMap() : (FillRandomGrid(), false)) {
    state.SkipWithError("no demo navigation map");
    return;
  }
  const std::vector<Query> queries = MakeQueries(range, demo ? 32 : 200);
  micropather::GridPathSolver& solver = micropather::GetSolver();
  TextbookAStar textbook;
  std::vector<uint32_t> path;
  double gameMs = 0.0, textbookMs = 0.0;
  CorvaneBench::SideBySide sides;
  int solved = 0, searches = 0;
  uint64_t expansions = 0;
  for (auto _ : state) {
    std::vector<float> gameCosts(queries.size(), -1.0f), textbookCosts(queries.size(), -1.0f);
    double start = CorvaneBench::ThreadCpuMs();
    for (size_t i = 0; i < queries.size(); ++i) {
      solver.ClearNodePool();
      float cost = 0.0f;
      if (solver.Solve(queries[i].start, queries[i].goal, &path, &cost) == micropather::SOLVED) gameCosts[i] = cost;
      expansions += solver.GetLastExpansions();
    }
    const double game = CorvaneBench::ThreadCpuMs() - start;
    start = CorvaneBench::ThreadCpuMs();
    for (size_t i = 0; i < queries.size(); ++i) {
      float cost = 0.0f;
      if (textbook.Solve(queries[i].start, queries[i].goal, &cost) == micropather::SOLVED) textbookCosts[i] = cost;
    }
    const double textbook = CorvaneBench::ThreadCpuMs() - start;
    gameMs += game;
    textbookMs += textbook;
    sides.Add(textbook, game);
    for (size_t i = 0; i < queries.size(); ++i) {
      if (gameCosts[i] >= 0.0f && textbookCosts[i] >= 0.0f &&
          std::fabs(gameCosts[i] - textbookCosts[i]) > 1e-3f * std::max(1.0f, textbookCosts[i])) {
        state.SkipWithError("path costs differ");
        return;
      }
      solved += gameCosts[i] >= 0.0f;
    }
    searches += int(queries.size());
  }
  CorvaneBench::ForScale(state, "game_us", gameMs * 1000.0 / searches, " us", group);
  CorvaneBench::ForScale(state, "textbook_us", textbookMs * 1000.0 / searches, " us", group);
  // The game's solver, with its node pool, is at least as fast as the textbook A*.
  CorvaneBench::AtLeast(state, "speedup", sides.Ratio(), 1.0, "", group);
  CorvaneBench::ForScale(state, "solved_of_400", double(solved) / double(state.iterations()), "", group);
  CorvaneBench::ForScale(state, "expansions", double(expansions) / searches, "", group);
  PathFinder::ClearGrid();
}

void BM_PathDemoNear(benchmark::State& state) { RunCase(state, true, 40, "demo near"); }
void BM_PathDemoFar(benchmark::State& state) { RunCase(state, true, 100, "demo far"); }
void BM_PathRandomNear(benchmark::State& state) { RunCase(state, false, 40, "random near"); }
void BM_PathRandomFar(benchmark::State& state) { RunCase(state, false, 100, "random far"); }
BENCHMARK(BM_PathDemoNear)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PathDemoFar)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PathRandomNear)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PathRandomFar)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AIFrame200Chasing(benchmark::State& state) {
  if (!LoadDemoNavMap()) {
    state.SkipWithError("no demo navigation map");
    return;
  }
  AIManager manager;
  manager.Init();
  manager.SetEnabled(true);
  std::vector<Character*> zombies;
  std::mt19937 random(99);
  std::uniform_real_distribution<float> x(-30.0f, 8.0f), z(-30.0f, 30.0f);
  for (int i = 0; i < 200; ++i) {
    auto* zombie = new Character();
    zombie->Init();
    zombie->SetPos(Corvane::Vector3(x(random), 0.0f, z(random)));
    AIController* controller = manager.RegisterCharacter(zombie);
    controller->ChangeBehavior("Kamikaze", nullptr);
    controller->GetTarget().SetPoint(25.0f, -23.0f, AITarget::MODE_POINT);
    zombies.push_back(zombie);
  }
  const float dt = 1.0f / 60.0f;
  double updateMs = 0.0, taskMs = 0.0, worstMs = 0.0;
  std::vector<double> frameMs;
  uint64_t frames = 0;
  uint32_t searches = 0;
  double searchMs = 0.0;
  for (auto _ : state) {
    for (int f = 0; f < 600; ++f) {
      micropather::ClearNodePool();
      double start = CorvaneBench::ThreadCpuMs();
      manager.UpdateFrame(dt);
      const double update = CorvaneBench::ThreadCpuMs() - start;
      // The searches the task is about to run, for timing them alone afterwards.
      struct Search {
        float sx, sz, gx, gz;
      } due[AIManager::CANDIDATE_COUNT];
      int32_t count = 0;
      if (manager.GetLastCandidate() >= 0)
        for (int32_t i = 0; i < std::min(manager.GetSearchesThisFrame(), manager.GetLastCandidate() + 1) && i < 4;
             ++i) {
          AIController* c = manager.GetCandidate(i).pController;
          float gx = 0.0f, gz = 0.0f;
          c->GetTarget().GetCurrentPosition(&gx, &gz);
          due[count++] = {c->GetCharacter()->GetPos().x, c->GetCharacter()->GetPos().z, gx, gz};
        }
      // Alone before the task on odd frames and after it on even ones, so
      // that neither side always finds the caches warm.
      auto alone = [&] {
        for (int32_t i = 0; i < count; ++i) {
          PathResult result;
          micropather::ClearNodePool();
          const double from = CorvaneBench::ThreadCpuMs();
          FindPath(due[i].sx, due[i].sz, due[i].gx, due[i].gz, &result);
          searchMs += CorvaneBench::ThreadCpuMs() - from;
        }
        micropather::ClearNodePool();
      };
      if (f % 2) alone();
      const uint32_t before = manager.GetSearchesRun();
      start = CorvaneBench::ThreadCpuMs();
      manager.RunPathTask();
      const double task = CorvaneBench::ThreadCpuMs() - start;
      searches += manager.GetSearchesRun() - before;
      if (!(f % 2)) alone();
      updateMs += update;
      taskMs += task;
      worstMs = std::max(worstMs, update + task);
      frameMs.push_back(update + task);
      ++frames;
      for (Character* zombie : zombies) {
        Corvane::Vector2 move = zombie->GetRunner().MoveDirection;
        const float length = std::sqrt(move.x * move.x + move.y * move.y);
        if (length < 1e-4f) continue;
        const Corvane::Vector3 p = zombie->GetPos();
        const float step = zombie->GetSpeed() * dt / length;
        zombie->SetPos(Corvane::Vector3(p.x + move.x * step, p.y, p.z + move.y * step));
      }
    }
  }
  // 200 creatures' AI within an eighth of a 60 Hz frame, the worst within half of one.
  CorvaneBench::AtMost(state, "frame_ms", CorvaneBench::Median(frameMs), 2.0, " ms");
  CorvaneBench::ForScale(state, "update_ms", updateMs / double(frames), " ms");
  CorvaneBench::ForScale(state, "task_ms", taskMs / double(frames), " ms");
  CorvaneBench::AtMost(state, "worst_frame_ms", worstMs, 8.0, " ms");
  CorvaneBench::ForScale(state, "searches_per_s", double(searches) / (double(frames) * dt));
  // The task's ranking and hand-over cost at most a quarter more than its searches.
  CorvaneBench::AtMost(state, "task_over_searches", searchMs > 0.0 ? taskMs / searchMs : 0.0, 1.25);
  manager.Uninit();
  for (Character* zombie : zombies) zombie->Delete();
  PathFinder::ClearGrid();
}
BENCHMARK(BM_AIFrame200Chasing)->Unit(benchmark::kMillisecond)->Iterations(1);

// The behaviours' cost: 200 creatures, 50 each striking ("AttackMelee"),
// shooting ("AttackRanged", strafing and backing off), wandering and
// following a patrol script (two Goto, each with a path search of its own, and
// waits), against the same 200 in plain chase of a point, in the same run.
// Both crowds start at the same places; their targets are four standing
// characters by the wall's corner. "ratio" is the mixed frame's median over
// the chase frame's median (AI manager update and path task together, by the
// thread's CPU clock).
double MedianFrameMs(AIManager& manager, const std::vector<Character*>& crowd, int32_t frames, double* worst) {
  const float dt = 1.0f / 60.0f;
  std::vector<double> samples;
  for (int32_t f = 0; f < frames; ++f) {
    micropather::ClearNodePool();
    const double start = CorvaneBench::ThreadCpuMs();
    manager.UpdateFrame(dt);
    manager.RunPathTask();
    const double ms = CorvaneBench::ThreadCpuMs() - start;
    samples.push_back(ms);
    *worst = std::max(*worst, ms);
    for (Character* c : crowd) {
      const Corvane::Vector2 move = c->GetRunner().MoveDirection;
      const float length = std::sqrt(move.x * move.x + move.y * move.y);
      if (length < 1e-4f) continue;
      const Corvane::Vector3 p = c->GetPos();
      const float step = c->GetSpeed() * dt / length;
      c->SetPos(Corvane::Vector3(p.x + move.x * step, p.y, p.z + move.y * step));
    }
  }
  return CorvaneBench::Median(std::move(samples));
}

double RunCrowd(bool mixed, double* worst) {
  AIManager manager;
  manager.Init();
  manager.SetEnabled(true);
  std::vector<Character*> crowd, targets;
  for (int i = 0; i < 4; ++i) {
    auto* target = new Character();
    target->Init();
    target->SetPos(Corvane::Vector3(24.0f + float(i), 0.0f, -23.0f));
    targets.push_back(target);
  }
  std::vector<FollowScriptInstruction> patrol(6);
  const char* texts[6][2] = {{"Goto", "-20,-20,0,10"}, {"TimeRunningIsHigherThan", "10"}, {"0.5", nullptr},
                             {"Goto", "10,20,0,10"},   {"TimeRunningIsHigherThan", "10"}, {"0", nullptr}};
  const int32_t ops[6] = {9, 10, 1, 9, 10, 2};
  for (int i = 0; i < 6; ++i) {
    patrol[i].iOpcode = ops[i];
    for (const char* t : texts[i])
      if (t) patrol[i].aParams.push_back(t);
  }
  std::mt19937 random(99);
  std::uniform_real_distribution<float> x(-30.0f, 8.0f), z(-30.0f, 30.0f);
  static const char* const kKinds[4] = {"AttackMelee", "AttackRanged", "Wandering", "FollowScript"};
  for (int i = 0; i < 200; ++i) {
    auto* c = new Character();
    c->Init();
    c->SetPos(Corvane::Vector3(x(random), 0.0f, z(random)));
    Corvane::SetProperty(Corvane::Variant(int32_t(i + 1)), c, "NetworkID");
    // Aware of the targets from anywhere in the crowd, so that the strikers
    // keep their behaviour rather than give it up at once.
    Corvane::SetProperty(Corvane::Variant(100.0f), c, "AwarenessRadius");
    AIController* controller = manager.RegisterCharacter(c);
    const char* kind = mixed ? kKinds[i % 4] : "Kamikaze";
    if (mixed && i % 4 < 2) {
      controller->GetTarget().SetObject(targets[i % 4], AITarget::MODE_ACTOR);
    } else if (!mixed) {
      controller->GetTarget().SetPoint(25.0f, -23.0f, AITarget::MODE_POINT);
    }
    controller->ChangeBehavior(kind, nullptr);
    if (auto* script = dynamic_cast<BehaviorFollowScript*>(controller->GetTopBehavior())) script->SetInstructions(patrol);
    crowd.push_back(c);
  }
  const double median = MedianFrameMs(manager, crowd, 600, worst);
  manager.Uninit();
  for (Character* c : crowd) c->Delete();
  for (Character* t : targets) t->Delete();
  return median;
}

void BM_AIFrame200Behaviours(benchmark::State& state) {
  if (!LoadDemoNavMap()) {
    state.SkipWithError("no demo navigation map");
    return;
  }
  double chase = 0.0, mixed = 0.0, chaseWorst = 0.0, mixedWorst = 0.0;
  for (auto _ : state) {
    chase = RunCrowd(false, &chaseWorst);
    mixed = RunCrowd(true, &mixedWorst);
  }
  CorvaneBench::ForScale(state, "chase_ms", chase, " ms");
  CorvaneBench::ForScale(state, "mixed_ms", mixed, " ms");
  // Striking, shooting, wandering and patrols cost at most twice a plain chase.
  CorvaneBench::AtMost(state, "ratio", chase > 0.0 ? mixed / chase : 0.0, 2.0);
  CorvaneBench::AtMost(state, "mixed_worst_ms", mixedWorst, 8.0, " ms");
  PathFinder::ClearGrid();
}
BENCHMARK(BM_AIFrame200Behaviours)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The characters' property tables, through which the crowds get their
  // network ids and awareness.
  Corvane::ResetTypeRegistry();
  auto* root = new Corvane::Plugins();
  Corvane::RegisterPlugin<Character>(root);
  Corvane::BuildTypeMatrix();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  root->Delete();
  return 0;
}
