#pragma once

// A model on virtual time in a scratch folder, for the benchmarks of the screens over it.

#include <QTemporaryDir>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dorediz/Model/AppModel.h"
#include "dorediz/Views/bench/BenchApplication.h"
#include "dorediz/Model/tests/OfflineEnvironment.h"
#include "platform/runtime/SecretStore.h"
#include "platform/system/Defaults.h"
#include "platform/system/ManualClock.h"

namespace dorediz::views::bench {

struct BenchModel {
    QTemporaryDir folder;
    platform::ManualClock clock;
    platform::Defaults defaults{std::string(model::AppModel::bundleID),
                                std::filesystem::path(folder.path().toStdString()) / "defaults"};
    platform::InMemorySecretStore secrets;
    std::unique_ptr<model::AppModel> model;

    // `adjust` puts in the services a benchmark wants, with the scratch folder at hand.
    using Adjust = std::function<void(model::AppModel::Environment&, const std::filesystem::path& root)>;
    explicit BenchModel(const Adjust& adjust = {}) {
        views::benchApplication();
        const std::filesystem::path root = folder.path().toStdString();
        model::AppModel::Environment env = model::testing::offlineEnvironment(clock, defaults, secrets, root);
        if (adjust) {
            adjust(env, root);
        }
        model = std::make_unique<model::AppModel>(std::move(env));
    }
    std::filesystem::path root() const { return folder.path().toStdString(); }
};

}  // namespace dorediz::views::bench
