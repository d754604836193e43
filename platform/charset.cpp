#include "platform/charset.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>

namespace {

// Names compared as the system spells them in any case, with or without - and _.
std::string Plain(std::string_view name) {
  std::string plain;
  for (char c : name) {
    if (c == '-' || c == '_') continue;
    plain += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return plain;
}

}  // namespace

std::string LocaleCharacterSet() {
  // Read at the start, before any other thread runs, and put back to the C locale at
  // once, so that nothing else reads bytes by the user's locale. Where the named
  // locale is not to be had, the C locale stays and gives its own set.
  setlocale(LC_CTYPE, "");
  std::string name = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, "C");
  return name;
}

SetKind KindOfSet(std::string_view name) {
  std::string plain = Plain(name);
  if (plain == "UTF8") return SetKind::Utf8;
  if (plain == "IBM865" || plain == "CP865") return SetKind::Cp865;
  return SetKind::Other;
}

bool SetActsOnEighthBitControls(std::string_view name) { return KindOfSet(name) == SetKind::Other; }
