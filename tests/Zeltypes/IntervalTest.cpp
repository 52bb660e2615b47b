// Interval text in both directions on fixed cases.
#include <gtest/gtest.h>

#include "Zeltypes/Zeltypes.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

// Checks interval printing and parsing on fixed values, without a server. The rows of Cases go
// both ways, through ConvertToString and back through FromString; the later tests read forms the
// printer never writes, match the message of each refused text, and exercise the parts, NULL flag
// and comparison of the value object. FromString returns its three results through references, so
// each caller brings its own variables.
struct Case {
  int32_t Months, Days;
  double Seconds;
  const char* Text;
};

// Months split into years and months, so 14 gives 1 years 2 mons, and each part has its own sign,
// with a plus on a positive part after a negative one. Hours never roll over into days: 360000
// seconds stay 100:00:00. Without a clock part the text ends in a blank.
const Case Cases[] = {
    {14, 3, 3723.5, "1 years 2 mons 3 days 01:02:03.5"},
    {-14, 3, -14706, "-1 years -2 mons +3 days -04:05:06"},
    {0, -3, 7200, "-3 days +02:00:00"},
    {-1, 0, 60, "-1 mons +00:01:00"},
    {0, 0, 0, "00:00:00"},
    {0, 5, 0, "5 days "},
    {0, 0, 360000, "100:00:00"},
    {0, 0, 0.000001, "00:00:00.000001"},
    {0, 0, -0.5, "-00:00:00.5"},
    {0, 0, 3e9, "833333:20:00"},
    {12, 0, 0, "1 years "},
};

TEST(PgIntervalText, WritesAndReadsThePostgresStyle) {
  for (const auto& c : Cases) {
    EXPECT_EQ(TPgInterval::ConvertToString(c.Months, c.Days, c.Seconds), c.Text);
    // Starting from 9 shows that parts absent from the text are written as zero, as the months are
    // for "5 days ".
    int32_t m = 9, d = 9;
    double s = 9;
    TPgInterval::FromString(c.Text, m, d, s);
    EXPECT_EQ(m, c.Months) << c.Text;
    EXPECT_EQ(d, c.Days) << c.Text;
    EXPECT_DOUBLE_EQ(s, c.Seconds) << c.Text;
  }
  // A fraction that rounds up at six digits carries into the seconds.
  EXPECT_EQ(TPgInterval::ConvertToString(0, 0, 59.9999999), "00:01:00");
}

TEST(PgIntervalText, ReadsUnitWords) {
  // Empty text is zero, a week is seven days and a bare number is seconds. A minus covers the
  // whole clock part, so -01:30 is -5400 seconds. Case matters: 5 mins is 300 seconds, but 5 MINS
  // is five months.
  struct Read {
    const char* Text;
    int32_t Months, Days;
    double Seconds;
  } cases[] = {
      {"", 0, 0, 0},
      {"1 year 2 mons 3 days 04:05:06.789", 14, 3, 14706.789},
      {"2 weeks", 0, 14, 0},
      {"5 mins", 0, 0, 300},
      {"5 MINS", 5, 0, 0},
      {"7 millisecond", 0, 0, 0.007},
      {"7 microseconds", 0, 0, 0.000007},
      {"3 hours 2 secs", 0, 0, 10802},
      {"-01:30", 0, 0, -5400},
      {"10", 0, 0, 10},
      {"-10", 0, 0, -10},
      {"1 day -00:00:01.25", 0, 1, -1.25},
  };
  for (const auto& c : cases) {
    int32_t m = 0, d = 0;
    double s = 0;
    TPgInterval::FromString(c.Text, m, d, s);
    EXPECT_EQ(m, c.Months) << c.Text;
    EXPECT_EQ(d, c.Days) << c.Text;
    EXPECT_DOUBLE_EQ(s, c.Seconds) << c.Text;
  }
}

TEST(PgIntervalText, RefusesBadTextAndOtherStyles) {
  // The longer message is given for text recognised as another style, though +1-2 +3 +4:05:06 gets
  // the short one. A sign may stand only before the first clock field, and 300000000 years is
  // refused because 3.6 billion months exceed 32 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"1:2:3:4", "Invalid interval string"},
      {"01:-02:03", "Invalid interval string"},
      {"1 -2", "Invalid interval string"},
      {"1.5 days", "Invalid interval string"},
      {"01:02:-03", "Invalid interval string"},
      {"P1Y2M3DT4H5M6S", "Invalid interval string: 'P1Y2M3DT4H5M6S' is not in the postgres interval style"},
      {"PT5M", "Invalid interval string: 'PT5M' is not in the postgres interval style"},
      {"@ 1 year 2 mons", "Invalid interval string: '@ 1 year 2 mons' is not in the postgres interval style"},
      {"3 4:05:06", "Invalid interval string: '3 4:05:06' is not in the postgres interval style"},
      {"+1-2 +3 +4:05:06", "Invalid interval string"},
      {"99999999999999999999 days", "'99999999999999999999' is not a valid integer value"},
      {"300000000 years", "Invalid interval string"},
      {"2 parsecs", "Invalid interval string"},
      {"1 year fortnight", "Invalid interval string"},
      {"abc", "Invalid interval string"},
      {"3 # 4", "Invalid interval string"},
  };
  for (const auto& [text, error] : cases) {
    // Left unset because they are not read after the call. If nothing is raised, got stays empty
    // and the comparison fails.
    int32_t m, d;
    double s;
    std::string got;
    try {
      TPgInterval::FromString(text, m, d, s);
    } catch (const EConvertError& e) {
      got = e.GetMessage();
    }
    EXPECT_EQ(got, error) << text;
  }
}

TEST(PgIntervalValue, NullFlagAndParts) {
  TPgInterval i;
  // Setting days to the 0 they already hold leaves the value NULL; a point's SetX(0) behaves
  // differently.
  i.SetDays(0);
  EXPECT_TRUE(i.IsNull());
  i.SetDays(1);
  EXPECT_FALSE(i.IsNull());
  TPgInterval j;
  // Encoding fills in the parts but does not end NULL, and the text is printed all the same.
  j.EncodeInterval(1, 2, 3, 4, 5, 6, 789000);
  EXPECT_TRUE(j.IsNull());
  EXPECT_EQ(j.GetAsString(), "1 years 2 mons 3 days 04:05:06.789");
  int y, mo, d, n, s, us;
  int64_t h;
  j.DecodeInterval(y, mo, d, h, n, s, us);
  EXPECT_EQ((std::vector<int64_t>{y, mo, d, h, n, s, us}), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 789000}));
  // A fraction that rounds up to a second carries, as in the text.
  TPgInterval k;
  // At six digits 3599.9999996 rounds to 3600, so the parts must be one hour and zeros, not 59
  // minutes, 59 seconds and a million microseconds. The sign lands on the hours.
  for (double seconds : {3599.9999996, -3599.9999996}) {
    k.SetSeconds(seconds);
    k.DecodeInterval(y, mo, d, h, n, s, us);
    EXPECT_EQ((std::vector<int64_t>{h, n, s, us}), (std::vector<int64_t>{seconds < 0 ? -1 : 1, 0, 0, 0}))
        << seconds;
  }
  // Assign carries the NULL flag over as well: i was not NULL before this. Compare looks at the
  // parts, so two NULL values can be compared.
  i.Assign(j);
  EXPECT_EQ(i.Compare(j), 0);
  EXPECT_TRUE(i.IsNull());
  i.SetSeconds(1);
  EXPECT_EQ(i.Compare(j), -1);
}

}  // namespace
