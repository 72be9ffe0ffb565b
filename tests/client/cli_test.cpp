#include "client/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlowen::client {
namespace {

using namespace std::string_literals;
using Kind = ScriptLine::Kind;

TEST(ScriptLineTest, ParsesEachKindOfLine) {
  struct Case {
    std::string line;
    Kind kind;
    std::string bytes_or_word;
    int wait_ms = 0;
  };
  const Case cases[] = {
      {"", Kind::kSkip, ""},
      {"   ", Kind::kSkip, ""},
      {"# saymsg | hi", Kind::kSkip, ""},
      {"  # indented comment", Kind::kSkip, ""},
      {"help", Kind::kHelp, ""},
      {"saymsg | hello there", Kind::kSend, "saymsg\0hello there\0\xED"s},
      {"bandestroy", Kind::kSend, "bandestroy\0\xED"s},
      {"bandestroy\r", Kind::kSend, "bandestroy\0\xED"s},
      {"playermsg |  | text", Kind::kSend, "playermsg\0\0text\0\xED"s},
      {"saymsg | a|b | c \\| d", Kind::kSend, "saymsg\0a|b\0c | d\0\xED"s},
      {"saymsg | \\xE9t\\\\\\t", Kind::kSend, "saymsg\0\xE9t\\\t\0\xED"s},
      {"saymsg | trailing ", Kind::kSend, "saymsg\0trailing \0\xED"s},
      {"raw top", Kind::kSend, "top"},
      {"raw saymsg\\0hi\\xED", Kind::kSend, "saymsg\0hi\xED"s},
      {"raw  two spaces", Kind::kSend, " two spaces"},
      {"wait 250", Kind::kWait, "", 250},
      {"wait 0", Kind::kWait, "", 0},
      {"expect PLAINMSG", Kind::kExpect, "PLAINMSG"},
      {"waiting | x", Kind::kSend, "waiting\0x\0\xED"s},
  };
  for (const Case& c : cases) {
    const ScriptLine parsed = ParseScriptLine(c.line);
    EXPECT_EQ(parsed.kind, c.kind) << c.line << ": " << parsed.error;
    EXPECT_EQ(c.kind == Kind::kExpect ? parsed.word : parsed.bytes, c.bytes_or_word) << c.line;
    EXPECT_EQ(parsed.wait.count(), c.wait_ms) << c.line;
  }
}

TEST(ScriptLineTest, RejectsMalformedLines) {
  for (const char* line : {"wait", "wait -1", "wait 10ms", "wait 3600001", "raw", "expect",
                           "saymsg | bad \\q escape", "raw \\x4", "raw \\xZZ", "saymsg | end\\"}) {
    const ScriptLine parsed = ParseScriptLine(line);
    EXPECT_EQ(parsed.kind, Kind::kError) << line;
    EXPECT_FALSE(parsed.error.empty()) << line;
  }
}

TEST(FormatTest, PrintsMessagesAndRawText) {
  EXPECT_EQ(FormatMessage(Decode("MAXINFO\0Parlowen\0"
                                 "500\0"
                                 "300\0"s)),
            "MAXINFO | Parlowen | 500 | 300");
  EXPECT_EQ(FormatMessage(Decode("ALERTMSG\0\0"s)), "ALERTMSG | ");
  EXPECT_EQ(FormatMessage(Decode("saymsg\0hi"s)), "saymsg | hi  (no final separator)");
  EXPECT_EQ(FormatMessage(Decode("PLAYERMSG\0a | b\\c\"\r\n\x01\xFF\0"
                                 "15\0"s)),
            "PLAYERMSG | a \\| b\\\\c\\\"\\r\\n\\x01\\xFF | 15");
  EXPECT_EQ(FormatRaw(" 2 "), "raw: \" 2 \"");
  EXPECT_EQ(FormatRaw("a\0\xED"s), "raw: \"a\\0\\xED\"");
}

// A printed message pasted back as a line sends the same message again.
TEST(FormatTest, PrintedMessagesParseBackToTheSameBytes) {
  for (const std::string& body : {"GLOBALMSG\0hi | there\0"
                                  "15\0"s,
                                  "PLAINMSG\0\0"
                                  "3\0"s,
                                  "PLAYERMSG\0\\ \"q\" \t\xE9\0"
                                  "0\0"s}) {
    const ScriptLine line = ParseScriptLine(FormatMessage(Decode(body)));
    ASSERT_EQ(line.kind, Kind::kSend) << line.error;
    EXPECT_EQ(line.bytes, body + "\xED");
  }
  EXPECT_EQ(Unescape(Escape("\0\x7F\xED\\|\"x"s)), "\0\x7F\xED\\|\"x"s);
}

TEST(CutServerOutputTest, SeparatesUnframedTextFromFrames) {
  struct Case {
    const char* name;
    std::string input;
    bool flush;
    std::vector<OutputPiece> pieces;
    std::string pending;
  };
  const Case cases[] = {
      {"frames only",
       "GLOBALMSG\0a\0"
       "2\0\xED"
       "PLAINMSG\0b\0"
       "3\0\xED"s,
       false,
       {{false,
         "GLOBALMSG\0a\0"
         "2\0"s},
        {false,
         "PLAINMSG\0b\0"
         "3\0"s}},
       ""},
      {"broadcast text in front of a frame",
       "Hello ALL"
       "PLAYERMSG\0x\0"
       "0\0\xED"s,
       false,
       {{true, "Hello ALL"},
        {false,
         "PLAYERMSG\0x\0"
         "0\0"s}},
       ""},
      {"broadcast text between frames, tail waits without flush",
       "ALERTMSG\0a\0\xED"
       "hiGLOBALMSG\0b\0"
       "15\0\xED"
       "tail"s,
       false,
       {{false, "ALERTMSG\0a\0"s},
        {true, "hi"},
        {false,
         "GLOBALMSG\0b\0"
         "15\0"s}},
       "tail"},
      {"flush takes the tail as text",
       "ALERTMSG\0a\0\xED"
       " 2 "s,
       true,
       {{false, "ALERTMSG\0a\0"s}, {true, " 2 "}},
       ""},
      {"text holding byte 237 stays text",
       "caf\xED"
       "au lait"s,
       true,
       {{true, "caf\xED"}, {true, "au lait"}},
       ""},
      {"unknown word is left as a frame",
       "xyzSAYMSG\0a\0\xED"s,
       false,
       {{false, "xyzSAYMSG\0a\0"s}},
       ""},
  };
  for (const Case& c : cases) {
    Decoder decoder;
    decoder.Feed(c.input);
    EXPECT_EQ(CutServerOutput(decoder, c.flush), c.pieces) << c.name;
    EXPECT_EQ(decoder.Pending(), c.pending) << c.name;
  }
}

}  // namespace
}  // namespace parlowen::client
