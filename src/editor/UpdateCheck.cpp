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

// The framework loads libcurl when the first request is made, so that the plug-in loads without
// it; but where it cannot be loaded, the framework's request uses the missing library all the
// same. So the loader is asked first, once, for the library and the functions the framework
// looks for, in the framework's order: where they are not all found, no request is made.
bool requestsCanBeMade()
{
#if (JUCE_LINUX || JUCE_BSD) && JUCE_USE_CURL && JUCE_LOAD_CURL_SYMBOLS_LAZILY
    static const bool loaded = [] {
        static juce::DynamicLibrary curl;
        for (const char* name :
             {"libcurl.so", "libcurl.so.4", "libcurl.so.3", "libcurl-gnutls.so.4", "libcurl-gnutls.so.3"})
            if (curl.open(name))
                break;
        for (const char* function :
             {"curl_easy_init", "curl_easy_setopt", "curl_easy_cleanup", "curl_easy_getinfo", "curl_multi_add_handle",
              "curl_multi_cleanup", "curl_multi_fdset", "curl_multi_info_read", "curl_multi_init", "curl_multi_perform",
              "curl_multi_remove_handle", "curl_multi_timeout", "curl_slist_append", "curl_slist_free_all",
              "curl_version_info"})
            if (curl.getFunction(function) == nullptr)
                return false;
        return true;
    }();
    return loaded;
#else
    return true;
#endif
}
} // namespace

std::function<void(const juce::URL&)> openInBrowser = [](const juce::URL& url) { url.launchInDefaultBrowser(); };

void finishUpdateChecks() { threads().joinAll(); }

void setUpdateServerForTesting(const juce::String& schemeAndHost)
{
    updateServer() = schemeAndHost.isNotEmpty() ? schemeAndHost : juce::String(TOLVARINE_UPDATE_URL);
}

juce::URL updateCheckAddress()
{
    return juce::URL(updateServer() + "/tolvarine_update.php?v=" + JucePlugin_VersionString);
}

juce::URL websiteAddress() { return juce::URL(TOLVARINE_WEBSITE_URL); }

int requestUpdateStatus(const juce::URL& address)
{
    if (!requestsCanBeMade())
        return -1; // as with no network: no answer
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
