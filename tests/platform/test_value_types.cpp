/*
 * Pins down how the small value types and KQString behave: default values, assignment between
 * types, rounding, and string copies, slices and upper-casing. Strings are compared through their
 * public Text pointer, which is null, not an empty text, for a string without content.
 */
#include <platform/utility.h>
#include <platform/value_types.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ValueTypes, DefaultsAreZeroAndAssignmentsCopy) {
  COLORF c;
  EXPECT_EQ(c.r + c.g + c.b + c.a, 0.0f);
  c = 0.5f;
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.a, 0.5f);
  PT3DF p;
  p.x = 1;
  p.y = 2;
  p.z = 3;
  VECTOR v;
  v.w = 9;
  v = p;
  EXPECT_EQ(v.x, 1);
  EXPECT_EQ(v.z, 3);
  EXPECT_EQ(v.w, 9);  // the point has no fourth component
  COLORB b, d;
  d.r = 7;
  b = d;
  EXPECT_EQ(b.r, 7);
}

TEST(ValueTypes, RoundTakesTheNearestWholeValue) {
  EXPECT_EQ(RivuVO::round(6.9999999), 7.0);
  EXPECT_EQ(RivuVO::round(7.0000001), 7.0);
  // A half goes away from zero; rounding halves to even would give 2 and -2 here.
  EXPECT_EQ(RivuVO::round(2.5), 3.0);
  EXPECT_EQ(RivuVO::round(-2.5), -3.0);
}

TEST(KQStringTest, CopiesAssignsAndMeasures) {
  KQString empty;
  EXPECT_EQ(empty.Text, nullptr);
  EXPECT_EQ(empty.Length(), 0);
  KQString a("hall.scn");
  EXPECT_EQ(a.Length(), 8);
  KQString b(a);
  // A copy has its own buffer, so changing b below leaves a intact.
  EXPECT_NE(b.Text, a.Text);
  EXPECT_STREQ(b.Text, "hall.scn");
  b = "x";
  EXPECT_EQ(b.Len, 1);
  b = static_cast<const char*>(nullptr);
  EXPECT_EQ(b.Text, nullptr);
  EXPECT_EQ(b.Len, 0);
  KQString& self = a;
  a = self;
  EXPECT_STREQ(a.Text, "hall.scn");
  b = empty;
  EXPECT_EQ(b.Text, nullptr);
}

TEST(KQStringTest, SubStringAndToUpper) {
  KQString a("hall.scn");
  KQString ext;
  ext = a.SubString(a.Length() - 3, 3);
  EXPECT_STREQ(ext.Text, "scn");
  ext = ext.ToUpper();
  EXPECT_STREQ(ext.Text, "SCN");
  KQString clamped;
  // Only two characters remain from position 6, so the count of 10 is cut to 2.
  clamped = a.SubString(6, 10);
  EXPECT_STREQ(clamped.Text, "cn");
  // A negative start counts as 0 and the length stays 2.
  clamped = a.SubString(-2, 2);
  EXPECT_STREQ(clamped.Text, "ha");
  KQString none;
  clamped = none.SubString(0, 3);
  EXPECT_EQ(clamped.Text, nullptr);
  KQString mixed("a1-Zz");
  KQString up;
  up = mixed.ToUpper();
  EXPECT_STREQ(up.Text, "A1-ZZ");
}

}  // namespace
