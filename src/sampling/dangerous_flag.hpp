// The permission-bypass flag on an agent's command line.
#pragma once

#include <string>
#include <string_view>

namespace korvo {

// The permission-bypass flag found in `cmdline` (ASCII case ignored), as its canonical
// text, or "" when there is none.
std::string dangerous_flag(std::string_view cmdline);

}  // namespace korvo
