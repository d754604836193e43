/*
 * Raises text byte by byte through UpcaseChar.
 */
#include "textcase/textcase.h"

std::string UpcaseStr(std::string_view text) {
  // Sized first, because the loop assigns by index.
  std::string result(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) result[i] = UpcaseChar(text[i]);
  return result;
}
