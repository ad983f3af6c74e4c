#pragma once

// Which expired wait of the request's timer ends the request. Every stage arms the timer anew;
// a wait remembers the arming it belongs to, so that a wait of an earlier stage whose completion
// was already queued when the next stage re-armed the timer does not fail the later stage.
//
// Threading: used on the request's io_context only. Failure mode: none; it only answers.

#include <cstdint>

#include "simple_http/basic_client.h"

namespace simple_http {

class stage_deadline {
public:
    /// Arms for `stage`; returns the ticket its wait carries.
    std::uint64_t arm(client_state stage) {
        stage_ = stage;
        return ++ticket_;
    }
    /// The request ended: no wait fails it any more.
    void finish() {
        stage_ = client_state::finished;
        ++ticket_;
    }
    /// Whether a wait that ran to its expiry with this ticket fails the request.
    bool fails(std::uint64_t ticket) const { return ticket == ticket_ && stage_ != client_state::finished; }
    client_state stage() const { return stage_; }

private:
    client_state stage_ = client_state::resolve;
    std::uint64_t ticket_ = 0;
};

}  // namespace simple_http
