// The character set of the user's locale, as it tells whether a terminal acts on
// bytes 80h-9Fh: in UTF-8 a lone such byte is no character and no control, in code
// page 865 they are letters, in every other set (Latin-1, Latin-9, the C locale's
// ASCII) the terminal may take them as C1 controls (9Bh as CSI).
#pragma once

#include <string>
#include <string_view>

// The locale's character set by its name (LC_ALL, LC_CTYPE, LANG as the system reads
// them); that of the C locale when the named locale is not to be had.
std::string LocaleCharacterSet();
enum class SetKind { Utf8, Cp865, Other };
// The kind of the set `name` (as LocaleCharacterSet gives it).
SetKind KindOfSet(std::string_view name);
// Whether a terminal in the set `name` may act on bytes 80h-9Fh.
bool SetActsOnEighthBitControls(std::string_view name);
