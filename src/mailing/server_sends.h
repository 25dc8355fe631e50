// What each outgoing server sent per hour, kept in the contact database so
// that a server's quota counts on across runs and restarts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mailing/mailing_clock.h"
#include "transport/send_limits.h"

namespace tarnwick {

class SqliteDb;

// The counts of the day before `now` (older hours are dropped from the table).
std::vector<ServerSendCount> loadServerSends(SqliteDb& db, int64_t nowMs);
// One more message that the server took in `hour`; committed at once.
void countServerSend(SqliteDb& db, const std::string& server, int64_t hour);

// The mailing's clock as the pool reads it.
class RunPoolClock : public PoolClock {
public:
    explicit RunPoolClock(const Clock& clock) : clock_(clock) {}
    int64_t nowMs() const override { return clock_.nowMs(); }

private:
    const Clock& clock_;
};

}  // namespace tarnwick
