// Shader resources: a Shader stands for one source text of one pipeline
// stage ("shaders/" + File + ".cgfx", or a text given directly) whose
// permutations a back end compiles; materials hold ShaderInstances in their
// shader slots. The abstract class binds nothing and compiles nothing.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "engine/render/ShaderKey.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

class Shader : public Resource {
  CV_CLASS(Shader, Resource)
  CV_TYPE_NAME("Shader")
  CV_MASTER(Shader)

 public:
  enum ShaderType : int32_t { TYPE_VERTEX = 0, TYPE_PIXEL = 1 };

  Shader() = default;
  ~Shader() override = default;

  const char* GetClassName() const override { return "ShaderBase"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "ShaderInstance"; }
  bool onLoad() override;
  void onUnload() override;
  // A shader with compiles outstanding stays loaded and alive.
  bool CanUnload() override;
  bool CanDelete() override;

  // ---- operations in slot order ----
  // Drops every compiled permutation (and a source text read from the file).
  virtual void Refresh() {}
  // Keeps a copy of text (null: none); ignored when File is set.
  virtual void SetSourceText(const char* text);
  // Makes this shader current for its stage with the key's define mask.
  virtual bool Bind(const ShaderKey& key, const char* const* defineNames) { return true; }
  // Starts compiling a missing permutation; true when it did. slot null: the default slot.
  virtual bool RequestVariant(const ShaderKey& key, const char* const* defineNames, const ShaderVariantSlot* slot) {
    return false;
  }
  // Whether a draw with the permutation would draw now: compiled, not failed
  // (slot null: the default slot). Starts nothing.
  virtual bool IsVariantReady(const ShaderKey& key, const ShaderVariantSlot* slot) { return true; }

  // The define names of a key into 64-byte slots (256 at most); see ShaderKey.h.
  static uint32_t BuildDefineList(const ShaderKey& key, char (*slots)[SHADER_DEFINE_SLOT_BYTES],
                                  const char* const* defineNames) {
    return BuildShaderDefineList(key, slots, SHADER_DEFINE_SLOTS, defineNames);
  }

  const String& GetFile() const { return m_File; }
  void SetFile(const char* file);
  int32_t GetType() const { return m_iType; }
  void SetType(int32_t type) { m_iType = type; }
  bool HasSourceText() const { return m_bHasSourceText; }
  const std::string& GetSourceText() const { return m_sSourceText; }
  int32_t GetPendingCompiles() const { return m_iPendingCompiles.load(); }
  void AddPendingCompile() { m_iPendingCompiles.fetch_add(1); }
  void RemovePendingCompile() { m_iPendingCompiles.fetch_sub(1); }

  void SetFileCB(const Variant* value, uint32_t element);
  Variant* RefreshFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  void ClearSourceText() {
    m_sSourceText.clear();
    m_bHasSourceText = false;
  }

  std::string m_sSourceText;
  bool m_bHasSourceText = false;
  std::atomic<int32_t> m_iPendingCompiles{0};
  String m_File;
  int32_t m_iType = TYPE_VERTEX;
  bool m_bRefresh = false;
};

class ShaderInstance : public ResourceInstance {
  CV_CLASS(ShaderInstance, ResourceInstance)
  CV_TYPE_NAME("ShaderInstance")
  CV_MASTER(ShaderInstance)

 public:
  const char* GetClassName() const override { return "ShaderInstance"; }
  Shader* GetShader() const { return m_ShaderOf(GetMaster()); }

 private:
  MasterKind<Shader> m_ShaderOf;
};

}  // namespace Corvane
