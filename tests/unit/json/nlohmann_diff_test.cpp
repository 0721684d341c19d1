// Differential check against nlohmann-json: generated valid documents read to the same values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace tw::json {
namespace {

// Random valid JSON text with escapes, UTF-8, all number kinds and nesting.
class DocumentGenerator {
 public:
  // A fixed seed makes every run generate the same documents, so a failing text can be reproduced.
  explicit DocumentGenerator(unsigned seed) : rng_(seed) {}

  // The top-level value is drawn like any other, so a document may be a bare scalar.
  std::string document() {
    std::string out;
    value(out, 0);
    return out;
  }

 private:
  // Draws uniformly from [0, n-1], so n must be at least 1. Every call advances rng_, so the order
  // of calls fixes the documents.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Concatenates 0 to 5 pieces drawn from the 15 listed. Each piece is a whole escape or a whole
  // UTF-8 sequence, so the result is always valid. The repeated "key" piece makes duplicate object
  // keys possible.
  void string(std::string& out) {
    static const char* const pieces[] = {"a", "Z", " ", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\u00e9", "\\u0000",
                                         "\\ud83d\\ude00", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "key"};
    out.push_back('"');
    for (int i = pick(6); i > 0; --i) out += pieces[pick(15)];
    out.push_back('"');
  }

  // Half the time a literal at an edge is chosen: the int64 and uint64 limits, one past
  // UINT64_MAX, negative zero, exponents near the double limits, and more digits than a double
  // keeps. Otherwise a random double in ±1e6 is written through append_double.
  void number(std::string& out) {
    static const char* const numbers[] = {"0", "-0", "1", "-1", "9223372036854775807", "-9223372036854775808",
                                          "18446744073709551615", "18446744073709551616", "1.5", "-0.001",
                                          "1e300", "2.5E-300", "123456789.123456789", "5e-324", "0.1", "1E+2"};
    if (pick(2) == 0) {
      out += numbers[pick(16)];
    } else {
      std::uniform_real_distribution<double> d(-1e6, 1e6);
      std::string text;
      append_double(text, d(rng_));
      out += text;
    }
  }

  // Past depth 6 only scalars (choices 0–3) are drawn, which bounds recursion. Below that, 4 makes
  // an array and 5 an object, each holding 0 to 4 elements.
  void value(std::string& out, int depth) {
    const int choice = depth > 6 ? pick(4) : pick(6);
    switch (choice) {
      case 0: out += pick(2) ? "true" : "false"; break;
      case 1: out += "null"; break;
      case 2: number(out); break;
      case 3: string(out); break;
      case 4: {
        out.push_back('[');
        for (int i = pick(5); i > 0; --i) {
          value(out, depth + 1);
          // A separator is added only while i > 1, so no trailing comma appears. The spaced
          // variant also exercises whitespace around commas.
          if (i > 1) out += pick(2) ? "," : " ,\n ";
        }
        out.push_back(']');
        break;
      }
      default: {
        out.push_back('{');
        for (int i = pick(5); i > 0; --i) {
          string(out);
          out += pick(2) ? ":" : " : ";
          value(out, depth + 1);
          if (i > 1) out.push_back(',');
        }
        out.push_back('}');
      }
    }
  }

  std::mt19937 rng_;
};

// Compares without recursion on depth beyond the generator's bound.
void expect_same(const Value& ours, const nlohmann::ordered_json& theirs, const std::string& where) {
  // Compares by our kind. A non-negative int64 is compared through uint64, so the check holds
  // whether nlohmann stored the number as signed or unsigned.
  switch (ours.kind()) {
    case Kind::null: EXPECT_TRUE(theirs.is_null()) << where; break;
    case Kind::boolean: EXPECT_EQ(theirs, ours.as_bool()) << where; break;
    case Kind::int64:
      if (ours.as_int64() >= 0) EXPECT_EQ(theirs.get<std::uint64_t>(), static_cast<std::uint64_t>(ours.as_int64())) << where;
      else EXPECT_EQ(theirs.get<std::int64_t>(), ours.as_int64()) << where;
      break;
    case Kind::uint64: EXPECT_EQ(theirs.get<std::uint64_t>(), ours.as_uint64()) << where; break;
    case Kind::float64:
      ASSERT_TRUE(theirs.is_number()) << where;
      // nlohmann reads "-0" as an integer; compare the numeric value.
      EXPECT_EQ(theirs.get<double>(), ours.as_double()) << where;
      break;
    case Kind::string: EXPECT_EQ(theirs.get<std::string>(), ours.as_string()) << where; break;
    case Kind::array: {
      ASSERT_TRUE(theirs.is_array()) << where;
      ASSERT_EQ(theirs.size(), ours.as_array().size()) << where;
      // Nested comparisons pass on the whole document text as context.
      for (std::size_t i = 0; i < theirs.size(); ++i) expect_same(ours.as_array()[i], theirs[i], where);
      break;
    }
    case Kind::object: {
      ASSERT_TRUE(theirs.is_object()) << where;
      // nlohmann keeps one member per key (the last); compare through find().
      for (const auto& [key, value] : ours.as_object()) {
        ASSERT_TRUE(theirs.contains(key)) << where;
        expect_same(*ours.find(key), theirs.at(key), where);
      }
      break;
    }
  }
}

// Each of 3000 documents must parse, match nlohmann's reading, and come back equal after write and
// parse again.
TEST(NlohmannDifferential, GeneratedDocumentsReadToTheSameValues) {
  DocumentGenerator generator(20240301);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = generator.document();
    auto ours = parse_value(text);
    ASSERT_TRUE(ours.has_value()) << text << "\n" << ours.error();
    // nlohmann's parse throws on invalid text, so generator output that was not valid would abort
    // here.
    const auto theirs = nlohmann::ordered_json::parse(text);
    expect_same(*ours, theirs, text);
    // What we write reads back to the same value.
    auto again = parse_value(write(*ours));
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(*again == *ours) << text;
    // HasFailure also sees failures raised inside expect_same, whose ASSERTs return only from the
    // helper. Stopping keeps the output to a single failing text.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(NlohmannDifferential, BothRefuseTheSameMalformedTexts) {
  // Each text is malformed in its own way: a trailing comma in an array or an object, a leading
  // zero, a missing comma, an unknown escape, NaN, a fraction without digits, a member without a
  // value, an unclosed array, or a raw control character in a string.
  for (const char* text : {"[1,]", "{\"a\":1,}", "01", "[1 2]", "\"\\x\"", "NaN", "1.", "{\"a\"}", "[", "\"\x01\""}) {
    EXPECT_FALSE(parse_value(text).has_value()) << text;
    EXPECT_FALSE(nlohmann::json::accept(text)) << text;
  }
}

}  // namespace
}  // namespace tw::json
