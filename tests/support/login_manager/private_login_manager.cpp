#include "tests/support/login_manager/private_login_manager.hpp"

#include "tests/support/running_child.hpp"

namespace quillmark::testing {
namespace {

constexpr auto generousWait = std::chrono::seconds(60);

} // namespace

std::unique_ptr<PrivateLoginManager> PrivateLoginManager::start(const std::string& folder, Answer answer, std::string& whyNot)
{
    std::unique_ptr<PrivateLoginManager> manager(new PrivateLoginManager());
    manager->bus_ = PrivateBus::start(folder, "system_bus_socket", PrivateBus::Kind::system, whyNot);
    if (!manager->bus_)
        return nullptr;
    manager->report_ = folder + "/login-manager.report";
    std::vector<std::string> arguments;
    if (answer == Answer::refuse)
        arguments.push_back("--refuse");
    if (!manager->bus_->startStandIn(QUILLMARK_LOGIN_MANAGER_STAND_IN, manager->report_, arguments, whyNot))
        return nullptr;
    return manager;
}

PrivateLoginManager::~PrivateLoginManager() = default;

std::vector<std::string> PrivateLoginManager::events() const
{
    return reportLines(report_);
}

bool PrivateLoginManager::waitForEvents(std::size_t count) const
{
    return eventually([&] { return events().size() >= count; }, generousWait);
}

} // namespace quillmark::testing
