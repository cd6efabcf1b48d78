/*
 * Tests the engine's string: how its buffer grows, how its hash is formed, and how texts are
 * compared, copied, moved, joined and cut. Many tests change a string and then pass it to
 * ExpectConsistent, which checks length, capacity, terminator and hash against each other.
 * Capacity is a power of two of at least 32 that counts the terminator, and a stored text is cut
 * at 32767 bytes. The hash samples only some of the bytes, so equality has to look at the text as
 * well.
 */
#include "engine/foundation/String.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

using Corvane::String;

// Invariants every string must keep after any operation.
void ExpectConsistent(const String& s) {
  // A fatal check leaves this helper only, before the reads below would use a null pointer; the
  // calling test runs on.
  ASSERT_NE(s.GetData(), nullptr);
  EXPECT_GE(s.GetCapacity(), 32u);
  // A power of two has one bit set, so and-ing it with the value below gives zero: 64 & 63 is 0,
  // while 96 & 95 is 64.
  EXPECT_EQ(s.GetCapacity() & (s.GetCapacity() - 1u), 0u) << "capacity " << s.GetCapacity() << " is no power of two";
  EXPECT_GE(static_cast<uint32_t>(s.GetCapacity()), s.GetLength() + 1u);
  EXPECT_EQ(s.GetData()[s.GetLength()], '\0');
  EXPECT_EQ(std::strlen(s.GetData()), s.GetLength());
  EXPECT_EQ(s.GetHash(), String::Hash(s.GetData(), s.GetLength()));
}

TEST(String, DefaultIsEmptyWithCapacity32AndOffsetBasisHash) {
  String s;
  ASSERT_NE(s.GetData(), nullptr);
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_EQ(s.GetCapacity(), 32u);
  EXPECT_EQ(s.GetData()[0], '\0');
  EXPECT_EQ(s.GetHash(), 0x811C9DC5u);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(String, NullTextGivesEmptyString) {
  String s(static_cast<const char*>(nullptr));
  EXPECT_EQ(s.GetLength(), 0u);
  EXPECT_EQ(s.GetCapacity(), 32u);
  EXPECT_EQ(s.GetHash(), 0x811C9DC5u);
  EXPECT_TRUE(s == "");
  ExpectConsistent(s);
}

// Hash values worked out by hand from the sampled FNV-1 rule.
struct HashCase {
  std::string text;
  uint32_t hash;
};

// Each sampled byte first multiplies the hash by the FNV prime and is then mixed in by XOR. For
// "a" the basis becomes 0x050C5D1F, and XOR with 0x61 gives 0x050C5D7E.
TEST(String, HashMatchesSampledFnv1) {
  const HashCase cases[] = {
      {"", 0x811C9DC5u},
      {"abc", 0x70772D38u},     // a and b sampled, c never
      {"a", 0x050C5D7Eu},       // a one-byte text is sampled whole
      {"ab", 0x050C5D7Eu},      // only a is sampled
      {"\xE9", 0xFAF3A2F6u},    // 0xE9 enters as -23 (0xFFFFFFE9), not 233
      {"hello world", 0x8548EDE3u},
      {"Name", 0x162D75ABu},
      {std::string(25, 'x'), 0x2C6DBBA5u},
  };
  for (const HashCase& c : cases) {
    SCOPED_TRACE("text of length " + std::to_string(c.text.size()));
    EXPECT_EQ(String::Hash(c.text.data(), c.text.size()), c.hash);
    EXPECT_EQ(String(c.text).GetHash(), c.hash);
  }
}

TEST(String, HighByteIsSignExtended) {
  // With the byte taken unsigned the hash would be 0x050C5DF6.
  String s("\xE9");
  // 0x050C5D1F XOR 0xFFFFFFE9 is 0xFAF3A2F6, where a plain 0xE9 would change the low byte alone.
  EXPECT_EQ(s.GetHash(), 0xFAF3A2F6u);
  EXPECT_NE(s.GetHash(), 0x050C5DF6u);
}

TEST(String, OnlySampledBytesAffectTheHash) {
  // 25 bytes: step 3, sampled positions 0, 3, ..., 21; the last 3 never.
  std::string base(25, 'x');
  const uint32_t h = String(base).GetHash();
  // These positions fall between the steps or in the last three bytes, so the hash stays the same
  // and only the byte comparison tells the texts apart.
  for (size_t pos : {1u, 2u, 4u, 22u, 23u, 24u}) {
    std::string t = base;
    t[pos] = 'y';
    EXPECT_EQ(String(t).GetHash(), h) << "position " << pos;
    EXPECT_FALSE(String(t) == String(base)) << "position " << pos;
  }
  for (size_t pos : {0u, 3u, 12u, 21u}) {
    std::string t = base;
    t[pos] = 'y';
    EXPECT_NE(String(t).GetHash(), h) << "position " << pos;
  }
}

// All three texts sample just their first byte, so a comparison that stopped at the hash would
// call them equal.
TEST(String, EqualHashesStillCompareBytesAndLength) {
  String ab("ab"), ac("ac"), a("a");
  ASSERT_EQ(ab.GetHash(), ac.GetHash());
  ASSERT_EQ(ab.GetHash(), a.GetHash());
  EXPECT_FALSE(ab == ac);
  EXPECT_TRUE(ab != ac);
  EXPECT_FALSE(ab == a);  // same hash, other length
  EXPECT_FALSE(a == ab);
  EXPECT_TRUE(ab == String("ab"));
}

TEST(String, ComparisonWithCText) {
  struct Case {
    const char* held;
    const char* other;
    bool equal;
  } cases[] = {
      {"abc", "abc", true},  {"abc", "ABC", false}, {"abc", "ab", false}, {"abc", "abcd", false},
      {"", "", true},        {"", "a", false},      {"a", "", false},     {"Data/File", "Data/File", true},
  };
  for (const Case& c : cases) {
    String s(c.held);
    EXPECT_EQ(s == c.other, c.equal) << '"' << c.held << "\" vs \"" << c.other << '"';
    EXPECT_EQ(s != c.other, !c.equal) << '"' << c.held << "\" vs \"" << c.other << '"';
  }
}

// The capacity is the smallest power of two that holds length + 1 bytes, and at least 32: a length
// of 31 needs 32 bytes and fits, 32 needs 33 and takes 64.
TEST(String, CapacityByLength) {
  struct Case {
    size_t length;
    uint32_t capacity;
  } cases[] = {{0, 32},    {1, 32},     {31, 32},    {32, 64},     {63, 64},       {64, 128},
               {100, 128}, {127, 128},  {128, 256},  {1000, 1024}, {16383, 16384}, {16384, 32768},
               {32767, 32768}};
  for (const Case& c : cases) {
    String s(std::string(c.length, 'q'));
    EXPECT_EQ(s.GetLength(), c.length);
    EXPECT_EQ(s.GetCapacity(), c.capacity) << "length " << c.length;
    ExpectConsistent(s);
  }
}

// Reserve takes a capacity, not a text length: 64 stays 64, whereas a text of 64 characters needs
// 128.
TEST(String, ReserveGrowsToPowersOfTwoAndNeverShrinks) {
  String s("keep");
  s.Reserve(10);
  EXPECT_EQ(s.GetCapacity(), 32u);
  s.Reserve(33);
  EXPECT_EQ(s.GetCapacity(), 64u);
  s.Reserve(64);  // a power of two is taken as is
  EXPECT_EQ(s.GetCapacity(), 64u);
  s.Reserve(65);
  EXPECT_EQ(s.GetCapacity(), 128u);
  s.Reserve(1);
  EXPECT_EQ(s.GetCapacity(), 128u);
  EXPECT_TRUE(s == "keep");  // growing keeps the text
  ExpectConsistent(s);
}

TEST(String, ShorterAssignmentKeepsCapacity) {
  String s(std::string(100, 'z'));
  ASSERT_EQ(s.GetCapacity(), 128u);
  const char* before = s.GetData();
  s = "x";
  EXPECT_EQ(s.GetCapacity(), 128u);
  EXPECT_EQ(s.GetData(), before);  // no new buffer
  EXPECT_EQ(s.GetLength(), 1u);
  EXPECT_TRUE(s == String("x"));
  EXPECT_EQ(s.GetHash(), String("x").GetHash());
  ExpectConsistent(s);

  // Also when the shorter text comes from a temporary.
  String big(std::string(300, 'w'));
  // The 512 bytes made for 300 characters stay, so the temporary's 32-byte buffer is not taken
  // over.
  big = String("yz");
  EXPECT_EQ(big.GetCapacity(), 512u);
  EXPECT_TRUE(big == "yz");
  ExpectConsistent(big);
}

TEST(String, LongerAssignmentGrowsAndRehashes) {
  String s("a");
  const std::string longer(40, 'k');
  s = longer.c_str();
  EXPECT_EQ(s.GetCapacity(), 64u);
  EXPECT_EQ(s.ToStdString(), longer);
  EXPECT_EQ(s.GetHash(), String(longer).GetHash());
  ExpectConsistent(s);
}

TEST(String, AssignmentFromOwnTextAndSelf) {
  String s("prefix/tail");
  // The source points 7 bytes into the string's own buffer, so the text must be read before that
  // buffer is overwritten or freed.
  s = s.c_str() + 7;
  EXPECT_TRUE(s == "tail");
  ExpectConsistent(s);
  String& alias = s;
  s = alias;
  EXPECT_TRUE(s == "tail");
  ExpectConsistent(s);
}

TEST(String, CopiesOwnTheirBuffers) {
  String a("original");
  String b(a);
  String c;
  c = a;
  EXPECT_NE(a.GetData(), b.GetData());
  EXPECT_NE(a.GetData(), c.GetData());
  a = "changed";
  EXPECT_TRUE(b == "original");
  EXPECT_TRUE(c == "original");
  EXPECT_TRUE(b == c);
  ExpectConsistent(b);
}

TEST(String, MoveLeavesAValidEmptySource) {
  String a("moved text");
  String b(std::move(a));
  EXPECT_TRUE(b == "moved text");
  ExpectConsistent(a);
  EXPECT_TRUE(a == "");
  String c("other");
  c = std::move(b);
  EXPECT_TRUE(c == "moved text");
  ExpectConsistent(b);  // valid, whatever it holds
  ExpectConsistent(c);
  // A moved-in text that needs more room takes the other's buffer.
  String d("small");
  String e(std::string(200, 'e'));
  d = std::move(e);
  EXPECT_EQ(d.GetLength(), 200u);
  EXPECT_EQ(d.GetCapacity(), 256u);
  ExpectConsistent(d);
  ExpectConsistent(e);
}

TEST(String, StdStringRoundTrip) {
  const std::string text = "Scenes/Level 01.xml";
  String s(text);
  EXPECT_EQ(s.ToStdString(), text);
  EXPECT_EQ(s.GetLength(), text.size());
  EXPECT_TRUE(s == text.c_str());
  EXPECT_EQ(String().ToStdString(), "");
}

// 100 + 30 characters need 131 bytes and so take 256; 16 + 16 need 33 and take 64, though each
// part alone fits in 32.
TEST(String, Concatenation) {
  struct Case {
    size_t left, right;
    uint32_t capacity;
  } cases[] = {{20, 20, 64}, {0, 0, 32}, {0, 5, 32}, {31, 0, 32}, {16, 16, 64}, {100, 30, 256}};
  for (const Case& c : cases) {
    const std::string l(c.left, 'L'), r(c.right, 'R');
    String sum = String(l) + String(r);
    SCOPED_TRACE(std::to_string(c.left) + "+" + std::to_string(c.right));
    EXPECT_EQ(sum.GetLength(), c.left + c.right);
    EXPECT_EQ(sum.GetCapacity(), c.capacity);
    EXPECT_EQ(sum.ToStdString(), l + r);
    EXPECT_TRUE(sum == String(l + r));  // hash recomputed
    ExpectConsistent(sum);
  }
  String a("left"), b("right");
  String ab = a + b;
  EXPECT_TRUE(a == "left");  // operands untouched
  EXPECT_TRUE(b == "right");
  EXPECT_TRUE(ab == "leftright");
}

// 32767 characters and the terminator exactly fill the largest capacity, 32768.
TEST(String, TextsBeyondTheLimitAreCut) {
  String big(std::string(40000, 'c'));
  EXPECT_EQ(big.GetLength(), 32767u);
  EXPECT_EQ(big.GetCapacity(), 32768u);
  ExpectConsistent(big);

  String s("short");
  s = std::string(50000, 'd').c_str();
  EXPECT_EQ(s.GetLength(), 32767u);
  ExpectConsistent(s);

  String sum = String(std::string(20000, 'a')) + String(std::string(20000, 'b'));
  EXPECT_EQ(sum.GetLength(), 32767u);
  EXPECT_EQ(sum.GetCapacity(), 32768u);
  EXPECT_EQ(sum.GetData()[19999], 'a');
  EXPECT_EQ(sum.GetData()[20000], 'b');
  // The cut falls in the right operand: all 20000 a's and the first 12767 b's are kept, so index
  // 32766 is the last character.
  EXPECT_EQ(sum.GetData()[32766], 'b');
  ExpectConsistent(sum);

  String reserved;
  // A request past the limit is capped as well, where rounding up alone would give 65536.
  reserved.Reserve(60000);
  EXPECT_EQ(reserved.GetCapacity(), 32768u);
}

}  // namespace
