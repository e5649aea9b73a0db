// Staging folders that earlier installations left in the root. Only a
// successful installation, still holding the lock, tidies them, and it
// removes only what is known to be a leftover: staged copies, a previous
// copy whose removal had begun, and one that is byte for byte the copy now
// installed. Every other previous copy it recognises stays to be offered
// back, whether or not its seal holds; what it does not recognise stays
// too, named in the record; nothing else in the root is ever touched.

#include "tests/transaction/install_fixture.hpp"

#include "platform/files/append_only_file.hpp"
#include "tests/support/bundle_builder.hpp"
#include "tests/support/sealing.hpp"
#include "tests/support/tree_snapshot.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* leftoverWithBackup = ".Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
constexpr const char* leftoverEmpty = ".Quillmark-install-11111111-2222-3333-4444-555555555555";
// The copy the person used, with a note of their own added: its seal fails.
constexpr const char* leftoverChanged = ".Quillmark-install-44444444-2222-3333-4444-555555555555";
// Killed while its previous copy was being removed.
constexpr const char* leftoverBeingRemoved = ".Quillmark-install-55555555-2222-3333-4444-555555555555";
// A reinstall killed after its second move: the previous copy is the same,
// byte for byte, as the one installed next.
constexpr const char* leftoverSameAsInstalled = ".Quillmark-install-66666666-2222-3333-4444-555555555555";
// The same release as installed next, but with the person's note in it.
constexpr const char* leftoverSameReleaseChanged = ".Quillmark-install-77777777-2222-3333-4444-555555555555";
// Something under the previous copy's name that is no viewer bundle.
constexpr const char* leftoverUnrecognised = ".Quillmark-install-88888888-2222-3333-4444-555555555555";
// A file no installer made, beside a staged copy.
constexpr const char* leftoverWithStranger = ".Quillmark-install-99999999-2222-3333-4444-555555555555";

class LeftoverStagingTest : public InstallFixture {
protected:
    // What killed installers leave, and what only looks like it.
    void SetUp() override
    {
        writeBundle(in(leftoverWithBackup) + "/Previous Quillmark.app", "230");
        makeFolder(in(leftoverEmpty));
        writeBundle(in(leftoverChanged) + "/Previous Quillmark.app", "230");
        writeFile(in(leftoverChanged) + "/Previous Quillmark.app/Contents/Resources/My notes.txt", "mine\n");
        writeBundle(in(leftoverBeingRemoved) + "/Removing Previous Quillmark.app", "230");
        fs::remove_all(in(leftoverBeingRemoved) + "/Removing Previous Quillmark.app/Contents/MacOS");
        writeBundle(in(leftoverBeingRemoved) + "/Quillmark.app", "241");
        makeFolder(in(leftoverSameAsInstalled));
        fs::copy(payload.url.path(), in(leftoverSameAsInstalled) + "/Previous Quillmark.app",
            fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        makeFolder(in(leftoverSameReleaseChanged));
        fs::copy(payload.url.path(), in(leftoverSameReleaseChanged) + "/Previous Quillmark.app",
            fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        writeFile(in(leftoverSameReleaseChanged) + "/Previous Quillmark.app/Contents/Resources/My notes.txt", "mine\n");
        writeFile(in(leftoverUnrecognised) + "/Previous Quillmark.app/Contents/Info.plist", "not a property list");
        writeBundle(in(leftoverWithStranger) + "/Quillmark.app", "241");
        writeFile(in(leftoverWithStranger) + "/Notes.txt", "the user's own\n");

        // Not quite the name of a staging folder: lower-case digits, a short
        // group, a suffix.
        makeFolder(root.path() + "/.Quillmark-install-0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b");
        makeFolder(root.path() + "/.Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5");
        makeFolder(root.path() + "/.Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B.old");
        writeFile(root.path() + "/Notes.txt", "the user's own\n");
        // A file and a link that bear the exact name: neither is a staging
        // folder, and the link's target lies outside the root.
        writeFile(root.path() + "/.Quillmark-install-22222222-2222-2222-2222-222222222222", "a file\n");
        writeFile(folder.path("Elsewhere/keep.txt"), "outside the root\n");
        makeLink(folder.path("Elsewhere"), root.path() + "/.Quillmark-install-33333333-3333-3333-3333-333333333333");

        for (const auto* name : { leftoverWithBackup, leftoverChanged, leftoverSameReleaseChanged, leftoverUnrecognised })
            previousCopies[name] = snapshotTree(in(name) + "/Previous Quillmark.app");

        InstallServices services;
        services.record = std::make_shared<platform::AppendOnlyFile>(platform::FileURL(recordPath()), 1 << 20);
        engine = std::make_unique<InstallerEngine>(std::vector { root }, files, services);
    }

    std::string in(const char* leftover) const { return root.path() + "/" + leftover; }
    std::string recordPath() const { return folder.path("state/installations.log"); }

    std::vector<std::string> itemsInRoot() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<std::string> sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    // The steps of the record, without their times and tags.
    std::vector<std::string> recordedSteps() const
    {
        std::vector<std::string> steps;
        std::istringstream lines(readFile(recordPath()));
        for (std::string line; std::getline(lines, line);)
            steps.push_back(line.substr(line.find(" s  ") + 4));
        return steps;
    }

    bool recorded(const std::string& step) const
    {
        auto steps = recordedSteps();
        return std::find(steps.begin(), steps.end(), step) != steps.end();
    }

    // Every previous copy that must stay is there, unchanged to the byte.
    void expectPreviousCopiesUntouched() const
    {
        for (const auto& [name, snapshot] : previousCopies)
            EXPECT_EQ(snapshotTree(in(name.c_str()) + "/Previous Quillmark.app"), snapshot) << name;
    }

    std::map<std::string, std::map<std::string, ItemSnapshot>> previousCopies;

    const std::vector<std::string> lookAlikes { ".Quillmark-install-0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b",
        ".Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5",
        ".Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B.old",
        ".Quillmark-install-22222222-2222-2222-2222-222222222222",
        ".Quillmark-install-33333333-3333-3333-3333-333333333333", "Notes.txt" };
    const std::vector<std::string> staying { leftoverWithBackup, leftoverChanged, leftoverSameReleaseChanged,
        leftoverUnrecognised, leftoverWithStranger };
};

TEST_F(LeftoverStagingTest, ASuccessRemovesOnlyWhatIsKnownToBeALeftover)
{
    installPrevious();

    install();

    ASSERT_TRUE(result) << errorText();
    EXPECT_FALSE(result->warning);
    auto expected = lookAlikes;
    expected.insert(expected.end(), { ".Quillmark.install.lock", "Quillmark.app" });
    expected.insert(expected.end(), staying.begin(), staying.end());
    EXPECT_EQ(itemsInRoot(), sorted(expected));
    expectPreviousCopiesUntouched();
    std::vector<std::string> withStranger;
    for (const auto& entry : fs::directory_iterator(in(leftoverWithStranger)))
        withStranger.push_back(entry.path().filename().string());
    EXPECT_EQ(withStranger, std::vector<std::string> { "Notes.txt" }) << "the staged copy goes, the note stays";
    EXPECT_EQ(readFile(root.path() + "/Notes.txt"), "the user's own\n");
    EXPECT_EQ(readFile(folder.path("Elsewhere/keep.txt")), "outside the root\n");
    EXPECT_EQ(buildAt(destination.path()), "241");
}

// The record says what was left alone and why, and what went.
TEST_F(LeftoverStagingTest, TheRecordNamesWhatWasLeftAloneAndWhatWent)
{
    std::string whyNotRecognised;
    try {
        engine->metadata(platform::FileURL(in(leftoverUnrecognised) + "/Previous Quillmark.app", true));
    } catch (const std::exception& refusal) {
        whyNotRecognised = refusal.what();
    }
    ASSERT_FALSE(whyNotRecognised.empty());

    install();

    ASSERT_TRUE(result) << errorText();
    EXPECT_TRUE(recorded("left alone " + in(leftoverUnrecognised)
        + "/Previous Quillmark.app: not a copy this installer recognises (" + whyNotRecognised + ")"))
        << readFile(recordPath());
    EXPECT_TRUE(recorded("left alone in " + in(leftoverWithStranger) + ": \"Notes.txt\", not made by an installer"))
        << readFile(recordPath());
    EXPECT_TRUE(recorded("kept " + in(leftoverChanged)
        + "/Previous Quillmark.app: Quillmark 2.3.0 (build 230), to be offered back at the next start"))
        << readFile(recordPath());
    EXPECT_TRUE(recorded("removed " + in(leftoverSameAsInstalled)
        + "/Previous Quillmark.app: byte for byte the copy now installed"))
        << readFile(recordPath());
    EXPECT_TRUE(recorded("removed leftover staging folder " + in(leftoverBeingRemoved))) << readFile(recordPath());
}

// The person may have been told where that copy is; it stays until they
// choose, however many installations follow.
TEST_F(LeftoverStagingTest, APreviousCopyOutlivesEverySuccess)
{
    std::string kept = in(leftoverChanged) + "/Previous Quillmark.app";
    std::string keptIdentity = identityOf(kept);

    for (int round = 0; round < 2; ++round) {
        result.reset();
        install();
        ASSERT_TRUE(result) << errorText();
    }

    EXPECT_EQ(identityOf(kept), keptIdentity);
    expectPreviousCopiesUntouched();
    EXPECT_FALSE(fs::exists(in(leftoverEmpty)));
}

// A leftover may hold the only previous copy (an installer killed between its
// two moves): it goes only once a new copy is in place and verified.
TEST_F(LeftoverStagingTest, AFailedInstallationLeavesThemWhereTheyAre)
{
    callbacks.afterReplace = [this] { tamperWith(destination); };
    const auto before = itemsInRoot();

    install();

    ASSERT_TRUE(error);
    EXPECT_FALSE(result);
    auto expected = before;
    expected.push_back(".Quillmark.install.lock");
    EXPECT_EQ(itemsInRoot(), sorted(expected));
    expectPreviousCopiesUntouched();
}

// Tidying is no part of the result: when a leftover cannot go, the
// installation is still the success it was, with no word about it.
TEST_F(LeftoverStagingTest, ALeftoverThatCannotBeRemovedChangesNothingOfTheResult)
{
    files->fail(FileOperation::removeItem, pathEndsWith(std::string("/") + leftoverEmpty), EACCES);

    install();

    ASSERT_TRUE(result) << errorText();
    EXPECT_FALSE(result->warning);
    EXPECT_EQ(result->installed, destination);
    EXPECT_TRUE(fs::exists(in(leftoverEmpty)));
    expectPreviousCopiesUntouched();
}

// Until the root's entry for the new copy is on the disk, a power cut could
// bring back a root whose only earlier copy lies in a leftover.
TEST_F(LeftoverStagingTest, TheyStayWhenTheNewCopyIsNotYetSureToSurviveAPowerCut)
{
    // The root's first sync makes the staged copy durable; its second follows the swap.
    files->fail(FileOperation::synchronize, pathIs(root.path()), EIO, 2);
    auto before = itemsInRoot();

    install();

    ASSERT_TRUE(result) << errorText();
    before.insert(before.end(), { ".Quillmark.install.lock", "Quillmark.app" });
    EXPECT_EQ(itemsInRoot(), sorted(before));
}

} // namespace
} // namespace quillmark::testing
