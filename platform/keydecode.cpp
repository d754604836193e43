#include "platform/keydecode.h"

#include <array>
#include <optional>

namespace {

constexpr uint8_t kEscape = 0x1B;

enum Modifier : unsigned { kShift = 1, kAlt = 2, kCtrl = 4 };

DecodeResult Key(size_t consumed, uint8_t character, uint8_t scan_code) {
  return {DecodeStatus::Key, consumed, {character, scan_code}};
}
DecodeResult Extended(size_t consumed, uint8_t scan_code) { return Key(consumed, 0, scan_code); }
DecodeResult NoKey(size_t consumed) { return {DecodeStatus::NoKey, consumed, {0, 0}}; }
DecodeResult NeedMore() { return {DecodeStatus::NeedMore, 0, {0, 0}}; }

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

struct Parameters {
  bool Valid = true;
  unsigned First = 1;     // the key number, 1 when left out
  unsigned Modifiers = 0; // from the second parameter m: m - 1
};

// Reads "n;m" parameters; anything but digits and semicolons (private forms) is invalid.
Parameters ParseParameters(std::string_view text) {
  Parameters result;
  unsigned values[2] = {0, 0};
  bool present[2] = {false, false};
  size_t index = 0;
  for (char c : text) {
    if (c == ';') {
      if (++index >= 2) return {false, 0, 0};
    } else if (c >= '0' && c <= '9') {
      values[index] = values[index] * 10 + static_cast<unsigned>(c - '0');
      if (values[index] > 1000) return {false, 0, 0};
      present[index] = true;
    } else {
      return {false, 0, 0};
    }
  }
  if (present[0]) result.First = values[0];
  if (present[1] && values[1] >= 1) result.Modifiers = values[1] - 1;
  return result;
}

// The key of a complete "ESC [ params final" or "ESC O params final" sequence.
DecodeResult DecodeFinal(size_t consumed, char final_byte, std::string_view parameter_text) {
  Parameters parameters = ParseParameters(parameter_text);
  if (!parameters.Valid) return NoKey(consumed);
  unsigned modifiers = parameters.Modifiers;
  switch (final_byte) {
    case 'A': return Extended(consumed, EditKeyScan(EditKey::Up, modifiers));
    case 'B': return Extended(consumed, EditKeyScan(EditKey::Down, modifiers));
    case 'C': return Extended(consumed, EditKeyScan(EditKey::Right, modifiers));
    case 'D': return Extended(consumed, EditKeyScan(EditKey::Left, modifiers));
    case 'H': return Extended(consumed, EditKeyScan(EditKey::Home, modifiers));
    case 'F': return Extended(consumed, EditKeyScan(EditKey::End, modifiers));
    case 'P': case 'Q': case 'R': case 'S':
      return Extended(consumed, FunctionKeyScan(static_cast<unsigned>(final_byte - 'P') + 1, modifiers));
    case 'Z': return Extended(consumed, 0x0F);  // Shift+Tab
    case '~': break;
    default: return NoKey(consumed);
  }
  switch (parameters.First) {
    case 1: case 7: return Extended(consumed, EditKeyScan(EditKey::Home, modifiers));
    case 2: return Extended(consumed, EditKeyScan(EditKey::Insert, modifiers));
    case 3: return Extended(consumed, EditKeyScan(EditKey::Delete, modifiers));
    case 4: case 8: return Extended(consumed, EditKeyScan(EditKey::End, modifiers));
    case 5: return Extended(consumed, EditKeyScan(EditKey::PageUp, modifiers));
    case 6: return Extended(consumed, EditKeyScan(EditKey::PageDown, modifiers));
    case 11: case 12: case 13: case 14: case 15:
      return Extended(consumed, FunctionKeyScan(parameters.First - 10, modifiers));
    case 17: case 18: case 19: case 20: case 21:
      return Extended(consumed, FunctionKeyScan(parameters.First - 11, modifiers));
    case 23: case 24:
      return Extended(consumed, FunctionKeyScan(parameters.First - 12, modifiers));
    // The Linux console sends Shift+F1..F8 as keys 25..34 of their own.
    case 25: case 26: return Extended(consumed, FunctionKeyScan(parameters.First - 24, modifiers | kShift));
    case 28: case 29: return Extended(consumed, FunctionKeyScan(parameters.First - 25, modifiers | kShift));
    case 31: case 32: case 33: case 34:
      return Extended(consumed, FunctionKeyScan(parameters.First - 26, modifiers | kShift));
    default: return NoKey(consumed);
  }
}

// "ESC [" or "ESC O" followed by parameter bytes and one final byte.
DecodeResult DecodeControlSequence(std::string_view bytes, bool input_paused) {
  size_t index = 2;
  while (index < bytes.size() && static_cast<uint8_t>(bytes[index]) >= 0x20 &&
         static_cast<uint8_t>(bytes[index]) <= 0x3F) {
    ++index;
  }
  if (index == bytes.size()) return input_paused ? NoKey(index) : NeedMore();
  uint8_t final_byte = static_cast<uint8_t>(bytes[index]);
  // A byte that can't end a sequence cuts it off; it starts the next key itself.
  if (final_byte < 0x40 || final_byte > 0x7E) return NoKey(index);
  return DecodeFinal(index + 1, static_cast<char>(final_byte), bytes.substr(2, index - 2));
}

}  // namespace

DecodeResult DecodeKeyBytes(std::string_view bytes, bool input_paused) {
  if (bytes.empty()) return NeedMore();
  uint8_t first = static_cast<uint8_t>(bytes[0]);
  if (first == 0) return Extended(1, 0x03);  // Ctrl+2 (Ctrl+@) on the PC keyboard
  if (first != kEscape) return Key(1, first, 0);
  if (bytes.size() == 1) return input_paused ? Key(1, kEscape, 0x01) : NeedMore();
  uint8_t second = static_cast<uint8_t>(bytes[1]);
  if (second == '[' || second == 'O') {
    if (bytes.size() == 2) {
      // Alone, ESC [ and ESC O are Alt+[ and Alt+O.
      if (!input_paused) return NeedMore();
      return Extended(2, *AltKeyScan(second));
    }
    if (second == '[' && bytes[2] == '[') {
      // The Linux console's F1..F5: ESC [ [ A..E.
      if (bytes.size() == 3) return input_paused ? NoKey(3) : NeedMore();
      char letter = bytes[3];
      if (letter >= 'A' && letter <= 'E') {
        return Extended(4, FunctionKeyScan(static_cast<unsigned>(letter - 'A') + 1, 0));
      }
      return NoKey(4);
    }
    return DecodeControlSequence(bytes, input_paused);
  }
  std::optional<uint8_t> alt_scan = AltKeyScan(second);
  if (!alt_scan) return NoKey(2);
  return Extended(2, *alt_scan);
}
