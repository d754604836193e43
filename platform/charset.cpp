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
  // A locale object of its own, so that nothing else in the process reads bytes
  // by the user's locale.
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) user = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return "ANSI_X3.4-1968";
  std::string name = nl_langinfo_l(CODESET, user);
  freelocale(user);
  return name;
}

SetKind KindOfSet(std::string_view name) {
  std::string plain = Plain(name);
  if (plain == "UTF8") return SetKind::Utf8;
  if (plain == "IBM865" || plain == "CP865") return SetKind::Cp865;
  return SetKind::Other;
}

bool SetActsOnEighthBitControls(std::string_view name) { return KindOfSet(name) == SetKind::Other; }
