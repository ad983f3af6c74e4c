#pragma once

// What the decision reads of a parsed response: its status, every WWW-Authenticate value and the
// first Location value.

#include "decision.h"
#include "simple_http/basic_client.h"

namespace simple_http {

response_facts factsOf(const response& message);

}  // namespace simple_http
