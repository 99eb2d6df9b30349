// Snapshot serialisation for --json: every key, always, in a fixed order; absent values are
// null. The pretty form is the single-snapshot document, the compact form one NDJSON line.
#pragma once

#include <string>

#include "model/agent.hpp"

namespace korvo {

std::string write_json_pretty(const Snapshot& snap);
std::string write_json_compact(const Snapshot& snap);

}  // namespace korvo
