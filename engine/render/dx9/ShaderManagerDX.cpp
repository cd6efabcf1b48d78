/*
 * Runs the shader cache through its whole life around the built-in shaders. Loading gives entries
 * to shaders that already exist and parks the rest in m_mWaiting, from where TakeCachedVariant
 * hands them out on demand. NoteCompiled marks the cache as changed, and Update starts a save once
 * compiles have settled; the file's image is built on the calling thread and only the write runs
 * on m_SaveThread. Shut-down stops the compiles, joins that thread and then saves what is left.
 * Where both locks are needed, m_WaitingLock is taken before the manager's own.
 */
#include "engine/render/dx9/ShaderManagerDX.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/foundation/Engine.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Timer.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderCacheDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderTextsDX.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "platform/d3dx/CompilerProcess.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "platform/os/Os.h"
#include "platform/os/Thread.h"
#include "platform/os/UserFolders.h"

namespace Corvane::DX9 {

namespace {

// VertexInput is not declared in this text, so it depends on the common header being put in front.
const char* const kDeclarationShaderText =
    "\nfloat4 main(VertexInput input) : POSITION\n{\n\treturn float4(0,0,0,1);\n}\n";

}  // namespace

void ShaderManagerDX::onCreate() { RegisterPlugin<ShaderDX>(this); }

void ShaderManagerDX::CreateBuiltin(const char* vertexName, const char* pixelName, const std::string& text) {
  // The array index is also the type passed to SetType, so the vertex name has to stay first; both
  // shaders share one source text.
  const char* names[2] = {vertexName, pixelName};
  for (int32_t type = 0; type < 2; ++type) {
    Shader* shader = dynamic_cast<Shader*>(GetOrCreate(names[type], "Shader"));
    if (!shader) continue;
    shader->SetType(type);
    shader->SetSourceText(text.c_str());
  }
}

void ShaderManagerDX::onAllPluginsInit() {
  ShaderManager::onAllPluginsInit();
  // Lifts the stop that an earlier onPreUninit left behind, so that a manager initialised again
  // can compile.
  ShaderDX::StopCompiles(false);
  std::string header, basic, blinn;
  if (!GetBuiltinShaderText(SHADER_TEXT_COMMON, header) || !GetBuiltinShaderText(SHADER_TEXT_BASIC, basic) ||
      !GetBuiltinShaderText(SHADER_TEXT_BLINN, blinn))
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::onAllPluginsInit(0)->ERROR: %s", "%s",
           "The built-in shader texts do not unpack");
  // The header is set before any built-in shader receives its text, and the cache is read last:
  // its entries are matched to shaders by name and checked against their source hash, so the
  // built-in shaders must exist with their source by then.
  ShaderDX::SetCommonHeader(header);
  CreateBuiltin(BASIC_VS, BASIC_PS, basic);
  CreateBuiltin(BLINN_VS, BLINN_PS, blinn);
  if (UsesShaderCache()) LoadShaderCache();
}

void ShaderManagerDX::onPreUninit() {
  // Queued compiles end unrun and running ones finish before any shader can be
  // deleted (the job workers outlive the resources); the cache keeps what they built.
  ShaderDX::StopCompiles(true);
  if (!ShaderDX::WaitForOutstandingWork(STOP_WAIT_MS))
    CV_LOG(LOG_WARNING, "Corvane::DX9::ShaderManagerDX::onPreUninit(0)->Warning: %s",
           "%i shader compiles still outstanding", ShaderDX::GetOutstandingWork());
  // A save under way lands; one is made here only for what compiled since.
  FinishBackgroundSave();
  if (UsesShaderCache() && WritesShaderCache()) SaveShaderCache();
  ShaderManager::onPreUninit();
}


// "-noshadercache": neither read nor written (runs that must leave the cache alone).
bool ShaderManagerDX::UsesShaderCache() {
  // The switch is searched for as plain text anywhere in the line, and a null command line leaves
  // the cache in use.
  const char* line = GetCommandLine();
  return !line || !std::strstr(line, "-noshadercache");
}

// "-readonlyshadercache": read, never written (runs sharing one cache, an
// installation's cache kept as it was made).
bool ShaderManagerDX::WritesShaderCache() {
  const char* line = GetCommandLine();
  return !line || !std::strstr(line, "-readonlyshadercache");
}

std::string ShaderManagerDX::GetCacheFilePath() {
  const std::string folder = Platform::GetUserFolder(Platform::USER_FOLDER_CACHE);
  // The file name is appended without a separator, so the folder text has to end in one. An empty
  // folder stays empty, which callers take as having no cache.
  return folder.empty() ? folder : folder + CACHE_FILE;
}

namespace {

// Whether a permutation was compiled since the start or the last save, and
// whether the cache file was read whole.
std::atomic<bool> s_bCompiledSinceSave{false};
// A successful write sets this too, since the file then matches what is in memory.
std::atomic<bool> s_bFileRead{false};
// When the last permutation compiled (Timer::NowSeconds).
std::atomic<double> s_fLastCompileAt{0.0};

// The whole cache file; empty when there is none.
std::vector<uint8_t> ReadCacheFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (path.empty()) return bytes;
  // Opening at the end makes tellg return the file's size; the seek below goes back to the start
  // for the read.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return bytes;
  const std::streamoff size = in.tellg();
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  in.seekg(0);
  // A short read yields an empty vector, so callers see a missing file rather than half of one.
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) bytes.clear();
  return bytes;
}

}  // namespace

void ShaderManagerDX::Update() {
  ShaderManager::Update();
  // When the flag is down, a thread that is still joinable has finished its write, so the join
  // does not hold up the frame. If the thread is joinable after this line, a save is still under
  // way and no second one may start.
  if (m_bSaving.load() == false) FinishBackgroundSave();
  if (!UsesShaderCache() || !WritesShaderCache() || m_SaveThread.joinable()) return;
  // The compiles have settled: none for a while, none outstanding, no scene loading.
  if (!s_bCompiledSinceSave.load() || ShaderDX::GetOutstandingWork() > 0) return;
  if (Plugins* root = Plugins::Get(); root && root->GetScenesLoading() > 0) return;
  // With a last compile at 10.0 s, a frame at 11.2 s returns here and one at 11.5 s goes on to
  // save, as 1.5 is no longer below SETTLE_SECONDS.
  if (Timer::NowSeconds() - s_fLastCompileAt.load() < SETTLE_SECONDS) return;
  StartBackgroundSave();
}

void ShaderManagerDX::ReloadShaders() {
  // Waits with the largest timeout there is, so that jobs still working from the present texts are
  // out of the way before everything reloads.
  ShaderDX::WaitForOutstandingWork(UINT32_MAX);
  ReloadAll();
}

void ShaderManagerDX::EnsureDeclarationShader() {
  ShaderManager* manager = ShaderManager::Get();
  if (!manager) return;
  if (Shader* shader = dynamic_cast<Shader*>(manager->GetOrCreate("dummyVS", "Shader"))) {
    shader->SetType(Shader::TYPE_VERTEX);
    shader->SetSourceText(kDeclarationShaderText);
  }
}

uint64_t ShaderManagerDX::GetDriverIdentity() {
  RendererDX* renderer = RendererDX::Current();
  const std::string identity = renderer ? renderer->GetAdapterIdentity() : std::string();
  // The identity text is reduced to 64 bits with the cache's own checksum, the form in which
  // entries carry it.
  return ShaderCacheChecksum(reinterpret_cast<const uint8_t*>(identity.data()), identity.size());
}

std::shared_ptr<const Platform::D3DX::PreparedShader> ShaderManagerDX::RestoreEntry(ShaderDX* shader,
                                                                                   const ShaderCacheEntry& entry,
                                                                                   uint64_t driverIdentity) {
  // Damage is tested first, because the versions and hashes of a damaged entry mean nothing. Each
  // path that returns null raises exactly one counter, m_iRejected or m_iStale, and
  // TakeCachedVariant relies on that to tell the cases apart.
  if (!entry.bIntact) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::LoadShaderCache(0)->ERROR: %s",
           "Shader cache entry of %s refused: %s", entry.sShader.c_str(), "damaged (checksum)");
    ++m_iRejected;
    return nullptr;
  }
  // Current: of the same compiler, driver and source.
  uint64_t sourceHash = 0;
  // A shader that cannot give its source hash counts as stale too, since the entry cannot be shown
  // to match.
  if (entry.uCompilerVersion != Platform::D3DX::GetCompilerVersion() || entry.uDriverIdentity != driverIdentity ||
      !shader->GetSourceHash(sourceHash) || sourceHash != entry.uSourceHash) {
    ++m_iStale;  // compiled again when it is needed
    return nullptr;
  }
  // The file's bytes need not be aligned for words.
  std::vector<uint32_t> words(entry.uCodeSize / 4);
  std::memcpy(words.data(), entry.pCode, entry.uCodeSize);
  std::shared_ptr<const Platform::D3DX::PreparedShader> prepared;
  const int32_t stage =
      shader->GetType() == Shader::TYPE_VERTEX ? Platform::D3DX::STAGE_VERTEX : Platform::D3DX::STAGE_PIXEL;
  const int32_t model = stage == Platform::D3DX::STAGE_VERTEX ? 0 : 4;  // SPIR-V execution models
  // Doubles as the result: it stays null when both checks pass and otherwise holds the reason for
  // the log.
  const char* refusal = nullptr;
  if (!Platform::D3DX::RestorePreparedShader(words.data(), words.size(), entry.pTranslation, entry.uTranslationSize,
                                             prepared))
    refusal = "no translation";
  else if (prepared->Translation().stage != stage || ShaderCodeStage(words.data(), words.size()) != model)
    refusal = "code of another stage";
  if (!refusal) return prepared;
  CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::LoadShaderCache(0)->ERROR: %s",
         "Shader cache entry of %s refused: %s", entry.sShader.c_str(), refusal);
  ++m_iRejected;
  return nullptr;
}

void ShaderManagerDX::ForgetWaitingEntries() {
  // Entries and bytes are dropped under one lock because the entries hold pointers into the bytes.
  std::lock_guard<std::mutex> hold(m_WaitingLock);
  m_mWaiting.clear();
  m_aCacheBytes.clear();
}

void ShaderManagerDX::LoadShaderCache() {
  ForgetWaitingEntries();
  m_iLoaded = m_iStale = m_iRejected = 0;
  Renderer* renderer = Renderer::Get();
  std::vector<uint8_t> file = ReadCacheFile(GetCacheFilePath());
  std::vector<ShaderCacheEntry> entries;
  std::string error;
  const uint32_t rendererId = renderer ? renderer->GetRendererId() : 0;
  s_bFileRead.store(false);
  if (!file.empty() && !ParseShaderCache(file.data(), file.size(), rendererId, entries, error)) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::LoadShaderCache(0)->ERROR: %s", "Shader cache %s ignored: %s",
           CACHE_FILE, error.c_str());
    // A file that does not parse counts as a single rejection, however many entries it held. A
    // missing file takes the other branch and is no error.
    ++m_iRejected;
  } else {
    s_bFileRead.store(!file.empty());
  }
  const uint64_t driverIdentity = GetDriverIdentity();
  // BuildCacheFile takes these two locks in the same order; swapping them in one place could
  // deadlock the two.
  std::lock_guard<std::mutex> waitingHold(m_WaitingLock);
  ScopedLock hold(*this);
  for (const ShaderCacheEntry& entry : entries) {
    ShaderDX* shader = dynamic_cast<ShaderDX*>(Find(entry.sShader.c_str()));
    if (!shader || shader->IsDeleted()) {
      // Made later (a material's shader): taken when the permutation is first asked for.
      m_mWaiting[entry.sShader].push_back(entry);
      continue;
    }
    std::shared_ptr<const Platform::D3DX::PreparedShader> prepared = RestoreEntry(shader, entry, driverIdentity);
    if (prepared &&
        shader->LoadVariant(entry.slot, entry.key, std::move(prepared), entry.uCompilerVersion, entry.uSourceHash))
      ++m_iLoaded;
  }
  hold.Release();
  // The entries point into the file's bytes; moving the vector keeps them where they are.
  if (!m_mWaiting.empty()) m_aCacheBytes = std::move(file);
  if (m_iStale > 0)
    CV_LOG(LOG_INFO, "Info: %s", "%i cached shaders are out of date and compile again", m_iStale);
  CV_LOG(LOG_INFO, "Info: %s", "Loaded %i precompiled shaders", m_iLoaded);
}

bool ShaderManagerDX::TakeCachedVariant(ShaderDX* shader, const ShaderVariantSlot& slot, const ShaderKey& key,
                                        std::shared_ptr<const Platform::D3DX::PreparedShader>& code,
                                        uint32_t& compilerVersion, uint64_t& sourceHash) {
  std::lock_guard<std::mutex> hold(m_WaitingLock);
  if (m_mWaiting.empty() || !shader) return false;
  auto found = m_mWaiting.find(shader->GetName().ToStdString());
  if (found == m_mWaiting.end()) return false;
  std::vector<ShaderCacheEntry>& waiting = found->second;
  for (size_t i = 0; i < waiting.size(); ++i) {
    if (!(waiting[i].slot == slot) || !(waiting[i].key == key)) continue;
    // Copied, because the erase below would invalidate a reference. Its pointers remain good, as
    // they lead into m_aCacheBytes and not into the vector.
    const ShaderCacheEntry entry = waiting[i];
    // Removed before it is checked, so an entry that turns out stale or refused is neither tried
    // again nor carried into the next file by BuildCacheFile.
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    // RestoreEntry logs refusals but not stale entries, which LoadShaderCache sums up in one line.
    // Comparing the counter before and after shows whether this entry was stale and needs its own
    // message.
    const int32_t stale = m_iStale;
    code = RestoreEntry(shader, entry, GetDriverIdentity());
    if (m_iStale != stale)
      CV_LOG(LOG_INFO, "Info: %s", "Cached shader %s is out of date and compiles again", entry.sShader.c_str());
    if (!code) return false;
    compilerVersion = entry.uCompilerVersion;
    sourceHash = entry.uSourceHash;
    ++m_iLoaded;
    return true;
  }
  return false;
}

void ShaderManagerDX::NoteCompiled() {
  // The time is stored before the flag. In the other order Update could see the flag together with
  // an old time and start saving at once.
  s_fLastCompileAt.store(Timer::NowSeconds());
  s_bCompiledSinceSave.store(true);
}

void ShaderManagerDX::SaveShaderCache() {
  ShaderDX::WaitForOutstandingWork(SAVE_WAIT_MS);
  // Nothing compiled since the file was read or written: it holds what a save
  // would write, and the shut-down need not wait for the disk.
  if (!s_bCompiledSinceSave.exchange(false) && s_bFileRead.load()) {
    // Nothing is written here, yet GetSavedCount should cover what the file holds: with 40 loaded
    // and 0 saved it becomes 40.
    m_iSaved = std::max(m_iSaved, m_iLoaded);
    return;
  }
  std::shared_ptr<ByteBuffer> out = BuildCacheFile();
  if (out) WriteCacheFile(*out, m_iSaved);
}

void ShaderManagerDX::StartBackgroundSave() {
  // Taken now, on the main thread, while no compile runs; the disk's part
  // (the write and its flush) goes on beside the frames.
  s_bCompiledSinceSave.store(false);
  std::shared_ptr<ByteBuffer> out = BuildCacheFile();
  if (!out) return;
  // Raised before the thread starts. Raised afterwards, it could overwrite the thread's own reset
  // and stay up, and Update would then never join the thread or start another save.
  m_bSaving.store(true);
  // The thread gets its own copy of the count, as a later BuildCacheFile resets m_iSaved. The
  // captured shared pointer keeps the buffer alive until the write is over.
  const int32_t count = m_iSaved;
  m_SaveThread = Platform::StartThread("shader cache", [this, out, count] {
    WriteCacheFile(*out, count);
    m_bSaving.store(false);
  });
}

void ShaderManagerDX::FinishBackgroundSave() {
  // Does nothing when no thread was started or it was joined already, so it can be called
  // repeatedly.
  if (m_SaveThread.joinable()) m_SaveThread.join();
}

std::shared_ptr<ByteBuffer> ShaderManagerDX::BuildCacheFile() {
  Renderer* renderer = Renderer::Get();
  const std::string path = GetCacheFilePath();
  if (path.empty()) return nullptr;
  auto file = std::make_shared<ByteBuffer>();
  ByteBuffer& out = *file;
  WriteShaderCacheHeader(out, renderer ? renderer->GetRendererId() : 0);
  const uint64_t driverIdentity = GetDriverIdentity();
  m_iSaved = 0;
  std::lock_guard<std::mutex> waitingHold(m_WaitingLock);
  // The file's entries no permutation asked for yet stay in the file (those
  // that would load: intact, of this compiler and driver).
  auto appendWaiting = [&](const std::string& name, const ShaderVariantSlot& slot, ByteBuffer& table) {
    const auto found = m_mWaiting.find(name);
    if (found == m_mWaiting.end()) return 0u;
    uint32_t count = 0;
    for (const ShaderCacheEntry& entry : found->second) {
      // The source hash cannot be compared here, because the shader may not exist yet;
      // RestoreEntry does that when the entry is taken.
      if (!(entry.slot == slot) || !entry.bIntact || entry.uCompilerVersion != Platform::D3DX::GetCompilerVersion() ||
          entry.uDriverIdentity != driverIdentity)
        continue;
      AppendShaderCachePermutation(table, entry, entry.pCode, entry.uCodeSize,
                                   std::string(reinterpret_cast<const char*>(entry.pTranslation), entry.uTranslationSize));
      ++count;
    }
    return count;
  };
  auto appendRecord = [&](const std::string& name, ShaderDX* shader) {
    ByteBuffer payload;
    // Walks 4 models by 3 qualities, 12 slots in all. A slot with nothing to save adds nothing to
    // the payload.
    for (uint8_t model = 0; model <= 3; ++model) {
      for (uint8_t quality = 0; quality <= 2; ++quality) {
        const ShaderVariantSlot slot{model, quality};
        ByteBuffer table;
        const uint32_t count =
            (shader ? shader->SaveVariants(slot, table, driverIdentity) : 0) + appendWaiting(name, slot, table);
        if (count == 0) continue;
        m_iSaved += static_cast<int32_t>(count);
        // Each slot is stored as its packed 16-bit number, a 32-bit byte size and then the table.
        // The table is built in a buffer of its own because its size has to come first.
        payload.AppendValue<uint16_t>(slot.Packed());
        payload.AppendValue<uint32_t>(table.GetSize());
        payload.Append(table.GetData(), table.GetSize());
      }
    }
    if (payload.GetSize() > 0 && !name.empty() && name.size() <= SHADER_CACHE_MAX_NAME)
      WriteShaderCacheRecord(out, name, payload);
  };
  // Keeps each name to one record: a second resource of the same name is passed over, and the last
  // loop adds waiting names only where no live shader has covered them.
  std::set<std::string> written;
  ScopedLock hold(*this);
  for (Resource* resource : m_aResources) {
    ShaderDX* shader = dynamic_cast<ShaderDX*>(resource);
    if (!shader || shader->IsDeleted()) continue;
    const std::string name = shader->GetName().ToStdString();
    if (!written.insert(name).second) continue;
    appendRecord(name, shader);
  }
  // The resource list is done with; the loop below reads only m_mWaiting, which the other lock
  // still guards.
  hold.Release();
  for (const auto& [name, entries] : m_mWaiting)
    if (!written.count(name)) appendRecord(name, nullptr);
  return file;
}

// Runs on the save thread or directly from SaveShaderCache, which is why the count comes as a
// parameter.
void ShaderManagerDX::WriteCacheFile(const ByteBuffer& out, int32_t count) {
  const std::string path = GetCacheFilePath();
  const std::string folder = Platform::GetUserFolder(Platform::USER_FOLDER_CACHE);
  if (path.empty() || !Platform::MakeUserFolder(folder) ||
      !FileSystem::WriteAtomically(path, out.GetData(), out.GetSize())) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::SaveShaderCache(0)->ERROR: %s", "Cannot write %s: %s",
           path.c_str(), std::strerror(errno));
    // Marks the cache as changed again, so that a later save retries what did not reach the disk.
    s_bCompiledSinceSave.store(true);
    return;
  }
  s_bFileRead.store(true);
  // Logged only when the file grew beyond what was loaded: 43 saved after 40 loaded is reported,
  // 40 after 40 is not.
  if (count > m_iLoaded) CV_LOG(LOG_INFO, "Info: %s", "Saved %i precompiled shaders", count);
}

}  // namespace Corvane::DX9
