/*
 * Turns condition names into tests on an AIController. A fixed array pairs each name with its test
 * and argument count, and RegisterAIConditions copies it into the process-wide table, which has to
 * happen before CreateCondition can find anything. A caller then gets a record of its own from
 * CreateCondition, fills it through ParseArguments and runs it with Call, as
 * AIController::EvaluateCondition does. The tests keep no state: they only ask the controller
 * about its character, its target and its top behaviour.
 */
#include "game/ai/AIConditions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "game/ai/AIController.h"
#include "game/ai/Behavior.h"
#include "game/characters/Character.h"

namespace {

using C = AIController;

float Stage(C* c) { return float(c->GetCharacterStage()); }
// The flag tells an empty stack from a behaviour that has run for 0 seconds; without it an upper
// limit on the time would pass with nothing running.
float TimeRunning(C* c, bool* any) {
  IBehavior* top = c->GetTopBehavior();
  *any = top != nullptr;
  return top ? top->GetTimeRunning() : 0.0f;
}
bool Distance(C* c, float* d) {
  float d2 = 0.0f;
  if (!c->GetTargetDistanceSq(&d2)) return false;
  *d = std::sqrt(d2);
  return true;
}
// A ring: out of reach of the smaller argument but within the larger, given in either order. With
// 8 and 3 the target must be beyond reach 3 and within reach 8. The reach test allows for body
// sizes, unlike the plain distance in TargetWithinRange.
bool WithinRange(C* c, const float* a) {
  return !c->IsCurrentTargetInReach(std::min(a[0], a[1])) && c->IsCurrentTargetInReach(std::max(a[0], a[1]));
}
// The first argument is the view angle in degrees, the second the reach; a reach of 0 or less
// turns the distance check off.
bool WithinView(C* c, const float* a) {
  if (a[1] > 0.0f && !c->IsCurrentTargetInReach(a[1])) return false;
  return c->IsCurrentTargetInView(a[0]);
}
// An angle of 0 or less leaves the reach as the sole test.
bool WithinReachAndCone(C* c, float reach, float angle) {
  if (!c->IsCurrentTargetInReach(reach)) return false;
  return angle <= 0.0f || c->IsCurrentTargetInView(angle);
}
bool Melee(C* c, const float* a) { return WithinReachAndCone(c, c->GetMeleeReach(), a[0]); }
bool Shooting(C* c, const float* a) { return WithinReachAndCone(c, c->GetShootRange(), a[0]); }
bool TimeAbove(C* c, const float* a) {
  bool any;
  const float t = TimeRunning(c, &any);
  return any && t >= a[0];
}

struct Row {
  const char* name;
  AICondition::Test test;
  int32_t arguments;
};

// The "Not" rows are plain negations of their partners, so they also pass when there is no target
// at all.
const Row kRows[] = {
    {"True", [](C*, const float*) { return true; }, 0},
    {"Done", [](C* c, const float*) { return c->GetTopBehavior() && c->GetTopBehavior()->IsFinished(); }, 0},
    {"StageIs", [](C* c, const float* a) { return Stage(c) == a[0]; }, 1},
    {"StageIsNot", [](C* c, const float* a) { return Stage(c) != a[0]; }, 1},
    {"StageIsHigherThan", [](C* c, const float* a) { return Stage(c) > a[0]; }, 1},
    {"StageIsLowerThan", [](C* c, const float* a) { return Stage(c) < a[0]; }, 1},
    {"StageIsHigherEqThan", [](C* c, const float* a) { return Stage(c) >= a[0]; }, 1},
    {"StageIsLowerEqThan", [](C* c, const float* a) { return Stage(c) <= a[0]; }, 1},
    {"HealthIs", [](C* c, const float* a) { return c->GetHealthPercent() == a[0]; }, 1},
    {"HealthIsHigherThan", [](C* c, const float* a) { return c->GetHealthPercent() > a[0]; }, 1},
    {"HealthIsLowerThan", [](C* c, const float* a) { return c->GetHealthPercent() < a[0]; }, 1},
    {"HealthIsHigherEqThan", [](C* c, const float* a) { return c->GetHealthPercent() >= a[0]; }, 1},
    {"HealthIsLowerEqThan", [](C* c, const float* a) { return c->GetHealthPercent() <= a[0]; }, 1},
    {"HealthIsWithinRange",
     [](C* c, const float* a) {
       // The two arguments are fractions, while the other health rows take percent: 0.25 and 0.5
       // accept a health of 25 to 50 percent.
       const float f = c->GetHealthPercent() / 100.0f;
       return std::min(a[0], a[1]) <= f && f <= std::max(a[0], a[1]);
     },
     2},
    {"TargetWithinRange",
     [](C* c, const float* a) {
       float d2 = 0.0f;
       if (!c->GetTargetDistanceSq(&d2)) return false;
       // Comparing squares saves the root: 3 and 8 accept squared distances from 9 to 64, both
       // ends included.
       const float lo = std::min(a[0], a[1]), hi = std::max(a[0], a[1]);
       return lo * lo <= d2 && d2 <= hi * hi;
     },
     2},
    {"TargetIsFurtherThan", [](C* c, const float* a) { float d; return Distance(c, &d) && d > a[0]; }, 1},
    {"TargetIsCloserThan", [](C* c, const float* a) { float d; return Distance(c, &d) && d < a[0]; }, 1},
    {"TargetIsDeadOrGone", [](C* c, const float*) { return c->IsTargetDeadOrGone(); }, 0},
    {"TargetIsWithinRange", [](C* c, const float* a) { return WithinRange(c, a); }, 2},
    {"TargetIsWithinViewRange", [](C* c, const float* a) { return WithinView(c, a); }, 2},
    {"TargetIsWithinMeleeRange", [](C* c, const float* a) { return Melee(c, a); }, 1},
    {"TargetIsWithinShootingRange", [](C* c, const float* a) { return Shooting(c, a); }, 1},
    {"TargetIsNotWithinRange", [](C* c, const float* a) { return !WithinRange(c, a); }, 2},
    {"TargetIsNotWithinViewRange", [](C* c, const float* a) { return !WithinView(c, a); }, 2},
    {"TargetIsNotWithinMeleeRange", [](C* c, const float* a) { return !Melee(c, a); }, 1},
    {"TargetIsNotWithinShootingRange", [](C* c, const float* a) { return !Shooting(c, a); }, 1},
    {"TimeRunningIsHigherThan", [](C* c, const float* a) { return TimeAbove(c, a); }, 1},
    {"TimeRunningIsLowerThan",
     [](C* c, const float* a) {
       bool any;
       const float t = TimeRunning(c, &any);
       return any && t <= a[0];
     },
     1},
    {"TimeRunningIs",
     [](C* c, const float* a) {
       bool any;
       const float t = TimeRunning(c, &any);
       return any && std::min(a[0], a[1]) <= t && t <= std::max(a[0], a[1]);
     },
     2},
    {"Time", [](C* c, const float* a) { return TimeAbove(c, a); }, 1},
};

}  // namespace

AIConditionTable& AIConditionTable::Get() {
  static AIConditionTable table;
  return table;
}

void AIConditionTable::Register(const char* name, AICondition::Test test, int32_t argumentCount) {
  AICondition row;
  row.pTest = test;
  row.iAdjustment = 0;
  // ParseArguments writes this many entries into afArguments, which holds five, so a larger count
  // must not get in.
  row.iArgumentCount = std::clamp(argumentCount, 0, 5);
  // Registering a name again replaces its earlier row.
  m_aRows[name] = row;
}

void AIConditionTable::Clear() { m_aRows.clear(); }

std::unique_ptr<AICondition> AIConditionTable::CreateCondition(const char* name) const {
  if (!name || !*name || m_aRows.empty()) return nullptr;
  auto row = m_aRows.find(name);
  if (row == m_aRows.end()) return nullptr;
  // The arguments of the new record start at 0, and filling them in leaves the table's row
  // untouched.
  auto condition = std::make_unique<AICondition>();
  condition->pTest = row->second.pTest;
  condition->iAdjustment = row->second.iAdjustment;
  condition->iArgumentCount = row->second.iArgumentCount;
  return condition;
}

void AIConditionTable::ParseArguments(AICondition* condition, const char* text) {
  if (!condition) return;
  const std::vector<std::string> tokens = SplitParams(text);
  // The record's count decides, not the text: for two arguments "4" gives 4 and 0, and further
  // tokens are ignored. Text that is no number reads as 0.
  for (int32_t i = 0; i < condition->iArgumentCount; ++i)
    condition->afArguments[i] = i < int32_t(tokens.size()) ? float(std::atof(tokens[i].c_str())) : 0.0f;
}

void RegisterAIConditions(AIConditionTable& table) {
  for (const Row& row : kRows) table.Register(row.name, row.test, row.arguments);
}
