#pragma once

// Records of server control and the audio format, of a remote plug-in scan
// and of the dialogs the server puts to a client. Every record starts
// zero-filled.

#include "net/WireCodec.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace ToviNet
{

inline constexpr std::size_t kNetMaxDialogButtons = 3;

// What a client asks of the server in ServerControl; AudioConfig also heads
// the reply to ServerAudioDeviceChange. Clients may send values outside this
// list, and they reach the handler unchanged.
enum class ServerControlAction : std::uint8_t
{
    StartServer = 0,
    StopServer = 1,
    RestartServer = 2,
    ScanPlugins = 3,
    AudioConfig = 4,
    LiveMode = 5,
    RehearsalMode = 6
};

enum class RemoteScanPhase : std::uint8_t
{
    FirstPass = 0,
    ShellFilePass = 1
};

// The kind of a dialog shown on a client; no other value is sent.
enum class DialogType : std::uint8_t
{
    Info = 0,       // one button
    Question = 2    // two buttons
};

// ServerControl (client to server).
struct ServerControlPayload
{
    ServerControlAction action = ServerControlAction::StartServer;
    std::array<std::uint8_t, 3> reserved {};

    static constexpr std::size_t kWireSize = 4;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.action);
        io (self.reserved);
    }

    bool operator== (const ServerControlPayload&) const = default;
};

static_assert (sizeof (ServerControlPayload) == ServerControlPayload::kWireSize);
static_assert (offsetof (ServerControlPayload, action) == 0);
static_assert (offsetof (ServerControlPayload, reserved) == 1);

// ServerControlState (server to client): reply to ServerControl and
// ServerAudioDeviceChange, and broadcast when the server starts and stops.
struct ServerControlStatePayload
{
    ServerControlAction action = ServerControlAction::StartServer;
    // 1 / 0.
    std::uint8_t success = 0;
    std::array<std::uint8_t, 2> reserved {};
    WireText<128> message;

    static constexpr std::size_t kWireSize = 132;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.action);
        io (self.success);
        io (self.reserved);
        io (self.message);
    }

    bool operator== (const ServerControlStatePayload&) const = default;
};

static_assert (sizeof (ServerControlStatePayload) == ServerControlStatePayload::kWireSize);
static_assert (offsetof (ServerControlStatePayload, action) == 0);
static_assert (offsetof (ServerControlStatePayload, success) == 1);
static_assert (offsetof (ServerControlStatePayload, reserved) == 2);
static_assert (offsetof (ServerControlStatePayload, message) == 4);

// ServerAudioInfo (server to client): all zero but the engine's current
// format.
struct ServerAudioInfoPayload
{
    std::array<std::uint8_t, 4'232> reserved {};
    std::uint32_t sampleRate = 0;
    std::uint32_t blockSize = 0;
    std::array<std::uint8_t, 384> reserved2 {};

    static constexpr std::size_t kWireSize = 4'624;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.reserved);
        io (self.sampleRate);
        io (self.blockSize);
        io (self.reserved2);
    }

    bool operator== (const ServerAudioInfoPayload&) const = default;
};

static_assert (sizeof (ServerAudioInfoPayload) == ServerAudioInfoPayload::kWireSize);
static_assert (offsetof (ServerAudioInfoPayload, reserved) == 0);
static_assert (offsetof (ServerAudioInfoPayload, sampleRate) == 4232);
static_assert (offsetof (ServerAudioInfoPayload, blockSize) == 4236);
static_assert (offsetof (ServerAudioInfoPayload, reserved2) == 4240);

// ServerAudioDeviceChange (client to server).
struct ServerAudioDeviceChangePayload
{
    // Not read.
    std::array<std::uint8_t, 256> reserved {};
    // 0: keep the current rate.
    std::uint32_t sampleRate = 0;
    // 0: keep the current size.
    std::uint32_t blockSize = 0;

    static constexpr std::size_t kWireSize = 264;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.reserved);
        io (self.sampleRate);
        io (self.blockSize);
    }

    bool operator== (const ServerAudioDeviceChangePayload&) const = default;
};

static_assert (sizeof (ServerAudioDeviceChangePayload) == ServerAudioDeviceChangePayload::kWireSize);
static_assert (offsetof (ServerAudioDeviceChangePayload, reserved) == 0);
static_assert (offsetof (ServerAudioDeviceChangePayload, sampleRate) == 256);
static_assert (offsetof (ServerAudioDeviceChangePayload, blockSize) == 260);

// RemoteScanProgress (server to client), during a remote scan.
struct RemoteScanProgressPayload
{
    // 1-based number of the file being scanned.
    std::uint32_t current = 0;
    std::uint32_t total = 0;
    WireText<64> name;
    RemoteScanPhase phase = RemoteScanPhase::FirstPass;
    std::array<std::uint8_t, 3> reserved {};

    static constexpr std::size_t kWireSize = 76;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.current);
        io (self.total);
        io (self.name);
        io (self.phase);
        io (self.reserved);
    }

    bool operator== (const RemoteScanProgressPayload&) const = default;
};

static_assert (sizeof (RemoteScanProgressPayload) == RemoteScanProgressPayload::kWireSize);
static_assert (offsetof (RemoteScanProgressPayload, current) == 0);
static_assert (offsetof (RemoteScanProgressPayload, total) == 4);
static_assert (offsetof (RemoteScanProgressPayload, name) == 8);
static_assert (offsetof (RemoteScanProgressPayload, phase) == 72);
static_assert (offsetof (RemoteScanProgressPayload, reserved) == 73);

// RemoteScanResult (server to client), at the end of a remote scan.
struct RemoteScanResultPayload
{
    std::int32_t totalPlugins = 0;
    std::int32_t failedCount = 0;
    std::uint8_t cancelled = 0;
    std::array<std::uint8_t, 3> reserved {};

    static constexpr std::size_t kWireSize = 12;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.totalPlugins);
        io (self.failedCount);
        io (self.cancelled);
        io (self.reserved);
    }

    bool operator== (const RemoteScanResultPayload&) const = default;
};

static_assert (sizeof (RemoteScanResultPayload) == RemoteScanResultPayload::kWireSize);
static_assert (offsetof (RemoteScanResultPayload, totalPlugins) == 0);
static_assert (offsetof (RemoteScanResultPayload, failedCount) == 4);
static_assert (offsetof (RemoteScanResultPayload, cancelled) == 8);
static_assert (offsetof (RemoteScanResultPayload, reserved) == 9);

// RemoteScanFailure (server to client): a plug-in failed during a remote
// scan.
struct RemoteScanFailurePayload
{
    WireText<64> pluginName;
    WireText<256> pluginPath;
    std::uint8_t reserved = 0;
    std::array<std::uint8_t, 3> reserved2 {};
    WireText<256> message;

    static constexpr std::size_t kWireSize = 580;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.pluginName);
        io (self.pluginPath);
        io (self.reserved);
        io (self.reserved2);
        io (self.message);
    }

    bool operator== (const RemoteScanFailurePayload&) const = default;
};

static_assert (sizeof (RemoteScanFailurePayload) == RemoteScanFailurePayload::kWireSize);
static_assert (offsetof (RemoteScanFailurePayload, pluginName) == 0);
static_assert (offsetof (RemoteScanFailurePayload, pluginPath) == 64);
static_assert (offsetof (RemoteScanFailurePayload, reserved) == 320);
static_assert (offsetof (RemoteScanFailurePayload, reserved2) == 321);
static_assert (offsetof (RemoteScanFailurePayload, message) == 324);

// ServerDialog (server to client): a dialog put to the client, whose
// answer repeats dialogId.
struct ServerDialogPayload
{
    std::uint32_t dialogId = 0;
    DialogType dialogType = DialogType::Info;
    // At most kNetMaxDialogButtons.
    std::uint8_t buttonCount = 0;
    std::array<std::uint8_t, 2> reserved {};
    WireText<128> title;
    WireText<512> message;
    // Captions; unused ones empty.
    std::array<WireText<64>, kNetMaxDialogButtons> buttons {};

    static constexpr std::size_t kWireSize = 840;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.dialogId);
        io (self.dialogType);
        io (self.buttonCount);
        io (self.reserved);
        io (self.title);
        io (self.message);
        io (self.buttons);
    }

    bool operator== (const ServerDialogPayload&) const = default;
};

static_assert (sizeof (ServerDialogPayload) == ServerDialogPayload::kWireSize);
static_assert (offsetof (ServerDialogPayload, dialogId) == 0);
static_assert (offsetof (ServerDialogPayload, dialogType) == 4);
static_assert (offsetof (ServerDialogPayload, buttonCount) == 5);
static_assert (offsetof (ServerDialogPayload, reserved) == 6);
static_assert (offsetof (ServerDialogPayload, title) == 8);
static_assert (offsetof (ServerDialogPayload, message) == 136);
static_assert (offsetof (ServerDialogPayload, buttons) == 648);

// ServerDialogResponse (client to server): the answer to a dialog.
struct ServerDialogResponsePayload
{
    std::uint32_t dialogId = 0;
    // 0-based index of the chosen button.
    std::int32_t buttonIndex = 0;

    static constexpr std::size_t kWireSize = 8;

    template <typename Self, typename Io>
    static void fields (Self& self, Io& io)
    {
        io (self.dialogId);
        io (self.buttonIndex);
    }

    bool operator== (const ServerDialogResponsePayload&) const = default;
};

static_assert (sizeof (ServerDialogResponsePayload) == ServerDialogResponsePayload::kWireSize);
static_assert (offsetof (ServerDialogResponsePayload, dialogId) == 0);
static_assert (offsetof (ServerDialogResponsePayload, buttonIndex) == 4);

} // namespace ToviNet
