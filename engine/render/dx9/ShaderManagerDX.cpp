#include "engine/render/dx9/ShaderManagerDX.h"

#include <cstring>
#include <map>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/ShaderCacheDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderTextsDX.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"
#include "platform/d3dx/CompilerProcess.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "platform/os/Os.h"

namespace Corvane::DX9 {

namespace {

const char* const kDeclarationShaderText =
    "\nfloat4 main(VertexInput input) : POSITION\n{\n\treturn float4(0,0,0,1);\n}\n";

void WaitForShaderWork(uint32_t ms) {
  for (uint32_t waited = 0; ShaderDX::GetOutstandingWork() > 0 && waited < ms; ++waited) {
    if (Renderer* renderer = Renderer::Get()) renderer->ExecuteNotifies(false);
    Platform::Sleep(1);
  }
}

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
  std::string header, basic, blinn;
  if (!GetBuiltinShaderText(SHADER_TEXT_COMMON, header) || !GetBuiltinShaderText(SHADER_TEXT_BASIC, basic) ||
      !GetBuiltinShaderText(SHADER_TEXT_BLINN, blinn))
    CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::onAllPluginsInit(0)->ERROR: %s", "%s",
           "The built-in shader texts do not unpack");
  ShaderDX::SetCommonHeader(header);
  CreateBuiltin(BASIC_VS, BASIC_PS, basic);
  CreateBuiltin(BLINN_VS, BLINN_PS, blinn);
  LoadShaderCache();
}

void ShaderManagerDX::onPreUninit() {
  SaveShaderCache();
  ShaderManager::onPreUninit();
}

void ShaderManagerDX::ReloadShaders() {
  while (ShaderDX::GetOutstandingWork() > 0) WaitForShaderWork(1000);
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
  FileSystem* files = FileSystem::Get();
  Renderer* renderer = Renderer::Get();
  File* file = files ? files->Open(CACHE_FILE, 0) : nullptr;
  if (file && file->GetDataSize() > 0) {
    std::vector<ShaderCacheEntry> entries;
    std::string error;
    const uint32_t rendererId = renderer ? renderer->GetRendererId() : 0;
    if (!ParseShaderCache(file->GetData(), file->GetDataSize(), rendererId, entries, error)) {
      CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::LoadShaderCache(0)->ERROR: %s",
             "Shader cache %s ignored: %s", CACHE_FILE, error.c_str());
      ++m_iRejected;
    } else {
      const uint32_t compilerVersion = Platform::D3DX::GetCompilerVersion();
      std::map<ShaderDX*, std::pair<bool, uint64_t>> hashes;
      Enter();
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
        const auto* words = reinterpret_cast<const uint32_t*>(entry.pCode);
        std::vector<uint32_t> aligned(entry.uCodeSize / 4);
        std::memcpy(aligned.data(), words, entry.uCodeSize);
        std::string invalid;
        const int32_t expectedStage = shader->GetType() == Shader::TYPE_VERTEX ? 0 : 4;
        if (!Platform::D3DX::ValidateByteCode(aligned.data(), aligned.size(), invalid) ||
            ShaderCodeStage(aligned.data(), aligned.size()) != expectedStage) {
          if (invalid.empty()) invalid = "code of another stage";
          CV_LOG(LOG_ERROR, "Corvane::DX9::ShaderManagerDX::LoadShaderCache(0)->ERROR: %s",
                 "Shader cache entry of %s refused: %s", entry.sShader.c_str(), invalid.c_str());
          ++m_iRejected;
          continue;
        }
        if (shader->LoadVariant(entry.slot, entry.key, entry.pCode, entry.uCodeSize, entry.uCompilerVersion,
                                entry.uSourceHash))
          ++m_iLoaded;
      }
      Leave();
    }
  }
  if (file) file->Delete();
  if (m_iStale > 0)
    CV_LOG(LOG_INFO, "Info: %s", "%i cached shaders are out of date and compile again", m_iStale);
  CV_LOG(LOG_INFO, "Info: %s", "Loaded %i precompiled shaders", m_iLoaded);
}

void ShaderManagerDX::SaveShaderCache() {
  WaitForShaderWork(SAVE_WAIT_MS);
  FileSystem* files = FileSystem::Get();
  Renderer* renderer = Renderer::Get();
  if (!files) return;
  ByteBuffer out;
  WriteShaderCacheHeader(out, renderer ? renderer->GetRendererId() : 0);
  m_iSaved = 0;
  Enter();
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
  Leave();
  if (!files->WriteFile(CACHE_FILE, out.GetData(), out.GetSize())) return;
  if (m_iSaved > m_iLoaded) CV_LOG(LOG_INFO, "Info: %s", "Saved %i precompiled shaders", m_iSaved);
}

}  // namespace Corvane::DX9
