// The console plug-in: prints log lines in their colours and, with input
// enabled, reads lines from standard input and runs them as script text.
// The registration lists create none; the program registers one on "-console".
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class Console : public PluginNode, public ICriticalSection, public ILogSink {
  CV_CLASS(Console, PluginNode)
  CV_TYPE_NAME("Console")
  CV_SINGLETON()

 public:
  Console();
  ~Console() override;

  const char* GetClassName() const override { return "ConsoleBase"; }
  void onCreate() override;
  void Init() override {}
  void Update() override;

  virtual void Open();
  virtual void Close();
  virtual void Execute(const char* text);
  virtual void Print(const char* text, int32_t colour);
  // The log's output while this console lives.
  void Write(int32_t level, const char* text, int32_t colour) override { Print(text, colour); }

  // The process's console, or null when none was created.
  static Console* Get();
  // Enables console input again at the next Update.
  static void AllowInput();

  bool IsOpen() const { return m_bOpen.load(); }
  bool IsInputEnabled() const { return m_bInputEnabled.load(); }
  int32_t GetLineCounter() const { return m_iLineCounter; }
  // Terminal width used for wrapping (80 when unknown); tests may set it.
  void SetWidth(int32_t width) { m_iWidth = width; }

 private:
  void InputThread();
  void ReadInput();

  int32_t m_iLineCounter = 0;
  int32_t m_iWidth = 0;
  std::atomic<bool> m_bOpen{false};
  std::atomic<bool> m_bInputEnabled{false};
  std::mutex m_CloseLock;
  std::condition_variable m_CloseSignal;
  std::thread m_InputThread;
};

}  // namespace Corvane
