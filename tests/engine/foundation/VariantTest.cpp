/*
 * Tests the engine's value types in three layers. A Variant holds one value of a given kind and
 * converts it to numbers, text, vectors and enums; a Struct is a handle to a shared, counted table
 * of named Variants; and properties read and write the members of a node through Variants. The
 * conversion rules checked on the Variant come back when a property is set from another kind.
 * Strings are copied deep while structs are shared, so several tests watch share counts, and some
 * compare heap use before and after long loops to catch leaks.
 */
#include "engine/foundation/Variant.h"

#include <gtest/gtest.h>

#include "TestTree.h"
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/PluginNode.h"

namespace {

using Corvane::Quaternion;
using Corvane::String;
using Corvane::Struct;
using Corvane::Variant;
using Corvane::Vector2;
using Corvane::Vector3;
using Corvane::Vector4;

Variant Str(const char* text) { return Variant(String(text)); }

void ExpectVector3(const Vector3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
}

void ExpectVector4(const Vector4& v, float x, float y, float z, float w) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
  EXPECT_FLOAT_EQ(v.w, w);
}

// Bytes of heap in use (glibc); a leak per iteration of a long loop shows as growth.
long HeapInUse() { return static_cast<long>(mallinfo2().uordblks); }

// ---------------------------------------------------------------- Variant

TEST(Variant, LayoutIs32BytesAligned16) {
  // The 16 payload bytes start on a 16-byte boundary. With the kind stored beside them, the
  // alignment rounds the whole value up to 32 bytes.
  EXPECT_EQ(sizeof(Variant), 32u);
  EXPECT_EQ(alignof(Variant), 16u);
  Variant v;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.Payload()) % 16, 0u);
  EXPECT_EQ(v.GetType(), Corvane::PT_VOID);
  // A new VOID value has a zeroed payload. Later checks lean on zeroed bytes too, such as the
  // missing z when a Vector2 is widened.
  const unsigned char* p = static_cast<const unsigned char*>(v.Payload());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0) << "byte " << i;
}

TEST(Variant, ConstructionStoresKind) {
  struct Case {
    Variant value;
    int32_t kind;
  };
  const Case cases[] = {
      {Variant(int32_t(3)), Corvane::PT_INT},
      {Variant(true), Corvane::PT_BOOL},
      {Variant(1.5f), Corvane::PT_FLOAT},
      {Str("x"), Corvane::PT_STRING},
      {Variant("y"), Corvane::PT_STRING},
      {Variant::Enum(2), Corvane::PT_ENUM},
      {Variant(static_cast<Corvane::Scriptable*>(nullptr)), Corvane::PT_OBJECT},
      {Variant(Vector2(1, 2)), Corvane::PT_VECTOR2},
      {Variant(Vector3(1, 2, 3)), Corvane::PT_VECTOR3},
      {Variant(Vector4(1, 2, 3, 4)), Corvane::PT_VECTOR4},
      {Variant(Quaternion(0, 0, 0, 1)), Corvane::PT_QUATERNION},
      {Variant(Struct()), Corvane::PT_STRUCT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.GetType(), c.kind);
}

TEST(Variant, ToIntByKind) {
  struct Case {
    Variant value;
    int32_t expected;
    const char* what;
  };
  const Case cases[] = {
      {Variant(int32_t(-7)), -7, "INT"},
      {Variant::Enum(-1), -1, "ENUM"},
      {Variant(true), 1, "BOOL true"},
      {Variant(false), 0, "BOOL false"},
      {Variant(2.5f), 2, "2.5 halves to even"},
      {Variant(3.5f), 4, "3.5 halves to even"},
      {Variant(-2.5f), -2, "-2.5 halves to even"},
      {Variant(1.5f), 2, "1.5"},
      {Variant(2.4f), 2, "2.4"},
      {Variant(2.6f), 3, "2.6"},
      {Variant(-0.5f), 0, "-0.5"},
      {Str(" 42abc"), 42, "leading blank, trailing letters"},
      {Str("-17"), -17, "sign"},
      {Str("+5"), 5, "plus sign"},
      {Str("2.9"), 2, "decimal reading stops at the point"},
      {Str("abc"), 0, "no number"},
      {Str(""), 0, "empty text"},
      {Variant(Vector3(5, 5, 5)), 0, "VECTOR3"},
      {Variant(Quaternion(1, 1, 1, 1)), 0, "QUATERNION"},
      {Variant(), 0, "VOID"},
      {Variant(Struct()), 0, "STRUCT"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToInt(), c.expected) << c.what;
}

// Text is true when it is exactly "true" or when its integer reading is not zero. "True" and "true
// " fail both ways, as they match neither the word nor a number. A float is compared with zero
// itself: 0.1 is true, although ToInt would round it to 0.
TEST(Variant, ToBoolByKind) {
  struct Case {
    Variant value;
    bool expected;
    const char* what;
  };
  const Case cases[] = {
      {Str("true"), true, "true"},
      {Str("false"), false, "false"},
      {Str("1"), true, "1"},
      {Str("0"), false, "0"},
      {Str(" 3"), true, "blank then 3"},
      {Str("yes"), false, "yes"},
      {Str("True"), false, "True keeps its case"},
      {Str("TRUE"), false, "TRUE"},
      {Str("true "), false, "the whole text must match"},
      {Str(""), false, "empty"},
      {Variant(int32_t(0)), false, "INT 0"},
      {Variant(int32_t(-4)), true, "INT -4"},
      {Variant::Enum(0), false, "ENUM 0"},
      {Variant::Enum(2), true, "ENUM 2"},
      {Variant(0.0f), false, "FLOAT 0"},
      {Variant(0.1f), true, "FLOAT 0.1"},
      {Variant(true), true, "BOOL"},
      {Variant(Vector3(1, 1, 1)), false, "VECTOR3"},
      {Variant(), false, "VOID"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToBool(), c.expected) << c.what;
}

// Text is read as a float here, with sign and exponent, so " -1e3" gives -1000. Unlike the
// scalars, a vector does not offer its first component: it gives 0.
TEST(Variant, ToFloatByKind) {
  EXPECT_FLOAT_EQ(Variant(int32_t(-3)).ToFloat(), -3.0f);
  EXPECT_FLOAT_EQ(Variant(true).ToFloat(), 1.0f);
  EXPECT_FLOAT_EQ(Variant(false).ToFloat(), 0.0f);
  EXPECT_FLOAT_EQ(Variant(0.25f).ToFloat(), 0.25f);
  EXPECT_FLOAT_EQ(Str("2.5").ToFloat(), 2.5f);
  EXPECT_FLOAT_EQ(Str(" -1e3").ToFloat(), -1000.0f);
  EXPECT_FLOAT_EQ(Str("x").ToFloat(), 0.0f);
  EXPECT_FLOAT_EQ(Variant(Vector2(3, 4)).ToFloat(), 0.0f);
  EXPECT_FLOAT_EQ(Variant().ToFloat(), 0.0f);
  // An ENUM is read as unsigned: -1 becomes 4294967295.
  const float e = Variant::Enum(-1).ToFloat();
  // ToInt gives -1 for the same value, so the two readings differ for negative enums. A float
  // cannot hold 4294967295 exactly; the literal rounds the same way, which lets the comparison
  // hold.
  EXPECT_FLOAT_EQ(e, 4294967295.0f);
  EXPECT_GT(e, 4.29e9f);
  EXPECT_FLOAT_EQ(Variant::Enum(7).ToFloat(), 7.0f);
}

// Blanks and tabs after the bracket or a comma are skipped, and each component may be written as
// any float text, such as 2e0 for 2.
TEST(Variant, ToVector3FromText) {
  const char* texts[] = {"(1, 2, 3)", "(1,2,3)", "( 1,  2,\t3)", "(1.0, 2e0, 3)"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    ExpectVector3(Str(t).ToVector3(), 1, 2, 3);
  }
  ExpectVector3(Str("(-0.5,1e2,0)").ToVector3(), -0.5f, 100.0f, 0.0f);
}

TEST(Variant, OtherVectorsFromText) {
  const Vector2 v2 = Str("(1, 2)").ToVector2();
  EXPECT_FLOAT_EQ(v2.x, 1);
  EXPECT_FLOAT_EQ(v2.y, 2);
  const Vector2 v2b = Str("(3,4)").ToVector2();
  EXPECT_FLOAT_EQ(v2b.x, 3);
  EXPECT_FLOAT_EQ(v2b.y, 4);
  ExpectVector4(Str("(1,2,3,4)").ToVector4(), 1, 2, 3, 4);
  ExpectVector4(Str("(1, 2, 3, 4)").ToVector4(), 1, 2, 3, 4);
  const Quaternion q = Str("(0, 0.5, 0,1)").ToQuaternion();
  EXPECT_FLOAT_EQ(q.x, 0);
  EXPECT_FLOAT_EQ(q.y, 0.5f);
  EXPECT_FLOAT_EQ(q.z, 0);
  EXPECT_FLOAT_EQ(q.w, 1);
}

// A scalar fills every component with its float reading: true gives (1,1,1). An enum goes through
// the unsigned reading here as well, so -1 becomes 4294967295 in both places.
TEST(Variant, VectorsFromScalarsBroadcast) {
  ExpectVector3(Variant(int32_t(5)).ToVector3(), 5, 5, 5);
  ExpectVector3(Variant(true).ToVector3(), 1, 1, 1);
  ExpectVector3(Variant(false).ToVector3(), 0, 0, 0);
  ExpectVector4(Variant(-1.5f).ToVector4(), -1.5f, -1.5f, -1.5f, -1.5f);
  const Quaternion q = Variant(int32_t(2)).ToQuaternion();
  EXPECT_FLOAT_EQ(q.x, 2);
  EXPECT_FLOAT_EQ(q.w, 2);
  const Vector2 e = Variant::Enum(-1).ToVector2();
  EXPECT_FLOAT_EQ(e.x, 4294967295.0f);
  EXPECT_FLOAT_EQ(e.y, 4294967295.0f);
}

// Components are carried over by position. A narrower target drops the rest, so (1,2,3) becomes
// (1,2), and a wider one finds zeros in the payload, so (1,2) becomes (1,2,0).
TEST(Variant, VectorsFromVectorsTakeLeadingFloats) {
  const Vector2 a = Variant(Vector3(1, 2, 3)).ToVector2();
  EXPECT_FLOAT_EQ(a.x, 1);
  EXPECT_FLOAT_EQ(a.y, 2);
  ExpectVector3(Variant(Vector4(1, 2, 3, 4)).ToVector3(), 1, 2, 3);
  ExpectVector3(Variant(Vector2(1, 2)).ToVector3(), 1, 2, 0);
  ExpectVector4(Variant(Quaternion(0.1f, 0.2f, 0.3f, 0.9f)).ToVector4(), 0.1f, 0.2f, 0.3f, 0.9f);
  const Quaternion q = Variant(Vector4(4, 3, 2, 1)).ToQuaternion();
  EXPECT_FLOAT_EQ(q.x, 4);
  EXPECT_FLOAT_EQ(q.w, 1);
}

// The form with an output argument writes nothing for kinds that have no vector reading. A caller
// must therefore fill the output first and can use that value as its default.
TEST(Variant, VectorsFromKindsWithoutMeaningLeaveTheOutputAlone) {
  // The cast picks the constructor for objects; a bare nullptr would not say which pointer kind is
  // meant.
  const Variant values[] = {Variant(), Variant(Struct()), Variant(static_cast<Corvane::Scriptable*>(nullptr))};
  for (const Variant& v : values) {
    Vector3 out(7, 8, 9);
    v.ToVector3(out);
    ExpectVector3(out, 7, 8, 9);
    Vector4 out4(1, 2, 3, 4);
    v.ToVector4(out4);
    ExpectVector4(out4, 1, 2, 3, 4);
  }
}

// Covers the text form of each kind, with two hollow values among them: SetType alone names the
// kind but makes no string or table behind it, and the conversion must answer empty text for these
// rather than follow a null pointer.
TEST(Variant, ToStringByKind) {
  Variant noString;
  noString.SetType(Corvane::PT_STRING);  // a STRING variant whose text was never made
  Variant noStruct;
  noStruct.SetType(Corvane::PT_STRUCT);
  struct Case {
    // Holds a pointer, so that the hollow values are converted as they stand, with no copy made in
    // between.
    const Variant* value;
    const char* text;
  };
  const Variant vInt(int32_t(-12)), vEnum = Variant::Enum(3), vTrue(true), vFalse(false);
  const Variant vStr = Str("text with blanks"), vV2(Vector2(1, 2)), vV3(Vector3(1, 2.5f, 0)),
                vV4(Vector4(1, 2, 3, 4)), vQ(Quaternion(0, 0, 0, 1)), vVoid,
                vNull(static_cast<Corvane::Scriptable*>(nullptr)), vBigV3(Vector3(1e6f, -0.25f, 3));
  const Case cases[] = {
      {&vInt, "-12"},          {&vEnum, "3"},        {&vTrue, "true"},      {&vFalse, "false"},
      {&vStr, "text with blanks"}, {&noString, ""},  {&vV2, "(1,2)"},       {&vV3, "(1,2.5,0)"},
      {&vV4, "(1,2,3,4)"},     {&vQ, "(0,0,0,1)"},   {&vVoid, ""},          {&vNull, ""},
      {&noStruct, ""},         {&vBigV3, "(1e+06,-0.25,3)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value->ToStdString(), c.text);
    EXPECT_TRUE(c.value->ToString() == c.text) << c.text;
  }
}

// The text has at most four significant digits and drops trailing zeros. Five digits before the
// point switch to exponent form: 123456 gives 1.235e+05. 12345 lies exactly halfway between 12340
// and 12350 and goes to the even digit, hence 1.234e+04. Text made this way cannot restore a float
// exactly.
TEST(Variant, FloatTextHasFourSignificantDigits) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{2.5f, "2.5"},         {1.0f / 3.0f, "0.3333"}, {100.0f, "100"}, {2.0f, "2"},
               {0.0f, "0"},           {-0.5f, "-0.5"},        {123456.0f, "1.235e+05"},
               {1234.0f, "1234"},     {12345.0f, "1.234e+04"}, {1e-5f, "1e-05"}, {3.14159f, "3.142"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Variant(c.value).ToStdString(), c.text);
    EXPECT_EQ(Corvane::FloatToString(c.value), c.text);
  }
}

TEST(Variant, VectorTextsAreCopiedOutOfTheFormatterRing) {
  // More texts than the formatter's 8 buffers; each must survive.
  std::vector<std::string> texts;
  // With 8 buffers, texts 8 to 11 reuse those of texts 0 to 3. Had ToStdString kept pointing into
  // the ring, the first entry would now read "(8,0,1)".
  for (int i = 0; i < 12; ++i) texts.push_back(Variant(Vector3(float(i), 0, 1)).ToStdString());
  for (int i = 0; i < 12; ++i) EXPECT_EQ(texts[i], "(" + std::to_string(i) + ",0,1)");
}

// A node needs a live tree: lifetime operations are off after a tree is destroyed.
class VariantObject : public CorvaneTest::TreeTest {};

// SetName turns the backslash into a slash, so the variant's text shows the name as stored and not
// as given. ToObject answers the held pointer, or null for a value of another kind.
TEST_F(VariantObject, ObjectTextIsTheNodeName) {
  auto* node = new Corvane::PluginNode();
  node->SetName(String("Scene\\Camera"));
  EXPECT_EQ(Variant(static_cast<Corvane::Scriptable*>(node)).ToStdString(), "Scene/Camera");
  EXPECT_EQ(Variant(static_cast<Corvane::Scriptable*>(node)).ToObject(), node);
  EXPECT_EQ(Variant(int32_t(1)).ToObject(), nullptr);
  node->Delete();
}

TEST(Variant, TextHelpers) {
  EXPECT_EQ(Corvane::Vector3ToString(Vector3(1, 2.5f, 0)), "(1,2.5,0)");
  EXPECT_EQ(Corvane::Vector4ToString(Vector4(0, -1, 0.5f, 1)), "(0,-1,0.5,1)");
  // The smallest int32 is written as a subtraction because 2147483648 does not fit an int, so
  // negating it would make a wider type.
  EXPECT_EQ(Corvane::IntToString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(Corvane::IntToString(0), "0");
  EXPECT_FLOAT_EQ(Corvane::StringToFloat(" 2.5x"), 2.5f);
  EXPECT_FLOAT_EQ(Corvane::StringToFloat("nothing"), 0.0f);
  Vector3 v;
  EXPECT_TRUE(Corvane::Vector3FromString("(1, 2, 3)", v));
  ExpectVector3(v, 1, 2, 3);
  EXPECT_TRUE(Corvane::Vector3FromString("(4,5,6)", v));
  ExpectVector3(v, 4, 5, 6);
  // Without brackets the text is refused, and the return value is how a caller learns of it.
  EXPECT_FALSE(Corvane::Vector3FromString("4 5 6", v));
}

// Text is looked up among the names first, with case kept, and is read as a number only when no
// name matches: "Two" fails both and gives 0, the same answer as "zero". So 0 does not prove that
// a name was found. Values that already are numbers are not checked against the list, as Enum(5)
// shows with three names.
TEST(Variant, ToEnumByNameIndexOrNumber) {
  const char* const names[] = {"zero", "one", "two", nullptr};
  struct Case {
    Variant value;
    int32_t expected;
    const char* what;
  };
  const Case cases[] = {
      {Str("two"), 2, "name"},
      {Str("2"), 2, "number text"},
      {Str("Two"), 0, "case kept: no match, no number"},
      {Str("none"), 0, "unknown name"},
      {Str(" 1"), 1, "no name, decimal reading"},
      {Variant(int32_t(1)), 1, "INT"},
      {Variant::Enum(5), 5, "ENUM beyond the list stays"},
      {Variant(1.6f), 2, "FLOAT rounds"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToEnum(names), c.expected) << c.what;
  // Without a name list only the number reading is left, so "2" still works while "two" gives 0.
  EXPECT_EQ(Str("2").ToEnum(nullptr), 2);
  EXPECT_EQ(Str("two").ToEnum(nullptr), 0);

  EXPECT_STREQ(Corvane::ToEnumName(1, names), "one");
  EXPECT_STREQ(Corvane::ToEnumName(2, names), "two");
  // Index 3 is the null that ends the list. It and negative indexes give empty text, so the result
  // can be used without a null check.
  EXPECT_STREQ(Corvane::ToEnumName(3, names), "");
  EXPECT_STREQ(Corvane::ToEnumName(-1, names), "");
}

// Asking a VOID value for a string or struct reference changes its kind and makes an empty one to
// refer to. The reference points at what the variant owns, so writing through it changes the
// variant itself.
TEST(Variant, GetRefsMakeEmptyValues) {
  Variant v;
  String& s = v.GetStringRef();
  EXPECT_EQ(v.GetType(), Corvane::PT_STRING);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_EQ(s.GetCapacity(), 32u);
  s = "filled";
  EXPECT_EQ(v.ToStdString(), "filled");
  EXPECT_EQ(&v.GetStringRef(), &s);  // the same owned string afterwards

  Variant t;
  Struct& table = t.GetStructRef();
  EXPECT_EQ(t.GetType(), Corvane::PT_STRUCT);
  EXPECT_EQ(table.GetFieldCount(), 0u);
  table.SetField("k", Variant(int32_t(1)));
  EXPECT_EQ(t.ToStdString(), "k = { 1 }; ");
}

TEST(Variant, CopyOfStringIsDeep) {
  Variant a = Str("alpha");
  Variant b;
  b = a;
  EXPECT_EQ(b.GetType(), Corvane::PT_STRING);
  b.GetStringRef() = "beta";
  EXPECT_EQ(a.ToStdString(), "alpha");
  EXPECT_EQ(b.ToStdString(), "beta");
  // Two different addresses show that the copy has its own String object and not a second pointer
  // to the first.
  EXPECT_NE(&a.GetStringRef(), &b.GetStringRef());

  Variant empty;
  empty.SetType(Corvane::PT_STRING);
  Variant c(int32_t(3));
  // The source is marked STRING but has no text behind it. The copy must take over the kind and
  // still read as empty, not keep the old 3.
  c = empty;
  EXPECT_EQ(c.GetType(), Corvane::PT_STRING);
  EXPECT_EQ(c.ToStdString(), "");
}

// Copying a struct variant copies the handle: both variants then refer to one table, and a field
// set through either is seen by both. A maintainer who needs separate tables cannot get them by
// assignment.
TEST(Variant, CopyOfStructShares) {
  Variant a = Variant(Struct());
  a.GetStructRef().SetField("x", Variant(int32_t(1)));
  Variant b;
  b = a;
  ASSERT_EQ(b.GetType(), Corvane::PT_STRUCT);
  EXPECT_TRUE(b.GetStructRef().Shares(a.GetStructRef()));
  // One count for each variant's handle; the temporary that a was made from has already let go.
  EXPECT_EQ(a.GetStructRef().GetShareCount(), 2);
  b.GetStructRef().SetField("y", Variant(int32_t(2)));
  EXPECT_TRUE(a.GetStructRef().HasField("y"));
  b.Clear();
  EXPECT_EQ(b.GetType(), Corvane::PT_VOID);
  EXPECT_EQ(a.GetStructRef().GetShareCount(), 1);
}

// Assignment must switch kinds cleanly: the old string is replaced by an int, the int by a vector,
// and the vector by VOID.
TEST(Variant, CopyAcrossKindsAndRawPayloads) {
  Variant v = Str("text");
  v = Variant(int32_t(9));
  EXPECT_EQ(v.GetType(), Corvane::PT_INT);
  EXPECT_EQ(v.ToInt(), 9);
  v = Variant(Vector4(1, 2, 3, 4));
  ExpectVector4(v.ToVector4(), 1, 2, 3, 4);
  v = Variant();
  EXPECT_EQ(v.GetType(), Corvane::PT_VOID);

  // Kinds the engine never makes move their 16 payload bytes unchanged.
  Variant odd;
  odd.SetType(Corvane::PT_COLOR);
  unsigned char* p = static_cast<unsigned char*>(odd.Payload());
  // Sixteen different values, so that a byte dropped or moved by the copy shows in the comparison.
  for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i + 1);
  Variant copy;
  copy = odd;
  EXPECT_EQ(copy.GetType(), Corvane::PT_COLOR);
  EXPECT_EQ(std::memcmp(copy.Payload(), odd.Payload(), 16), 0);
}

// A number assigned over any kind holds just that number: the kind is the
// number's, the payload past its 4 bytes is zero, and what the old value
// owned is freed.
TEST(Variant, NumbersAssignedOverEveryKind) {
  // Kept beside the list, so that its share count can show at the end whether each struct copy let
  // go of the table.
  Struct table;
  const std::vector<Variant> targets = {Variant(),
                                        Variant(int32_t(-7)),
                                        Variant(2.5f),
                                        Variant(true),
                                        Variant::Enum(3),
                                        Variant(Vector4(1, 2, 3, 4)),
                                        Variant(Quaternion(5, 6, 7, 8)),
                                        Str(std::string(64, 'x').c_str()),
                                        Variant(table)};
  const unsigned char zeros[12] = {};
  const long before = HeapInUse();
  // Repeated so that a leak adds up past the limit below. The 64-character text needs a 128-byte
  // buffer, and losing it in both assignments of 200 rounds would come to 51200 bytes.
  for (int round = 0; round < 200; ++round) {
    for (const Variant& original : targets) {
      Variant asInt = original;
      asInt = Variant(int32_t(41));
      EXPECT_EQ(asInt.GetType(), Corvane::PT_INT);
      EXPECT_EQ(asInt.ToInt(), 41);
      EXPECT_FLOAT_EQ(asInt.ToFloat(), 41.0f);
      // The number takes the first 4 of the 16 payload bytes. The other 12 must be zero, or the
      // rest of an old Vector4 would stay behind it.
      EXPECT_EQ(std::memcmp(static_cast<const unsigned char*>(asInt.Payload()) + 4, zeros, 12), 0);

      Variant asFloat = original;
      asFloat = Variant(-1.5f);
      EXPECT_EQ(asFloat.GetType(), Corvane::PT_FLOAT);
      EXPECT_FLOAT_EQ(asFloat.ToFloat(), -1.5f);
      // -1.5 lies halfway and goes to the even neighbour, -2.
      EXPECT_EQ(asFloat.ToInt(), -2);
      EXPECT_EQ(std::memcmp(static_cast<const unsigned char*>(asFloat.Payload()) + 4, zeros, 12), 0);
    }
  }
  EXPECT_LT(HeapInUse() - before, 4096) << "heap grew when numbers replaced owning kinds";
  // Two handles remain: the local one and the one in the list. A higher count would mean that some
  // copy kept its share.
  EXPECT_EQ(table.GetShareCount(), 2);
}

// Follows the share count as one target moves between a struct and a string. The table starts with
// two handles, its own and the one in st; each assignment of st adds one, and each assignment of
// text or Clear takes it away again.
TEST(Variant, StringAndStructAssignmentsFreeWhatTheyOwn) {
  Struct table;
  table.SetField("k", Str("value"));
  const Variant text = Str(std::string(100, 's').c_str());
  const Variant st(table);
  ASSERT_EQ(table.GetShareCount(), 2);

  Variant target;
  target = st;
  EXPECT_EQ(table.GetShareCount(), 3);
  target = text;  // the handle goes, the table's count drops
  EXPECT_EQ(table.GetShareCount(), 2);
  EXPECT_EQ(target.ToStdString(), std::string(100, 's'));
  target = st;
  EXPECT_EQ(table.GetShareCount(), 3);
  EXPECT_EQ(target.ToStdString(), "k = { value }; ");
  target.Clear();
  EXPECT_EQ(table.GetShareCount(), 2);

  // Many round trips: a leaked string or handle per trip would show as heap growth.
  const long before = HeapInUse();
  for (int i = 0; i < 20000; ++i) {
    target = text;
    target = st;
  }
  target.Clear();
  // 4096 bytes over 20000 trips is less than one byte a trip, so even the smallest leak in each
  // trip would fail, while small one-time allocations pass.
  EXPECT_LT(HeapInUse() - before, 4096) << "heap grew over string/struct round trips";
  EXPECT_EQ(table.GetShareCount(), 2);
}

// ---------------------------------------------------------------- Struct

TEST(Struct, NewTableIsEmptyWithCountOne) {
  // The handle itself is the first share, so a count of 1 means that nobody else sees the table.
  // Looking up an absent field gives null, which callers must check before they use the result.
  Struct s;
  EXPECT_EQ(s.GetShareCount(), 1);
  EXPECT_EQ(s.GetFieldCount(), 0u);
  EXPECT_EQ(s.ToString(), "");
  EXPECT_FALSE(s.HasField("a"));
  EXPECT_EQ(s.GetField("a"), nullptr);
}

// Setting a name again replaces the value and may change its kind, from an int to a string here;
// the field count stays at 1.
TEST(Struct, SetGetAndReplaceFields) {
  Struct s;
  s.SetField("a", Variant(int32_t(1)));
  ASSERT_TRUE(s.HasField("a"));
  EXPECT_EQ(s.GetField("a")->ToInt(), 1);
  s.SetField("a", Str("now text"));
  EXPECT_EQ(s.GetField("a")->GetType(), Corvane::PT_STRING);
  EXPECT_EQ(s.GetField("a")->ToStdString(), "now text");
  EXPECT_EQ(s.GetFieldCount(), 1u);
  // A field set from its own stored value keeps it.
  s.SetField("a", *s.GetField("a"));
  EXPECT_EQ(s.GetField("a")->ToStdString(), "now text");
}

// VOID stands for no value, so storing it deletes the field. A table therefore cannot hold a field
// that is present but VOID.
TEST(Struct, SettingVoidRemovesAField) {
  Struct s;
  s.SetField("a", Variant(int32_t(1)));
  s.SetField("b", Variant(2.0f));
  s.SetField("a", Variant());
  EXPECT_FALSE(s.HasField("a"));
  EXPECT_EQ(s.GetField("a"), nullptr);
  EXPECT_TRUE(s.HasField("b"));
  EXPECT_EQ(s.GetFieldCount(), 1u);
  EXPECT_EQ(s.ToString(), "b = { 2 }; ");
  s.SetField("never", Variant());  // removing an absent field is harmless
  EXPECT_EQ(s.GetFieldCount(), 1u);
}

// Fields are listed by the byte values of their names, whatever order they were set in: 'B' is
// 0x42 and comes before 'a', 0x61.
TEST(Struct, TextListsFieldsInByteOrder) {
  Struct s;
  s.SetField("b", Str("x"));
  s.SetField("a", Variant(int32_t(1)));
  EXPECT_EQ(s.ToString(), "a = { 1 }; b = { x }; ");

  Struct order;
  order.SetField("a", Variant(true));
  order.SetField("B", Variant(Vector3(1, 2, 3)));  // capitals sort first
  EXPECT_EQ(order.ToString(), "B = { (1,2,3) }; a = { true }; ");

  Struct inner;
  inner.SetField("k", Variant(int32_t(2)));
  Struct outer;
  outer.SetField("n", Variant(inner));
  // The two blanks are right: the inner text already ends in one after its semicolon, and the
  // outer field adds another before its closing bracket.
  EXPECT_EQ(outer.ToString(), "n = { k = { 2 };  }; ");
  EXPECT_EQ(Variant(outer).ToStdString(), "n = { k = { 2 };  }; ");
}

// A field keeps its own copy of a string, so the later change to text does not reach it. A struct
// is stored as a handle to the same table, so a field added to inner afterwards is found through
// s.
TEST(Struct, ValuesAreCopiedStringsDeepStructsShared) {
  Struct s;
  Variant text = Str("before");
  s.SetField("t", text);
  text.GetStringRef() = "after";
  EXPECT_EQ(s.GetField("t")->ToStdString(), "before");

  Struct inner;
  s.SetField("inner", Variant(inner));
  inner.SetField("late", Variant(int32_t(5)));
  Variant* stored = s.GetField("inner");
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->GetStructRef().HasField("late"));
}

// Handles share one table and count themselves in it. Copying adds a share, while Release and
// assigning another table give one up.
TEST(Struct, HandlesShareAndReleaseTheTable) {
  Struct a;
  a.SetField("x", Variant(int32_t(1)));
  {
    Struct b(a);
    EXPECT_EQ(a.GetShareCount(), 2);
    EXPECT_TRUE(b.Shares(a));
    b.SetField("y", Variant(int32_t(2)));
    EXPECT_TRUE(a.HasField("y"));
    b.Release();
    EXPECT_EQ(a.GetShareCount(), 1);
    EXPECT_EQ(b.GetShareCount(), 0);  // the released handle is cleared
    EXPECT_FALSE(b.HasField("x"));
    EXPECT_EQ(b.GetField("x"), nullptr);
    EXPECT_EQ(b.ToString(), "");
  }
  // The released handle has been destroyed by now. The count is still 1, so its destructor did not
  // give up a second share.
  EXPECT_EQ(a.GetShareCount(), 1);

  Struct other;
  Struct otherShare(other);
  EXPECT_EQ(other.GetShareCount(), 2);
  otherShare = a;  // releases its old table, shares a's
  EXPECT_EQ(other.GetShareCount(), 1);
  EXPECT_EQ(a.GetShareCount(), 2);
  EXPECT_TRUE(otherShare.HasField("x"));
  otherShare = a;  // sharing the same table again changes nothing
  EXPECT_EQ(a.GetShareCount(), 2);
}

// Builds a table with an owned string and a nested struct, then drops both handles in turn. The
// heap must end up where it began, which holds only if the last handle frees the fields too.
TEST(Struct, LastReleaseFreesEveryField) {
  const long before = HeapInUse();
  for (int i = 0; i < 5000; ++i) {
    Struct s;
    s.SetField("text", Str("some text that needs a buffer"));
    s.SetField("nested", Variant(Struct()));
    Struct copy(s);
    // The copy still holds the table here; its destructor at the end of the round is the release
    // that frees it.
    s.Release();
  }
  EXPECT_LT(HeapInUse() - before, 4096) << "heap grew over struct lifetimes";
}

// ---------------------------------------------------------------- Properties

struct SetterCall {
  // One recorded setter call: the property name, the kind and text of the value as it arrived, and
  // the element index.
  std::string sProperty;
  int32_t iKind;
  uint32_t uElement;
  std::string sText;
};

// A node with a property of every kind, plain and with setters.
class PropertyProbe : public Corvane::PluginNode {
  CV_CLASS(PropertyProbe, Corvane::PluginNode)
  CV_TYPE_NAME("PropertyProbe")
  CV_MASTER(PropertyProbe)

 public:
  // Files each member under its name with a kind, an offset into the object and an element count,
  // and for some a setter. Kind and member type must agree, since a plain property is read and
  // written through the offset alone.
  void RegisterProperties(const char* typeName) override {
    using namespace Corvane;
    // The base call brings in the properties of the node itself, among them "Name", which the
    // tests below read and set.
    PluginNode::RegisterProperties(typeName);
    // A group is only a heading: asking for its name as a property gives VOID.
    RegisterProperty(typeName, PropertyInfo::Group("Plain"));
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Int", CV_OFFSET(m_iInt), 1));
    RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Bool", CV_OFFSET(m_bBool), 1));
    RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Float", CV_OFFSET(m_fFloat), 1));
    RegisterProperty(typeName, PropertyInfo(PT_STRING, "String", CV_OFFSET(m_sString), 1));
    RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Enum", CV_OFFSET(m_iEnum), 1));
    RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Object", CV_OFFSET(m_pObject), 1));
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "Vector2", CV_OFFSET(m_vVector2), 1));
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Vector3", CV_OFFSET(m_vVector3), 1));
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "Vector4", CV_OFFSET(m_vVector4), 1));
    RegisterProperty(typeName, PropertyInfo(PT_QUATERNION, "Quaternion", CV_OFFSET(m_qQuaternion), 1));
    RegisterProperty(typeName, PropertyInfo(PT_STRUCT, "Struct", CV_OFFSET(m_Struct), 1));
    // Three elements starting at the first one's offset. Indexes 0 to 2 are valid; index 3 would
    // be the member declared after the array.
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Ints", CV_OFFSET(m_aInts[0]), 3));
    // A kind that the property calls do not handle: reading it gives VOID and writing it leaves
    // the member alone.
    RegisterProperty(typeName, PropertyInfo(PT_COLOR, "Color", CV_OFFSET(m_uColour), 1));
    RegisterProperty(typeName, PropertyInfo::Group("With setters"));
    // With a setter, a write goes through the method and not straight to the offset, even when the
    // kinds match.
    RegisterProperty(typeName, PropertyInfo(PT_INT, "SetInt", CV_OFFSET(m_iSetInt), 1, MakeSetter(&PropertyProbe::OnInt)));
    RegisterProperty(typeName,
                     PropertyInfo(PT_FLOAT, "SetFloats", CV_OFFSET(m_afSetFloats[0]), 2, MakeSetter(&PropertyProbe::OnFloats)));
    RegisterProperty(typeName,
                     PropertyInfo(PT_STRING, "SetString", CV_OFFSET(m_sSetString), 1, MakeSetter(&PropertyProbe::OnString)));
    RegisterProperty(typeName,
                     PropertyInfo(PT_VECTOR3, "SetPos", CV_OFFSET(m_vSetPos), 1, MakeSetter(&PropertyProbe::OnPos)));
  }

  // The setters record the call and store their own way (INT times ten), so a
  // raw store can be told apart from a setter call.
  void OnInt(const Corvane::Variant* value, uint32_t element) {
    Record("SetInt", value, element);
    m_iSetInt = value->ToInt() * 10;
  }
  // One setter serves both elements and is told which by the index. SetProperty drops an index
  // past the registered count of 2 before the call, so it fits the array.
  void OnFloats(const Corvane::Variant* value, uint32_t element) {
    Record("SetFloats", value, element);
    m_afSetFloats[element] = value->ToFloat();
  }
  // The "set:" in front marks text that came through the setter; a raw store would lack it.
  void OnString(const Corvane::Variant* value, uint32_t element) {
    Record("SetString", value, element);
    m_sSetString = ("set:" + value->ToStdString()).c_str();
  }
  // ToVector3 leaves the member alone for a value without a vector reading, yet the dirty flag is
  // set in that case too.
  void OnPos(const Corvane::Variant* value, uint32_t element) {
    Record("SetPos", value, element);
    value->ToVector3(m_vSetPos);
    m_bPosDirty = true;
  }

  // Keeps the kind and text before the setter converts anything, so a test can tell whether the
  // value arrived unchanged.
  void Record(const char* property, const Corvane::Variant* value, uint32_t element) {
    m_aCalls.push_back({property, value->GetType(), element, value->ToStdString()});
  }

  int32_t m_iInt = 0;
  bool m_bBool = false;
  float m_fFloat = 0;
  String m_sString;
  int32_t m_iEnum = 0;
  Corvane::Scriptable* m_pObject = nullptr;
  Vector2 m_vVector2;
  float m_fAfterVector2 = 99.0f;  // must never be touched by the Vector2 property
  Vector3 m_vVector3;
  Vector4 m_vVector4;
  Quaternion m_qQuaternion;
  Struct m_Struct;
  int32_t m_aInts[3] = {10, 20, 30};
  int32_t m_iAfterInts = 77;  // element 3 of "Ints" would land here
  uint32_t m_uColour = 0xDEADBEEF;
  int32_t m_iSetInt = 0;
  float m_afSetFloats[2] = {0, 0};
  String m_sSetString;
  Vector3 m_vSetPos;
  bool m_bPosDirty = false;
  std::vector<SetterCall> m_aCalls;
};

class Properties : public CorvaneTest::TreeTest {
 protected:
  // The probe is made by hand and not through RegisterPlugin, so its properties are registered and
  // indexed here step by step. The base SetUp must come first: it resets the registry and makes
  // the tree that a node needs.
  void SetUp() override {
    TreeTest::SetUp();
    m_pProbe = new PropertyProbe();
    m_pProbe->RegisterProperties(PropertyProbe::TYPE_NAME);
    Corvane::IndexTypeMembers(PropertyProbe::TYPE_NAME);
    // The static id outlives a test while the registry is reset for each one, so it is looked up
    // again after registration.
    PropertyProbe::s_iClassTypeId = Corvane::FindTypeId(PropertyProbe::TYPE_NAME);
    // A failed fatal check here keeps the test body from running, so the tests can rely on a probe
    // that is properly filed.
    ASSERT_EQ(m_pProbe->GetTypeIndex(), PropertyProbe::s_iClassTypeId);
    ASSERT_NE(m_pProbe->FindProperty("Int"), nullptr);
  }
  void TearDown() override {
    // The node goes before its tree, since it can no longer be deleted properly once the tree is
    // gone.
    m_pProbe->Delete();
    TreeTest::TearDown();
  }

  // Both helpers address element 0 unless told otherwise, which is the one valid element of a
  // property with a count of 1.
  Variant Get(const char* name, uint32_t element = 0) { return Corvane::GetProperty(m_pProbe, name, element); }
  void Set(const Variant& v, const char* name, uint32_t element = 0) {
    Corvane::SetProperty(v, m_pProbe, name, element);
  }

  PropertyProbe* m_pProbe = nullptr;
};

// Fills the members directly and reads them back through GetProperty, so that a wrong offset or
// kind shows without a write path that might hide it.
TEST_F(Properties, GetReadsEveryKind) {
  PropertyProbe& p = *m_pProbe;
  p.m_iInt = -5;
  p.m_bBool = true;
  p.m_fFloat = 2.5f;
  p.m_sString = "hello";
  p.m_iEnum = 2;
  p.m_pObject = &p;
  p.m_vVector2 = Vector2(1, 2);
  p.m_vVector3 = Vector3(1, 2.5f, 0);
  p.m_vVector4 = Vector4(1, 2, 3, 4);
  p.m_qQuaternion = Quaternion(0, 0, 0, 1);
  p.m_Struct.SetField("a", Variant(int32_t(1)));
  // The Object property points at the probe itself and its text is the node's name, so the name
  // set here is what both "Object" and "Name" must answer.
  p.SetName(String("Probe"));
  struct Case {
    const char* name;
    int32_t kind;
    const char* text;
  } cases[] = {
      {"Int", Corvane::PT_INT, "-5"},
      {"Bool", Corvane::PT_BOOL, "true"},
      {"Float", Corvane::PT_FLOAT, "2.5"},
      {"String", Corvane::PT_STRING, "hello"},
      {"Enum", Corvane::PT_ENUM, "2"},
      {"Object", Corvane::PT_OBJECT, "Probe"},
      {"Vector2", Corvane::PT_VECTOR2, "(1,2)"},
      {"Vector3", Corvane::PT_VECTOR3, "(1,2.5,0)"},
      {"Vector4", Corvane::PT_VECTOR4, "(1,2,3,4)"},
      {"Quaternion", Corvane::PT_QUATERNION, "(0,0,0,1)"},
      {"Struct", Corvane::PT_STRUCT, "a = { 1 }; "},
      {"Name", Corvane::PT_STRING, "Probe"},
  };
  for (const auto& c : cases) {
    Variant v = Get(c.name);
    EXPECT_EQ(v.GetType(), c.kind) << c.name;
    EXPECT_EQ(v.ToStdString(), c.text) << c.name;
  }
  EXPECT_EQ(Get("Object").ToObject(), m_pProbe);
}

// A read must copy only the bytes of the property's own kind, 8 for a Vector2, and leave zeros
// behind them. Widening takes whatever the payload holds, so a copy of all 16 bytes would turn the
// neighbouring member into a z.
TEST_F(Properties, VectorsReadFromPropertiesZeroTheRest) {
  m_pProbe->m_vVector2 = Vector2(1, 2);
  m_pProbe->m_vVector3 = Vector3(4, 5, 6);
  Variant v2 = Get("Vector2");
  const float* f = static_cast<const float*>(v2.Payload());
  EXPECT_EQ(f[2], 0.0f);  // not the 99 that follows the member
  EXPECT_EQ(f[3], 0.0f);
  ExpectVector3(v2.ToVector3(), 1, 2, 0);
  ExpectVector4(Get("Vector3").ToVector4(), 4, 5, 6, 0);
}

// Reading a string gives a copy that can be changed freely. Reading a struct gives a handle to the
// node's own table, so a change made through the result reaches the node without any SetProperty
// call.
TEST_F(Properties, GetCopiesStringsAndSharesStructs) {
  m_pProbe->m_sString = "mine";
  Variant s = Get("String");
  s.GetStringRef() = "changed";
  EXPECT_TRUE(m_pProbe->m_sString == "mine");

  Variant t = Get("Struct");
  EXPECT_EQ(m_pProbe->m_Struct.GetShareCount(), 2);
  t.GetStructRef().SetField("added", Variant(true));
  EXPECT_TRUE(m_pProbe->m_Struct.HasField("added"));
}

// VOID is the one answer to every failed read: an unknown name, an element past the count, a kind
// that cannot be read, a heading or a null object. The caller cannot tell these apart from the
// result.
TEST_F(Properties, MissingNamesAndElementsGiveVoid) {
  EXPECT_EQ(Get("NoSuchProperty").GetType(), Corvane::PT_VOID);
  EXPECT_EQ(Get("int").GetType(), Corvane::PT_VOID);  // names keep their case
  EXPECT_EQ(Get("Int", 1).GetType(), Corvane::PT_VOID);
  EXPECT_EQ(Get("Ints", 2).ToInt(), 30);
  EXPECT_EQ(Get("Ints", 3).GetType(), Corvane::PT_VOID);
  EXPECT_EQ(Get("Color").GetType(), Corvane::PT_VOID);
  EXPECT_EQ(Get("Plain").GetType(), Corvane::PT_VOID);  // a group heading
  EXPECT_EQ(Corvane::GetProperty(nullptr, "Int", 0).GetType(), Corvane::PT_VOID);
}

// With equal kinds and no setter the value goes into the member as it is. The string is replaced,
// the struct handle is pointed at the given table, and an array write touches only its own
// element.
TEST_F(Properties, SetStoresRawWhenKindsMatch) {
  PropertyProbe& p = *m_pProbe;
  Struct table;
  table.SetField("z", Variant(int32_t(26)));
  Set(Variant(int32_t(41)), "Int");
  Set(Variant(true), "Bool");
  Set(Variant(0.75f), "Float");
  Set(Str("stored"), "String");
  Set(Variant::Enum(3), "Enum");
  Set(Variant(static_cast<Corvane::Scriptable*>(&p)), "Object");
  Set(Variant(Vector2(7, 8)), "Vector2");
  Set(Variant(Vector3(1, 2, 3)), "Vector3");
  Set(Variant(Vector4(5, 6, 7, 8)), "Vector4");
  Set(Variant(Quaternion(0.5f, 0.5f, 0.5f, 0.5f)), "Quaternion");
  Set(Variant(table), "Struct");
  Set(Variant(int32_t(-1)), "Ints", 1);

  EXPECT_EQ(p.m_iInt, 41);
  EXPECT_TRUE(p.m_bBool);
  EXPECT_FLOAT_EQ(p.m_fFloat, 0.75f);
  EXPECT_TRUE(p.m_sString == "stored");
  EXPECT_EQ(p.m_iEnum, 3);
  EXPECT_EQ(p.m_pObject, &p);
  EXPECT_FLOAT_EQ(p.m_vVector2.x, 7);
  EXPECT_FLOAT_EQ(p.m_vVector2.y, 8);
  // Proves that the Vector2 write stopped after 8 bytes and did not spill over into the next
  // member.
  EXPECT_FLOAT_EQ(p.m_fAfterVector2, 99.0f);
  ExpectVector3(p.m_vVector3, 1, 2, 3);
  ExpectVector4(p.m_vVector4, 5, 6, 7, 8);
  EXPECT_FLOAT_EQ(p.m_qQuaternion.w, 0.5f);
  EXPECT_TRUE(p.m_Struct.Shares(table));
  EXPECT_EQ(p.m_aInts[0], 10);
  EXPECT_EQ(p.m_aInts[1], -1);
  EXPECT_EQ(p.m_aInts[2], 30);
}

// Without a setter, a value of another kind is converted to the property's kind by the rules
// tested on Variant above: "2.9" is read as 2, 2.5 rounds to the even 2, and an int spreads over a
// vector. The cases run in order on one probe, so "True" storing false right after "true" shows
// that the write took place.
TEST_F(Properties, SetConvertsWhenKindsDiffer) {
  struct Case {
    const char* property;
    Variant value;
    const char* stored;  // the property read back as text
  };
  const Case cases[] = {
      {"Int", Str("2.9"), "2"},
      {"Int", Variant(2.5f), "2"},
      {"Int", Variant(3.5f), "4"},
      {"Int", Variant(-2.5f), "-2"},
      {"Int", Variant(true), "1"},
      {"Enum", Str("3"), "3"},
      {"Enum", Variant(1.4f), "1"},
      {"Float", Str("2.5"), "2.5"},
      {"Float", Variant(int32_t(7)), "7"},
      {"Bool", Str("true"), "true"},
      {"Bool", Str("True"), "false"},
      {"Bool", Variant(int32_t(2)), "true"},
      {"String", Variant(int32_t(42)), "42"},
      {"String", Variant(0.1f), "0.1"},
      {"String", Variant(Vector3(1, 2.5f, 0)), "(1,2.5,0)"},
      {"String", Variant(false), "false"},
      {"Vector3", Str("(1, 2, 3)"), "(1,2,3)"},
      {"Vector3", Variant(int32_t(5)), "(5,5,5)"},
      {"Vector3", Variant(Vector2(1, 2)), "(1,2,0)"},
      {"Vector2", Str("(4,5)"), "(4,5)"},
      {"Vector4", Variant(2.0f), "(2,2,2,2)"},
      {"Quaternion", Str("(0, 0, 1, 0)"), "(0,0,1,0)"},
  };
  for (const Case& c : cases) {
    Set(c.value, c.property);
    EXPECT_EQ(Get(c.property).ToStdString(), c.stored) << c.property << " from " << c.value.ToStdString();
  }
}

// An int has no object or table in it, so these two kinds are reset rather than left alone: the
// object becomes null and the struct gets a fresh empty table.
TEST_F(Properties, SetObjectAndStructFromOtherKinds) {
  PropertyProbe& p = *m_pProbe;
  p.m_pObject = &p;
  Set(Variant(int32_t(1)), "Object");
  EXPECT_EQ(p.m_pObject, nullptr);

  Struct old;
  p.m_Struct = old;
  Set(Variant(int32_t(1)), "Struct");  // a new empty table, the old one is let go
  EXPECT_FALSE(p.m_Struct.Shares(old));
  // The count was 2 while the property shared the table; only the local handle is left.
  EXPECT_EQ(old.GetShareCount(), 1);
  EXPECT_EQ(p.m_Struct.GetShareCount(), 1);
  EXPECT_EQ(p.m_Struct.GetFieldCount(), 0u);
}

// Bad writes are dropped without any report. The members next to the targets are checked as well,
// since a write past the end would land there.
TEST_F(Properties, SetIgnoresMissingNamesElementsAndUnwritableKinds) {
  PropertyProbe& p = *m_pProbe;
  Set(Variant(int32_t(5)), "NoSuchProperty");
  // "Int" has one element, so index 1 is already out of range.
  Set(Variant(int32_t(5)), "Int", 1);
  EXPECT_EQ(p.m_iInt, 0);
  Set(Variant(int32_t(5)), "Ints", 3);
  EXPECT_EQ(p.m_iAfterInts, 77);
  EXPECT_EQ(p.m_aInts[2], 30);
  Set(Variant(int32_t(5)), "Color");
  EXPECT_EQ(p.m_uColour, 0xDEADBEEFu);
  Set(Variant(int32_t(5)), "SetFloats", 2);  // out of range: the setter is not called
  EXPECT_TRUE(p.m_aCalls.empty());
  // A value without a vector meaning leaves the vector as it was.
  p.m_vVector3 = Vector3(1, 2, 3);
  Set(Variant(), "Vector3");
  ExpectVector3(p.m_vVector3, 1, 2, 3);
  Corvane::SetProperty(Variant(int32_t(1)), nullptr, "Int", 0);  // no object: nothing
}

// The setter decides what is stored, whatever the kind of the value. It also does the converting:
// "2.9" arrives as text, is read as 2 and is stored as 20.
TEST_F(Properties, SetterIsCalledEvenWhenKindsMatch) {
  PropertyProbe& p = *m_pProbe;
  Set(Variant(int32_t(3)), "SetInt");
  EXPECT_EQ(p.m_iSetInt, 30);  // the setter's store, not the raw 3
  ASSERT_EQ(p.m_aCalls.size(), 1u);
  EXPECT_EQ(p.m_aCalls[0].sProperty, "SetInt");
  EXPECT_EQ(p.m_aCalls[0].iKind, Corvane::PT_INT);
  EXPECT_EQ(p.m_aCalls[0].uElement, 0u);

  // Other kinds reach the setter unconverted.
  Set(Str("2.9"), "SetInt");
  ASSERT_EQ(p.m_aCalls.size(), 2u);
  EXPECT_EQ(p.m_aCalls[1].iKind, Corvane::PT_STRING);
  EXPECT_EQ(p.m_aCalls[1].sText, "2.9");
  EXPECT_EQ(p.m_iSetInt, 20);

  Set(Variant(1.25f), "SetFloats", 1);
  ASSERT_EQ(p.m_aCalls.size(), 3u);
  EXPECT_EQ(p.m_aCalls[2].uElement, 1u);
  EXPECT_FLOAT_EQ(p.m_afSetFloats[1], 1.25f);
  EXPECT_FLOAT_EQ(p.m_afSetFloats[0], 0.0f);

  Set(Str("abc"), "SetString");
  EXPECT_TRUE(p.m_sSetString == "set:abc");

  Set(Variant(Vector3(1, 2, 3)), "SetPos");
  ExpectVector3(p.m_vSetPos, 1, 2, 3);
  EXPECT_TRUE(p.m_bPosDirty);
  // Two calls for SetInt and one each for SetFloats, SetString and SetPos, so no write called its
  // setter twice.
  EXPECT_EQ(p.m_aCalls.size(), 5u);
}

// WriteProperty takes a property that has already been found and does not convert. Without a
// setter a value of another kind is dropped, so "9" leaves the 8 in place. With a setter it is
// passed on, and the setter reads 9 and stores 90.
TEST_F(Properties, WritePropertyUsesSetterOrRawStoreOfTheSameKind) {
  PropertyProbe& p = *m_pProbe;
  const Corvane::PropertyInfo* plain = p.FindProperty("Int");
  const Corvane::PropertyInfo* withSetter = p.FindProperty("SetInt");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(withSetter, nullptr);
  Corvane::WriteProperty(Variant(int32_t(8)), *plain, m_pProbe, 0);
  EXPECT_EQ(p.m_iInt, 8);
  Corvane::WriteProperty(Str("9"), *plain, m_pProbe, 0);  // no conversion here
  EXPECT_EQ(p.m_iInt, 8);
  Corvane::WriteProperty(Str("9"), *withSetter, m_pProbe, 0);
  EXPECT_EQ(p.m_iSetInt, 90);
  EXPECT_EQ(p.m_aCalls.size(), 1u);
}

// "Name" has a setter of its own, so names written as properties get the same slashes as those
// given to SetName. A number is accepted too and becomes its text.
TEST_F(Properties, NodeNameSetterTurnsBackslashesIntoSlashes) {
  Set(Str("Levels\\One\\Door"), "Name");
  EXPECT_TRUE(m_pProbe->GetName() == "Levels/One/Door");
  Set(Variant(int32_t(12)), "Name");
  EXPECT_TRUE(m_pProbe->GetName() == "12");
}

}  // namespace
