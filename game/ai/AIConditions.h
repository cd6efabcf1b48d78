// The named tests that end behaviours and steer scripts ("TargetIsCloserThan
// 4", "HealthIsLowerThan 50" ...): one table from name to test and argument
// count, filled when the AI manager starts.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class AIController;

struct AICondition {
  using Test = bool (*)(AIController* controller, const float* arguments);
  Test pTest = nullptr;
  int32_t iAdjustment = 0;
  int32_t iArgumentCount = 0;
  float afArguments[5] = {};

  bool Call(AIController* controller) const { return pTest && pTest(controller, afArguments); }
};

class AIConditionTable {
 public:
  // The process's table.
  static AIConditionTable& Get();

  void Register(const char* name, AICondition::Test test, int32_t argumentCount);
  void Clear();
  size_t GetCount() const { return m_aRows.size(); }
  // A new record of the named row, or null (empty name, empty table, unknown name).
  std::unique_ptr<AICondition> CreateCondition(const char* name) const;
  // Reads the record's arguments from the text (missing ones 0).
  static void ParseArguments(AICondition* condition, const char* text);

 private:
  std::map<std::string, AICondition> m_aRows;
};

// Fills the table with the 30 conditions.
void RegisterAIConditions(AIConditionTable& table);
