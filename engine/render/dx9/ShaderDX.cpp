/*
 * Turns shader source into Direct3D 9 device shaders, one per permutation key and variant slot. A
 * look-up that misses puts an unfinished placeholder in the slot's table, then either takes
 * prepared code from the cache or compiles the text with a macro list made from the key. Prepared
 * code travels in a builder notify, whose result comes back through StoreBuilt; failures end in
 * FailEntry and interrupted compiles in ForgetPlaceholder. The tables and source texts are shared
 * between threads under the manager's lock, while process-wide atomics count outstanding work and
 * carry the stop flag. Waiting for work has to happen without that lock, because jobs and builds
 * need it to finish.
 */
#include "engine/render/dx9/ShaderDX.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Timer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderCompileMode.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderCacheDX.h"
#include "engine/render/dx9/ShaderJobsDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/d3dx/CompilerProcess.h"
#include "platform/os/Os.h"

namespace Corvane::DX9 {

using namespace Platform::D3D9;

namespace {

// Counts work of all shaders together, so a wait in one shader also waits for the others.
std::atomic<int32_t> s_iOutstanding{0};
std::atomic<bool> s_bCompilesStopped{false};
// Read and reset by one exchange, so a draw counted on another thread at that moment goes into
// this total or the next, and is never lost.
std::atomic<uint32_t> s_uDrawsWaiting{0};
// Copied into a source text when that text is set or loaded; changing it later does not alter
// texts already held.
std::string s_sCommonHeader;
// Shaders without a manager (tests) share this lock.
ICriticalSection s_FallbackLock;

// The define names of a compile, per thread, so concurrent compiles never share them.
thread_local char t_aDefineScratch[SHADER_DEFINE_SLOTS][SHADER_DEFINE_SLOT_BYTES];

constexpr size_t MESSAGE_CUT = 2048;

// Each byte is XORed in before the multiply, so order matters, and the product wraps at 64 bits.
// Passing an earlier result as the third argument continues that hash over more data; with size 0
// the result is that argument unchanged.
uint64_t HashBytes(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
  return hash;
}

// Answers false when there is no renderer or no caps yet, so hardware shadow maps are assumed
// until a device says otherwise.
bool DeviceLacksHardwareShadowMaps() {
  Renderer* renderer = Renderer::Get();
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  return caps && !caps->HardwareShadowMaps;
}

// The shadow-map byte is mixed in because Compile adds _NO_HW_SHADOWMAPS by the same test: one
// text gives different code on the two kinds of device, and their hashes must differ.
uint64_t TextHash(const std::string& text) {
  const uint8_t shadows = DeviceLacksHardwareShadowMaps() ? 1 : 0;
  return HashBytes(&shadows, 1, HashBytes(text.data(), text.size()));
}

// The line and the message of the compiler's first error (or warning).
void FindMessage(const std::string& messages, bool failed, int& line, std::string& found) {
  // With "memory(12,5): error X3000: syntax error" and failed set, line becomes 12 and found
  // starts at "error X3000". If no position or keyword is found, line stays 0 and the whole
  // message is kept.
  line = 0;
  found = messages;
  size_t at = messages.find("memory");
  if (at != std::string::npos) {
    const size_t paren = messages.find('(', at);
    if (paren != std::string::npos) std::sscanf(messages.c_str() + paren, "(%i,", &line);
    const size_t word = messages.find(failed ? "error" : "warning", at);
    if (word != std::string::npos) found = messages.substr(word);
  }
  // Cut first, then trimmed, so a line break left at the end by the cut goes too.
  if (found.size() > MESSAGE_CUT) found.resize(MESSAGE_CUT);
  while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
}

}  // namespace

// ---------------------------------------------------------------- ShaderVariant

void ShaderVariant::ReleaseObjects() {
  // The pointers are cleared after the release, so calling this again on the same variant releases
  // nothing twice.
  if (pVertexShader) pVertexShader->Release();
  if (pPixelShader) pPixelShader->Release();
  pVertexShader = nullptr;
  pPixelShader = nullptr;
}

// ---------------------------------------------------------------- process-wide

uint32_t ShaderDX::TakeDrawsWaitingForShaders() { return s_uDrawsWaiting.exchange(0); }
int32_t ShaderDX::GetOutstandingWork() { return s_iOutstanding.load(); }
void ShaderDX::AddOutstandingWork(int32_t delta) { s_iOutstanding.fetch_add(delta); }
void ShaderDX::StopCompiles(bool stop) {
  // The flag goes up before the running compiles are cancelled, so jobs that start in between
  // already see it. With false, both are lifted again.
  s_bCompilesStopped.store(stop);
  // Running compiles end too: a helper's compile on a busy machine takes seconds.
  Platform::D3DX::CancelIsolatedCompiles(stop);
}
bool ShaderDX::CompilesStopped() { return s_bCompilesStopped.load(); }

bool ShaderDX::WaitForOutstandingWork(uint32_t ms) {
  const Timer timer;
  // Widened before the multiplication: in 32 bits, anything above about 4.29 million ms would
  // wrap. With ms at 0 the loop body never runs and the call only tests the counter.
  const int64_t limitUs = static_cast<int64_t>(ms) * 1000;
  while (s_iOutstanding.load() > 0 && timer.QueryElapsed() < limitUs) {
    // Queued builds are part of the count and run on this thread, so sleeping alone would never
    // bring it to zero.
    if (Renderer* renderer = Renderer::Get()) {
      // Stopped, builds ahead of need are not made: they would hold up the end
      // (held or not), and only their code is of use, to the cache.
      if (CompilesStopped())
        for (INotify* notify : renderer->TakeBackgroundNotifies(
                 [](const INotify* n) { return dynamic_cast<const IShaderBuilderDX*>(n) != nullptr; }))
          static_cast<IShaderBuilderDX*>(notify)->Shelve();
      renderer->ExecuteNotifies(false);
    }
    // Checked again so that the last finished build does not cost another sleep.
    if (s_iOutstanding.load() > 0) Platform::Sleep(1);
  }
  return s_iOutstanding.load() == 0;
}
void ShaderDX::SetCommonHeader(const std::string& text) { s_sCommonHeader = text; }
const std::string& ShaderDX::GetCommonHeader() { return s_sCommonHeader; }

// ---------------------------------------------------------------- ShaderDX

ShaderDX::~ShaderDX() {
  // A shader deleted while loaded must not stay on the renderer's device-resource list.
  if (Renderer* renderer = Renderer::Get()) renderer->RemoveResource(this);
  // Only device objects left behind are a leak: a placeholder whose compile the
  // shut-down stopped (an abandoned load's, say) holds none.
  bool any = false;
  for (VariantTable& table : m_aTables) {
    for (auto& [key, variant] : table) {
      any = any || variant.pVertexShader || variant.pPixelShader;
      variant.ReleaseObjects();
    }
    table.clear();
  }
  if (any)
    CV_LOG(LOG_WARNING, "Corvane::DX9::ShaderDX::~ShaderDX(52)->Warning: %s", "Shader leak detected (%s)",
           GetName().c_str());
}

// The manager is itself the lock, so all its shaders share one: holding it for long in one shader
// holds up look-ups in the others.
ICriticalSection& ShaderDX::GetLock() { return m_pManager ? *m_pManager : s_FallbackLock; }

// An explicit slot wins, then the manager's default. Without a manager the device's effective
// model is used, capped at 3, with quality 2: model 5 gives 3, and no caps gives 0, which Compile
// turns down.
ShaderVariantSlot ShaderDX::ResolveSlot(const ShaderVariantSlot* slot) const {
  if (slot) return *slot;
  if (ShaderManager* manager = ShaderManager::Get()) return manager->DefaultVariantSlot();
  ShaderVariantSlot fallback;
  Renderer* renderer = Renderer::Get();
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  const uint8_t model = caps ? caps->GetEffectiveShaderModel() : 0;
  fallback.shaderModel = model > 3 ? 3 : model;
  fallback.quality = 2;
  return fallback;
}

// Pixel shaders are stored under the reduced key, so every look-up by a caller's key must pass
// through here first. RequestVariant hands its converted key to GetVariant, which converts it
// again, so converting twice must give the same key as converting once.
ShaderKey ShaderDX::StageKey(const ShaderKey& key) const {
  return m_iType == TYPE_PIXEL ? key.ForPixelShader() : key;
}

ShaderDX::VariantTable* ShaderDX::GetVariantTable(const ShaderVariantSlot& slot) {
  const uint32_t index = slot.TableIndex();
  return slot.IsValid() && index < TABLES ? &m_aTables[index] : nullptr;
}

size_t ShaderDX::GetVariantCount() {
  ScopedSharedLock hold(GetLock());
  size_t count = 0;
  for (const VariantTable& table : m_aTables) count += table.size();
  return count;
}

void ShaderDX::Load() {
  // Without a loader (tools, tests) the shader loads at once.
  if (ResourceLoader::Get()) {
    Shader::Load();
    return;
  }
  SetIdleTime(0.0f);
  // Only an unloaded shader starts loading; repeated calls just reset the idle time. The state
  // changes before onLoad runs, and goes back to LS_NONE on failure so that a later use can try
  // again.
  if (GetLoadingState() != LS_NONE) return;
  ExchangeState(LS_LOADING);
  if (!onLoad()) ExchangeState(LS_NONE);
}

bool ShaderDX::onLoad() {
  // Being on the renderer's list is what brings OnDeviceDestroyed, and with it the release of the
  // device objects, to this shader.
  if (Renderer* renderer = Renderer::Get()) renderer->AddResource(this);
  return Shader::onLoad();
}

void ShaderDX::onUnload() {
  if (Renderer* renderer = Renderer::Get()) renderer->RemoveResource(this);
  Refresh();
  SetIdleTime(0.0f);
  Shader::onUnload();
}

bool ShaderDX::onDelete() {
  bool any = false;
  {
    // The lock covers only the check. It must be free again before ReleaseVariants, which waits
    // for work that needs it.
    ScopedLock hold(GetLock());
    for (const VariantTable& table : m_aTables) any = any || !table.empty();
  }
  // (Unloaded, as a loaded one is first, it has nothing to wait for.)
  if (any) ReleaseVariants();
  return Shader::onDelete();
}

void ShaderDX::Uninit() {
  ReleaseVariants();
  m_bInitialised = false;
}

void ShaderDX::SetSourceText(const char* text) {
  // A shader with a file ignores text given directly. Null text just clears what was held, after
  // which a compile has no source and fails its entry.
  if (!m_File.IsEmpty()) return;
  ScopedLock hold(GetLock());
  ClearSourceText();
  if (!text) return;
  m_sSourceText = s_sCommonHeader + text;
  m_bHasSourceText = true;
}

void ShaderDX::Refresh() {
  // Only text read from a file is dropped, since it can be read again; text given directly would
  // be lost.
  if (!m_File.IsEmpty() && m_bHasSourceText) {
    ScopedLock hold(GetLock());
    // With compiles pending the whole refresh is refused, not just the text, so the present text
    // and the variants made from it stay together.
    if (m_iPendingCompiles.load() != 0) {
      CV_LOG(LOG_ERROR, "ERROR: %s", "%s", "File is beign used, cannot refresh it now");
      return;
    }
    ClearSourceText();
  }
  ReleaseVariants();
  if (ShaderManager* manager = ShaderManager::Get()) {
    const std::string path = "shaders/" + m_File.ToStdString() + ".cgfx";
    manager->CloseSourceFile(path.c_str());
  }
}

bool ShaderDX::Bind(const ShaderKey& key, const char* const* defineNames) {
  // Nothing is looked up or compiled here. The renderer gets the shader and the defines only;
  // vertex elements and pass flags join the key at the draw, in GetDrawVariant.
  const ShaderKey stageKey = StageKey(key);
  if (GetLoadingState() == LS_NONE) Load();
  SetIdleTime(0.0f);
  if (RendererDX* renderer = RendererDX::Current())
    renderer->SetShader(m_iType, this, stageKey.defines, defineNames);
  return true;
}

bool ShaderDX::RequestVariant(const ShaderKey& key, const char* const* defineNames, const ShaderVariantSlot* slot) {
  const ShaderKey stageKey = StageKey(key);
  const ShaderVariantSlot resolved = ResolveSlot(slot);
  {
    ScopedSharedLock hold(GetLock());
    VariantTable* table = GetVariantTable(resolved);
    // An entry that is still compiling or has failed also counts as present, so true means this
    // call found it missing. Another thread may insert it after the lock is dropped; GetVariant
    // copes with that, and the result is still true.
    if (!table || table->count(stageKey)) return false;
  }
  GetVariant(stageKey, defineNames, &resolved, true);
  return true;
}

bool ShaderDX::IsVariantReady(const ShaderKey& key, const ShaderVariantSlot* slot) {
  const ShaderKey stageKey = StageKey(key);
  const ShaderVariantSlot resolved = ResolveSlot(slot);
  ScopedSharedLock hold(GetLock());
  VariantTable* table = GetVariantTable(resolved);
  const auto it = table ? table->find(stageKey) : VariantTable::iterator();
  // The table is tested before the iterator is compared, as without a table the iterator belongs
  // to none. A failed permutation is finished but has no object, so it is never reported ready.
  if (!table || it == table->end() || !it->second.finished) return false;
  return m_iType == TYPE_VERTEX ? it->second.pVertexShader != nullptr : it->second.pPixelShader != nullptr;
}

IUnknown* ShaderDX::GetDrawVariant(int32_t stage, uint16_t elements, uint16_t passFlags, uint64_t defines,
                                   const char* const* defineNames) {
  // A stage other than the shader's own gets null without starting a compile or counting a waiting
  // draw.
  if (stage != m_iType) return nullptr;
  ShaderKey key;
  key.vertexElements = elements;
  key.passFlags = passFlags;
  key.defines = defines;
  const VariantState state = GetVariant(key, defineNames, nullptr);
  // A failed permutation is finished without an object: that draw never waits.
  if (!state.bFinished) s_uDrawsWaiting.fetch_add(1);
  return state.bFinished ? state.pObject : nullptr;
}

// Looks up twice: first under the shared lock, which is enough for a permutation already present,
// then with an insert under the exclusive lock. The thread whose insert succeeds is the one that
// starts the work, so a permutation is not compiled twice at the same time.
ShaderDX::VariantState ShaderDX::GetVariant(const ShaderKey& requested, const char* const* defineNames,
                                            const ShaderVariantSlot* slotArgument, bool background) {
  const ShaderKey key = StageKey(requested);
  const ShaderVariantSlot slot = ResolveSlot(slotArgument);
  if (GetLoadingState() == LS_NONE) Load();
  SetIdleTime(0.0f);
  VariantState state;
  bool waiting = false;  // unfinished work in the background
  // Copies the result out while the lock is held, because the entry may be changed or erased as
  // soon as it is released.
  auto read = [&](const ShaderVariant& variant) {
    state.bPresent = true;
    state.bFinished = variant.finished != 0;
    state.pObject = m_iType == TYPE_VERTEX ? static_cast<IUnknown*>(variant.pVertexShader)
                                           : static_cast<IUnknown*>(variant.pPixelShader);
    waiting = !variant.finished && variant.background;
  };
  {
    ScopedSharedLock hold(GetLock());
    VariantTable* table = GetVariantTable(slot);
    if (!table) return state;
    auto it = table->find(key);
    if (it != table->end()) read(it->second);
  }
  if (state.bPresent) {
    // Called after the shared lock has ended, since Promote takes the same lock exclusively.
    if (waiting && !background) Promote(slot, key);
    return state;
  }
  {
    ScopedLock hold(GetLock());
    VariantTable* table = GetVariantTable(slot);
    auto inserted = table->emplace(key, ShaderVariant());
    if (!inserted.second) {  // another thread was first
      read(inserted.first->second);
      // Released by hand for the same reason: Promote locks again.
      hold.Release();
      if (waiting && !background) Promote(slot, key);
      return state;
    }
    inserted.first->second.background = background ? 1 : 0;
  }
  // Held by the cache file from before this shader was made: built without a compile.
  if (auto* cache = dynamic_cast<ShaderManagerDX*>(ShaderManager::Get())) {
    std::shared_ptr<const Platform::D3DX::PreparedShader> code;
    uint32_t compilerVersion = 0;
    uint64_t sourceHash = 0;
    if (cache->TakeCachedVariant(this, slot, key, code, compilerVersion, sourceHash)) {
      IShaderBuilderDX* builder = new IShaderBuilderDX(this, key, slot, std::move(code), compilerVersion, sourceHash);
      Renderer* renderer = Renderer::Get();
      if (renderer && !ShaderCompilesAtOnce()) {
        renderer->QueueNotify(builder, background);
        // The entry exists but its object is made when the notify runs, so the caller gets present
        // and unfinished.
        state.bPresent = true;
        return state;
      }
      // Without a renderer queue, or with compiles at once, the build runs on this thread, and the
      // entry is read again to return its result.
      builder->Notify(0);
      ScopedSharedLock hold(GetLock());
      VariantTable* table = GetVariantTable(slot);
      auto it = table->find(key);
      if (it != table->end()) read(it->second);
      return state;
    }
  }
  if (ShaderManager* manager = ShaderManager::Get(); manager && manager->IsCompilerLogging())
    CV_LOG(LOG_INFO, "Info: %s", "Compiling shader %s (%i, %i)", GetName().c_str(),
           static_cast<int32_t>(key.defines & 0xFFFFFFFFu), static_cast<int32_t>(key.defines >> 32));
  IShaderCompilerDX* job = new IShaderCompilerDX(this, key, defineNames, slot);
  JobManager* jobs = JobManager::Get();
  // A queued job is left to the job manager and not touched here again; only a job run on this
  // thread is deleted here.
  if (jobs && !jobs->IsShutDown() && !ShaderCompilesAtOnce()) {
    jobs->AddJob(job, background);
  } else {
    job->Run();
    delete job;
  }
  // Read again because a job run at once may already have finished the entry. It may also have
  // removed it, when compiles were stopped, and then the state stays not present.
  ScopedSharedLock hold(GetLock());
  VariantTable* table = GetVariantTable(slot);
  auto it = table->find(key);
  if (it != table->end()) read(it->second);
  return state;
}

bool ShaderDX::IsBackground(const ShaderVariantSlot& slot, const ShaderKey& key) {
  ScopedSharedLock hold(GetLock());
  VariantTable* table = GetVariantTable(slot);
  auto it = table ? table->find(key) : VariantTable::iterator();
  return table && it != table->end() && it->second.background;
}

void ShaderDX::Promote(const ShaderVariantSlot& slot, const ShaderKey& key) {
  {
    ScopedLock hold(GetLock());
    VariantTable* table = GetVariantTable(slot);
    auto it = table ? table->find(key) : VariantTable::iterator();
    // Only the call that finds the flag set goes on, so later draws wanting the same permutation
    // do not search the queues again.
    if (!table || it == table->end() || !it->second.background) return;
    // Cleared first: a compile ending meanwhile queues its build with the others.
    it->second.background = 0;
  }
  // The work waits either as a compile job or as a build notify, so the job queue is searched
  // first and the notify queue if nothing matched. A compile already running is in neither; it
  // sees the cleared flag when it queues its build.
  if (JobManager* jobs = JobManager::Get())
    if (jobs->Promote([&](const IThreadJob* job) {
          auto* compile = dynamic_cast<const IShaderCompilerDX*>(job);
          return compile && compile->Makes(this, slot, key);
        }))
      return;
  if (Renderer* renderer = Renderer::Get())
    renderer->PromoteNotify([&](const INotify* notify) {
      auto* build = dynamic_cast<const IShaderBuilderDX*>(notify);
      return build && build->Makes(this, slot, key);
    });
}

// Leaves the entry finished without an object, so later draws skip it at once and do not compile
// it again until the table is emptied. The entry is created if it was missing.
void ShaderDX::FailEntry(const ShaderVariantSlot& slot, const ShaderKey& key) {
  ScopedLock hold(GetLock());
  VariantTable* table = GetVariantTable(slot);
  if (!table) return;
  ShaderVariant& variant = (*table)[key];
  variant.ReleaseObjects();
  variant.code.Release();
  variant.pPrepared.reset();
  variant.finished = 1;
}

void ShaderDX::ForgetPlaceholder(const ShaderVariantSlot& slot, const ShaderKey& key) {
  ScopedLock hold(GetLock());
  VariantTable* table = GetVariantTable(slot);
  if (!table) return;
  auto it = table->find(key);
  // A finished entry is kept, so a stored result cannot be lost here. With the placeholder gone,
  // the next look-up starts the work afresh.
  if (it != table->end() && !it->second.finished) table->erase(it);
}

// Takes over the device objects of the variant passed in; when the slot has no table they are
// released, as nobody else would do it.
void ShaderDX::StoreBuilt(const ShaderVariantSlot& slot, const ShaderKey& key, ShaderVariant&& variant) {
  ScopedLock hold(GetLock());
  VariantTable* table = GetVariantTable(slot);
  if (!table) {
    variant.ReleaseObjects();
    return;
  }
  ShaderVariant& entry = (*table)[key];
  // Objects of an earlier build are released before the assignment overwrites their pointers.
  entry.ReleaseObjects();
  entry = std::move(variant);
  entry.finished = 1;
  // Moving a raw pointer only copies it, so the source is cleared to leave the table entry as the
  // one holder.
  variant.pVertexShader = nullptr;
  variant.pPixelShader = nullptr;
}

bool ShaderDX::LoadSourceFileLocked() {
  // Text once loaded serves all later compiles until it is cleared, so the file is read once for
  // many permutations.
  if (m_bHasSourceText) return true;
  if (m_File.IsEmpty()) return false;
  const std::string path = "shaders/" + m_File.ToStdString() + ".cgfx";
  FileSystem* files = FileSystem::Get();
  File* file = files ? files->Open(path.c_str(), 0) : nullptr;
  // An empty file counts as missing. The file object is given back on this path as well as after a
  // successful read.
  if (!file || file->GetDataSize() == 0) {
    if (file) file->Delete();
    return false;
  }
  m_sSourceText = s_sCommonHeader;
  m_sSourceText.append(reinterpret_cast<const char*>(file->GetData()), file->GetDataSize());
  m_bHasSourceText = true;
  file->Delete();
  return true;
}

bool ShaderDX::GetSourceHash(uint64_t& hash) {
  ScopedLock hold(GetLock());
  if (!LoadSourceFileLocked()) return false;
  // Must be computed just as Compile does for the code it builds, over the header and source
  // together, or cached code would never match.
  hash = TextHash(m_sSourceText);
  return true;
}

// Every failure goes through FailEntry so that the placeholder ends up finished; the exception is
// a compile cut short, whose placeholder is removed so it can be tried again.
bool ShaderDX::Compile(const ShaderKey& key, const char* const* defineNames, const ShaderVariantSlot& slot) {
  const RendererDX::CompileFunction compile = RendererDX::GetShaderCompiler();
  if (!compile) {
    CV_LOG(LOG_FATAL_ERROR, "Corvane::DX9::ShaderDX::Compile(319)->FATAL ERROR: %s", "%s",
           "d3dx9_38.dll not found");
    FailEntry(slot, key);
    return false;
  }
  bool noSource = false;
  {
    ScopedSharedLock hold(GetLock());  // another compile may be reading the file in
    noSource = !m_bHasSourceText && m_File.IsEmpty();
  }
  if (slot.shaderModel == 0 || noSource) {
    FailEntry(slot, key);
    return false;
  }
  CV_LOG(LOG_DEBUG, "Debug: %s", "Compiling %s shader: %s (%i)", m_iType != 0 ? "pixel" : "vertex",
         GetName().c_str(), static_cast<int32_t>(key.defines & 0xFFFFFFFFu));

  // The macro list: fixed defines, the stage, then "_" + each name of the key.
  std::vector<std::string> defines;
  // Names and values are stored alternately, and the macro loop below relies on these pairs.
  auto define = [&](const std::string& name, const char* value) {
    defines.push_back(name);
    defines.push_back(value);
  };
  define("_PC", "1");
  define("_D3D", "1");
  define(slot.shaderModel == 2 ? "_SM2" : "_SM3", "1");
  // Model 2 is always _LQ, whatever its quality; otherwise 0 is _LQ, 1 is _MQ and the rest _HQ. So
  // model 3 with quality 1 defines _SM3 and _MQ, and model 2 with quality 2 defines _SM2 and _LQ.
  define(slot.shaderModel == 2 ? "_LQ" : (slot.quality == 0 ? "_LQ" : (slot.quality == 1 ? "_MQ" : "_HQ")), "1");
  if (DeviceLacksHardwareShadowMaps()) define("_NO_HW_SHADOWMAPS", "1");
  define("_DX9", "1");
  define("INDICES", "BLENDINDICES");
  define("WEIGHTS", "BLENDWEIGHT");
  if (m_iType == TYPE_VERTEX) define("_VERTEX_SHADER", "1");
  if (m_iType == TYPE_PIXEL) define("_PIXEL_SHADER", "1");
  std::memset(t_aDefineScratch, 0, sizeof(t_aDefineScratch));
  const uint32_t count = BuildDefineList(key, t_aDefineScratch, defineNames);
  for (uint32_t i = 0; i < count; ++i) define(std::string("_") + t_aDefineScratch[i], "1");
  std::vector<Platform::D3DX::ShaderMacro> macros;
  // Done only once the define list is complete: the macros point into its strings, and a growing
  // vector could move them and leave the pointers dangling.
  for (size_t i = 0; i + 1 < defines.size(); i += 2) macros.push_back({defines[i].c_str(), defines[i + 1].c_str()});
  // The pair of nulls ends the list, as the D3DX compiler expects.
  macros.push_back({nullptr, nullptr});

  std::string text;
  // Messages name the source file, or the shader when its text was given directly.
  std::string source;
  {
    // Exclusive, because the file may be read in here. The text is copied out so the slow compile
    // runs without the lock and is not affected if the shader's text is cleared meanwhile.
    ScopedLock hold(GetLock());
    source = m_File.IsEmpty() ? GetName().ToStdString() : "shaders/" + m_File.ToStdString() + ".cgfx";
    if (!LoadSourceFileLocked()) {
      CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderDX::Compile(435)->ERROR: %s", "Shader not found %s", source.c_str());
      m_sSourceText.clear();
    } else {
      text = m_sSourceText;
    }
  }
  if (text.empty()) {
    FailEntry(slot, key);
    return false;
  }

  char profile[16];
  // A vertex shader in a model 3 slot gives "vs_3_0", a pixel shader in a model 2 slot "ps_2_0".
  std::snprintf(profile, sizeof(profile), "%s_%i_0", m_iType == TYPE_VERTEX ? "vs" : "ps", int(slot.shaderModel));
  std::vector<uint32_t> code;
  std::string messages;
  const bool ok = compile(text.c_str(), text.size(), macros.data(), "main", profile, code, messages);
  // Tested only after a failure: a compile that succeeded despite the stop is still used.
  if (!ok && (CompilesStopped() || Platform::D3DX::IsolatedCompilesCancelled())) {
    // Cut short by the shut-down or a quit signal: not the shader's fault; a
    // later request compiles it again.
    ForgetPlaceholder(slot, key);
    return false;
  }
  if (!messages.empty()) {
    int line = 0;
    std::string found;
    FindMessage(messages, !ok, line, found);
    if (!ok)
      CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderDX::Compile(489)->ERROR: %s", "'%s'(%i): %s", source.c_str(), line,
             found.c_str());
    else
      CV_LOG(LOG_WARNING, "Corvane::DX9::ShaderDX::Compile(491)->Warning: %s", "'%s'(%i): %s", source.c_str(), line,
             found.c_str());
  }
  // Success without any code is treated as a failure too, after its messages have been logged.
  if (!ok || code.empty()) {
    FailEntry(slot, key);
    return false;
  }
  // Checked and translated here, off the main thread, as cached code is when it is loaded.
  std::shared_ptr<const Platform::D3DX::PreparedShader> prepared;
  std::string refused;
  if (!Platform::D3DX::PrepareShader(code.data(), code.size(), prepared, refused)) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderDX::Compile(0)->ERROR: %s", "'%s': compiled code refused: %s",
           source.c_str(), refused.c_str());
    FailEntry(slot, key);
    return false;
  }
  ShaderManagerDX::NoteCompiled();
  // The hash is taken from the copy that was compiled, so it describes this code even if the
  // shader's own text has changed since.
  IShaderBuilderDX* builder = new IShaderBuilderDX(this, key, slot, std::move(prepared),
                                                   Platform::D3DX::GetCompilerVersion(), TextHash(text));
  Renderer* renderer = Renderer::Get();
  if (renderer && !ShaderCompilesAtOnce()) {
    // The flag is read now, not when the job began, so a permutation promoted during its compile
    // has its build queued ahead.
    renderer->QueueNotify(builder, IsBackground(slot, key));
  } else {
    // Built here: at once on the main thread, or without a renderer (no device: no object).
    builder->Notify(0);
  }
  return true;
}

void ShaderDX::ReleaseVariants() {
  // A notify that can never run (no renderer) must not hang the program.
  if (!WaitForOutstandingWork(RELEASE_WAIT_MS))
    CV_LOG(LOG_WARNING, "Corvane::DX9::ShaderDX::ReleaseVariants(0)->Warning: %s",
           "%i shader compiles still outstanding", s_iOutstanding.load());
  // Taken only after the wait, since builds store their results under this lock.
  ScopedLock hold(GetLock());
  for (VariantTable& table : m_aTables) {
    for (auto it = table.begin(); it != table.end();) {
      // A placeholder whose compile still runs stays, so its result has a place.
      if (!it->second.finished) {
        ++it;
        continue;
      }
      it->second.ReleaseObjects();
      it = table.erase(it);
    }
  }
}

uint32_t ShaderDX::SaveVariants(const ShaderVariantSlot& slot, ByteBuffer& out, uint64_t driverIdentity) {
  // A slot out of range saves nothing and returns 0.
  VariantTable* table = GetVariantTable(slot);
  if (!table) return 0;
  uint32_t saved = 0;
  for (const auto& [key, variant] : *table) {
    // Only finished, checked code is worth keeping: a missing entry compiles when needed.
    if (!variant.finished || !variant.pPrepared || variant.pPrepared->Code().empty()) continue;
    ShaderCacheEntry entry;
    entry.key = key;
    entry.uCompilerVersion = variant.uCompilerVersion;
    entry.uSourceHash = variant.uSourceHash;
    entry.uDriverIdentity = driverIdentity;
    // Code, key, compiler version and source hash are written together, so a later run can tell
    // whether the entry still fits.
    AppendShaderCachePermutation(out, entry, *variant.pPrepared);
    ++saved;
  }
  return saved;
}

bool ShaderDX::LoadVariant(const ShaderVariantSlot& slot, const ShaderKey& key,
                           std::shared_ptr<const Platform::D3DX::PreparedShader> code, uint32_t compilerVersion,
                           uint64_t sourceHash) {
  VariantTable* table = GetVariantTable(slot);
  // Null code is refused before a placeholder is made, as no build would ever finish it. A key
  // already present keeps its entry, so cached code does not replace a compile that is running or
  // done.
  if (!table || !code || table->count(key)) return false;
  // Built ahead of need: behind the work of what is drawn now.
  (*table)[key] = ShaderVariant();
  (*table)[key].background = 1;
  IShaderBuilderDX* builder = new IShaderBuilderDX(this, key, slot, std::move(code), compilerVersion, sourceHash);
  if (Renderer* renderer = Renderer::Get())
    renderer->QueueNotify(builder, true);
  else
    builder->Notify(0);
  return true;
}

}  // namespace Corvane::DX9
