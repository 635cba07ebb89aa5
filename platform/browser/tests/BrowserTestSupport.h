/*
 * Gives browser tests a throwaway directory tree addressed by file URLs, and sockets that show
 * whether anything got through to them. Each object acquires its resource in the constructor,
 * aborts the process if that fails, and releases it in the destructor, which is why copying is
 * ruled out. The sockets bind to port 0, so the kernel picks a free port that the test reads back
 * and puts into its URLs. No thread serves them: the kernel queues what arrives and the test
 * drains the queue when it asks.
 */
#pragma once

// A private folder for test pages and a loopback listener the page must never reach.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system/tests/Eventually.h"

namespace dorediz::platform::testing {

class PageFolder {
  public:
    PageFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "dorediz-browser-test-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, and
        // pattern holds the real name afterwards.
        if (!::mkdtemp(pattern.data())) {
            std::abort();
        }
        path_ = pattern;
    }
    ~PageFolder() {
        // With an error code, remove_all reports failure instead of throwing, which in a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PageFolder(const PageFolder&) = delete;
    PageFolder& operator=(const PageFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const std::string& content) const {
        const auto file = path_ / name;
        std::filesystem::create_directories(file.parent_path());
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and the file closed before the path is returned.
        std::ofstream(file) << content;
        return file;
    }

    // Joins the path as it stands, with no percent-encoding, so names should avoid characters such
    // as '#', '?' and '%'.
    std::string url(const std::string& name) const { return "file://" + (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// A TCP socket listening on 127.0.0.1 that a page must never reach.
class LoopbackListener {
  public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0) {
            std::abort();
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { ::close(fd_); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    // Whether a connection has come in.
    bool reached() const {
        const int connection = ::accept(fd_, nullptr, nullptr);
        if (connection >= 0) {
            ::close(connection);
            return true;
        }
        return false;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// A socket on one address ("127.0.0.1", "::1", this machine's own…), TCP or UDP, that
// counts what arrives: connections, or datagrams.
class AddressListener {
  public:
    AddressListener(const std::string& address, int type) : type_(type) {
        sockaddr_storage storage{};
        socklen_t length = 0;
        // A colon occurs in IPv6 text and never in dotted IPv4, so it decides the family.
        const bool six = address.find(':') != std::string::npos;
        if (six) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(storage);
            in6.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, address.c_str(), &in6.sin6_addr);
            length = sizeof in6;
        } else {
            auto& in4 = reinterpret_cast<sockaddr_in&>(storage);
            in4.sin_family = AF_INET;
            ::inet_pton(AF_INET, address.c_str(), &in4.sin_addr);
            length = sizeof in4;
        }
        fd_ = ::socket(six ? AF_INET6 : AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Keeps the IPv6 socket to IPv6 traffic, so its count cannot include IPv4 connections. The
        // option has to be set before bind.
        if (six) {
            const int on = 1;
            ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
            (type == SOCK_STREAM && ::listen(fd_, 64) != 0)) {
            std::abort();
        }
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length);
        port_ = ntohs(six ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                          : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    }
    ~AddressListener() { ::close(fd_); }
    AddressListener(const AddressListener&) = delete;
    AddressListener& operator=(const AddressListener&) = delete;

    int port() const { return port_; }
    // Connections or datagrams that have arrived so far.
    int arrivals() {
        for (;;) {
            char buffer[2048];
            const int got = type_ == SOCK_STREAM
                                ? ::accept(fd_, nullptr, nullptr)
                                : static_cast<int>(::recv(fd_, buffer, sizeof buffer, 0));
            if (got < 0) {
                return arrivals_;
            }
            if (type_ == SOCK_STREAM) {
                ::close(got);
            }
            ++arrivals_;
        }
    }

  private:
    int type_;
    int fd_ = -1;
    int port_ = 0;
    int arrivals_ = 0;
};

}  // namespace dorediz::platform::testing
