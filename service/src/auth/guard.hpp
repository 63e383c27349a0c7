// What guards the calls that check passwords: requests per client address, and password hashing,
// of which only a few run at once (each takes 46 MiB), on threads of their own below request
// handling, with a short queue behind them. Waiting holds a handler thread, so the queue stays
// short: a flood is refused rather than starving other calls. Sign-in, sign-up, codes, resets and invitations share one
// guard, so the hashing limit holds for all of them together.
#pragma once

#include "core/config.hpp"
#include "core/throttle.hpp"

namespace brenso::auth {

struct Guard {
    explicit Guard(const Config& c)
        : clients(c.auth_client_burst, c.auth_client_per_minute), hashing(c.hash_workers, c.hash_queue) {}
    RateLimiter clients;
    WorkPool hashing;
};

}  // namespace brenso::auth
