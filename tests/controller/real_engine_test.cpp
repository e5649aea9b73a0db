/*
 * Drives the installer against the real InstallerEngine and real files instead of a fake backend.
 * A parameterized suite checks that installationRoots yields /Applications and then the user's
 * Applications folder with links resolved, whichever path HOME takes, and that an install into
 * that root succeeds. RealEngineTest builds a sealed 2.4.0 payload on a read-only bind mount and
 * an older 2.3.0 copy in the user root. It then wires a QuillmarkInstaller to a FakeDesktop whose
 * background work goes to threads, so each test calls an installer step and drains the desktop
 * before checking labels, buttons, alerts and files. Tests that need a mount skip when it cannot
 * be made.
 */
#include "tests/controller/installer_harness.hpp"

#include "controller/installation_roots.hpp"
#include "platform/files/system_file_manager.hpp"
#include "platform/files/volume_information.hpp"
#include "tests/support/bundle_builder.hpp"
#include "tests/support/scoped_mount.hpp"
#include "tests/support/sealing.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/tree_snapshot.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace quillmark::testing {
namespace {

// HOME as the session gives it, put back when the test ends.
class HomeForTest {
public:
    explicit HomeForTest(const std::string& home)
    {
        if (const char* saved = std::getenv("HOME"))
            saved_ = saved;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeForTest()
    {
        // An empty optional means HOME was absent at construction, so it is removed again rather
        // than set to an empty string.
        if (saved_)
            ::setenv("HOME", saved_->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

// One parameter row: name labels the instance through PrintTo and the name generator below, and
// home picks the path HOME is set to.
struct HomeCase {
    const char* name;
    // Where HOME points, relative to a temporary folder; the home itself is
    // always "var/home/someone" there.
    const char* home;
};

// Lets gtest print a row by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const HomeCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class InstallationRootsTest : public ::testing::TestWithParam<HomeCase> { };

// Image-based systems make /home a link to /var/home: the user's root is the
// folder itself, so that the installation there is not taken for one through
// a link and refused.
TEST_P(InstallationRootsTest, AreTheSystemFolderThenTheUsersOwnWithItsLinksResolved)
{
    TemporaryFolder folder;
    // The home and a link home -> var/home, so the row that uses home/someone reaches the same
    // folder by another path.
    makeFolder(folder.path("var/home/someone"));
    makeLink("var/home", folder.path("home"));
    // Both rows expect the root spelled through var/home, the path with the link resolved.
    const std::string realRoot = folder.path("var/home/someone/Applications");
    std::vector<platform::FileURL> roots;
    {
        // HOME is changed only around installationRoots; the closing brace puts it back before the
        // install below runs.
        HomeForTest home(folder.path(GetParam().home));
        roots = installationRoots(platform::SystemFileManager());
    }

    ASSERT_EQ(roots.size(), 2u);
    // The system root comes first and is fixed; the user root follows, taken from HOME.
    EXPECT_EQ(roots[0], platform::FileURL("/Applications", true));
    EXPECT_EQ(roots[1], platform::FileURL(realRoot, true));

    // Built and sealed so that verifiedPayload accepts it; the Applications folder under the home
    // is not made beforehand.
    auto payload = BundleBuilder().version("2.4").build("241").releaseVersion("2.4.0").write(folder.path("disk/Quillmark.app"));
    sealBundle(payload);
    // An engine that knows only the resolved user root; its one location must show no conflict,
    // since nothing is installed there yet.
    InstallerEngine engine({ roots[1] });
    auto location = engine.locations().at(0);
    EXPECT_FALSE(location.conflict);
    // Callbacks that never cancel, treat no copy as running and ignore phase names; the two hooks
    // are left empty.
    auto result = engine.install(engine.verifiedPayload(payload), location,
        { .cancelled = [] { return false; },
            .ensureNotRunning = [] {},
            .phase = [](std::string_view) {},
            .beforeCommit = {},
            .afterReplace = {} });
    EXPECT_EQ(result.installed.path(), realRoot + "/Quillmark.app");
    // The copy at its new place still verifies, so its seal held through the install.
    EXPECT_NO_THROW(engine.verifiedPayload(result.installed));
}

// Runs the test twice, with HOME set straight to var/home/someone and with HOME reached through
// the home link; both must give the same roots.
INSTANTIATE_TEST_SUITE_P(Homes, InstallationRootsTest,
    ::testing::Values(HomeCase { "HomeItself", "var/home/someone" }, HomeCase { "HomeReachedThroughALink", "home/someone" }),
    [](const auto& info) { return std::string(info.param.name); });

// The whole road through the real engine: a sealed payload on a read-only
// volume, two roots in a temporary folder, a real installation.
class RealEngineTest : public ::testing::Test {
protected:
    // disk holds the sealed 2.4.0 payload, system stays empty, and user holds an unsealed 2.3.0
    // copy, which sets up an update in the user folder. The disk folder is bind-mounted read-only
    // only after it is written.
    void SetUp() override
    {
        makeFolder(folder.path("disk"));
        makeFolder(folder.path("system"));
        makeFolder(folder.path("user"));
        auto payload = BundleBuilder().version("2.4").build("241").releaseVersion("2.4.0").write(folder.path("disk/Quillmark.app"));
        sealBundle(payload);
        BundleBuilder().version("2.3").build("230").releaseVersion("2.3.0").write(folder.path("user/Quillmark.app"));
        std::string whyNot;
        disk = ScopedMount::readOnlyBind(folder.path("disk"), whyNot);
        // GTEST_SKIP in SetUp ends the test before its body runs; without the mount the payload
        // would sit on a writable volume.
        if (!disk)
            GTEST_SKIP() << whyNot;

        // Made once and handed back by makeEngine on every call; the roots go system then user, so
        // destination index 0 is system and index 1 is user.
        engine = engineBackend(std::make_shared<InstallerEngine>(std::vector<platform::FileURL> {
            platform::FileURL(folder.path("system"), true), platform::FileURL(folder.path("user"), true) }));
        // The installer's own bundle reports release 2.4.0, build 241, the same as the payload;
        // volumeIsReadOnly is the real platform check, which the bind mount satisfies.
        installer = std::make_unique<QuillmarkInstaller>(InstallerEnvironment {
            .controls = desktop,
            .desktop = desktop,
            .workspace = desktop,
            .queues = desktop,
            .ownBundle = platform::BundleInformation(platform::FileURL(folder.path("disk/Install Quillmark.app"), true),
                platform::PropertyListValue::makeDictionary({
                    { "QuillmarkReleaseVersion", platform::PropertyListValue::makeString("2.4.0") },
                    { "CFBundleVersion", platform::PropertyListValue::makeString("241") },
                })),
            .makeEngine = [this] { return engine; },
            .volumeIsReadOnly = platform::volumeIsReadOnly,
            .registerInstalled = {},
        });
        // The desktop passes alert answers and other events to the installer through this
        // delegate, so it is set before any test step.
        desktop.setDelegate(*installer);
    }

    // TearDown runs before the members are destroyed, so draining here finishes pending work while
    // the installer and folder still exist.
    void TearDown() override { desktop.drain(); }

    // The installer's labels come from the fake desktop; the reference dynamic_cast throws
    // std::bad_cast if a label is not a FakeLabel.
    std::string text(platform::Label& label) { return dynamic_cast<FakeLabel&>(label).text; }

    TemporaryFolder folder;
    std::unique_ptr<ScopedMount> disk;
    // Background work goes to threads here, which is why every step that starts work is followed
    // by drain() before anything is checked.
    FakeDesktop desktop { FakeDesktop::Background::onThreads };
    std::shared_ptr<const InstallerBackend> engine;
    std::unique_ptr<QuillmarkInstaller> installer;
};

TEST_F(RealEngineTest, UpdatesTheCopyInTheUsersFolder)
{
    installer->applicationDidFinishLaunching();
    desktop.drain();
    // With the 2.3.0 copy in the user root, launch preselects index 1 and offers an update instead
    // of an install.
    ASSERT_TRUE(installer->payload()) << text(installer->statusLabel());
    EXPECT_EQ(text(installer->titleLabel()), "Quillmark 2.4.0");
    EXPECT_EQ(installer->destinations().selectedIndex(), 1);
    EXPECT_EQ(text(installer->statusLabel()), "Destination: " + folder.path("user/Quillmark.app"));
    EXPECT_EQ(dynamic_cast<FakeButton&>(installer->primary()).title, "Update Quillmark");

    installer->installOrOpen();
    desktop.drain();
    ASSERT_TRUE(installer->result()) << text(installer->statusLabel());
    EXPECT_EQ(text(installer->statusLabel()), "Installed at " + folder.path("user/Quillmark.app")
            + ". Your documents and preferences were retained. You can eject the installer disk after closing this window.");
    // A fresh engine over the user root reads the installed copy's metadata, which shows the 2.4.0
    // bundle replaced 2.3.0 on disk.
    EXPECT_EQ(InstallerEngine({ platform::FileURL(folder.path("user"), true) }).metadata(installer->result()->installed).releaseVersion, "2.4.0");
}

TEST_F(RealEngineTest, AReadOnlySystemFolderLeadsToTheUsersFolder)
{
    std::string whyNot;
    // Only the system folder becomes read-only; the engine keeps both roots.
    auto readOnlySystem = ScopedMount::readOnlyBind(folder.path("system"), whyNot);
    if (!readOnlySystem)
        GTEST_SKIP() << whyNot;
    installer->applicationDidFinishLaunching();
    desktop.drain();
    // Selecting the empty system folder by hand makes the button say Install, since nothing is
    // there to update.
    installer->destinations().selectItem(0);
    installer->locationChanged();
    EXPECT_EQ(dynamic_cast<FakeButton&>(installer->primary()).title, "Install Quillmark");

    installer->installOrOpen();
    desktop.drain();
    // The install stops without a result and asks instead.
    EXPECT_FALSE(installer->result());
    auto alert = desktop.unansweredAlert();
    ASSERT_TRUE(alert) << text(installer->statusLabel());
    EXPECT_EQ(alert->alert.message, "Install for your user account instead?");
    EXPECT_EQ(alert->alert.informativeText, "This account cannot write to " + folder.path("system") + ". You can install in "
            + folder.path("user") + " without administrator access. An existing copy there will be reviewed first.");
    // The first button accepts the offer, which moves the selection to the user folder, where the
    // existing copy makes it an update.
    desktop.answerAlert(platform::alertFirstButtonReturn);
    EXPECT_EQ(installer->destinations().selectedIndex(), 1);
    EXPECT_EQ(dynamic_cast<FakeButton&>(installer->primary()).title, "Update Quillmark");
}

// The copy the person used, with a note of their own in it, as an update
// killed between its two moves leaves it: offered back at the next start,
// the sheet says it was changed once the person chooses to put it back, and
// it goes back exactly as it was, note and all.
TEST_F(RealEngineTest, AChangedCopyThatAnInterruptedUpdateKeptGoesBackAsItWas)
{
    // The staging folder an interrupted update leaves inside the user root; its name is used as a
    // fixed string.
    const auto staging = folder.path("user/.Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
    const auto kept = staging + "/Previous Quillmark.app";
    // With no Quillmark.app in the user root, the kept copy is the only one, as between the
    // update's two moves.
    std::filesystem::remove_all(folder.path("user/Quillmark.app"));
    sealBundle(BundleBuilder().version("2.3.1").build("231").releaseVersion("2.3.1").write(kept));
    // A file added after sealing makes the kept copy differ from its seal, which is what the
    // second sheet reports.
    writeFile(kept + "/Contents/Resources/My notes.txt", "the person's own notes\n");
    const auto before = snapshotTree(kept);
    // The staged copy the killed update was about to move in.
    sealBundle(BundleBuilder().version("2.4").build("241").releaseVersion("2.4.0").write(staging + "/Quillmark.app"));

    installer->applicationDidFinishLaunching();
    desktop.drain();
    const auto keptText = "An earlier installation in " + folder.path("user")
        + " was interrupted. Your previous copy, Quillmark 2.3.1 (build 231), is kept at " + kept
        + ". No copy is installed there now. Putting it back restores it as it was.";
    // The offer comes at launch, with no install requested.
    auto offer = desktop.unansweredAlert();
    ASSERT_TRUE(offer) << text(installer->statusLabel());
    EXPECT_EQ(offer->alert.message, "Put back your previous Quillmark?");
    EXPECT_EQ(offer->alert.informativeText, keptText);

    // Accepting re-checks the kept copy and asks again with the note about changes; nothing has
    // moved yet, so no copy is in place.
    desktop.answerAlert(platform::alertFirstButtonReturn);
    desktop.drain();
    auto again = desktop.unansweredAlert();
    ASSERT_TRUE(again) << text(installer->statusLabel());
    EXPECT_EQ(again->alert.informativeText,
        keptText + " It was changed after it was installed; putting it back keeps those changes.");
    EXPECT_FALSE(std::filesystem::exists(folder.path("user/Quillmark.app")));

    // The second yes moves the kept copy into place unchanged and removes the whole staging
    // folder, including the staged 2.4.0 copy.
    desktop.answerAlert(platform::alertFirstButtonReturn);
    desktop.drain();
    EXPECT_EQ(snapshotTree(folder.path("user/Quillmark.app")), before);
    EXPECT_FALSE(std::filesystem::exists(staging));
    EXPECT_EQ(text(installer->statusLabel()),
        "Your previous copy, Quillmark 2.3.1 (build 231), is back at " + folder.path("user/Quillmark.app") + ".");
}

TEST_F(RealEngineTest, APayloadOnAWritableVolumeIsRefused)
{
    // The payload is under writable/ in the temporary folder, outside the read-only disk mount, so
    // the real volume check finds it writable and loadPayload refuses it.
    auto writable = BundleBuilder().version("2.4").build("241").releaseVersion("2.4.0").write(folder.path("writable/Quillmark.app"));
    sealBundle(writable);
    installer->loadPayload(writable);
    desktop.drain();
    EXPECT_FALSE(installer->payload());
    EXPECT_EQ(text(installer->statusLabel()), "Open this installer from its mounted disk image. Keep Quillmark.app beside "
                                              "the installer; the source disk stays read only.");
}

} // namespace
} // namespace quillmark::testing
