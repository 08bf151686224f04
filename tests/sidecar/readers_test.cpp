// The sidecar's readers of capture dates in file names and of ISO 6709
// positions.
#include <gtest/gtest.h>

#include "media.hpp"

namespace {

using sidecar_program::filename_times;

// Each name is read under a folder path, and every name that yields anything must give exactly one
// reading. Values use colon-separated dates with a space before the time. A date without a time
// reads as midnight, as with the hyphenated message-app names. Impossible stamps give nothing:
// month 13, a thirtieth of February, a nine-digit run, a twenty-digit run. In the last case the
// time part cannot be a clock time, so only the date survives as FILENAME_DATE.
TEST(SidecarReaders, CaptureTimesInFileNames) {
  struct Case {
    const char* name;
    const char* source;  // nullptr: nothing found
    const char* value;
    // MEDIUM for the known camera, screenshot and bare-stamp patterns; WEAK where the stamp sits
    // among other words, as the holiday/_edit case shows even with a full time.
    const char* strength;
    // True only for the cases whose value carries an explicit +00:00 offset.
    bool timezone_known;
  };
  const Case cases[] = {
      {"IMG_20191224_234846.jpg", "FILENAME_DATETIME", "2019:12:24 23:48:46", "MEDIUM", false},
      {"VID_20191224_234846.mp4", "FILENAME_DATETIME", "2019:12:24 23:48:46", "MEDIUM", false},
      {"IMG_20191224_234846_HDR.jpg", "FILENAME_DATETIME", "2019:12:24 23:48:46", "MEDIUM", false},
      // Pixel phones use the UTC clock in their names.
      {"PXL_20231231_220232177.jpg", "FILENAME_DATETIME", "2023:12:31 22:02:32+00:00", "MEDIUM", true},
      {"PXL_20231231_220232177.NIGHT.jpg", "FILENAME_DATETIME", "2023:12:31 22:02:32+00:00", "MEDIUM", true},
      {"VID-20200101-WA0001.mp4", "FILENAME_DATE", "2020:01:01 00:00:00", "MEDIUM", false},
      {"IMG-20200101-WA0001.jpeg", "FILENAME_DATE", "2020:01:01 00:00:00", "MEDIUM", false},
      {"Screenshot_2021-05-01-18-00-00.png", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"Screenshot_20210501-180000.png", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"Screenshot 2021-05-01 at 18.00.00.png", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"Screen Shot 2021-05-01 at 6.00.00 PM.png", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"Screen Shot 2021-05-01 at 12.30.00 AM.png", "FILENAME_DATETIME", "2021:05:01 00:30:00", "MEDIUM", false},
      {"WhatsApp Image 2021-05-01 at 18.00.00.jpeg", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"signal-2021-05-01-180000.jpg", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"photo_2021-05-01_18-00-00.jpg", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"20210501_180000.jpg", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"2021-05-01 18.00.00.jpg", "FILENAME_DATETIME", "2021:05:01 18:00:00", "MEDIUM", false},
      {"2021-05-01.jpg", "FILENAME_DATE", "2021:05:01 00:00:00", "MEDIUM", false},
      // A date somewhere in a person's wording is only weak evidence.
      {"party at anna 2021-05-01.jpg", "FILENAME_DATE", "2021:05:01 00:00:00", "WEAK", false},
      {"holiday_20190704_120000_edit.jpg", "FILENAME_DATETIME", "2019:07:04 12:00:00", "WEAK", false},
      // Not dates.
      {"IMG_1234.JPG", nullptr, nullptr, nullptr, false},
      {"IMG_20191340_120000.jpg", nullptr, nullptr, nullptr, false},
      {"IMG_20190230.jpg", nullptr, nullptr, nullptr, false},
      {"DSC_201912241.jpg", nullptr, nullptr, nullptr, false},
      {"20191224234846123456.jpg", nullptr, nullptr, nullptr, false},
      {"IMG_20191224_256161.jpg", "FILENAME_DATE", "2019:12:24 00:00:00", "MEDIUM", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder holds a different year than most names, so a value such as 2019 proves the year
    // came from the file name and not from the path.
    auto found = filename_times(std::string("/photos/2020/") + c.name);
    if (!c.source) {
      // The streamed message is evaluated only when the expectation fails, that is, when found is
      // non-empty, so indexing element 0 stays in range.
      EXPECT_TRUE(found.empty()) << found[0].value;
      continue;
    }
    // A name with both a date and a time must give one combined reading, not a separate date
    // reading as well; ASSERT stops before indexing an empty result.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].source, c.source);
    EXPECT_EQ(found[0].value, c.value);
    EXPECT_EQ(found[0].strength, c.strength);
    EXPECT_EQ(found[0].timezone_known, c.timezone_known);
    // The matched text must be kept alongside the normalised value.
    EXPECT_FALSE(found[0].raw.empty());
  }
}

// A full date in the folder name with an undated file name still gives no reading, so only the
// last path component is searched.
TEST(SidecarReaders, FolderNamesAreNotRead) {
  EXPECT_TRUE(filename_times("/photos/2021-05-01/IMG_1234.jpg").empty());
}

// Covers three coordinate forms: decimal degrees, degrees with decimal minutes, and
// degrees-minutes-seconds. For +4851.504, 48 + 51.504/60 = 48.8584. For +485130.24, 48 + 51/60 +
// 30.24/3600 = 48.8584. A third signed number is the altitude. Latitude 91, unsigned comma text
// and empty text are rejected.
TEST(SidecarReaders, Iso6709Positions) {
  struct Case {
    const char* text;
    bool valid;
    double lat, lon;
    std::optional<double> alt;
  };
  const Case cases[] = {
      {"+48.8584+002.2945+035.000/", true, 48.8584, 2.2945, 35.0},
      {"+40.7128-074.0060/", true, 40.7128, -74.0060, std::nullopt},
      {"-33.8688+151.2093-010.5/", true, -33.8688, 151.2093, -10.5},
      {"+4851.504+00217.670/", true, 48.8584, 2.29450, std::nullopt},
      {"+485130.24+0021740.2/", true, 48.8584, 2.29450, std::nullopt},
      {"+91.0000+002.0000/", false, 0, 0, std::nullopt},
      {"48.8584,2.2945", false, 0, 0, std::nullopt},
      {"", false, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto g = sidecar_program::parse_iso6709(c.text, "QUICKTIME_LOCATION");
    ASSERT_EQ(g.has_value(), c.valid);
    if (!g) continue;
    // The 1e-4 tolerance absorbs the rounding of minute and second forms converted to decimal
    // degrees.
    EXPECT_NEAR(g->latitude, c.lat, 1e-4);
    EXPECT_NEAR(g->longitude, c.lon, 1e-4);
    // The altitude must be absent exactly when the text has only two numbers.
    ASSERT_EQ(g->altitude.has_value(), c.alt.has_value());
    if (c.alt) {
      EXPECT_NEAR(*g->altitude, *c.alt, 1e-9);
    }
  }
}

}  // namespace
