// A session aimed at a ScriptedServer on 127.0.0.1 that trusts the test CA,
// with a small message ready to send. Tests change what their case needs.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "support/scripted_server.h"
#include "support/test_ca.h"
#include "transport/connection.h"
#include "transport/smtp_session.h"

namespace testsupport {

class SmtpSessionFixture : public testing::Test {
protected:
    void SetUp() override {
        tarnwick::Connection::setExtraCaFile(TestCa::instance().caCertFile);
        msg.host = "127.0.0.1";
        msg.timeout = 5000;
        msg.clientName = "Mailer";
        msg.heloName = "tester";
        msg.from = "sender@x.test";
        msg.recipients = {"rcpt@y.test"};
        msg.subject = "Hi";
        msg.body = {"hello"};
    }
    void TearDown() override { tarnwick::Connection::setExtraCaFile(""); }

    void start(ScriptedServer& server) {
        msg.port = server.port();
        server.start();
    }

    // Runs `operation` while a supervisor thread aborts the session, as the
    // pool's supervisor does, once `server` has read the client's `lines`-th
    // line: the one after which the client waits for a reply.
    template <typename Operation>
    int runAbortedWhileBlocked(const ScriptedServer& server, size_t lines, Operation operation) {
        std::thread supervisor([this, &server, lines] {
            EXPECT_TRUE(server.waitForLines(lines));
            msg.abort();
        });
        const int rc = operation();
        supervisor.join();
        return rc;
    }

    tarnwick::SmtpSession msg;
};

}  // namespace testsupport
