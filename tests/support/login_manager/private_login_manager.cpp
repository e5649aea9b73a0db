#include "tests/support/login_manager/private_login_manager.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/temporary_folder.hpp"

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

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
    std::vector<std::string> standIn { QUILLMARK_LOGIN_MANAGER_STAND_IN, manager->address(), manager->report_ };
    if (answer == Answer::refuse)
        standIn.push_back("--refuse");
    manager->standIn_ = std::make_unique<RunningChild>(standIn);
    if (!manager->waitForEvents(1) || manager->events().front() != "ready") {
        whyNot = "the login-manager stand-in did not start";
        return nullptr;
    }
    return manager;
}

PrivateLoginManager::~PrivateLoginManager()
{
    standIn_.reset();
    bus_.reset();
}

std::vector<std::string> PrivateLoginManager::events() const
{
    std::vector<std::string> lines;
    std::ifstream report(report_);
    for (std::string line; std::getline(report, line);)
        lines.push_back(line);
    return lines;
}

bool PrivateLoginManager::waitForEvents(std::size_t count) const
{
    return eventually([&] { return events().size() >= count; }, generousWait);
}

} // namespace quillmark::testing
