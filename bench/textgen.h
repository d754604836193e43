// Realistic ".MEC" text for the benchmarks: CR LF lines of 40 to 160 bytes of Danish
// and English words in code page 865, about one line in fifty carrying a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Appends lines to `text` until it holds at least `bytes` bytes; the same seed gives
// the same text.
void AppendMecText(std::string& text, size_t bytes, uint32_t seed, bool with_tokens = true);
