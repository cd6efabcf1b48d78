/*
 * Keeps a tree of named, reference-counted nodes and a process-wide registry of those that exist.
 * The constructor files a node in the registry and the destructor takes it out; Init registers its
 * properties and sets its names. A node starts with one reference that Release alone will not
 * drop: Delete marks the node and its children as deleted, then gives that reference up, so the
 * memory goes once the other holders have released theirs. Two atomic flags can turn releasing and
 * deletion off, or put a registry check before them. Child maps and tree searches take no lock
 * here.
 */
#include "engine/foundation/PluginNode.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <unordered_set>

#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/ScriptHost.h"
#include "platform/os/Os.h"

namespace Corvane {

namespace {

// Live nodes in construction order, with a hash index beside the list so
// liveness checks (made for every node handed to a script) stay O(1).
struct LiveRegistry {
  // Guards nodes and index, which must change together.
  ICriticalSection lock;
  std::list<PluginNode*> nodes;
  std::unordered_set<const PluginNode*> index;
};

// Built on first use, so nodes constructed during static initialisation find it ready, and never
// destroyed, so nodes that die during static destruction can still take its lock.
LiveRegistry& Live() {
  static LiveRegistry* s_pLive = new LiveRegistry();
  return *s_pLive;
}

// While this is off, Release and BaseDelete change nothing; AddRef still counts.
std::atomic<bool> s_bLifetimeOperations{true};
std::atomic<bool> s_bLivenessChecks{false};

}  // namespace

bool LifetimeOperationsEnabled() { return s_bLifetimeOperations.load(); }
bool LivenessChecksEnabled() { return s_bLivenessChecks.load(); }
void SetLifetimeOperations(bool on) { s_bLifetimeOperations.store(on); }
void SetLivenessChecks(bool on) { s_bLivenessChecks.store(on); }

// The list is copied under the lock but takes no references, so a node in it may be freed after
// the return.
std::list<PluginNode*> SnapshotLiveObjects() {
  LiveRegistry& live = Live();
  ScopedSharedLock hold(live.lock);
  return live.nodes;
}

PluginNode::PluginNode() {
  m_PluginEntry.pNode = this;
  m_PluginEntry.iPriority = 0;
  LiveRegistry& live = Live();
  ScopedLock hold(live.lock);
  live.nodes.push_back(this);
  live.index.insert(this);
  // Taken under the same lock as the push_back, or another thread's node could be the last one.
  // List iterators survive other insertions and erasures, so the destructor can erase without a
  // search.
  m_RegistryPos = std::prev(live.nodes.end());
  m_bInRegistry = true;
}

PluginNode::~PluginNode() {
  if (s_bLifetimeOperations.load()) {
    if (m_bInitialised && !m_bDeleted) Platform::DebugOutput("Deleting a PluginNode using delete, use ->Delete();\n");
    m_bInitialised = false;
  }
  // A node always leaves the registry, also after shut-down: a dead entry
  // would be walked by the next tree's destruction.
  if (m_bInRegistry) {
    LiveRegistry& live = Live();
    ScopedLock hold(live.lock);
    live.nodes.erase(m_RegistryPos);
    live.index.erase(this);
    m_bInRegistry = false;
  }
}

void PluginNode::RegisterProperties(const char* typeName) {
  Scriptable::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "TypeName", CV_OFFSET(m_TypeName), 1));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Name", CV_OFFSET(m_Name), 1, MakeSetter(&PluginNode::SetNameCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRUCT, "Locals", CV_OFFSET(m_Locals), 1));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "RunScript", "VOID", 1, MakeHandler(&PluginNode::RunScriptFN)));
  RegisterFunction(typeName, FunctionInfo("()", "Help", "VOID", 0, MakeHandler(&PluginNode::HelpFN)));
  // Placeholders only: Init overwrites both names after this call.
  m_TypeName = "PluginNode";
  m_Name = "ObjectName";
  m_Locals = Struct();
}

// Compares the address without reading the node, so the pointer may belong to one already freed.
bool PluginNode::IsAlive(const PluginNode* node) {
  if (!node) return false;
  LiveRegistry& live = Live();
  ScopedSharedLock hold(live.lock);
  return live.index.count(node) != 0;
}

void PluginNode::AddRef() { m_iRefCount.fetch_add(1); }

void PluginNode::Release() {
  // Must come before any member is read, as the node may be gone.
  if (s_bLivenessChecks.load() && !IsAlive(this)) return;
  if (!s_bLifetimeOperations.load()) return;
  // The last reference of a live object stays: only Delete ends its life, so
  // a later Delete still frees it. A Delete on another thread may come between
  // the look at the flag and the count's change, so the flag is read each try.
  int32_t count = m_iRefCount.load();
  // A failed exchange reloads count and the flag is read again. A successful one leaves at least
  // one reference, so this path never has to free the node.
  while (!m_bDeleted.load()) {
    if (count <= 1) {
      Platform::DebugOutput(FormatTemp("Trying to release the last reference of an non-deleted object: %s (%s)\n",
                                       m_Name.c_str(), m_TypeName.c_str()));
      return;
    }
    if (m_iRefCount.compare_exchange_weak(count, count - 1)) return;
  }
  // With three references, Delete leaves 2, the next Release 1, and the last one sees 1 here and
  // frees the node.
  if (m_iRefCount.fetch_sub(1) == 1) delete this;
}

void PluginNode::BaseDelete() {
  if (s_bLivenessChecks.load() && !IsAlive(this)) return;
  if (!s_bLifetimeOperations.load()) return;
  // The exchange lets exactly one caller through, so the initial reference is given up once.
  if (m_bDeleted.exchange(true)) {
    Platform::DebugOutput(
        FormatTemp("Trying to delete an object twice: %s (%s)\n", m_Name.c_str(), m_TypeName.c_str()));
    return;
  }
  // Children go first, because the Release below may free this node and its map.
  for (auto& [key, child] : m_Children)
    if (child) child->BaseDelete();
  Release();
}

void PluginNode::Delete() { BaseDelete(); }

void PluginNode::Init() {
  m_bInitialised = true;
  // Must precede the names, which RegisterProperties resets.
  RegisterProperties(GetTypeName());
  m_TypeName = GetTypeName();
  m_Name = GetTypeName();
}

void PluginNode::Uninit() { m_bInitialised = false; }

void PluginNode::CollectPlugins() {
  m_TypeName = GetTypeName();
  m_Name = GetTypeName();
  Plugins::CollectFrom(this);
}

PluginNode* PluginNode::GetChild(const std::string& key) const {
  auto it = m_Children.find(key);
  return it == m_Children.end() ? nullptr : it->second;
}

PluginNode* PluginNode::FindParentOf(const std::string& key) {
  if (m_Children.count(key)) return this;
  for (auto& [name, child] : m_Children) {
    if (!child) continue;
    if (PluginNode* found = child->FindParentOf(key)) return found;
  }
  return nullptr;
}

// Tests the children of each child, not this node's own; FindPluginByName checks those first. A
// whole branch is searched before the next sibling, so a deep match under the first child beats a
// shallow one under the second.
PluginNode* PluginNode::SearchSubtree(const std::string& typeName) {
  for (auto& [name, child] : m_Children) {
    if (!child) continue;
    if (PluginNode* found = child->GetChild(typeName)) return found;
    if (PluginNode* found = child->SearchSubtree(typeName)) return found;
  }
  return nullptr;
}

PluginNode* PluginNode::FindPluginByName(const std::string& typeName) {
  if (PluginNode* direct = GetChild(typeName)) return direct;
  Plugins* root = Plugins::Get();
  const bool isRoot = root == this;
  if (isRoot) {
    auto it = root->NameCache().find(typeName);
    // A hit is returned unchecked, so an entry must not outlive its node.
    if (it != root->NameCache().end()) return it->second;
  }
  PluginNode* found = SearchSubtree(typeName);
  // Misses are not cached, so a plug-in added later can still be found.
  if (found && isRoot) root->NameCache()[typeName] = found;
  return found;
}

void PluginNode::SetName(const String& name) {
  Variant value(name);
  SetNameCB(&value, 0);
}

void PluginNode::SetNameCB(const Variant* value, uint32_t element) {
  std::string text = value ? value->ToStdString() : std::string();
  for (char& c : text)
    if (c == '\\') c = '/';
  // Compared after the slashes are converted, so setting a\b on a node named a/b does not call
  // OnRenamed.
  if (m_Name == text.c_str()) return;
  const String previous = m_Name;
  m_Name = text.c_str();
  OnRenamed(previous);
}

void PluginNode::CopyAttributes(PluginNode* other) {
  if (!other) return;
  // Holds the source until the copy is done, as setters may run in between.
  other->AddRef();
  for (const PropertyInfo& info : GetPropertyList(m_iTypeIndex)) {
    if (info.IsGroup()) continue;
    const PropertyInfo* theirs = other->FindProperty(info.name);
    if (!theirs) continue;
    // Arrays copy their common length: 4 elements here and 2 there copy indices 0 and 1.
    const uint32_t n = info.count < theirs->count ? info.count : theirs->count;
    for (uint32_t i = 0; i < n; ++i) {
      Variant value = ReadProperty(*theirs, other, i);
      // A null object in the source leaves this node's own value in place.
      if (value.GetType() == PT_OBJECT && value.ToObject() == nullptr) continue;
      Corvane::SetProperty(value, this, info.name, i);
    }
  }
  other->Release();
}

Variant* PluginNode::RunScriptFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc != 1) return result;
  if (IScriptHost* host = GetScriptHost()) host->RunScriptByName(argv[0].ToStdString().c_str(), this, 0.0f);
  return result;
}

Variant* PluginNode::HelpFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  // Help is for the console: nothing is written without one.
  ILogSink* console = LogOutputSlot::Get();
  if (!console) return result;
  auto print = [console](const char* text, int32_t colour) { console->Write(LOG_INFO, text, colour); };
  print("---------------", 4);
  print(FormatTemp("Type: %s", m_TypeName.c_str()), 9);
  print("ATTRIBUTES:", 10);
  for (const PropertyInfo& info : GetPropertyList(m_iTypeIndex)) {
    if (info.IsGroup()) {
      print(FormatTemp("    ---| %s |---", info.name.c_str()), 13);
      continue;
    }
    // Arrays show element 0 only, with their length in brackets after the name.
    const std::string value = ReadProperty(info, this, 0).ToStdString();
    const char* count = info.count > 1 ? FormatTemp("[%u]", info.count) : "";
    print(FormatTemp("   %s %s%s: %s (%s)", GetPropertyTypeName(info.type), info.name.c_str(), count, "",
                     value.c_str()),
          11);
  }
  print("", 7);
  print("FUNCTIONS:", 10);
  for (const FunctionInfo& f : GetFunctionList(m_iTypeIndex)) print(FormatTemp("    %s", f.name.c_str()), 11);
  print("---------------", 4);
  print("", 7);
  return result;
}

}  // namespace Corvane
