#include "platform/keydecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Shown(const std::string& bytes) {
  std::string shown;
  for (unsigned char byte : bytes) {
    if (byte == 0x1B) {
      shown += "ESC ";
    } else if (byte > 0x20 && byte < 0x7F) {
      shown += static_cast<char>(byte);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", byte);
      shown += hex;
    }
  }
  return shown;
}

// What a stream of bytes gives: a key as "character/scan" in hex, "-" for a sequence
// of no key. `pause` ends the stream with the input pausing.
std::vector<std::string> DecodeStream(KeyFamily family, const std::string& bytes, bool pause) {
  std::vector<std::string> results;
  KeyDecoder decoder{.Family = family};
  auto record = [&](const DecodeStep& step) {
    if (step.Status == DecodeStatus::NoKey) results.push_back("-");
    if (step.Status != DecodeStatus::Key) return;
    char text[16];
    std::snprintf(text, sizeof text, "%02X/%02X", step.Key.Character, step.Key.ScanCode);
    results.push_back(text);
  };
  bool pending = false;
  for (unsigned char byte : bytes) {
    DecodeStep step = FeedKeyByte(decoder, byte);
    record(step);
    if (!step.ByteTaken) {
      EXPECT_EQ(step.Status, DecodeStatus::NoKey);
      step = FeedKeyByte(decoder, byte);
      EXPECT_TRUE(step.ByteTaken);
      record(step);
    }
    pending = step.Status == DecodeStatus::NeedMore;
  }
  if (pause && pending) record(EndKeyAtPause(decoder));
  return results;
}

struct KeyCase {
  const char* Name;
  std::string Bytes;
  uint8_t Character, ScanCode;
};

// Each key is complete at its last byte, and not before: the reader takes no byte
// past it and waits for none.
void ExpectKeys(KeyFamily family, const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    KeyDecoder decoder{.Family = family};
    for (size_t i = 0; i + 1 < c.Bytes.size(); ++i) {
      ASSERT_EQ(FeedKeyByte(decoder, static_cast<uint8_t>(c.Bytes[i])).Status, DecodeStatus::NeedMore)
          << c.Name << ": " << Shown(c.Bytes) << " at byte " << i;
    }
    DecodeStep step = FeedKeyByte(decoder, static_cast<uint8_t>(c.Bytes.back()));
    ASSERT_EQ(step.Status, DecodeStatus::Key) << c.Name << ": " << Shown(c.Bytes);
    EXPECT_TRUE(step.ByteTaken) << c.Name;
    EXPECT_EQ(step.Key.Character, c.Character) << c.Name << ": " << Shown(c.Bytes);
    EXPECT_EQ(step.Key.ScanCode, c.ScanCode) << c.Name << ": " << Shown(c.Bytes);
    EXPECT_EQ(FeedKeyByte(decoder, 'y').Key.Character, 'y') << c.Name << ": the next key starts afresh";
  }
}

const std::string kEsc = "\x1B";

}  // namespace

// The bytes below are what the terminals sent for real key presses (xdotool under
// Xvfb): xterm 379 with its defaults and with metaSendsEscape, rxvt-unicode 9.30, st 0.9.
TEST(KeyDecoder, XtermAndStForms) {
  ExpectKeys(KeyFamily::Xterm, {
      {"a", "a", 'a', 0},
      {"Enter", "\r", '\r', 0},
      {"Ctrl+C", "\x03", 0x03, 0},
      {"Ctrl+2", std::string(1, '\0'), 0, 0x03},
      {"Backspace", "\x7F", 0x7F, 0},
      {"F1", kEsc + "OP", 0, 0x3B},
      {"F4", kEsc + "OS", 0, 0x3E},
      {"F5", kEsc + "[15~", 0, 0x3F},
      {"F6", kEsc + "[17~", 0, 0x40},
      {"F10", kEsc + "[21~", 0, 0x44},
      {"F11", kEsc + "[23~", 0, 0x85},
      {"F12", kEsc + "[24~", 0, 0x86},
      {"Shift+F1", kEsc + "[1;2P", 0, 0x54},
      {"Shift+F6", kEsc + "[17;2~", 0, 0x59},
      {"Shift+F8", kEsc + "[19;2~", 0, 0x5B},
      {"Shift+F12", kEsc + "[24;2~", 0, 0x88},
      {"Ctrl+F1", kEsc + "[1;5P", 0, 0x5E},
      {"Ctrl+F12", kEsc + "[24;5~", 0, 0x8A},
      {"Ctrl+Shift+F6, Ctrl wins", kEsc + "[17;6~", 0, 0x63},
      {"Alt+F3", kEsc + "[1;3R", 0, 0x6A},
      {"Alt+F7", kEsc + "[18;3~", 0, 0x6E},
      {"Alt+F11", kEsc + "[23;3~", 0, 0x8B},
      {"Ctrl+Alt+F5, Alt wins", kEsc + "[15;7~", 0, 0x6C},
      {"Alt+2, metaSendsEscape", kEsc + "2", 0, 0x79},
      {"Alt+0", kEsc + "0", 0, 0x81},
      {"Alt+J", kEsc + "j", 0, 0x24},
      {"Alt+Shift+J", kEsc + "J", 0, 0x24},
      {"Alt+Q", kEsc + "q", 0, 0x10},
      {"Alt+Z", kEsc + "z", 0, 0x2C},
      {"Alt+Tab", kEsc + "\t", 0, 0xA5},
      {"Home", kEsc + "[H", 0, 0x47},
      {"End", kEsc + "[F", 0, 0x4F},
      {"Home, application mode", kEsc + "OH", 0, 0x47},
      {"Up", kEsc + "[A", 0, 0x48},
      {"Up, application mode", kEsc + "OA", 0, 0x48},
      {"Down", kEsc + "[B", 0, 0x50},
      {"Shift+Right is Right", kEsc + "[1;2C", 0, 0x4D},
      {"Ctrl+Left", kEsc + "[1;5D", 0, 0x73},
      {"Ctrl+Home", kEsc + "[1;5H", 0, 0x77},
      {"Alt+Up", kEsc + "[1;3A", 0, 0x98},
      {"PgUp", kEsc + "[5~", 0, 0x49},
      {"Ctrl+PgUp", kEsc + "[5;5~", 0, 0x84},
      {"Ctrl+PgDn", kEsc + "[6;5~", 0, 0x76},
      {"Ins", kEsc + "[2~", 0, 0x52},
      {"Del", kEsc + "[3~", 0, 0x53},
      {"Shift+Del is Del", kEsc + "[3;2~", 0, 0x53},
      {"Shift+Tab", kEsc + "[Z", 0, 0x0F},
      // The same forms from older xterms and other terminals of the family.
      {"F1, VT220 form", kEsc + "[11~", 0, 0x3B},
      {"Home, VT220 form", kEsc + "[1~", 0, 0x47},
      {"End, VT220 form", kEsc + "[4~", 0, 0x4F},
      {"Alt+F3, modifier alone", kEsc + "O3R", 0, 0x6A},
      {"Shift+F1, modifier alone", kEsc + "O2P", 0, 0x54},
      // terminology's F1 to F4 with modifiers.
      {"Alt+F1, terminology", kEsc + "[O3P", 0, 0x68},
      {"Alt+F3, terminology", kEsc + "[O3R", 0, 0x6A},
      {"Shift+F2, terminology", kEsc + "[O2Q", 0, 0x55},
      {"Ctrl+F4, terminology", kEsc + "[O5S", 0, 0x61},
      {"Ctrl+Alt+F3, terminology, Alt wins", kEsc + "[O7R", 0, 0x6A},
  });
}

TEST(KeyDecoder, RxvtForms) {
  ExpectKeys(KeyFamily::Rxvt, {
      {"F1", kEsc + "[11~", 0, 0x3B},
      {"F3", kEsc + "[13~", 0, 0x3D},
      {"F6", kEsc + "[17~", 0, 0x40},
      {"F11", kEsc + "[23~", 0, 0x85},
      {"F12", kEsc + "[24~", 0, 0x86},
      // Shift+F1 and Shift+F2 send F11's and F12's bytes: the unshifted keys win.
      {"Shift+F3", kEsc + "[25~", 0, 0x56},
      {"Shift+F4", kEsc + "[26~", 0, 0x57},
      {"Shift+F5", kEsc + "[28~", 0, 0x58},
      {"Shift+F6", kEsc + "[29~", 0, 0x59},
      {"Shift+F7", kEsc + "[31~", 0, 0x5A},
      {"Shift+F8", kEsc + "[32~", 0, 0x5B},
      {"Shift+F9", kEsc + "[33~", 0, 0x5C},
      {"Shift+F10", kEsc + "[34~", 0, 0x5D},
      {"Shift+F11", kEsc + "[23$", 0, 0x87},
      {"Shift+F12", kEsc + "[24$", 0, 0x88},
      {"Ctrl+F1", kEsc + "[11^", 0, 0x5E},
      {"Ctrl+F6", kEsc + "[17^", 0, 0x63},
      {"Ctrl+F12", kEsc + "[24^", 0, 0x8A},
      {"Ctrl+Shift+F6, Ctrl wins", kEsc + "[29^", 0, 0x63},
      {"Ctrl+Shift+F11", kEsc + "[23@", 0, 0x89},
      {"Alt+F1", kEsc + kEsc + "[11~", 0, 0x68},
      {"Alt+F3", kEsc + kEsc + "[13~", 0, 0x6A},
      {"Alt+F7", kEsc + kEsc + "[18~", 0, 0x6E},
      {"Alt+F12", kEsc + kEsc + "[24~", 0, 0x8C},
      {"Alt+Shift+F6", kEsc + kEsc + "[29~", 0, 0x6D},
      {"Alt+2", kEsc + "2", 0, 0x79},
      {"Alt+Enter", kEsc + "\r", 0, 0x1C},
      {"Home", kEsc + "[7~", 0, 0x47},
      {"End", kEsc + "[8~", 0, 0x4F},
      {"Shift+Home", kEsc + "[7$", 0, 0x47},
      {"Shift+Del", kEsc + "[3$", 0, 0x53},
      {"Ctrl+Home", kEsc + "[7^", 0, 0x77},
      {"Ctrl+End", kEsc + "[8^", 0, 0x75},
      {"Ctrl+PgUp", kEsc + "[5^", 0, 0x84},
      {"Ctrl+PgDn", kEsc + "[6^", 0, 0x76},
      {"Ctrl+Del", kEsc + "[3^", 0, 0x93},
      {"Ctrl+Shift+Home", kEsc + "[7@", 0, 0x77},
      {"Alt+Home", kEsc + kEsc + "[7~", 0, 0x97},
      {"Up", kEsc + "[A", 0, 0x48},
      {"Shift+Up", kEsc + "[a", 0, 0x48},
      {"Shift+Left", kEsc + "[d", 0, 0x4B},
      {"Ctrl+Up", kEsc + "Oa", 0, 0x8D},
      {"Ctrl+Down", kEsc + "Ob", 0, 0x91},
      {"Ctrl+Right", kEsc + "Oc", 0, 0x74},
      {"Ctrl+Left", kEsc + "Od", 0, 0x73},
      {"Alt+Left", kEsc + kEsc + "[D", 0, 0x9B},
  });
}

// The default keymap of the Linux console; Alt+Fn switches consoles there.
TEST(KeyDecoder, LinuxConsoleForms) {
  ExpectKeys(KeyFamily::Linux, {
      {"F1", kEsc + "[[A", 0, 0x3B},
      {"F3", kEsc + "[[C", 0, 0x3D},
      {"F5", kEsc + "[[E", 0, 0x3F},
      {"F6", kEsc + "[17~", 0, 0x40},
      {"F12", kEsc + "[24~", 0, 0x86},
      {"Shift+F1", kEsc + "[25~", 0, 0x54},
      {"Shift+F2", kEsc + "[26~", 0, 0x55},
      {"Shift+F3", kEsc + "[28~", 0, 0x56},
      {"Shift+F4", kEsc + "[29~", 0, 0x57},
      {"Shift+F5", kEsc + "[31~", 0, 0x58},
      {"Shift+F6", kEsc + "[32~", 0, 0x59},
      {"Shift+F8", kEsc + "[34~", 0, 0x5B},
      {"Alt+2", kEsc + "2", 0, 0x79},
      {"Alt+F3 sent with an Alt prefix", kEsc + kEsc + "[[C", 0, 0x6A},
      {"Home", kEsc + "[1~", 0, 0x47},
      {"End", kEsc + "[4~", 0, 0x4F},
      {"Ins", kEsc + "[2~", 0, 0x52},
      {"PgDn", kEsc + "[6~", 0, 0x51},
      {"Left", kEsc + "[D", 0, 0x4B},
  });
}

// Where the families differ, the same bytes are another key or none.
TEST(KeyDecoder, SameBytesAreTheKeyOfTheFamily) {
  struct Case { std::string Bytes; const char *Xterm, *Rxvt, *Linux; };
  const Case cases[] = {
      // xterm's F13 to F20 are keys the PC lacks.
      {kEsc + "[25~", "-", "00/56", "00/54"},
      {kEsc + "[29~", "-", "00/59", "00/57"},  // rxvt's Shift+F6: Y
      {kEsc + "[32~", "-", "00/5B", "00/59"},  // rxvt's Shift+F8: no answer
      {kEsc + "[34~", "-", "00/5D", "00/5B"},
      {kEsc + "[17^", "-", "00/63", "-"},
      {kEsc + "[23$", "-", "00/87", "-"},
      {kEsc + "[7@", "-", "00/77", "-"},
      {kEsc + "[a", "-", "00/48", "-"},
      {kEsc + "Oa", "-", "00/8D", "-"},
      {kEsc + "[23~", "00/85", "00/85", "00/85"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeStream(KeyFamily::Xterm, c.Bytes, true), std::vector<std::string>{c.Xterm}) << Shown(c.Bytes);
    EXPECT_EQ(DecodeStream(KeyFamily::Rxvt, c.Bytes, true), std::vector<std::string>{c.Rxvt}) << Shown(c.Bytes);
    EXPECT_EQ(DecodeStream(KeyFamily::Linux, c.Bytes, true), std::vector<std::string>{c.Linux}) << Shown(c.Bytes);
  }
}

TEST(KeyDecoder, FamilyFromTheTerminalType) {
  struct Case { const char* Term; KeyFamily Family; };
  const Case cases[] = {
      {nullptr, KeyFamily::Xterm},          {"", KeyFamily::Xterm},
      {"xterm", KeyFamily::Xterm},          {"xterm-256color", KeyFamily::Xterm},
      {"st-256color", KeyFamily::Xterm},    {"screen", KeyFamily::Xterm},
      {"tmux-256color", KeyFamily::Xterm},  {"vt100", KeyFamily::Xterm},
      {"rxvt", KeyFamily::Rxvt},            {"rxvt-unicode", KeyFamily::Rxvt},
      {"rxvt-unicode-256color", KeyFamily::Rxvt},
      {"Eterm", KeyFamily::Rxvt},           {"Eterm-color", KeyFamily::Rxvt},
      {"linux", KeyFamily::Linux},          {"linux-16color", KeyFamily::Linux},
      {"linuxish", KeyFamily::Xterm},       {"xrxvt", KeyFamily::Xterm},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeyFamilyOfTerm(c.Term), c.Family) << (c.Term ? c.Term : "(unset)");
  }
}

// xterm's own Alt sets the eighth bit of the character (here in Latin-1 and in UTF-8);
// that is AltGr's character on some keyboards, so it stays a character.
TEST(KeyDecoder, EighthBitAltStaysACharacter) {
  for (KeyFamily family : {KeyFamily::Xterm, KeyFamily::Rxvt, KeyFamily::Linux}) {
    EXPECT_EQ(DecodeStream(family, "\xB2", false), std::vector<std::string>{"B2/00"});  // Alt+2
    EXPECT_EQ(DecodeStream(family, "\xC2\xB2", false), (std::vector<std::string>{"C2/00", "B2/00"}));
    EXPECT_EQ(DecodeStream(family, "\xF9\xEA\xEE", false),  // Alt+Y, Alt+J, Alt+N
              (std::vector<std::string>{"F9/00", "EA/00", "EE/00"}));
    EXPECT_EQ(DecodeStream(family, "\x9B", false), std::vector<std::string>{"9B/00"});  // Alt+Escape
  }
}

TEST(KeyDecoder, AltIsAnEscapeBeforeAnyKey) {
  struct Case { std::string Bytes; std::vector<std::string> Keys; };
  const Case cases[] = {
      {kEsc + kEsc + "[13~", {"00/6A"}},      // Alt+F3
      {kEsc + kEsc + "OR", {"00/6A"}},        // Alt+F3
      {kEsc + kEsc + "[1;5P", {"00/68"}},     // Alt+Ctrl+F1: Alt wins
      {kEsc + kEsc + "[1;3R", {"00/6A"}},     // Alt twice is Alt
      {kEsc + kEsc + "2", {"00/79"}},         // Alt+Alt+2 is Alt+2
      {kEsc + kEsc, {"00/01"}},               // Alt+Escape (xterm with metaSendsEscape)
      {kEsc + kEsc + "[", {"00/1A"}},         // Alt+[, then nothing
      {kEsc + kEsc + kEsc, {"00/01"}},        // one prefix only: the third ESC ends Alt+Escape
      {kEsc + kEsc + kEsc + "OR", {"00/01", "4F/00", "52/00"}},
      {kEsc + kEsc + "[99~y", {"-", "79/00"}},
      {kEsc + kEsc + "[1\r", {"-", "0D/00"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeStream(KeyFamily::Xterm, c.Bytes, true), c.Keys) << Shown(c.Bytes);
  }
}

TEST(KeyDecoder, PrefixesWaitAndTheInputPauseEndsThem) {
  struct Case { std::string Bytes; const char* AtPause; };
  const Case cases[] = {
      {kEsc, "1B/01"},             // the Escape key
      {kEsc + "[", "00/1A"},       // Alt+[
      {kEsc + "O", "00/18"},       // Alt+O
      {kEsc + "[1", "-"},          // cut off: swallowed
      {kEsc + "[1;5", "-"},
      {kEsc + "[[", "-"},
      {kEsc + "[?", "-"},
      {kEsc + "[O", "-"},
      {kEsc + "[O3", "-"},
  };
  for (const Case& c : cases) {
    for (KeyFamily family : {KeyFamily::Xterm, KeyFamily::Rxvt, KeyFamily::Linux}) {
      EXPECT_TRUE(DecodeStream(family, c.Bytes, false).empty()) << Shown(c.Bytes) << " must wait";
      EXPECT_EQ(DecodeStream(family, c.Bytes, true), std::vector<std::string>{c.AtPause}) << Shown(c.Bytes);
    }
  }
}

// A sequence of no key is dropped up to its own end; the bytes after it are keys.
TEST(KeyDecoder, UnknownSequencesAreSwallowedWhole) {
  struct Case { std::string Bytes; std::vector<std::string> Keys; };
  const Case cases[] = {
      {kEsc + "[99~y", {"-", "79/00"}},
      {kEsc + "[?25hy", {"-", "79/00"}},       // a private form
      {kEsc + "[1;5Xy", {"-", "79/00"}},
      {kEsc + "[1;2;3~y", {"-", "79/00"}},     // a third number
      {kEsc + "[?1;2cn", {"-", "6E/00"}},      // a terminal's answer to a query
      {kEsc + "[[Zy", {"-", "79/00"}},
      {kEsc + "\x80y", {"-", "79/00"}},
      {kEsc + "[1" + kEsc + "[A", {"-", "00/48"}},  // ESC cuts off and begins the next key
      {kEsc + "[1\r", {"-", "0D/00"}},
      {kEsc + "[[" + kEsc + "OP", {"-", "00/3B"}},
      {kEsc + "[0000000001~y", {"-", "79/00"}},  // longer than any key, though it reads as 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeStream(KeyFamily::Xterm, c.Bytes, false), c.Keys) << Shown(c.Bytes);
  }
}

// A sequence that goes on and on is no key, however long; what ends it is swallowed
// with it, so a final byte such as y answers nothing.
TEST(KeyDecoder, EndlessSequenceGivesNoKey) {
  for (char final_byte : {'~', 'y', 'R'}) {
    std::string bytes = kEsc + "[" + std::string(1'000'000, '1') + final_byte + "n";
    EXPECT_EQ(DecodeStream(KeyFamily::Xterm, bytes, false), (std::vector<std::string>{"-", "6E/00"}))
        << final_byte;
  }
  std::string digits = kEsc + "[1;" + std::string(100'000, '3');
  EXPECT_TRUE(DecodeStream(KeyFamily::Rxvt, digits, false).empty());
  EXPECT_EQ(DecodeStream(KeyFamily::Rxvt, digits, true), std::vector<std::string>{"-"});
}
