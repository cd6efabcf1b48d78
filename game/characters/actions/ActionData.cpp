/*
 * Exposes an action's settings to scripts: plain fields go out as properties by name, type and
 * byte offset, while the animation list, the parameters and the couples mask are changed through
 * functions. Each function checks its argument count before it reads a value and answers through
 * the result it was handed. The couples mask holds one bit per action id, and ActionRunner::Tick
 * reads it to decide which actions may run side by side.
 */
#include "game/characters/actions/ActionData.h"

using namespace Corvane;

namespace Actions {

void ActionData::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, nullptr));
  };
  add(PT_FLOAT, "Cooldown", CV_OFFSET(Cooldown));
  add(PT_FLOAT, "HitFactor", CV_OFFSET(HitFactor));
  add(PT_FLOAT, "TranslationFactor", CV_OFFSET(TranslationFactor));
  add(PT_FLOAT, "RotationFactor", CV_OFFSET(RotationFactor));
  add(PT_FLOAT, "BlendTime", CV_OFFSET(BlendTime));
  add(PT_INT, "Priority", CV_OFFSET(Priority));
  add(PT_INT, "Channel", CV_OFFSET(Channel));
  add(PT_BOOL, "LoopedAnim", CV_OFFSET(LoopedAnim));
  add(PT_BOOL, "RepelEnabled", CV_OFFSET(RepelEnabled));
  add(PT_BOOL, "Refreshable", CV_OFFSET(Refreshable));
  add(PT_BOOL, "Continuous", CV_OFFSET(Continuous));
  add(PT_BOOL, "Queueable", CV_OFFSET(Queueable));
  add(PT_STRING, "Script", CV_OFFSET(Script));
  auto method = [&](const char* signature, const char* name, const char* result, int32_t count,
                    FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("(INT)", "AddAnimation", "0", 1, MakeHandler(&ActionData::AddAnimationFN));
  method("(INT, FLOAT)", "SetParam", "0", 2, MakeHandler(&ActionData::SetParamFN));
  method("(INT)", "AddCouple", "VOID", 1, MakeHandler(&ActionData::AddCoupleFN));
  method("(INT)", "RemoveCouple", "VOID", 1, MakeHandler(&ActionData::RemoveCoupleFN));
  method("(INT,INT)", "SetCouplesFlags", "VOID", 0, MakeHandler(&ActionData::SetCouplesFlagsFN));
  method("()", "ClearCouplesFlags", "VOID", 0, MakeHandler(&ActionData::ClearCouplesFlagsFN));
}

// Appends, so GetAnimation reads the ids back in call order. Once eight are stored a further call
// answers -1 and leaves the list as it was.
Variant* ActionData::AddAnimationFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc < 1 || AnimationCount >= MAX_ANIMATIONS) {
    *result = Variant(int32_t(-1));
    return result;
  }
  Animations[AnimationCount++] = argv[0].ToInt();
  *result = Variant(int32_t(0));
  return result;
}

Variant* ActionData::SetParamFN(Variant* result, uint32_t argc, Variant* argv) {
  // A missing value is folded into index -1, so the one range check refuses it too: (3, 0.5)
  // writes Params[3], while index 8 answers -1.
  const int32_t index = argc >= 2 ? argv[0].ToInt() : -1;
  if (index < 0 || index >= PARAMS) {
    *result = Variant(int32_t(-1));
    return result;
  }
  Params[index] = argv[1].ToFloat();
  *result = Variant(int32_t(0));
  return result;
}

namespace {

// Bit n of a couples mask; ids outside 0..63 name no bit.
uint64_t CoupleBit(const Variant& value) {
  const int32_t n = value.ToInt();
  return n >= 0 && n < 64 ? uint64_t(1) << n : 0;
}

}  // namespace

Variant* ActionData::AddCoupleFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc >= 1) Couples |= CoupleBit(argv[0]);
  return result;
}

Variant* ActionData::RemoveCoupleFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  // Clears the bit on this side alone; the other action's own mask is not touched.
  if (argc >= 1) Couples &= ~CoupleBit(argv[0]);
  return result;
}

Variant* ActionData::SetCouplesFlagsFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  if (argc < 1) return result;
  // The unsigned casts stop a negative half from spreading its sign: 1 and -1 give
  // 0x00000001FFFFFFFF. A single argument lands in bits 32..63 and leaves the low half 0.
  const uint64_t high = static_cast<uint32_t>(argv[0].ToInt());
  const uint64_t low = argc >= 2 ? static_cast<uint32_t>(argv[1].ToInt()) : 0;
  Couples = high << 32 | low;
  return result;
}

Variant* ActionData::ClearCouplesFlagsFN(Variant* result, uint32_t argc, Variant* argv) {
  result->Clear();
  // An argument, when given, is stored sign-extended in place of 0.
  Couples = argc >= 1 ? static_cast<uint64_t>(static_cast<int64_t>(argv[0].ToInt())) : 0;
  return result;
}

}  // namespace Actions
