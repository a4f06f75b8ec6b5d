/*
 * Dispatches each control datagram by its first byte, then answers it or passes its content on.
 * Plug-in list and statistics requests are answered at once on the control thread, through the
 * socket that received them. Strip settings are stored straight into the strip's atomics.
 * Parameter and format changes are decoded and checked here, then posted through post_ to the
 * message thread, where applyParam and reconfigure_ act on them. The time of each datagram goes
 * into satLastRxMs_ directly, but the sender's address is written only by a posted step, so
 * satLastSender_ is touched on the message thread alone.
 */
#include "engine/SatControlHandler.h"

#include "diagnostics/NetworkLog.h"
#include "diagnostics/ResidentMemory.h"
#include "engine/EngineState.h"
#include "engine/SatControlCodec.h"
#include "engine/ServerChannelStrip.h"
#include "engine/StripAggregates.h"
#include "platform/MonotonicClock.h"

SatControlHandler::SatControlHandler (EngineState& engine, juce::KnownPluginList& catalogue, SatControlHooks hooks,
                                      Poster post, Reconfigure reconfigure)
    : engine_ (engine),
      catalogue_ (catalogue),
      hooks_ (std::move (hooks)),
      post_ (std::move (post)),
      reconfigure_ (std::move (reconfigure))
{
}

void SatControlHandler::handlePacket (ToviNet::UdpSocket& socket, const unsigned char* data, int size,
                                      const juce::String& senderIp, int senderPort)
{
    if (data == nullptr || size < 1)
        return;

    // The byte is cast without a check. A value that matches no known type reaches the default
    // case and is dropped, but it still counts as received below.
    const auto type = static_cast<SatControlPacketType> (data[0]);

    // Statistics requests come several times a second; they stay out of the
    // log. The others are coalesced: anyone on the network can send them.
    if (type != SatControlPacketType::statsRequest)
        logNetworkEvent ("satcontrol-rx", "[satcontrol-rx] pktType=0x" + juce::String::toHexString (static_cast<int> (data[0]))
                       + " size=" + juce::String (size) + " from=" + senderIp + ":" + juce::String (senderPort));

    // Every datagram refreshes the time and the sender, even one of an unknown type or one its
    // decoder later rejects.
    satLastRxMs_.store (tovi::platform::monotonicMillis());
    // The step holds its own copy of senderIp. The member is written only here on the message
    // thread, where lastSender reads it.
    post_ ([this, senderIp] { satLastSender_ = senderIp; });

    switch (type)
    {
        case SatControlPacketType::pluginListRequest: sendPluginList (socket, senderIp, senderPort); break;
        case SatControlPacketType::statsRequest:      sendStats (socket, senderIp, senderPort); break;
        case SatControlPacketType::paramSet:          postParamSet (data, size); break;
        case SatControlPacketType::configSet:         postConfigSet (data, size); break;
        case SatControlPacketType::stripSet:          applyStripSet (data, size); break;
        // Replies are what this end sends; one that arrives here is ignored.
        case SatControlPacketType::pluginListReply:
        case SatControlPacketType::statsReply:
        default: break;
    }
}

void SatControlHandler::sendPluginList (ToviNet::UdpSocket& socket, const juce::String& senderIp, int senderPort)
{
    // getTypes copies the catalogue under its own lock: a scan may change it
    // on the message thread meanwhile.
    const auto types = catalogue_.getTypes();
    const auto reply = SatControlCodec::encodePluginListReply (types, SatMachineInfo::ofThisMachine());
    const auto peer = senderIp + ":" + juce::String (senderPort);

    // The reply goes back to the sender's address and port. The logged entry count is recomputed
    // the same way as in encoding, so it matches the entries sent.
    if (! socket.sendTo (senderIp.toRawUTF8(), static_cast<uint32_t> (senderPort), reply.data(), reply.size()))
        logNetworkEvent ("satcontrol-send-failed", "[satellite] WARN: UDP write failed sending plugin list to " + peer);
    else
        logNetworkEvent ("satcontrol-plugin-list", "[satellite] sent plugin list: " + juce::String (SatControlCodec::pluginListCount (types.size()))
                       + " plugins to " + peer);
}

void SatControlHandler::sendStats (ToviNet::UdpSocket& socket, const juce::String& senderIp, int senderPort)
{
    SatStatsFigures figures;
    // An unset hook gives a load of 0 and no per-core loads.
    figures.dspLoad = hooks_.dspLoad != nullptr ? hooks_.dspLoad() : 0.0f;
    figures.residentKb = queryResidentKb();
    figures.sampleRate = engine_.currentSampleRate_.load();
    figures.blockSize = engine_.currentBlockSize_.load();

    if (hooks_.sampleWorkerLoads != nullptr)
        figures.workerLoads = hooks_.sampleWorkerLoads();

    const auto reply = SatControlCodec::encodeStatsReply (figures);
    // A failed send here goes unlogged.
    socket.sendTo (senderIp.toRawUTF8(), static_cast<uint32_t> (senderPort), reply.data(), reply.size());
}

void SatControlHandler::postParamSet (const unsigned char* data, int size)
{
    const auto record = SatControlCodec::decodeParamSet (data, static_cast<size_t> (size));

    if (! record.has_value())
        return;

    // The channel becomes a 0-based strip index. The step holds copies of the decoded values, not
    // the datagram buffer.
    post_ ([this, stripIndex = static_cast<int> (record->channel) - 1, slot = static_cast<int> (record->slot),
            paramIndex = record->paramIndex, value = record->value] {
        applyParam (stripIndex, slot, paramIndex, value);
    });
}

void SatControlHandler::postConfigSet (const unsigned char* data, int size)
{
    const auto record = SatControlCodec::decodeConfigSet (data, static_cast<size_t> (size));

    if (! record.has_value())
        return;

    // Decoding rejects only a zero rate or a block size that is not positive. The range check is
    // separate, so a refused format is logged with its values.
    if (! SatControlCodec::isAcceptedFormat (*record))
    {
        logNetworkEvent ("satcontrol-config-refused", "[satellite] WARN: CONFIG_SET refused: SR=" + juce::String (record->sampleRate) + " BS="
                       + juce::String (record->blockSize)
                       + " (the sample rate must be 8000 to 384000 Hz, the block size 1 to 2048 frames)");
        return;
    }

    // The rate is widened to double for reconfigure_, which runs later on the message thread.
    post_ ([this, rate = static_cast<double> (record->sampleRate), blockSize = static_cast<int> (record->blockSize)] {
        reconfigure_ (rate, blockSize);
    });
}

void SatControlHandler::applyStripSet (const unsigned char* data, int size)
{
    const auto record = SatControlCodec::decodeStripSet (data, static_cast<size_t> (size));

    if (! record.has_value())
        return;

    // Each setting is its own atomic value; the render threads pick them up
    // from their next block. Ordering between them does not matter.
    auto& strip = *engine_.strips_[record->channel - 1];
    strip.inputGainDb.store (record->inputGainDb);
    strip.outputGainDb.store (record->outputGainDb);
    strip.pan.store (record->pan);
    // Any nonzero wire byte counts as set.
    strip.mute.store (record->mute != 0);
    strip.soloed.store (record->soloed != 0);
    strip.fxBypass.store (record->fxBypass != 0);

    // Recounted over every strip after each change, so the total follows solo turning on as well
    // as off.
    engine_.soloCount_.store (countSoloedStrips (engine_.strips_, kMaxChannels));
}

void SatControlHandler::applyParam (int stripIndex, int slot, int paramIndex, float value)
{
    // applyParam is public, so the indices are checked here and not only at decoding.
    if (stripIndex < 0 || stripIndex >= kMaxChannels || slot < 0 || slot >= ServerChannelStrip::kNumSlots)
        return;

    auto& strip = *engine_.strips_[static_cast<size_t> (stripIndex)];
    // A try-lock: when a render thread or another holder has the strip, the change is dropped
    // instead of waiting.
    const juce::ScopedTryLock lock (strip.pluginLock);

    if (! lock.isLocked())
        return;

    auto* instance = strip.plugins[static_cast<size_t> (slot)].get();

    if (instance == nullptr)
        return;

    const auto& parameters = instance->getParameters();

    // The index can only be checked against the instance installed now, which may differ from the
    // one the sender saw.
    if (paramIndex < 0 || paramIndex >= parameters.size())
        return;

    parameters[paramIndex]->setValue (value);
    // Set after setValue, so the slot's next state capture includes the new value.
    strip.paramDirty[static_cast<size_t> (slot)].store (true);
}
