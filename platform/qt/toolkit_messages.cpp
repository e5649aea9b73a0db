#include "platform/qt/toolkit_messages.hpp"

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

namespace quillmark::platform::qt {
namespace {

// The toolkit says which library file it failed to load only in the debug
// output of this category; nothing else of it is written anywhere.
constexpr const char* libraryLoadingCategory = "qt.core.library";
constexpr std::string_view missingFileError = ": cannot open shared object file";

FatalStartHandler fatalHandler = nullptr;
// The toolkit reports from any of its threads.
std::mutex failuresLock;
// Platform plugins the toolkit tried and could not load, in the order tried.
std::vector<std::string> failedPlugins;

std::string quoted(const std::string& text)
{
    return "\u201C" + text + "\u201D";
}

std::string plainPluginName(const std::string& file)
{
    const auto name = std::filesystem::path(file).filename().string();
    if (name.starts_with("libqxcb"))
        return "X11 display plugin (" + name + ")";
    if (name.starts_with("libqwayland"))
        return "Wayland display plugin (" + name + ")";
    return "display plugin " + name;
}

// The loader's own words for why `file` does not load, asked again rather
// than read from the toolkit's debug text, whose wording is not promised.
std::string loaderError(const std::string& file)
{
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        ::dlclose(handle);
        return "";
    }
    const char* error = ::dlerror();
    return error != nullptr ? error : "";
}

std::string whyPluginFails(const std::string& plugin)
{
    const auto name = plainPluginName(plugin);
    const auto error = loaderError(plugin);
    if (auto missing = error.find(missingFileError); missing != std::string::npos) {
        const auto library = error.substr(0, missing);
        return "its " + name + " needs the library " + library
            + ", which this system does not have; install the package that provides " + library
            + " with the system's package manager, then start the installer again.";
    }
    if (!error.empty())
        return "its " + name + " cannot be loaded (" + error
            + "); this system's libraries do not suit the installer, so download it again, and if that does not help, "
              "update the system.";
    return "its " + name + " was loaded but could not open a window; start the installer from a desktop session.";
}

std::string whyStartFailed(const QString& message)
{
    std::string plugin;
    {
        std::lock_guard hold(failuresLock);
        if (!failedPlugins.empty())
            plugin = failedPlugins.front();
    }
    if (!plugin.empty())
        return whyPluginFails(plugin);
    return "the toolkit reported " + quoted(message.toStdString());
}

// The file named first, in quotes, by the toolkit's "cannot load" note.
std::string fileOfLoadFailure(const QString& message)
{
    const auto text = message.toStdString();
    const auto open = text.find('"');
    const auto close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close == std::string::npos)
        return "";
    return text.substr(open + 1, close - open - 1);
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg && context.category != nullptr
        && std::string_view(context.category) == libraryLoadingCategory && message.contains("cannot load")) {
        const auto file = fileOfLoadFailure(message);
        if (file.find("/platforms/") != std::string::npos) {
            std::lock_guard hold(failuresLock);
            failedPlugins.push_back(file);
        }
        return;
    }
    if (type == QtFatalMsg && fatalHandler != nullptr)
        fatalHandler(whyStartFailed(message));
    if (type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

void routeToolkitMessages(FatalStartHandler onFatal)
{
    fatalHandler = onFatal;
    qInstallMessageHandler(handleMessage);
    QLoggingCategory::setFilterRules(QStringLiteral("qt.core.library.debug=true"));
}

} // namespace quillmark::platform::qt
