// The pool as the sending benchmarks drive it against a sink: one relay
// record, a body of about `bodyBytes` (lines of 62 "x"), events synchronised
// to the caller's main thread, a recipient and subject set per message.
#pragma once

#include <cstdint>
#include <string>

#include "transport/sending_pool.h"

namespace tarnwick::bench {

inline void setUpPool(SendingPool& pool, const std::string& host, int port, int workers, int bodyBytes,
                      int perConnection, int tries, int messages) {
    std::string body;
    while (static_cast<int>(body.size()) < bodyBytes) body += std::string(62, 'x') + "\r\n";
    body.resize(static_cast<size_t>(bodyBytes));

    pool.synchronizeEvents = true;
    pool.sender = "Bench <bench@example.com>";
    pool.subject = "Benchmark";
    pool.bodyText = body;
    pool.charset = Charset::Windows1251;
    SmtpServerRecord record;
    record.address = host;
    record.port = static_cast<uint16_t>(port);
    record.threads = workers;
    record.messagesPerConnection = perConnection;
    pool.serverList().add(record);
    pool.addressList().setMaxTries(static_cast<uint32_t>(tries));
    pool.addressList().setCount(messages);
    pool.onBeforeSend = [](SmtpWorker& worker, const DeliveryEntry& entry) {
        SmtpSession& m = worker.session();
        m.recipients = {"user" + std::to_string(entry.index) + "@example.com"};
        m.subject = "Benchmark message " + std::to_string(entry.index);
        m.clientName = "bench";
    };
}

}  // namespace tarnwick::bench
