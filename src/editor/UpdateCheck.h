#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace tolvarine
{
// The address asked whether a newer release exists: the update server, the
// path, and the running version as `v`.
[[nodiscard]] juce::URL updateCheckAddress();

// Points the check at another server (the tests' loopback server); empty
// restores the built-in one.
void setUpdateServerForTesting(const juce::String& schemeAndHost);

// Asks once, in the background, and stores true in `newVersionAvailable` when
// the server answers 202, false for any other status, and leaves it alone when
// no answer comes. Never waits: the request is made ready here and sent from
// a thread of its own, which shares the flag and so may outlive whoever asked.
void startUpdateCheck(std::shared_ptr<std::atomic<bool>> newVersionAvailable);

// Waits for the checks still running to end by themselves (each within its
// own time-outs), for a program that wants their answers before it ends.
void finishUpdateChecks();

// Gives up the checks still running and waits for their threads, which takes
// as long as a request needs to notice, not as long as the network. The
// framework's shutdown and the module's unloading do the same.
void abandonUpdateChecks();

// The blocking request itself: the status code, or -1 when no answer came.
[[nodiscard]] int requestUpdateStatus(const juce::URL&);

// The maker's web site, and how it is opened (replaceable so tests start no browser).
[[nodiscard]] juce::URL websiteAddress();
extern std::function<void(const juce::URL&)> openInBrowser;
} // namespace tolvarine
