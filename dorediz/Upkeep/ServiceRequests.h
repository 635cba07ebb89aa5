#pragma once

// The seam between the camera-service manager and whatever installs the camera service: it
// takes requests (describe, add, remove) and answers each through the request's delegate, on
// the request's queue. SystemctlRequests is the real one; tests may answer by hand.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/SerialQueue.h"

namespace dorediz::upkeep {

// One installed copy of the camera service, as the service manager describes it.
struct InstalledCopy {
    std::string bundleVersion;  // the build its executable carries; empty when unknown
    bool isEnabled = false;
    bool operator==(const InstalledCopy&) const = default;
};

// Why a request failed: the tool's domain and exit status and its first error line.
struct RequestError {
    std::string domain;
    int code = 0;
    std::string description;
    bool operator==(const RequestError&) const = default;
};

enum class ReplacementAction { cancel, replace };

class ServiceRequest;

// Every call comes on the request's queue: the main thread, or the queue the request names.
class ServiceRequestDelegate {
  public:
    virtual ~ServiceRequestDelegate() = default;
    // A process of another build runs; asked before the new one starts. The request waits
    // for the answer, the queue is free to block.
    virtual ReplacementAction actionForReplacing(const ServiceRequest& request,
                                                 const InstalledCopy& existing,
                                                 const InstalledCopy& replacement) = 0;
    virtual void needsUserApproval(const ServiceRequest& request) = 0;
    // 0: done. (The result that finishes after a restart never comes from a user service.)
    virtual void didFinish(const ServiceRequest& request, int result) = 0;
    virtual void didFail(const ServiceRequest& request, const RequestError& error) = 0;
    virtual void foundProperties(const ServiceRequest& request,
                                 const std::vector<InstalledCopy>& copies) = 0;
};

// A request's identity is its serial number, never reused in the process. Deliveries to a delegate
// that is gone are dropped (a replacement question to none is answered replace).
class ServiceRequest {
  public:
    enum class Kind { properties, activation, deactivation };

    // The last code an activation ends with when a newer activation took its place.
    static constexpr int supersededCode = 12;

    // Probes and removals answer on the main thread.
    static std::shared_ptr<ServiceRequest> properties(
        std::weak_ptr<ServiceRequestDelegate> delegate);
    static std::shared_ptr<ServiceRequest> deactivation(
        std::weak_ptr<ServiceRequestDelegate> delegate);
    // Installs and starts `executable`, which carries `build`; answers on `queue`.
    static std::shared_ptr<ServiceRequest> activation(
        std::filesystem::path executable, std::optional<std::string> build,
        std::shared_ptr<platform::SerialQueue> queue,
        std::weak_ptr<ServiceRequestDelegate> delegate);

    Kind kind() const { return kind_; }
    std::uint64_t id() const { return id_; }
    const std::filesystem::path& executable() const { return executable_; }
    const std::optional<std::string>& build() const { return build_; }
    // None: the main thread.
    const std::shared_ptr<platform::SerialQueue>& queue() const { return queue_; }
    std::shared_ptr<ServiceRequestDelegate> delegate() const { return delegate_.lock(); }

    // Runs `work` where this request answers; false when that queue has shut down.
    bool deliver(std::function<void()> work) const;

  private:
    ServiceRequest(Kind kind, std::weak_ptr<ServiceRequestDelegate> delegate);

    Kind kind_;
    std::uint64_t id_;
    std::filesystem::path executable_;
    std::optional<std::string> build_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::weak_ptr<ServiceRequestDelegate> delegate_;
};

// Who runs the camera service: the user's service manager, or (where `systemctl --user`
// reaches none) this app as its own child.
enum class CameraHost { unknown, serviceManager, app };

class ServiceRequests {
  public:
    virtual ~ServiceRequests() = default;
    // From the main thread; answers come later, never inside the call.
    virtual void submit(std::shared_ptr<ServiceRequest> request) = 0;
    // Known once the first request has been taken; any thread.
    virtual CameraHost host() const { return CameraHost::serviceManager; }
};

}  // namespace dorediz::upkeep
