#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for the update check's tests. The first
// path segment chooses the answer:
//   /s<code>/...   answer with that status (e.g. /s202/tolvarine_update.php)
//   /r<n>/...      redirect to /r<n-1>/..., and /r0/... answers 202
//   /slow/...      answer 202 only after `slowMs`
//   /hold/...      answer 202 once release() is called (or the server stops)
// and four hostile ones, for requests that must be given up:
//   /silent/...    accept the connection and never answer (until the server stops)
//   /reset/...     reset the connection once the request is read
//   /endless/...   an answer whose body never ends, as fast as the client takes it
//   /trickle/...   an answer of one byte a second
// `everyRequest` sets the mode for any request whatever its path, as when the server stands in
// for a proxy (https_proxy) and gets "CONNECT host:443". Every request line is recorded.
// Everything is bounded in time: the hostile modes end when the client goes or the server stops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class LoopbackServer
{
public:
    LoopbackServer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        acceptor = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer()
    {
        stopping = true;
        release();
        acceptor.join();
        for (auto& h : handlers)
            h.thread.join();
        ::close(listener);
    }

    std::string base(const std::string& mode) const { return "http://127.0.0.1:" + std::to_string(port) + "/" + mode; }

    // A port on which nobody listens.
    static std::string closedPortBase()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(s);
        return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/s202";
    }

    void release()
    {
        {
            const std::scoped_lock lock(mutex);
            released = true;
        }
        releasedChanged.notify_all();
    }

    void clearRequests()
    {
        const std::scoped_lock lock(mutex);
        requestLines.clear();
    }

    std::vector<std::string> requests()
    {
        const std::scoped_lock lock(mutex);
        return requestLines;
    }

    // Answers every request as `mode` would, whatever its path ("" for the path's mode).
    void setEveryRequest(const std::string& mode)
    {
        const std::scoped_lock lock(mutex);
        everyRequest = mode;
    }

    // The server's own threads (the acceptor and one per connection still running or not yet
    // joined), as the system numbers them.
    std::set<int> threadIds()
    {
        const std::scoped_lock lock(mutex);
        return ownThreads;
    }

    int slowMs = 5000;

private:
    int noteThread()
    {
        const std::scoped_lock lock(mutex);
        const auto id = static_cast<int>(::gettid());
        ownThreads.insert(id);
        return id;
    }

    void acceptLoop()
    {
        noteThread();
        while (!stopping)
        {
            pollfd pfd{listener, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            // The connections that have ended are joined as new ones come: a long run (a thousand
            // requests) would otherwise keep every handler's stack mapped until the end.
            handlers.remove_if([this](Handler& h) {
                if (!h.done.load())
                    return false;
                h.thread.join();
                const std::scoped_lock lock(mutex);
                ownThreads.erase(h.id);
                return true;
            });
            auto& handler = handlers.emplace_back();
            handler.thread = std::thread([this, client, &handler] {
                handler.id = noteThread();
                serve(client);
                handler.done.store(true);
            });
        }
    }

    void serve(int client)
    {
        std::string request;
        char buffer[2048];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        {
            pollfd pfd{client, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const auto n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        const auto line = request.substr(0, request.find("\r\n"));
        {
            const std::scoped_lock lock(mutex);
            requestLines.push_back(request.substr(0, request.find("\r\n\r\n")));
        }

        // "GET /mode/rest HTTP/1.1"
        const auto pathStart = line.find(' ') + 1;
        const auto path = line.substr(pathStart, line.find(' ', pathStart) - pathStart);
        const auto modeEnd = path.find('/', 1);
        std::string every;
        {
            const std::scoped_lock lock(mutex);
            every = everyRequest;
        }
        const auto mode = every.empty() ? path.substr(1, modeEnd - 1) : every;
        const auto rest = modeEnd == std::string::npos ? std::string() : path.substr(modeEnd);

        if (mode == "silent" || mode == "reset" || mode == "endless" || mode == "trickle")
        {
            hostile(client, mode);
            return;
        }

        int status = 202;
        std::string extra;
        if (mode.rfind("s", 0) == 0 && mode.size() > 1 && mode != "slow")
            status = std::stoi(mode.substr(1));
        else if (mode.rfind("r", 0) == 0 && mode.size() > 1)
        {
            const int n = std::stoi(mode.substr(1));
            if (n > 0)
            {
                status = 302;
                extra = "Location: /r" + std::to_string(n - 1) + rest + "\r\n";
            }
        }
        else if (mode == "slow")
            waitUntil(std::chrono::milliseconds(slowMs));
        else if (mode == "hold")
            waitUntil(std::chrono::seconds(20));

        const std::string body = status == 204 ? "" : "ok";
        const std::string response = "HTTP/1.1 " + std::to_string(status) + " Status\r\n" + extra +
                                     "Content-Length: " + std::to_string(body.size()) +
                                     "\r\nConnection: close\r\n\r\n" + body;
        if (!stopping)
            ::send(client, response.data(), response.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    void hostile(int client, const std::string& mode)
    {
        if (mode == "reset")
        {
            const linger hard{1, 0}; // close with RST rather than FIN
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        else if (mode == "silent")
            waitUntilStopping(std::chrono::seconds(60));
        else
        {
            // A status that asks for the body to be read (a proxy's refusal is read whole too).
            const std::string head = "HTTP/1.1 403 Forbidden\r\nContent-Length: 1000000000\r\n\r\n";
            const bool slow = mode == "trickle";
            std::string body = slow ? head : head + std::string(16384, 'x');
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (size_t at = 0; !stopping && std::chrono::steady_clock::now() < deadline;)
            {
                const size_t n = slow ? 1 : body.size() - at;
                pollfd pfd{client, POLLOUT, 0};
                if (::poll(&pfd, 1, 50) <= 0)
                    continue;
                if (::send(client, body.data() + at, n, MSG_NOSIGNAL) <= 0)
                    break; // the client went
                at += n;
                if (at >= body.size())
                    body = std::string(16384, 'x'), at = 0;
                if (slow)
                    waitUntilStopping(std::chrono::seconds(1));
            }
        }
        ::close(client);
    }

    void waitUntilStopping(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        releasedChanged.wait_for(lock, limit, [this] { return stopping.load(); });
    }

    void waitUntil(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        releasedChanged.wait_for(lock, limit, [this] { return released || stopping.load(); });
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    struct Handler
    {
        std::thread thread;
        int id = 0; // the thread's, as the system numbers it; read once `done` is set
        std::atomic<bool> done{false};
    };
    std::list<Handler> handlers; // the acceptor's alone (and the destructor's, once it has ended)
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
    std::vector<std::string> requestLines;
    std::string everyRequest;
    std::set<int> ownThreads;
};
