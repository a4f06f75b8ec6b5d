#include "engine/RetiredPluginInstances.h"

#include <juce_events/juce_events.h>

RetiredPluginInstances::RetiredPluginInstances() : waiting_ (std::make_shared<Waiting>()) {}

RetiredPluginInstances::~RetiredPluginInstances()
{
    waiting_->destroyAll();
}

void RetiredPluginInstances::retire (std::unique_ptr<juce::AudioPluginInstance> instance,
                                     std::unique_ptr<PluginDirectProcessing> direct)
{
    if (instance == nullptr && direct == nullptr)
        return;

    Retired retired { std::move (instance), std::move (direct) };

    // On the message thread the instance goes with this local, at once.
    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    {
        const std::scoped_lock scoped (waiting_->lock);
        waiting_->retired.push_back (std::move (retired));
    }

    // Not posted once the message loop has ended: the instance then waits
    // for destroyRetired or the destructor.
    juce::MessageManager::callAsync ([waiting = waiting_] { waiting->destroyAll(); });
}

void RetiredPluginInstances::Waiting::destroyAll()
{
    std::vector<Retired> leaving;

    {
        const std::scoped_lock scoped (lock);
        leaving.swap (retired);
    }

    // Destroyed without the lock: a plug-in's destructor may take long, and
    // retire must never wait for it.
    leaving.clear();
}
