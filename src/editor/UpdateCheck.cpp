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

constexpr int kTimeoutMs = 3000; // to connect, and then for each pause in the answer (curl's low-speed limit)
constexpr int kRedirects = 5;

// A request, made ready on the caller's thread: the framework loads libcurl (and sets it up) when
// the first one is made, so a check's own thread never enters the dynamic loader.
std::unique_ptr<juce::WebInputStream> makeRequest(const juce::URL& address)
{
    auto request = std::make_unique<juce::WebInputStream>(address, false);
    request->withConnectionTimeout(kTimeoutMs).withNumRedirectsToFollow(kRedirects);
    return request;
}

// Waits for the answer's status line and headers; only the status counts, the body is never
// read. -1: no answer, or the request was given up (cancel()).
int statusOf(juce::WebInputStream& request)
{
    if (!request.connect(nullptr) || request.isError())
        return -1;
    return request.getStatusCode();
}

// The checks in flight, each a request on a thread of its own. Editors never wait for one. Who
// ends them (the framework's shutdown when the host's last instance goes, or the module's static
// destruction) first cancels every request, which the request notices within one of curl's waits
// rather than when the network answers, and then joins the threads; so no check outlives the
// module, and none keeps the host waiting for the network.
class UpdateChecks
{
public:
    ~UpdateChecks() { abandonAll(); }

    void start(std::unique_ptr<juce::WebInputStream> request, std::shared_ptr<std::atomic<bool>> flag)
    {
        const std::scoped_lock lock(mutex);
        checks.remove_if([](Check& c) {
            if (!c.done.load())
                return false;
            c.thread.join();
            return true;
        });

        auto& check = checks.emplace_back();
        check.request = std::move(request);
        check.thread = std::thread([&check, flag = std::move(flag)] {
            const int status = statusOf(*check.request);
            // Closes the connection now (an endless body stops here); the request itself is freed
            // by whoever joins this thread.
            check.request->cancel();
            if (status >= 0)
                flag->store(status == 202);
            check.done.store(true);
        });
    }

    void abandonAll() { endAll(true); }
    void finishAll() { endAll(false); }

private:
    void endAll(bool cancel)
    {
        std::list<Check> leaving;
        {
            const std::scoped_lock lock(mutex);
            if (cancel)
                for (auto& c : checks)
                    c.request->cancel();
            leaving.splice(leaving.end(), checks);
        }
        for (auto& c : leaving)
            c.thread.join();
    }

    struct Check
    {
        std::unique_ptr<juce::WebInputStream> request;
        std::atomic<bool> done{false};
        std::thread thread;
    };
    std::mutex mutex;
    std::list<Check> checks; // a list: each thread refers to its own element
};

// Made after the first request, so that it is destroyed (a module's statics go in reverse order)
// before the framework's hold on libcurl, which the requests it gives up still use.
UpdateChecks& checks()
{
    static UpdateChecks instance;
    return instance;
}

// The framework shuts down when its last user in the process goes: the host's last plug-in
// instance, or the build's tool that writes the LV2 bundle's description (it opens an editor to
// see its size). Checks still running are given up then, while the framework they use is still
// there. Made again for the next user.
class AbandonUpdateChecksAtShutdown : public juce::DeletedAtShutdown
{
public:
    ~AbandonUpdateChecksAtShutdown() override
    {
        checks().abandonAll();
        clearSingletonInstance();
    }

    JUCE_DECLARE_SINGLETON_INLINE(AbandonUpdateChecksAtShutdown, false)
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

void finishUpdateChecks() { checks().finishAll(); }

void abandonUpdateChecks() { checks().abandonAll(); }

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
    return statusOf(*makeRequest(address));
}

void startUpdateCheck(std::shared_ptr<std::atomic<bool>> newVersionAvailable)
{
    if (!requestsCanBeMade())
        return; // as with no network: no answer
    auto request = makeRequest(updateCheckAddress());
    AbandonUpdateChecksAtShutdown::getInstance();
    checks().start(std::move(request), std::move(newVersionAvailable));
}
} // namespace tolvarine
