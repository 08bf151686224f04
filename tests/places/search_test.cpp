#include "places/search.hpp"

#include <gtest/gtest.h>

namespace {

using places::Places;
using places::search::folded;

std::vector<std::string> labels(const std::vector<places::search::PlaceResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.label);
  return out;
}

TEST(PlacesSearchFold, RemovesAccentsAndCase) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"Zürich", "zurich"},
      {"ZURICH", "zurich"},
      {"Kraków", "krakow"},
      {"Zu\xCC\x88rich", "zurich"},  // already decomposed
      {"İstanbul", "istanbul"},
      {"ÎLE-DE-FRANCE", "ile-de-france"},
      {"Straße", "straße"},    // no transliteration
      {"ΣΟΦΊΑ", "σοφια"},
      {"Łódź", "łodz"},        // ł is a letter of its own, not l with a mark
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(folded(c.in), c.out) << c.in;
}

TEST(PlacesSearch, QueryLengthLimitsCountCharacters) {
  const Places& t = Places::bundled();
  EXPECT_TRUE(t.search("z").empty());
  EXPECT_TRUE(t.search("  \t z \n ").empty());
  EXPECT_TRUE(t.search(",,").empty());
  EXPECT_TRUE(t.search(" , , ").empty());
  EXPECT_TRUE(t.search("").empty());
  // "zürich" is 6 characters but 7 bytes: the limits count characters.
  const std::string word = "zürich";
  std::string at_limit = word;
  while (at_limit.size() + word.size() < 200 + 2) at_limit += ' ';  // 200 - 12 spaces + 2 for ü
  at_limit += word;
  ASSERT_EQ(at_limit.size(), 202u);  // 200 characters
  EXPECT_FALSE(t.search(at_limit).empty());
  EXPECT_TRUE(t.search(word + " " + at_limit.substr(word.size())).empty());  // 201 characters
  EXPECT_FALSE(t.search("  " + at_limit + "  ").empty());  // white space at the ends is not counted
}

TEST(PlacesSearch, AccentsAreIgnoredButNotTransliterated) {
  const Places& t = Places::bundled();
  auto zurich = labels(t.search("zurich"));
  ASSERT_FALSE(zurich.empty());
  EXPECT_EQ(zurich[0], "Zürich, Zurich, Switzerland");  // the region differs by its accent
  EXPECT_EQ(labels(t.search("ZÜRICH"))[0], "Zürich, Zurich, Switzerland");
  for (const auto& l : labels(t.search("zuerich"))) EXPECT_NE(l, "Zürich, Zurich, Switzerland");
  EXPECT_EQ(labels(t.search("krakow"))[0].substr(0, 8), "Kraków,");
}

TEST(PlacesSearch, EveryWordMustOccurAnywhereInTheLabelOrCountryCode) {
  const Places& t = Places::bundled();
  // "paris" occurs inside other names too; "fr" occurs in "france". Every
  // match scores 2 (the name is not the whole query), so labels decide.
  const std::vector<std::string> paris_fr{"Cormeilles-en-Parisis, Île-de-France, France",
                                          "Paris, Île-de-France, France", "Villeparisis, Île-de-France, France"};
  auto results = t.search("paris fr");
  EXPECT_EQ(labels(results), paris_fr);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_NEAR(results[1].latitude, 48.8534, 1e-9);
  EXPECT_NEAR(results[1].longitude, 2.3488, 1e-9);
  // A comma separates words like white space, and word order does not matter.
  EXPECT_EQ(labels(t.search("France,Paris")), paris_fr);
  // The country code is part of what a word may match: "us" occurs nowhere
  // in "Paris, Texas, United States" but in its code.
  EXPECT_EQ(labels(t.search("paris us")), (std::vector<std::string>{"Paris, Texas, United States"}));
  EXPECT_EQ(labels(t.search("winterthur ch")).front(), "Oberwinterthur (Kreis 2), Zurich, Switzerland");
}

TEST(PlacesSearch, ExactNamesFirstThenPrefixesThenTheRest) {
  const Places& t = Places::bundled();
  auto results = labels(t.search("PARIS"));
  ASSERT_EQ(results.size(), 8u);
  // Both places named exactly Paris, by label in byte order ("T" before "Î").
  EXPECT_EQ(results[0], "Paris, Texas, United States");
  EXPECT_EQ(results[1], "Paris, Île-de-France, France");
  EXPECT_EQ(results[2], "Cormeilles-en-Parisis, Île-de-France, France");
  // Exact before prefix: "Zürich" scores 0, longer names that begin with
  // "zurich" would follow, other names containing it come last.
  auto zurich = labels(t.search("Zurich"));
  ASSERT_FALSE(zurich.empty());
  EXPECT_EQ(zurich[0], "Zürich, Zurich, Switzerland");
  EXPECT_EQ(t.search("san").size(), 8u);  // more than eight matches: the first eight
}

TEST(PlacesSearch, TiesOrderByLabelThenTableOrder) {
  auto t = Places::parse(
      "C\tFR\tFrance\tEU\nC\tUS\tUnited States\tNA\n"
      "R\tUS.TX\tTexas\nR\tUS.KY\tKentucky\n"
      "P\t33.6\t-95.5\tParis\tUS\tTX\n"       // 0
      "P\t38.2\t-84.2\tParis\tUS\tKY\n"       // 1
      "P\t48.8\t2.3\tParis\tFR\t\n"           // 2
      "P\t33.7\t-95.6\tParis\tUS\tTX\n"       // 3: same label as 0
      "P\t45.0\t5.0\tParisot\tFR\t\n"         // 4: a longer name
      "P\t46.0\t6.0\tVieux Paris\tFR\t\n"    // 5: contains the query
      "P\t47.0\t7.0\tAparis\tFR\t\n");        // 6: contains it, sorts first by label
  ASSERT_TRUE(t) << t.error();
  auto results = t->search("paris");
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(labels(results), (std::vector<std::string>{"Paris, France", "Paris, Kentucky, United States",
                                                      "Paris, Texas, United States", "Paris, Texas, United States",
                                                      "Parisot, France", "Aparis, France", "Vieux Paris, France"}));
  EXPECT_DOUBLE_EQ(results[2].latitude, 33.6);
  EXPECT_DOUBLE_EQ(results[3].latitude, 33.7);
  // "paris fr": folded name "paris" is not the whole query, so every Paris scores 2 and labels decide.
  EXPECT_EQ(labels(t->search("paris fr")), (std::vector<std::string>{"Aparis, France", "Paris, France",
                                                                     "Parisot, France", "Vieux Paris, France"}));
}

TEST(PlacesSearch, ResultsAsJson) {
  std::vector<places::search::PlaceResult> r{{"Zürich, Zurich, Switzerland", 47.3667, 8.55}};
  EXPECT_EQ(common::json::write(places::search::to_json(r)),
            R"([{"label":"Zürich, Zurich, Switzerland","latitude":47.3667,"longitude":8.55}])");
  EXPECT_EQ(common::json::write(places::search::to_json({})), "[]");
}

}  // namespace
