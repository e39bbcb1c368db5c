// UTF-16 and UTF-8 conversions for the host's own use (drawing, control
// channel), independent of the phone's text objects.
#pragma once

#include <string>
#include <string_view>

namespace plat_host {

// Surrogate pairs become one character; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);
// Characters beyond U+FFFF become surrogate pairs; malformed bytes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);

}  // namespace plat_host
