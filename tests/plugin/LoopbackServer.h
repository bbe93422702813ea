#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for the update check's tests. The first
// path segment chooses the answer:
//   /s<code>/...   answer with that status (e.g. /s202/tolvarine_update.php)
//   /r<n>/...      redirect to /r<n-1>/..., and /r0/... answers 202
//   /slow/...      answer 202 only after `slowMs`
//   /hold/...      answer 202 once release() is called (or the server stops)
// Every request line is recorded. Everything is bounded in time.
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
        for (auto& t : handlers)
            t.join();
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

    std::vector<std::string> requests()
    {
        const std::scoped_lock lock(mutex);
        return requestLines;
    }

    int slowMs = 5000;

private:
    void acceptLoop()
    {
        while (!stopping)
        {
            pollfd pfd{listener, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0)
                continue;
            const int client = ::accept(listener, nullptr, nullptr);
            if (client >= 0)
                handlers.emplace_back([this, client] { serve(client); });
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
        const auto mode = path.substr(1, modeEnd - 1);
        const auto rest = modeEnd == std::string::npos ? std::string() : path.substr(modeEnd);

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

    void waitUntil(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        releasedChanged.wait_for(lock, limit, [this] { return released || stopping.load(); });
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::list<std::thread> handlers;
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
    std::vector<std::string> requestLines;
};
