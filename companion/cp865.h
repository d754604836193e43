// Code page 865 (DOS Nordic) to UTF-8, byte by byte: every byte is one character, so
// text can be converted in whatever pieces it arrives.
#pragma once

#include <string>
#include <string_view>

// Appends `text` to `out` as UTF-8.
void AppendCp865AsUtf8(std::string& out, std::string_view text);
