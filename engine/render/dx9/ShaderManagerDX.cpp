#include "engine/render/dx9/ShaderManagerDX.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/Engine.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/ShaderCacheDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderTextsDX.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "platform/d3dx/CompilerProcess.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "platform/os/Os.h"
#include "platform/os/UserFolders.h"

namespace Corvane::DX9 {

namespace {

const char* const kDeclarationShaderText =
    "\nfloat4 main(VertexInput input) : POSITION\n{\n\treturn float4(0,0,0,1);\n}\n";

// Validates and translates cached code on the job workers and the calling
// thread together. The caller returns once every item is done; a worker job
// that starts later finds nothing left and only lets go of its share.
class CachedCodeCheck : public std::enable_shared_from_this<CachedCodeCheck> {
 public:
  struct Item {
    const ShaderCacheEntry* pEntry = nullptr;
    ShaderDX* pShader = nullptr;
    int32_t iStage = 0;
    std::shared_ptr<const Platform::D3DX::PreparedShader> pCode;  // null when refused
    std::string sError;
  };
  std::vector<Item> m_aItems;

  void Run() {
    JobManager* jobs = JobManager::Get();
    const size_t helpers = std::min<size_t>(JobManager::WORKERS, m_aItems.size() / 2);
    for (size_t i = 0; jobs && !jobs->IsShutDown() && i < helpers; ++i) jobs->AddJob(new Job(shared_from_this()));
    Work();
    std::unique_lock<std::mutex> hold(m_Lock);
    m_Done.wait(hold, [this] { return m_uFinished == m_aItems.size(); });
  }

 private:
  class Job : public IThreadJob {
   public:
    explicit Job(std::shared_ptr<CachedCodeCheck> check) : m_pCheck(std::move(check)) {}
    void Run() override { m_pCheck->Work(); }

   private:
    std::shared_ptr<CachedCodeCheck> m_pCheck;
  };

  void Work() {
    std::vector<uint32_t> words;
    for (size_t at; (at = m_uNext.fetch_add(1)) < m_aItems.size();) {
      Item& item = m_aItems[at];
      const ShaderCacheEntry& entry = *item.pEntry;
      words.resize(entry.uCodeSize / 4);  // the file's bytes need not be aligned for words
      std::memcpy(words.data(), entry.pCode, entry.uCodeSize);
      if (!Platform::D3DX::PrepareShader(words.data(), words.size(), item.pCode, item.sError)) {
        item.pCode.reset();
      } else if (item.pCode->Translation().stage != item.iStage) {
        item.pCode.reset();
        item.sError = "code of another stage";
      }
      std::lock_guard<std::mutex> hold(m_Lock);
      if (++m_uFinished == m_aItems.size()) m_Done.notify_all();
    }
  }

  std::atomic<size_t> m_uNext{0};
  std::mutex m_Lock;
  std::condition_variable m_Done;
  size_t m_uFinished = 0;
};

}  // namespace

void ShaderManagerDX::onCreate() { RegisterPlugin<ShaderDX>(this); }

void ShaderManagerDX::CreateBuiltin(const char* vertexName, const char* pixelName, const std::string& text) {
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
  ShaderDX::StopCompiles(false);
  std::string header, basic, blinn;
  if (!GetBuiltinShaderText(SHADER_TEXT_COMMON, header) || !GetBuiltinShaderText(SHADER_TEXT_BASIC, basic) ||
      !GetBuiltinShaderText(SHADER_TEXT_BLINN, blinn))
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::onAllPluginsInit(0)->ERROR: %s", "%s",
           "The built-in shader texts do not unpack");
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
  if (UsesShaderCache()) SaveShaderCache();
  ShaderManager::onPreUninit();
}

// "-noshadercache": neither read nor written (runs that must leave the cache alone).
bool ShaderManagerDX::UsesShaderCache() {
  const char* line = GetCommandLine();
  return !line || !std::strstr(line, "-noshadercache");
}

std::string ShaderManagerDX::GetCacheFilePath() {
  const std::string folder = Platform::GetUserFolder(Platform::USER_FOLDER_CACHE);
  return folder.empty() ? folder : folder + CACHE_FILE;
}

namespace {

// The whole cache file; empty when there is none.
std::vector<uint8_t> ReadCacheFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (path.empty()) return bytes;
  std::ifstream in(path, std::ios::binary);
  if (!in) return bytes;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return bytes;
}

}  // namespace

void ShaderManagerDX::ReloadShaders() {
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

void ShaderManagerDX::LoadShaderCache() {
  m_iLoaded = m_iStale = m_iRejected = 0;
  Renderer* renderer = Renderer::Get();
  const std::vector<uint8_t> file = ReadCacheFile(GetCacheFilePath());
  if (!file.empty()) {
    std::vector<ShaderCacheEntry> entries;
    std::string error;
    const uint32_t rendererId = renderer ? renderer->GetRendererId() : 0;
    if (!ParseShaderCache(file.data(), file.size(), rendererId, entries, error)) {
      CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::LoadShaderCache(0)->ERROR: %s",
             "Shader cache %s ignored: %s", CACHE_FILE, error.c_str());
      ++m_iRejected;
    } else {
      // Which entries are current: the same compiler and the same source.
      const uint32_t compilerVersion = Platform::D3DX::GetCompilerVersion();
      std::map<ShaderDX*, std::pair<bool, uint64_t>> hashes;
      std::shared_ptr<CachedCodeCheck> check = std::make_shared<CachedCodeCheck>();
      ScopedLock hold(*this);
      for (const ShaderCacheEntry& entry : entries) {
        ShaderDX* shader = dynamic_cast<ShaderDX*>(Find(entry.sShader.c_str()));
        if (!shader || shader->IsDeleted()) continue;  // a shader that no longer exists
        auto found = hashes.find(shader);
        if (found == hashes.end()) {
          uint64_t hash = 0;
          const bool known = shader->GetSourceHash(hash);
          found = hashes.emplace(shader, std::make_pair(known, hash)).first;
        }
        if (entry.uCompilerVersion != compilerVersion || !found->second.first ||
            found->second.second != entry.uSourceHash) {
          ++m_iStale;  // compiled again when it is needed
          continue;
        }
        CachedCodeCheck::Item item;
        item.pEntry = &entry;
        item.pShader = shader;
        item.iStage = shader->GetType() == Shader::TYPE_VERTEX ? Platform::D3DX::STAGE_VERTEX
                                                                : Platform::D3DX::STAGE_PIXEL;
        check->m_aItems.push_back(item);
      }
      hold.Release();
      // Every current entry is validated and translated before it reaches the device.
      check->Run();
      ScopedLock loadHold(*this);
      for (CachedCodeCheck::Item& item : check->m_aItems) {
        if (!item.pCode) {
          CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::LoadShaderCache(0)->ERROR: %s",
                 "Shader cache entry of %s refused: %s", item.pEntry->sShader.c_str(), item.sError.c_str());
          ++m_iRejected;
          continue;
        }
        const ShaderCacheEntry& entry = *item.pEntry;
        if (item.pShader->LoadVariant(entry.slot, entry.key, std::move(item.pCode), entry.uCompilerVersion,
                                      entry.uSourceHash))
          ++m_iLoaded;
      }
    }
  }
  if (m_iStale > 0)
    CV_LOG(LOG_INFO, "Info: %s", "%i cached shaders are out of date and compile again", m_iStale);
  CV_LOG(LOG_INFO, "Info: %s", "Loaded %i precompiled shaders", m_iLoaded);
}

void ShaderManagerDX::SaveShaderCache() {
  ShaderDX::WaitForOutstandingWork(SAVE_WAIT_MS);
  Renderer* renderer = Renderer::Get();
  const std::string path = GetCacheFilePath();
  if (path.empty()) return;
  ByteBuffer out;
  WriteShaderCacheHeader(out, renderer ? renderer->GetRendererId() : 0);
  m_iSaved = 0;
  ScopedLock hold(*this);
  for (Resource* resource : m_aResources) {
    ShaderDX* shader = dynamic_cast<ShaderDX*>(resource);
    if (!shader || shader->IsDeleted()) continue;
    ByteBuffer payload;
    for (uint8_t model = 0; model <= 3; ++model) {
      for (uint8_t quality = 0; quality <= 2; ++quality) {
        const ShaderVariantSlot slot{model, quality};
        ByteBuffer table;
        const uint32_t count = shader->SaveVariants(slot, table);
        if (count == 0) continue;
        m_iSaved += static_cast<int32_t>(count);
        payload.AppendValue<uint16_t>(slot.Packed());
        payload.AppendValue<uint32_t>(table.GetSize());
        payload.Append(table.GetData(), table.GetSize());
      }
    }
    const std::string name = shader->GetName().ToStdString();
    if (payload.GetSize() > 0 && !name.empty() && name.size() <= SHADER_CACHE_MAX_NAME)
      WriteShaderCacheRecord(out, name, payload);
  }
  hold.Release();
  const std::string folder = Platform::GetUserFolder(Platform::USER_FOLDER_CACHE);
  if (!Platform::MakeUserFolder(folder) || !FileSystem::WriteAtomically(path, out.GetData(), out.GetSize())) {
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::SaveShaderCache(0)->ERROR: %s", "Cannot write %s: %s",
           path.c_str(), std::strerror(errno));
    return;
  }
  if (m_iSaved > m_iLoaded) CV_LOG(LOG_INFO, "Info: %s", "Saved %i precompiled shaders", m_iSaved);
}

}  // namespace Corvane::DX9
