// Previous copies that earlier installations left in a staging folder: found
// under the root's lock by their bundle information alone, the newest first;
// put back with the checks of a commit, or removed while a copy is
// installed; a copy whose seal fails only once the person accepts it.

#include "tests/transaction/install_fixture.hpp"

#include "tests/support/temporary_folder.hpp"
#include "tests/support/tree_snapshot.hpp"
#include "transaction/install_messages.hpp"

#include <filesystem>

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* stagingName = ".Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B";

// Where an update was killed: after its first move, the destination empty;
// or after its second move, before the previous copy went.
enum class KilledAt { betweenTheMoves, afterTheSecondMove };

class KeptCopiesTest : public InstallFixture {
public:
    std::string staging() const { return root.path() + "/" + stagingName; }
    std::string kept() const { return staging() + "/Previous Quillmark.app"; }

    void killedUpdate(KilledAt point)
    {
        installPrevious();
        before = snapshotTree(destination.path());
        makeFolder(staging());
        fs::rename(destination.path(), kept());
        if (point == KilledAt::afterTheSecondMove)
            writeBundle(destination.path(), "241");
        else
            writeBundle(staging() + "/Quillmark.app", "241");
    }

    // The person's own file in the copy they used: its seal fails from then on.
    void addNoteTo(const std::string& copy)
    {
        writeFile(copy + "/Contents/Resources/My notes.txt", "the person's own notes\n");
    }

    std::string errorOf(const std::function<void()>& action)
    {
        try {
            action();
        } catch (const std::exception& failure) {
            return failure.what();
        }
        return "";
    }

    std::map<std::string, ItemSnapshot> before;
};

const char* nameOf(KeptCopyReason reason)
{
    switch (reason) {
    case KeptCopyReason::interrupted:
        return "interrupted";
    case KeptCopyReason::leftAfterUpdate:
        return "left after update";
    case KeptCopyReason::leftAfterFailedRecovery:
        return "left after failed recovery";
    }
    return "?";
}

struct FindingCase {
    const char* name;
    std::function<void(KeptCopiesTest&)> leave;
    // "230 empty interrupted", or "" when nothing must be reported.
    const char* reported;
};

void PrintTo(const FindingCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class FindingTest : public KeptCopiesTest, public ::testing::WithParamInterface<FindingCase> { };

TEST_P(FindingTest, ReportsEveryRecognisedPreviousCopyWithWhatTheDestinationHolds)
{
    GetParam().leave(*this);

    auto found = engine->keptCopies();

    std::string reported;
    for (const auto& copy : found) {
        EXPECT_EQ(copy.root, root);
        EXPECT_EQ(copy.staging.path(), staging());
        EXPECT_EQ(copy.previous.url.path(), kept());
        EXPECT_EQ(copy.previous.releaseVersion, "2.3.0");
        EXPECT_EQ(copy.object, engine->objectIdentity(copy.previous.url));
        reported += copy.previous.build + (copy.destinationEmpty ? " empty " : " installed ") + nameOf(copy.reason);
    }
    EXPECT_EQ(reported, GetParam().reported);
    if (!found.empty())
        expectLockFileFree();
}

INSTANTIATE_TEST_SUITE_P(Leftovers, FindingTest,
    ::testing::Values(FindingCase { "KilledBetweenTheMoves", [](auto& t) { t.killedUpdate(KilledAt::betweenTheMoves); },
                          "230 empty interrupted" },
        FindingCase { "KilledBeforeThePreviousCopyWent",
            [](auto& t) { t.killedUpdate(KilledAt::afterTheSecondMove); }, "230 installed interrupted" },
        // The copy the person used, with a file of their own in it.
        FindingCase { "AChangedCopyWhoseSealFails",
            [](auto& t) {
                t.killedUpdate(KilledAt::betweenTheMoves);
                t.addNoteTo(t.kept());
            },
            "230 empty interrupted" },
        FindingCase { "ACopyWithPartOfItsFilesGone",
            [](auto& t) {
                t.killedUpdate(KilledAt::afterTheSecondMove);
                fs::remove_all(t.kept() + "/Contents/MacOS");
            },
            "230 installed interrupted" },
        FindingCase { "LeftBehindByASuccessfulUpdate",
            [](auto& t) {
                t.killedUpdate(KilledAt::afterTheSecondMove);
                makeFolder(t.staging() + "/.update-succeeded");
            },
            "230 installed left after update" },
        FindingCase { "LeftByAFailedRecovery",
            [](auto& t) {
                t.killedUpdate(KilledAt::betweenTheMoves);
                makeFolder(t.staging() + "/.recovery-failed");
            },
            "230 empty left after failed recovery" },
        FindingCase { "OnlyAStagedCopy",
            [](auto& t) {
                t.installPrevious();
                t.writeBundle(t.staging() + "/Quillmark.app", "241");
            },
            "" },
        // Killed while the copy was being removed: the mark says it was going.
        FindingCase { "ACopyWhoseRemovalHadBegun",
            [](auto& t) {
                t.killedUpdate(KilledAt::afterTheSecondMove);
                fs::rename(t.kept(), t.staging() + "/Removing Previous Quillmark.app");
                fs::remove_all(t.staging() + "/Removing Previous Quillmark.app/Contents/MacOS");
            },
            "" },
        FindingCase { "AFolderThatIsNoViewerBundle",
            [](auto& t) {
                t.installPrevious();
                writeFile(t.kept() + "/Contents/Info.plist", "not a property list");
            },
            "" },
        FindingCase { "ALinkUnderTheNameOfAPreviousCopy",
            [](auto& t) {
                t.installPrevious();
                makeFolder(t.staging());
                makeLink(t.destination.path(), t.kept());
            },
            "" }),
    [](const auto& info) { return std::string(info.param.name); });

// Each root's copies come newest first: the staging folder that its
// installation changed last.
TEST_F(KeptCopiesTest, TheNewestCopyComesFirst)
{
    const std::string older = root.path() + "/.Quillmark-install-11111111-2222-3333-4444-555555555555";
    const std::string oldest = root.path() + "/.Quillmark-install-FFFFFFFF-2222-3333-4444-555555555555";
    killedUpdate(KilledAt::afterTheSecondMove);
    writeBundle(older + "/Previous Quillmark.app", "230");
    writeBundle(oldest + "/Previous Quillmark.app", "230");
    setTimes(oldest, 1'700'000'000, 0);
    setTimes(older, 1'700'000'100, 0);
    setTimes(staging(), 1'700'000'200, 0);

    auto found = engine->keptCopies();

    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].staging.path(), staging());
    EXPECT_EQ(found[1].staging.path(), older);
    EXPECT_EQ(found[2].staging.path(), oldest);
}

TEST_F(KeptCopiesTest, ARootWithNothingLeftIsNotLockedOrWrittenTo)
{
    installPrevious();

    EXPECT_TRUE(engine->keptCopies().empty());
    EXPECT_FALSE(fs::exists(root.path() + "/.Quillmark.install.lock"));
}

// A staging folder under a held lock belongs to an installer at work.
TEST_F(KeptCopiesTest, AnInstallerAtWorkIsLeftInPeace)
{
    killedUpdate(KilledAt::betweenTheMoves);
    auto found = engine->keptCopies();
    ASSERT_EQ(found.size(), 1u);
    LockHoldingProcess other(root.path() + "/.Quillmark.install.lock");

    EXPECT_TRUE(engine->keptCopies().empty());
    EXPECT_EQ(errorOf([&] { engine->restoreKeptCopy(found.front(), KeptCopyChanges::refused); }),
        transaction::message::lockHeld);
    EXPECT_TRUE(fs::exists(kept()));
}

TEST_F(KeptCopiesTest, PuttingItBackLeavesTheSameFilesAsBeforeTheUpdate)
{
    killedUpdate(KilledAt::betweenTheMoves);
    auto identity = identityOf(kept());
    auto found = engine->keptCopies();
    ASSERT_EQ(found.size(), 1u);

    EXPECT_EQ(engine->restoreKeptCopy(found.front(), KeptCopyChanges::refused), KeptCopyOutcome::done);

    EXPECT_EQ(snapshotTree(destination.path()), before);
    EXPECT_EQ(identityOf(destination.path()), identity);
    EXPECT_TRUE(stagingFolders().empty());
    expectLockFileFree();
    EXPECT_TRUE(engine->keptCopies().empty());
}

// The copy the person used, with their own file added: its seal fails, so
// nothing happens until they accept that; then it goes back exactly as it is.
TEST_F(KeptCopiesTest, AChangedCopyGoesBackExactlyAsItIsOnceAccepted)
{
    killedUpdate(KilledAt::betweenTheMoves);
    addNoteTo(kept());
    const auto changed = snapshotTree(kept());
    auto found = engine->keptCopies();
    ASSERT_EQ(found.size(), 1u);

    EXPECT_EQ(engine->restoreKeptCopy(found.front(), KeptCopyChanges::refused), KeptCopyOutcome::foundChanged);
    EXPECT_FALSE(fs::exists(destination.path()));
    EXPECT_EQ(snapshotTree(kept()), changed);
    expectLockFileFree();

    EXPECT_EQ(engine->restoreKeptCopy(found.front(), KeptCopyChanges::accepted), KeptCopyOutcome::done);

    EXPECT_EQ(snapshotTree(destination.path()), changed);
    EXPECT_EQ(readFile(destination.path() + "/Contents/Resources/My notes.txt"), "the person's own notes\n");
    EXPECT_TRUE(stagingFolders().empty());
}

TEST_F(KeptCopiesTest, AChangedCopyIsRemovedOnlyOnceAccepted)
{
    killedUpdate(KilledAt::afterTheSecondMove);
    addNoteTo(kept());
    const auto changed = snapshotTree(kept());
    auto found = engine->keptCopies();
    ASSERT_EQ(found.size(), 1u);

    EXPECT_EQ(engine->removeKeptCopy(found.front(), KeptCopyChanges::refused), KeptCopyOutcome::foundChanged);
    EXPECT_EQ(snapshotTree(kept()), changed);

    EXPECT_EQ(engine->removeKeptCopy(found.front(), KeptCopyChanges::accepted), KeptCopyOutcome::done);
    EXPECT_TRUE(stagingFolders().empty());
}

// Whatever arrived since the copy was found belongs to someone else.
TEST_F(KeptCopiesTest, PuttingBackNeverReplacesWhatArrivedAtTheDestination)
{
    killedUpdate(KilledAt::betweenTheMoves);
    auto found = engine->keptCopies();
    ASSERT_EQ(found.size(), 1u);
    makeForeignFolder(destination.path());

    EXPECT_EQ(errorOf([&] { engine->restoreKeptCopy(found.front(), KeptCopyChanges::refused); }),
        transaction::message::destinationOccupied);
    EXPECT_TRUE(foreignFolderIsAt(destination.path()));
    EXPECT_EQ(snapshotTree(kept()), before);
}

// Another copy of the very same release in its place is still not the one
// the person chose: it is told apart by its object.
TEST_F(KeptCopiesTest, ACopyReplacedSinceItWasFoundIsNeitherPutBackNorRemoved)
{
    killedUpdate(KilledAt::betweenTheMoves);
    auto found = engine->keptCopies();
    ASSERT_EQ(found.size(), 1u);
    deleteAndRecreate(kept(), [this] { writeBundle(kept(), "230"); });
    const auto replacement = identityOf(kept());

    EXPECT_EQ(errorOf([&] { engine->restoreKeptCopy(found.front(), KeptCopyChanges::accepted); }),
        transaction::message::keptCopyChanged);
    EXPECT_FALSE(fs::exists(destination.path()));
    writeBundle(destination.path(), "241");
    EXPECT_EQ(errorOf([&] { engine->removeKeptCopy(found.front(), KeptCopyChanges::accepted); }),
        transaction::message::keptCopyChanged);
    EXPECT_EQ(identityOf(kept()), replacement);
}

// Whatever the caller hands in, only a staging folder directly inside one
// of the engine's roots is ever changed.
TEST_F(KeptCopiesTest, AFolderOutsideTheRootsIsNeverTouched)
{
    killedUpdate(KilledAt::afterTheSecondMove);
    auto kept = engine->keptCopies().at(0);
    makeForeignFolder(folder.path("Elsewhere/.Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B"));
    kept.staging = platform::FileURL(folder.path("Elsewhere/.Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B"), true);

    EXPECT_EQ(errorOf([&] { engine->removeKeptCopy(kept, KeptCopyChanges::accepted); }),
        transaction::message::unsafeLocation);
    kept.root = platform::FileURL(folder.path("Elsewhere"), true);
    EXPECT_EQ(errorOf([&] { engine->removeKeptCopy(kept, KeptCopyChanges::accepted); }),
        transaction::message::unsafeLocation);
    EXPECT_TRUE(foreignFolderIsAt(kept.staging.path()));
}

// What the installer did not make stays, even once the copy is gone.
TEST_F(KeptCopiesTest, RemovingItTakesTheCopyAndWhatTheInstallerMadeAndNothingElse)
{
    killedUpdate(KilledAt::afterTheSecondMove);
    makeFolder(staging() + "/.update-succeeded");
    writeFile(staging() + "/Someone else's.txt", "not the installer's\n");
    auto installed = snapshotTree(destination.path());
    auto found = engine->keptCopies();
    ASSERT_EQ(found.size(), 1u);

    EXPECT_EQ(engine->removeKeptCopy(found.front(), KeptCopyChanges::refused), KeptCopyOutcome::done);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(staging()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string> { "Someone else's.txt" });
    EXPECT_EQ(snapshotTree(destination.path()), installed);
    expectLockFileFree();
}

// Once the installed copy has gone, the kept one may be the only copy left.
TEST_F(KeptCopiesTest, RemovingItIsRefusedOnceNothingIsInstalled)
{
    killedUpdate(KilledAt::afterTheSecondMove);
    auto found = engine->keptCopies();
    ASSERT_EQ(found.size(), 1u);
    fs::remove_all(destination.path());

    EXPECT_EQ(errorOf([&] { engine->removeKeptCopy(found.front(), KeptCopyChanges::accepted); }),
        transaction::message::noCopyInstalled(destination.path()));
    EXPECT_EQ(snapshotTree(kept()), before);
}

} // namespace
} // namespace quillmark::testing
