/*
 * Checks a colour curve from its keys to its lookups. Keys come in through Parse or AddKey;
 * GetColor then works out the exact colour at a time, while GetSampledColor reads a table of
 * evenly spaced samples made from the same keys. The tests hold the two lookups against each other
 * and against hand-worked values, and cover key order, tangents, segments of no length and bad
 * text. Lookups also move a cached segment along, so the order of the times asked is part of
 * several tests.
 */
#include "game/effects/ColorsCurve.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "engine/foundation/LogCapture.h"

using Corvane::Vector4;

namespace {

void ExpectColor(const Vector4& expected, const Vector4& actual, const char* what) {
  EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
  EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
  EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
  EXPECT_NEAR(expected.w, actual.w, 1e-5f) << what;
}

// Red alone varies between these keys, so the tests can follow one channel.
ColorKey Key(float time, float red, int interpolation) {
  ColorKey key;
  key.time = time;
  key.value = Vector4(red, 0, 0, 1);
  key.interpolation = interpolation;
  return key;
}

}  // namespace

TEST(ColorsCurve, NewCurveIsEmptyAndDirty) {
  ColorsCurve curve;
  EXPECT_EQ(0, curve.GetKeyCount());
  EXPECT_EQ(0, curve.GetSampleCount());
  EXPECT_EQ(-1, curve.GetLastSegment());
  EXPECT_TRUE(curve.IsDirty());
  // The 7s are a marker: without keys both lookups must leave the output untouched.
  Vector4 out(7, 7, 7, 7);
  curve.GetColor(0.5f, out);
  curve.GetSampledColor(0.5f, out);
  ExpectColor(Vector4(7, 7, 7, 7), out, "no keys leaves the output");
  EXPECT_EQ(ColorsCurve::kNoKeys, curve.FindSegment(0.0f));
}

TEST(ColorsCurve, TextKeysAreBezierWithMidpointHandles) {
  ColorsCurve curve;
  curve.Parse("{0, (1,0,0,1), 1} {1, (0,0,1,1), 1}");
  ASSERT_EQ(2, curve.GetKeyCount());
  // Both groups end in 1, yet the parsed keys hold interpolation 2, the Bezier kind.
  EXPECT_EQ(2, curve.GetKey(0).interpolation);
  EXPECT_EQ(2, curve.GetKey(1).interpolation);
  Vector4 out;
  curve.GetColor(0.25f, out);
  // Each handle lies half the value difference from its key, so both are 0.5 in red. At 0.25 the
  // cubic gives 0.421875 * 1 + 0.421875 * 0.5 + 0.140625 * 0.5 = 0.703125.
  EXPECT_FLOAT_EQ(0.703125f, out.x);
  EXPECT_FLOAT_EQ(0.296875f, out.z);
  EXPECT_FLOAT_EQ(1.0f, out.w);
  EXPECT_FALSE(curve.IsDirty());
}

TEST(ColorsCurve, GroupsOutOfOrderAreSorted) {
  ColorsCurve curve;
  curve.Parse("{1, (0,0,0,1), 2} {0, (1,1,1,1), 2}");
  Vector4 out;
  curve.GetColor(0.0f, out);
  ExpectColor(Vector4(1, 1, 1, 1), out, "white at 0");
  EXPECT_FLOAT_EQ(0.0f, curve.GetKey(0).time);
}

TEST(ColorsCurve, ClosedCurveTangentsCrossTheSeam) {
  ColorsCurve curve;
  // The first and last keys share one colour, which makes the curve closed: the key before the
  // first is then the last but one.
  curve.Parse("{0, (1,0,0,1), 2} {1, (0,1,0,1), 2} {2, (0,0,1,1), 2} {3, (1,0,0,1), 2}");
  ASSERT_EQ(4, curve.GetKeyCount());
  // 0.5 x (v(1) - v(n-2)) = 0.5 x ((0,1,0,1) - (0,0,1,1)).
  ExpectColor(Vector4(0, 0.5f, -0.5f, 0), curve.GetKey(0).tangent, "first tangent");
  ExpectColor(curve.GetKey(0).tangent, curve.GetKey(3).tangent, "last tangent is the first");
  // An inner tangent is half the difference of its neighbours: 0.5 x ((0,0,1,1) - (1,0,0,1)).
  ExpectColor(Vector4(-0.5f, 0, 0.5f, 0), curve.GetKey(1).tangent, "inner tangent");

  ColorsCurve open;
  open.Parse("{0, (1,0,0,1), 2} {1, (0,1,0,1), 2} {2, (0,0,1,0), 2}");
  // With differing end colours an end key has one neighbour, so its tangent is half the step to
  // it: 0.5 x ((0,1,0,1) - (1,0,0,1)).
  ExpectColor(Vector4(-0.5f, 0.5f, 0, 0), open.GetKey(0).tangent, "open first tangent");
  ExpectColor(Vector4(0, -0.5f, 0.5f, -0.5f), open.GetKey(2).tangent, "open last tangent");
}

TEST(ColorsCurve, StepAndLinearKeysAtAndBetweenKeys) {
  ColorsCurve curve;
  // The key that starts a segment sets its interpolation: 0 holds the value and 1 blends linearly.
  // At time 2, halfway from 0.2 to 1.0, red is 0.6.
  curve.AddKey(Key(0.0f, 1.0f, 0));
  curve.AddKey(Key(1.0f, 0.2f, 1));
  curve.AddKey(Key(3.0f, 1.0f, 1));
  curve.AddKey(Key(4.0f, 0.0f, 7));
  curve.AddKey(Key(5.0f, 0.5f, 1));
  struct Case {
    float time;
    float red;
  } cases[] = {
      {-1.0f, 1.0f},  // before the curve: the first value
      {0.0f, 1.0f},   {0.5f, 1.0f}, {0.999f, 1.0f},  // step holds key 0
      {1.0f, 0.2f},   {2.0f, 0.6f}, {2.5f, 0.8f},    // linear
      {5.0f, 0.5f},   {9.0f, 0.5f},                  // at and after the end: the last value
      {2.0f, 0.6f},   {0.5f, 1.0f},                  // backwards through the cache
  };
  // The cases must run in this order on one curve, since the last two step back to earlier
  // segments than the cached one.
  for (const Case& c : cases) {
    Vector4 out(-9, -9, -9, -9);
    curve.GetColor(c.time, out);
    EXPECT_NEAR(c.red, out.x, 1e-6f) << "time " << c.time;
  }
  Vector4 out(-9, -9, -9, -9);
  // Time 4.5 falls in the segment started by the key with interpolation 7, so the marker must
  // survive.
  curve.GetColor(4.5f, out);
  EXPECT_EQ(-9.0f, out.x) << "an unknown interpolation gives no colour";
}

TEST(ColorsCurve, FindSegmentCodesAndCache) {
  ColorsCurve curve;
  // Six keys make five segments, 0 to 4. A key's own time belongs to the segment it starts, so
  // time 1 gives 1, while the last key's time already counts as after the curve.
  for (int i = 0; i < 6; ++i) curve.AddKey(static_cast<float>(i), Vector4());
  curve.Prepare();
  struct Case {
    float time;
    int segment;
  } cases[] = {{-0.5f, ColorsCurve::kBefore}, {5.0f, ColorsCurve::kAfter}, {7.0f, ColorsCurve::kAfter},
               {0.0f, 0}, {0.5f, 0}, {1.0f, 1}, {1.5f, 1}, {2.5f, 2}, {4.99f, 4}, {3.0f, 3}, {2.0f, 2},
               {1.2f, 1}, {0.2f, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.segment, curve.FindSegment(c.time)) << "time " << c.time;
}

TEST(ColorsCurve, SampleTableMatchesExactColours) {
  ColorsCurve curve;
  curve.SetSampleCount(4);
  curve.Parse("{0, (1,0,0,1), 2} {0.5, (0,1,0,0.5), 2} {2, (0,0,1,0), 2}");
  ASSERT_EQ(4u, curve.GetSamples().size());
  for (int i = 0; i < 4; ++i) {
    Vector4 exact;
    // Four samples over a length of 2 sit at 0, 0.5, 1 and 1.5; the end time itself has no sample.
    curve.GetColor(i / 4.0f * 2.0f, exact);
    ExpectColor(exact, curve.GetSamples()[static_cast<size_t>(i)], "sample");
  }
  Vector4 out, exact;
  // Past the last sample there is nothing to blend towards, so 1.9 gives the colour of 1.5.
  curve.GetSampledColor(1.9f, out);
  curve.GetColor(1.5f, exact);
  ExpectColor(exact, out, "1.9 holds sample 3");
  curve.GetSampledColor(2.0f, out);
  ExpectColor(Vector4(0, 0, 1, 0), out, "at the end the last key");
  // 0.25 / 2 * 4 = 0.5, halfway between samples 0 and 1.
  curve.GetSampledColor(0.25f, out);
  Vector4 a = curve.GetSamples()[0], b = curve.GetSamples()[1];
  ExpectColor(Vector4((a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2, (a.w + b.w) / 2), out, "blend");
  curve.GetSampledColor(-1.0f, out);
  ExpectColor(Vector4(1, 0, 0, 1), out, "before the curve");
  // Outside the table (below zero however slightly, past the end, not finite)
  // the exact lookup answers, bit for bit.
  const float outside[] = {-0.0f, -0.003f, -1.0f, 2.0f, 5.0f, std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
  for (float t : outside) {
    Vector4 sampled(9, 9, 9, 9), exactOut(9, 9, 9, 9);
    curve.GetSampledColor(t, sampled);
    curve.GetColor(t, exactOut);
    // Comparing bytes also works for NaN, which is unequal to itself, and both outputs start from
    // the same 9s in case neither lookup writes.
    EXPECT_EQ(0, std::memcmp(&sampled, &exactOut, sizeof sampled)) << "time " << t;
  }

  // A finer table stays close to the exact Bezier.
  curve.SetSampleCount(256);
  // The last of 256 samples is at 1.9921875, so the loop stops before the stretch where the table
  // holds instead of blending.
  for (float t = 0.0f; t < 1.99f; t += 0.037f) {
    curve.GetSampledColor(t, out);
    curve.GetColor(t, exact);
    EXPECT_NEAR(exact.x, out.x, 2e-3f) << t;
    EXPECT_NEAR(exact.w, out.w, 2e-3f) << t;
  }
}

TEST(ColorsCurve, SampleCountClampsAndParseRebuilds) {
  ColorsCurve curve;
  curve.Parse("{0, (1,0,0,1), 2} {1, (0,0,1,1), 2}");
  curve.SetSampleCount(300);
  EXPECT_EQ(256, curve.GetSampleCount());
  EXPECT_EQ(256u, curve.GetSamples().size());
  curve.SetSampleCount(-5);
  EXPECT_EQ(0, curve.GetSampleCount());
  EXPECT_TRUE(curve.GetSamples().empty());

  curve.SetSampleCount(8);
  curve.Parse("{0, (0,1,0,1), 2} {1, (0,1,0,1), 2}");
  ASSERT_EQ(8u, curve.GetSamples().size());
  // The old keys had no green, so a stale table would show here.
  ExpectColor(Vector4(0, 1, 0, 1), curve.GetSamples()[3], "table from the new keys");
}

TEST(ColorsCurve, BadGroupsAreLoggedAndSkipped) {
  // A bad group is dropped while the good ones around it stay. The number in the log line counts
  // groups in the text, bad ones included, and text without a brace has no group to complain
  // about.
  struct Case {
    const char* text;
    int keys;
    const char* log;
  } cases[] = {
      {"{0, (1,0,0,1), 2} {0.5, junk, 2} {1, (0,0,1,1), 2}", 2, "ColorsCurve of FX/Test: bad key 1: {0.5, junk, 2}"},
      {"{x, (1,0,0,1), 2}", 0, "ColorsCurve of FX/Test: bad key 0: {x, (1,0,0,1), 2}"},
      {"{0, (1,0,0), 2} {1, (1,1,1,1), 2}", 1, "ColorsCurve of FX/Test: bad key 0: {0, (1,0,0), 2}"},
      {"{nan, (1,0,0,1), 2}", 0, "ColorsCurve of FX/Test: bad key 0"},
      {"{0, (1,inf,0,1), 2} {", 0, "ColorsCurve of FX/Test: bad key 1: {"},
      {"no braces at all", 0, nullptr},
  };
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_WARNING);
  for (const Case& c : cases) {
    // A fresh capture for each case keeps the lines of earlier cases out of the count.
    Corvane::Test::ScopedLogCapture log;
    ColorsCurve curve;
    curve.Parse(c.text, "FX/Test");
    EXPECT_EQ(c.keys, curve.GetKeyCount()) << c.text;
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log, Corvane::LOG_WARNING)) << c.text;
    } else {
      EXPECT_EQ(0u, log.Count()) << c.text;
    }
  }
}

// Keys at one time make a segment of no length: the key given last at that
// time holds there, never a colour of 0/0.
TEST(ColorsCurve, KeysAtOneTimeGiveTheLastOfThemThere) {
  // The last case gives its keys out of order, so sorting must keep keys of equal time in the
  // order they were given: 0.9 came after 0.1 and wins at time 1.
  struct Case {
    const char* text;
    float time;
    float red;
  } cases[] = {
      {"{0, (0,0,0,1), 2} {0.5, (1,0,0,1), 2} {0.5, (0.2,0,0,1), 2} {1, (0,0,0,1), 2}", 0.5f, 0.2f},
      {"{0.5, (0.7,0,0,1), 2} {0.5, (0.3,0,0,1), 2}", 0.5f, 0.3f},
      {"{0, (1,0,0,1), 2} {0, (0.4,0,0,1), 2} {0, (0.6,0,0,1), 2} {1, (0,0,0,1), 2}", 0.0f, 0.6f},
      {"{1, (0.1,0,0,1), 2} {0, (0,0,0,1), 2} {1, (0.9,0,0,1), 2}", 1.0f, 0.9f},
  };
  for (const Case& c : cases) {
    ColorsCurve curve;
    curve.Parse(c.text, "FX/Test");
    // Each time twice and from both sides, so that the segment cache is taken too.
    for (float t : {0.0f, 0.25f, c.time, 0.75f, c.time, 0.4f, c.time}) {
      Vector4 out(-1, -1, -1, -1);
      curve.GetColor(t, out);
      EXPECT_TRUE(std::isfinite(out.x) && std::isfinite(out.w)) << c.text << " at " << t;
      // The other times are there to move the cache and are checked for finite values alone.
      if (t == c.time) {
        EXPECT_NEAR(c.red, out.x, 1e-6f) << c.text << " at " << t;
      }
    }
    // In the second case both keys share one time, so the whole table spans no length and must
    // still hold finite colours.
    curve.SetSampleCount(16);
    for (const Vector4& sample : curve.GetSamples()) EXPECT_TRUE(std::isfinite(sample.x)) << c.text;
  }
}
