#include "bench/textgen.h"

#include <random>
#include <string_view>

void AppendMecText(std::string& text, size_t bytes, uint32_t seed, bool with_tokens) {
  static constexpr std::string_view kWords[] = {
      "filen", "er", "gemt", "the", "file", "has", "been", "saved", "\x9Bnsker", "De",
      "at", "forts\x91tte", "do", "you", "want", "to", "continue", "s\x9Bg", "efter",
      "search", "for", "hj\x91lp", "help", "\x86" "bn", "open", "luk", "close", "udskriv",
      "print", "indstillinger", "settings", "v\x91lg", "choose", "tekst", "text",
      "linje", "line", "p\x86", "on", "og", "and", "ikke", "not", "mere", "more"};
  static constexpr std::string_view kTokens[] = {"[tovrek 0]", "[tovrek 1]", "[Tovrek]0",
                                                 "[TOVREK]1", "[tovrek 2]"};
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<size_t> length(40, 160);
  std::uniform_int_distribution<int> one_in_fifty(0, 49);
  std::uniform_int_distribution<size_t> token(0, std::size(kTokens) - 1);
  while (text.size() < bytes) {
    size_t target = length(random);
    size_t start = text.size();
    if (with_tokens && one_in_fifty(random) == 0) text += kTokens[token(random)];
    while (text.size() - start < target) {
      if (text.size() > start) text += ' ';
      text += kWords[word(random)];
    }
    text.resize(start + target);
    text += "\r\n";
  }
}
