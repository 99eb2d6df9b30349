// korvo's version, from the one place it is declared: the CMake project.
#pragma once

#include <string_view>

namespace korvo {

inline constexpr std::string_view kVersion = KORVO_VERSION;

}  // namespace korvo
