// The base of every behaviour: its controller, finished flag, factory id, time
// running, name, exit conditions and child behaviours, and the factory that
// makes behaviours by name. Also the readers of behaviour parameter texts.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "game/ai/AIConditions.h"

class AIController;

class IBehavior {
 public:
  IBehavior(AIController* controller, const char* name) : m_pController(controller), m_sName(name) {}
  virtual ~IBehavior();
  IBehavior(const IBehavior&) = delete;
  IBehavior& operator=(const IBehavior&) = delete;

  virtual void Update(float dt) {}
  virtual void OnStart(IBehavior* previous) {}
  virtual void OnEnd() {}
  virtual void OnResume(IBehavior* popped) {}
  virtual void OnSuspend(IBehavior* pushed) {}
  virtual void SetParams(const char* text) {}
  virtual void WriteNetParams(std::vector<float>* values) {}
  virtual void ReadNetParams(const std::vector<float>& values) {}

  // One frame on top of the stack: time, update, exit conditions, children.
  void Run(float dt);
  bool CheckExitConditions();
  void RunChildren(float dt);
  void AddExitCondition(const char* name, const char* arguments);
  IBehavior* AddChildBehavior(const char* name, const char* text);

  AIController* GetController() const { return m_pController; }
  const std::string& GetName() const { return m_sName; }
  int32_t GetId() const { return m_iId; }
  void SetId(int32_t id) { m_iId = id; }
  bool IsFinished() const { return m_iFinished != 0; }
  void Finish() { m_iFinished = -1; }
  float GetTimeRunning() const { return m_fTimeRunning; }
  void SetTimeRunning(float t) { m_fTimeRunning = t; }
  size_t GetExitConditionCount() const { return m_aExitConditions.size(); }
  const std::vector<std::unique_ptr<IBehavior>>& GetChildren() const { return m_aChildren; }

 protected:
  AIController* m_pController;
  int32_t m_iFinished = 0;
  int32_t m_iId = -1;
  float m_fTimeRunning = 0.0f;
  std::string m_sName;
  std::vector<std::unique_ptr<AICondition>> m_aExitConditions;
  std::vector<std::unique_ptr<IBehavior>> m_aChildren;
};

class BehaviorFactory {
 public:
  using Create = IBehavior* (*)(AIController* controller);
  struct Entry {
    std::string sName;
    Create pCreate = nullptr;
  };
  static constexpr int32_t BEHAVIOR_COUNT = 22;

  static BehaviorFactory& Get();
  void Register(int32_t id, const char* name, Create create);
  void Clear();
  // A new behaviour of the name with its id, or null for a name not registered.
  IBehavior* CreateBehavior(const char* name, AIController* controller) const;
  // The factory name of an id, or null.
  const char* NameOf(int32_t id) const;
  int32_t IdOf(const char* name) const;
  size_t GetCount() const { return m_aByName.size(); }

 private:
  std::map<std::string, int32_t> m_aByName;
  std::map<int32_t, Entry> m_aById;
};

// Fills the factory with the 22 behaviours.
void RegisterAIBehaviors(BehaviorFactory& factory);

// One value from the front of a parameter text (up to the first comma); the
// rest after that comma, or the empty text.
const char* TakeIntParam(const char* text, int32_t* value);
const char* TakeFloatParam(const char* text, float* value);
// The grouped splitter: ( ) and ' ' group, commas separate, empty values between commas drop.
std::vector<std::string> SplitParams(const char* text);
