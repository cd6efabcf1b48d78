/*
 * Checks the reflection layer: parsing of type and signature texts, the property and function
 * records of each class, and the type matrix that ptr_cast consults. Three small classes supply
 * the cases: Hero derives from Creature, and Effect is unrelated to both. Tests register plug-ins
 * first, then call BuildTypeMatrix, which closes registration and makes kind-of questions a table
 * lookup. Without a usable matrix, casts go by the language's own type test, and the last tests
 * cover that path and the numbering of types.
 */
#include <gtest/gtest.h>

#include "TestTree.h"

using namespace Corvane;
using CorvaneTest::TreeTest;

namespace {

class Creature : public PluginNode {
  CV_CLASS(Creature, PluginNode)
  CV_TYPE_NAME("Creature")
  CV_MASTER(Creature)
 public:
  // The base registers first, so its records lead the list. The type name is handed down
  // unchanged, which puts the records of every level into the list of the class being registered.
  void RegisterProperties(const char* typeName) override {
    PluginNode::RegisterProperties(typeName);
    RegisterProperty(typeName, PropertyInfo::Group("Body"));
    RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Scale", CV_OFFSET(m_fScale), 1));
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Health", CV_OFFSET(m_iHealth), 1));
    RegisterFunction(typeName, FunctionInfo("(INT, FLOAT)", "Hit", "BOOL", 2, nullptr));
  }
  float m_fScale = 1.0f;
  int32_t m_iHealth = 100;
};

class Hero : public Creature {
  CV_CLASS(Hero, Creature)
  CV_TYPE_NAME("Hero")
  CV_MASTER(Hero)
 public:
  void RegisterProperties(const char* typeName) override {
    Creature::RegisterProperties(typeName);
    // Works only after the base call has added "Scale". It affects the list of the type named
    // here, so Creature keeps its own "Scale".
    UnregisterProperty(typeName, "Scale");
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Aim", CV_OFFSET(m_vAim), 1));
    // Adds a second record instead of replacing the first. The defaults differ, 100 in Creature
    // and 5 here, so a test can tell which member a lookup reached.
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Health", CV_OFFSET(m_iBonus), 1));  // shadows the base's
  }
  Vector3 m_vAim;
  int32_t m_iBonus = 5;
};

// Shares only PluginNode with the other two, so casts between it and Creature must fail.
class Effect : public PluginNode {
  CV_CLASS(Effect, PluginNode)
  CV_TYPE_NAME("Effect")
  CV_MASTER(Effect)
};

class Reflection : public TreeTest {};

}  // namespace

TEST_F(Reflection, TypeTextsParseIgnoringCase) {
  // A registered class name parses as an object type, which is why "Creature" is known below and
  // "Nobody" is not.
  RegisterPlugin<Creature>(m_pRoot);
  // Leading spaces are skipped but a trailing one is not: "  INT" parses and "INT " does not.
  // Unknown and empty texts give PT_NONE.
  struct Case {
    const char* text;
    int32_t type;
  } cases[] = {
      {"INT", PT_INT},         {"  INT", PT_INT},      {"int", PT_INT},           {"INT ", PT_NONE},
      {"Vector3", PT_VECTOR3}, {"QUATERNION", PT_QUATERNION}, {"void", PT_VOID}, {"color", PT_COLOR},
      {"struct", PT_STRUCT},   {"Creature", PT_OBJECT}, {"Nobody", PT_NONE},     {"", PT_NONE},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePropertyType(c.text), c.type) << "'" << c.text << "'";
}

TEST_F(Reflection, FunctionSignaturesGiveArgumentCountsAndTypes) {
  // The count comes from the signature text. The second row passes 2 for a signature of three
  // arguments and still expects 3.
  struct Case {
    const char* signature;
    uint32_t given;
    uint32_t count;
    std::vector<int32_t> types;
  } cases[] = {
      {"(INT,INT,INT)", 3, 3, {PT_INT, PT_INT, PT_INT}},
      {"(INT,INT,INT)", 2, 3, {PT_INT, PT_INT, PT_INT}},
      {"()", 0, 0, {}},
      {"(STRING)", 1, 1, {PT_STRING}},
      {"(STRING, OBJECT)", 2, 2, {PT_STRING, PT_OBJECT}},
      {"(OBJECT, STRING, VECTOR3, QUATERNION)", 4, 4, {PT_OBJECT, PT_STRING, PT_VECTOR3, PT_QUATERNION}},
  };
  for (const Case& c : cases) {
    FunctionInfo f(c.signature, "F", "VOID", c.given, nullptr);
    EXPECT_EQ(f.argCount, c.count) << c.signature;
    for (uint32_t i = 0; i < c.types.size() && i < f.argCount; ++i) EXPECT_EQ(f.argTypes[i], c.types[i]) << c.signature;
    EXPECT_EQ(f.result, PT_VOID);
  }
}

TEST_F(Reflection, RecordsTakeUidsFromTheSharedSerialCounter) {
  PropertyInfo a(PT_INT, "A", 0, 1);
  PropertyInfo b(PT_INT, "B", 0, 1);
  FunctionInfo f("()", "F", "INT", 0, nullptr);
  // No other record is made between these three, so their uids must be consecutive, even across
  // the two kinds of record.
  EXPECT_EQ(b.uid, a.uid + 1);
  EXPECT_EQ(f.uid, b.uid + 1);
  EXPECT_EQ(f.result, PT_INT);
  EXPECT_EQ(a.size, 4u);
  EXPECT_EQ(PropertyInfo(PT_STRING, "S", 0, 1).size, sizeof(String));
  EXPECT_EQ(PropertyInfo(PT_OBJECT, "O", 0, 1).size, sizeof(void*));
  EXPECT_TRUE(PropertyInfo::Group("G").IsGroup());
}

TEST_F(Reflection, PropertyListsStartWithTheBaseRecords) {
  RegisterPlugin<Creature>(m_pRoot);
  RegisterPlugin<Hero>(m_pRoot);
  BuildTypeMatrix();
  const auto& list = GetPropertyList(FindTypeId("Hero"));
  std::vector<std::string> names;
  for (const PropertyInfo& p : list) names.push_back(p.name);
  // The records from below Creature come first, then Creature's without "Scale", then Hero's own
  // two.
  const std::vector<std::string> expected = {"TypeName", "Name", "Locals", "Body", "Health", "Aim", "Health"};
  EXPECT_EQ(names, expected);  // "Scale" was removed; the list keeps both "Health"
  // The index holds the later "Health".
  PluginNode* hero = GetPluginByName("Hero");
  const PropertyInfo* health = hero->FindProperty("Health");
  ASSERT_NE(health, nullptr);
  // 5 is m_iBonus; finding the base's record would give 100.
  EXPECT_EQ(GetProperty(hero, "Health").ToInt(), 5);
  EXPECT_EQ(GetPropertyById(health->uid), health);
  EXPECT_EQ(GetPropertyById(0xFFFFFFF0u), nullptr);
  // Functions are inherited too: "Hit" is registered by Creature, yet it is found under Hero's id.
  EXPECT_NE(FindFunctionInfo(FindTypeId("Hero"), "Hit"), nullptr);
  EXPECT_NE(FindFunctionInfo(FindTypeId("Hero"), "RunScript"), nullptr);
  hero->Delete();
}

TEST_F(Reflection, RegistrationIsIgnoredOnceTheMatrixIsBuilt) {
  RegisterPlugin<Creature>(m_pRoot);
  BuildTypeMatrix();
  EXPECT_FALSE(IsRegistrationOpen());
  const TypeId id = FindTypeId("Creature");
  const size_t before = GetPropertyList(id).size();
  // None of the three calls reports an error; the unchanged list size is the only sign that they
  // were ignored. RegisterType, in contrast, answers -1.
  RegisterProperty("Creature", PropertyInfo(PT_INT, "Late", 0, 1));
  RegisterFunction("Creature", FunctionInfo("()", "Late", "VOID", 0, nullptr));
  UnregisterProperty("Creature", "Health");
  EXPECT_EQ(GetPropertyList(id).size(), before);
  EXPECT_EQ(RegisterType("Unheard"), -1);
  EXPECT_EQ(FindTypeId("Unheard"), -1);
}

TEST_F(Reflection, TheMatrixFollowsTheClassTree) {
  RegisterPlugin<Creature>(m_pRoot);
  RegisterPlugin<Hero>(m_pRoot);
  RegisterPlugin<Effect>(m_pRoot);
  BuildTypeMatrix();
  const int32_t n = GetTypeCount();
  for (TypeId i = 0; i < n; ++i) EXPECT_EQ(GetTypeMatrixCell(i, i), 255) << GetTypeNameById(i);
  const TypeId creature = FindTypeId("Creature"), hero = FindTypeId("Hero"), effect = FindTypeId("Effect");
  // The first index is the type asked about and the second the possible base, so the relation
  // holds in one direction only.
  EXPECT_EQ(GetTypeMatrixCell(hero, creature), 255);
  EXPECT_EQ(GetTypeMatrixCell(creature, hero), 0);
  EXPECT_EQ(GetTypeMatrixCell(effect, creature), 0);
  // The one look ptr_cast takes: kind of, not, and an id outside the matrix.
  EXPECT_EQ(TypeMatrixKindOf(hero, creature), 1);
  EXPECT_EQ(TypeMatrixKindOf(creature, hero), 0);
  // Valid ids run from 0 to n - 1, so n is the first one outside. The answer -1 means "unknown"
  // and differs from 0, a definite no.
  EXPECT_EQ(TypeMatrixKindOf(n, creature), -1);
  EXPECT_EQ(TypeMatrixKindOf(hero, -1), -1);

  Hero* h = GetPlugin<Hero>();
  Creature* c = GetPlugin<Creature>();
  Effect* e = GetPlugin<Effect>();
  EXPECT_EQ(ptr_cast<Creature>(h), h);
  EXPECT_EQ(ptr_cast<Hero>(c), nullptr);
  EXPECT_EQ(ptr_cast<Creature>(e), nullptr);
  EXPECT_EQ(ptr_cast<Creature>(static_cast<Scriptable*>(nullptr)), nullptr);
  h->Delete();
  c->Delete();
  e->Delete();
}

TEST_F(Reflection, PtrCastFallsBackToTheLanguageTestWithoutAMatrix) {
  // This test builds no matrix, so even a type compared with itself is unknown, and the casts
  // below must use the language's test.
  EXPECT_EQ(TypeMatrixKindOf(0, 0), -1);
  Hero* h = new Hero();
  EXPECT_EQ(ptr_cast<Creature>(h), h);
  Creature* c = new Creature();
  EXPECT_EQ(ptr_cast<Hero>(c), nullptr);
  h->Delete();
  c->Delete();
}

// A matrix installed with fewer cells than its types need is never read past
// its end: the casts go by the language's test, and a released matrix is gone.
TEST_F(Reflection, AMatrixWithoutRoomForItsTypesIsNotRead) {
  RegisterPlugin<Creature>(m_pRoot);
  RegisterPlugin<Hero>(m_pRoot);
  BuildTypeMatrix();
  const TypeId creature = FindTypeId("Creature"), hero = FindTypeId("Hero");
  ASSERT_EQ(TypeMatrixKindOf(hero, creature), 1);
  const size_t n = size_t(GetTypeCount());
  // One cell short of n * n, and filled with 255. If any cell were read, Creature would pass as a
  // Hero, so the 0 and the null cast below show that the matrix is refused as a whole.
  SetTypeMatrix(std::vector<uint8_t>(n * n - 1, 255));
  EXPECT_TRUE(HasTypeMatrix());
  EXPECT_EQ(TypeMatrixKindOf(hero, creature), -1);
  EXPECT_EQ(GetTypeMatrixCell(creature, hero), 0);
  Hero* h = GetPlugin<Hero>();
  Creature* c = GetPlugin<Creature>();
  EXPECT_EQ(ptr_cast<Creature>(h), h);
  EXPECT_EQ(ptr_cast<Hero>(c), nullptr);
  ReleaseTypeMatrix();
  EXPECT_FALSE(HasTypeMatrix());
  EXPECT_EQ(TypeMatrixKindOf(creature, creature), -1);
  EXPECT_EQ(ptr_cast<Hero>(c), nullptr);
  h->Delete();
  c->Delete();
}

TEST_F(Reflection, TypeIndicesFollowFirstRegistration) {
  // Indices count up from 0 in order of first registration, not by name. Registering "B" again
  // returns its old index and leaves the count at 2.
  EXPECT_EQ(RegisterType("B"), 0);
  EXPECT_EQ(RegisterType("A"), 1);
  EXPECT_EQ(RegisterType("B"), 0);
  EXPECT_EQ(GetTypeNameById(1), "A");
  // An index past the end gives an empty name.
  EXPECT_EQ(GetTypeNameById(7), "");
  EXPECT_EQ(GetTypeCount(), 2);
}
