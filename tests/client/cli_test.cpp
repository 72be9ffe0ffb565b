/*
 * Checks the text side of the client in both directions. Typed lines go through ParseScriptLine,
 * which yields the bytes to send or a login, wait, expectation or error; server output goes
 * through CutServerOutput, which splits it into frames and loose text, and through the Format
 * functions, which make it printable. The two meet in the escape rules: a message printed in the
 * field form can be typed back after "raw". Most tests are tables of input and exact expected
 * output, so a change of wording or spacing shows up here.
 */
#include "client/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlowen::client {
namespace {

using namespace std::string_literals;
using Kind = ScriptLine::Kind;

TEST(ScriptLineTest, ParsesEachKindOfLine) {
  // One column serves two members: the expected word for an expect line, the expected bytes for
  // the rest. wait_ms defaults to 0, so rows without a wait also check that none is set.
  struct Case {
    std::string line;
    Kind kind;
    std::string bytes_or_word;
    int wait_ms = 0;
  };
  // On the wire a zero byte ends each field and \xED ends the message. "raw" splits at a bar with
  // a space on both sides, so "a|b" stays one field and "\|" gives a literal bar; "bytes" adds no
  // separators or end at all. The s suffix keeps the zero bytes in the literals, and "rank" splits
  // its literal because \0 followed by 3 would be read as the single octal escape \03.
  const Case cases[] = {
      {"", Kind::kSkip, ""},
      {"   ", Kind::kSkip, ""},
      {"# say hi", Kind::kSkip, ""},
      {"  # indented comment", Kind::kSkip, ""},
      {"help", Kind::kHelp, ""},
      {"HELP\r", Kind::kHelp, ""},
      {"quit", Kind::kQuit, ""},
      {"status", Kind::kStatus, ""},
      {"raw saymsg | hello there", Kind::kSend, "saymsg\0hello there\0\xED"s},
      {"raw bandestroy", Kind::kSend, "bandestroy\0\xED"s},
      {"raw bandestroy\r", Kind::kSend, "bandestroy\0\xED"s},
      {"raw playermsg |  | text", Kind::kSend, "playermsg\0\0text\0\xED"s},
      {"raw saymsg | a|b | c \\| d", Kind::kSend, "saymsg\0a|b\0c | d\0\xED"s},
      {"raw saymsg | \\xE9t\\\\\\t", Kind::kSend, "saymsg\0\xE9t\\\t\0\xED"s},
      {"raw saymsg | trailing ", Kind::kSend, "saymsg\0trailing \0\xED"s},
      {"bytes top", Kind::kSend, "top"},
      {"bytes saymsg\\0hi\\xED", Kind::kSend, "saymsg\0hi\xED"s},
      {"bytes  two spaces", Kind::kSend, " two spaces"},
      {"wait 250", Kind::kWait, "", 250},
      {"wait 0", Kind::kWait, "", 0},
      {"expect PLAINMSG", Kind::kExpect, "PLAINMSG"},
      {"expect closed", Kind::kExpect, "closed"},
      // The commands of a game client, each with the message it sends.
      {"say hello there", Kind::kSend, "saymsg\0hello there\0\xED"s},
      {"say", Kind::kSend, "saymsg\0\0\xED"s},
      {"emote  waves", Kind::kSend, "emotemsg\0 waves\0\xED"s},
      {"broadcast \"as typed\"", Kind::kSend, "broadcastmsg\0\"as typed\"\0\xED"s},
      {"global C:\\dir", Kind::kSend, "globalmsg\0C:\\dir\0\xED"s},
      {"admin x", Kind::kSend, "adminmsg\0x\0\xED"s},
      {"tell Bob hi there", Kind::kSend, "playermsg\0Bob\0hi there\0\xED"s},
      {"tell \"Ann Lee\" hi", Kind::kSend, "playermsg\0Ann Lee\0hi\0\xED"s},
      {"tell Bob", Kind::kSend, "playermsg\0Bob\0\0\xED"s},
      {"makeguild Ann The Knights", Kind::kSend, "makeguild\0Ann\0The Knights\0\xED"s},
      {"trainee Bob", Kind::kSend, "guildtrainee\0Bob\0\xED"s},
      {"member Bob", Kind::kSend, "guildmember\0Bob\0\xED"s},
      {"rank Bob 3", Kind::kSend,
       "guildchangeaccess\0Bob\0"
       "3\0\xED"s},
      {"disown Bob", Kind::kSend, "guilddisown\0Bob\0\xED"s},
      {"leaveguild", Kind::kSend, "guildleave\0\xED"s},
      {"friend Bob Smith", Kind::kSend, "friendsrcool\0Bob Smith\0\xED"s},
      {"games", Kind::kSend, "gameslist\0\xED"s},
      {"stats \"Bob\"", Kind::kSend, "playerstatspacket\0Bob\0\xED"s},
      {"newroom", Kind::kSend, "requestnewroom\0\xED"s},
      {"kick Bob", Kind::kSend, "kickplayer\0Bob\0\xED"s},
      {"kick \"\"", Kind::kSend, "kickplayer\0\0\xED"s},
      {"ban Bob", Kind::kSend, "banplayer\0Bob\0\xED"s},
      {"bans", Kind::kSend, "banlist\0\xED"s},
      {"bandestroy", Kind::kSend, "bandestroy\0\xED"s},
  };
  for (const Case& c : cases) {
    const ScriptLine parsed = ParseScriptLine(c.line);
    EXPECT_EQ(parsed.kind, c.kind) << c.line << ": " << parsed.error;
    // Skip, help, quit, status and wait rows expect "", so a line that is not to be sent must
    // leave bytes empty.
    EXPECT_EQ(c.kind == Kind::kExpect ? parsed.word : parsed.bytes, c.bytes_or_word) << c.line;
    EXPECT_EQ(parsed.wait.count(), c.wait_ms) << c.line;
  }
}

// A login, a create and a delete carry the name and the password; the session adds the version
// and the codes.
TEST(ScriptLineTest, LoginAndWhenTheServerTakesEachMessage) {
  // The command word is matched without regard to case. A name with a space needs quotes here
  // because another field follows; the password is the rest of the line and needs none.
  const ScriptLine login = ParseScriptLine("Login \"Ann Lee\" my secret");
  EXPECT_EQ(login.kind, Kind::kLogin);
  EXPECT_EQ(login.word, "logination");
  EXPECT_EQ(login.name, "Ann Lee");
  EXPECT_EQ(login.password, "my secret");
  EXPECT_EQ(login.when, ScriptLine::When::kBeforeLogin);
  struct Case {
    const char* line;
    const char* word;
    const char* name;
    const char* password;
  };
  for (const Case& c :
       {Case{"CREATE \"Ann Lee\" my pass ", "newfaccountied", "Ann Lee", "my pass "},
        Case{"delete \"a\\\"b\\\\\" x", "delimaccounted", "a\"b\\", "x"}}) {
    const ScriptLine line = ParseScriptLine(c.line);
    EXPECT_EQ(line.kind, Kind::kLogin) << c.line;
    EXPECT_EQ(line.word, c.word);
    EXPECT_EQ(line.name, c.name);
    EXPECT_EQ(line.password, c.password);
  }
  EXPECT_EQ(ParseScriptLine("create a b").when, ScriptLine::When::kBeforeLogin);
  EXPECT_EQ(ParseScriptLine("say hi").when, ScriptLine::When::kInPlay);
  EXPECT_EQ(ParseScriptLine("bandestroy").when, ScriptLine::When::kInPlay);
  // The same message typed as "say hi" is tied to play; "raw" can carry any word, so no time is
  // set for it.
  EXPECT_EQ(ParseScriptLine("raw saymsg | hi").when, ScriptLine::When::kAny);
}

TEST(ScriptLineTest, RejectsMalformedLines) {
  // The rows sit next to accepted forms. "wait 0" is allowed, but 3600001 is one millisecond over
  // an hour and is refused. "kick" and "kick " lack a name, while the quoted empty name in the
  // table above is a deliberate empty field. Text after a closing quote is refused, and so are
  // extra words after a command without fields, such as "games now".
  for (const char* line : {"wait",
                           "wait -1",
                           "wait 10ms",
                           "wait 3600001",
                           "raw",
                           "expect",
                           "bytes",
                           "raw saymsg | bad \\q escape",
                           "bytes \\x4",
                           "bytes \\xZZ",
                           "raw saymsg | end\\",
                           "create",
                           "create Ann",
                           "create Ann ",
                           "login Ann",
                           "tell",
                           "kick",
                           "kick ",
                           "kick \"Bob",
                           "kick \"Bob\" x",
                           "rank Bob",
                           "games now",
                           "status now",
                           "help me",
                           "quit now"}) {
    const ScriptLine parsed = ParseScriptLine(line);
    EXPECT_EQ(parsed.kind, Kind::kError) << line;
    EXPECT_FALSE(parsed.error.empty()) << line;
  }
  EXPECT_EQ(ParseScriptLine("create Ann").error, "usage: create NAME PASS");
  EXPECT_EQ(ParseScriptLine("leaveguild now").error, "usage: leaveguild");
}

// A typo, or a message word typed as a command, is not sent.
TEST(ScriptLineTest, UnknownCommandsAreRefused) {
  // "saymsg | hi" is a real message word but needs "raw" in front. The last row holds an escape
  // sequence that would clear a terminal, so the error text must not repeat its first byte
  // unchanged.
  for (const char* line : {"sya hello", "saymsg | hi", "logination", "kik Bob", "x\x1b[2J"}) {
    const ScriptLine parsed = ParseScriptLine(line);
    EXPECT_EQ(parsed.kind, Kind::kError) << line;
    // Even a caller that overlooked the kind would have nothing to send.
    EXPECT_TRUE(parsed.bytes.empty()) << line;
    EXPECT_NE(parsed.error.find("unknown command"), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\x1b'), std::string::npos) << "printed as it came";
  }
  EXPECT_EQ(ParseScriptLine("sya hello").error,
            "unknown command sya (not sent; type help for the commands)");
}

// Every command is listed by help with its fields.
TEST(ScriptLineTest, HelpListsEveryCommandWithItsFields) {
  // The result is copied into a string so that the loop can search it.
  const std::string help(CommandHelp());
  for (const char* entry : {"create NAME PASS",
                            "delete NAME PASS",
                            "login NAME PASS",
                            "say TEXT",
                            "emote TEXT",
                            "broadcast TEXT",
                            "global TEXT",
                            "admin TEXT",
                            "tell NAME TEXT",
                            "makeguild NAME GUILD",
                            "trainee NAME",
                            "member NAME",
                            "rank NAME RANK",
                            "disown NAME",
                            "leaveguild",
                            "friend NAME",
                            "games",
                            "stats NAME",
                            "newroom",
                            "kick NAME",
                            "ban NAME",
                            "bans",
                            "bandestroy",
                            "status",
                            "raw WORD | FIELD",
                            "bytes BYTES",
                            "wait MS",
                            "expect WORD",
                            "help",
                            "quit"}) {
    // The two spaces in front and the one behind pin the entry to the start of a help line's text;
    // "help" or "say" in the middle of a sentence, after a single space, does not count.
    EXPECT_NE(help.find("  " + std::string(entry) + " "), std::string::npos) << entry;
  }
}

TEST(FormatTest, PrintsMessagesAndRawText) {
  // Decode gets the body without its \xED end. Numbers start a new literal because \0 followed by
  // a digit would merge into one octal escape.
  EXPECT_EQ(FormatMessage(wire::Decode("MAXINFO\0Parlowen\0"
                                       "500\0"
                                       "300\0"s)),
            "MAXINFO | Parlowen | 500 | 300");
  // One empty field still prints its bar, which tells it apart from a message with no field.
  EXPECT_EQ(FormatMessage(wire::Decode("ALERTMSG\0\0"s)), "ALERTMSG | ");
  // A last field without its zero byte is decoded all the same, and the note keeps the difference
  // visible.
  EXPECT_EQ(FormatMessage(wire::Decode("saymsg\0hi"s)), "saymsg | hi  (no final separator)");
  EXPECT_EQ(FormatMessage(wire::Decode("PLAYERMSG\0a | b\\c\"\r\n\x01\xFF\0"
                                       "15\0"s)),
            "PLAYERMSG | a \\| b\\\\c\\\"\\r\\n\\x01\\xFF | 15");
  // The quotes make spaces at either end of loose text visible.
  EXPECT_EQ(FormatRaw(" 2 "), "raw: \" 2 \"");
  EXPECT_EQ(FormatRaw("a\0\xED"s), "raw: \"a\\0\\xED\"");
}

TEST(FormatTest, PrintsTheServersMessagesReadably) {
  // A message whose fields fit the shape known for its word gets the bracket form. For chat texts
  // the number in the brackets is the last field and may be absent; for GAMESLIST it is the first,
  // and the names follow. A message that does not fit falls back to the field form, as GLOBALMSG
  // with three fields does, or PLAINMSG without its final separator, so nothing received is
  // hidden.
  const std::pair<std::string, std::string> cases[] = {
      {"GLOBALMSG\0Zed: hello\0"
       "15\0"s,
       "[GLOBALMSG 15] Zed: hello"},
      {"GLOBALMSG\0The server is down, please try to reconnect later.\0"s,
       "[GLOBALMSG] The server is down, please try to reconnect later."},
      {"ADMINMSG\0(admin Zed) hi\0"
       "11\0"s,
       "[ADMINMSG 11] (admin Zed) hi"},
      {"PLAYERMSG\0Bob tells you, 'hi'\0"
       "15\0"s,
       "[PLAYERMSG 15] Bob tells you, 'hi'"},
      {"PLAINMSG\0Incorrect password.\0"
       "3\0"s,
       "[PLAINMSG 3] Incorrect password."},
      {"ALERTMSG\0Script Kiddy Alert!\0"s, "[ALERTMSG] Script Kiddy Alert!"},
      {"MAXINFO\0Parlowen\0"
       "500\0"
       "300\0"s,
       "[MAXINFO] logged in to Parlowen (at most 500 players, 300 rooms)"},
      {"GAMESLIST\0"
       "2\0Chess\0Checkers\0"s,
       "[GAMESLIST 2] Chess, Checkers"},
      {"GAMESLIST\0"
       "0\0"s,
       "[GAMESLIST 0]"},
      {"PLAYERSTATSPACKET\0bob\0"
       "12\0Here\0Robert\0w\0e@x\0"
       "7\0"
       "01/05/2024\0Hi\0K\0"
       "4\0"
       "3\0"s,
       "[PLAYERSTATSPACKET] bob: Points=12, Location=Here, RealName=Robert, Website=w, "
       "Email=e@x, Avatar=7, Registered=01/05/2024, Message=Hi, Guild=K, GuildAccess=4, "
       "Access=3"},
      // Control bytes of the server's texts never reach the terminal as they are.
      {"PLAYERMSG\0a\x1b[2Jb\r\n\xE9\0"
       "15\0"s,
       "[PLAYERMSG 15] a\\x1B[2Jb\\r\\n\\xE9"},
      // Anything else in the field form.
      {"PLAYERDATA\0"
       "3\0Bob\0"s,
       "PLAYERDATA | 3 | Bob"},
      {"GLOBALMSG\0a\0b\0c\0"s, "GLOBALMSG | a | b | c"},
      {"PLAINMSG\0x\0"
       "1"s,
       "PLAINMSG | x | 1  (no final separator)"},
  };
  for (const auto& [body, line] : cases) {
    // The flag false marks a frame and true loose text. The label is escaped because the bodies
    // hold zero bytes.
    EXPECT_EQ(FormatPiece({false, body}), line) << Escape(body);
  }
  EXPECT_EQ(FormatPiece({true, "Hello all\x07"}), "[TEXT] Hello all\\x07");
}

// A printed message pasted back as a line sends the same message again.
TEST(FormatTest, PrintedMessagesParseBackToTheSameBytes) {
  // Each body holds something that would break the line if printed plainly. "hi | there" would
  // become two fields, so it is printed as "hi \| there", and "raw" turns it back into one. The
  // empty field of PLAINMSG prints as two bars with two spaces between them and must come back
  // empty.
  for (const std::string& body : {"GLOBALMSG\0hi | there\0"
                                  "15\0"s,
                                  "PLAINMSG\0\0"
                                  "3\0"s,
                                  "PLAYERMSG\0\\ \"q\" \t\xE9\0"
                                  "0\0"s}) {
    const ScriptLine line = ParseScriptLine("raw " + FormatMessage(wire::Decode(body)));
    ASSERT_EQ(line.kind, Kind::kSend) << line.error;
    // "raw" adds the message end, which the body given to Decode did not have.
    EXPECT_EQ(line.bytes, body + "\xED");
  }
  EXPECT_EQ(Unescape(Escape("\0\x7F\xED\\|\"x"s)), "\0\x7F\xED\\|\"x"s);
}

TEST(CutServerOutputTest, SeparatesUnframedTextFromFrames) {
  // pending is what must still be in the decoder afterwards, so that a later read can complete it.
  struct Case {
    const char* name;
    std::string input;
    bool flush;
    std::vector<OutputPiece> pieces;
    std::string pending;
  };
  // Loose text has no end mark; it is told from a frame by a known word that begins inside the
  // bytes. "Hello ALLPLAYERMSG" is cut before PLAYERMSG, while "xyzSAYMSG" holds no word known
  // here and stays whole. Frames lose their \xED, but "caf\xED" keeps it, since there it is part
  // of the text. Without flush a tail stays in the decoder, as it may be the start of the next
  // frame. "au lait" has its own literal because \xEDa would be read as one longer escape.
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
    // A new decoder for each case keeps one tail from running into the next input.
    wire::Decoder decoder;
    decoder.Feed(c.input);
    EXPECT_EQ(CutServerOutput(decoder, c.flush), c.pieces) << c.name;
    EXPECT_EQ(decoder.Pending(), c.pending) << c.name;
  }
}

}  // namespace
}  // namespace parlowen::client
