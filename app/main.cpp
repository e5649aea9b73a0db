// Process entry: the application object first, then the installer as its
// delegate, then the event loop. The window is built once launching has
// finished, by the delegate.

#include "controller/installation_roots.hpp"
#include "controller/installer_backend.hpp"
#include "controller/quillmark_installer.hpp"
#include "engine/installer_engine.hpp"
#include "platform/plist/bundle_information.hpp"
#include "platform/files/file_manager.hpp"
#include "platform/qt/display_connection.hpp"
#include "platform/qt/qt_application.hpp"
#include "platform/qt/toolkit_messages.hpp"
#include "platform/desktop/desktop_registration.hpp"
#include "platform/desktop/login_manager_inhibitor.hpp"
#include "platform/desktop/start_failure_notice.hpp"
#include "platform/files/append_only_file.hpp"
#include "platform/desktop/system_workspace.hpp"
#include "platform/files/volume_information.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The record of installations stays small enough to attach to a message.
constexpr std::uint64_t recordLimit = 1024 * 1024;

// Without a home folder to keep it in, installations go unrecorded.
std::shared_ptr<const quillmark::platform::AppendOnlyFile> installationRecord()
{
    try {
        auto file = quillmark::platform::userStateFolder()
                        .appendingDirectory("quillmark-installer")
                        .appendingFile("installations.log");
        return std::make_shared<quillmark::platform::AppendOnlyFile>(file, recordLimit);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Said once on standard error, and through the desktop to a person who
// started the installer from a file manager; then the process ends with
// status 1, never with an abort or a core dump.
[[noreturn]] void failToStart(const std::string& why)
{
    const std::string sentence = "The Quillmark installer could not start: " + why;
    std::fprintf(stderr, "%s\n", sentence.c_str());
    std::fflush(stderr);
    quillmark::platform::showStartFailureOnDesktop(sentence);
    // The toolkit may be half set up; nothing of it is torn down.
    ::_exit(1);
}

} // namespace

int main(int /*argc*/, char** argv)
{
    using namespace quillmark;

    // The toolkit aborts the process when it finds no display or cannot load
    // its platform plugin; the person is told why instead.
    if (auto why = platform::qt::whyNoDisplayOpens())
        failToStart(*why);
    platform::qt::routeToolkitMessages(failToStart);

    // What fails before the window exists (the installer's own bundle
    // unreadable, the quit signals not handled) has no window to be shown
    // in; it is told as a failed start instead.
    try {
        platform::qt::QtApplication application(argv[0]);
        platform::SystemWorkspace workspace;

        QuillmarkInstaller delegate(InstallerEnvironment {
            .controls = application.controls(),
            .desktop = application.desktop(),
            .workspace = workspace,
            .queues = application.queues(),
            .ownBundle = platform::ownBundleInformation(),
            .makeEngine =
                [] {
                    auto manager = platform::systemFileManager();
                    InstallServices services {
                        .record = installationRecord(),
                        .inhibitor = std::make_shared<platform::LoginManagerInhibitor>(),
                    };
                    return engineBackend(
                        std::make_shared<InstallerEngine>(installationRoots(*manager), manager, std::move(services)));
                },
            .volumeIsReadOnly = [](const platform::FileURL& url) { return platform::volumeIsReadOnly(url); },
            .registerInstalled = [](const platform::FileURL& application) { platform::registerWithDesktop(application); },
        });
        application.setDelegate(delegate);
        return application.run();
    } catch (const std::exception& error) {
        failToStart(error.what());
    }
}
