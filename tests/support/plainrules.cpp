/*
 * Finds a token's 0 or 1 in any letter case; the first form that matches wins, wherever it stands.
 */
#include "tests/support/plainrules.h"

#include <string>

#include "textcase/textcase.h"

TokenSearch PlainFindToken(std::string_view line) {
  const std::string upper = UpcaseStr(std::string(line));
  for (const char* form : {"[TOVREK 0", "[TOVREK 1", "[TOVREK]0", "[TOVREK]1"}) {
    size_t at = upper.find(form);
    // The digit follows eight characters in every form, so a match at 3 gives 11.
    if (at != std::string::npos) return {at + 8, true};
  }
  return {std::string::npos, upper.find("[TOVREK") != std::string::npos};
}
