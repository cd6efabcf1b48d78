/*
 * Records timed begin and end events per thread and turns them into per-frame section statistics.
 * A scope finds its thread's analyzer and appends events to it; once per frame Update closes the
 * frame of every analyzer into a ring of past frames, or drops it while recording is off. Reports
 * read those rings, translate each thread's ids to the first thread's name table and format the
 * sums as text. One process-wide lock guards the analyzers, and it must be re-entrant, because
 * locked methods call each other.
 */
#include "engine/foundation/Profiler.h"

#include <algorithm>
#include <cstdio>

#include "engine/foundation/InputSources.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "platform/os/Os.h"
#include "platform/window/Window.h"

namespace Corvane {

namespace {

// Signed, so that the ring arithmetic below does not mix signed slots with unsigned sizes.
constexpr int32_t HISTORY = static_cast<int32_t>(Profiler::HISTORY_FRAMES);
constexpr uint32_t LAST_FRAME = Profiler::HISTORY_FRAMES - 1;

class PerformanceCounterClock : public IProfilerClock {
 public:
  uint64_t Now() override { return Platform::QueryPerformanceCounter(); }
  uint64_t TicksPerSecond() override { return Platform::QueryPerformanceFrequency(); }
};

// Process-wide: the thread table and the lock that guards it, the events,
// the histories and the name tables. Never destroyed, as threads may still
// close scopes while the process ends.
struct ProfilerState {
  ICriticalSection lock;
  // The position in the table is the thread index; analyzers are only appended until a reset
  // empties the table.
  std::vector<Profiler::Analyzer*> table;
  // Analyzers forgotten by ResetForTest; kept so that no stale pointer dangles.
  std::vector<Profiler::Analyzer*> retired;
  // Moved on by ResetForTest; a thread whose stored generation differs no longer uses its cached
  // analyzer.
  std::atomic<uint32_t> generation{1};
};

ProfilerState& State() {
  static ProfilerState* state = new ProfilerState();
  return *state;
}

class Hold : public ScopedLock {
 public:
  Hold() : ScopedLock(State().lock) {}
};

PerformanceCounterClock s_DefaultClock;

thread_local Profiler::Analyzer* t_pAnalyzer = nullptr;
thread_local uint32_t t_uGeneration = 0;

uint32_t ClampFrame(uint32_t k) { return k > LAST_FRAME ? LAST_FRAME : k; }

// Adds counts and totals only; the minimum and maximum of the sums keep their initial values and
// must not be read.
void AddCounts(SectionStatsMap& into, const SectionStatsMap& from) {
  for (const auto& [key, stats] : from) {
    SectionStats& sum = into[key];
    sum.uCount += stats.uCount;
    sum.uTotal += stats.uTotal;
  }
}

}  // namespace

// ---------------------------------------------------------------- Analyzer

Profiler::Analyzer::Analyzer(uint32_t threadIndex) : m_uThreadIndex(threadIndex) {
  m_aEvents.reserve(EVENT_CAPACITY);
  m_aHistory.resize(HISTORY_FRAMES);
  // The first names added, so they get ids 0 and 1 in each analyzer. The begin event appended
  // below gives the first CloseFrame something to pair with.
  m_iFrameSection = LookupName("Frame");
  m_iAnalyzerLabel = LookupName("ANALYZER");
  Append(m_iFrameSection, m_iAnalyzerLabel, EVENT_BEGIN);
}

Profiler::Analyzer::~Analyzer() = default;

// Needs the lock held by the caller. Ids are positions in m_aNames and names are not removed, so
// an id stays valid for the analyzer's life. A null name counts as the empty one.
int32_t Profiler::Analyzer::LookupName(const char* name) {
  const char* text = name ? name : "";
  auto it = m_NameIds.find(text);
  if (it != m_NameIds.end()) return it->second;
  m_aNames.emplace_back(text);
  const int32_t id = static_cast<int32_t>(m_aNames.size()) - 1;
  m_NameIds.emplace(m_aNames.back(), id);
  return id;
}

int32_t Profiler::Analyzer::GetSectionId(const char* name) {
  // The collector adds names to the first thread's table, so tables are
  // touched under the lock; a site looks its names up once per thread.
  Hold hold;
  return LookupName(name);
}

// The pointer outlives the hold: a deque that grows at its end does not move its strings.
const char* Profiler::Analyzer::GetName(int32_t id) const {
  Hold hold;
  if (id < 0 || static_cast<size_t>(id) >= m_aNames.size()) return nullptr;
  return m_aNames[static_cast<size_t>(id)].c_str();
}

// Needs the lock held by the caller. The reserved capacity is no limit: a frame with more events
// makes the vector grow.
void Profiler::Analyzer::Append(int32_t section, int32_t label, int32_t kind) {
  IProfilerClock* clock = GetClock();
  m_aEvents.push_back(Event{section, label, clock->Now(), kind});
}

void Profiler::Analyzer::BeginSection(int32_t section, int32_t label) {
  Hold hold;
  Append(section, label, EVENT_BEGIN);
}

void Profiler::Analyzer::EndSection(int32_t section, int32_t label) {
  Hold hold;
  Append(section, label, EVENT_END);
}

size_t Profiler::Analyzer::GetEventCount() const {
  Hold hold;
  return m_aEvents.size();
}

size_t Profiler::Analyzer::GetEventCapacity() const {
  Hold hold;
  return m_aEvents.capacity();
}

SectionStatsMap Profiler::Analyzer::GetFrameStats(uint32_t k) const {
  Hold hold;
  const int32_t back = static_cast<int32_t>(ClampFrame(k));
  // m_iNextSlot is the slot to be written next, so the latest frame lies one before it. With next
  // slot 0, k = 0 gives (0 + 600 - 0 - 1) % 600 = 599 and k = 599 gives 0, the oldest. Adding
  // HISTORY keeps the value from going negative. Slots not yet written hold empty maps.
  return m_aHistory[static_cast<size_t>((m_iNextSlot + HISTORY - back - 1) % HISTORY)];
}

void Profiler::Analyzer::BuildStatistics() {
  m_Stats.clear();
  // Begins left open by the previous frame are dropped, but the vectors stay in the map and keep
  // their storage for reuse.
  for (auto& [key, begins] : m_OpenBegins) begins.clear();
  // Each end closes the latest begin of its key that is still open, so
  // scopes nested in a scope of the same name pair up as they were opened.
  for (const Event& e : m_aEvents) {
    const ProfileKey key{e.iSection, e.iLabel};
    if (e.iKind == EVENT_BEGIN) {
      m_OpenBegins[key].push_back(e.uTime);
      continue;
    }
    auto open = m_OpenBegins.find(key);
    // A scope that spans a frame change counts in neither frame: its begin went with the earlier
    // events, and its end finds no open begin here.
    if (open == m_OpenBegins.end() || open->second.empty()) continue;
    const uint64_t begin = open->second.back();
    open->second.pop_back();
    if (begin == 0) continue;
    // Nested scopes of one key each add their full time: begins at 100 and 120 with ends at 150
    // and 200 give 30 and 100, so count 2 and total 130. The clock must not run backwards, as the
    // difference is unsigned.
    const uint64_t duration = e.uTime - begin;
    SectionStats& stats = m_Stats[key];
    ++stats.uCount;
    stats.uTotal += duration;
    stats.uMin = std::min(stats.uMin, duration);
    stats.uMax = std::max(stats.uMax, duration);
  }
  m_aEvents.clear();
}

void Profiler::Analyzer::CloseFrame() {
  // The end must be appended before the statistics are built, or the frame section itself would be
  // missing from them.
  Append(m_iFrameSection, m_iAnalyzerLabel, EVENT_END);
  BuildStatistics();
  m_aHistory[static_cast<size_t>(m_iNextSlot)] = m_Stats;
  m_iNextSlot = (m_iNextSlot + 1) % HISTORY;
  // Stamped after the statistics are built, so the time spent on them falls into neither frame.
  Append(m_iFrameSection, m_iAnalyzerLabel, EVENT_BEGIN);
}

void Profiler::Analyzer::DropFrame() {
  m_aEvents.clear();
  m_aEvents.reserve(EVENT_CAPACITY);
  // A fresh begin on each drop makes the first recorded frame start at the latest drop and not at
  // some distant time.
  Append(m_iFrameSection, m_iAnalyzerLabel, EVENT_BEGIN);
}

// ---------------------------------------------------------------- scopes

void ProfileScope::Open(ProfileSite& site, const char* name) {
  Profiler::Analyzer* analyzer = Profiler::GetThreadAnalyzer();
  // Ids are positions in one analyzer's name table, so they are looked up again when a reset has
  // given the thread a new analyzer.
  if (site.pOwner != analyzer) {
    site.pOwner = analyzer;
    site.iSection = -1;
    site.iLabel = -1;
  }
  if (site.iSection == -1) site.iSection = analyzer->GetSectionId(name);
  if (site.iLabel == -1) site.iLabel = analyzer->GetSectionId("");
  m_iSection = site.iSection;
  m_iLabel = site.iLabel;
  analyzer->BeginSection(m_iSection, m_iLabel);
  // The destructor tests this pointer and not the recording flag, so an opened scope still gets
  // its end when recording is switched off meanwhile.
  m_pAnalyzer = analyzer;
}

// ---------------------------------------------------------------- process-wide

Profiler::Analyzer* Profiler::GetThreadAnalyzer() {
  ProfilerState& state = State();
  // The usual path takes no lock: both cached values belong to this thread, and only the
  // generation is shared.
  if (t_pAnalyzer && t_uGeneration == state.generation.load(std::memory_order_acquire)) return t_pAnalyzer;
  Hold hold;
  // Made under the lock, since the constructor fills the name table and appends an event, and the
  // table size becomes the index.
  Analyzer* analyzer = new Analyzer(static_cast<uint32_t>(state.table.size()));
  state.table.push_back(analyzer);
  t_pAnalyzer = analyzer;
  t_uGeneration = state.generation.load(std::memory_order_relaxed);
  return analyzer;
}

uint32_t Profiler::GetThreadCount() {
  Hold hold;
  return static_cast<uint32_t>(State().table.size());
}

Profiler::Analyzer* Profiler::GetAnalyzer(uint32_t threadIndex) {
  Hold hold;
  const std::vector<Analyzer*>& table = State().table;
  return threadIndex < table.size() ? table[threadIndex] : nullptr;
}

void Profiler::CloseFrames() {
  Hold hold;
  // One hold closes the frame for the whole table, so k frames back means the same frame in each
  // thread's history.
  for (Analyzer* analyzer : State().table) analyzer->CloseFrame();
}

void Profiler::DropFrames() {
  Hold hold;
  for (Analyzer* analyzer : State().table) analyzer->DropFrame();
}

std::vector<SectionStatsMap> Profiler::CollectFrame(uint32_t k) {
  const int32_t back = static_cast<int32_t>(ClampFrame(k));
  Hold hold;
  std::vector<SectionStatsMap> frames;
  const std::vector<Analyzer*>& table = State().table;
  if (table.empty()) return frames;
  Analyzer* first = table[0];
  frames.reserve(table.size());
  for (Analyzer* analyzer : table) {
    const SectionStatsMap& slot =
        analyzer->m_aHistory[static_cast<size_t>((analyzer->m_iNextSlot + HISTORY - back - 1) % HISTORY)];
    SectionStatsMap sums;
    for (const auto& [key, stats] : slot) {
      ProfileKey common = key;
      if (analyzer != first) {
        // The same name can have id 2 in the first thread and 5 in another, so keys are translated
        // by text. A name unknown to the first thread is added to its table, which is why this
        // read needs the lock.
        common.iSection = first->LookupName(analyzer->m_aNames[static_cast<size_t>(key.iSection)].c_str());
        common.iLabel = first->LookupName(analyzer->m_aNames[static_cast<size_t>(key.iLabel)].c_str());
      }
      SectionStats& sum = sums[common];
      sum.uCount += stats.uCount;
      sum.uTotal += stats.uTotal;
    }
    // Pushed even when empty, so that positions in the result stay thread indices.
    frames.push_back(std::move(sums));
  }
  return frames;
}

std::vector<SectionStatsMap> Profiler::CollectRange(uint32_t a, uint32_t b) {
  a = ClampFrame(a);
  b = ClampFrame(b);
  // Swapped after clamping: a = 700 and b = 3 become the range 3 to 599, both ends included.
  if (a > b) std::swap(a, b);
  // One hold over the whole range keeps the thread table from growing midway.
  Hold hold;
  std::vector<SectionStatsMap> sums;
  for (uint32_t k = a; k <= b; ++k) {
    std::vector<SectionStatsMap> frames = CollectFrame(k);
    if (sums.size() < frames.size()) sums.resize(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) AddCounts(sums[i], frames[i]);
  }
  return sums;
}

std::string Profiler::GetSectionName(int32_t id) {
  Hold hold;
  const std::vector<Analyzer*>& table = State().table;
  if (table.empty() || id < 0 || static_cast<size_t>(id) >= table[0]->m_aNames.size()) return std::string();
  return table[0]->m_aNames[static_cast<size_t>(id)];
}

std::string Profiler::FormatReport(const std::vector<SectionStatsMap>& frames) {
  const uint64_t ticksPerSecond = GetClock()->TicksPerSecond();
  std::string report;
  char line[1024];
  for (size_t i = 0; i < frames.size(); ++i) {
    const SectionStatsMap& frame = frames[i];
    // A thread with its frame section only has nothing to show.
    if (frame.size() < 2) continue;
    std::vector<std::pair<ProfileKey, SectionStats>> entries(frame.begin(), frame.end());
    // A map is ordered by key, so its entries are copied out to be sorted by total; equal totals
    // keep key order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.second.uTotal > b.second.uTotal; });
    if (entries.size() > REPORT_LINES) entries.resize(REPORT_LINES);
    std::snprintf(line, sizeof(line), "--- Thread %i ---\n", static_cast<int>(i));
    report += line;
    for (const auto& [key, stats] : entries) {
      // Ticks per second times 0.001 is ticks per millisecond: at 10,000,000 per second, 50,000
      // ticks give 5.00. A rate of zero prints 0.00 instead of dividing by it.
      const double ms =
          ticksPerSecond ? static_cast<double>(stats.uTotal) / (static_cast<double>(ticksPerSecond) * 0.001) : 0.0;
      // Names come from the first thread's table, so the maps must come from CollectFrame or
      // CollectRange and not straight from another thread's GetFrameStats.
      std::snprintf(line, sizeof(line), "-%s: %.2f (%i)\n", GetSectionName(key.iSection).c_str(), ms,
                    static_cast<int>(stats.uCount));
      report += line;
    }
  }
  return report;
}

std::string Profiler::GetReport(uint32_t k) { return FormatReport(CollectFrame(k)); }

void Profiler::PrintReport(int32_t first, int32_t second) {
  std::vector<SectionStatsMap> frames;
  if (second == -1)
    frames = CollectRange(0, LAST_FRAME);
  else if (second == first)
    frames = CollectFrame(static_cast<uint32_t>(second));
  else
    frames = CollectRange(static_cast<uint32_t>(second), static_cast<uint32_t>(first));
  const std::string report = FormatReport(frames);
  size_t start = 0;
  while (start < report.size()) {
    size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    if (end > start) {
      const std::string text = report.substr(start, end - start);
      CV_LOG(LOG_INFO, "Info: %s", "%s", text.c_str());
    }
    start = end + 1;
  }
}

// Stored times are ticks of the clock that was set when they were recorded, but reports divide by
// the current clock's rate.
void Profiler::SetClock(IProfilerClock* clock) { ServiceSlot<IProfilerClock>::Set(clock); }

IProfilerClock* Profiler::GetClock() {
  return ServiceSlot<IProfilerClock>::GetOr(&s_DefaultClock);
}

void Profiler::ResetForTest() {
  Hold hold;
  ProfilerState& state = State();
  // Kept and not deleted, since threads and scope sites may still hold these pointers until they
  // notice the new generation.
  state.retired.insert(state.retired.end(), state.table.begin(), state.table.end());
  state.table.clear();
  state.generation.fetch_add(1, std::memory_order_acq_rel);
  SetRecording(false);
}

// ---------------------------------------------------------------- plug-in

Profiler* Profiler::Get() { return ServiceSlot<Profiler>::Get(); }

Profiler::Profiler() { ServiceSlot<Profiler>::Set(this); }

Profiler::~Profiler() {
  DeletePanel();
  ServiceSlot<Profiler>::Clear(this);
}

IProfilerPanel* Profiler::GetPanel() {
  // Asked again on each call until a factory delivers a panel.
  if (!m_pPanel)
    if (IProfilerPanelFactory* factory = GetProfilerPanelFactory()) m_pPanel = factory->CreateProfilerPanel("Profiler");
  return m_pPanel;
}

void Profiler::DeletePanel() {
  if (!m_pPanel) return;
  // Taken off the GUI screen before it is deleted, so that the screen does not keep showing a
  // panel that is gone.
  m_pPanel->SetShown(false);
  delete m_pPanel;
  m_pPanel = nullptr;
}

void Profiler::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("(INT,INT)", "Show", "VOID", 2, MakeHandler(&Profiler::ShowFN)));
}

void Profiler::Init() {
  ServiceSlot<Profiler>::Set(this);
  PluginNode::Init();
}

void Profiler::onAllPluginsInit() {
  GetPanel();
  SetRecording(false);
}

void Profiler::onPreUninit() {
  SetRecording(false);
  DeletePanel();
}

void Profiler::Update() {
  if (IKeyStateSource* input = FindKeyStateSource()) {
    const uint8_t* keys = input->GetKeyStates();
    if (keys && (keys[Platform::VK_CONTROL] & KEY_HELD) && (keys[Platform::VK_F9] & KEY_PRESSED)) {
      const bool recording = !IsRecording();
      SetRecording(recording);
      CV_LOG(LOG_INFO, "Corvane::Profiler::Update(369)->Info: %s", "Profiler recording %s", recording ? "on" : "off");
    }
    if (keys && (keys[Platform::VK_CONTROL] & KEY_HELD) && (keys[Platform::VK_F11] & KEY_PRESSED))
      if (IProfilerPanel* panel = GetPanel()) panel->SetShown(!panel->IsShown());
  }

  // Fetched before the frames are closed, so that this thread has an analyzer in the table and a
  // closed frame to read below.
  Analyzer* analyzer = GetThreadAnalyzer();
  if (!IsRecording()) {
    // Dropping on every update keeps events from piling up, as scopes opened earlier may still
    // append their ends.
    DropFrames();
    return;
  }
  CloseFrames();
  const SectionStatsMap frame = analyzer->GetFrameStats(0);
  auto it = frame.find(ProfileKey{analyzer->GetFrameSectionId(), analyzer->GetAnalyzerLabelId()});
  const uint64_t ticksPerSecond = GetClock()->TicksPerSecond();
  if (it != frame.end() && ticksPerSecond)
    m_fLastFrameTime =
        static_cast<float>(static_cast<double>(it->second.uTotal) / (static_cast<double>(ticksPerSecond) * 0.001));
  if (m_pPanel) m_pPanel->AddFrameTime(m_fLastFrameTime);
}

Variant* Profiler::ShowFN(Variant* result, uint32_t argc, Variant* argv) {
  const int32_t second = argc >= 1 ? argv[0].ToInt() : -1;
  const int32_t other = argc >= 2 ? argv[1].ToInt() : 0;
  // Compared as unsigned, so -1 ranks highest. No arguments give -1 and 0, hence first = -1 and
  // the whole history; Show(3, 7) gives second 3 and first 7, the sum of frames 3 to 7.
  const int32_t first = static_cast<uint32_t>(second) >= static_cast<uint32_t>(other) ? second : other;
  PrintReport(first, second);
  if (result) result->Clear();
  return result;
}

}  // namespace Corvane
