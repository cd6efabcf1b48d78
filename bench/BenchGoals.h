// A benchmark's figures with their goals: each figure goes out as a counter
// with a counter "<name>_goal" beside it (the goal's bound), and the run ends
// with one line per figure: its median over the repetitions, the goal and
// whether it is met. A figure shown for scale only says so instead.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "BenchClock.h"

namespace CorvaneBench {

enum class GoalKind { AT_MOST, AT_LEAST, NONE };

struct GoalLine {
  GoalKind kind = GoalKind::NONE;
  double goal = 0.0;
  const char* unit = "";
  std::vector<double> values;
};

class Goals {
 public:
  static Goals& Get() {
    static Goals goals;
    // Registered after the object is made, so the summary prints before it goes.
    static const bool printAtExit = std::atexit([] { Get().Print(); }) == 0;
    (void)printAtExit;
    return goals;
  }

  void Note(const std::string& name, double value, GoalKind kind, double goal, const char* unit) {
    std::lock_guard<std::mutex> hold(m_Lock);
    GoalLine& line = m_Lines[name];
    if (line.values.empty()) m_aOrder.push_back(name);
    line.kind = kind;
    line.goal = goal;
    line.unit = unit;
    line.values.push_back(value);
  }

  // The summary; printed once, at exit.
  void Print() {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_aOrder.empty() || m_bPrinted) return;
    m_bPrinted = true;
    std::printf("\nFigures against their goals (medians over the repetitions of this run):\n");
    bool allMet = true;
    for (const std::string& name : m_aOrder) {
      const GoalLine& line = m_Lines[name];
      const double value = Median(line.values);
      if (line.kind == GoalKind::NONE) {
        std::printf("  %-28s %10.3f%s  (no goal: shown for scale)\n", name.c_str(), value, line.unit);
        continue;
      }
      const bool met = line.kind == GoalKind::AT_MOST ? value <= line.goal : value >= line.goal;
      allMet = allMet && met;
      std::printf("  %-28s %10.3f%s  (goal %s %.4g%s: %s)\n", name.c_str(), value, line.unit,
                  line.kind == GoalKind::AT_MOST ? "<=" : ">=", line.goal, line.unit, met ? "met" : "NOT met");
    }
    std::printf("  %s\n", allMet ? "all goals met" : "goals NOT all met");
    std::fflush(stdout);
  }

 private:
  std::mutex m_Lock;
  std::map<std::string, GoalLine> m_Lines;
  std::vector<std::string> m_aOrder;
  bool m_bPrinted = false;
};

// The figure as the counter name and its bound as "<name>_goal" beside it.
// Where two benchmarks of a program name a figure alike, a group tells their
// summary lines apart ("<group> <name>").
inline std::string SummaryName(const std::string& name, const char* group) {
  return group && *group ? std::string(group) + " " + name : name;
}

inline void AtMost(benchmark::State& state, const std::string& name, double value, double goal,
                   const char* unit = "", const char* group = nullptr) {
  state.counters[name] = value;
  state.counters[name + "_goal"] = goal;
  Goals::Get().Note(SummaryName(name, group), value, GoalKind::AT_MOST, goal, unit);
}

inline void AtLeast(benchmark::State& state, const std::string& name, double value, double goal,
                    const char* unit = "", const char* group = nullptr) {
  state.counters[name] = value;
  state.counters[name + "_goal"] = goal;
  Goals::Get().Note(SummaryName(name, group), value, GoalKind::AT_LEAST, goal, unit);
}

// A figure shown for scale beside the others (a reference's own time, a count).
inline void ForScale(benchmark::State& state, const std::string& name, double value, const char* unit = "",
                     const char* group = nullptr) {
  state.counters[name] = value;
  Goals::Get().Note(SummaryName(name, group), value, GoalKind::NONE, 0.0, unit);
}

}  // namespace CorvaneBench
