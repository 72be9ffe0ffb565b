/*
 * Pins the wire format from both sides: how fields are joined into a message, and how a byte
 * stream is cut back into bodies, words and fields. Frame() and FrameRaw() are held to exact
 * bytes, SplitFields(), Fields and Decode() to the way they treat empty and missing fields, and
 * Decoder to input that arrives in arbitrary pieces. Zero bytes separate fields and 0xED ends a
 * message, so expected values carry the s or sv suffix where a plain literal would stop at its
 * first zero.
 */
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlowen::wire {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Frame() puts a separator after each field, FrameRaw() only between fields. For "a" and an empty
// field that gives two separators against one; with no fields both give the end byte alone.
TEST(FramingTest, FrameAndFrameRawLayouts) {
  struct Case {
    std::vector<std::string> fields;
    std::string framed;
    std::string raw;
  };
  const Case cases[] = {
      {{}, "\xED", "\xED"},
      {{"bandestroy"}, "bandestroy\0\xED"s, "bandestroy\xED"},
      {{"saymsg", "hi"}, "saymsg\0hi\0\xED"s, "saymsg\0hi\xED"s},
      {{"playermsg", "", "x"}, "playermsg\0\0x\0\xED"s, "playermsg\0\0x\xED"s},
      {{"a", ""}, "a\0\0\xED"s, "a\0\xED"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Frame(c.fields), c.framed) << c.framed;
    EXPECT_EQ(FrameRaw(c.fields), c.raw) << c.raw;
  }
  // The literal is broken before the 2 because \02 would be read as a single octal escape.
  EXPECT_EQ(Frame({"PLAINMSG", "Incorrect password.", "2"}),
            "PLAINMSG\0Incorrect password.\0"
            "2\0\xED"s);
  EXPECT_EQ(FrameRaw({"x", "y"}), "x\0y\xED"s);
}

// A body with n separators gives n + 1 fields: "A", "b" and a final separator make three, and an
// empty body makes one empty field.
TEST(FramingTest, SplitFieldsKeepsEveryEmptyField) {
  struct Case {
    std::string body;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"", {""}},
      {"word", {"word"}},
      {"A\0b\0"s, {"A", "b", ""}},
      {"A\0\0b"s, {"A", "", "b"}},
      {"\0"s, {"", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitFields(c.body), c.fields) << c.body;
}

TEST(FramingTest, FieldsSplitAtEverySeparatorAndReadMissingFieldsAsEmpty) {
  struct Case {
    std::string_view message;
    std::vector<std::string_view> fields;
  };
  const Case cases[] = {
      {""sv, {""}},
      {"word"sv, {"word"}},
      {"a\0b"sv, {"a", "b"}},
      {"a\0b\0"sv, {"a", "b", ""}},
      {"\0\0"sv, {"", "", ""}},
      {"a\0\0c"sv, {"a", "", "c"}},
  };
  for (const Case& test : cases) {
    const Fields fields(test.message);
    // Must hold before the loop, which indexes both lists up to the expected size.
    ASSERT_EQ(fields.size(), test.fields.size());
    for (std::size_t i = 0; i < test.fields.size(); ++i) EXPECT_EQ(fields[i], test.fields[i]);
    // The first index past the end, then one far beyond it.
    EXPECT_EQ(fields[test.fields.size()], "");
    EXPECT_EQ(fields[1000], "");
  }
}

// One final separator ends the last field and adds none, and the third member of Message records
// that it was there. So ALERTMSG with two separators keeps one empty field, and a lone separator
// gives an empty word with no fields.
TEST(FramingTest, DecodeDropsOnlyTheTrailingSeparatorsField) {
  struct Case {
    std::string body;
    Message message;
  };
  const Case cases[] = {
      {"MAXINFO\0Parlowen\0"
       "500\0"
       "300\0"s,
       {"MAXINFO", {"Parlowen", "500", "300"}, true}},
      {"ALERTMSG\0\0"s, {"ALERTMSG", {""}, true}},
      {"saymsg\0hi"s, {"saymsg", {"hi"}, false}},
      {"X", {"X", {}, false}},
      {"", {"", {}, false}},
      {"\0"s, {"", {}, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.body), c.message) << c.body;

  const Message notice = Decode(
      "PLAINMSG\0Incorrect password.\0"
      "2\0"s);
  EXPECT_EQ(notice.Field(0), "Incorrect password.");
  EXPECT_EQ(notice.Field(1), "2");
  // Field() counts from after the word, so index 2 is already past the two fields here.
  EXPECT_EQ(notice.Field(2), "");
}

// A body comes out without its end byte, and bytes after the last end byte stay in Pending(). "x"
// followed by two end bytes gives "x" and then an empty body.
TEST(DecoderTest, CutsAtMessageEndWhateverThePieces) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> bodies;
    std::string pending;
  };
  const Case cases[] = {
      {"split over pieces",
       {"GLOBAL", "MSG\0hi\0"s, "2\0\xED"s},
       {"GLOBALMSG\0hi\0"
        "2\0"s},
       ""},
      {"three in one piece, tail kept",
       {"a\0\xED"
        "b\0\xED"
        "c\0\xED"
        "d\0"s},
       {"a\0"s, "b\0"s, "c\0"s},
       "d\0"s},
      {"end byte alone and twice in a row", {"\xED", "x\xED\xED"}, {"", "x", ""}, ""},
      {"unframed text in front of a frame",
       {"hello", "ALERTMSG\0bye\0\xED"s},
       {"helloALERTMSG\0bye\0"s},
       ""},
      {"no end byte at all", {" 2 "}, {}, " 2 "},
  };
  for (const Case& c : cases) {
    Decoder decoder;
    std::vector<std::string> bodies;
    // Next() is drained after each piece, so it must give nothing while a message is incomplete
    // and keep those bytes for the next Feed().
    for (const std::string& piece : c.pieces) {
      decoder.Feed(piece);
      while (auto body = decoder.Next()) bodies.push_back(*body);
    }
    EXPECT_EQ(bodies, c.bodies) << c.name;
    EXPECT_EQ(decoder.Pending(), c.pending) << c.name;
  }
}

TEST(DecoderTest, TakeRawRemovesUnframedTextFromTheFront) {
  Decoder decoder;
  decoder.Feed("hello"s + Frame({"GLOBALMSG", "x", "15"}));
  // Without this the five bytes would become part of the first body, as no end byte separates them
  // from the frame.
  EXPECT_EQ(decoder.TakeRaw(5), "hello");
  EXPECT_EQ(decoder.Next(),
            "GLOBALMSG\0x\0"
            "15\0"s);
  EXPECT_EQ(decoder.Next(), std::nullopt);
  decoder.Feed("ab");
  // Asking for more than is there gives what is left: two bytes, not ten.
  EXPECT_EQ(decoder.TakeRaw(10), "ab");
  EXPECT_EQ(decoder.Pending(), "");
}

}  // namespace
}  // namespace parlowen::wire
