#include "places/naming.hpp"

#include <gtest/gtest.h>

#include "store/portable_paths.hpp"

namespace {

using namespace places::naming;
using std::chrono::day;
using std::chrono::year;
using store::grouping_config::FolderLanguage;

Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, std::chrono::month{m}, day{d}}; }

struct LanguageRow {
  FolderLanguage language;
  const char* months;  // January to December, comma-separated
  const char* range;   // date_name of 2024-07-01 .. 2024-07-14
  const char* readable_range;
  const char* trip;
  const char* day_trip;
};

const LanguageRow kLanguageRows[] = {
    {FolderLanguage::En, "Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec", "2024-07-01 to 2024-07-14",
     "5 Jul 2024 to 14 Aug 2024", "Rome trip", "Rome day trip"},
    {FolderLanguage::Cs, "led,úno,bře,dub,kvě,čvn,čvc,srp,zář,říj,lis,pro", "2024-07-01 – 2024-07-14",
     "5 čvc 2024 – 14 srp 2024", "Výlet – Rome", "Jednodenní výlet – Rome"},
    {FolderLanguage::De, "Jan,Feb,Mär,Apr,Mai,Jun,Jul,Aug,Sep,Okt,Nov,Dez", "2024-07-01 – 2024-07-14",
     "5 Jul 2024 – 14 Aug 2024", "Reise – Rome", "Tagesausflug – Rome"},
    {FolderLanguage::Fr, "janv,févr,mars,avr,mai,juin,juil,août,sept,oct,nov,déc", "2024-07-01 – 2024-07-14",
     "5 juil 2024 – 14 août 2024", "Voyage – Rome", "Excursion – Rome"},
    {FolderLanguage::Es, "ene,feb,mar,abr,may,jun,jul,ago,sept,oct,nov,dic", "2024-07-01 – 2024-07-14",
     "5 jul 2024 – 14 ago 2024", "Viaje – Rome", "Excursión – Rome"},
    {FolderLanguage::It, "gen,feb,mar,apr,mag,giu,lug,ago,set,ott,nov,dic", "2024-07-01 – 2024-07-14",
     "5 lug 2024 – 14 ago 2024", "Viaggio – Rome", "Gita – Rome"},
    {FolderLanguage::Pl, "sty,lut,mar,kwi,maj,cze,lip,sie,wrz,paź,lis,gru", "2024-07-01 – 2024-07-14",
     "5 lip 2024 – 14 sie 2024", "Wyjazd – Rome", "Wycieczka – Rome"},
    {FolderLanguage::Sk, "jan,feb,mar,apr,máj,jún,júl,aug,sep,okt,nov,dec", "2024-07-01 – 2024-07-14",
     "5 júl 2024 – 14 aug 2024", "Výlet – Rome", "Jednodňový výlet – Rome"},
};

TEST(PlacesNaming, MonthsRangesAndTripsInEveryLanguage) {
  for (const LanguageRow& row : kLanguageRows) {
    std::string months;
    for (unsigned m = 1; m <= 12; ++m) months += (m > 1 ? "," : "") + month(row.language, ymd(2024, m, 15));
    EXPECT_EQ(months, row.months);
    EXPECT_EQ(date_name(row.language, ymd(2024, 7, 1), ymd(2024, 7, 14)), row.range);
    EXPECT_EQ(date_name(row.language, ymd(2024, 7, 1), ymd(2024, 7, 1)), "2024-07-01");
    EXPECT_EQ(readable_date_name(row.language, ymd(2024, 7, 5), ymd(2024, 8, 14)), row.readable_range);
    EXPECT_EQ(trip_name(row.language, "Rome", false), row.trip);
    EXPECT_EQ(trip_name(row.language, "Rome", true), row.day_trip);
  }
}

TEST(PlacesNaming, ReadableDatesAndMonthSpans) {
  EXPECT_EQ(readable_date_name(FolderLanguage::Fr, ymd(2024, 7, 5), ymd(2024, 7, 5)), "5 juil 2024");
  EXPECT_EQ(readable_date_name(FolderLanguage::Cs, ymd(2024, 7, 5), ymd(2024, 7, 5)), "5 čvc 2024");
  EXPECT_EQ(month_span(FolderLanguage::En, ymd(2023, 12, 30), ymd(2024, 1, 2)), "Dec 2023–Jan 2024");
  EXPECT_EQ(month_span(FolderLanguage::En, ymd(2024, 6, 28), ymd(2024, 7, 3)), "Jun–Jul 2024");
  EXPECT_EQ(month_span(FolderLanguage::En, ymd(2024, 7, 1), ymd(2024, 7, 31)), "Jul 2024");
  EXPECT_EQ(month_span(FolderLanguage::De, ymd(2024, 2, 1), ymd(2024, 3, 1)), "Feb–Mär 2024");
  EXPECT_EQ(month_span(FolderLanguage::En, ymd(999, 7, 1), ymd(999, 7, 2)), "Jul 999");  // plain integers
  EXPECT_EQ(date_name(FolderLanguage::En, ymd(999, 7, 1), ymd(999, 7, 1)), "0999-07-01");
}

TEST(PlacesNaming, DateFirst) {
  EXPECT_EQ(date_first(ymd(2024, 7, 5), "2024-07-05 Rome"), "2024-07-05 Rome");
  EXPECT_EQ(date_first(ymd(2024, 7, 5), "1999-01-01"), "1999-01-01");  // any date shape counts
  EXPECT_EQ(date_first(ymd(2024, 7, 5), "Rome"), "2024-07-05 Rome");
  EXPECT_EQ(date_first(ymd(2024, 7, 5), "2024-7-05 Rome"), "2024-07-05 2024-7-05 Rome");
  EXPECT_EQ(date_first(ymd(2024, 7, 5), "2024-07-0"), "2024-07-05 2024-07-0");
  EXPECT_EQ(date_first(ymd(2024, 7, 5), ""), "2024-07-05 ");
}

TEST(PlacesNaming, PortableComponent) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"Rome: day 1?", "Rome- day 1-"},
      {"a/b\\c*d\"e<f>g|h", "a-b-c-d-e-f-g-h"},
      {"tab\there\x7f", "tab-here-"},
      {"\xC2\x85next", "-next"},  // U+0085 is a control character
      {"  Paris  ", "Paris"},
      {"\xE3\x80\x80Tokyo\xE3\x80\x80", "Tokyo"},  // ideographic space is white space
      {"Rome...  . ", "Rome"},
      {". . .", "Untitled"},
      {"", "Untitled"},
      {"   ", "Untitled"},
      {"CON", "CON folder"},
      {"lpt1", "lpt1 folder"},
      {"COM\xC2\xB9", "COM\xC2\xB9 folder"},
      {"Conference", "Conference"},
      // A reserved name is judged by the part before the first full stop, so
      // appending the word alone would still give a refused name.
      {"CON.txt", "CON folder.txt"},
      {"aux.tar.gz", "aux folder.tar.gz"},
      {"NUL .x", "NUL  folder.x"},
      {"CON.", "CON folder"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(portable_component(c.in), c.out) << c.in;
    EXPECT_TRUE(store::portable_paths::valid_component(portable_component(c.in))) << c.in;
  }
}

TEST(PlacesNaming, PortableComponentCutsLongNamesOnACharacterBoundary) {
  // 249 bytes: "é" (2 bytes) repeated, after one ASCII letter, so that 200
  // falls inside a character.
  std::string text = "a";
  for (int i = 0; i < 124; ++i) text += "é";
  std::string out = portable_component(text);
  EXPECT_EQ(out.size(), 199u);
  EXPECT_EQ(out, text.substr(0, 199));
  // A cut that ends in full stops and spaces loses them too.
  std::string dots = std::string(198, 'x') + " ..." + std::string(50, 'y');
  EXPECT_EQ(portable_component(dots), std::string(198, 'x'));
  // A reserved name with a long extension still gets a valid name.
  std::string con = "CON." + std::string(250, 'z');
  std::string con_out = portable_component(con);
  EXPECT_TRUE(store::portable_paths::valid_component(con_out)) << con_out;
  EXPECT_TRUE(con_out.starts_with("CON folder.zzz"));
}

TEST(PlacesNaming, UniqueNamesByCollisionKey) {
  using V = std::vector<std::string>;
  EXPECT_EQ(unique_names(V{"Paris", "paris", "Paris"}, V{}), (V{"Paris", "paris (2)", "Paris (3)"}));
  EXPECT_EQ(unique_names(V{"raw"}, V{"RAW"}), (V{"raw (2)"}));
  // Canonically equal texts collide: precomposed and decomposed é.
  EXPECT_EQ(unique_names(V{"Caf\xC3\xA9", "Cafe\xCC\x81"}, V{}), (V{"Caf\xC3\xA9", "Cafe\xCC\x81 (2)"}));
  // The counter goes on until the key is free, always on the given name.
  EXPECT_EQ(unique_names(V{"a", "a (2)", "a", "A"}, V{"a (3)"}), (V{"a", "a (2)", "a (4)", "A (5)"}));
  EXPECT_EQ(unique_names(V{"Übersee", "ÜBERSEE"}, V{}), (V{"Übersee", "ÜBERSEE (2)"}));
  EXPECT_TRUE(unique_names(V{}, V{"x"}).empty());
}

TEST(PlacesNaming, Ranked) {
  using V = std::vector<std::string>;
  using R = std::vector<std::pair<std::string, size_t>>;
  EXPECT_EQ(ranked(V{"b", "a", "c", "b", "a", "b", "Z", "é"}),
            (R{{"b", 3}, {"a", 2}, {"Z", 1}, {"c", 1}, {"é", 1}}));
  EXPECT_TRUE(ranked(V{}).empty());
}

// A small table for trip titles: home is Germany.
places::Places trip_table() {
  auto t = places::Places::parse(
      "C\tAT\tAustria\tEU\nC\tCZ\tCzechia\tEU\nC\tDE\tGermany\tEU\nC\tFR\tFrance\tEU\n"
      "C\tIT\tItaly\tEU\nC\tJP\tJapan\tAS\nC\tUS\tUnited States\tNA\n"
      "R\tDE.02\tBavaria\nR\tDE.16\tBerlin\n"
      "P\t48.1\t11.6\tMunich\tDE\t02\n"      // 0
      "P\t52.5\t13.4\tBerlin\tDE\t16\n"      // 1
      "P\t48.2\t16.4\tVienna\tAT\t\n"        // 2
      "P\t50.1\t14.4\tPrague\tCZ\t\n"        // 3
      "P\t48.9\t2.3\tParis\tFR\t\n"          // 4
      "P\t41.9\t12.5\tRome\tIT\t\n"          // 5
      "P\t35.7\t139.7\tTokyo\tJP\t\n"        // 6
      "P\t40.7\t-74.0\tNew York\tUS\t\n"     // 7
      "P\t49.4\t11.1\tNuremberg\tDE\t02\n"   // 8
      "P\t47.1\t15.4\tGraz\tAT\t\n");        // 9
  EXPECT_TRUE(t) << t.error();
  return std::move(*t);
}

TEST(PlacesNaming, TripTitles) {
  const places::Places t = trip_table();
  using P = std::vector<uint32_t>;
  const std::optional<std::string_view> home = "DE";
  const auto title = [&](P entries, std::optional<std::string_view> h = "DE", bool day = false,
                         FolderLanguage lang = FolderLanguage::En) { return trip_title(t, entries, h, day, lang); };

  EXPECT_EQ(title(P{}), std::nullopt);
  // 7 at home, 3 in Austria: 3 of 10 is at least 0.2.
  EXPECT_EQ(title(P{0, 0, 0, 0, 0, 0, 0, 2, 2, 9}), "Austria");
  EXPECT_EQ(title(P{0, 0, 0, 0, 0, 0, 0, 2, 2, 9}, home, false, FolderLanguage::De), "Österreich");
  // 7 at home and one each in three countries: none kept; Munich has 7 of 10.
  EXPECT_EQ(title(P{0, 0, 0, 0, 0, 0, 0, 2, 3, 4}), "Munich");
  // No place reaches 0.6: the most frequent region (Bavaria: Munich and Nuremberg).
  EXPECT_EQ(title(P{0, 0, 0, 8, 8, 1, 1, 2, 3, 4}), "Bavaria");
  // Two countries with equal counts rank by English name.
  EXPECT_EQ(title(P{5, 5, 4, 4}), "France & Italy");
  EXPECT_EQ(title(P{5, 5, 4, 4}, home, false, FolderLanguage::It), "Francia & Italia");
  // Three countries with at least 20 % each: the continent, in English in every language.
  EXPECT_EQ(title(P{6, 6, 6, 7, 7, 2, 2, 2, 2}, home, false, FolderLanguage::De), "Europe");
  EXPECT_EQ(title(P{6, 6, 6, 6, 7, 7, 2, 2}), "Asia");
  // Without a home every entry is abroad.
  EXPECT_EQ(title(P{0, 0, 1}, std::nullopt), "Germany");
  EXPECT_EQ(title(P{0, 0, 1}, std::nullopt, false, FolderLanguage::Fr), "Allemagne");
  EXPECT_EQ(title(P{3, 1}, "CZ", false, FolderLanguage::Cs), "Německo");
  // A day trip is named by its most frequent place, ties by name.
  EXPECT_EQ(title(P{5, 4, 4, 5, 6}, home, true), "Paris");
  EXPECT_EQ(title(P{0, 0, 5}, home, true, FolderLanguage::Fr), "Munich");
}

TEST(PlacesNaming, TripTitleFallsBackToTheFirstEntrysCountry) {
  // All at home, no place with 60 % of the entries, no regions.
  auto t = places::Places::parse(
      "C\tAT\tAustria\tEU\nC\tDE\tGermany\tEU\n"
      "P\t48.2\t16.4\tVienna\tAT\t\nP\t47.1\t15.4\tGraz\tAT\t\nP\t47.8\t13.0\tSalzburg\tAT\t\n"
      "P\t47.3\t11.4\tInnsbruck\tAT\t\nP\t46.6\t14.3\tKlagenfurt\tAT\t\nP\t48.3\t14.3\tLinz\tAT\t\n");
  ASSERT_TRUE(t);
  std::vector<uint32_t> entries{3, 0, 1, 2, 4, 5};
  EXPECT_EQ(trip_title(*t, entries, "AT", false, FolderLanguage::Pl), "Austria");
  EXPECT_EQ(trip_title(*t, entries, "AT", false, FolderLanguage::En), "Austria");
  EXPECT_EQ(trip_title(*t, entries, "AT", false, FolderLanguage::De), "Österreich");
}

}  // namespace
