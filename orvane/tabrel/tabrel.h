#pragma once
// The rule-based Excel/CSV package.
namespace tabrel {
inline constexpr const char* PACKAGE_NAME = "tabrel";
}
