// The run driver: start-up texts, the confirmation key, the "/D" switch, then the
// candidate list and the conversion of each listed file, in that order.
#pragma once

#include "driver/detailmode.h"
#include "driver/keyreader.h"

void WriteStartupTexts();
// Reads keys until one, upper-cased, is J, N or Y, and returns it upper-cased.
char ReadConfirmationKey(const KeySource& keys);
// The whole run; never returns.
[[noreturn]] void RunTovrek(int argc, const char* const* argv);
