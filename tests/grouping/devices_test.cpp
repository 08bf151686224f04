/*
 * Tests the device labelling in grouping::devices. label turns an optional camera make and model,
 * or the file path when both are missing, into a display label, and brand,
 * strip_prefix_ignore_case and clean are the steps it uses. is_whatsapp classifies paths by their
 * folder and file names, and folders groups members by label into ordered, uniquely named folders.
 * Each table puts inputs beside the expected result, and each loop streams the inputs so a failing
 * row can be found.
 */
#include "grouping/devices.hpp"

#include <gtest/gtest.h>

namespace {

using namespace grouping::devices;
using std::nullopt;
using std::optional;
using std::string;

// The make is reduced by brand, and a model that already begins with that brand loses it before
// the two are joined. With neither make nor model, the path decides between the app's label and
// "Other device". A blank make counts as missing, so "   " with "EOS 5D" gives the model alone. A
// model equal to the brand has no space after the prefix, is not stripped, and so follows the
// brand.
TEST(GroupingDevicesLabel, FromMakeModelAndPath) {
  // Make and model are optional so that a missing value can be told from a blank one. The row with
  // an embedded NUL passes an explicit length, because a plain literal would stop at the NUL.
  struct Case {
    optional<string> make, model;
    string path, label;
  } const cases[] = {
      {"NIKON CORPORATION", "NIKON D750", "a.jpg", "Nikon D750"},
      {"Canon", "Canon EOS R5", "a.jpg", "Canon EOS R5"},
      {"Apple", "iPhone 12 Pro", "a.jpg", "iPhone 12 Pro"},
      {"Google", "Pixel 7", "a.jpg", "Pixel 7"},
      {"Apple", nullopt, "a.jpg", "Apple"},
      {"samsung", "SM-G991B", "a.jpg", "Samsung SM-G991B"},
      {"SAMSUNG", nullopt, "a.jpg", "Samsung"},
      {"SONY", nullopt, "a.jpg", "Sony"},
      {"DJI", nullopt, "a.jpg", "DJI"},
      {"LG Electronics", nullopt, "a.jpg", "LG"},
      {"GoPro", nullopt, "a.jpg", "GoPro"},
      {"OLYMPUS IMAGING CORP.", nullopt, "a.jpg", "Olympus"},
      {"OLYMPUS IMAGING CORP.", "E-M5", "a.jpg", "Olympus E-M5"},
      {"Camera", nullopt, "a.jpg", "Camera"},
      {string("  Can\0on  ", 10), nullopt, "a.jpg", "Canon"},
      {"   ", "EOS 5D", "a.jpg", "EOS 5D"},
      {nullopt, "  EOS   5D ", "a.jpg", "EOS 5D"},
      {"Canon", "Canon", "a.jpg", "Canon Canon"},
      {"Canon", "canon  EOS R6", "a.jpg", "Canon EOS R6"},
      {"FUJIFILM", "X-T4", "a.jpg", "Fujifilm X-T4"},
      {"HUAWEI Technologies Co., Ltd.", "ELE-L29", "a.jpg", "HUAWEI Technologies Co., ELE-L29"},
      {"Xiaomi Co.,Ltd", "Mi 9", "a.jpg", "Xiaomi Mi 9"},
      {"ÉCLAIR", nullopt, "a.jpg", "Éclair"},
      {"Apple", "Apple", "a.jpg", "Apple"},
      {nullopt, nullopt, "WhatsApp Images/x.jpg", "WhatsApp"},
      {nullopt, nullopt, "whatsappx/x.jpg", "Other device"},
      {nullopt, nullopt, "2024/IMG-20240705-WA0001.jpg", "WhatsApp"},
      {nullopt, nullopt, "img-20240705-wa0001.jpg", "WhatsApp"},
      {nullopt, nullopt, "IMG-2024070-WA0001.jpg", "Other device"},
      {nullopt, nullopt, "IMG-20240705-WA.jpg", "Other device"},
      {"   ", "", "DCIM/IMG_0001.JPG", "Other device"},
  };
  for (const Case& c : cases) {
    // label takes string_view options, so each present string is viewed in place; the views point
    // into cases, which outlives the call.
    optional<std::string_view> make, model;
    if (c.make) make = *c.make;
    if (c.model) model = *c.model;
    EXPECT_EQ(label(make, model, c.path), c.label) << c.make.value_or("-") << " / " << c.model.value_or("-");
  }
}

// Trailing company words are dropped one by one, but the first word remains, so "Co Ltd" keeps
// "Co".
TEST(GroupingDevicesLabel, BrandDropsSuffixesButNeverTheFirstWord) {
  EXPECT_EQ(brand("Panasonic Corporation"), "Panasonic");
  EXPECT_EQ(brand("Ricoh Imaging Company Ltd."), "Ricoh");
  EXPECT_EQ(brand("co."), "Co.");  // one word stays, in title form as it is lower case
  EXPECT_EQ(brand("Co Ltd"), "Co");
  EXPECT_EQ(brand("123 456"), "123 456");     // no letters
  EXPECT_EQ(brand("HTC"), "HTC");             // three capitals
  // Both trailing words go, and the remaining all-capital word is rewritten in title form.
  EXPECT_EQ(brand("LEICA CAMERA AG"), "Leica");
  // A trailing number is not a company word, so it stays while the word before it is title-cased.
  EXPECT_EQ(brand("KODAK 2"), "Kodak 2");
  EXPECT_EQ(brand("ßuper"), "SSuper");  // the full upper-case mapping of the first character
}

// strip_prefix_ignore_case returns the text after the prefix and the run of spaces after it. It
// gives nullopt when no space follows or nothing is left. clean trims and collapses whitespace and
// turns an empty result into nullopt.
TEST(GroupingDevicesLabel, PrefixAndCleaning) {
  EXPECT_EQ(strip_prefix_ignore_case("NIKON D750", "Nikon"), "D750");
  EXPECT_EQ(strip_prefix_ignore_case("Nikon\tD750", "Nikon"), nullopt);  // a space must follow
  EXPECT_EQ(strip_prefix_ignore_case("Nikon", "Nikon"), nullopt);
  EXPECT_EQ(strip_prefix_ignore_case("Nikon   D750", "nikon"), "D750");
  // An empty prefix matches, but a space must still follow, so " x" gives "x" and "x" gives
  // nullopt.
  EXPECT_EQ(strip_prefix_ignore_case(" x", ""), "x");
  EXPECT_EQ(strip_prefix_ignore_case("x", ""), nullopt);
  EXPECT_EQ(strip_prefix_ignore_case("ÉCLAIR X", "éclair"), nullopt);  // only ASCII case is ignored
  EXPECT_EQ(clean(nullopt), nullopt);
  // The length is given so the value holds one NUL character; with that removed nothing is left,
  // hence nullopt.
  EXPECT_EQ(clean(std::string_view("\0", 1)), nullopt);
  EXPECT_EQ(clean(" \t a \n b\xE3\x80\x80"), "a b");
}

// Make and model as damaged media give them: invalid bytes become U+FFFD,
// control characters go, before the label is made and its folder named; a
// label with nothing left is "Other device".
TEST(GroupingDevicesLabel, ControlCharactersAndInvalidBytes) {
  // Each row checks the label, then the folder name that folders gives a one-member group with
  // that label.
  struct Case {
    optional<string> make, model;
    string label, folder;
  } const cases[] = {
      {"Canon\x01\x02", "Canon EOS\x7F R5", "Canon EOS R5", "Canon EOS R5"},
      {"\x1B[31mNikon", "D750\x1B", "[31mNikon D750", "[31mNikon D750"},
      {"Sony\xC2\x85", "ILCE\xC2\x9F-7M3", "Sony ILCE-7M3", "Sony ILCE-7M3"},
      {"Fuji\xFF\x66ilm", "X-T4", "Fuji\uFFFDfilm X-T4", "Fuji\uFFFDfilm X-T4"},
      {"\xC3", nullopt, "\uFFFD", "\uFFFD"},
      {"\x01\x02\x03", "\x7F", "Other device", "Other device"},
      {nullopt, "\x1F", "Other device", "Other device"},
      {"Cam\tera", "\nX\r1", "Cam era X 1", "Cam era X 1"},
  };
  for (const auto& c : cases) {
    // In the second row only the escape byte goes, so the bracketed text after it stays in both
    // label and folder name.
    const string l = label(c.make, c.model, "a.jpg");
    EXPECT_EQ(l, c.label) << c.make.value_or("-") << " / " << c.model.value_or("-");
    const std::vector<Member> members{{"1", l}};
    const auto f = folders(members, {});
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].folder_name, c.folder) << l;
  }
}

// A directory component counts when it is the name in any case, alone or followed by a space,
// dash, dot or underscore, and it must begin the component. A file name counts when it is IMG- or
// VID-, eight digits, -WA and at least one digit. Slash and backslash both separate components.
TEST(GroupingDevicesLabel, WhatsAppPaths) {
  struct Case {
    string path;
    bool whatsapp;
  } const cases[] = {
      {"WhatsApp/a.jpg", true},
      {"Media\\WhatsApp Images\\a.jpg", true},
      {"whatsapp-backup/a.jpg", true},
      {"WHATSAPP.old/a.jpg", true},
      {"whatsapp_media/a.jpg", true},
      {"a/b/whatsapp", true},
      {"whatsappx/a.jpg", false},
      {"my whatsapp/a.jpg", false},
      {"VID-20240705-WA0001.mp4", true},
      {"x/IMG-20240705-WA1", true},
      {"IMG-20240705-WA0001 (1).jpg", true},
      {"IMG-2024070A-WA0001.jpg", false},
      {"IMG_20240705-WA0001.jpg", false},
      {"IMG-20240705-WA0001/a.jpg", false},  // only the last component is a file name
      {"PIC-20240705-WA0001.jpg", false},
      // Letters outside ASCII take their full case mappings: a dotless i
      // is an I in upper case; a long s stays itself in lower case.
      {"ımg-20240705-wa0001.jpg", true},
      {"x/vıd-20240705-wa0001.mp4", true},
      {"Ca\xCC\x81mara/IMG-20240705-WA0001.jpg", true},
      {"WhatſApp/a.jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_whatsapp(c.path), c.whatsapp) << c.path;
}

// folders orders by member count, larger first, then by label in byte order, so at three members
// each the label with an upper-case initial comes first.
TEST(GroupingDevicesFolders, OrderedByCountThenLabelAndNamedUniquely) {
  using M = Member;
  std::vector<M> members{{"1", "iPhone 12"},     {"2", "Canon EOS R5"}, {"3", "iPhone 12"},
                         {"4", "Canon EOS R5"},  {"5", "iPhone 12"},    {"6", "Canon EOS R5"}};
  auto f = folders(members, {});
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], (grouping::DeviceFolder{"Canon EOS R5", "Canon EOS R5", {"2", "4", "6"}}));
  EXPECT_EQ(f[1], (grouping::DeviceFolder{"iPhone 12", "iPhone 12", {"1", "3", "5"}}));

  // A fourth member tips the counts; ids keep their input order inside a folder.
  members.push_back({"7", "iPhone 12"});
  f = folders(members, {});
  EXPECT_EQ(f[0].label, "iPhone 12");
  EXPECT_EQ(f[0].item_ids, (std::vector<string>{"1", "3", "5", "7"}));

  // Folder names are portable and unique against the reserved names and each other.
  std::vector<M> odd{{"a", "RAW"}, {"b", "CON"}, {"c", "Cam: 1"}, {"d", "cam- 1"}, {"e", "cam- 1"}};
  std::vector<string> reserved{"raw", "Similar photos"};
  // "cam- 1" has two members and leads, and the single ones follow in byte order. "CON" gains "
  // folder". "Cam: 1" has its colon turned into a dash, then matches "cam- 1" ignoring case and
  // takes " (2)". "RAW" matches the reserved "raw" the same way.
  f = folders(odd, reserved);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0].label, "cam- 1");
  EXPECT_EQ(f[0].folder_name, "cam- 1");
  EXPECT_EQ(f[1].label, "CON");
  EXPECT_EQ(f[1].folder_name, "CON folder");
  EXPECT_EQ(f[2].label, "Cam: 1");
  EXPECT_EQ(f[2].folder_name, "Cam- 1 (2)");
  EXPECT_EQ(f[3].folder_name, "RAW (2)");
  EXPECT_TRUE(folders({}, reserved).empty());
}

// to_json writes camelCase keys in the order label, folderName, itemIds.
TEST(GroupingDevicesFolders, Json) {
  grouping::DeviceFolder f{"Canon EOS R5", "Canon EOS R5", {"a", "b"}};
  EXPECT_EQ(common::json::write(f.to_json()),
            R"({"label":"Canon EOS R5","folderName":"Canon EOS R5","itemIds":["a","b"]})");
}

}  // namespace
