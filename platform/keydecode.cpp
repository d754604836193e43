#include "platform/keydecode.h"

#include <array>
#include <optional>
#include <string_view>

namespace {

constexpr uint8_t kEscape = 0x1B;

// Parameter bytes of the longest key ("24;16", F12 with every modifier) and some room.
constexpr uint8_t kLongestParameters = 8;

enum Modifier : unsigned { kShift = 1, kAlt = 2, kCtrl = 4 };

DecodeStep Key(uint8_t character, uint8_t scan_code) {
  return {DecodeStatus::Key, true, {character, scan_code}};
}
DecodeStep Extended(uint8_t scan_code) { return Key(0, scan_code); }
DecodeStep NoKey(bool byte_taken = true) { return {DecodeStatus::NoKey, byte_taken, {0, 0}}; }
DecodeStep NeedMore() { return {DecodeStatus::NeedMore, true, {0, 0}}; }

// Scan code of function key F1..F12 with the given modifiers; Alt wins over Ctrl,
// Ctrl over Shift, as on the PC keyboard.
uint8_t FunctionKeyScan(unsigned number, unsigned modifiers) {
  if (number <= 10) {
    uint8_t offset = static_cast<uint8_t>(number - 1);
    if (modifiers & kAlt) return static_cast<uint8_t>(0x68 + offset);
    if (modifiers & kCtrl) return static_cast<uint8_t>(0x5E + offset);
    if (modifiers & kShift) return static_cast<uint8_t>(0x54 + offset);
    return static_cast<uint8_t>(0x3B + offset);
  }
  uint8_t offset = static_cast<uint8_t>(number - 11);
  if (modifiers & kAlt) return static_cast<uint8_t>(0x8B + offset);
  if (modifiers & kCtrl) return static_cast<uint8_t>(0x89 + offset);
  if (modifiers & kShift) return static_cast<uint8_t>(0x87 + offset);
  return static_cast<uint8_t>(0x85 + offset);
}

enum class EditKey { Home, Up, PageUp, Left, Right, End, Down, PageDown, Insert, Delete };

// Scan codes of the cursor and editing keys: plain (also with Shift), Ctrl, Alt.
uint8_t EditKeyScan(EditKey key, unsigned modifiers) {
  struct Codes { uint8_t Plain, Ctrl, Alt; };
  constexpr std::array<Codes, 10> kCodes = {{
      {0x47, 0x77, 0x97}, {0x48, 0x8D, 0x98}, {0x49, 0x84, 0x99}, {0x4B, 0x73, 0x9B},
      {0x4D, 0x74, 0x9D}, {0x4F, 0x75, 0x9F}, {0x50, 0x91, 0xA0}, {0x51, 0x76, 0xA1},
      {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
  }};
  const Codes& codes = kCodes[static_cast<size_t>(key)];
  if (modifiers & kAlt) return codes.Alt;
  if (modifiers & kCtrl) return codes.Ctrl;
  return codes.Plain;
}

// Scan code for Alt together with the key that sends `byte`, if the PC has one.
std::optional<uint8_t> AltKeyScan(uint8_t byte) {
  constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  constexpr uint8_t kRowStarts[] = {0x10, 0x1E, 0x2C};
  uint8_t lower = (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte + 0x20) : byte;
  for (size_t row = 0; row < 3; ++row) {
    size_t column = kRows[row].find(static_cast<char>(lower));
    if (column != std::string_view::npos) return static_cast<uint8_t>(kRowStarts[row] + column);
  }
  if (byte >= '1' && byte <= '9') return static_cast<uint8_t>(0x78 + (byte - '1'));
  switch (byte) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '[': return 0x1A;
    case ']': return 0x1B;
    case ';': return 0x27;
    case '\'': return 0x28;
    case '`': return 0x29;
    case '\\': return 0x2B;
    case ',': return 0x33;
    case '.': return 0x34;
    case '/': return 0x35;
    case 0x7F:
    case 0x08: return 0x0E;  // Backspace
    case 0x0D:
    case 0x0A: return 0x1C;  // Enter
    case 0x09: return 0xA5;  // Tab
    case kEscape: return 0x01;
    default: return std::nullopt;
  }
}

// The keys that the terminals send as ESC [ n ~ (and with rxvt's other final bytes),
// by their number n.
std::optional<uint8_t> NumberedKeyScan(KeyFamily family, unsigned number, unsigned modifiers) {
  switch (number) {
    case 1: case 7: return EditKeyScan(EditKey::Home, modifiers);
    case 2: return EditKeyScan(EditKey::Insert, modifiers);
    case 3: return EditKeyScan(EditKey::Delete, modifiers);
    case 4: case 8: return EditKeyScan(EditKey::End, modifiers);
    case 5: return EditKeyScan(EditKey::PageUp, modifiers);
    case 6: return EditKeyScan(EditKey::PageDown, modifiers);
    case 11: case 12: case 13: case 14: case 15: return FunctionKeyScan(number - 10, modifiers);
    case 17: case 18: case 19: case 20: case 21: return FunctionKeyScan(number - 11, modifiers);
    // F11 and F12; rxvt sends Shift+F1 and Shift+F2 the same way, and the unshifted
    // key wins.
    case 23: case 24: return FunctionKeyScan(number - 12, modifiers);
    default: break;
  }
  // The terminal's F13 to F20: Shift+F1 to Shift+F8 on the Linux console, Shift+F3 to
  // Shift+F10 in rxvt, keys the PC lacks elsewhere (xterm's own F13 to F20).
  constexpr unsigned kHigherKeys[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (unsigned index = 0; index < std::size(kHigherKeys); ++index) {
    if (kHigherKeys[index] != number) continue;
    if (family == KeyFamily::Linux) return FunctionKeyScan(index + 1, modifiers | kShift);
    if (family == KeyFamily::Rxvt) return FunctionKeyScan(index + 3, modifiers | kShift);
    return std::nullopt;
  }
  return std::nullopt;
}

// The key of a complete ESC [ ... or ESC O ... sequence ending in `final_byte`.
std::optional<uint8_t> SequenceKeyScan(const KeyDecoder& decoder, uint8_t final_byte) {
  if (decoder.Malformed || decoder.ParameterBytes > kLongestParameters) return std::nullopt;
  unsigned number = decoder.ValueCount >= 1 && decoder.Values[0] != 0 ? decoder.Values[0] : 1;
  unsigned modifier_value = decoder.ValueCount >= 2 ? decoder.Values[1] : 0;
  // ESC O has no key number: a lone number there is the modifier (older xterms).
  if (decoder.Introducer == 'O' && decoder.ValueCount == 1) {
    modifier_value = number;
    number = 1;
  }
  unsigned modifiers = modifier_value >= 1 ? modifier_value - 1 : 0;
  if (decoder.AltPrefix) modifiers |= kAlt;
  bool rxvt = decoder.Family == KeyFamily::Rxvt;
  switch (final_byte) {
    case 'A': return EditKeyScan(EditKey::Up, modifiers);
    case 'B': return EditKeyScan(EditKey::Down, modifiers);
    case 'C': return EditKeyScan(EditKey::Right, modifiers);
    case 'D': return EditKeyScan(EditKey::Left, modifiers);
    case 'H': return EditKeyScan(EditKey::Home, modifiers);
    case 'F': return EditKeyScan(EditKey::End, modifiers);
    case 'P': case 'Q': case 'R': case 'S':
      return FunctionKeyScan(static_cast<unsigned>(final_byte - 'P') + 1, modifiers);
    case 'Z': return 0x0F;  // Shift+Tab
    case '~': return NumberedKeyScan(decoder.Family, number, modifiers);
    default: break;
  }
  if (!rxvt) return std::nullopt;
  // rxvt marks the modifiers of numbered keys in the final byte, and of the arrows
  // in lower case: ESC [ for Shift, ESC O for Ctrl.
  switch (final_byte) {
    case '$': return NumberedKeyScan(decoder.Family, number, modifiers | kShift);
    case '^': return NumberedKeyScan(decoder.Family, number, modifiers | kCtrl);
    case '@': return NumberedKeyScan(decoder.Family, number, modifiers | kCtrl | kShift);
    case 'a': case 'b': case 'c': case 'd': {
      constexpr EditKey kArrows[] = {EditKey::Up, EditKey::Down, EditKey::Right, EditKey::Left};
      unsigned added = decoder.Introducer == 'O' ? kCtrl : kShift;
      return EditKeyScan(kArrows[final_byte - 'a'], modifiers | added);
    }
    default: return std::nullopt;
  }
}

void TakeParameterByte(KeyDecoder& decoder, uint8_t byte) {
  if (decoder.ParameterBytes <= kLongestParameters) ++decoder.ParameterBytes;
  if (byte >= '0' && byte <= '9') {
    if (decoder.ValueCount == 0) decoder.ValueCount = 1;
    unsigned& value = decoder.Values[decoder.ValueCount - 1];
    if (value < 1000) value = value * 10 + static_cast<unsigned>(byte - '0');
  } else if (byte == ';') {
    if (decoder.ValueCount == 0) decoder.ValueCount = 1;
    if (decoder.ValueCount == 2) decoder.Malformed = true;
    decoder.ValueCount = 2;
  } else {
    decoder.Malformed = true;  // private and intermediate forms: no key of ours
  }
}

// Ends the key: the decoder waits for the next one.
DecodeStep Done(KeyDecoder& decoder, DecodeStep step) {
  decoder = KeyDecoder{.Family = decoder.Family};
  return step;
}

DecodeStep DoneWithScan(KeyDecoder& decoder, std::optional<uint8_t> scan_code) {
  return Done(decoder, scan_code ? Extended(*scan_code) : NoKey());
}

}  // namespace

KeyFamily KeyFamilyOfTerm(const char* term) {
  if (term == nullptr) return KeyFamily::Xterm;
  std::string_view name = term;
  // Eterm grew out of rxvt and sends its keys.
  if (name.starts_with("rxvt") || name.starts_with("Eterm")) return KeyFamily::Rxvt;
  if (name == "linux" || name.starts_with("linux-")) return KeyFamily::Linux;
  return KeyFamily::Xterm;
}

DecodeStep FeedKeyByte(KeyDecoder& decoder, uint8_t byte) {
  switch (decoder.Stage) {
    case DecodeStage::Start:
      if (byte == 0) return Done(decoder, Extended(0x03));  // Ctrl+2 (Ctrl+@) on the PC
      if (byte != kEscape) return Done(decoder, Key(byte, 0));
      decoder.Stage = DecodeStage::Escape;
      return NeedMore();

    case DecodeStage::Escape:
      if (byte == '[' || byte == 'O') {
        decoder.Stage = DecodeStage::Sequence;
        decoder.Introducer = byte;
        return NeedMore();
      }
      // ESC ESC: Alt and a key that begins with ESC of its own. One prefix only, so
      // a third ESC is Alt+Escape.
      if (byte == kEscape && !decoder.AltPrefix) {
        decoder.AltPrefix = true;
        return NeedMore();
      }
      return DoneWithScan(decoder, AltKeyScan(byte));

    case DecodeStage::Sequence:
      if (decoder.Introducer == '[' && decoder.ParameterBytes == 0 && byte == '[') {
        decoder.Stage = DecodeStage::Console;
        return NeedMore();
      }
      // terminology sends F1 to F4 with modifiers as ESC [ O, the modifier, P..S: read
      // as ESC O with its modifier alone. The O counts as a parameter byte, so the
      // sequence cut off there is no key.
      if (decoder.Introducer == '[' && decoder.ParameterBytes == 0 && byte == 'O') {
        decoder.Introducer = 'O';
        decoder.ParameterBytes = 1;
        return NeedMore();
      }
      // rxvt ends Shift+key in `$`, which elsewhere goes on a sequence; it follows the
      // key's number there, never a private form.
      if (byte == '$' && decoder.Family == KeyFamily::Rxvt && decoder.ValueCount != 0 &&
          !decoder.Malformed) {
        return DoneWithScan(decoder, SequenceKeyScan(decoder, byte));
      }
      if (byte >= 0x20 && byte <= 0x3F) {
        TakeParameterByte(decoder, byte);
        return NeedMore();
      }
      if (byte >= 0x40 && byte <= 0x7E) return DoneWithScan(decoder, SequenceKeyScan(decoder, byte));
      // A byte that can't go on a sequence cuts it off; it starts the next key itself.
      return Done(decoder, NoKey(false));

    case DecodeStage::Console:
      if (byte >= 'A' && byte <= 'E') {
        unsigned modifiers = decoder.AltPrefix ? unsigned{kAlt} : 0u;
        return DoneWithScan(decoder, FunctionKeyScan(static_cast<unsigned>(byte - 'A') + 1, modifiers));
      }
      return Done(decoder, NoKey(byte >= 0x20 && byte <= 0x7E));
  }
  return Done(decoder, NoKey());
}

DecodeStep EndKeyAtPause(KeyDecoder& decoder) {
  switch (decoder.Stage) {
    case DecodeStage::Start: return Done(decoder, NoKey());
    case DecodeStage::Escape:
      // A lone ESC is the Escape key; ESC ESC is Alt+Escape.
      return Done(decoder, decoder.AltPrefix ? Extended(0x01) : Key(kEscape, 0x01));
    case DecodeStage::Sequence:
      // Alone, ESC [ and ESC O are Alt+[ and Alt+O.
      if (decoder.ParameterBytes == 0) return DoneWithScan(decoder, AltKeyScan(decoder.Introducer));
      return Done(decoder, NoKey());
    case DecodeStage::Console: return Done(decoder, NoKey());
  }
  return Done(decoder, NoKey());
}
