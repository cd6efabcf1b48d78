/*
 * Checks the registry that action definitions live in: their order by priority, the
 * script-callable methods of a definition and of the manager, and what happens when a definition
 * is replaced. Script methods take an argument count and an array of variants and answer through a
 * result variant, so refusals show up as values. No frame is run here.
 */
#include "ActionsFixture.h"

using namespace Actions;
using Corvane::Variant;
using ActionsTest::ActionTree;

namespace {

// args is taken by value because the method wants a pointer to mutable variants; an empty list
// passes a count of 0.
Variant Call(Corvane::Variant* (ActionData::*fn)(Variant*, uint32_t, Variant*), ActionData* d,
             std::vector<Variant> args) {
  Variant result;
  (d->*fn)(&result, static_cast<uint32_t>(args.size()), args.data());
  return result;
}

}  // namespace

TEST_F(ActionTree, EqualPrioritiesKeepIdOrderAndHigherComeFirst) {
  // 7 is registered before 3 at the same priority, so the expected 3, 7 shows that ids decide
  // ties, not the order of registration.
  Define(7, 5);
  Define(3, 5);
  Define(1, 9);
  Define(0, 0);
  m_pManager->SortActions();
  const auto* list = m_pManager->GetOrderedList(owner.creatureType);
  ASSERT_NE(list, nullptr);
  std::vector<int32_t> ids;
  for (ActionData* d : *list) ids.push_back(d->Id);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 3, 7, 0}));
}

TEST_F(ActionTree, ActionDataScriptMethods) {
  ActionData* d = Define(2, 0);
  // These fill the eight animation slots; the ninth add answers -1 and leaves the count and the
  // last slot as they were.
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(Call(&ActionData::AddAnimationFN, d, {Variant(i + 10)}).ToInt(), 0);
  EXPECT_EQ(Call(&ActionData::AddAnimationFN, d, {Variant(99)}).ToInt(), -1);
  EXPECT_EQ(d->AnimationCount, 8);
  EXPECT_EQ(d->Animations[7], 17);

  // The first argument is the high word and the second the low one: 1 sets bit 32 and 2 sets bit
  // 1.
  Call(&ActionData::SetCouplesFlagsFN, d, {Variant(1), Variant(2)});
  EXPECT_EQ(d->Couples, (uint64_t(1) << 32) | (uint64_t(1) << 1));
  Call(&ActionData::AddCoupleFN, d, {Variant(63)});
  Call(&ActionData::RemoveCoupleFN, d, {Variant(1)});
  Call(&ActionData::AddCoupleFN, d, {Variant(64)});  // no such bit
  EXPECT_EQ(d->Couples, (uint64_t(1) << 32) | (uint64_t(1) << 63));
  // The argument becomes the whole mask, sign-extended to 64 bits, so -2 sets all bits but bit 0
  // whatever was there before.
  Call(&ActionData::ClearCouplesFlagsFN, d, {Variant(-2)});
  EXPECT_EQ(d->Couples, ~uint64_t(1));
  Call(&ActionData::ClearCouplesFlagsFN, d, {});
  EXPECT_EQ(d->Couples, 0u);

  // Indices 0 to 7 are accepted; one outside them, or a missing value, answers -1.
  struct Case {
    std::vector<Variant> args;
    int32_t result;
  } cases[] = {{{Variant(0), Variant(2.5f)}, 0}, {{Variant(7), Variant(1.0f)}, 0},
               {{Variant(8), Variant(1.0f)}, -1}, {{Variant(-1), Variant(1.0f)}, -1}, {{Variant(3)}, -1}};
  for (auto& c : cases) EXPECT_EQ(Call(&ActionData::SetParamFN, d, c.args).ToInt(), c.result);
  EXPECT_FLOAT_EQ(d->Params[0], 2.5f);
  EXPECT_FLOAT_EQ(d->Params[7], 1.0f);
}

TEST_F(ActionTree, ManagerScriptMethodsAndRefusals) {
  Variant result;
  Variant args[2] = {Variant(5), Variant(5)};
  m_pManager->RegisterModelFN(&result, 1, args);
  EXPECT_EQ(result.ToInt(), 0);
  Define(4, 1);
  m_pManager->SortActions();
  // One argument is too few, so the list keeps its single entry. With two it ends at 32 entries,
  // not 33, though id 4 was registered already.
  m_pManager->RegisterModelFN(&result, 1, args);
  EXPECT_EQ(m_pManager->GetOrderedList(5)->size(), 1u);
  m_pManager->RegisterModelFN(&result, 2, args);
  EXPECT_TRUE(result.ToBool());
  EXPECT_EQ(m_pManager->GetOrderedList(5)->size(), 32u);

  // Ids outside 0..63 and types outside 0..35 are refused with a logged error.
  struct Case {
    int32_t id, type;
  } bad[] = {{64, 5}, {-1, 5}, {1000, 5}, {3, 36}, {3, -1}};
  for (const Case& c : bad) {
    // Cleared so that an earlier case's refusal cannot satisfy the check.
    log.lines.clear();
    Variant call[2] = {Variant(c.id), Variant(c.type)};
    m_pManager->RegisterActionFN(&result, 2, call);
    EXPECT_EQ(result.ToObject(), nullptr) << c.id << " " << c.type;
    EXPECT_TRUE(log.Has("refused")) << c.id << " " << c.type;
  }
  m_pManager->RegisterActionFN(&result, 1, args);
  EXPECT_EQ(result.ToInt(), 0);

  // GetAction takes (id, type); a missing slot is a null object.
  Variant get[2] = {Variant(4), Variant(5)};
  m_pManager->GetActionFN(&result, 2, get);
  // The script call takes the id first, GetActionData the type first.
  EXPECT_EQ(result.ToObject(), m_pManager->GetActionData(5, 4));
  Variant missing[2] = {Variant(9), Variant(5)};
  m_pManager->GetActionFN(&result, 2, missing);
  EXPECT_EQ(result.ToObject(), nullptr);
}

TEST_F(ActionTree, AReplacedDefinitionLeavesTheOrderedList) {
  ActionData* first = Define(4, 3);
  m_pManager->SortActions();
  ActionData* second = Define(4, 3);
  EXPECT_NE(first, second);
  EXPECT_EQ(m_pManager->GetActionData(owner.creatureType, 4), second);
  // The replaced definition must be gone before the next sort, or a walk over the list would still
  // reach it. first is only compared here, not followed.
  for (ActionData* d : *m_pManager->GetOrderedList(owner.creatureType)) EXPECT_NE(d, first);
  m_pManager->SortActions();
  ASSERT_EQ(m_pManager->GetOrderedList(owner.creatureType)->size(), 1u);
  EXPECT_EQ(m_pManager->GetOrderedList(owner.creatureType)->front(), second);
}
