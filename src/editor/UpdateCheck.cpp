#include "UpdateCheck.h"

#include <juce_events/juce_events.h>

#include <list>
#include <mutex>
#include <thread>

namespace tolvarine
{
namespace
{
juce::String& updateServer()
{
    static juce::String server{TOLVARINE_UPDATE_URL};
    return server;
}

// Owns the check threads so that none is ever left running inside a module
// the host has unloaded: finished threads are reaped when the next check
// starts, and unloading (static destruction) joins whatever is still running,
// which the connection time-out bounds. Editors never wait for a check.
class UpdateCheckThreads
{
public:
    ~UpdateCheckThreads() { joinAll(); }

    void joinAll()
    {
        const std::scoped_lock lock(mutex);
        for (auto& c : checks)
            c.thread.join();
        checks.clear();
    }

    void start(std::function<void()> work)
    {
        const std::scoped_lock lock(mutex);
        checks.remove_if([](Check& c) {
            if (!c.done->load())
                return false;
            c.thread.join();
            return true;
        });

        auto done = std::make_shared<std::atomic<bool>>(false);
        checks.push_back({std::thread([work = std::move(work), done] {
                              work();
                              done->store(true);
                          }),
                          done});
    }

private:
    struct Check
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex;
    std::list<Check> checks;
};

UpdateCheckThreads& threads()
{
    static UpdateCheckThreads instance;
    return instance;
}

// The framework shuts down when its last user in the process goes: the last plug-in instance, or
// the build's tool that writes the LV2 bundle's description (it opens an editor to see its size).
// Checks still running are joined then, while the framework they use is still there; otherwise
// its debug builds report their objects as leaked at exit. Made again for the next user.
class JoinUpdateChecksAtShutdown : public juce::DeletedAtShutdown
{
public:
    ~JoinUpdateChecksAtShutdown() override
    {
        threads().joinAll();
        clearSingletonInstance();
    }

    JUCE_DECLARE_SINGLETON_INLINE(JoinUpdateChecksAtShutdown, false)
};
} // namespace

std::function<void(const juce::URL&)> openInBrowser = [](const juce::URL& url) { url.launchInDefaultBrowser(); };

void finishUpdateChecks()
{
    threads().joinAll();
}

void setUpdateServerForTesting(const juce::String& schemeAndHost)
{
    updateServer() = schemeAndHost.isNotEmpty() ? schemeAndHost : juce::String(TOLVARINE_UPDATE_URL);
}

juce::URL updateCheckAddress()
{
    return juce::URL(updateServer() + "/tolvarine_update.php?v=" + JucePlugin_VersionString);
}

juce::URL websiteAddress()
{
    return juce::URL(TOLVARINE_WEBSITE_URL);
}

int requestUpdateStatus(const juce::URL& address)
{
    int status = 0;
    const auto options = juce::URL::InputStreamOptions(juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs(3000)
                             .withNumRedirectsToFollow(5)
                             .withStatusCode(&status);
    // Only the status counts; the body is never read.
    const auto stream = address.createInputStream(options);
    return stream != nullptr ? status : -1;
}

void startUpdateCheck(std::shared_ptr<std::atomic<bool>> newVersionAvailable)
{
    JoinUpdateChecksAtShutdown::getInstance();
    threads().start([flag = std::move(newVersionAvailable), address = updateCheckAddress()] {
        const int status = requestUpdateStatus(address);
        if (status >= 0)
            flag->store(status == 202);
    });
}
} // namespace tolvarine
