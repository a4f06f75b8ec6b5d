/*
 * Provides the scaffolding for the engine switch tests. A logger records every line so tests can
 * search for lines and wait for them. UDP helpers hold a port and inspect this process's sockets
 * and threads through Linux /proc files. ControlPeer is a loopback peer. SwitchRig owns an audio
 * server, a plug-in catalogue and an engine state, and wires an EngineSwitch to fixed load figures
 * and to notices it records. Waits pump the JUCE message loop on the calling thread, so that steps
 * posted to the message thread run during the wait.
 */
#include "SwitchRig.h"

#include "tests/support/FixtureInstances.h"

#include "diagnostics/PatchLogger.h"
#include "engine/ServerChannelStrip.h"
#include "tests/unit/blockpath/EngineHarness.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace tovi::test
{

namespace
{

int openUdpSocket()
{
    // SOCK_CLOEXEC keeps these sockets out of any child process.
    return ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

bool bindUdp (int handle, uint32_t address, int port)
{
    sockaddr_in local {};
    local.sin_family = AF_INET;
    // Address and port must be in network byte order; port 0 lets the kernel choose a port.
    local.sin_addr.s_addr = htonl (address);
    local.sin_port = htons (static_cast<uint16_t> (port));
    return ::bind (handle, reinterpret_cast<const sockaddr*> (&local), sizeof (local)) == 0;
}

} // namespace

//==============================================================================
LogCapture::LogCapture()
{
    // Replaces any current logger for this object's lifetime; the destructor sets no logger rather
    // than restoring an earlier one.
    juce::Logger::setCurrentLogger (this);
}

LogCapture::~LogCapture()
{
    juce::Logger::setCurrentLogger (nullptr);
}

void LogCapture::logMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> lock (lock_);
    // Locked because logging comes from any thread. The prefix is stripped so tests match the bare
    // message, e.g. "[SRV] [satellite] x" is stored as "[satellite] x".
    lines_.add (message.startsWith ("[SRV] ") ? message.substring (6) : message);
}

juce::StringArray LogCapture::lines() const
{
    const std::lock_guard<std::mutex> lock (lock_);
    // Returns a copy made under the lock, so callers iterate without blocking threads that are
    // logging.
    return lines_;
}

int LogCapture::count (const juce::String& fragment) const
{
    int found = 0;

    // Counts lines, not occurrences: a line that contains the fragment twice counts once.
    for (const auto& line : lines())
        if (line.contains (fragment))
            ++found;

    return found;
}

bool LogCapture::waitFor (const juce::String& fragment, int times)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (kStepWaitMs);

    while (count (fragment) < times)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        // Pumping rather than sleeping lets posted steps run and log, so this must be called on
        // the message thread.
        SwitchRig::pump (10);
    }

    return true;
}

int LogCapture::findInOrder (const juce::StringArray& fragments, int from, juce::String& failure) const
{
    const auto all = lines();
    int next = from;

    for (const auto& fragment : fragments)
    {
        // Scans forward only, and each match uses up its line, so two equal fragments need two
        // matching lines.
        while (next < all.size() && ! all[next].contains (fragment))
            ++next;

        if (next >= all.size())
        {
            failure = "missing, in order: \"" + fragment + "\"\nlog:\n" + all.joinIntoString ("\n");
            return -1;
        }

        ++next;
    }

    // The index just past the last matched line, usable as `from` for a further check.
    return next;
}

void LogCapture::clear()
{
    const std::lock_guard<std::mutex> lock (lock_);
    lines_.clear();
}

//==============================================================================
HeldUdpPort::HeldUdpPort (int port)
    : handle_ (openUdpSocket())
{
    // If the bind fails, for example because the server holds the port, the handle becomes -1 and
    // isHeld reports false.
    if (handle_ >= 0 && ! bindUdp (handle_, INADDR_ANY, port))
    {
        ::close (handle_);
        handle_ = -1;
    }
}

HeldUdpPort::~HeldUdpPort()
{
    if (handle_ >= 0)
        ::close (handle_);
}

bool udpPortIsFree (int port)
{
    // Binds and releases the port at once: true only if nothing held it at that moment.
    return HeldUdpPort (port).isHeld();
}

std::vector<bool> closeOnExecOfUdpPort (int port)
{
    // /proc/net/udp: "sl local_address rem_address st ... uid timeout inode ...",
    // the local address as hexadecimal address ":" port.
    juce::StringArray inodes;
    juce::StringArray table;
    table.addLines (juce::File ("/proc/net/udp").loadFileAsString());

    for (const auto& line : table)
    {
        auto fields = juce::StringArray::fromTokens (line.trim(), " ", "");
        fields.removeEmptyStrings();

        // The port is the hex text after the last colon, e.g. "00000000:B928" gives 47400. Field 9
        // is the inode, which matches the "socket:[inode]" link of a descriptor.
        if (fields.size() > 9 && fields[1].fromLastOccurrenceOf (":", false, false).getHexValue32() == port)
            inodes.add ("socket:[" + fields[9] + "]");
    }

    std::vector<bool> flags;
    DIR* descriptors = ::opendir ("/proc/self/fd");

    // If /proc cannot be read, the result is empty, which looks the same as no socket on the port.
    if (descriptors == nullptr)
        return flags;

    while (const auto* entry = ::readdir (descriptors))
    {
        // Zero-filled and read with one byte to spare, so the link text always stays terminated.
        char target[256] {};
        const auto path = juce::String ("/proc/self/fd/") + entry->d_name;

        if (::readlink (path.toRawUTF8(), target, sizeof (target) - 1) > 0 && inodes.contains (target))
            flags.push_back ((::fcntl (std::atoi (entry->d_name), F_GETFD) & FD_CLOEXEC) != 0);
    }

    ::closedir (descriptors);
    return flags;
}

juce::StringArray threadNames()
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
        names.add (entry.getFile().getChildFile ("comm").loadFileAsString().trim());

    return names;
}

int countThreadsNamed (const juce::String& prefix)
{
    int found = 0;

    for (const auto& name : threadNames())
        if (name.startsWith (prefix))
            ++found;

    return found;
}

int awaitThreadCount (const juce::String& prefix, int expected)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (kThreadListSettleMs);
    int found = countThreadsNamed (prefix);

    // Polls every 10 ms and returns the last count even if it never matched, so callers compare
    // the result with expected.
    while (found != expected && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::Thread::sleep (10);
        found = countThreadsNamed (prefix);
    }

    return found;
}

//==============================================================================
ControlPeer::ControlPeer()
    : handle_ (openUdpSocket())
{
    // Binds loopback port 0 and reads the kernel's choice back with getsockname; port_ stays 0 if
    // any step fails.
    if (handle_ < 0 || ! bindUdp (handle_, INADDR_LOOPBACK, 0))
        return;

    sockaddr_in local {};
    socklen_t length = sizeof (local);

    if (::getsockname (handle_, reinterpret_cast<sockaddr*> (&local), &length) == 0)
        port_ = ntohs (local.sin_port);
}

ControlPeer::~ControlPeer()
{
    if (handle_ >= 0)
        ::close (handle_);
}

void ControlPeer::send (const Bytes& datagram)
{
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    server.sin_port = htons (static_cast<uint16_t> (kControlPort));

    // An ASSERT in a void function fails the test but returns only from send, not from the calling
    // test.
    ASSERT_EQ (::sendto (handle_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*> (&server),
                         sizeof (server)),
               static_cast<ssize_t> (datagram.size()));
}

std::optional<Bytes> ControlPeer::receive (int waitMs)
{
    pollfd entry { handle_, POLLIN, 0 };

    // A timeout, an error or any event other than input all mean no datagram.
    if (::poll (&entry, 1, waitMs) != 1 || (entry.revents & POLLIN) == 0)
        return std::nullopt;

    // 65536 bytes holds any UDP datagram whole.
    Bytes buffer (65536);
    // poll saw data; MSG_DONTWAIT keeps recv from blocking should it be gone.
    const auto size = ::recv (handle_, buffer.data(), buffer.size(), MSG_DONTWAIT);

    if (size < 0)
        return std::nullopt;

    buffer.resize (static_cast<size_t> (size));
    return buffer;
}

//==============================================================================
SwitchRig::SwitchRig()
    : engine_ (std::make_unique<EngineState>())
{
    // The engine state points at the rig's server before the switch is built on both.
    engine_->audioServer_ = &audioServer_;

    SatControlHooks hooks;
    // Fixed figures make statistics replies byte-exact.
    hooks.dspLoad = [] { return kDspLoad; };
    hooks.sampleWorkerLoads = [] { return std::optional<AudioWorkerLoadSampler::Loads> (fixedLoads()); };

    EngineSwitch::Notices notices;
    // The notices capture this; the switch is destroyed first, so they never outlive the members
    // they write.
    notices.statusUpdate = [this] (bool satelliteMode) { statusUpdates_.push_back (satelliteMode); };
    notices.bindFailed = [this] { ++bindFailedNotices_; };

    switch_ = std::make_unique<EngineSwitch> (*engine_, audioServer_, catalogue_, std::move (hooks), std::move (notices));
}

SwitchRig::~SwitchRig()
{
    // The order matters: the switch goes first, then the server is stopped, then the engine, whose
    // audioServer_ points at the server.
    switch_.reset();
    audioServer_.stop();
    engine_.reset();
}

ServerChannelStrip& SwitchRig::strip (int index) noexcept
{
    // index must name an existing entry of strips_.
    return *engine_->strips_[static_cast<size_t> (index)];
}

void SwitchRig::loadFixture (int stripIndex, int slot, const juce::String& fixtureName)
{
    // The fixture is created and loaded at the engine's current format.
    const double rate = engine_->currentSampleRate_.load();
    const int blockSize = engine_->currentBlockSize_.load();
    auto instance = createFixture (fixtureName, rate, blockSize);
    ASSERT_NE (instance, nullptr) << fixtureName;

    const auto result = strip (stripIndex).loadPlugin (slot, std::move (instance), rate, blockSize);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
}

void SwitchRig::pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

void startDiagnosticsSession()
{
    ToviPatch::PatchLogger::initSession ("server", "1.2.3.2", __DATE__, __TIME__, ToviPatch::patchLoggerSink);
}

} // namespace tovi::test
