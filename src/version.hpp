#pragma once
// The program's version, written at build time.

#include <string_view>

namespace flb {

/// The project version, followed by " (git <description>)" when built from a checkout.
std::string_view versionText();

} // namespace flb
