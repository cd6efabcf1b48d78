/*
 * Registers the shader's properties, takes its source as a file name or a direct text, and decides
 * when it may be let go. Setting the file through SetFile or the property setter ends in
 * SetFileCB, which stores the name and calls the virtual Refresh. The count of pending compiles
 * holds back both unloading and deletion until it is zero.
 */
#include "engine/render/Shader.h"

#include "engine/resources/ResourceManager.h"

namespace Corvane {

// ---------------------------------------------------------------- Shader

void Shader::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "File", CV_OFFSET(m_File), 1, MakeSetter(&Shader::SetFileCB)));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Type", CV_OFFSET(m_iType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "bRefresh", CV_OFFSET(m_bRefresh), 1));
  RegisterFunction(typeName, FunctionInfo("()", "Refresh", "VOID", 0, MakeHandler(&Shader::RefreshFN)));
}

bool Shader::onLoad() {
  // Loading compiles nothing: permutations compile when a draw or a request meets them.
  return Resource::onLoad();
}

void Shader::onUnload() {
  SetIdleTime(0.0f);
  Resource::onUnload();
}

// While compiles are pending the base class is not even asked.
bool Shader::CanUnload() { return m_iPendingCompiles.load() == 0 && Resource::CanUnload(); }
bool Shader::CanDelete() { return m_iPendingCompiles.load() == 0 && Resource::CanDelete(); }

void Shader::SetSourceText(const char* text) {
  if (!m_File.IsEmpty()) return;
  ClearSourceText();
  if (!text) return;
  // An empty string still counts as a text; only null leaves the flag false.
  m_sSourceText = text;
  m_bHasSourceText = true;
}

void Shader::SetFile(const char* file) {
  // A null file becomes an empty name, and Refresh still runs.
  Variant value(file ? file : "");
  SetFileCB(&value, 0);
}

void Shader::SetFileCB(const Variant* value, uint32_t element) {
  m_File = value ? value->ToString() : String();
  Refresh();
}

Variant* Shader::RefreshFN(Variant* result, uint32_t argc, Variant* argv) {
  Refresh();
  *result = Variant(int32_t(0));
  return result;
}

// ---------------------------------------------------------------- ShaderInstance


}  // namespace Corvane
