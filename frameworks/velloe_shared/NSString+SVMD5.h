#pragma once
// The MD5 digest of a text's UTF-8 bytes as 32 lower-case hexadecimal digits. Used for stable
// identifiers made from text, never for security.
#include <optional>
#include <string>
#include <string_view>

std::optional<std::string> sv_md5(std::string_view text);
