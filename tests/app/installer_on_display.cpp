/*
 * Provides the shared fixture for installer tests on a virtual X display. SetUp starts the display
 * and a private accessibility bus and makes the test folder's layout. The disk helpers build or
 * copy a disk image, putCopy writes the copy to be updated, and isolate mounts the image. The
 * start helpers then launch the installer and attach a window reader, which waitFor and press
 * drive. TearDown keeps a screenshot of a failure and leaves isolation. The file also reads a menu
 * entry's Exec line and builds the texts the installer is expected to show.
 */
#include "tests/app/installer_on_display.hpp"

#include "tests/app/base_set_sandbox.hpp"

#include "tests/support/bundle_builder.hpp"
#include "tests/support/sealing.hpp"

#include "engine/installer_engine.hpp"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillmark::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string installerInBundle = "Install Quillmark.app/Contents/MacOS/QuillmarkInstaller";

// 64 << 20 is 67108864 bytes, which the writer below fills as 64 blocks of 1 MiB.
constexpr std::size_t largeResourceBytes = 64u << 20;

void writeLargeResource(const std::string& bundle, char fill)
{
    std::ofstream out(bundle + "/Contents/Resources/Pages.bin", std::ios::binary);
    std::string block(1 << 20, fill);
    // Only whole blocks are written, so the file is exactly 64 blocks long.
    for (std::size_t written = 0; written < largeResourceBytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// makeDisk passes 'n' and putCopy passes 'o', so a large payload and a large installed copy hold
// different Pages.bin contents.
void writeCopy(const std::string& bundle, const ViewerCopy& copy, char fill)
{
    BundleBuilder().version(copy.version).build(copy.build).releaseVersion(copy.releaseVersion).write(bundle);
    if (copy.large)
        writeLargeResource(bundle, fill);
    // Sealing comes after the large resource is written, so the seal covers it too.
    sealBundle(platform::FileURL(bundle, true));
}

std::string testName()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterized names hold '/', so "Sessions/Suite" and "Case/X11" become
    // "Sessions-Suite.Case-X11", a single file name for the kept screenshot.
    for (char& c : name) {
        if (c == '/')
            c = '-';
    }
    return name;
}

} // namespace

void InstallerOnDisplayTest::SetUp()
{
    // Each skip leaves SetUp early, so subclasses must check IsSkipped and HasFatalFailure after
    // calling it.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the disk image and isolating the file system need root";
    xdotool = programOnPath("xdotool").value_or("");
    if (xdotool.empty())
        GTEST_SKIP() << "xdotool is not installed";
    std::string whyNot;
    display = VirtualDisplay::start(whyNot);
    if (!display)
        GTEST_SKIP() << whyNot;
    ::setenv("DISPLAY", display->name().c_str(), 1);
    makeFolder(folder.path("bus"));
    // busOwner is read here, so a subclass that wants the bus run as another user sets it before
    // calling this SetUp.
    bus = PrivateAccessibilityBus::start(folder.path("bus"), display->name(), whyNot, busOwner);
    ASSERT_TRUE(bus) << whyNot;
    bus->useInThisProcess();

    home = folder.path("home");
    makeFolder(home);
    // The runtime folder is made private (0700), as the XDG Base Directory rules require of
    // XDG_RUNTIME_DIR.
    makeFolder(folder.path("runtime"));
    ::chmod(folder.path("runtime").c_str(), 0700);
    makeFolder(folder.path("volume"));
    makeFolder(folder.path("screenshots"));
}

void InstallerOnDisplayTest::TearDown()
{
    // A picture of what the display showed when the test failed, kept where
    // the build keeps its results.
    std::string picture;
    // The picture is taken before the reader and installer are reset, so it shows the window as it
    // was when the test failed.
    if (HasFailure() && display)
        picture = screenshot("at-failure");
    reader.reset();
    installer.reset();
    ::unsetenv("TMPDIR");
    // Isolation is left only if isolate succeeded. The picture is copied out only after that,
    // because isolation leaves other places read-only.
    if (isolated)
        leaveIsolation(folder.path(), folder.path("volume"));
    if (!picture.empty()) {
        std::error_code error;
        fs::create_directories(QUILLMARK_END_TO_END_SCREENSHOTS, error);
        const auto kept = fs::path(QUILLMARK_END_TO_END_SCREENSHOTS) / (testName() + ".png");
        fs::copy_file(picture, kept, fs::copy_options::overwrite_existing, error);
        // Errors from making the folder or copying are absorbed; only a copy that succeeded is
        // reported.
        if (!error)
            std::cerr << "The display at the failure: " << kept.string() << '\n';
    }
}

void InstallerOnDisplayTest::makeDisk(const ViewerCopy& payload, bool tamper)
{
    makeFolder(folder.path("disk"));
    // cp -a copies the installer bundle into "disk", keeping its modes, beside the payload that
    // writeCopy writes next.
    ASSERT_EQ(runCommand({ "/bin/cp", "-a", QUILLMARK_INSTALLER_BUNDLE_DIR, folder.path("disk") }).exitStatus, 0);
    const auto bundle = folder.path("disk/Quillmark.app");
    writeCopy(bundle, payload, 'n');
    // Changing a file after sealing leaves a payload that no longer matches its seal.
    if (tamper)
        writeFile(bundle + "/Contents/Resources/About.txt", "Not what was sealed.\n");
    imageDisk();
}

void InstallerOnDisplayTest::makeDiskWithSampleViewer()
{
    makeFolder(folder.path("disk"));
    // The sample viewer is copied as it is, with no writeCopy and no sealing here.
    for (const char* bundle : { QUILLMARK_INSTALLER_BUNDLE_DIR, QUILLMARK_SAMPLE_PAYLOAD_DIR })
        ASSERT_EQ(runCommand({ "/bin/cp", "-a", bundle, folder.path("disk") }).exitStatus, 0) << bundle;
    imageDisk();
}

void InstallerOnDisplayTest::useShippedDisk()
{
    // The shipped image takes the path that imageDisk writes, so isolate mounts either image the
    // same way.
    ASSERT_EQ(runCommand({ "/bin/cp", QUILLMARK_SHIPPED_DISK_IMAGE, folder.path("Quillmark.squashfs") }).exitStatus, 0);
}

void InstallerOnDisplayTest::imageDisk()
{
    auto made = runCommand({ "/bin/bash", QUILLMARK_MAKE_DISK_IMAGE, folder.path("Quillmark.squashfs"),
        folder.path("disk/Install Quillmark.app"), folder.path("disk/Quillmark.app") });
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
}

void InstallerOnDisplayTest::putCopy(const ViewerCopy& copy)
{
    writeCopy(userApplication(), copy, 'o');
}

bool InstallerOnDisplayTest::isolate()
{
    std::string whyNot;
    // On failure this records a non-fatal failure and returns false, so callers wrap it in
    // ASSERT_TRUE.
    isolated = isolateWithDiskImage(folder.path(), folder.path("Quillmark.squashfs"), folder.path("volume"), whyNot);
    if (!isolated) {
        ADD_FAILURE() << "the test could not isolate itself: " << whyNot;
        return false;
    }
    // Everything else is read-only now, scratch files included.
    makeFolder(folder.path("scratch"));
    ::setenv("TMPDIR", folder.path("scratch").c_str(), 1);
    return true;
}

std::map<std::string, std::string> InstallerOnDisplayTest::installerEnvironment() const
{
    return {
        { "DISPLAY", display->name() },
        { "HOME", home },
        { "XDG_RUNTIME_DIR", folder.path("runtime") },
        // The menu entry goes into the private home's data folder, the
        // record of installations into its state folder.
        { "XDG_DATA_HOME", "" },
        { "XDG_STATE_HOME", "" },
        { "DBUS_SESSION_BUS_ADDRESS", bus->sessionAddress() },
        // Qt's bridge otherwise waits for a screen reader to announce itself.
        { "QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1" },
        // Qt exports nothing when given the accessibility bus directly.
        { "AT_SPI_BUS_ADDRESS", "" },
    };
}

std::string InstallerOnDisplayTest::installerPath() const
{
    return folder.path("volume/" + installerInBundle);
}

void InstallerOnDisplayTest::startInstaller()
{
    startInstallerThrough({});
}

void InstallerOnDisplayTest::startInstallerThrough(const std::vector<std::string>& wrapper)
{
    startInstallerWith(wrapper, installerEnvironment());
}

void InstallerOnDisplayTest::startInstallerWith(const std::vector<std::string>& wrapper,
    const std::map<std::string, std::string>& environment)
{
    std::vector<std::string> arguments = wrapper;
    arguments.push_back(installerPath());
    installer = std::make_unique<ChildProcess>(arguments, environment);
    std::string whyNot;
    // With no wrapper, the child is the installer itself. With a wrapper, the installer is
    // searched for among the child's descendants by its path for up to 60 s.
    installerPid = wrapper.empty() ? installer->pid() : descendantRunning(installer->pid(), installerPath(), 60s);
    if (installerPid != 0)
        reader = windowreader::ApplicationReader::attach(installerPid, 60s, whyNot);
    else
        whyNot = "the installer never started below " + wrapper.front();
    // A wait of 0 ms only checks whether the child has already ended, and adds its status to the
    // message.
    if (auto ended = installer->waitForExit(0ms))
        whyNot += "; the installer had ended with status " + std::to_string(*ended);
    ASSERT_TRUE(reader) << whyNot;
}

windowreader::ApplicationSnapshot InstallerOnDisplayTest::waitFor(const std::string& what,
    const std::function<bool(const windowreader::ApplicationSnapshot&)>& wanted, std::chrono::seconds limit)
{
    bool held = false;
    // held tells whether wanted became true within limit. The failure is non-fatal, so the caller
    // goes on with the last snapshot returned.
    auto snapshot = reader->waitFor(wanted, limit, &held);
    EXPECT_TRUE(held) << "the window never showed " << what << "; it shows: " << snapshot.describe();
    return snapshot;
}

windowreader::ApplicationSnapshot InstallerOnDisplayTest::waitForStatus(const std::string& text)
{
    return waitFor("the status \"" + text + "\"",
        [&](const windowreader::ApplicationSnapshot& window) { return window.statusText() == text; });
}

void InstallerOnDisplayTest::press(const std::string& keys)
{
    // --clearmodifiers keeps any held modifier keys from changing the keystroke.
    auto pressed = runCommand({ xdotool, "key", "--clearmodifiers", keys });
    ASSERT_EQ(pressed.exitStatus, 0) << pressed.errors;
}

void InstallerOnDisplayTest::expectOurReleaseInstalled() const
{
    // The engine, given the user's root folder, verifies the installed copy. Its release version
    // and build must be this build's.
    InstallerEngine engine({ platform::FileURL(userRoot(), true) });
    auto installed = engine.verifiedPayload(platform::FileURL(userApplication(), true));
    EXPECT_EQ(installed.releaseVersion, QUILLMARK_RELEASE_VERSION);
    EXPECT_EQ(installed.build, QUILLMARK_BUILD);
}

std::string InstallerOnDisplayTest::screenshot(const std::string& name)
{
    auto import = programOnPath("import");
    // Without ImageMagick's import, the path is empty, which TearDown reads as no picture.
    if (!import)
        return "";
    const std::string path = folder.path("screenshots/" + name + ".png");
    auto taken = runCommand({ *import, "-window", "root", path });
    return taken.exitStatus == 0 ? path : "";
}

std::string programOfMenuEntry(const std::string& entry)
{
    const std::string text = readFile(entry);
    const auto start = text.find("\nExec=");
    if (start == std::string::npos)
        return "";
    // start + 6 skips "\nExec=", and the value runs to the next newline. For "\nExec=\"/a
    // b/Q\"\n", the value is "\"/a b/Q\"".
    std::string value = text.substr(start + 6, text.find('\n', start + 1) - start - 6);
    // A value that is not wrapped in double quotes is returned as it stands.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        return value;
    std::string program;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // Inside the quotes, a backslash takes the next character literally, so "\"a\\\"b\"" gives
        // a"b. A backslash just before the closing quote is kept.
        if (value[i] == '\\' && i + 2 < value.size())
            ++i;
        program += value[i];
    }
    return program;
}

namespace installerTexts {

std::string installedAt(const std::string& application)
{
    return "Installed at " + application
        + ". Your documents and preferences were retained. You can eject the installer disk after closing this window.";
}

std::string destination(const std::string& application)
{
    return "Destination: " + application;
}

std::string item(const std::string& root, const std::optional<ViewerCopy>& copy)
{
    // A missing copy reads "New installation". Otherwise the text is root, a middle dot, the
    // release version and the build, as in "/r · 1.2 (build 7)".
    if (!copy)
        return root + " \u00B7 New installation";
    return root + " \u00B7 " + copy->releaseVersion + " (build " + copy->build + ")";
}

} // namespace installerTexts

} // namespace quillmark::testing
