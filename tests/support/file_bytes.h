// Whole files read and written in one go, for the tests' own checks of what
// the program left behind.
#pragma once
#include <optional>
#include <string>
#include <string_view>

// A whole file's bytes; nothing when it cannot be read (absent, a directory).
std::optional<std::string> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);
