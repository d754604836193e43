// The character set the companion shows the tool's code page 865 output in: the
// locale's, each byte converted once as the companion starts; UTF-8 where the system
// can't convert to the locale's set. Every byte stays one character, so text can be
// converted in whatever pieces it arrives.
#pragma once

#include <array>
#include <string>
#include <string_view>

struct ShownSet {
  // What each of the bytes 80h-FFh becomes; bytes below 80h stay as they are.
  std::array<std::string, 128> Upper{};
  bool Utf8InsteadOfTheLocales = false;  // the locale's set could not be had
};

// The table for the set named `name` (as the locale gives it). A character the set
// lacks shows as "?", and so does one whose bytes in the set would be a C1 control
// there (80h-9Fh): nothing of the tool's output can drive the user's terminal.
ShownSet ShownSetFor(const std::string& name);
// Appends `text` to `out` in the set.
void AppendShown(const ShownSet& set, std::string& out, std::string_view text);
