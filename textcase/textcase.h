// Case conversion on byte strings: only the ASCII letters a to z are raised; every
// other byte, the letters of code page 865 included, keeps its value and position.
#pragma once

#include <string>
#include <string_view>

// The byte with a to z raised to A to Z.
constexpr char UpcaseChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

// A copy of the argument with a to z raised; same length, same byte positions.
std::string UpcaseStr(std::string_view text);
