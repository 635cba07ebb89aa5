#pragma once

#include <optional>
#include <string>

#include "platform/runtime/BlockingPool.h"
#include "platform/runtime/SecretStore.h"

namespace dorediz::platform {

// The SecretStore on the desktop's Secret Service (libsecret): one item per name, with the
// attributes service = `service` and account = the name, in the default collection. Fails
// closed: no Secret Service, a collection that stays locked or a refused unlock prompt is a
// SecretStoreError, and nothing is ever written anywhere else.
//
// The calls run on a worker of their own (an unlock prompt can block), one at a time in the
// order they were made, so a removal is never overtaken by an earlier write. Main thread.
class SecretServiceStore final : public SecretStore {
  public:
    static constexpr const char* defaultService = "com.revudizer.dorediz";

    explicit SecretServiceStore(std::string service = defaultService);
    ~SecretServiceStore() override;

    Task<std::optional<std::string>> read(std::string name) override;
    Task<void> write(std::string name, std::string secret) override;
    Task<void> remove(std::string name) override;

    const std::string& service() const { return service_; }

  private:
    std::string service_;
    // Last: joined before anything its jobs use goes away.
    BlockingPool worker_{1};
};

}  // namespace dorediz::platform
