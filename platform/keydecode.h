// Turns the bytes a terminal sends for a key into what a PC keyboard reports: a
// character code, or character 0 with the scan code of an extended key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct KeyPair {
  uint8_t Character;
  uint8_t ScanCode;
};

enum class DecodeStatus {
  Key,       // Key holds the key; Consumed bytes were used
  NoKey,     // Consumed bytes form a sequence of no known key: drop them
  NeedMore,  // the bytes may be the start of a longer sequence: wait for more
};

struct DecodeResult {
  DecodeStatus Status;
  size_t Consumed;
  KeyPair Key;
};

// Decodes the first key of `bytes` (not empty). `input_paused` says that no further
// byte came within the escape timeout, so a prefix must be taken as it stands: a lone
// ESC is the Escape key.
DecodeResult DecodeKeyBytes(std::string_view bytes, bool input_paused);
