// Turns the bytes a terminal sends for a key into what a PC keyboard reports: a
// character code, or character 0 with the scan code of an extended key. Bytes go in
// one at a time and a key is known to be complete at its own last byte (or when the
// input pauses), so whoever reads for the decoder never takes a byte past the key.
#pragma once

#include <cstdint>

struct KeyPair {
  uint8_t Character;
  uint8_t ScanCode;
};

// Terminals give some keys different numbers; only the terminal type tells which
// numbering is in use.
enum class KeyFamily {
  Xterm,  // xterm and all that speak its forms; also an unset or unknown type
  Rxvt,   // rxvt, rxvt-unicode and Eterm
  Linux,  // the Linux console
};

// The family of the terminal type `term` (the TERM variable; null when unset).
KeyFamily KeyFamilyOfTerm(const char* term);

enum class DecodeStatus {
  Key,       // the key is complete: Key holds it
  NoKey,     // the bytes so far form a sequence of no known key: they are dropped
  NeedMore,  // the bytes so far may go on into a longer key: feed the next one
};

struct DecodeStep {
  DecodeStatus Status;
  // False only with NoKey: the byte cut an unfinished sequence off and was not used;
  // it begins the next key and is fed again.
  bool ByteTaken;
  KeyPair Key;
};

enum class DecodeStage : uint8_t {
  Start,     // no byte of a key yet
  Escape,    // ESC read (after an Alt prefix ESC, the key's own ESC)
  Sequence,  // ESC [ or ESC O read, then parameter bytes
  Console,   // ESC [ [ read: the Linux console's F1 to F5 follow
};

// The key read so far. Holds a few counters only, so an endless sequence costs the
// same for each of its bytes. Set up with its family it waits for a key's first byte,
// and it is back there after each Key or NoKey.
struct KeyDecoder {
  KeyFamily Family = KeyFamily::Xterm;
  DecodeStage Stage = DecodeStage::Start;
  bool AltPrefix = false;      // an ESC came before the ESC that begins the key
  uint8_t Introducer = 0;      // '[' or 'O'
  uint8_t ParameterBytes = 0;  // counted up to one past the longest a key has
  uint8_t ValueCount = 0;      // numbers begun: 0, 1 or 2
  bool Malformed = false;      // a parameter byte of no key (private forms, a third number)
  unsigned Values[2] = {0, 0};
};

// Takes the next byte of the input.
DecodeStep FeedKeyByte(KeyDecoder& decoder, uint8_t byte);

// No byte followed within the escape timeout after a step that needed more: the key
// is taken as it stands (a lone ESC is the Escape key, ESC [ alone is Alt+[).
DecodeStep EndKeyAtPause(KeyDecoder& decoder);
