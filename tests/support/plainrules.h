// The token rules as plainly stated, to check the tool's fast search against: an
// upper-case copy of the line searched once per form, in the rules' order.
#pragma once

#include <string_view>

#include "convert/tokenflip.h"

TokenSearch PlainFindToken(std::string_view line);
