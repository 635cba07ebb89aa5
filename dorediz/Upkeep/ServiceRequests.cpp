/*
 * Builds the three kinds of request through named factories, the constructor being private, and
 * runs each answer on the request's queue or, without one, on the main thread. Only an activation
 * gets an executable, a build and possibly a queue.
 */
#include "dorediz/Upkeep/ServiceRequests.h"

#include <atomic>

#include "platform/runtime/MainThread.h"

namespace dorediz::upkeep {

ServiceRequest::ServiceRequest(Kind kind, std::weak_ptr<ServiceRequestDelegate> delegate)
    : kind_(kind), delegate_(std::move(delegate)) {
    // Atomic, so requests made on different threads at once still get different ids; the first id
    // is 1.
    static std::atomic<std::uint64_t> serial{0};
    id_ = ++serial;
}

std::shared_ptr<ServiceRequest> ServiceRequest::properties(
    std::weak_ptr<ServiceRequestDelegate> delegate) {
    return std::shared_ptr<ServiceRequest>(
        new ServiceRequest(Kind::properties, std::move(delegate)));
}

std::shared_ptr<ServiceRequest> ServiceRequest::deactivation(
    std::weak_ptr<ServiceRequestDelegate> delegate) {
    return std::shared_ptr<ServiceRequest>(
        new ServiceRequest(Kind::deactivation, std::move(delegate)));
}

std::shared_ptr<ServiceRequest> ServiceRequest::activation(
    std::filesystem::path executable, std::optional<std::string> build,
    std::shared_ptr<platform::SerialQueue> queue, std::weak_ptr<ServiceRequestDelegate> delegate) {
    std::shared_ptr<ServiceRequest> request(
        new ServiceRequest(Kind::activation, std::move(delegate)));
    request->executable_ = std::move(executable);
    request->build_ = std::move(build);
    request->queue_ = std::move(queue);
    return request;
}

bool ServiceRequest::deliver(std::function<void()> work) const {
    // Only a queue can refuse the work; a post to the main thread counts as delivered.
    if (queue_) {
        return queue_->async(std::move(work));
    }
    platform::MainThread::post(std::move(work));
    return true;
}

}  // namespace dorediz::upkeep
