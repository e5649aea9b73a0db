/*
 * Makes an installed application bundle appear in the desktop's menus by writing its icon and a
 * .desktop entry into a data folder. desktopDataFolder chooses that folder: the user's own, with
 * folder mode 0700, for a bundle under the home folder; otherwise /usr/local/share, with 0755,
 * when this process may write there. registerWithDesktop reads the bundle's Contents/Info.plist
 * and refuses it without a usable identifier. It then writes the icon before the entry and finally
 * runs update-desktop-database when one is found on the search path.
 */
#include "platform/desktop/desktop_registration.hpp"

#include "platform/desktop/bundle_program.hpp"
#include "platform/desktop/desktop_entry.hpp"
#include "platform/desktop/helper_program.hpp"
#include "platform/desktop/owned_folder.hpp"
#include "platform/desktop/theme_icon.hpp"
#include "platform/error.hpp"
#include "platform/files/file_manager.hpp"
#include "platform/files/session_folders.hpp"
#include "platform/plist/property_list.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillmark::platform {
namespace {

const FileURL systemDataFolder("/usr/local/share", true);

// The menu categories for the bundle's LSApplicationCategoryType.
std::string categoriesFor(const std::string& applicationCategory)
{
    // Maps the bundle's LSApplicationCategoryType to the entry's Categories list, each value
    // ending in ';'.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 10> table { {
        { "public.app-category.productivity", "Office;" },
        { "public.app-category.business", "Office;" },
        { "public.app-category.finance", "Office;Finance;" },
        { "public.app-category.reference", "Office;" },
        { "public.app-category.education", "Education;" },
        { "public.app-category.developer-tools", "Development;" },
        { "public.app-category.graphics-design", "Graphics;" },
        { "public.app-category.photography", "Graphics;Photography;" },
        { "public.app-category.music", "AudioVideo;Audio;" },
        { "public.app-category.video", "AudioVideo;Video;" },
    } };
    for (const auto& [category, categories] : table) {
        if (category == applicationCategory)
            return std::string(categories);
    }
    // A missing key reaches here too, because stringKey yields "" for it, as does any category not
    // in the table.
    return "Utility;";
}

// Gives "" both for a missing key and for a value that is not a string, so callers treat the two
// cases alike.
std::string stringKey(const PropertyListValue& info, std::string_view key)
{
    const auto* value = info.find(key);
    return value != nullptr && value->isString() ? value->text() : std::string();
}

// Marked noreturn so that callers can go on straight after the check that calls it.
[[noreturn]] void refuseBundle(const FileURL& bundle, const std::string& why)
{
    throw Error(std::string(fileErrorDomain), fileErrorCode::readCorruptFile,
        "The application \u201C" + bundle.path() + "\u201D " + why);
}

// The desktop names entries and icons by reverse domain names.
bool isEntryName(const std::string& identifier)
{
    // The identifier becomes the file name "<identifier>.desktop". Refusing "", a leading dot and
    // ".." keeps that name a plain visible file in the applications folder.
    if (identifier.empty() || identifier.front() == '.' || identifier.find("..") != std::string::npos)
        return false;
    // Only letters, digits, '.', '-' and '_' pass, so "org.example.Viewer" is accepted and "a/b"
    // is refused. The unsigned char keeps std::isalnum defined for bytes above 127.
    for (unsigned char c : identifier) {
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_')
            return false;
    }
    return true;
}

bool mayWrite(const FileURL& folder)
{
    // AT_EACCESS tests with the effective user and group, the ones the later writes will run as.
    return ::faccessat(AT_FDCWD, folder.path().c_str(), W_OK, AT_EACCESS) == 0;
}

bool exists(const FileURL& item)
{
    return ::faccessat(AT_FDCWD, item.path().c_str(), F_OK, AT_EACCESS) == 0;
}

FileURL userDataFolder(const FileURL& home)
{
    // A relative value is invalid by the desktop's rules and ignored.
    if (auto data = sessionFolder("XDG_DATA_HOME"))
        return data->standardized();
    // The fallback used when the session gives no usable XDG_DATA_HOME.
    return home.appendingDirectory(".local").appendingDirectory("share");
}

DesktopEntry entryFor(const FileURL& bundle, const PropertyListValue& info, bool hasIcon, const std::string& identifier)
{
    auto program = bundleProgram(bundle, info);
    auto name = stringKey(info, "CFBundleDisplayName");
    // Names fall back from the display name to the bundle name to the bundle's folder name; for
    // example, "Quillmark.app" becomes "Quillmark".
    if (name.empty())
        name = stringKey(info, "CFBundleName");
    if (name.empty()) {
        name = bundle.lastComponent();
        if (name.ends_with(".app"))
            name.resize(name.size() - 4);
    }
    // X11 programs that do not choose a window class get their program's
    // name with its first letter in upper case; the viewer sets the same.
    auto windowClass = program.lastComponent();
    // Capitalises only the first letter: a program named "quillmark" gets the window class
    // "Quillmark".
    windowClass[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(windowClass[0])));
    return DesktopEntry {
        .name = name,
        // As the installer opens it.
        .program = program.path(),
        .workingFolder = std::string(applicationStartFolder),
        .icon = hasIcon ? std::optional<std::string>(identifier) : std::nullopt,
        .categories = categoriesFor(stringKey(info, "LSApplicationCategoryType")),
        .windowClass = windowClass,
    };
}

} // namespace

std::optional<DesktopDataFolder> desktopDataFolder(const FileURL& bundle)
{
    auto home = systemFileManager()->homeDirectoryForCurrentUser();
    // The trailing "/" keeps a bundle under "/home/ab" from counting as inside the home folder
    // "/home/a".
    if (bundle.path().starts_with(home.path() + "/"))
        return DesktopDataFolder { userDataFolder(home), 0700 };
    auto applications = systemDataFolder.appendingDirectory("applications");
    // When "applications" already exists, that folder must be writable; otherwise share itself
    // must be, so that "applications" can be made in it.
    if (exists(applications) ? mayWrite(applications) : mayWrite(systemDataFolder))
        return DesktopDataFolder { systemDataFolder, 0755 };
    return std::nullopt;
}

void registerWithDesktop(const FileURL& bundle)
{
    if (auto dataFolder = desktopDataFolder(bundle))
        registerWithDesktop(bundle, *dataFolder);
}

void registerWithDesktop(const FileURL& bundle, const DesktopDataFolder& dataFolder)
{
    auto contents = bundle.appendingDirectory("Contents");
    auto info = parsePropertyList(systemFileManager()->contentsOfFile(contents.appendingFile("Info.plist")));
    auto identifier = stringKey(info, "CFBundleIdentifier");
    if (!isEntryName(identifier))
        refuseBundle(bundle, "has no bundle identifier the desktop can name its entry by.");
    // With no icon, the entry is written without an icon name.
    auto icon = bundleIcon(bundle, stringKey(info, "CFBundleIconFile"));
    auto text = desktopEntryText(entryFor(bundle, info, icon.has_value(), identifier));

    auto data = OwnedFolder::open(dataFolder.url, dataFolder.folderMode);
    // The icon first, so that the entry never names an icon that is not there.
    if (icon)
        installThemeIcon(data, identifier, *icon, dataFolder.folderMode);
    auto applications = data.subfolder("applications", dataFolder.folderMode);
    // Mode 0644 leaves the entry readable by every user. This replaces the entry of any earlier
    // registration of the same identifier.
    applications.replaceFile(identifier + ".desktop", text, 0644);

    // With no indexer on the path, this step is skipped. When it exits nonzero, or
    // runHelperProgram returns -1 because it did not exit normally, registration throws after the
    // entry has already been written.
    if (auto indexer = programOnPath("update-desktop-database")) {
        if (runHelperProgram({ *indexer, "-q", applications.url().path() }) != 0)
            throw Error(std::string(fileErrorDomain), fileErrorCode::writeUnknown,
                "The desktop's index of the applications in \u201C" + applications.url().path()
                    + "\u201D could not be brought up to date.");
    }
}

} // namespace quillmark::platform
