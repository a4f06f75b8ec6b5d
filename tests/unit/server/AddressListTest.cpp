// The address list the window offers, built from interface lists given here
// (the real system list is exercised in a network namespace by a black-box
// test).

#include "server/AddressList.h"
#include "server/ServerControls.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Interfaces = std::vector<tovi::platform::Ipv4InterfaceAddress>;

// Expected output for one case: the items as address and shown text, the 1-based id to select, and
// the address detectBridgeAddress should return.
struct Expected
{
    std::vector<std::pair<juce::String, juce::String>> items; // address, text
    int selectedId;
    juce::String detected;
};

struct Case
{
    const char* name;
    // std::nullopt is the case with no interface list at all, which gives the same list as
    // loopback alone.
    AddressList::Interfaces interfaces;
    Expected expected;
};

const Interfaces kLoopbackOnly { { "lo", "127.0.0.1" } };

const Case kCases[] = {
    { "no interface list", std::nullopt,
      { { { "127.0.0.1", "127.0.0.1  (Localhost)" }, { "0.0.0.0", "0.0.0.0  (All Interfaces)" } }, 1, "127.0.0.1" } },
    { "loopback only", kLoopbackOnly,
      { { { "127.0.0.1", "127.0.0.1  (Localhost)" }, { "0.0.0.0", "0.0.0.0  (All Interfaces)" } }, 1, "127.0.0.1" } },
    { "a bridge and a wireless address",
      Interfaces { { "lo", "127.0.0.1" }, { "en0", "192.168.1.5" }, { "bridge0", "169.254.10.2" } },
      { { { "169.254.10.2", "169.254.10.2  (Thunderbolt Bridge)" },
          { "192.168.1.5", "192.168.1.5  (LAN)" },
          { "127.0.0.1", "127.0.0.1  (Localhost)" },
          { "0.0.0.0", "0.0.0.0  (All Interfaces)" } },
        1, "169.254.10.2" } },
    { "the kinds of the other addresses",
      Interfaces { { "en0", "10.0.0.7" }, { "en1", "172.31.0.4" }, { "en2", "100.64.1.1" }, { "en3", "169.254.3.3" },
                   { "en4", "255.255.255.255" }, { "en5", "10.0.0.7" } },
      { { { "10.0.0.7", "10.0.0.7  (LAN/Dante)" },
          { "172.31.0.4", "172.31.0.4  (LAN)" },
          { "100.64.1.1", "100.64.1.1" },
          { "169.254.3.3", "169.254.3.3  (Link-Local)" },
          { "127.0.0.1", "127.0.0.1  (Localhost)" },
          { "0.0.0.0", "0.0.0.0  (All Interfaces)" } },
        5, "127.0.0.1" } },
    { "two bridges in list order, the first selected",
      Interfaces { { "en0", "192.168.1.5" }, { "bridge1", "169.254.7.7" }, { "bridge0", "169.254.10.2" } },
      { { { "169.254.7.7", "169.254.7.7  (Thunderbolt Bridge)" },
          { "169.254.10.2", "169.254.10.2  (Thunderbolt Bridge)" },
          { "192.168.1.5", "192.168.1.5  (LAN)" },
          { "127.0.0.1", "127.0.0.1  (Localhost)" },
          { "0.0.0.0", "0.0.0.0  (All Interfaces)" } },
        1, "169.254.7.7" } },
    { "a bridge without an address does not count; names are case-sensitive",
      Interfaces { { "bridge0", "0.0.0.0" }, { "Bridge1", "10.1.1.1" }, { "bridge2", "127.0.0.1" }, { "bridge3", "10.2.2.2" } },
      { { { "10.2.2.2", "10.2.2.2  (Thunderbolt Bridge)" },
          { "10.1.1.1", "10.1.1.1  (LAN/Dante)" },
          { "127.0.0.1", "127.0.0.1  (Localhost)" },
          { "0.0.0.0", "0.0.0.0  (All Interfaces)" } },
        1, "10.2.2.2" } },
};

} // namespace

TEST (AddressList, ListsBridgesFirstThenTheOtherAddressesThenLoopbackAndWildcard)
{
    for (const auto& c : kCases)
    {
        SCOPED_TRACE (c.name);
        // For each case the built items and selection are checked, and detectBridgeAddress is
        // checked separately on the same interfaces.
        const auto list = AddressList::build (c.interfaces);

        std::vector<std::pair<juce::String, juce::String>> items;
        for (const auto& item : list.items)
            items.emplace_back (item.address, item.text);

        EXPECT_EQ (items, c.expected.items);
        EXPECT_EQ (list.selectedId, c.expected.selectedId);
        EXPECT_EQ (AddressList::detectBridgeAddress (c.interfaces), c.expected.detected);
    }
}

// showAddressList is called twice. The second list must replace the first rather than add to it,
// leaving three items with ids 1 to 3 and ipList holding the addresses in the same order.
TEST (AddressList, TheComboBoxShowsTheListWithIdsFromOneAndARefreshReplacesIt)
{
    ServerControls controls;
    controls.showAddressList (AddressList::build (Interfaces { { "bridge0", "169.254.10.2" }, { "en0", "192.168.1.5" } }));
    controls.showAddressList (AddressList::build (Interfaces { { "en0", "192.168.1.5" } }));

    ASSERT_EQ (controls.ipComboBox.getNumItems(), 3);
    EXPECT_EQ (controls.ipComboBox.getItemText (0), "192.168.1.5  (LAN)");
    EXPECT_EQ (controls.ipComboBox.getItemId (2), 3);
    EXPECT_EQ (controls.ipList, juce::StringArray ({ "192.168.1.5", "127.0.0.1", "0.0.0.0" }));
    EXPECT_EQ (controls.ipComboBox.getSelectedId(), 2);
    EXPECT_EQ (controls.selectedAddress(), "127.0.0.1");
}
