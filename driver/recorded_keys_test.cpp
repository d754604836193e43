// Every key recorded from real terminals, through the decoder and the confirmation
// loop: the documented answer keys answer, every other key is ignored.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "platform/keydecode.h"

namespace {

struct RecordedKey {
  const char* Name;
  const char* Bytes;
};

// What each key sent, pressed with xdotool under Xvfb: xterm 379 (TERM=xterm) with
// its defaults in the C locale, the keys that differ in a UTF-8 locale and with
// metaSendsEscape; rxvt-unicode 9.30 (TERM=rxvt-unicode-256color); st 0.9
// (TERM=st-256color). Keys that sent nothing (Shift+PgUp scrolls, Shift+Ins pastes,
// st's Ctrl+Shift+Fn) are left out.
const RecordedKey kXterm[] = {
    {"F1", "\x1BOP"}, {"F2", "\x1BOQ"}, {"F3", "\x1BOR"}, {"F4", "\x1BOS"}, {"F5", "\x1B[15~"},
    {"F6", "\x1B[17~"}, {"F7", "\x1B[18~"}, {"F8", "\x1B[19~"}, {"F9", "\x1B[20~"},
    {"F10", "\x1B[21~"}, {"F11", "\x1B[23~"}, {"F12", "\x1B[24~"}, {"shift+F1", "\x1B[1;2P"},
    {"shift+F2", "\x1B[1;2Q"}, {"shift+F3", "\x1B[1;2R"}, {"shift+F4", "\x1B[1;2S"},
    {"shift+F5", "\x1B[15;2~"}, {"shift+F6", "\x1B[17;2~"}, {"shift+F7", "\x1B[18;2~"},
    {"shift+F8", "\x1B[19;2~"}, {"shift+F9", "\x1B[20;2~"}, {"shift+F10", "\x1B[21;2~"},
    {"shift+F11", "\x1B[23;2~"}, {"shift+F12", "\x1B[24;2~"}, {"ctrl+F1", "\x1B[1;5P"},
    {"ctrl+F2", "\x1B[1;5Q"}, {"ctrl+F3", "\x1B[1;5R"}, {"ctrl+F4", "\x1B[1;5S"},
    {"ctrl+F5", "\x1B[15;5~"}, {"ctrl+F6", "\x1B[17;5~"}, {"ctrl+F7", "\x1B[18;5~"},
    {"ctrl+F8", "\x1B[19;5~"}, {"ctrl+F9", "\x1B[20;5~"}, {"ctrl+F10", "\x1B[21;5~"},
    {"ctrl+F11", "\x1B[23;5~"}, {"ctrl+F12", "\x1B[24;5~"}, {"alt+F1", "\x1B[1;3P"},
    {"alt+F2", "\x1B[1;3Q"}, {"alt+F3", "\x1B[1;3R"}, {"alt+F4", "\x1B[1;3S"},
    {"alt+F5", "\x1B[15;3~"}, {"alt+F6", "\x1B[17;3~"}, {"alt+F7", "\x1B[18;3~"},
    {"alt+F8", "\x1B[19;3~"}, {"alt+F9", "\x1B[20;3~"}, {"alt+F10", "\x1B[21;3~"},
    {"alt+F11", "\x1B[23;3~"}, {"alt+F12", "\x1B[24;3~"}, {"ctrl+shift+F1", "\x1B[1;6P"},
    {"ctrl+shift+F2", "\x1B[1;6Q"}, {"ctrl+shift+F3", "\x1B[1;6R"},
    {"ctrl+shift+F4", "\x1B[1;6S"}, {"ctrl+shift+F5", "\x1B[15;6~"},
    {"ctrl+shift+F6", "\x1B[17;6~"}, {"ctrl+shift+F7", "\x1B[18;6~"},
    {"ctrl+shift+F8", "\x1B[19;6~"}, {"ctrl+shift+F9", "\x1B[20;6~"},
    {"ctrl+shift+F10", "\x1B[21;6~"}, {"ctrl+shift+F11", "\x1B[23;6~"},
    {"ctrl+shift+F12", "\x1B[24;6~"}, {"Home", "\x1B[H"}, {"End", "\x1B[F"},
    {"Prior", "\x1B[5~"}, {"Next", "\x1B[6~"}, {"Insert", "\x1B[2~"}, {"Delete", "\x1B[3~"},
    {"Up", "\x1B[A"}, {"Down", "\x1B[B"}, {"Left", "\x1B[D"}, {"Right", "\x1B[C"},
    {"shift+Home", "\x1B[1;2H"}, {"shift+End", "\x1B[1;2F"}, {"shift+Delete", "\x1B[3;2~"},
    {"shift+Up", "\x1B[1;2A"}, {"shift+Down", "\x1B[1;2B"}, {"shift+Left", "\x1B[1;2D"},
    {"shift+Right", "\x1B[1;2C"}, {"ctrl+Home", "\x1B[1;5H"}, {"ctrl+End", "\x1B[1;5F"},
    {"ctrl+Prior", "\x1B[5;5~"}, {"ctrl+Next", "\x1B[6;5~"}, {"ctrl+Insert", "\x1B[2;5~"},
    {"ctrl+Delete", "\x1B[3;5~"}, {"ctrl+Up", "\x1B[1;5A"}, {"ctrl+Down", "\x1B[1;5B"},
    {"ctrl+Left", "\x1B[1;5D"}, {"ctrl+Right", "\x1B[1;5C"}, {"alt+Home", "\x1B[1;3H"},
    {"alt+End", "\x1B[1;3F"}, {"alt+Prior", "\x1B[5;3~"}, {"alt+Next", "\x1B[6;3~"},
    {"alt+Insert", "\x1B[2;3~"}, {"alt+Delete", "\x1B[3;3~"}, {"alt+Up", "\x1B[1;3A"},
    {"alt+Down", "\x1B[1;3B"}, {"alt+Left", "\x1B[1;3D"}, {"alt+Right", "\x1B[1;3C"},
    {"ctrl+shift+Home", "\x1B[1;6H"}, {"ctrl+shift+End", "\x1B[1;6F"},
    {"ctrl+shift+Delete", "\x1B[3;6~"}, {"ctrl+shift+Up", "\x1B[1;6A"},
    {"ctrl+shift+Down", "\x1B[1;6B"}, {"ctrl+shift+Left", "\x1B[1;6D"},
    {"ctrl+shift+Right", "\x1B[1;6C"}, {"alt+1", "\xB1"}, {"alt+2", "\xB2"}, {"alt+3", "\xB3"},
    {"alt+0", "\xB0"}, {"alt+j", "\xEA"}, {"alt+n", "\xEE"}, {"alt+y", "\xF9"},
    {"alt+J", "\xCA"}, {"alt+a", "\xE1"}, {"alt+z", "\xFA"}, {"alt+q", "\xF1"},
    {"alt+Escape", "\x9B"}, {"alt+Tab", "\x89"}, {"shift+Tab", "\x1B[Z"}, {"Escape", "\x1B"},
    {"Return", "\x0D"}, {"y", "y"}, {"j", "j"}, {"n", "n"}, {"KP_Subtract", "-"},
    {"KP_Add", "+"}, {"BackSpace", "\x7F"},
};
const RecordedKey kXtermUtf8Alt[] = {
    {"alt+1", "\xC2\xB1"}, {"alt+2", "\xC2\xB2"}, {"alt+3", "\xC2\xB3"}, {"alt+0", "\xC2\xB0"},
    {"alt+j", "\xC3\xAA"}, {"alt+n", "\xC3\xAE"}, {"alt+y", "\xC3\xB9"}, {"alt+J", "\xC3\x8A"},
    {"alt+a", "\xC3\xA1"}, {"alt+z", "\xC3\xBA"}, {"alt+q", "\xC3\xB1"},
    {"alt+Escape", "\xC2\x9B"}, {"alt+Tab", "\xC2\x89"},
};
const RecordedKey kXtermMetaSendsEscapeAlt[] = {
    {"alt+1", "\x1B" "1"}, {"alt+2", "\x1B" "2"}, {"alt+3", "\x1B" "3"}, {"alt+0", "\x1B" "0"},
    {"alt+j", "\x1Bj"}, {"alt+n", "\x1Bn"}, {"alt+y", "\x1By"}, {"alt+J", "\x1BJ"},
    {"alt+a", "\x1B" "a"}, {"alt+z", "\x1Bz"}, {"alt+q", "\x1Bq"}, {"alt+Escape", "\x1B\x1B"},
    {"alt+Tab", "\x1B\x09"},
};
const RecordedKey kRxvtUnicode[] = {
    {"F1", "\x1B[11~"}, {"F2", "\x1B[12~"}, {"F3", "\x1B[13~"}, {"F4", "\x1B[14~"},
    {"F5", "\x1B[15~"}, {"F6", "\x1B[17~"}, {"F7", "\x1B[18~"}, {"F8", "\x1B[19~"},
    {"F9", "\x1B[20~"}, {"F10", "\x1B[21~"}, {"F11", "\x1B[23~"}, {"F12", "\x1B[24~"},
    {"shift+F1", "\x1B[23~"}, {"shift+F2", "\x1B[24~"}, {"shift+F3", "\x1B[25~"},
    {"shift+F4", "\x1B[26~"}, {"shift+F5", "\x1B[28~"}, {"shift+F6", "\x1B[29~"},
    {"shift+F7", "\x1B[31~"}, {"shift+F8", "\x1B[32~"}, {"shift+F9", "\x1B[33~"},
    {"shift+F10", "\x1B[34~"}, {"shift+F11", "\x1B[23$"}, {"shift+F12", "\x1B[24$"},
    {"ctrl+F1", "\x1B[11^"}, {"ctrl+F2", "\x1B[12^"}, {"ctrl+F3", "\x1B[13^"},
    {"ctrl+F4", "\x1B[14^"}, {"ctrl+F5", "\x1B[15^"}, {"ctrl+F6", "\x1B[17^"},
    {"ctrl+F7", "\x1B[18^"}, {"ctrl+F8", "\x1B[19^"}, {"ctrl+F9", "\x1B[20^"},
    {"ctrl+F10", "\x1B[21^"}, {"ctrl+F11", "\x1B[23^"}, {"ctrl+F12", "\x1B[24^"},
    {"alt+F1", "\x1B\x1B[11~"}, {"alt+F2", "\x1B\x1B[12~"}, {"alt+F3", "\x1B\x1B[13~"},
    {"alt+F4", "\x1B\x1B[14~"}, {"alt+F5", "\x1B\x1B[15~"}, {"alt+F6", "\x1B\x1B[17~"},
    {"alt+F7", "\x1B\x1B[18~"}, {"alt+F8", "\x1B\x1B[19~"}, {"alt+F9", "\x1B\x1B[20~"},
    {"alt+F10", "\x1B\x1B[21~"}, {"alt+F11", "\x1B\x1B[23~"}, {"alt+F12", "\x1B\x1B[24~"},
    {"ctrl+shift+F1", "\x1B[23^"}, {"ctrl+shift+F2", "\x1B[24^"}, {"ctrl+shift+F3", "\x1B[25^"},
    {"ctrl+shift+F4", "\x1B[26^"}, {"ctrl+shift+F5", "\x1B[28^"}, {"ctrl+shift+F6", "\x1B[29^"},
    {"ctrl+shift+F7", "\x1B[31^"}, {"ctrl+shift+F8", "\x1B[32^"}, {"ctrl+shift+F9", "\x1B[33^"},
    {"ctrl+shift+F10", "\x1B[34^"}, {"ctrl+shift+F11", "\x1B[23@"},
    {"ctrl+shift+F12", "\x1B[24@"}, {"Home", "\x1B[7~"}, {"End", "\x1B[8~"},
    {"Prior", "\x1B[5~"}, {"Next", "\x1B[6~"}, {"Insert", "\x1B[2~"}, {"Delete", "\x1B[3~"},
    {"Up", "\x1B[A"}, {"Down", "\x1B[B"}, {"Left", "\x1B[D"}, {"Right", "\x1B[C"},
    {"shift+Home", "\x1B[7$"}, {"shift+End", "\x1B[8$"}, {"shift+Delete", "\x1B[3$"},
    {"shift+Up", "\x1B[a"}, {"shift+Down", "\x1B[b"}, {"shift+Left", "\x1B[d"},
    {"shift+Right", "\x1B[c"}, {"ctrl+Home", "\x1B[7^"}, {"ctrl+End", "\x1B[8^"},
    {"ctrl+Prior", "\x1B[5^"}, {"ctrl+Next", "\x1B[6^"}, {"ctrl+Insert", "\x1B[2^"},
    {"ctrl+Delete", "\x1B[3^"}, {"ctrl+Up", "\x1BOa"}, {"ctrl+Down", "\x1BOb"},
    {"ctrl+Left", "\x1BOd"}, {"ctrl+Right", "\x1BOc"}, {"alt+Home", "\x1B\x1B[7~"},
    {"alt+End", "\x1B\x1B[8~"}, {"alt+Prior", "\x1B\x1B[5~"}, {"alt+Next", "\x1B\x1B[6~"},
    {"alt+Insert", "\x1B\x1B[2~"}, {"alt+Delete", "\x1B\x1B[3~"}, {"alt+Up", "\x1B\x1B[A"},
    {"alt+Down", "\x1B\x1B[B"}, {"alt+Left", "\x1B\x1B[D"}, {"alt+Right", "\x1B\x1B[C"},
    {"ctrl+shift+Home", "\x1B[7@"}, {"ctrl+shift+End", "\x1B[8@"},
    {"ctrl+shift+Prior", "\x1B[5@"}, {"ctrl+shift+Next", "\x1B[6@"},
    {"ctrl+shift+Insert", "\x1B[2@"}, {"ctrl+shift+Delete", "\x1B[3@"},
    {"ctrl+shift+Up", "\x1B[a"}, {"ctrl+shift+Down", "\x1B[b"}, {"ctrl+shift+Left", "\x1B[d"},
    {"ctrl+shift+Right", "\x1B[c"}, {"alt+1", "\x1B" "1"}, {"alt+2", "\x1B" "2"},
    {"alt+3", "\x1B" "3"}, {"alt+0", "\x1B" "0"}, {"alt+j", "\x1Bj"}, {"alt+n", "\x1Bn"},
    {"alt+y", "\x1By"}, {"alt+J", "\x1BJ"}, {"alt+a", "\x1B" "a"}, {"alt+z", "\x1Bz"},
    {"alt+q", "\x1Bq"}, {"alt+Escape", "\x1B\x1B"}, {"alt+Return", "\x1B\x0D"},
    {"alt+Tab", "\x1B\x09"}, {"shift+Tab", "\x1B[Z"}, {"Escape", "\x1B"}, {"Return", "\x0D"},
    {"y", "y"}, {"j", "j"}, {"n", "n"}, {"KP_Subtract", "-"}, {"KP_Add", "+"},
    {"BackSpace", "\x7F"},
};
const RecordedKey kSt[] = {
    {"F1", "\x1BOP"}, {"F2", "\x1BOQ"}, {"F3", "\x1BOR"}, {"F4", "\x1BOS"}, {"F5", "\x1B[15~"},
    {"F6", "\x1B[17~"}, {"F7", "\x1B[18~"}, {"F8", "\x1B[19~"}, {"F9", "\x1B[20~"},
    {"F10", "\x1B[21~"}, {"F11", "\x1B[23~"}, {"F12", "\x1B[24~"}, {"shift+F1", "\x1B[1;2P"},
    {"shift+F2", "\x1B[1;2Q"}, {"shift+F3", "\x1B[1;2R"}, {"shift+F4", "\x1B[1;2S"},
    {"shift+F5", "\x1B[15;2~"}, {"shift+F6", "\x1B[17;2~"}, {"shift+F7", "\x1B[18;2~"},
    {"shift+F8", "\x1B[19;2~"}, {"shift+F9", "\x1B[20;2~"}, {"shift+F10", "\x1B[21;2~"},
    {"shift+F11", "\x1B[23;2~"}, {"shift+F12", "\x1B[24;2~"}, {"ctrl+F1", "\x1B[1;5P"},
    {"ctrl+F2", "\x1B[1;5Q"}, {"ctrl+F3", "\x1B[1;5R"}, {"ctrl+F4", "\x1B[1;5S"},
    {"ctrl+F5", "\x1B[15;5~"}, {"ctrl+F6", "\x1B[17;5~"}, {"ctrl+F7", "\x1B[18;5~"},
    {"ctrl+F8", "\x1B[19;5~"}, {"ctrl+F9", "\x1B[20;5~"}, {"ctrl+F10", "\x1B[21;5~"},
    {"ctrl+F11", "\x1B[23;5~"}, {"ctrl+F12", "\x1B[24;5~"}, {"alt+F1", "\x1B[1;3P"},
    {"alt+F2", "\x1B[1;3Q"}, {"alt+F3", "\x1B[1;3R"}, {"alt+F4", "\x1B[1;3S"},
    {"alt+F5", "\x1B[15;3~"}, {"alt+F6", "\x1B[17;3~"}, {"alt+F7", "\x1B[18;3~"},
    {"alt+F8", "\x1B[19;3~"}, {"alt+F9", "\x1B[20;3~"}, {"alt+F10", "\x1B[21;3~"},
    {"alt+F11", "\x1B[23;3~"}, {"alt+F12", "\x1B[24;3~"}, {"Home", "\x1B[H"},
    {"End", "\x1B[4~"}, {"Prior", "\x1B[5~"}, {"Next", "\x1B[6~"}, {"Insert", "\x1B[4h"},
    {"Delete", "\x1B[P"}, {"Up", "\x1B[A"}, {"Down", "\x1B[B"}, {"Left", "\x1B[D"},
    {"Right", "\x1B[C"}, {"shift+Home", "\x1B[2J"}, {"shift+End", "\x1B[K"},
    {"shift+Prior", "\x1B[5;2~"}, {"shift+Next", "\x1B[6;2~"}, {"shift+Delete", "\x1B[2K"},
    {"shift+Up", "\x1B[1;2A"}, {"shift+Down", "\x1B[1;2B"}, {"shift+Left", "\x1B[1;2D"},
    {"shift+Right", "\x1B[1;2C"}, {"ctrl+Home", "\x1B[H"}, {"ctrl+End", "\x1B[J"},
    {"ctrl+Prior", "\x1B[5;5~"}, {"ctrl+Next", "\x1B[6;5~"}, {"ctrl+Insert", "\x1B[L"},
    {"ctrl+Delete", "\x1B[M"}, {"ctrl+Up", "\x1B[1;5A"}, {"ctrl+Down", "\x1B[1;5B"},
    {"ctrl+Left", "\x1B[1;5D"}, {"ctrl+Right", "\x1B[1;5C"}, {"alt+Home", "\x1B[H"},
    {"alt+End", "\x1B[4~"}, {"alt+Prior", "\x1B[5~"}, {"alt+Next", "\x1B[6~"},
    {"alt+Insert", "\x1B[4h"}, {"alt+Delete", "\x1B[P"}, {"alt+Up", "\x1B[1;3A"},
    {"alt+Down", "\x1B[1;3B"}, {"alt+Left", "\x1B[1;3D"}, {"alt+Right", "\x1B[1;3C"},
    {"ctrl+shift+End", "\x1B[4~"}, {"ctrl+shift+Insert", "\x1B[4h"},
    {"ctrl+shift+Delete", "\x1B[P"}, {"ctrl+shift+Up", "\x1B[1;6A"},
    {"ctrl+shift+Down", "\x1B[1;6B"}, {"ctrl+shift+Left", "\x1B[1;6D"},
    {"ctrl+shift+Right", "\x1B[1;6C"}, {"alt+1", "\x1B" "1"}, {"alt+2", "\x1B" "2"},
    {"alt+3", "\x1B" "3"}, {"alt+0", "\x1B" "0"}, {"alt+j", "\x1Bj"}, {"alt+n", "\x1Bn"},
    {"alt+y", "\x1By"}, {"alt+J", "\x1BJ"}, {"alt+a", "\x1B" "a"}, {"alt+z", "\x1Bz"},
    {"alt+q", "\x1Bq"}, {"alt+Escape", "\x1B\x1B"}, {"alt+Return", "\x1B\x0D"},
    {"alt+Tab", "\x1B\x09"}, {"shift+Tab", "\x1B[Z"}, {"Escape", "\x1B"}, {"Return", "\x0D"},
    {"y", "y"}, {"j", "j"}, {"n", "n"}, {"KP_Subtract", "-"}, {"KP_Add", "+"},
    {"BackSpace", "\x7F"},
};
// The keys that differ from the tables above, as reported from real key presses in
// terminology (TERM=xterm-256color), Eterm (TERM=Eterm) and mlterm (TERM=xterm):
// terminology's Alt+F1 to F4, Eterm's Shift+Fn as rxvt's, mlterm's Alt with the
// eighth bit set as xterm's default.
const RecordedKey kTerminology[] = {
    {"alt+F1", "\x1B[O3P"}, {"alt+F3", "\x1B[O3R"}, {"alt+F7", "\x1B[18;3~"},
    {"shift+F6", "\x1B[17;2~"}, {"alt+2", "\x1B" "2"}, {"y", "y"}, {"j", "j"}, {"n", "n"},
};
const RecordedKey kEterm[] = {
    {"shift+F6", "\x1B[29~"}, {"shift+F8", "\x1B[32~"}, {"F3", "\x1B[13~"},
    {"alt+F3", "\x1B\x1B[13~"}, {"alt+F7", "\x1B\x1B[18~"}, {"alt+2", "\x1B" "2"},
    {"y", "y"}, {"j", "j"}, {"n", "n"},
};
const RecordedKey kMlterm[] = {
    {"alt+2", "\xB2"}, {"alt+2, UTF-8", "\xC2\xB2"}, {"alt+y", "\xF9"}, {"y", "y"},
};

// The answer that the confirmation loop takes from the key's bytes, or 0 when it goes
// on waiting.
char AnswerOf(KeyFamily family, std::string_view bytes) {
  std::vector<KeyPair> keys;
  KeyDecoder decoder{.Family = family};
  bool pending = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    DecodeStep step = FeedKeyByte(decoder, static_cast<uint8_t>(bytes[i]));
    if (!step.ByteTaken) --i;
    if (step.Status == DecodeStatus::Key) keys.push_back(step.Key);
    pending = step.Status == DecodeStatus::NeedMore;
  }
  if (pending) {
    DecodeStep step = EndKeyAtPause(decoder);
    if (step.Status == DecodeStatus::Key) keys.push_back(step.Key);
  }
  size_t next = 0;
  bool waits_on = false;
  char answer = ReadConfirmationKey([&] {
    if (next < keys.size()) return keys[next++];
    waits_on = true;
    return KeyPair{'n', 0};
  });
  return waits_on ? 0 : answer;
}

template <size_t N>
void ExpectAnswers(KeyFamily family, const RecordedKey (&keys)[N], const std::map<std::string, char>& answers,
                   const char* terminal) {
  for (const RecordedKey& key : keys) {
    auto found = answers.find(key.Name);
    char expected = found == answers.end() ? 0 : found->second;
    EXPECT_EQ(AnswerOf(family, key.Bytes), expected) << terminal << ": " << key.Name;
  }
}

const std::map<std::string, char> kLetters = {{"y", 'Y'}, {"j", 'J'}, {"n", 'N'}};

std::map<std::string, char> WithLetters(std::map<std::string, char> answers) {
  answers.insert(kLetters.begin(), kLetters.end());
  return answers;
}

}  // namespace

TEST(RecordedKeys, XtermAnswersShiftF6AltF3AltF7AndAlt2OnlyWithMetaSendsEscape) {
  ExpectAnswers(KeyFamily::Xterm, kXterm,
                WithLetters({{"shift+F6", 'Y'}, {"alt+F3", 'J'}, {"alt+F7", 'N'}}), "xterm");
  // Alt+2 is the character 0xB2 ("²"), in UTF-8 C2 B2: a character, no answer.
  ExpectAnswers(KeyFamily::Xterm, kXtermUtf8Alt, {}, "xterm, UTF-8");
  ExpectAnswers(KeyFamily::Xterm, kXtermMetaSendsEscapeAlt, {{"alt+2", 'Y'}}, "xterm, metaSendsEscape");
}

TEST(RecordedKeys, RxvtUnicodeAnswersItsOwnShiftF6AndAltKeys) {
  ExpectAnswers(KeyFamily::Rxvt, kRxvtUnicode,
                WithLetters({{"shift+F6", 'Y'}, {"alt+2", 'Y'}, {"alt+F3", 'J'}, {"alt+F7", 'N'}}),
                "rxvt-unicode");
}

TEST(RecordedKeys, StAnswersAsXterm) {
  ExpectAnswers(KeyFamily::Xterm, kSt,
                WithLetters({{"shift+F6", 'Y'}, {"alt+2", 'Y'}, {"alt+F3", 'J'}, {"alt+F7", 'N'}}), "st");
}

// rxvt-unicode with TERM set to an xterm type (a common set-up) is read as xterm: its
// Shift+Fn are keys xterm's numbering lacks, so Shift+F6 does not answer and no other
// key answers in its place; the Alt keys still do.
TEST(RecordedKeys, RxvtUnicodeReadAsXtermAnswersNothingWrong) {
  ExpectAnswers(KeyFamily::Xterm, kRxvtUnicode,
                WithLetters({{"alt+2", 'Y'}, {"alt+F3", 'J'}, {"alt+F7", 'N'}}), "rxvt-unicode as xterm");
}

TEST(RecordedKeys, TerminologyEtermAndMltermAnswerAsTheirFamilies) {
  ExpectAnswers(KeyFamilyOfTerm("xterm-256color"), kTerminology,
                WithLetters({{"shift+F6", 'Y'}, {"alt+2", 'Y'}, {"alt+F3", 'J'}, {"alt+F7", 'N'}}),
                "terminology");
  ExpectAnswers(KeyFamilyOfTerm("Eterm"), kEterm,
                WithLetters({{"shift+F6", 'Y'}, {"alt+2", 'Y'}, {"alt+F3", 'J'}, {"alt+F7", 'N'}}), "Eterm");
  // As xterm's default Alt: a character, no answer.
  ExpectAnswers(KeyFamilyOfTerm("xterm"), kMlterm, WithLetters({}), "mlterm");
}
