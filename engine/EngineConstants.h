#pragma once

// Sizes and limits of the audio engine.

// The virtual device between the network streams and the strips: network
// channel n owns virtual channels 2(n-1) and 2(n-1)+1 on both sides.
constexpr int kSvrVirtualChannels = 128;
constexpr int kSvrVirtualChannelFrames = 2048;

// Block sizes outside this range are refused wherever a format is set:
// every engine buffer holds kSvrVirtualChannelFrames frames.
constexpr int kSvrMinBlockSize = 1;
constexpr int kSvrMaxBlockSize = kSvrVirtualChannelFrames;

constexpr double kSvrRtComputationShare = 0.85;
constexpr int kSvrEngineIdleSleepMs = 10;

constexpr float kSvrRampIdentityGain = 0.999f;
constexpr int kSvrStartFadeBlocks = 3;
constexpr int kSvrReorderFadeBlocks = 4;

// Render threads: the engine clock thread (slot 0) and at most 8 workers.
constexpr int kSvrMaxStripWorkers = 8;

// Shares of a period (in percent) within which a block whose renderer was
// stopped under it may still take jobs, and wait for them.
constexpr int kSvrRenderTakeFraction = 80;
constexpr int kSvrRenderWaitFraction = 85;

constexpr int kSvrTcpAudioPacketFrames = 1024;
constexpr int kSvrTcpFifoFrames = 8192;

// Whether a format can be rendered: a positive rate and a block of 1 to 2048 frames.
constexpr bool isEngineFormatValid (double sampleRate, int blockSize) noexcept
{
    return sampleRate > 0.0 && blockSize >= kSvrMinBlockSize && blockSize <= kSvrMaxBlockSize;
}
