/*
 * Builds a table of 128 strings, one for each byte from 80h to FFh, so that showing text later is
 * lookup alone. The set's kind picks how the table is filled: directly for UTF-8 and code page
 * 865, through iconv byte by byte for others. AppendShown keeps no state between calls.
 */
#include "companion/shownset.h"

#include <iconv.h>

#include <cerrno>

#include "companion/cp865.h"
#include "platform/charset.h"

namespace {

ShownSet Utf8Set() {
  ShownSet set;
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    AppendCp865AsUtf8(set.Upper[byte - 0x80], std::string(1, static_cast<char>(byte)));
  }
  return set;
}

// One character through the converter, which is back in its first state after it;
// empty when the set has no such character.
std::string ConvertOne(iconv_t converter, char byte) {
  char buffer[32];
  char* in_at = &byte;
  size_t in_left = 1;
  char* out_at = buffer;
  size_t out_left = sizeof buffer;
  // Puts the converter back in its first state, so a byte that failed earlier leaves nothing
  // behind for this one.
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  if (iconv(converter, &in_at, &in_left, &out_at, &out_left) == static_cast<size_t>(-1) || in_left != 0) {
    return {};
  }
  // A set with shift states ends the character back in its first state.
  if (iconv(converter, nullptr, nullptr, &out_at, &out_left) == static_cast<size_t>(-1)) return {};
  return std::string(buffer, out_at);
}

}  // namespace

ShownSet ShownSetFor(const std::string& name) {
  SetKind kind = KindOfSet(name);
  if (kind == SetKind::Utf8) return Utf8Set();
  if (kind == SetKind::Cp865) {
    ShownSet set;
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) set.Upper[byte - 0x80] = std::string(1, static_cast<char>(byte));
    return set;
  }
  iconv_t converter = iconv_open(name.c_str(), "IBM865");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    ShownSet set = Utf8Set();
    set.Utf8InsteadOfTheLocales = true;
    return set;
  }
  ShownSet set;
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    std::string shown = ConvertOne(converter, static_cast<char>(byte));
    bool control = false;
    for (char c : shown) control |= static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) <= 0x9F;
    // For Latin-1, byte 80h (C with cedilla) becomes C7h and is kept; C4h, a box-drawing line, has
    // no place there and becomes "?".
    set.Upper[byte - 0x80] = shown.empty() || control ? "?" : shown;
  }
  iconv_close(converter);
  return set;
}

void AppendShown(const ShownSet& set, std::string& out, std::string_view text) {
  for (char c : text) {
    // Unsigned first: where char is signed, 80h would be negative, pass the test below and go out
    // unconverted.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += set.Upper[byte - 0x80];
    }
  }
}
