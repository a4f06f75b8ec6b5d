#include "AudioWireTestSupport.h"
#include "net/UdpSocket.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tovi::test;
using ToviNet::UdpSocket;

namespace
{

struct PortRange
{
    int first = 0, last = 0;
};

// The ports the system hands to sockets bound to port 0.
PortRange ephemeralPorts()
{
    PortRange range;
    std::ifstream ("/proc/sys/net/ipv4/ip_local_port_range") >> range.first >> range.last;
    return range;
}

} // namespace

// A socket that only sends keeps the system's choice of port unless that
// lies among the avoided ports; with the system's whole range avoided it
// takes a port above them, and its datagrams leave all the same.
TEST (UdpSocketBindOutside, TheSystemsChoiceStandsOnlyOutsideTheAvoidedPorts)
{
    const auto system = ephemeralPorts();
    ASSERT_GT (system.first, 1);
    ASSERT_LT (system.last, 65535);

    struct Case { const char* name; PortRange avoided; bool systemsChoice; };
    const Case cases[] = { { "the avoided ports below the system's", { 1, system.first - 1 }, true },
                           { "the system's every port avoided", system, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        UdpSocket socket;
        ASSERT_TRUE (socket.bindOutside (c.avoided.first, c.avoided.last));

        const int port = socket.localPort();
        EXPECT_TRUE (port < c.avoided.first || port > c.avoided.last) << port;
        EXPECT_EQ (port >= system.first && port <= system.last, c.systemsChoice) << port;

        TestClient client;
        const std::vector<unsigned char> datagram { 1, 2, 3 };
        ASSERT_TRUE (socket.sendTo ("127.0.0.1", static_cast<uint32_t> (client.port()), datagram.data(), datagram.size()));
        EXPECT_EQ (client.receive(), datagram);
    }
}
