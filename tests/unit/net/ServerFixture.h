#pragma once

// A command server on port 47200 with recording handlers, for the tests that
// talk to it through RawClient.

#include "RawClient.h"
#include "net/ToviCommandServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tovi::test
{

// What the handlers saw, one line per call, in order. Any thread.
class Events
{
public:
    void add (std::string line)
    {
        {
            const std::lock_guard lock (mutex_);
            lines_.push_back (std::move (line));
        }
        changed_.notify_all();
    }

    bool waitFor (const std::string& line, int timeoutMs)
    {
        std::unique_lock lock (mutex_);
        return changed_.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                  [&] { return std::find (lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

    int count (const std::string& line)
    {
        const std::lock_guard lock (mutex_);
        return static_cast<int> (std::count (lines_.begin(), lines_.end(), line));
    }

    // Everything recorded since the last call.
    std::vector<std::string> takeAll()
    {
        const std::lock_guard lock (mutex_);
        return std::exchange (lines_, {});
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// Holds handler threads inside a callback until the test opens it, and
// counts them. Handlers share it by pointer, so that one still leaving it
// never touches a finished test's locals. Any thread.
class Gate
{
public:
    // Counts the arrival and waits until the gate is open.
    void pass()
    {
        std::unique_lock lock (mutex_);
        ++arrivals_;
        changed_.notify_all();
        changed_.wait (lock, [this] { return open_; });
    }

    void open()
    {
        {
            const std::lock_guard lock (mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }

    // True once at least count threads have arrived.
    bool waitForArrivals (int count, int timeoutMs)
    {
        std::unique_lock lock (mutex_);
        return changed_.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&] { return arrivals_ >= count; });
    }

    int arrivals()
    {
        const std::lock_guard lock (mutex_);
        return arrivals_;
    }

    // Opens the gate when the test ends, however it ends.
    struct OpenAtEnd
    {
        std::shared_ptr<Gate> gate;
        ~OpenAtEnd() { gate->open(); }
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrivals_ = 0;
    bool open_ = false;
};

class ServerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.onClientConnected = [this] (const ToviNet::ConnectedClient& client)
        {
            events.add ("connected " + client.clientName.toStdString() + " " + client.ipAddress.toStdString()
                        + ":" + std::to_string (client.port));
        };

        server.onClientDisconnected = [this] (const ToviNet::ConnectedClient& client)
        {
            events.add ("disconnected " + client.clientName.toStdString());
        };

        ASSERT_TRUE (server.start (kCommandPort));
    }

    void TearDown() override
    {
        server.stopServer();
    }

    ToviNet::ToviCommandServer server;
    Events events;
};

} // namespace tovi::test
