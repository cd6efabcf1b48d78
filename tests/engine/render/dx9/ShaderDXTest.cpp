// Shaders on the Direct3D 9 renderer as the game wires them: the shader
// manager under the renderer, the built-in texts, compiles on the job
// manager's workers in the compile helper, the build on the main thread, and
// the shader cache file in the data folder.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "engine/foundation/JobManager.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/dx9/DX9TestTree.h"
#include "engine/render/dx9/ShaderCacheDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderJobsDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/render/dx9/ShaderTextsDX.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "support/UserFolders.h"

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;
using Corvane::Test::ScopedLogCapture;
using Corvane::Test::ScopedLogThreshold;

// Log lines with the thread that wrote them.
class ThreadLogSink : public ILogSink {
 public:
  // Puts itself in as the process-wide log sink and remembers the one it replaced. The destructor
  // puts that one back, so sinks have to end in the reverse order of their making, as scoped
  // locals do.
  ThreadLogSink() : m_pPrevious(GetLogSink()) { SetLogSink(this); }
  ~ThreadLogSink() override { SetLogSink(m_pPrevious); }
  void Write(int32_t level, const char* text, int32_t colour) override {
    // Compiles log from the job workers while the test thread may be reading, so m_aLines is
    // touched only with this mutex held.
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Building a std::string from a null pointer is undefined, so a null text is stored as an
    // empty line.
    m_aLines.push_back({text ? text : "", std::this_thread::get_id()});
  }
  // Returns a copy made under the lock, so the caller can walk the lines while workers go on
  // logging.
  std::vector<std::pair<std::string, std::thread::id>> Lines() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_aLines;
  }
  size_t Count(const std::string& fragment) {
    size_t n = 0;
    // Adds one for each line holding the fragment, however often it occurs in that line. The mutex
    // is not recursive, so Count goes through Lines() and does not lock it itself.
    for (const auto& line : Lines()) n += line.first.find(fragment) != std::string::npos;
    return n;
  }

 private:
  ILogSink* m_pPrevious;
  std::mutex m_Mutex;
  std::vector<std::pair<std::string, std::thread::id>> m_aLines;
};

// Fixture with a data folder and a user folder of its own under the temporary directory. The tree
// can be stopped and started within one test while both folders stay, which is how a cache file
// written by one run reaches the next.
class ShaderTree : public DX9Tree {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart, and the counter keeps the
    // tests within one process apart.
    m_sRoot = (std::filesystem::temp_directory_path() / ("corvane-shaders-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(s_iFolder++)))
                  .string() +
              "/";
    std::filesystem::create_directories(m_sRoot + "shaders");
    // Has to come before Start(): the cache file lies below this folder, in user/cache/wyx/, and
    // is read while the tree starts.
    m_pUserFolders = std::make_unique<Corvane::Test::ScopedUserFolders>(m_sRoot + "user");
    Start();
  }
  void TearDown() override {
    // The tree goes first, because stopping it writes the cache file into the folders that are
    // removed below.
    Stop();
    m_pUserFolders.reset();
    // With an error code remove_all reports a failure here instead of throwing out of TearDown.
    std::error_code error;
    std::filesystem::remove_all(m_sRoot, error);
  }
  void Start() {
    // The root is set before the tree is built, so that source files are looked up in this test's
    // folder from the first access on.
    FileSystem::SetRootOverride(m_sRoot.c_str());
    DX9Tree::SetUp();
    // Fetched anew on every start. A Restart() deletes the old manager and its shaders, so a
    // ShaderDX pointer taken before it must be looked up again. The assertion leaves only Start(),
    // not the test that called it.
    m_pManager = dynamic_cast<ShaderManagerDX*>(ShaderManager::Get());
    ASSERT_NE(nullptr, m_pManager);
  }
  void Stop() {
    // Lets Stop() be called twice: a test that has already stopped the tree still gets TearDown's
    // call, which then returns here. This relies on m_pRoot being cleared below.
    if (!m_pRoot) return;
    DX9Tree::TearDown();
    m_pRoot = nullptr;
    FileSystem::SetRootOverride(nullptr);
  }
  void Restart() {
    Stop();
    Start();
  }
  void RegisterExtra() override {
    RegisterPlugin<FileSystem>(m_pRoot);
    RegisterPlugin<JobManager>(m_pRoot);
    RegisterPlugin<ShaderConstantBuffer>(m_pRoot);
  }
  int AntiAliasing() const override { return 0; }

  // Gives null for an unknown name as well as for a shader of another class, since dynamic_cast
  // passes null through.
  ShaderDX* Find(const char* name) { return dynamic_cast<ShaderDX*>(m_pManager->Find(name)); }
  // The name is relative to the root, and its folder must exist; SetUp makes "shaders". The
  // temporary stream closes at the end of the statement, so the file is complete before the caller
  // goes on.
  void Put(const std::string& name, const std::string& text) {
    std::ofstream(m_sRoot + name, std::ios::binary | std::ios::trunc) << text;
  }
  // Call it between Stop() and Start(): a start reads this file and a stop may write it. The
  // folder is created here because it need not exist before a first save.
  static void PutCache(const std::string& bytes) {
    const std::string path = ShaderManagerDX::GetCacheFilePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // A file that cannot be opened gives an empty string, so callers check the size or the parse
  // result.
  static std::string ReadCache() {
    std::ifstream in(ShaderManagerDX::GetCacheFilePath(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Runs the main thread's side until the permutation's compile has ended.
  ShaderDX::VariantState WaitFor(ShaderDX* shader, const ShaderKey& key, const char* const* names,
                                 const ShaderVariantSlot* slot = nullptr) {
    // The first GetVariant call starts the compile if the permutation is missing, and later calls
    // only report on it. A failed compile also ends the loop, with bFinished set and pObject null,
    // so callers wanting a usable shader must check pObject.
    ShaderDX::VariantState state;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      // The worker only compiles; the device shader is made by a notify that runs on this thread.
      // Without this call the state would never become finished. With true the waiting notifies
      // are all run, not just one frame's budget.
      m_pRenderer->ExecuteNotifies(true);
      state = shader->GetVariant(key, names, slot);
      if (state.bFinished) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    // After 60 seconds this is still the unfinished state. The wait itself reports nothing; the
    // caller's expectations have to catch it.
    return state;
  }
  // Leaves the pass flags at their default; a test that needs them sets them on the returned key.
  static ShaderKey Key(uint16_t elements, uint64_t defines) {
    ShaderKey key;
    key.vertexElements = elements;
    key.defines = defines;
    return key;
  }

  static inline int s_iFolder = 0;
  std::string m_sRoot;
  std::unique_ptr<Corvane::Test::ScopedUserFolders> m_pUserFolders;
  ShaderManagerDX* m_pManager = nullptr;
};

TEST_F(ShaderTree, TheManagerIsTheDirect3DOneWithItsBuiltInShaders) {
  EXPECT_STREQ("ShaderManagerDX", m_pManager->GetClassName());
  for (const char* name : {"internal/basicVS", "internal/basicPS", "internal/blinnVS", "internal/blinnPS", "dummyVS"}) {
    ShaderDX* shader = Find(name);
    ASSERT_NE(nullptr, shader) << name;
    EXPECT_TRUE(shader->HasSourceText()) << name;
    // Every text starts with the common header.
    EXPECT_EQ(0u, shader->GetSourceText().find(ShaderDX::GetCommonHeader())) << name;
  }
  // Type 1 is the pixel stage and type 0 the vertex stage, the same numbers the later tests hand
  // to SetType.
  EXPECT_EQ(1, Find("internal/basicPS")->GetType());
  EXPECT_EQ(0, Find("internal/blinnVS")->GetType());
  std::string header;
  ASSERT_TRUE(GetBuiltinShaderText(SHADER_TEXT_COMMON, header));
  // This directive restarts the line count after the header, so an error gives the line within the
  // shader's own text, counted from 0. ABrokenSourceLogsItsLineAndItsDrawsAreSkipped depends on
  // it.
  EXPECT_NE(std::string::npos, header.find("#line 0"));
  // Quality clamps; the default slot takes the device's shader model.
  SetProperty(Variant(int32_t(7)), m_pManager, "Quality");
  EXPECT_EQ(2, m_pManager->GetQuality());
  SetProperty(Variant(int32_t(-3)), m_pManager, "Quality");
  EXPECT_EQ(0, m_pManager->GetQuality());
  // The default slot follows the effective shader model, which is why setting MaxShaderModel to 0
  // in a later test is enough to send BindBasic down the fixed-function path.
  EXPECT_EQ(m_pRenderer->GetCaps()->GetEffectiveShaderModel(), m_pManager->DefaultVariantSlot().shaderModel);
}

TEST_F(ShaderTree, EveryBuiltInPermutationFamilyCompilesOnAWorkerAndIsBuiltOnTheMainThread) {
  // The "Compiling" lines counted below are debug output and would not reach the sink at a higher
  // threshold.
  ScopedLogThreshold threshold(LOG_DEBUG);
  ThreadLogSink log;
  struct Case {
    const char* shader;
    uint16_t elements;
    uint64_t defines;
    const char* const* names;
  };
  // Bit n of the defines mask goes with entry n, and null ends the list. The mask 0x1F used below
  // therefore turns on all five names.
  static const char* const blinnNames[] = {"ALBEDO_MAP", "NORMAL_MAP", "LIGHT0_DIRECTIONAL", "LIGHT0_SHADOWMAP",
                                           "LIGHT1_POINT", nullptr};
  // Each row is a permutation of its own. The count at the end expects one compile per row, so a
  // row repeating another's key would break it.
  const Case cases[] = {
      {"internal/basicVS", 0x9, 0, ShaderManager::s_aBasicVertexDefines},
      {"internal/basicVS", 0x223, 1, ShaderManager::s_aBasicVertexDefines},
      {"internal/basicPS", 0, 0xF, ShaderManager::s_aBasicPixelDefines},
      {"internal/blinnVS", 0x27, 0x1F, blinnNames},
      {"internal/blinnPS", 0x27, 0x1F, blinnNames},
      {"dummyVS", 0x9, 0, nullptr},
  };
  for (const Case& c : cases) {
    ShaderDX* shader = Find(c.shader);
    ASSERT_NE(nullptr, shader);
    // Waits for one case before asking for the next, so a failure is reported with the shader it
    // belongs to.
    const ShaderDX::VariantState state = WaitFor(shader, Key(c.elements, c.defines), c.names);
    EXPECT_TRUE(state.bFinished) << c.shader;
    EXPECT_NE(nullptr, state.pObject) << c.shader;
  }
  size_t compiles = 0;
  for (const auto& [text, thread] : log.Lines()) {
    if (text.find("Compiling") == std::string::npos) continue;
    ++compiles;
    EXPECT_NE(std::this_thread::get_id(), thread) << text;  // off the main thread
  }
  // Six rows must give exactly six compiles: polling in WaitFor must not start a second one for a
  // permutation already on its way.
  EXPECT_EQ(std::size(cases), compiles);
  // The count covers a permutation from the making of its compile job to the end of its build, so
  // zero means that neither stage has left anything behind.
  EXPECT_EQ(0, ShaderDX::GetOutstandingWork());
}

TEST_F(ShaderTree, BindBasicBindsBothBasicShadersWithTheirConstants) {
  m_pRenderer->SetVertexFormat(2, 0, 0);
  // The arguments, as the later tests use them, are: textured, alpha test, and vertices already in
  // clip space.
  m_pManager->BindBasic(false, false, false);
  ShaderConstantBuffer* buffer = m_pManager->GetBasicConstantBuffer();
  ASSERT_NE(nullptr, buffer);
  // 32 bytes are eight floats, two registers of four.
  EXPECT_EQ(32u, buffer->GetBufferSize());
  const float* shadow = m_pRenderer->GetFloatShadow(0);
  // The buffer lands in vertex registers 44 and 45, hence the offset of 44 * 4 floats. Register 44
  // holds 0, 0, 1, 1 and register 45 holds four ones, the diffuse colour that the OpenGL quad test
  // replaces.
  const float expected[8] = {0, 0, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(0, std::memcmp(shadow + 44 * 4, expected, sizeof(expected)));
  // Both stages are bound: once compiled, the draw goes through.
  Device()->BeginScene();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A draw whose shaders are not built yet is skipped and does not raise the device's count, so
  // the count tells when the first real draw has gone through.
  const uint64_t before = Device()->GetDrawCallCount();
  RenderBuffer* vertices = NewVertices(3);
  m_pRenderer->SetVertexBuffer(vertices, 0);
  m_pRenderer->SetPrimitiveType(3);
  // Ends with the first draw that gets through, or after 60 seconds. Since it stops at once, the
  // count afterwards must be exactly one higher.
  while (Device()->GetDrawCallCount() == before && std::chrono::steady_clock::now() < until) {
    m_pRenderer->ExecuteNotifies(true);
    m_pRenderer->Draw(3, 0);
  }
  Device()->EndScene();
  EXPECT_EQ(before + 1, Device()->GetDrawCallCount());
  // The loop may have asked for the same permutation many times while it was compiling; it must
  // still exist only once per stage.
  EXPECT_EQ(1u, Find("internal/basicVS")->GetVariantCount());
  EXPECT_EQ(1u, Find("internal/basicPS")->GetVariantCount());
  m_pManager->BindBasic(true, true, true);
  EXPECT_EQ(buffer, m_pManager->GetBasicConstantBuffer());  // one buffer for good
  vertices->Release();
}

TEST_F(ShaderTree, ConstantBuffersGoToTheRegisterFiles) {
  ShaderConstantBuffer* buffer = GetPlugin<ShaderConstantBuffer>();
  ASSERT_NE(nullptr, buffer);
  // 36 bytes are nine floats, a little more than two registers of 16 bytes, so the buffer rounds
  // up to three, 48 bytes. The write of twelve floats below needs that rounding.
  buffer->Allocate(36);  // three registers
  float values[12];
  for (int i = 0; i < 12; ++i) values[i] = float(i + 1);
  buffer->Write(values, sizeof(values));
  // The first argument is the stage, 1 for pixel. A size of 0 means the whole buffer: all twelve
  // floats must arrive from register 16 on.
  m_pRenderer->SetConstantBuffer(1, 16, buffer, 0);
  EXPECT_EQ(0, std::memcmp(m_pRenderer->GetFloatShadow(1) + 16 * 4, values, sizeof(values)));
  // Register -3 is not an index but a named place, which the renderer resolves to register 111 of
  // the vertex file. The size of 16 bytes limits the copy to the first four floats.
  m_pRenderer->SetConstantBuffer(0, -3, buffer, 16);  // the bone registers, one register
  EXPECT_EQ(0, std::memcmp(m_pRenderer->GetFloatShadow(0) + 111 * 4, values, 16));
  // Register 112 must not have received floats 5 to 8; if it had, the size argument would have
  // been ignored.
  EXPECT_NE(0, std::memcmp(m_pRenderer->GetFloatShadow(0) + 112 * 4, values + 4, 16));
  {
    ScopedLogCapture log;
    // Copied out because GetFloatShadow returns a pointer into the live shadow. Keeping only the
    // pointer would compare the registers with themselves.
    std::vector<float> before(m_pRenderer->GetFloatShadow(0), m_pRenderer->GetFloatShadow(0) + 4);
    // With -1 the call has to log one error and write nothing. Taking it as register 0 would
    // overwrite the constants found there.
    m_pRenderer->SetConstantBuffer(0, -1, buffer, 0);  // no register chosen by the back end
    EXPECT_EQ(1u, log.CountContaining("Not implemented", LOG_ERROR));
    EXPECT_EQ(0, std::memcmp(before.data(), m_pRenderer->GetFloatShadow(0), 16));  // the globals stay
  }
  buffer->Release();
}

TEST_F(ShaderTree, BindBasicWithoutShadersWritesTheFixedFunctionRecord) {
  // Caps the shader model at 0, so that BindBasic has no shaders to bind and fills in the
  // fixed-function record instead.
  SetProperty(Variant(int32_t(0)), m_pRenderer, "MaxShaderModel");
  ASSERT_EQ(0, m_pManager->DefaultVariantSlot().shaderModel);
  RendererFixedFunction* ff = m_pRenderer->GetFixedFunction();
  // Starts from the opposite value, so the zero checked below can only come from BindBasic.
  ff->m_bLighting = 1;
  for (const bool textured : {false, true}) {
    m_pManager->BindBasic(textured, false, false);
    EXPECT_EQ(0, ff->m_bLighting);
    // Only the two operations depend on the texture: 2 with one, 1 without. The colour arguments
    // checked next are 0 and 2 in both cases.
    EXPECT_EQ(textured ? 2 : 1, ff->m_aStageValues[RendererFixedFunction::SLOT_COLOR_OP]);
    EXPECT_EQ(textured ? 2 : 1, ff->m_aStageValues[RendererFixedFunction::SLOT_ALPHA_OP]);
    EXPECT_EQ(0, ff->m_aStageValues[RendererFixedFunction::SLOT_COLOR_ARG]);
    EXPECT_EQ(2, ff->m_aStageValues[RendererFixedFunction::SLOT_COLOR_ARG + 1]);
    // STAGE_STRIDE steps from one stage's slots to the next, so this reads the second stage, whose
    // colour operation must be 0 with or without a texture.
    EXPECT_EQ(0, ff->m_aStageValues[RendererFixedFunction::STAGE_STRIDE + RendererFixedFunction::SLOT_COLOR_OP]);
    EXPECT_EQ(8, m_pRenderer->GetAlphaTest());
  }
  // The second argument alone changes the alpha test value, from the 8 seen in the loop to 7.
  m_pManager->BindBasic(true, true, false);
  EXPECT_EQ(7, m_pRenderer->GetAlphaTest());
  EXPECT_EQ(nullptr, m_pManager->GetBasicConstantBuffer());  // no shaders, no buffer
}

TEST_F(ShaderTree, SourceTextsAndRefreshFollowTheFile) {
  ShaderDX* basic = Find("internal/basicPS");
  // A text shader keeps its text over a refresh and loses only its permutations.
  WaitFor(basic, Key(0, 0), ShaderManager::s_aBasicPixelDefines);
  // The wait above left one finished permutation, so the count of 0 after the refresh shows a real
  // removal and not a shader that never had any.
  basic->Refresh();
  EXPECT_TRUE(basic->HasSourceText());
  EXPECT_EQ(0u, basic->GetVariantCount());
  // With File set, a given text is ignored.
  auto* file = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate("filed", "Shader"));
  file->SetType(Shader::TYPE_PIXEL);
  // The name resolves to shaders/filed.cgfx under the root. That file does not exist yet, so the
  // check below sees that the given text was turned away, not that a file's text replaced it.
  file->SetFile("filed");
  file->SetSourceText("float4 main() : COLOR0 { return 1; }\n");
  EXPECT_FALSE(file->HasSourceText());
  // A refresh while a compile is outstanding is refused.
  Put("shaders/filed.cgfx", "float4 main() : COLOR0 { return 1; }\n");
  // The file is read on first use and not by SetFile, so it only had to be written before this
  // wait.
  WaitFor(file, Key(0, 0), nullptr);
  ASSERT_TRUE(file->HasSourceText());
  // Raises the pending count without any job behind it. The refresh then meets an outstanding
  // compile every time, independent of how fast a worker is.
  file->AddPendingCompile();
  {
    ScopedLogCapture log;
    file->Refresh();
    // The fragment has to match the logged text letter for letter, its spelling included.
    EXPECT_EQ(1u, log.CountContaining("File is beign used, cannot refresh it now", LOG_ERROR));
  }
  EXPECT_TRUE(file->HasSourceText());
  EXPECT_EQ(1u, file->GetVariantCount());
  // The refused refresh has to give up the shader's lock on its early way out; an exclusive hold
  // left behind would block the next thread that wants it.
  EXPECT_EQ(0, file->GetLock().GetExclusiveCount());
  // Undoes the AddPendingCompile above. No job owns that count, so nothing else would bring it
  // down, and releasing the variants waits for it.
  file->RemovePendingCompile();
  // Pointing File elsewhere drops everything; the next use reads the new file.
  Put("shaders/other.cgfx", "float4 main() : COLOR0 { return 0.5; }\n");
  file->SetFile("other");
  EXPECT_EQ(0u, file->GetVariantCount());
  // WaitFor asks for the permutation again, which reads the new file and compiles it. The check
  // after it makes sure the text really is the other file's.
  EXPECT_NE(nullptr, WaitFor(file, Key(0, 0), nullptr).pObject);
  EXPECT_NE(std::string::npos, file->GetSourceText().find("return 0.5"));
}

// The game material's shader text, as the data folder has it, compiles for
// each family of permutations the material binds and precompiles.
TEST_F(ShaderTree, TheGameMaterialsShadersCompileForEachPermutationFamily) {
  // The macro has to be a string literal, since it is joined to the path at compile time. The text
  // is copied because the tree reads sources only below its own temporary root.
  std::ifstream source(CORVANE_DATA_DIR "/base/shaders/fired.cgfx", std::ios::binary);
  ASSERT_TRUE(source.good());
  Put("shaders/fired.cgfx", std::string(std::istreambuf_iterator<char>(source), {}));
  ShaderDX* stages[2] = {nullptr, nullptr};
  // Both stages come from the same file; the type set on each shader decides which stage is
  // compiled from it.
  for (int type : {0, 1}) {
    stages[type] = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate(type ? "Fired/PS" : "Fired/VS", "Shader"));
    ASSERT_NE(nullptr, stages[type]);
    stages[type]->SetType(type);
    stages[type]->SetFile("fired");
  }
  using F = FiredMaterial;
  // The enumerators are bit numbers, not masks: a list of 0 and 3 gives 0x9. The cast comes before
  // the shift because shifting a 32-bit value by 32 or more would be undefined.
  auto bits = [](std::initializer_list<uint32_t> list) {
    uint64_t mask = 0;
    for (uint32_t b : list) mask |= uint64_t(1) << b;
    return mask;
  };
  // The format here is a vertex format number, not an element mask; the loop below translates it
  // with GetElementMask.
  struct Case {
    int type;
    uint32_t format;
    uint16_t passFlags;
    uint8_t model;
    uint64_t defines;
  };
  const Case cases[] = {
      {0, 8, 0, 3, bits({F::VS_LIGHT0_DIRECTIONAL, F::VS_SHADOWMAP, F::VS_NORMAL_MAP, F::VS_ENVIRONMENT_MAP})},
      {0, 9, 0, 3, bits({F::VS_LIGHT0_DIRECTIONAL, F::VS_DECAL})},
      {0, 9, 0, 2, bits({F::VS_SKIN_1BONE, F::VS_NO_LIGHTING})},
      {0, 5, 2, 3, bits({F::VS_NO_LIGHTING, F::VS_IS_WATER, F::VS_NORMAL_WAVE})},
      {0, 4, 0, 2, bits({F::VS_SKYDOME, F::VS_NO_LIGHTING})},
      {0, 10, 0, 3, bits({F::VS_OCCLUDED, F::VS_NORMAL_WAVE, F::VS_REFRACTION_MAP, F::VS_DECAL_MODEL})},
      {1, 8, 0, 3,
       bits({F::PS_LIGHT0_DIRECTIONAL, F::PS_SHADOWMAP, F::PS_SHADOW_SPLITS, F::PS_FOG, F::PS_VERTICAL_FOG,
             F::PS_NORMAL_MAP, F::PS_NORMALMAP_COMPRESSION, F::PS_DUAL_NORMAL, F::PS_MATERIAL_MAP, F::PS_COLOR_MASK,
             F::PS_ALPHA_TEST})},
      {1, 8, 0, 3,
       bits({F::PS_ENVIRONMENT_MAP, F::PS_ENV_CUBE, F::PS_REFLECTION_MAP, F::PS_REFRACTION_MAP, F::PS_DUAL_ALBEDO,
             F::PS_ADDITIVE, F::PS_VANISH, F::PS_DECAL})},
      {1, 5, 0, 2, bits({F::PS_IS_WATER, F::PS_DUAL_NORMAL, F::PS_ENVIRONMENT_MAP, F::PS_DECAL_MODEL})},
      {1, 5, 0, 2, bits({F::PS_SKYDOME, F::PS_NO_LIGHTING, F::PS_FOG})},
      {1, 5, 0, 3, bits({F::PS_NO_LIGHTING, F::PS_BLOOM})},
      {1, 5, 0, 3, bits({F::PS_OCCLUDED, F::PS_VANISH})},
      {1, 8, 2, 3, bits({F::PS_NO_LIGHTING, F::PS_ALPHA_TEST, F::PS_VANISH})},
      {1, 8, 4, 2, bits({F::PS_NO_LIGHTING})},
  };
  for (const Case& c : cases) {
    ShaderKey key = Key(static_cast<uint16_t>(VertexFormats::GetElementMask(c.format)), c.defines);
    key.passFlags = c.passFlags;
    // Model 3 goes with 2 and model 2 with 0, so the rows use just the slots {3, 2} and {2, 0}.
    const ShaderVariantSlot slot{c.model, uint8_t(c.model == 3 ? 2 : 0)};
    const char* const* names = c.type ? F::s_aPixelDefines : F::s_aVertexDefines;
    // RequestVariant returns true only when it starts something new, so this also shows that no
    // two rows come down to the same permutation. The wait that follows finds the request already
    // made and does not start another.
    ASSERT_TRUE(stages[c.type]->RequestVariant(key, names, &slot));
    const ShaderDX::VariantState state = WaitFor(stages[c.type], key, names, &slot);
    EXPECT_NE(nullptr, state.pObject) << (c.type ? "PS" : "VS") << " format " << c.format << " pass " << c.passFlags
                                      << " model " << int(c.model) << " defines 0x" << std::hex << c.defines;
  }
}

TEST_F(ShaderTree, APixelShaderKeepsOnlyTangentAndColor2OfTheElements) {
  ShaderDX* pixel = Find("internal/basicPS");
  // For a pixel shader the elements are masked with 0x0014 before the lookup, so 0xFFFF is stored
  // as 0x0014.
  ASSERT_TRUE(pixel->RequestVariant(Key(0xFFFF, 0), ShaderManager::s_aBasicPixelDefines, nullptr));
  EXPECT_FALSE(pixel->RequestVariant(Key(0x0014, 0), ShaderManager::s_aBasicPixelDefines, nullptr));
  // 0x0017 & 0x0014 is 0x0014 again, so this request, like the one before it, finds the
  // permutation of the first and returns false.
  EXPECT_FALSE(pixel->RequestVariant(Key(0x0017, 0), ShaderManager::s_aBasicPixelDefines, nullptr));
  // Lets the single compile end before the count is taken.
  WaitFor(pixel, Key(0x14, 0), ShaderManager::s_aBasicPixelDefines);
  EXPECT_EQ(1u, pixel->GetVariantCount());
}

// A permutation is ready to draw once compiled in its slot, not while it is
// missing (asking starts no compile) nor when its compile failed.
TEST_F(ShaderTree, APermutationIsReadyToDrawOnceCompiledInItsSlot) {
  ShaderDX* pixel = Find("internal/basicPS");
  const char* const* names = ShaderManager::s_aBasicPixelDefines;
  // The slot is part of a permutation's identity: the same key compiled in one of these two is
  // still missing in the other.
  const ShaderVariantSlot slot{3, 2}, other{2, 0};
  EXPECT_FALSE(pixel->IsVariantReady(Key(0x14, 0), &slot)) << "missing";
  EXPECT_EQ(0u, pixel->GetVariantCount()) << "asking started a compile";
  ASSERT_TRUE(pixel->RequestVariant(Key(0x14, 0), names, &slot));
  WaitFor(pixel, Key(0x14, 0), names, &slot);
  EXPECT_TRUE(pixel->IsVariantReady(Key(0x14, 0), &slot));
  // The query must mask the elements as the request did: 0xFFFF becomes 0x14 and finds the
  // compiled permutation.
  EXPECT_TRUE(pixel->IsVariantReady(Key(0xFFFF, 0), &slot)) << "elements a pixel shader does not read";
  EXPECT_FALSE(pixel->IsVariantReady(Key(0x14, 0), &other)) << "another slot";
  EXPECT_FALSE(pixel->IsVariantReady(Key(0x14, 1), &slot)) << "other defines";

  Put("shaders/broken.cgfx", "float4 main() : COLOR0\n{\n  return undefinedThing;\n}\n");
  auto* broken = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate("effects/broken", "Shader"));
  ASSERT_NE(nullptr, broken);
  broken->SetType(Shader::TYPE_PIXEL);
  broken->SetFile("broken");
  {
    ScopedLogCapture log;
    // A failed compile counts as finished, so bFinished alone does not say that a permutation can
    // be drawn with.
    EXPECT_TRUE(WaitFor(broken, Key(0, 0), nullptr).bFinished);
  }
  // Null stands for the default slot, the one WaitFor used above, so this asks about the very
  // permutation that failed.
  EXPECT_FALSE(broken->IsVariantReady(Key(0, 0), nullptr)) << "a failed compile";
}

TEST_F(ShaderTree, ABrokenSourceLogsItsLineAndItsDrawsAreSkipped) {
  ScopedLogCapture log;
  Put("shaders/broken.cgfx", "float4 main() : COLOR0\n{\n  return undefinedThing;\n}\n");
  auto* shader = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate("effects/glow", "Shader"));
  ASSERT_NE(nullptr, shader);
  shader->SetType(Shader::TYPE_PIXEL);
  shader->SetFile("broken");
  const ShaderDX::VariantState state = WaitFor(shader, Key(0, 0), nullptr);
  EXPECT_TRUE(state.bFinished);
  EXPECT_EQ(nullptr, state.pObject);
  // The message names the file; the line counts its own text, not the header in front of it.
  EXPECT_EQ(1u, log.CountContaining("'shaders/broken.cgfx'(2): error", LOG_ERROR))
      << ::testing::PrintToString(log.Texts());
  // A draw lookup of the failed permutation gives null. It must also leave the failure in place,
  // since the count below would rise if it started another compile.
  EXPECT_EQ(nullptr, shader->GetDrawVariant(1, 0, 0, 0, nullptr));
  // It is not compiled again for every draw.
  EXPECT_EQ(1u, log.CountContaining("'shaders/broken.cgfx'"));
}

TEST_F(ShaderTree, ACompilerCrashIsThatShadersErrorAndTheProgramGoesOn) {
  ScopedLogCapture log;
  auto* shader = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate("crasher", "Shader"));
  shader->SetType(Shader::TYPE_PIXEL);
  // The text uses the struct's name again for a global, which brings the compiler down. The
  // compile runs in a helper process, so only the helper ends and the job gets an error to report.
  shader->SetSourceText("struct S { float4 p; }; float4 S;\nfloat4 main() : COLOR0 { return 0; }\n");
  const ShaderDX::VariantState state = WaitFor(shader, Key(0, 0), nullptr);
  EXPECT_TRUE(state.bFinished);
  EXPECT_EQ(nullptr, state.pObject);
  EXPECT_EQ(1u, log.CountContaining("'crasher'(0): error: shader compiler helper stopped", LOG_ERROR))
      << ::testing::PrintToString(log.Texts());
  // The next shader compiles as usual.
  EXPECT_NE(nullptr, WaitFor(Find("internal/basicPS"), Key(0, 0), ShaderManager::s_aBasicPixelDefines).pObject);
}

TEST_F(ShaderTree, AMissingSourceIsReportedAndFoundOnceItExists) {
  ScopedLogCapture log;
  auto* shader = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate("later", "Shader"));
  shader->SetType(Shader::TYPE_PIXEL);
  shader->SetFile("later");
  EXPECT_EQ(nullptr, WaitFor(shader, Key(0, 0), nullptr).pObject);
  // One line only, although WaitFor may have asked for the permutation many times.
  EXPECT_EQ(1u, log.CountContaining("Shader not found shaders/later.cgfx", LOG_ERROR));
  // Asks while the file is still missing, so the open after the file is written would fail if the
  // manager remembered the miss.
  EXPECT_EQ(nullptr, m_pManager->OpenSourceFile("shaders/later.cgfx"));
  Put("shaders/later.cgfx", "float4 main() : COLOR0 { return 1; }\n");
  // Not remembered as missing: the manager's cache and a refresh find the new file.
  File* file = m_pManager->OpenSourceFile("shaders/later.cgfx");
  ASSERT_NE(nullptr, file);
  // Balances the successful open above; the file is given back by name and not by pointer.
  m_pManager->CloseSourceFile("shaders/later.cgfx");
  // The failed permutation stays in the table and would be reported as failed again. The refresh
  // drops it, so that the next request reads the file.
  shader->Refresh();
  EXPECT_NE(nullptr, WaitFor(shader, Key(0, 0), nullptr).pObject);
}

TEST_F(ShaderTree, TheCacheRoundTripsAndASecondRunCompilesNothing) {
  ScopedLogThreshold threshold(LOG_DEBUG);
  // Takes the first run's lines, so that the inner captures count only what the restarts write.
  ScopedLogCapture firstRun;
  const ShaderKey keys[] = {Key(0x9, 0), Key(0x223, 1)};
  ShaderDX* vertex = Find("internal/basicVS");
  for (const ShaderKey& key : keys)
    ASSERT_NE(nullptr, WaitFor(vertex, key, ShaderManager::s_aBasicVertexDefines).pObject);
  ASSERT_NE(nullptr, WaitFor(Find("internal/basicPS"), Key(0, 3), ShaderManager::s_aBasicPixelDefines).pObject);
  {
    // Covers both halves of the restart: stopping writes the "Saved" line and starting the
    // "Loaded" line. The three are two vertex permutations and one pixel permutation.
    ScopedLogCapture log;
    Restart();
    EXPECT_EQ(1u, log.CountContaining("Saved 3 precompiled shaders"));
    EXPECT_EQ(1u, log.CountContaining("Loaded 3 precompiled shaders"));
  }
  // In the user's cache folder, made with the user's own permissions; nothing in the data folder.
  const std::string folder = m_sRoot + "user/cache/wyx/";
  EXPECT_EQ(folder + ShaderManagerDX::CACHE_FILE, ShaderManagerDX::GetCacheFilePath());
  EXPECT_TRUE(std::filesystem::exists(folder + ShaderManagerDX::CACHE_FILE));
  // Exactly the owner's read, write and execute bits: the mask keeps all the permission bits, so
  // any right for group or others would fail the comparison.
  EXPECT_EQ(std::filesystem::perms::owner_all,
            std::filesystem::status(folder).permissions() & std::filesystem::perms::all);
  EXPECT_FALSE(std::filesystem::exists(m_sRoot + ShaderManagerDX::CACHE_FILE));
  // Stays open over the second restart below, so its lines cover everything since the first one.
  ScopedLogCapture log;
  // The restart deleted the shader this pointer named, so it is looked up again.
  vertex = Find("internal/basicVS");
  m_pRenderer->ExecuteNotifies(true);  // the loaded permutations are built
  // Uses GetVariant directly instead of WaitFor: cached code needs a build on this thread but no
  // worker, so a single pass of the notifies must have finished it.
  for (const ShaderKey& key : keys) {
    const ShaderDX::VariantState state = vertex->GetVariant(key, ShaderManager::s_aBasicVertexDefines, nullptr);
    EXPECT_TRUE(state.bFinished);
    EXPECT_NE(nullptr, state.pObject);
  }
  EXPECT_NE(nullptr,
            Find("internal/basicPS")->GetVariant(Key(0, 3), ShaderManager::s_aBasicPixelDefines, nullptr).pObject);
  EXPECT_EQ(0u, log.CountContaining("Compiling")) << ::testing::PrintToString(log.Texts());
  // Saving again writes the same permutations and does not report them as new.
  Restart();
  // No permutation is new, so the save is silent, yet the file must still hold all three, as the
  // next line's load shows.
  EXPECT_EQ(0u, log.CountContaining("Saved"));
  EXPECT_EQ(1u, log.CountContaining("Loaded 3 precompiled shaders"));
}

TEST_F(ShaderTree, AnEditedSourceCompilesAgainInsteadOfUsingTheCachedCode) {
  ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture firstRun;
  // Run once per start, because the shader does not survive Stop() and nothing else in the tree
  // creates it.
  auto make = [this] {
    auto* shader = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate("edited", "Shader"));
    shader->SetType(Shader::TYPE_PIXEL);
    shader->SetFile("edited");
    return shader;
  };
  Put("shaders/edited.cgfx", "float4 main() : COLOR0 { return float4(1, 0, 0, 1); }\n");
  ASSERT_NE(nullptr, WaitFor(make(), Key(0, 0), nullptr).pObject);
  // Stopping writes the cache with the code of the first text. The file is changed only after
  // that, so the entry and its source no longer agree.
  Stop();
  Put("shaders/edited.cgfx", "float4 main() : COLOR0 { return float4(0, 1, 0, 1); }\n");
  ScopedLogCapture log;
  Start();
  // The resource list does not name it, so the cache entry finds no shader yet.
  ShaderDX* shader = make();
  // Reads the cache a second time, now that the shader exists. The entry's source hash is compared
  // with the edited text, differs, and is counted as stale instead of being loaded.
  m_pManager->LoadShaderCache();
  EXPECT_EQ(1, m_pManager->GetStaleCount());
  EXPECT_NE(nullptr, WaitFor(shader, Key(0, 0), nullptr).pObject);
  // The capture was opened before Start(), so this one line is the only compile since the source
  // changed.
  EXPECT_EQ(1u, log.CountContaining("Compiling pixel shader: edited"));
}

// Entries of a shader made after the cache was read (a material's) wait for
// their permutation to be asked for: taken without a compile when current,
// compiled again with one logged line when the source changed.
TEST_F(ShaderTree, CachedPermutationsOfAShaderMadeLaterAreTakenWhenAskedFor) {
  auto make = [this] {
    auto* shader = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate("later-made", "Shader"));
    shader->SetType(Shader::TYPE_PIXEL);
    shader->SetFile("later-made");
    return shader;
  };
  const std::string red = "float4 main() : COLOR0 { return float4(1, 0, 0, 1); }\n";
  const std::string green = "float4 main() : COLOR0 { return float4(0, 1, 0, 1); }\n";
  struct Case {
    const char* what;
    const std::string* source;  // at the second start
    size_t compiles;
    int32_t loaded;
  };
  // With the same text nothing compiles and one entry is loaded; with the edited text there is one
  // compile and nothing is loaded.
  const Case cases[] = {{"same source", &red, 0, 1}, {"edited source", &green, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("shaders/later-made.cgfx", red);
    // Starts from an empty cache, so this compiles the first text, and the Stop() after it saves
    // the single entry.
    ASSERT_NE(nullptr, WaitFor(make(), Key(0, 0), nullptr).pObject);
    Stop();
    Put("shaders/later-made.cgfx", *c.source);
    Start();
    // Opened only after Start(), so the lines counted come from making the shader and asking for
    // its permutation.
    ScopedLogThreshold threshold(LOG_DEBUG);
    ScopedLogCapture log;
    // The entry has been waiting without a shader. This request makes the manager compare it with
    // the source and either take it or drop it and compile.
    EXPECT_NE(nullptr, WaitFor(make(), Key(0, 0), nullptr).pObject);
    EXPECT_EQ(c.compiles, log.CountContaining("Compiling pixel shader: later-made"))
        << ::testing::PrintToString(log.Texts());
    // The number of compiles is also the number of out-of-date lines: 0 when the entry is taken, 1
    // when it is dropped.
    EXPECT_EQ(c.compiles, log.CountContaining("Cached shader later-made is out of date"));
    EXPECT_EQ(c.loaded, m_pManager->GetLoadedCount());
    Stop();
    // Removed after the stop, which may write it, and before the start, which would read it. The
    // next case then compiles its first text itself.
    std::filesystem::remove(ShaderManagerDX::GetCacheFilePath());
    Start();
  }
}

// The cache file is outside input: nothing in it is trusted.
TEST_F(ShaderTree, CorruptTruncatedAndForeignCacheFilesAreLoggedAndIgnored) {
  ASSERT_NE(nullptr, WaitFor(Find("internal/basicPS"), Key(0, 0), ShaderManager::s_aBasicPixelDefines).pObject);
  Stop();
  // Read after Stop(), because the file is written while the tree goes down. It holds a single
  // entry.
  const std::string good = ReadCache();
  // Makes sure that the file is long enough for the cuts and offsets taken from its end below.
  ASSERT_GT(good.size(), 40u);
  std::string flipped = good;
  flipped[flipped.size() - 8] ^= 0x5A;  // inside the SPIR-V
  std::string foreign = good;
  // The renderer's id follows the first four bytes of the header. Files made here carry 0, so 20
  // makes the whole file foreign.
  foreign[4] = 20;  // another renderer's id
  const std::pair<std::string, const char*> files[] = {
      {good.substr(0, good.size() - 3), "Shader cache shadercache.bin ignored"},
      {std::string("garbage that is no cache at all"), "Shader cache shadercache.bin ignored"},
      {foreign, "written by renderer 20"},
      {flipped, "Shader cache entry of internal/basicPS refused"},
  };
  for (const auto& [bytes, message] : files) {
    PutCache(bytes);
    ScopedLogCapture log;
    Start();
    EXPECT_EQ(1u, log.CountContaining(message)) << message << ::testing::PrintToString(log.Texts());
    // Nothing is loaded in the last case either: there only the entry is refused, but it is the
    // only one in the file.
    EXPECT_EQ(0, m_pManager->GetLoadedCount());
    Stop();
  }
  Start();
}

// A cache file of the given entries, one record per entry.
std::string WriteCache(const std::vector<ShaderCacheEntry>& entries) {
  // Builds the layout the parser reads: a header, then per entry a record with the shader's name
  // and a payload of packed slot (2 bytes), table size (4 bytes) and a table of one permutation.
  // The entries only point at their code and translation, so the buffer they were parsed from must
  // still be alive.
  ByteBuffer file;
  WriteShaderCacheHeader(file, 0);
  for (const ShaderCacheEntry& entry : entries) {
    ByteBuffer table, payload;
    // The checksum is made anew from what is passed in, so an entry changed beforehand is written
    // as an intact one.
    AppendShaderCachePermutation(
        table, entry, entry.pCode, entry.uCodeSize,
        std::string(reinterpret_cast<const char*>(entry.pTranslation), entry.uTranslationSize));
    payload.AppendValue<uint16_t>(entry.slot.Packed());
    payload.AppendValue<uint32_t>(table.GetSize());
    payload.Append(table.GetData(), table.GetSize());
    WriteShaderCacheRecord(file, entry.sShader, payload);
  }
  // Built from pointer and size, since the bytes contain zeros that would end a C string early.
  return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetSize());
}

// Each entry is checked on its own: a damaged one (checksum), one of another
// compiler or graphics driver, or code of the wrong stage costs a compile of
// that permutation only, with one logged line; the others load as they are.
TEST_F(ShaderTree, EachCachedEntryIsCheckedAndOnlyTheBadOnesCompileAgain) {
  ShaderDX* vertex = Find("internal/basicVS");
  ShaderDX* pixel = Find("internal/basicPS");
  // Eight pixel permutations here and two vertex ones below make the ten entries expected in the
  // file.
  for (uint64_t defines = 0; defines < 8; ++defines)
    ASSERT_NE(nullptr, WaitFor(pixel, Key(0, defines), ShaderManager::s_aBasicPixelDefines).pObject);
  for (uint16_t elements : {0x9, 0x23})
    ASSERT_NE(nullptr, WaitFor(vertex, Key(elements, 0), ShaderManager::s_aBasicVertexDefines).pObject);
  Stop();
  // Has to outlive every use of the parsed entries, whose code and translation pointers lead into
  // this string.
  const std::string good = ReadCache();
  std::vector<ShaderCacheEntry> parsed;
  std::string error;
  ASSERT_TRUE(ParseShaderCache(reinterpret_cast<const uint8_t*>(good.data()), good.size(), 0, parsed, error))
      << error;
  ASSERT_EQ(10u, parsed.size());
  // Returns the entry's index, or parsed.size() when there is none, which the ASSERT_LT checks
  // below turn into a failure before it is used as an index.
  auto find = [&](const char* shader, uint16_t elements, uint64_t defines) {
    for (size_t i = 0; i < parsed.size(); ++i)
      if (parsed[i].sShader == shader && parsed[i].key.vertexElements == elements && parsed[i].key.defines == defines)
        return i;
    return parsed.size();
  };
  const size_t pixelEntry = find("internal/basicPS", 0, 5), otherPixelEntry = find("internal/basicPS", 0, 2);
  const size_t vertexEntry = find("internal/basicVS", 0x23, 0);
  ASSERT_LT(pixelEntry, parsed.size());
  ASSERT_LT(otherPixelEntry, parsed.size());
  ASSERT_LT(vertexEntry, parsed.size());
  // The entry is an index into the parsed list. A field is changed before the file is written and
  // so gets a fitting checksum; damage is done to the finished bytes and does not.
  struct Case {
    const char* what;
    size_t entry;
    std::function<void(std::vector<ShaderCacheEntry>&)> change;
    bool damage;  // a byte of the entry's code flipped in the written file
    const char* message;
    const char* compile;
  };
  const Case cases[] = {
      {"damaged", pixelEntry, nullptr, true, "Shader cache entry of internal/basicPS refused: damaged",
       "Compiling pixel shader: internal/basicPS"},
      {"another compiler", pixelEntry, [&](auto& e) { e[pixelEntry].uCompilerVersion ^= 1; }, false,
       "1 cached shaders are out of date", "Compiling pixel shader: internal/basicPS"},
      {"another driver", vertexEntry, [&](auto& e) { e[vertexEntry].uDriverIdentity ^= 1; }, false,
       "1 cached shaders are out of date", "Compiling vertex shader: internal/basicVS"},
      {"code of another stage", vertexEntry,
       [&](auto& e) {
         // Gives the vertex entry the code and the translation of a pixel entry while its key and
         // name stay. The record is written with a valid checksum, so only the check of the stage
         // can refuse it.
         e[vertexEntry].pCode = e[otherPixelEntry].pCode;
         e[vertexEntry].uCodeSize = e[otherPixelEntry].uCodeSize;
         e[vertexEntry].pTranslation = e[otherPixelEntry].pTranslation;
         e[vertexEntry].uTranslationSize = e[otherPixelEntry].uTranslationSize;
       },
       false, "Shader cache entry of internal/basicVS refused: code of another stage",
       "Compiling vertex shader: internal/basicVS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy per case, so that one case's change does not reach the next. The code pointers are
    // shared with the original list and still lead into the first file's bytes.
    std::vector<ShaderCacheEntry> entries = parsed;
    if (c.change) c.change(entries);
    std::string bytes = WriteCache(entries);
    if (c.damage) {
      // The entry's code as the new file holds it.
      std::vector<ShaderCacheEntry> written;
      // Parsed again because the code lies at other offsets in this file than in the one the game
      // wrote.
      ASSERT_TRUE(ParseShaderCache(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, written, error));
      // The pointer difference is where the entry's code starts in the new file. If it starts at
      // byte 500, byte 540 is changed, so the damage falls inside the code and leaves the lengths
      // alone.
      bytes[written[c.entry].pCode - reinterpret_cast<const uint8_t*>(bytes.data()) + 40] ^= 0x5A;
    }
    PutCache(bytes);
    ScopedLogThreshold threshold(LOG_DEBUG);
    ScopedLogCapture log;
    Start();
    EXPECT_EQ(1u, log.CountContaining(c.message)) << ::testing::PrintToString(log.Texts());
    // Nine of the ten: the bad entry is left out and takes none of its neighbours along.
    EXPECT_EQ(9, m_pManager->GetLoadedCount());
    // Builds the nine loaded permutations, so the waits below have only the refused one left to
    // compile.
    m_pRenderer->ExecuteNotifies(true);
    // Every permutation is there; only the bad one compiled.
    for (const ShaderCacheEntry& entry : parsed) {
      ShaderDX* shader = Find(entry.sShader.c_str());
      const char* const* names = shader == Find("internal/basicVS") ? ShaderManager::s_aBasicVertexDefines
                                                                     : ShaderManager::s_aBasicPixelDefines;
      EXPECT_NE(nullptr, WaitFor(shader, entry.key, names).pObject) << entry.sShader;
    }
    // All ten were asked for, and one compile was enough; the next line checks that it was for the
    // right shader.
    EXPECT_EQ(1u, log.CountContaining("Compiling")) << ::testing::PrintToString(log.Texts());
    EXPECT_EQ(1u, log.CountContaining(c.compile));
    Stop();
  }
  Start();
}

TEST(ShaderCacheFile, ParsesWhatItWritesAndRefusesEveryCut) {
  ByteBuffer file;
  WriteShaderCacheHeader(file, 0);
  ByteBuffer payload, table;
  // Three words led by SPIR-V's magic number are far from a whole module. That is enough here,
  // because parsing checks that the bytes are intact and not what they mean.
  const uint32_t code[3] = {0x07230203u, 1, 2};
  ShaderCacheEntry written;
  // In order: vertex elements, pass flags, a field left at 0, and defines, as the comparisons
  // below read them back.
  written.key = ShaderKey{0x9, 2, 0, 5};
  written.uCompilerVersion = 77;
  written.uSourceHash = 88;
  written.uDriverIdentity = 99;
  AppendShaderCachePermutation(table, written, reinterpret_cast<const uint8_t*>(code), sizeof(code), "glsl");
  payload.AppendValue<uint16_t>(ShaderVariantSlot{3, 1}.Packed());
  payload.AppendValue<uint32_t>(table.GetSize());
  payload.Append(table.GetData(), table.GetSize());
  WriteShaderCacheRecord(file, "internal/basicVS", payload);
  std::vector<ShaderCacheEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseShaderCache(file.GetData(), file.GetSize(), 0, entries, error)) << error;
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("internal/basicVS", entries[0].sShader);
  EXPECT_EQ((ShaderVariantSlot{3, 1}), entries[0].slot);
  EXPECT_EQ(0x9, entries[0].key.vertexElements);
  EXPECT_EQ(2, entries[0].key.passFlags);
  EXPECT_EQ(5u, entries[0].key.defines);
  EXPECT_EQ(77u, entries[0].uCompilerVersion);
  EXPECT_EQ(88u, entries[0].uSourceHash);
  EXPECT_EQ(99u, entries[0].uDriverIdentity);
  EXPECT_EQ(sizeof(code), entries[0].uCodeSize);
  EXPECT_EQ(0, std::memcmp(code, entries[0].pCode, sizeof(code)));
  EXPECT_EQ("glsl", std::string(reinterpret_cast<const char*>(entries[0].pTranslation), entries[0].uTranslationSize));
  EXPECT_TRUE(entries[0].bIntact);
  // The file was written for renderer 0, so a parse for renderer 20 must refuse it as a whole.
  EXPECT_FALSE(ParseShaderCache(file.GetData(), file.GetSize(), 20, entries, error));
  // Tries every length from nothing to one byte short, so each field in turn is the one the file
  // ends in.
  for (uint32_t cut = 0; cut < file.GetSize(); ++cut) {
    // Only the header alone is a valid shorter file.
    if (cut == 12) {
      EXPECT_TRUE(ParseShaderCache(file.GetData(), cut, 0, entries, error));
      EXPECT_TRUE(entries.empty());
      continue;
    }
    EXPECT_FALSE(ParseShaderCache(file.GetData(), cut, 0, entries, error)) << cut;
  }
  // Every flipped bit after the length field shows in the checksum.
  const uint32_t permutationAt = file.GetSize() - (table.GetSize() - 4);
  for (uint32_t at = permutationAt; at < file.GetSize(); ++at) {
    // Runs through 1, 2, 4 up to 128; the next shift drops the bit out of the 8-bit value, and the
    // resulting 0 ends the loop.
    for (uint8_t bit = 1; bit; bit <<= 1) {
      file.GetData()[at] ^= bit;
      // Without this, a parse that fails early could leave the intact entry of an earlier round in
      // place and fail the check below.
      entries.clear();
      // The return value does not matter here: refusing the file and marking the entry as not
      // intact are both right answers to a changed bit.
      ParseShaderCache(file.GetData(), file.GetSize(), 0, entries, error);
      EXPECT_TRUE(entries.empty() || !entries[0].bIntact) << at << " " << int(bit);
      // Flipping the same bit again restores the byte, so each round differs from the good file in
      // one bit only.
      file.GetData()[at] ^= bit;
    }
  }
}

TEST_F(ShaderTree, ADroppedCompileJobGivesBackItsCountAndPlaceholder) {
  ShaderDX* pixel = Find("internal/basicPS");
  const int32_t before = ShaderDX::GetOutstandingWork();
  // The placeholder and the job are made by hand, so that the job is never queued and can be
  // deleted without having run. The table is shared with the workers and is therefore touched
  // under the shader's lock.
  pixel->GetLock().Enter();
  (*pixel->GetVariantTable(m_pManager->DefaultVariantSlot()))[Key(0, 2)] = ShaderVariant();
  pixel->GetLock().Leave();
  // The constructor itself raises the global count and the shader's pending count, before anything
  // has run.
  auto* job = new IShaderCompilerDX(pixel, Key(0, 2), ShaderManager::s_aBasicPixelDefines,
                                    m_pManager->DefaultVariantSlot());
  EXPECT_EQ(before + 1, ShaderDX::GetOutstandingWork());
  EXPECT_EQ(1, pixel->GetPendingCompiles());
  // The destructor has to give back what the constructor took, since Run() never got the chance.
  delete job;  // as the job manager does with jobs added after its shut-down
  EXPECT_EQ(before, ShaderDX::GetOutstandingWork());
  EXPECT_EQ(0, pixel->GetPendingCompiles());
  pixel->GetLock().Enter();
  // The placeholder must be gone as well. Left in the table it would look like a compile still
  // under way, and the key would never be compiled.
  EXPECT_EQ(0u, pixel->GetVariantTable(m_pManager->DefaultVariantSlot())->count(Key(0, 2)));
  pixel->GetLock().Leave();
  // The key compiles when it is next needed, and releasing the variants does not wait for ever.
  EXPECT_NE(nullptr, WaitFor(pixel, Key(0, 2), ShaderManager::s_aBasicPixelDefines).pObject);
  // ReleaseVariants waits for pending compiles, so a count that was not given back shows here as a
  // long wait.
  const auto start = std::chrono::steady_clock::now();
  pixel->ReleaseVariants();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(0u, pixel->GetVariantCount());
}

// Holds a job worker until the gate opens.
struct HeldWorker : IThreadJob {
  // The future is shared so that several jobs can wait on one gate, each with its own copy. The
  // counter belongs to the test and must outlive the jobs.
  explicit HeldWorker(std::shared_future<void> gate, std::atomic<int>* running) : m_Gate(std::move(gate)), m_pRunning(running) {}
  void Run() override {
    // Counted before the wait, so the number says how many workers are occupied and not how many
    // are done.
    m_pRunning->fetch_add(1);
    m_Gate.wait();
  }
  std::shared_future<void> m_Gate;
  std::atomic<int>* m_pRunning;
};

// Permutations asked ahead of need (a precache) compile and build behind all
// other work; a draw that wants one of them while it waits moves its compile,
// or later its build, ahead; a draw's own new permutation never waits there.
TEST_F(ShaderTree, PrecachedPermutationsWaitBehindWhatIsDrawnUntilADrawWantsThem) {
  ShaderDX* pixel = Find("internal/basicPS");
  const ShaderVariantSlot slot = m_pManager->DefaultVariantSlot();
  const char* const* names = ShaderManager::s_aBasicPixelDefines;
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<int> running{0};
  // One holding job per worker: whatever is queued afterwards stays in the queue, where its order
  // can be looked at, until the gate opens.
  for (int i = 0; i < JobManager::WORKERS; ++i) JobManager::Get()->AddJob(new HeldWorker(gate, &running));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Queued is not yet running. A worker still free at this point would take the first compile
  // requested below and spoil the check of the queue.
  while (running.load() < JobManager::WORKERS && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(JobManager::WORKERS, running.load()) << "out of time waiting for the held workers";

  // RequestVariant asks ahead of need, so these six go to the background, unlike what
  // GetDrawVariant asks for.
  for (uint64_t defines = 1; defines <= 6; ++defines) ASSERT_TRUE(pixel->RequestVariant(Key(0, defines), names, &slot));
  EXPECT_TRUE(pixel->IsBackground(slot, Key(0, 3)));
  // A draw wants 3; 7 is new to the draw.
  EXPECT_EQ(nullptr, pixel->GetDrawVariant(1, 0, 0, 3, names));
  EXPECT_EQ(nullptr, pixel->GetDrawVariant(1, 0, 0, 7, names));
  EXPECT_FALSE(pixel->IsBackground(slot, Key(0, 3)));
  EXPECT_FALSE(pixel->IsBackground(slot, Key(0, 7)));
  EXPECT_TRUE(pixel->IsBackground(slot, Key(0, 4)));
  // Makes a predicate that recognises one permutation's compile among the waiting jobs. The inner
  // lambda copies defines, because the outer one's parameter is gone by the time the predicate
  // runs; the cast passes over jobs of other kinds.
  const auto compileOf = [&](uint64_t defines) {
    return [&, defines](const IThreadJob* job) {
      auto* compile = dynamic_cast<const IShaderCompilerDX*>(job);
      return compile && compile->Makes(pixel, slot, Key(0, defines));
    };
  };
  // Promote returns whether it found such a job waiting in the background. False is the wanted
  // answer, as the draw has already moved it.
  EXPECT_FALSE(JobManager::Get()->Promote(compileOf(3))) << "3's compile left the background";
  EXPECT_FALSE(JobManager::Get()->Promote(compileOf(7))) << "7's compile never was in it";
  // Lets the workers go; the queued compiles start only now.
  open.set_value();
  // Every compile ends before a build runs: on a busy machine a wanted
  // compile may otherwise still run while the background builds, with
  // nothing else waiting, rightly take their turn.
  JobManager::Get()->WaitForGroup(255);

  // Builds: the two wanted ones come first, each frame's budget at a time.
  const auto finished = [&](uint64_t defines) {
    pixel->GetLock().Enter();
    ShaderVariantSlot copy = slot;
    auto* table = pixel->GetVariantTable(copy);
    auto it = table->find(Key(0, defines));
    const bool done = it != table->end() && it->second.finished;
    pixel->GetLock().Leave();
    return done;
  };
  // Shares the time limit set at the start of the test, so the holding phase and this loop
  // together get 30 seconds.
  while (!(finished(3) && finished(7)) && std::chrono::steady_clock::now() < until) {
    // Checked before each pass: if 1, 2, 4, 5 and 6 are all built while 3 or 7 is not, the
    // background went first.
    EXPECT_FALSE(finished(1) && finished(2) && finished(4) && finished(5) && finished(6))
        << "the precache's builds all came before the drawn ones";
    // With false only a frame's budget of builds runs, which makes their order visible. With true
    // all of them would be done in one call.
    m_pRenderer->ExecuteNotifies(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(finished(3) && finished(7)) << "out of time waiting for the drawn permutations";
  // A build still waiting in the background is moved when a draw asks.
  JobManager::Get()->WaitForGroup(255);
  // Looks for one permutation whose build still waits in the background. If the loop above has
  // already built them all there is none, and this part checks nothing.
  for (uint64_t defines = 1; defines <= 6; ++defines)
    if (!finished(defines) && pixel->IsBackground(slot, Key(0, defines))) {
      pixel->GetDrawVariant(1, 0, 0, defines, names);
      // As with Promote, false means that no matching build is left in the background, because the
      // draw lookup has just moved it.
      EXPECT_FALSE(m_pRenderer->PromoteNotify([&](const INotify* notify) {
        auto* build = dynamic_cast<const IShaderBuilderDX*>(notify);
        return build && build->Makes(pixel, slot, Key(0, defines));
      })) << "the build of " << defines << " left the background";
      break;
    }
  // Runs whatever is left, so that all seven can be checked as built.
  m_pRenderer->ExecuteNotifies(true);
  for (uint64_t defines = 1; defines <= 7; ++defines) EXPECT_TRUE(finished(defines)) << defines;
  EXPECT_NE(nullptr, pixel->GetDrawVariant(1, 0, 0, 3, names));
}

// At shut-down the job workers outlive the shaders: compiles still queued end
// without compiling, and the shader manager's pre-uninit returns only when no
// job or build is left that could touch a shader.
TEST_F(ShaderTree, AtShutDownQueuedCompilesEndUnrunAndNoWorkIsLeft) {
  ShaderDX* pixel = Find("internal/basicPS");
  const int32_t before = ShaderDX::GetOutstandingWork();
  // The flag is static and holds for every shader. It is raised before the job exists, so the job
  // finds it set when it runs.
  ShaderDX::StopCompiles(true);
  pixel->GetLock().Enter();
  (*pixel->GetVariantTable(m_pManager->DefaultVariantSlot()))[Key(0, 2)] = ShaderVariant();
  pixel->GetLock().Leave();
  auto* job = new IShaderCompilerDX(pixel, Key(0, 2), ShaderManager::s_aBasicPixelDefines,
                                    m_pManager->DefaultVariantSlot());
  // Run on this thread, which makes the result certain without waiting for a worker. The job must
  // see the flag and end without compiling.
  job->Run();
  // Deleted after running, so the counts checked below also show that Run() and the destructor do
  // not both give back the same one.
  delete job;
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(before, ShaderDX::GetOutstandingWork());
  EXPECT_EQ(0, pixel->GetPendingCompiles());
  pixel->GetLock().Enter();
  EXPECT_EQ(0u, pixel->GetVariantTable(m_pManager->DefaultVariantSlot())->count(Key(0, 2))) << "nothing compiled";
  pixel->GetLock().Leave();
  // Has to be cleared by hand, or the compiles asked for next would end unrun as well and leave
  // the wait nothing to do.
  ShaderDX::StopCompiles(false);

  // Many permutations asked for at once, then the shut-down begins.
  for (uint64_t defines = 0; defines < 32; ++defines)
    pixel->RequestVariant(Key(0, defines), ShaderManager::s_aBasicPixelDefines, nullptr);
  // (It deletes the manager's shaders after the wait.)
  m_pManager->onPreUninit();
  EXPECT_TRUE(ShaderDX::CompilesStopped());
  EXPECT_EQ(0, ShaderDX::GetOutstandingWork());
  // A new start compiles again.
  Restart();
  // Starting the tree clears the flag again; otherwise the permutation asked for below would never
  // be compiled.
  EXPECT_FALSE(ShaderDX::CompilesStopped());
  EXPECT_NE(nullptr, WaitFor(Find("internal/basicPS"), Key(0, 2), ShaderManager::s_aBasicPixelDefines).pObject);
}

// Builds held back (as while the intro plays) do not hold up the shut-down:
// they end unbuilt at once, and the code their compiles made goes to the cache.
TEST_F(ShaderTree, HeldBuildsEndAtShutDownAndTheirCodeIsSaved) {
  ShaderDX* pixel = Find("internal/basicPS");
  const ShaderVariantSlot slot = m_pManager->DefaultVariantSlot();
  // Empties the notify queue first, so that the count of four below contains only this test's
  // builds.
  m_pRenderer->ExecuteNotifies(true);
  const int32_t before = ShaderDX::GetOutstandingWork();
  // From here on the background builds stay in the queue, while their compiles run on the workers
  // as usual.
  m_pRenderer->HoldBackgroundNotifies(true);
  for (uint64_t defines = 1; defines <= 4; ++defines)
    ASSERT_TRUE(pixel->RequestVariant(Key(0, defines), ShaderManager::s_aBasicPixelDefines, &slot));
  // Waits for the compiles to end, so each of the four has its code and has queued its build
  // before the notifies are run.
  JobManager::Get()->WaitForGroup(255);
  // A normal frame's pass, which has to leave the held builds where they are.
  m_pRenderer->ExecuteNotifies(false);
  ASSERT_EQ(4u, m_pRenderer->GetNotifyCount()) << "the builds wait while held";
  // A permutation stays outstanding after its compile until its build has ended, so all four still
  // count.
  ASSERT_EQ(before + 4, ShaderDX::GetOutstandingWork());
  ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture log;
  // The hold is still on while the tree stops. If the shut-down waited for these builds to run it
  // would get nowhere; it has to end them itself.
  Restart();
  EXPECT_EQ(0u, log.CountContaining("still outstanding")) << ::testing::PrintToString(log.Texts());
  // None of the four was ever built into a device shader, so the save must take the code from the
  // compiles and not from the built permutations.
  EXPECT_EQ(1u, log.CountContaining("Saved 4 precompiled shaders")) << ::testing::PrintToString(log.Texts());
  EXPECT_EQ(1u, log.CountContaining("Loaded 4 precompiled shaders"));
}

TEST_F(ShaderTree, DestroyingAShaderReleasesItsDeviceShaders) {
  // Unloading releases them.
  auto* shader = dynamic_cast<ShaderDX*>(m_pManager->GetOrCreate("owned", "Shader"));
  shader->SetType(Shader::TYPE_PIXEL);
  shader->SetSourceText("float4 main() : COLOR0 { return 1; }\n");
  IUnknown* object = WaitFor(shader, Key(0, 0), nullptr).pObject;
  ASSERT_NE(nullptr, object);
  // An extra reference keeps the object alive past the shader's end, so that the Release below can
  // tell how many references were left.
  object->AddRef();
  const size_t resources = m_pRenderer->GetResourceCount();
  // Only takes the shader out of the manager; the deletion happens in the Update() that follows.
  m_pManager->Remove(shader->GetSerial());
  m_pManager->Update();  // deletes it
  EXPECT_EQ(0u, object->Release());  // ours was the last reference
  EXPECT_EQ(resources - 1, m_pRenderer->GetResourceCount());  // and the renderer forgot it

  // A shader deleted with permutations still held (never loaded, or its load
  // request cancelled at the end) releases them on its way out, quietly; one
  // destroyed by the tree alone, without its own Delete, reports them and
  // releases them too.
  const std::vector<uint32_t> code = CompileHLSL("float4 main() : COLOR0 { return 1; }\n", "ps_3_0");
  for (const bool byTree : {false, true}) {
    ShaderDX* loose = new ShaderDX();
    loose->Init();
    loose->SetType(Shader::TYPE_PIXEL);
    ShaderVariant variant;
    // The code is a vector of 32-bit words, while the call wants a size in bytes, hence the factor
    // of 4.
    ASSERT_TRUE(SUCCEEDED(Device()->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()),
                                                       UINT(code.size() * 4), &variant.pPixelShader)));
    // Kept apart because the variant is moved away below. The added reference makes the pointer
    // usable after the shader is gone.
    IDirect3DPixelShader9* pixel = variant.pPixelShader;
    pixel->AddRef();
    // The shader takes over the variant together with the reference from CreatePixelShader, which
    // it has to release when it goes.
    loose->StoreBuilt(ShaderVariantSlot{3, 2}, Key(0, 0), std::move(variant));
    {
      ScopedLogThreshold threshold(LOG_DEBUG);
      ScopedLogCapture log;
      if (byTree)
        loose->PluginNode::Delete();
      else
        loose->Delete();
      EXPECT_EQ(byTree ? 1u : 0u, log.CountContaining("Shader leak detected")) << byTree;
    }
    // Zero means that the shader gave up its reference on both ways out and ours was the last.
    EXPECT_EQ(0u, pixel->Release()) << byTree;
  }
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;

// The same tree on the OpenGL device (EGL surfaceless): pixels read back.
class GLShaderTree : public ShaderTree {
 protected:
  void SetUp() override {
    // Comes before the probe, since the settings must be in place when the first OpenGL device is
    // opened.
    UseMesaTestSettings();
    // Failing to open a display is an expected answer here, so the device's messages are silenced
    // for the probe and let through again right after it.
    SetLogCallback([](D3D9LogLevel, const char*, void*) {}, nullptr);
    IDirect3D9* probe = Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL);
    SetLogCallback(nullptr, nullptr);
    // Returns before ShaderTree::SetUp, so a skipped test has no folders and no tree. TearDown
    // still runs after a skip and must cope with that.
    if (!probe) GTEST_SKIP() << "no EGL display for an OpenGL device";
    probe->Release();
    ShaderTree::SetUp();
    // Guards against a device of another backend, with which the pixel checks would say nothing
    // about OpenGL.
    ASSERT_EQ(D3D9Backend::OpenGL, Device()->GetBackend());
  }
  RendererDX::BackendChoice Backend() const override { return RendererDX::BACKEND_OPENGL; }


  // Clears, then draws until the permutations are built (the first draws are skipped).
  void DrawUntilBuilt(uint32_t vertices) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int skipped = 0;
    do {
      m_pRenderer->ExecuteNotifies(true);
      // Cleared on every pass, so the picture read back holds one clear and one draw, whatever the
      // skipped passes did.
      m_pRenderer->ClearTarget(0);
      const uint64_t before = Device()->GetDrawCallCount();
      Device()->BeginScene();
      m_pRenderer->Draw(vertices, 0);
      Device()->EndScene();
      // The count rises only when the draw reached the device, which means that both stages were
      // built.
      if (Device()->GetDrawCallCount() > before) break;
      ++skipped;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < until);
    // Holds only if at least one of the bound permutations is new, so a test calling this twice
    // must change the shaders in between, as the alpha test loop does.
    EXPECT_GT(skipped, 0);  // drawing never waited for the compile
  }

  void Prepare() {
    // Sets each state that could hide or tint the quad, so the exact colours expected do not hang
    // on the renderer's defaults.
    m_pRenderer->SetRenderTarget(Renderer::DefaultTarget(), 0, 0);
    m_pRenderer->SetClearColor(0, 0, 0, 1);
    m_pRenderer->SetBlendMode(0);
    m_pRenderer->SetDepthFunc(8);
    m_pRenderer->SetDepthWrite(0);
    m_pRenderer->SetCullMode(0);
    m_pRenderer->SetPrimitiveType(3);  // triangle list
  }
};

uint32_t Pixel(const std::vector<uint32_t>& pixels, UINT width, UINT x, UINT y) {
  // The pixels are stored row by row. The mask drops the top byte, the alpha, and leaves 0xRRGGBB
  // for the comparisons.
  return pixels[size_t(y) * width + x] & 0xFFFFFF;
}

TEST_F(GLShaderTree, AQuadDrawnWithTheBasicShadersShowsItsDiffuseColourExactly) {
  Prepare();
  // 16 bytes, a position and a packed colour: this has to match vertex format 2, which is named
  // both when the buffer is made and when the format is set.
  struct Vertex {
    float x, y, z;
    uint32_t color;
  };
  // The left half of the screen, in clip space (pretransformed), white vertices.
  const Vertex quad[6] = {{-1, 1, 0.5f, 0xFFFFFFFF}, {0, 1, 0.5f, 0xFFFFFFFF},  {0, -1, 0.5f, 0xFFFFFFFF},
                          {-1, 1, 0.5f, 0xFFFFFFFF}, {0, -1, 0.5f, 0xFFFFFFFF}, {-1, -1, 0.5f, 0xFFFFFFFF}};
  RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(6, 2, 0, quad);
  m_pRenderer->ExecuteNotifies(true);
  m_pRenderer->SetVertexFormat(2, 0, 0);
  m_pRenderer->SetVertexBuffer(buffer, 0);
  m_pManager->BindBasic(false, false, true);
  const float diffuse[4] = {0.2f, 0.6f, 1.0f, 1.0f};
  // Has to follow BindBasic, which fills register 45 with ones. The other way round the quad would
  // come out white.
  m_pRenderer->SetShaderConstants(0, 45, diffuse, 1);
  DrawUntilBuilt(6);
  UINT width = 0, height = 0;
  const std::vector<uint32_t> pixels = ReadBackBuffer(width, height);
  ASSERT_EQ(size_t(width) * height, pixels.size());
  size_t wrong = 0;
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x) {
      // Leaves out the two columns at the quad's right edge, where rasterising may go either way.
      // At a width of 640 these are x = 319 and x = 320.
      if (x + 1 >= width / 2 && x <= width / 2) continue;  // the edge
      // The diffuse colour in bytes: 0.2 * 255 = 51 = 0x33, 0.6 * 255 = 153 = 0x99 and 1.0 gives
      // 0xFF. The right half must keep the black of the clear.
      const uint32_t expected = x < width / 2 ? 0x3399FFu : 0x000000u;
      wrong += Pixel(pixels, width, x, y) != expected;
    }
  }
  // Wrong pixels are counted and reported once, with a sample from the middle of each half,
  // instead of one failure per pixel.
  EXPECT_EQ(0u, wrong) << std::hex << Pixel(pixels, width, width / 4, height / 2) << " "
                       << Pixel(pixels, width, 3 * width / 4, height / 2);
  buffer->Release();
}

TEST_F(GLShaderTree, TheAlphaTestDefineDropsTheTexelsBelowItsReference) {
  Prepare();
  DeviceTexture* texture = NewTexture(2, 2);
  // Without filtering each texel fills its quarter of the screen with one colour, which is what
  // makes exact comparisons possible.
  texture->SetSampler(0, 1, 1);  // point sampling, clamped
  D3DLOCKED_RECT locked{};
  ASSERT_TRUE(SUCCEEDED(texture->m_pTexture->LockRect(0, &locked, nullptr, 0)));
  // A8R8G8B8: red transparent, green, blue, white half transparent.
  const uint32_t texels[2][2] = {{0x00FF0000u, 0xFF00FF00u}, {0xFF0000FFu, 0x80FFFFFFu}};
  // Copied row by row, 8 bytes for two texels, because the pitch of a locked texture may be larger
  // than the row itself.
  for (int row = 0; row < 2; ++row)
    std::memcpy(static_cast<uint8_t*>(locked.pBits) + row * locked.Pitch, texels[row], 8);
  texture->m_pTexture->UnlockRect(0);
  // 32 bytes, position, normal and texture coordinates, matching vertex format 5.
  struct Vertex {
    float x, y, z, nx, ny, nz, u, v;
  };
  // The top left corner has texture coordinates 0, 0, so the first texel row is at the top: red
  // and green above, blue and white below.
  const Vertex quad[6] = {{-1, 1, 0.5f, 0, 0, 1, 0, 0}, {1, 1, 0.5f, 0, 0, 1, 1, 0},  {1, -1, 0.5f, 0, 0, 1, 1, 1},
                          {-1, 1, 0.5f, 0, 0, 1, 0, 0}, {1, -1, 0.5f, 0, 0, 1, 1, 1}, {-1, -1, 0.5f, 0, 0, 1, 0, 1}};
  RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(6, 5, 0, quad);
  m_pRenderer->ExecuteNotifies(true);
  m_pRenderer->SetVertexFormat(5, 0, 0);
  m_pRenderer->SetVertexBuffer(buffer, 0);
  m_pRenderer->SetTexture(0, texture);
  // The order does not matter, but the two values do: each binds another pixel permutation, so
  // DrawUntilBuilt finds one that is not built yet in both rounds.
  for (const bool alphaTest : {false, true}) {
    m_pManager->BindBasic(true, alphaTest, true);
    DrawUntilBuilt(6);
    UINT width = 0, height = 0;
    const std::vector<uint32_t> pixels = ReadBackBuffer(width, height);
    ASSERT_EQ(size_t(width) * height, pixels.size());
    // The middle of each quarter, well away from the borders between texels. At 640 by 480 these
    // are x = 160 and 480, y = 120 and 360.
    const UINT left = width / 4, right = 3 * width / 4, top = height / 4, bottom = 3 * height / 4;
    // Blending is off, so without the alpha test the red shows in spite of its alpha of 0. With
    // the test the texel is dropped and the black of the clear stays.
    EXPECT_EQ(alphaTest ? 0x000000u : 0xFF0000u, Pixel(pixels, width, left, top)) << alphaTest;
    EXPECT_EQ(0x00FF00u, Pixel(pixels, width, right, top)) << alphaTest;
    EXPECT_EQ(0x0000FFu, Pixel(pixels, width, left, bottom)) << alphaTest;
    // An alpha of 0x80 is about half and still falls below the reference, so the white goes too.
    // Green and blue have full alpha and stay in both rounds.
    EXPECT_EQ(alphaTest ? 0x000000u : 0xFFFFFFu, Pixel(pixels, width, right, bottom)) << alphaTest;
  }
  m_pRenderer->SetTexture(0, nullptr);
  buffer->Release();
}

}  // namespace
}  // namespace CorvaneTest
