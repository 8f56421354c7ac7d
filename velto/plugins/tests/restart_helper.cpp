// A stand-in for the program: updates itself through the updater plug-in and restarts
// through the process plug-in, as the page does after a mandatory update.
// Environment: KALMIR_TEST_ENDPOINT, KALMIR_TEST_PUBKEY, and KALMIR_TEST_INSTALLS, the number
// of updates it checks for and installs before the restart (1 when unset).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "fixture.hpp"
#include "semver.hpp"
#include "velto/context.hpp"
#include "velto/plugins/plugins.hpp"

namespace {

class ExitingCore final : public velto::plugins::testing::FakeCore {
public:
    void exit(int code) override {
        std::fflush(nullptr);
        std::_Exit(code);
    }
};

}  // namespace

int main() {
    using namespace velto;
    using namespace velto::plugins;
    const char* endpoint = std::getenv("KALMIR_TEST_ENDPOINT");
    const char* pubkey = std::getenv("KALMIR_TEST_PUBKEY");
    if (endpoint == nullptr || pubkey == nullptr) return 2;
    auto core = velto::plugins::testing::make_core<ExitingCore>();
    AppContext context;
    context.config.product_name = "kalmir";
    context.package.version = *parse_semver("1.14.3");
    Json settings = {{"endpoints", Json::array({endpoint})}, {"pubkey", pubkey}};
    // In registration order, as the shell initialises them at start.
    auto updater = make_updater();
    auto process = make_process();
    updater->initialize(PluginContext{AppHandle(core), &context, &settings});
    process->initialize(PluginContext{AppHandle(core), &context, nullptr});

    const char* installs = std::getenv("KALMIR_TEST_INSTALLS");
    for (int i = 0, n = installs != nullptr ? std::atoi(installs) : 1; i < n; ++i) {
        auto offer = testing::call(*updater, "check");
        if (!offer.ok || !offer.value.is_object()) {
            std::cerr << "check: " << offer.value.dump() << "\n";
            return 3;
        }
        auto installed =
            testing::call(*updater, "download_and_install", {{"rid", offer.value["rid"]}});
        if (!installed.ok) {
            std::cerr << "install: " << installed.value.dump() << "\n";
            return 4;
        }
    }
    auto restarted = testing::call(*process, "restart");
    std::cerr << "restart: " << restarted.value.dump() << "\n";
    return 5;  // restart ends the process; getting here is a failure
}
