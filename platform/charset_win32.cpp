// The character set of the console on Windows: the tool sets its output code page to
// 865 for the run, so bytes 80h-FFh are that code page's letters, never controls.
#include "platform/charset.h"

#include <cctype>

std::string LocaleCharacterSet() { return "CP865"; }

SetKind KindOfSet(std::string_view name) {
  std::string plain;
  for (char c : name) {
    if (c != '-' && c != '_') plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (plain == "UTF8") return SetKind::Utf8;
  if (plain == "IBM865" || plain == "CP865") return SetKind::Cp865;
  return SetKind::Other;
}

bool SetActsOnEighthBitControls(std::string_view name) { return KindOfSet(name) == SetKind::Other; }
