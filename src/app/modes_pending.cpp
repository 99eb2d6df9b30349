// The interactive screen is not built into this binary yet: choosing it ends the run with an
// error (status 2).
#include <stdexcept>

#include "app/modes.hpp"

namespace korvo {

int run_interactive_mode(Prepared&) {
  throw std::runtime_error("interactive: not available in this build");
}

}  // namespace korvo
