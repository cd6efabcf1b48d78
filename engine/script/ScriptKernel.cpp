/*
 * Implements the functions a script can call on the kernel: running text and files, random
 * numbers, vector and quaternion values, interpolation, help and listings. RegisterProperties
 * binds script names to the handlers, which share one shape: read argv, store the answer through
 * result and return that same pointer. Anything that runs script code is forwarded to
 * ScriptManager, and a handler without a manager answers 0. Rand draws from the kernel's own
 * generator state, whereas RandWithSeed uses the platform's generator.
 */
#include "engine/script/ScriptKernel.h"

#include <atomic>
#include <cstring>

#include "engine/foundation/Console.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/script/ScriptManager.h"
#include "platform/os/Os.h"

namespace Corvane {

namespace {


// The single-precision number nearest to 1/65534: maps states 1..65535 to 0..1.
constexpr float RAND_UNIT = 32769.0f / 2147483648.0f;
// Stands in for a state of 0, from which the shift register could never leave.
constexpr int32_t RAND_RESEED = 47854215;

// Stores the value and hands the pointer back, so a handler can end with a single return
// statement.
Variant* SetInt(Variant* result, int32_t value) {
  *result = Variant(value);
  return result;
}

Variant* SetFloat(Variant* result, float value) {
  *result = Variant(value);
  return result;
}

// Ends a handler called with too few or wrong arguments: the script gets the integer 0, whatever
// type the function normally answers. The text goes in as an argument of "%s", so a percent sign
// in it would not be read as a format.
Variant* Usage(Variant* result, const char* text) {
  CV_LOG(LOG_INFO, "Info: %s", "%s", text);
  return SetInt(result, 0);
}

// Reads up to four floats of a value, the rest 0.
void Components(const Variant& value, float out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0.0f;
  // A raw copy of the payload bytes without conversion, so it fits only kinds stored as floats;
  // BuildComponents tests IsVectorKind first.
  std::memcpy(out, value.Payload(), sizeof(float) * 4);
}

// Relies on the vector kinds and the quaternion standing next to each other in the enumeration; a
// kind inserted between them would count as a vector here.
bool IsVectorKind(int32_t kind) { return kind >= PT_VECTOR2 && kind <= PT_QUATERNION; }

// Fills c with the components of a constructor of size n (table of the kernel's constructors).
void BuildComponents(uint32_t argc, const Variant* argv, int32_t n, float c[4]) {
  // Components without an argument stay 0, so with n = 3 the arguments (1, 2) give 1, 2, 0.
  c[0] = c[1] = c[2] = c[3] = 0.0f;
  if (argc == 0) return;
  if (argc == 1) {
    // A single vector or quaternion is copied component by component, cut to n: a Vector4 passed
    // with n = 3 loses its w.
    if (IsVectorKind(argv[0].GetType())) {
      float v[4];
      Components(argv[0], v);
      for (int32_t i = 0; i < n; ++i) c[i] = v[i];
    } else {
      // A single number fills all n components, so Vector3(2) gives 2, 2, 2.
      const float a = argv[0].ToFloat();
      for (int32_t i = 0; i < n; ++i) c[i] = a;
    }
    return;
  }
  // Arguments beyond n are ignored.
  const uint32_t given = argc < static_cast<uint32_t>(n) ? argc : static_cast<uint32_t>(n);
  for (uint32_t i = 0; i < given; ++i) c[i] = argv[i].ToFloat();
}

// An integer in lo..hi (either order) from a non-negative draw.
int64_t InRange(uint32_t draw, int32_t a, int32_t b) {
  // Computed in 64 bits because the full int32_t range has 2^32 values, which 32 bits can't hold
  // as a span. Example: bounds 5 and 2 give lo 2 and span 4, so a draw of 10 leaves remainder 2
  // and answers 4.
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
  return lo + static_cast<int64_t>(draw % span);
}

// Prints a node and then its children, depth first. The root gets a fixed label; a node at depth 2
// is indented by eight spaces before its dash. Empty child entries are skipped.
void ListNode(Console* console, PluginNode* node, int32_t depth, bool root) {
  std::string label;
  if (root) {
    label = "Plugins:";
  } else {
    label.assign(static_cast<size_t>(depth) * 4, ' ');
    label += "-";
    label += node->GetTypeName();
  }
  console->Print(FormatTemp("%s (%s)", label.c_str(), node->GetClassName()), 10);
  for (const auto& [key, child] : node->GetChildren())
    if (child) ListNode(console, child, depth + 1, false);
}

}  // namespace

// The result is built in a local and stored last, so out may be the same object as either input.
void QuaternionLerp(Quaternion& out, const Quaternion& destination, float t, const Quaternion& source) {
  Quaternion q(source.x + (destination.x - source.x) * t, source.y + (destination.y - source.y) * t,
               source.z + (destination.z - source.z) * t, source.w + (destination.w - source.w) * t);
  const float dot =
      source.x * destination.x + source.y * destination.y + source.z * destination.z + source.w * destination.w;
  // Negating all four components leaves the rotation they describe unchanged. With a negative dot
  // product, t = 0 therefore gives -source, which is the same rotation as source but not equal to
  // it component by component.
  if (dot < 0.0f) q = Quaternion(-q.x, -q.y, -q.z, -q.w);
  out = q;
}

ScriptKernel::ScriptKernel() { ServiceSlot<ScriptKernel>::Set(this); }

ScriptKernel::~ScriptKernel() {
  ServiceSlot<ScriptKernel>::Clear(this);
}

ScriptKernel* ScriptKernel::Get() { return ServiceSlot<ScriptKernel>::Get(); }

// Publishes RandSeed as a property and each table row as a script function. The signature, result
// and count are what is declared to scripts; the handlers check argc themselves and often take
// more forms. Rand is listed with two arguments but also takes none or one, and Lerp is listed as
// FLOAT but also answers vectors and quaternions. Help is bound to KernelHelpFN, which in turn
// uses the node's HelpFN.
void ScriptKernel::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_INT, "RandSeed", CV_OFFSET(m_iRandSeed), 1));
  struct Entry {
    const char* signature;
    const char* name;
    const char* result;
    uint32_t count;
    Variant* (ScriptKernel::*handler)(Variant*, uint32_t, Variant*);
  };
  static const Entry s_aFunctions[] = {
      {"(FLOAT)", "Sleep", "VOID", 1, &ScriptKernel::SleepFN},
      {"(STRING)", "Do", "VOID", 1, &ScriptKernel::DoFN},
      {"(FLOAT, STRING)", "Delay", "VOID", 2, &ScriptKernel::DelayFN},
      {"(STRING)", "DoFile", "VOID", 1, &ScriptKernel::DoFileFN},
      {"(STRING)", "Print", "VOID", 1, &ScriptKernel::PrintFN},
      {"(INT)", "SetLogLevel", "VOID", 1, &ScriptKernel::SetLogLevelFN},
      {"(INT,INT)", "Rand", "FLOAT", 2, &ScriptKernel::RandFN},
      {"(INT,INT,INT)", "RandWithSeed", "FLOAT", 3, &ScriptKernel::RandWithSeedFN},
      {"(STRING)", "Help", "VOID", 1, &ScriptKernel::KernelHelpFN},
      {"(FLOAT, FLOAT)", "Vector2", "VECTOR2", 2, &ScriptKernel::Vector2FN},
      {"(FLOAT, FLOAT, FLOAT)", "Vector3", "VECTOR3", 3, &ScriptKernel::Vector3FN},
      {"(FLOAT, FLOAT, FLOAT, FLOAT)", "Vector4", "VECTOR4", 4, &ScriptKernel::Vector4FN},
      {"(FLOAT, FLOAT, FLOAT, FLOAT)", "Quaternion", "QUATERNION", 4, &ScriptKernel::QuaternionFN},
      {"(FLOAT, FLOAT, FLOAT)", "Angle", "QUATERNION", 3, &ScriptKernel::AngleFN},
      {"()", "Struct", "STRUCT", 0, &ScriptKernel::StructFN},
      {"(QUATERNION)", "GetYaw", "FLOAT", 1, &ScriptKernel::GetYawFN},
      {"(QUATERNION)", "GetPitch", "FLOAT", 1, &ScriptKernel::GetPitchFN},
      {"(QUATERNION)", "GetRoll", "FLOAT", 1, &ScriptKernel::GetRollFN},
      {"(FLOAT, FLOAT, FLOAT)", "Lerp", "FLOAT", 3, &ScriptKernel::LerpFN},
      {"(FLOAT, FLOAT, FLOAT)", "LerpN", "FLOAT", 3, &ScriptKernel::LerpNFN},
      {"()", "DebugMemory", "VOID", 0, &ScriptKernel::DebugMemoryFN},
      {"()", "ListSingletons", "VOID", 0, &ScriptKernel::ListSingletonsFN},
      {"()", "ListPlugins", "VOID", 0, &ScriptKernel::ListPluginsFN},
  };
  for (const Entry& e : s_aFunctions)
    RegisterFunction(typeName, FunctionInfo(e.signature, e.name, e.result, e.count, MakeHandler(e.handler)));
}

// One step of a 16-bit shift register with feedback. From 1, the odd bit brings in the mask: 1 ^
// 0x16800 = 0x16801, shifted to 0xB400 (46080); the next step just halves it to 23040. The mask's
// top bit lands in bit 15 after the shift, so a state in 1..65535 stays in that range and doesn't
// reach 0.
int32_t ScriptKernel::NextRandState() {
  int32_t s = m_iRandSeed;
  if (s == 0) s = RAND_RESEED;
  if (s & 1) s ^= 0x16800;
  s >>= 1;
  m_iRandSeed = s;
  return s;
}

// ---------------------------------------------------------------- running

Variant* ScriptKernel::SleepFN(Variant* result, uint32_t argc, Variant* argv) {
  ScriptManager* manager = ScriptManager::Get();
  if (argc == 0 || !manager) return SetInt(result, 0);
  // The manager's answer is passed through unchanged, as it is the manager that suspends the
  // coroutine.
  return SetInt(result, manager->Sleep(argv[0].ToFloat()));
}

// Runs the text at once as a yieldable run. With one argument it keeps the manager's current
// context; a second argument replaces it, and one that is not a PluginNode means no context rather
// than the current one.
Variant* ScriptKernel::DoFN(Variant* result, uint32_t argc, Variant* argv) {
  ScriptManager* manager = ScriptManager::Get();
  if (argc == 0 || !manager) return SetInt(result, 0);
  PluginNode* context = manager->GetContext();
  if (argc >= 2) context = argv[1].GetType() == PT_OBJECT ? dynamic_cast<PluginNode*>(argv[1].ToObject()) : nullptr;
  manager->RunString(argv[0].ToStdString().c_str(), context, 1, 0.0f);
  return SetInt(result, 0);
}

// The delay comes first and the text second. Unlike Do, the text runs without a context, so it
// can't count on the caller's `this`.
Variant* ScriptKernel::DelayFN(Variant* result, uint32_t argc, Variant* argv) {
  ScriptManager* manager = ScriptManager::Get();
  if (argc >= 2 && manager) manager->RunString(argv[1].ToStdString().c_str(), nullptr, 1, argv[0].ToFloat());
  return SetInt(result, 0);
}

// An answer of 1 means the name was handed to the manager; a missing file is reported in the log
// and not in the result.
Variant* ScriptKernel::DoFileFN(Variant* result, uint32_t argc, Variant* argv) {
  ScriptManager* manager = ScriptManager::Get();
  if (argc != 1 || !manager) return SetInt(result, 0);
  manager->DoFile(argv[0].ToStdString().c_str());
  return SetInt(result, 1);
}

Variant* ScriptKernel::PrintFN(Variant* result, uint32_t argc, Variant* argv) { return SetInt(result, 0); }

Variant* ScriptKernel::SetLogLevelFN(Variant* result, uint32_t argc, Variant* argv) { return SetInt(result, 0); }

Variant* ScriptKernel::DebugMemoryFN(Variant* result, uint32_t argc, Variant* argv) { return SetInt(result, 0); }

// ---------------------------------------------------------------- random numbers

Variant* ScriptKernel::RandFN(Variant* result, uint32_t argc, Variant* argv) {
  // The state advances on each call, whatever the arguments, so the form of a call doesn't alter
  // the sequence that later calls see.
  const int32_t s = NextRandState();
  // State 1 gives 0 and state 65535 gives 1, both ends included; state 46080 gives about 0.703.
  if (argc == 0) return SetFloat(result, static_cast<float>(s - 1) * RAND_UNIT);
  // Bounds are inclusive in either order; one bound n means 1..n.
  const int32_t a = argc == 1 ? 1 : argv[0].ToInt();
  const int32_t b = argc == 1 ? argv[0].ToInt() : argv[1].ToInt();
  // The whole number is answered as a float, in line with the declared result. From seed 1,
  // Rand(6) draws 46080, whose remainder by 6 is 0, and answers 1.
  return SetFloat(result, static_cast<float>(InRange(static_cast<uint32_t>(s), a, b)));
}

Variant* ScriptKernel::RandWithSeedFN(Variant* result, uint32_t argc, Variant* argv) {
  // A seed of 0 leaves the platform's sequence where it is; any other seed restarts it before the
  // draw. The kernel's RandSeed is not touched.
  if (argc >= 1 && argv[0].ToInt() != 0) Platform::SRand(static_cast<uint32_t>(argv[0].ToInt()));
  const uint32_t draw = static_cast<uint32_t>(Platform::Rand());
  if (argc < 2) return SetFloat(result, static_cast<float>(draw) / static_cast<float>(Platform::RAND_MAXIMUM));
  // The seed takes the first place, so the bounds sit one further along than in Rand:
  // RandWithSeed(7, 6) draws from 1..6 with seed 7. With bounds the answer is an integer, without
  // them a float.
  const int32_t a = argc == 2 ? 1 : argv[1].ToInt();
  const int32_t b = argc == 2 ? argv[1].ToInt() : argv[2].ToInt();
  return SetInt(result, static_cast<int32_t>(InRange(draw, a, b)));
}

// ---------------------------------------------------------------- values

Variant* ScriptKernel::Vector2FN(Variant* result, uint32_t argc, Variant* argv) {
  float c[4];
  // Fills all of c, including the components this constructor doesn't use.
  BuildComponents(argc, argv, 2, c);
  *result = Variant(Vector2(c[0], c[1]));
  return result;
}

Variant* ScriptKernel::Vector3FN(Variant* result, uint32_t argc, Variant* argv) {
  float c[4];
  BuildComponents(argc, argv, 3, c);
  *result = Variant(Vector3(c[0], c[1], c[2]));
  return result;
}

Variant* ScriptKernel::Vector4FN(Variant* result, uint32_t argc, Variant* argv) {
  float c[4];
  BuildComponents(argc, argv, 4, c);
  *result = Variant(Vector4(c[0], c[1], c[2], c[3]));
  return result;
}

Variant* ScriptKernel::QuaternionFN(Variant* result, uint32_t argc, Variant* argv) {
  // Three numbers are taken as yaw, pitch and roll, just as in Angle; every other count is read as
  // raw components, so two arguments set x and y and leave z and w at 0.
  if (argc == 3) {
    *result = Variant(QuaternionFromEulerDegrees(argv[1].ToFloat(), argv[0].ToFloat(), argv[2].ToFloat()));
    return result;
  }
  float c[4];
  BuildComponents(argc, argv, 4, c);
  *result = Variant(Quaternion(c[0], c[1], c[2], c[3]));
  return result;
}

Variant* ScriptKernel::AngleFN(Variant* result, uint32_t argc, Variant* argv) {
  // Scripts pass yaw first but the conversion takes pitch first, hence the swapped indices below:
  // Angle(90, 0, 0) becomes the call (0, 90, 0).
  if (argc != 3) return Usage(result, "ScriptKernel::Angle usage Angle(yaw, pitch, roll)");
  *result = Variant(QuaternionFromEulerDegrees(argv[1].ToFloat(), argv[0].ToFloat(), argv[2].ToFloat()));
  return result;
}

Variant* ScriptKernel::StructFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(Struct());
  return result;
}

Variant* ScriptKernel::GetYawFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) return Usage(result, "ScriptKernel::GetYaw usage GetYaw(Quaternion)");
  float yaw = 0;
  // The conversion takes pitch, yaw and roll outputs in that order; null is passed for the two
  // angles not wanted.
  QuaternionToEuler(argv[0].ToQuaternion(), nullptr, &yaw, nullptr);
  return SetFloat(result, yaw);
}

Variant* ScriptKernel::GetPitchFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) return Usage(result, "ScriptKernel::GetPitch usage GetPitch(Quaternion)");
  float pitch = 0;
  QuaternionToEuler(argv[0].ToQuaternion(), &pitch, nullptr, nullptr);
  return SetFloat(result, pitch);
}

Variant* ScriptKernel::GetRollFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) return Usage(result, "ScriptKernel::GetRoll usage GetRoll(Quaternion)");
  float roll = 0;
  QuaternionToEuler(argv[0].ToQuaternion(), nullptr, nullptr, &roll);
  return SetFloat(result, roll);
}

Variant* ScriptKernel::LerpFN(Variant* result, uint32_t argc, Variant* argv) { return Lerp(result, argc, argv, false); }

Variant* ScriptKernel::LerpNFN(Variant* result, uint32_t argc, Variant* argv) { return Lerp(result, argc, argv, true); }

// Shared body of Lerp and LerpN; clamp is the sole difference. Lerp(0, 10, 1.5) goes past the end
// to 15, while LerpN limits the factor to 1 and answers 10.
Variant* ScriptKernel::Lerp(Variant* result, uint32_t argc, Variant* argv, bool clamp) {
  if (argc < 3) return Usage(result, "ScriptKernel::Lerp usage Lerp(source, dest, factor)");
  float t = argv[2].ToFloat();
  if (clamp) t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  const Variant& source = argv[0];
  const Variant& dest = argv[1];
  // The source alone picks the kind of result, and the destination is converted to match it.
  switch (source.GetType()) {
    case PT_INT:
    case PT_FLOAT:
    case PT_ENUM: {
      // Integers and enumerations are blended as floats and not rounded, so Lerp(1, 4, 0.5)
      // answers 2.5.
      const float a = source.ToFloat();
      return SetFloat(result, a + (dest.ToFloat() - a) * t);
    }
    case PT_VECTOR2: {
      const Vector2 a = source.ToVector2();
      const Vector2 b = dest.ToVector2();
      *result = Variant(Vector2((b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y));
      return result;
    }
    case PT_VECTOR3: {
      const Vector3 a = source.ToVector3();
      const Vector3 b = dest.ToVector3();
      *result = Variant(Vector3((b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y, (b.z - a.z) * t + a.z));
      return result;
    }
    case PT_VECTOR4: {
      const Vector4 a = source.ToVector4();
      const Vector4 b = dest.ToVector4();
      *result =
          Variant(Vector4((b.x - a.x) * t + a.x, (b.y - a.y) * t + a.y, (b.z - a.z) * t + a.z, (b.w - a.w) * t + a.w));
      return result;
    }
    case PT_QUATERNION: {
      Quaternion q;
      // Note the order: destination first and source last.
      QuaternionLerp(q, dest.ToQuaternion(), t, source.ToQuaternion());
      *result = Variant(q);
      return result;
    }
    default:
      // The clamp flag tells which of the two script functions was called, so the message can name
      // it.
      if (clamp)
        CV_LOG(LOG_ERROR, "Corvane::ScriptKernel::LerpN_f(298)->ERROR: %s", "%s", "Unsupported data type");
      else
        CV_LOG(LOG_ERROR, "Corvane::ScriptKernel::Lerp_f(267)->ERROR: %s", "%s", "Unsupported data type");
      return SetFloat(result, 0.0f);
  }
}

// ---------------------------------------------------------------- listings

Variant* ScriptKernel::KernelHelpFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc == 0) {
    // Without a name the kernel lists its own help. HelpFN is given result too, so the 0 is stored
    // after it returns.
    HelpFN(result, 0, nullptr);
    return SetInt(result, 0);
  }
  const std::string name = argv[0].ToStdString();
  Plugins* root = Plugins::Get();
  // A missing plug-in root is treated like an unknown class and ends in the same error.
  PluginNode* node = root ? root->FindPluginByName(name) : nullptr;
  if (!node) {
    CV_LOG(LOG_ERROR, "Corvane::ScriptKernel::Help_f(321)->ERROR: %s", "Class %s not found", name.c_str());
    return SetInt(result, 0);
  }
  node->HelpFN(result, 0, nullptr);
  return SetInt(result, 0);
}

Variant* ScriptKernel::ListSingletonsFN(Variant* result, uint32_t argc, Variant* argv) {
  if (Console* console = Console::Get()) {
    console->Print("---------------", 4);
    // The g prefix shows the name scripts use for the object, such as gScriptManager.
    for (PluginEntry* entry : Plugins::GetPluginList())
      console->Print(FormatTemp("-g%s --> %s", entry->pNode->GetTypeName(), entry->pNode->GetClassName()), 10);
    console->Print("---------------", 4);
  }
  return SetInt(result, 0);
}

Variant* ScriptKernel::ListPluginsFN(Variant* result, uint32_t argc, Variant* argv) {
  Console* console = Console::Get();
  // The whole tree is walked from the plug-in root; without a console or a root nothing is printed
  // and the answer is still 0.
  if (console && Plugins::Get()) ListNode(console, Plugins::Get(), 0, true);
  return SetInt(result, 0);
}

}  // namespace Corvane
