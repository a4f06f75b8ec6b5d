#include "engine/PluginDirectProcessing.h"

#include "engine/Vst3DirectProcessing.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

namespace
{

// The VST3 audio processor behind an instance, through the framework's public
// extension interface; null for every other format.
Steinberg::Vst::IAudioProcessor* findVst3Processor (const juce::AudioPluginInstance& instance)
{
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    instance.getExtensions (visitor);

    if (visitor.component == nullptr)
        return nullptr;

    Steinberg::Vst::IAudioProcessor* processor = nullptr;

    if (visitor.component->queryInterface (Steinberg::Vst::IAudioProcessor_iid,
                                           reinterpret_cast<void**> (&processor)) != Steinberg::kResultOk
        || processor == nullptr)
        return nullptr;

    // The instance holds its own reference to the processor for as long as it
    // lives, and the direct path never outlives the instance. Keeping a second
    // reference would only risk a release after the plug-in's module is gone.
    processor->release();
    return processor;
}

} // namespace

std::unique_ptr<PluginDirectProcessing> PluginDirectProcessing::createFor (juce::AudioPluginInstance& instance)
{
    if (auto* processor = findVst3Processor (instance))
        return std::make_unique<Vst3DirectProcessing> (instance, *processor);

    return std::make_unique<PluginDirectProcessing> (instance);
}

PluginDirectProcessing::PluginDirectProcessing (juce::AudioPluginInstance& instanceToDrive) noexcept
    : instance (instanceToDrive)
{
}

void PluginDirectProcessing::prepareToPlay (double sampleRate, int blockSize)
{
    instance.prepareToPlay (sampleRate, blockSize);
}

void PluginDirectProcessing::releaseResources()
{
    instance.releaseResources();
}

bool PluginDirectProcessing::initDirectProcessing (double, int)
{
    return false;
}

bool PluginDirectProcessing::processDirect (juce::AudioBuffer<float>&)
{
    return false;
}

bool PluginDirectProcessing::isDirectProcessingReady() const
{
    return false;
}
