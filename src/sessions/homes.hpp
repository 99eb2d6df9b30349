// The ordered list of home directories every session reader searches.
#pragma once

#include <string>
#include <vector>

namespace korvo {

// HOME (else the account database), then each non-empty ":"-separated entry of
// KORVO_EXTRA_HOMES (trimmed), without later duplicates. Rebuilt on every call.
std::vector<std::string> home_list();

// The current user's home directory alone, or "" when none is known.
std::string user_home();

}  // namespace korvo
