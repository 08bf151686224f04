/*
 * Parses tab-separated C (country), R (region) and P (place) rows into countries, regions, places
 * and a grid of cells keyed by whole degrees, and checks which lines are refused and how rows that
 * repeat a key resolve. Nearest-place lookups are checked against a 150 km inclusive limit, a
 * column reach that widens toward the poles, wrapping across the antimeridian, tie breaking by
 * index, and a brute-force scan of the bundled table. The bundled table's text format is checked
 * row by row, along with its one-time loading across threads and the localized country names built
 * on it.
 */
#include "places/places.hpp"

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "places/country_names.hpp"

namespace {

using places::Places;

// On a parse error the failure is recorded and an empty Places is returned, so the calling test
// fails on its own checks instead of dereferencing an empty result.
Places parsed(std::string_view text) {
  auto table = Places::parse(text);
  EXPECT_TRUE(table.has_value()) << table.error();
  return table ? std::move(*table) : Places{};
}

// The longitude east of (lat, 0) at which the distance first exceeds `km`
// minus one step: the largest longitude whose distance is at most `km`.
double longitude_at(double lat, double km) {
  // Bisection over [0, 10] degrees: 200 halvings shrink the interval far below double precision.
  // It relies on distance growing with longitude here, and on hi starting beyond `km`.
  double lo = 0, hi = 10;
  for (int i = 0; i < 200; ++i) {
    const double mid = (lo + hi) / 2;
    (places::distance_km(lat, 0, lat, mid) <= km ? lo : hi) = mid;
  }
  // lo only ever moves to midpoints within the limit, so its distance is at most `km`.
  return lo;
}

// Two C rows so that P rows may name DE or FR; tests append their P rows after it.
const std::string kHeader = "C\tDE\tGermany\tEU\nC\tFR\tFrance\tEU\n";

TEST(PlacesParse, ReadsRowsRegionsAndGrid) {
  Places t = parsed(
      "# comment\n"
      "\n"
      "C\tDE\tGermany\tEU\r\n"
      "C\tHK\tHong Kong\tAS\n"
      "R\tDE.16\tBerlin\n"
      "R\tDE.02\tBavaria\n"
      "P\t52.5244\t13.4105\tBerlin\tDE\t16\n"
      "P\t22.2783\t114.1747\tHong Kong\tHK\t\n"
      "P\t48.1374\t11.5755\tMunich\tDE\t99\n"
      "P\t52.9\t13.9\tEberswalde\tDE\t16");  // the last line needs no line feed
  ASSERT_EQ(t.countries.size(), 2u);
  EXPECT_EQ(t.countries[0].code, "DE");
  EXPECT_EQ(t.countries[0].name, "Germany");
  // The continent code EU is stored as the English word "Europe", and AS as "Asia".
  EXPECT_EQ(t.countries[0].continent, "Europe");
  EXPECT_EQ(t.countries[1].continent, "Asia");
  ASSERT_EQ(t.regions, (std::vector<std::string>{"Berlin", "Bavaria"}));
  ASSERT_EQ(t.places.size(), 4u);
  // A place's region is looked up by country code, a full stop and its region code: DE.16 is the
  // first R row, index 0.
  EXPECT_EQ(t.places[0].region, 0u);
  EXPECT_DOUBLE_EQ(t.places[0].latitude, 52.5244);
  EXPECT_EQ(t.places[1].region, std::nullopt);  // empty region code
  // Country is an index into countries, here the HK row.
  EXPECT_EQ(t.places[1].country, 1);
  EXPECT_EQ(t.places[2].region, std::nullopt);  // DE.99 has no R row
  // A cell lists place indexes in table order: Berlin (0) and Eberswalde (3) both fall in cell 52,
  // 13.
  EXPECT_EQ(t.grid.at(Places::cell_key(52, 13)), (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(t.grid.at(Places::cell_key(22, 114)), (std::vector<uint32_t>{1}));
  // country_code and country take a place index, not a country index: place 1 is Hong Kong and
  // place 2 is Munich.
  EXPECT_EQ(t.country_code(1), "HK");
  EXPECT_EQ(t.country(2), "Germany");
}

TEST(PlacesParse, RepeatedKeysPointToTheLaterRowAndOnlyEarlierRowsCount) {
  Places t = parsed(
      "C\tDE\tGermany\tEU\n"
      "R\tDE.01\tFirst\n"
      "P\t50\t10\tA\tDE\t02\n"  // DE.02 is only defined below
      "R\tDE.02\tSecond\n"
      "R\tDE.01\tThird\n"
      "C\tDE\tDeutschland\tEU\n"
      "P\t50\t10\tB\tDE\t01\n");
  // A is read before any DE.02 row exists, and it takes the first DE row, country 0.
  EXPECT_EQ(t.places[0].region, std::nullopt);
  EXPECT_EQ(t.places[0].country, 0);
  // Every R and C row is appended: First is region 0, Second 1 and Third 2, and Deutschland is
  // country 1. B's DE.01 resolves to the latest such row, region 2, in country 1.
  EXPECT_EQ(t.places[1].region, 2u);
  EXPECT_EQ(t.places[1].country, 1);
  EXPECT_EQ(t.country(1), "Deutschland");
}

TEST(PlacesParse, RefusesBadLinesNamingTheirNumber) {
  struct Case {
    std::string bad_line;
    const char* why;
  };
  // A P row needs exactly six fields, the last (region code) possibly empty. A continent code must
  // be one known upper-case code.
  const Case cases[] = {
      {"P\t50\t10\tBonn\tDE", "a place row with five fields"},
      {"P\t50\t10\tBonn\tDE\t\t", "a place row with seven fields"},
      {"C\tXX\tNowhere\tEA", "an unknown continent code"},
      {"C\tXX\tNowhere\teu", "a continent code in lower case"},
      {"P\tfifty\t10\tBonn\tDE\t", "a latitude that is not a number"},
      {"P\t50\t10e\tBonn\tDE\t", "a longitude with trailing text"},
      {"P\t\t10\tBonn\tDE\t", "an empty latitude"},
      {"P\t50 \t10\tBonn\tDE\t", "a latitude with a space"},
      {"P\tnan\t10\tBonn\tDE\t", "a latitude that is not a number (NaN)"},
      {"P\t50\tinf\tBonn\tDE\t", "an infinite longitude"},
      {"P\t50\t10\tBonn\tAT\t", "a country without a C row before it"},
      {"X\tDE\tGermany\tEU", "an unknown kind letter"},
      {"c\tDE\tGermany\tEU", "a kind letter in lower case"},
      {"R\tDE.01", "a region row with two fields"},
      {"C\tDE\tGermany\tEU\textra", "a country row with five fields"},
      {" ", "a line of one space"},
  };
  for (const Case& c : cases) {
    // Comments and empty lines count as lines: the bad line is line 5.
    std::string text = "# header\n" + kHeader + "\n" + c.bad_line + "\nP\t50\t10\tBonn\tDE\t\n";
    auto t = Places::parse(text);
    ASSERT_FALSE(t.has_value()) << c.why;
    EXPECT_EQ(t.error(), "invalid places line 5") << c.why;
  }
}

TEST(PlacesParse, AcceptsNumbersOutsideTheUsualRanges) {
  // No range check is made on coordinates, and a leading plus, an exponent and a missing leading
  // digit are all accepted.
  Places t = parsed(kHeader + "P\t-95.5\t200.25\tOdd\tDE\t\nP\t+1.5\t-0.0\tPlus\tDE\t\nP\t1e1\t.5\tExp\tDE\t\n");
  EXPECT_DOUBLE_EQ(t.places[0].latitude, -95.5);
  EXPECT_DOUBLE_EQ(t.places[0].longitude, 200.25);
  EXPECT_DOUBLE_EQ(t.places[1].latitude, 1.5);
  EXPECT_DOUBLE_EQ(t.places[2].latitude, 10.0);
  // A longitude past 180 lies in the column that a search near -160 visits.
  EXPECT_EQ(t.nearest(-95.5, -159.75), 0u);
}

TEST(PlacesNearest, ColumnReach) {
  // The reach is symmetric in latitude and grows toward the poles, where a degree of longitude
  // covers fewer kilometres. It stops growing at 28, reached by 89 and 90 alike.
  EXPECT_EQ(Places::column_reach(0), 2);
  EXPECT_EQ(Places::column_reach(60), 3);
  EXPECT_EQ(Places::column_reach(-60), 3);
  EXPECT_EQ(Places::column_reach(89), 28);  // |cos| raised to 0.05
  EXPECT_EQ(Places::column_reach(90), 28);
}

TEST(PlacesNearest, FindsAPlaceTheColumnReachAllowsAndNoFurther) {
  // At latitude 60 one degree of longitude is about 55.6 km: a place 2.1
  // degrees east (about 117 km) lies three columns away and must be found.
  Places t = parsed(kHeader + "P\t60.0\t13.05\tEast\tDE\t\n");
  // From 10.95 the search starts in column 10, and the place sits in column 13.
  EXPECT_EQ(t.nearest(60.0, 10.95), 0u);
  // The same distance checked westward, from column 15.
  EXPECT_EQ(t.nearest(60.0, 15.15), 0u);
  // Near the pole 28 columns are visited.
  Places polar = parsed(kHeader + "P\t89.0\t37.5\tPolar\tDE\t\n");
  // Columns 10 to 37 are 27 apart, within the reach of 28 at this latitude.
  EXPECT_EQ(polar.nearest(89.5, 10.0), 0u);
}

TEST(PlacesNearest, WrapsAcrossTheAntimeridian) {
  // The query and the place are 0.2 degrees apart across the 180th meridian, in either direction.
  Places t = parsed(kHeader + "P\t-17.0\t-179.9\tWest\tDE\t\n");
  EXPECT_EQ(t.nearest(-17.0, 179.9), 0u);
  Places u = parsed(kHeader + "P\t-17.0\t179.9\tEast\tDE\t\n");
  EXPECT_EQ(u.nearest(-17.0, -179.9), 0u);
  // A place exactly on 180 is found from both sides.
  Places v = parsed(kHeader + "P\t-17.0\t180.0\tOn the line\tDE\t\n");
  EXPECT_EQ(v.nearest(-17.0, -179.5), 0u);
  EXPECT_EQ(v.nearest(-17.0, 179.5), 0u);
}

TEST(PlacesNearest, TheLimitIs150KmInclusive) {
  const double exact = longitude_at(0, 150.0);
  // The bisection lands on a longitude whose distance is exactly 150.0 as a double, so the limit
  // is tested at its edge.
  ASSERT_EQ(places::distance_km(0, 0, 0, exact), 150.0);
  // Just past 150.001 km, the distance stays between 150 and 150.002, only barely over the limit.
  const double over = longitude_at(0, 150.001) + 1e-9;
  ASSERT_GT(places::distance_km(0, 0, 0, over), 150.0);
  ASSERT_LT(places::distance_km(0, 0, 0, over), 150.002);

  std::ostringstream at, beyond;
  // Seventeen significant digits let the printed longitude parse back to the same double.
  at.precision(17);
  beyond.precision(17);
  at << kHeader << "P\t0\t" << exact << "\tAt\tDE\t\n";
  beyond << kHeader << "P\t0\t" << over << "\tBeyond\tDE\t\n";
  EXPECT_EQ(parsed(at.str()).nearest(0, 0), 0u);
  EXPECT_EQ(parsed(beyond.str()).nearest(0, 0), std::nullopt);
  // A place 1.3 degrees away (about 145 km) is within reach, so it answers at index 1 even though
  // the out-of-range row comes first.
  EXPECT_EQ(parsed(beyond.str() + "P\t0\t1.3\tNearer\tDE\t\n").nearest(0, 0), 1u);
}

TEST(PlacesNearest, TheNearestWinsAndEqualDistancesGoToTheLowerIndex) {
  // Index 0 lies east, index 1 west at the same distance; the west cell is
  // visited first, so a search that kept the first hit would answer 1.
  Places t = parsed(kHeader + "P\t0\t1\tEast\tDE\t\nP\t0\t-1\tWest\tDE\t\n");
  EXPECT_EQ(t.nearest(0, 0), 0u);
  // Same for rows: index 0 north, index 1 south.
  Places r = parsed(kHeader + "P\t1\t0\tNorth\tDE\t\nP\t-1\t0\tSouth\tDE\t\n");
  EXPECT_EQ(r.nearest(0, 0), 0u);
  // A nearer place wins over a lower index.
  Places n = parsed(kHeader + "P\t0\t1\tFar\tDE\t\nP\t0\t-0.5\tNear\tDE\t\n");
  EXPECT_EQ(n.nearest(0, 0), 1u);
}

TEST(PlacesNearest, NoAnswerForNonFiniteInputOrAnEmptyTable) {
  Places t = parsed(kHeader + "P\t0\t0\tZero\tDE\t\n");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(t.nearest(nan, 0), std::nullopt);
  EXPECT_EQ(t.nearest(0, nan), std::nullopt);
  EXPECT_EQ(t.nearest(inf, 0), std::nullopt);
  EXPECT_EQ(t.nearest(0, -inf), std::nullopt);
  EXPECT_EQ(t.nearest(0, 0), 0u);
  // The header alone has countries but no places.
  EXPECT_EQ(parsed(kHeader).nearest(0, 0), std::nullopt);
  // Far-out finite positions are looked up without harm.
  EXPECT_EQ(t.nearest(1e300, -1e300), std::nullopt);
  // A longitude of 360 is looked up as the same position as 0.
  EXPECT_EQ(t.nearest(0, 360.0), 0u);
}

TEST(PlacesNearest, AgreesWithAFullScanOnTheBundledTable) {
  const Places& t = Places::bundled();
  // Fixed seed, so the 1500 queries are the same on every run.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<size_t> pick(0, t.places.size() - 1);
  std::normal_distribution<double> jitter(0.0, 0.7);
  std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180);
  for (int i = 0; i < 1500; ++i) {
    double la = lat(rng), lo = lon(rng);
    // One query in three is uniform, and mostly lands far from any place.
    if (i % 3 != 0) {  // mostly near real places, where cells are full
      const auto& p = t.places[pick(rng)];
      la = p.latitude + jitter(rng);
      lo = p.longitude + jitter(rng);
    }
    std::optional<uint32_t> best;
    double best_km = 0;
    for (uint32_t j = 0; j < t.places.size(); ++j) {
      const double d = places::distance_km(la, lo, t.places[j].latitude, t.places[j].longitude);
      // Only a strictly smaller distance replaces the best, so ties keep the lower index, matching
      // nearest's rule. The 150 km limit is inclusive.
      if (d <= 150.0 && (!best || d < best_km)) best = j, best_km = d;
    }
    ASSERT_EQ(t.nearest(la, lo), best) << la << ", " << lo;
  }
}

TEST(PlacesNearestDeathTest, AnIndexOutsideTheTableIsAProgrammingError) {
  Places t = parsed(kHeader + "P\t0\t0\tZero\tDE\t\n");
  // The table has only place 0, so index 1 is out of range.
  EXPECT_DEATH((void)t.country_code(1), "outside the places table");
}

// The bundled table: its format and a few telling rows.
TEST(PlacesBundled, HeaderNamesItsSourcesWithTheirHashes) {
  std::string_view text = places::data::places_text();
  std::string first(text.substr(0, text.find('\n')));
  // The first line names each source with a 64-hex-digit digest.
  std::regex header(
      "# norvale-places v1\tGeoNames CC BY 4\\.0\tgenerated=\\d{4}-\\d{2}-\\d{2}"
      "\tcities-500-structured@[0-9.]+/dist/cities500\\.txt=[0-9a-f]{64}"
      "\tcities\\.json@[0-9.]+/admin1\\.json=[0-9a-f]{64}"
      "\tcountries-list@[0-9.]+/countries\\.min\\.json=[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(first, header)) << first;
  // Every row, the last included, ends with a line feed, which the loop below relies on.
  EXPECT_TRUE(text.ends_with("\n"));
}

TEST(PlacesBundled, RowsAreOrderedAndWellFormed) {
  std::string_view text = places::data::places_text();
  std::regex coordinate("-?\\d{1,3}\\.\\d{4}");
  std::regex region_code("[^\t]{1,8}");
  char last_kind = 'C';
  std::string previous;
  std::set<std::string> region_keys;
  size_t without_region = 0;
  // Skips the header line.
  size_t pos = text.find('\n') + 1;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string line(text.substr(pos, end - pos));
    pos = end + 1;
    ASSERT_FALSE(line.empty());
    const char kind = line[0];
    // Kinds rank C, then R, then P, and the rank may never fall, so all regions are known before
    // any place.
    ASSERT_GE(kind == 'C' ? 0 : kind == 'R' ? 1 : 2, last_kind == 'C' ? 0 : last_kind == 'R' ? 1 : 2) << line;
    // Sort order is checked within each kind, so the previous code restarts at each change.
    if (kind != last_kind) previous.clear();
    last_kind = kind;
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');) f.push_back(x);
    // getline yields no field after a trailing tab, so the empty region code is added back.
    if (line.back() == '\t') f.push_back("");
    if (kind == 'C' || kind == 'R') {
      // Strictly increasing: codes are sorted and never repeat.
      EXPECT_LT(previous, f[1]) << "rows sorted by code: " << line;
      previous = f[1];
      if (kind == 'R') region_keys.insert(f[1]);
    } else {
      ASSERT_EQ(f.size(), 6u) << line;
      EXPECT_TRUE(std::regex_match(f[1], coordinate)) << line;
      EXPECT_TRUE(std::regex_match(f[2], coordinate)) << line;
      if (f[5].empty()) {
        ++without_region;
      } else {
        EXPECT_TRUE(std::regex_match(f[5], region_code)) << line;
        // A region code must have an R row, and all R rows precede the P rows.
        EXPECT_TRUE(region_keys.contains(f[4] + "." + f[5])) << line;
      }
    }
  }
  EXPECT_EQ(last_kind, 'P');
  EXPECT_GT(without_region, 0u);
}

TEST(PlacesBundled, TellingRows) {
  const Places& t = Places::bundled();
  auto country = [&](std::string_view code) -> const places::Country* {
    for (const auto& c : t.countries)
      if (c.code == code) return &c;
    return nullptr;
  };
  ASSERT_NE(country("DE"), nullptr);
  EXPECT_EQ(country("DE")->name, "Germany");
  EXPECT_EQ(country("DE")->continent, "Europe");
  // GeoNames' continents where the English-name package differs.
  EXPECT_EQ(country("RU")->continent, "Europe");
  EXPECT_EQ(country("CX")->continent, "Oceania");
  EXPECT_NE(std::find(t.regions.begin(), t.regions.end(), "Andorra la Vella"), t.regions.end());

  // The exact coordinates of the Hong Kong row, so the nearest place is that row itself.
  const auto hk = t.nearest(22.2783, 114.1747);
  ASSERT_TRUE(hk);
  EXPECT_EQ(t.places[*hk].name, "Hong Kong");
  EXPECT_EQ(t.country_code(*hk), "HK");
  EXPECT_DOUBLE_EQ(t.places[*hk].latitude, 22.2783);
  EXPECT_DOUBLE_EQ(t.places[*hk].longitude, 114.1747);

  const auto paris = t.nearest(48.8570, 2.3500);
  ASSERT_TRUE(paris);
  EXPECT_EQ(t.places[*paris].name, "Paris");
  EXPECT_EQ(t.country(*paris), "France");
  // The middle of the Atlantic has no place within 150 km.
  EXPECT_EQ(t.nearest(30.0, -40.0), std::nullopt);
}

TEST(PlacesBundled, LoadsOncePerProcess) {
  std::vector<const Places*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads ask for the table at once, and each must get the same object as a later call.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &Places::bundled(); });
  for (auto& th : threads) th.join();
  for (const Places* p : seen) EXPECT_EQ(p, &Places::bundled());
}

TEST(PlacesCountryNames, LocalizedWithEnglishFallback) {
  using places::country_names::country_name;
  using store::grouping_config::FolderLanguage;
  EXPECT_EQ(country_name(FolderLanguage::De, "DE", "Germany"), "Deutschland");
  EXPECT_EQ(country_name(FolderLanguage::Cs, "AE", "United Arab Emirates"), "Spojené arabské emiráty");
  EXPECT_EQ(country_name(FolderLanguage::De, "AE", "United Arab Emirates"), "Vereinigte Arabische Emirate");
  EXPECT_EQ(country_name(FolderLanguage::Sk, "DE", "Germany"), "Nemecko");
  // English returns the given name unchanged, whatever it says.
  EXPECT_EQ(country_name(FolderLanguage::En, "DE", "Any English name"), "Any English name");
  // An unknown code falls back to the given name.
  EXPECT_EQ(country_name(FolderLanguage::Fr, "ZZ", "Nowhere"), "Nowhere");
}

TEST(PlacesCountryNames, EveryLanguageNamesTheCountriesOfTheTable) {
  using store::grouping_config::FolderLanguage;
  const FolderLanguage languages[] = {FolderLanguage::Cs, FolderLanguage::De, FolderLanguage::Fr, FolderLanguage::Es,
                                      FolderLanguage::It, FolderLanguage::Pl, FolderLanguage::Sk};
  size_t translated = 0;
  for (FolderLanguage l : languages)
    for (const auto& c : Places::bundled().countries)
      if (places::country_names::country_name(l, c.code, c.name) != c.name) ++translated;
  // Some names are the same in English (Andorra, Canada); most are not.
  EXPECT_GT(translated, Places::bundled().countries.size() * 7 / 2);
}

}  // namespace
