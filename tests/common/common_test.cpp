#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace {

TEST(OsError, DescriptionAndCode) {
  EXPECT_EQ(common::os_error(2), "No such file or directory (os error 2)");
  EXPECT_EQ(common::os_error(17), "File exists (os error 17)");
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(common::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  common::Sha256 h;
  h.update("ab");
  h.update("c");
  EXPECT_EQ(h.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// A hasher starts again after each digest: whatever came before the digest
// never counts towards the next one.
TEST(Sha256, StartsAgainAfterEachDigest) {
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  common::Sha256 h;
  EXPECT_EQ(h.hex_digest(), empty);
  EXPECT_EQ(h.hex_digest(), empty);
  h.update("abc");
  EXPECT_EQ(h.hex_digest(), abc);
  h.update("");
  EXPECT_EQ(h.hex_digest(), empty);
  h.update("a");
  h.update("bc");
  EXPECT_EQ(h.hex_digest(), abc);
  EXPECT_EQ(common::to_hex(h.digest().data(), 32), empty);
}

// Pieces of any size, small ones gathered and large ones passed on, hash as
// the bytes they make up together; a digest taken between them starts the
// next one afresh, with nothing of a gathered piece left over.
TEST(Sha256, PiecesOfAnySizeHashAsTheirBytesTogether) {
  // Letters that never repeat in step, so that bytes out of order show.
  std::string text(1'000'000, 'a');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * i + i / 7) % 26);
  const std::string expected = "e929a095ef4f649e303dccbc42d32ed64a7b126b04c8587e3af512e9ca58f297";
  for (size_t step : {size_t{1}, size_t{7}, size_t{63}, size_t{4095}, size_t{4096}, size_t{4097}, size_t{70'000}}) {
    SCOPED_TRACE(step);
    common::Sha256 h;
    h.update("abc");
    EXPECT_EQ(h.hex_digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Sizes that grow, so that a piece finds the gathered ones at every fill.
    size_t at = 0, size = step;
    while (at < text.size()) {
      size_t n = std::min(size, text.size() - at);
      h.update(text.data() + at, n);
      at += n;
      size = size % 9000 + step;
    }
    EXPECT_EQ(h.hex_digest(), expected);
  }
}

TEST(Uuid, V4FormAndParse) {
  auto a = common::uuid::v4(), b = common::uuid::v4();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 36u);
  EXPECT_EQ(a[14], '4');
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  EXPECT_EQ(common::uuid::parse("A0B1C2D3-0000-4000-8000-00000000000F"), "a0b1c2d3-0000-4000-8000-00000000000f");
  EXPECT_FALSE(common::uuid::parse("a0b1c2d3-0000-4000-8000-00000000000"));
  EXPECT_FALSE(common::uuid::parse("a0b1c2d3x0000-4000-8000-000000000000"));
}

TEST(Utf8Lossy, ReplacesMaximalInvalidSubparts) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::utf8_lossy(c.in), c.out);
}

TEST(Utf8CodePoints, DecodeStrictlyOrLossilyAndEncodeBack) {
  struct Case {
    std::string in;
    std::optional<std::u32string> strict;  // none: refused
    std::u32string lossy;
  };
  const Case cases[] = {
      {"", U"", U""},
      {"plain", U"plain", U"plain"},
      {"caf\xC3\xA9", U"caf\u00E9", U"caf\u00E9"},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u20AC\U0001F600", U"\u20AC\U0001F600"},
      {"a\xFF" "b", std::nullopt, U"a\uFFFD" "b"},
      {"\xE2\x82", std::nullopt, U"\uFFFD"},                        // truncated: one replacement
      {"\xED\xA0\x80", std::nullopt, U"\uFFFD\uFFFD\uFFFD"},       // encoded surrogate
      {"\xC0\xAF", std::nullopt, U"\uFFFD\uFFFD"},                  // overlong slash
      {"\xF4\x90\x80\x80", std::nullopt, U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(common::decode_utf8(c.in), c.strict);
    EXPECT_EQ(common::code_points(c.in), c.lossy);
    EXPECT_EQ(common::encode_utf8(c.lossy), common::utf8_lossy(c.in));
  }
  // Anything that is not a scalar value is written as U+FFFD.
  EXPECT_EQ(common::encode_utf8(std::u32string{char32_t{0xD800}, char32_t{0x110000}}), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string in, lower, upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"IMG_0001.JPG", "img_0001.jpg", "IMG_0001.JPG"},
      {"Screenshot @[`{", "screenshot @[`{", "SCREENSHOT @[`{"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9", "\xC3\x89T\xC3\xA9"},  // non-ASCII bytes untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(common::ascii_lowercase(c.in), c.lower);
    EXPECT_EQ(common::ascii_uppercase(c.in), c.upper);
  }
  struct Compare {
    std::string_view a, b;
    bool equal, prefix;
  };
  const Compare compares[] = {
      {"WhatsApp Images", "whatsapp images", true, true},
      {"Canon EOS", "canon", false, true},
      {"canon", "Canon EOS", false, false},
      {"\xC3\x89", "\xC3\xA9", false, false},  // É and é differ outside ASCII
      {"a[", "A{", false, false},
      {"", "", true, true},
  };
  for (const auto& c : compares) {
    SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
    EXPECT_EQ(common::equal_ignoring_ascii_case(c.a, c.b), c.equal);
    EXPECT_EQ(common::starts_with_ignoring_ascii_case(c.a, c.b), c.prefix);
  }
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"\u00a0\u3000Beach\u2029 ", "Beach"},           // no-break, ideographic and paragraph spaces
      {" a \u00a0 b ", "a \u00a0 b"},                   // inner space stays
      {"\u200bx\u200b", "\u200bx\u200b"},               // zero width space is not white space
      {" \xff ", "\xff"},                                // a malformed byte is content
      {"x\xe2\x80", "x\xe2\x80"},                         // a cut sequence at the end too
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(common::trim_white_space(text), trimmed) << text;
}

TEST(Base64, RoundTripAndRefusals) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff", 2)}) {
    std::string back;
    ASSERT_TRUE(common::base64_decode(common::base64_encode(s), back));
    EXPECT_EQ(back, s);
  }
  EXPECT_EQ(common::base64_encode("foobar"), "Zm9vYmFy");
  std::string out;
  EXPECT_FALSE(common::base64_decode("Zm9", out));
  EXPECT_FALSE(common::base64_decode("Zm=v", out));
  EXPECT_FALSE(common::base64_decode("Zm9*", out));
}

}  // namespace
