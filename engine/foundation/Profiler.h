// The profiler: named scopes on any thread, turned into per-frame statistics
// per thread with a history of the last 600 frames, reported as text.
//
// A scope is opened with CV_PROFILE_SCOPE("Corvane::Scene::Update"). While
// recording is off a scope costs one atomic load and records nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

// Time source of the profiler: a monotonic counter and its rate.
class IProfilerClock {
 public:
  virtual ~IProfilerClock() = default;
  virtual uint64_t Now() = 0;
  virtual uint64_t TicksPerSecond() = 0;
};

// The profiler's on-screen panel: a graph of frame times and the report of
// the frame under the pointer. The GUI (a higher library) makes it through the
// factory it installs; the profiler owns what it gets.
class IProfilerPanel {
 public:
  virtual ~IProfilerPanel() = default;
  // Puts the panel on the GUI screen or takes it off.
  virtual void SetShown(bool shown) = 0;
  virtual bool IsShown() const = 0;
  // One recorded frame's time, milliseconds.
  virtual void AddFrameTime(float ms) = 0;
};

class IProfilerPanelFactory {
 public:
  virtual ~IProfilerPanelFactory() = default;
  // A new hidden panel (owned by the caller), or null.
  virtual IProfilerPanel* CreateProfilerPanel(const char* name) = 0;
};

inline IProfilerPanelFactory* GetProfilerPanelFactory() { return ServiceSlot<IProfilerPanelFactory>::Get(); }
inline void SetProfilerPanelFactory(IProfilerPanelFactory* factory) { ServiceSlot<IProfilerPanelFactory>::Set(factory); }

struct ProfileKey {
  int32_t iSection;
  int32_t iLabel;
  bool operator<(const ProfileKey& o) const {
    return iSection != o.iSection ? iSection < o.iSection : iLabel < o.iLabel;
  }
  bool operator==(const ProfileKey& o) const { return iSection == o.iSection && iLabel == o.iLabel; }
};

struct SectionStats {
  uint64_t uMax = 0;
  uint64_t uMin = ~0ull;
  uint64_t uTotal = 0;
  uint32_t uCount = 0;
};

using SectionStatsMap = std::map<ProfileKey, SectionStats>;

class Profiler : public PluginNode {
  CV_CLASS(Profiler, PluginNode)
  CV_TYPE_NAME("Profiler")
  CV_SINGLETON()

 public:
  static constexpr uint32_t HISTORY_FRAMES = 600;
  static constexpr uint32_t REPORT_LINES = 25;
  static constexpr size_t EVENT_CAPACITY = 1024;
  static constexpr int32_t EVENT_BEGIN = 0;
  static constexpr int32_t EVENT_END = 1;

  struct Event {
    int32_t iSection;
    int32_t iLabel;
    uint64_t uTime;
    int32_t iKind;
  };

  // The recorder of one thread: its events of the current frame, its name
  // table, its statistics and its frame history.
  class Analyzer {
   public:
    virtual ~Analyzer();

    // The name's id in this thread's name table, added when new.
    int32_t GetSectionId(const char* name);
    void BeginSection(int32_t section, int32_t label);
    void EndSection(int32_t section, int32_t label);

    // The text of an id of this thread's table, or null.
    const char* GetName(int32_t id) const;
    uint32_t GetThreadIndex() const { return m_uThreadIndex; }
    // Events of the current frame (the frame's own begin included).
    size_t GetEventCount() const;
    size_t GetEventCapacity() const;
    // The statistics of the frame closed k frames back (k clamped to 599).
    SectionStatsMap GetFrameStats(uint32_t k) const;
    int32_t GetFrameSectionId() const { return m_iFrameSection; }
    int32_t GetAnalyzerLabelId() const { return m_iAnalyzerLabel; }

   private:
    friend class Profiler;
    explicit Analyzer(uint32_t threadIndex);

    int32_t LookupName(const char* name);
    void Append(int32_t section, int32_t label, int32_t kind);
    void BuildStatistics();
    void CloseFrame();
    void DropFrame();

    std::vector<Event> m_aEvents;
    std::vector<SectionStatsMap> m_aHistory;
    int32_t m_iNextSlot = 0;
    SectionStatsMap m_Stats;
    // Begins not yet paired with an end, per key, while statistics are built.
    std::map<ProfileKey, std::vector<uint64_t>> m_OpenBegins;
    int32_t m_iFrameSection = -1;
    int32_t m_iAnalyzerLabel = -1;
    uint32_t m_uThreadIndex = 0;
    std::unordered_map<std::string, int32_t> m_NameIds;
    std::deque<std::string> m_aNames;  // stable texts, indexed by id
  };

  Profiler();
  ~Profiler() override;

  const char* GetClassName() const override { return "ProfilerBase"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  // Control+F9 toggles recording, Control+F11 the panel; then closes
  // (recording, the frame time going to the panel) or drops every analyzer's frame.
  void Update() override;

  // The panel, made when a GUI offers one; null without.
  IProfilerPanel* GetPanel();

  // The frame time of the calling thread's last recorded frame, milliseconds.
  float GetLastFrameTime() const { return m_fLastFrameTime; }

  // Script method "Show" (INT, INT): logs a report.
  Variant* ShowFN(Variant* result, uint32_t argc, Variant* argv);

  static Profiler* Get();

  // The calling thread's analyzer, created on first call.
  static Analyzer* GetThreadAnalyzer();
  // Analyzers made so far (threads that profiled anything).
  static uint32_t GetThreadCount();
  static Analyzer* GetAnalyzer(uint32_t threadIndex);

  static bool IsRecording() { return s_bRecording.load(std::memory_order_relaxed); }
  static void SetRecording(bool recording) { s_bRecording.store(recording, std::memory_order_relaxed); }

  // Closes the current frame of every analyzer into its history.
  static void CloseFrames();
  // Discards the current frame of every analyzer.
  static void DropFrames();

  // One map per thread (thread-table order) for the frame closed k frames
  // before the latest (0 = latest; k above 599 counts as 599); ids are those
  // of the first thread's name table. Counts and totals only.
  static std::vector<SectionStatsMap> CollectFrame(uint32_t k);
  // Per-thread sums of CollectFrame over k = a..b (both clamped to 599).
  static std::vector<SectionStatsMap> CollectRange(uint32_t a, uint32_t b);
  // The text of per-thread maps: per thread with 2 or more sections its
  // heading and its 25 costliest sections, largest total first.
  static std::string FormatReport(const std::vector<SectionStatsMap>& frames);
  static std::string GetReport(uint32_t k);
  // second -1: the sum of the whole history; second == first: that frame;
  // otherwise the sum from second to first frames back. Logged line by line.
  static void PrintReport(int32_t first, int32_t second);

  // The name of an id of the first thread's table (the ids of collected maps).
  static std::string GetSectionName(int32_t id);

  // Null restores the steady performance counter.
  static void SetClock(IProfilerClock* clock);
  static IProfilerClock* GetClock();

  // Forgets every analyzer and switches recording off. No scope may be open
  // on any thread; threads get new analyzers on their next scope.
  static void ResetForTest();

 private:
  void DeletePanel();

  static inline std::atomic<bool> s_bRecording{false};
  IProfilerPanel* m_pPanel = nullptr;
  float m_fLastFrameTime = 0.0f;
};

// Per-thread cache of one scope site's ids.
struct ProfileSite {
  Profiler::Analyzer* pOwner = nullptr;
  int32_t iSection = -1;
  int32_t iLabel = -1;
};

// Opens a section on construction and closes it on destruction (also when
// the scope is left by unwinding). Records nothing while recording is off.
class ProfileScope {
 public:
  ProfileScope(ProfileSite& site, const char* name) {
    if (Profiler::IsRecording()) Open(site, name);
  }
  ~ProfileScope() {
    if (m_pAnalyzer) m_pAnalyzer->EndSection(m_iSection, m_iLabel);
  }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  void Open(ProfileSite& site, const char* name);

  Profiler::Analyzer* m_pAnalyzer = nullptr;
  int32_t m_iSection = -1;
  int32_t m_iLabel = -1;
};

}  // namespace Corvane

#define CV_PROFILE_CONCAT_INNER(a, b) a##b
#define CV_PROFILE_CONCAT(a, b) CV_PROFILE_CONCAT_INNER(a, b)
#define CV_PROFILE_SCOPE(name)                                                                                      \
  static thread_local ::Corvane::ProfileSite CV_PROFILE_CONCAT(cvProfileSite_, __LINE__);                           \
  ::Corvane::ProfileScope CV_PROFILE_CONCAT(cvProfileScope_, __LINE__)(CV_PROFILE_CONCAT(cvProfileSite_, __LINE__), \
                                                                       (name))
