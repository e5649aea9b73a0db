/*
 * Drives the install transaction through each way its final swap can end and checks the state it
 * leaves on disk. Each CommitCase row installs a previous copy when it is an update and takes the
 * reviewed location. Its arrange function then arms file-operation faults, hooks or callbacks on
 * the fixture before the install runs. runOnce checks how the run ended, what sits at the
 * destination and what stays in the staging folder. Rows come from a fixed table, from
 * delete-and-recreate races and from a generated grid of alterations to the new copy, and
 * allCommitCases joins them into one parameterized suite. A separate test records the order of the
 * callbacks and checks during a plain update.
 */
#include "tests/transaction/install_fixture.hpp"

#include "platform/error.hpp"
#include "tests/support/temporary_folder.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

// How runOnce expects the run to end: result and warning both need a result at the destination,
// with no warning or with the given one; cancellation needs a CancellationError; failure needs any
// error; integrityFailure needs an InstallerFailure whose text starts with the integrity-check
// prefix.
enum class Ending { result, warning, cancellation, failure, integrityFailure };
// What runOnce checks at the destination: the new build "241" that passes verification, the very
// same previous item with build "230", no entry at all, or the foreign item or folder left
// untouched.
enum class AtDestination { newCopy, previousCopy, nothing, foreignItem, foreignFolder };
// What stays in the staging folder: nothing, the backup marked as left behind
// by a successful update, the backup (with the staged copy) marked as left
// by a failed recovery, or nothing of the person's after a new installation.
enum class Staging { removed, keptAfterSuccess, keptWithBackup, keptWithBackupAndStagedCopy, keptEmpty };

// One way out of the swap, with the state it must leave on disk.
struct CommitCase {
    // Used as the generated test name and by PrintTo, so each row needs a unique name made only of
    // letters and digits, as GoogleTest requires for parameter names.
    std::string name;
    // When true, a previous copy is installed before the review, so the transaction has something
    // to move aside and restore.
    bool update;
    // Runs after the location is reviewed and before the install, so faults armed here hit only
    // the transaction and not the setup.
    std::function<void(InstallFixture&)> arrange;
    Ending ending;
    // The error's or the warning's exact text, when known; computed after the run.
    std::function<std::string(InstallFixture&)> text;
    // Checked after the run whatever the ending, so a failed rollback still shows what it left
    // behind.
    AtDestination destination;
    Staging staging;
    // Passed to runRounds, which picks the volume the row runs on.
    Volume volume = Volume::ownFolder;
    // Number of times runRounds repeats the row.
    int rounds = 1;
};

// Lets GoogleTest print a row by its name instead of its function members.
void PrintTo(const CommitCase& row, std::ostream* stream)
{
    *stream << row.name;
}

// Expected text when an update's recovery fails: it points to the kept backup, and reason is the
// text of the error that stopped the recovery.
std::string recoveryText(InstallFixture& t, const std::string& reason)
{
    return "The installation failed and automatic recovery could not finish. Your previous copy is retained at "
        + t.backupPath() + ". " + reason;
}

// The same failure text for a new installation, which has no backup and so points at the
// destination instead.
std::string newInstallRecoveryText(InstallFixture& t, const std::string& reason)
{
    return "The installation failed and automatic recovery could not finish. There was no previous copy to keep; "
           "check what remains at "
        + t.destination.path() + ". " + reason;
}

// Makes the hook that runs once the new copy is in place throw, which starts the undo; several
// rows pair it with a second fault so the undo itself fails.
void failReplacementHook(InstallFixture& t)
{
    t.callbacks.afterReplace = [] { throw InstallerFailure("The replacement hook failed."); };
}

// Puts another program's item at the destination; the transaction must leave it alone.
void putForeignItem(InstallFixture& t)
{
    // Writes a bundle and records its identity, so runOnce's foreignItem check can tell whether
    // the transaction touched it.
    t.writeBundle(t.destination.path());
    t.foreignIdentity = InstallFixture::identityOf(t.destination.path());
}

// Matchers for the staging folder's entries; the names match the entries runOnce expects in the
// kept staging folder.
const auto stagedCopy = inStaging("Quillmark.app");
const auto backup = inStaging("Previous Quillmark.app");
// The name the backup takes once it is marked for removal, per the comment on the row that uses
// it.
const auto backupBeingRemoved = inStaging("Removing Previous Quillmark.app");

// Each row lists its name, whether it updates, arrange, ending, expected text (nullptr when only
// the ending is checked), destination state and staging state. In CancelAfterTheLastCheckIsIgnored
// the flag is set in beforeCommit, after the last cancellation check (see CallsBackInOrder), so no
// check sees it and the update still succeeds. cancelOnCall 3 cancels at the third check, the one
// in the committing phase.
const CommitCase commitCases[] = {
    { "NewInstallation", false, [](auto&) {}, Ending::result, nullptr, AtDestination::newCopy, Staging::removed },
    { "Update", true, [](auto&) {}, Ending::result, nullptr, AtDestination::newCopy, Staging::removed },
    { "CancelAfterTheLastCheckIsIgnored", true,
        [](auto& t) { t.callbacks.beforeCommit = [&t] { t.cancelRequested = true; }; }, Ending::result, nullptr,
        AtDestination::newCopy, Staging::removed },
    // The removal fails once the backup is marked as going: it goes back
    // under its own name, which the warning gives.
    { "BackupCannotBeRemoved", true,
        [](auto& t) { t.files->fail(FileOperation::removeItem, backupBeingRemoved, EPERM); }, Ending::warning,
        [](auto& t) {
            // The three warning rows share one text: the update stands even though the backup
            // could not be removed, and the backup is left beside a success marker.
            return "The update succeeded. A previous application copy remains at " + t.backupPath()
                + " because it could not be removed.";
        },
        AtDestination::newCopy, Staging::keptAfterSuccess },
    { "BackupCannotBeMarkedForRemoval", true, [](auto& t) { t.files->fail(FileOperation::moveItem, backup, EIO); },
        Ending::warning,
        [](auto& t) {
            return "The update succeeded. A previous application copy remains at " + t.backupPath()
                + " because it could not be removed.";
        },
        AtDestination::newCopy, Staging::keptAfterSuccess },
    { "SwapCannotBeMadeDurable", true,
        [](auto& t) {
            // The first sync of the root makes the staging folder durable;
            // the second, after the swap, guards the removal of the backup.
            t.files->fail(FileOperation::synchronize, pathIs(t.root.path()), EIO, 2);
        },
        Ending::warning,
        [](auto& t) {
            return "The update succeeded. A previous application copy remains at " + t.backupPath()
                + " because it could not be removed.";
        },
        AtDestination::newCopy, Staging::keptAfterSuccess },
    { "NewInstallationSwapCannotBeMadeDurable", false,
        [](auto& t) { t.files->fail(FileOperation::synchronize, pathIs(t.root.path()), EIO, 2); }, Ending::result,
        nullptr, AtDestination::newCopy, Staging::removed },
    { "CancelledAtCommit", true, [](auto& t) { t.cancelOnCall = 3; }, Ending::cancellation, nullptr,
        AtDestination::previousCopy, Staging::removed },
    { "ApplicationStartedBeforeCommit", true,
        [](auto& t) {
            // The second running check is the one just before beforeCommit, so throwing there
            // stops the run after staging but before anything installed moves.
            t.onEnsureNotRunning = [](int call) {
                if (call == 2)
                    throw InstallerFailure("Quillmark started from the destination.");
            };
        },
        Ending::failure, [](auto&) { return std::string("Quillmark started from the destination."); },
        AtDestination::previousCopy, Staging::removed },
    { "BeforeCommitHookFails", true,
        [](auto& t) { t.callbacks.beforeCommit = [] { throw InstallerFailure("The commit hook failed."); }; },
        Ending::failure, [](auto&) { return std::string("The commit hook failed."); }, AtDestination::previousCopy,
        Staging::removed },
    // Between the last look at the destination and the rename that moves
    // it aside, another program puts its own folder there: it goes back.
    { "InstalledCopyReplacedRightBeforeTheFirstMove", true,
        [](auto& t) {
            // Runs just before the move of the destination, so the rename would take a folder that
            // is not the reviewed copy; the transaction must fail and leave that folder in place.
            t.files->before(FileOperation::moveItem, pathIs(t.destination.path()), [&t] {
                fs::rename(t.destination.path(), t.folder.path("Elsewhere.app"));
                t.makeForeignFolder(t.destination.path());
            });
        },
        Ending::failure,
        [](auto&) { return std::string("The installed application changed. Review the location and try again."); },
        AtDestination::foreignFolder, Staging::removed },
    { "InstalledCopyCannotBeMovedAside", true,
        [](auto& t) { t.files->fail(FileOperation::moveItem, pathIs(t.destination.path()), EACCES); },
        Ending::failure, [](auto& t) { return injectedError(EACCES, t.destination.path()).description(); },
        AtDestination::previousCopy, Staging::removed },
    { "NewCopyCannotBeMovedInNothingInstalled", false,
        [](auto& t) { t.files->fail(FileOperation::moveItem, stagedCopy, EIO); }, Ending::failure, nullptr,
        AtDestination::nothing, Staging::removed },
    { "NewCopyCannotBeMovedInPreviousRestored", true,
        [](auto& t) { t.files->fail(FileOperation::moveItem, stagedCopy, EIO); }, Ending::failure, nullptr,
        AtDestination::previousCopy, Staging::removed },
    { "NewCopyFailsVerificationPreviousRestored", true,
        [](auto& t) { t.callbacks.afterReplace = [&t] { t.tamperWith(t.destination); }; }, Ending::integrityFailure,
        nullptr, AtDestination::previousCopy, Staging::removed },
    { "ReplacementHookFailsPreviousRestored", true, failReplacementHook, Ending::failure,
        [](auto&) { return std::string("The replacement hook failed."); }, AtDestination::previousCopy,
        Staging::removed },
    // The copy in place is checked with the digests made while it was
    // staged; a file altered since, even keeping its size and times, is
    // read again and caught.
    { "NewCopyAlteredInPlaceKeepingItsSizeAndTimesPreviousRestored", true,
        [](auto& t) {
            // A clock tick between the copy and the staged verification, so
            // that the digests it makes are kept for the copy in place.
            t.files->after(FileOperation::copyItem, pathIs(t.payload.url.path()),
                [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
            // Changes a file of the copy in place without changing its size or times, so only
            // rereading its contents against the staged digests can catch it.
            t.callbacks.afterReplace = [&t] { t.alterKeepingSizeAndTimes(t.destination); };
        },
        Ending::integrityFailure, nullptr, AtDestination::previousCopy, Staging::removed },
    { "NewCopyFailsVerificationNothingInstalled", false,
        [](auto& t) { t.callbacks.afterReplace = [&t] { t.tamperWith(t.destination); }; }, Ending::integrityFailure,
        nullptr, AtDestination::nothing, Staging::removed },
    { "UndoFindsNothingAtTheDestinationPreviousRestored", true,
        [](auto& t) { t.callbacks.afterReplace = [&t] { fs::remove_all(t.destination.path()); }; }, Ending::failure,
        [](auto&) { return std::string("The application is missing, is a link, or is not an application folder."); },
        AtDestination::previousCopy, Staging::removed },
    { "NewInstallationUndoFindsNothingAtTheDestination", false,
        [](auto& t) { t.callbacks.afterReplace = [&t] { fs::remove_all(t.destination.path()); }; }, Ending::failure,
        [](auto&) { return std::string("The application is missing, is a link, or is not an application folder."); },
        AtDestination::nothing, Staging::removed },
    { "MoveInAndRestoreBothFail", true,
        [](auto& t) {
            // Both moves fail: the staged copy cannot move in, and the backup cannot come back.
            // The destination is left empty, and the staging folder keeps both copies with the
            // recovery-failed marker.
            t.files->fail(FileOperation::moveItem, stagedCopy, EIO);
            t.files->fail(FileOperation::moveItem, backup, EIO);
        },
        Ending::failure,
        [](auto& t) { return recoveryText(t, injectedError(EIO, t.backupPath()).description()); },
        AtDestination::nothing, Staging::keptWithBackupAndStagedCopy },
    { "UndoCannotReadTheNewCopy", true,
        [](auto& t) {
            // The hold fault is armed from inside the hook, so the forward swap succeeds and only
            // the undo's attempt to read the new copy fails.
            t.callbacks.afterReplace = [&t] {
                t.files->fail(FileOperation::holdItem, pathIs(t.destination.path()), EIO);
                // Throwing after arming the fault starts the undo that then trips over it.
                throw InstallerFailure("The replacement hook failed.");
            };
        },
        Ending::failure,
        [](auto& t) { return recoveryText(t, injectedError(EIO, t.destination.path()).description()); },
        AtDestination::newCopy, Staging::keptWithBackup },
    { "UndoFindsAnotherObject", true,
        [](auto& t) {
            // Moves the new copy aside and puts a foreign bundle in its place before starting the
            // undo, which must notice the different object and leave it alone.
            t.callbacks.afterReplace = [&t] {
                fs::rename(t.destination.path(), t.folder.path("Taken.app"));
                putForeignItem(t);
                throw InstallerFailure("The replacement hook failed.");
            };
        },
        Ending::failure,
        [](auto& t) { return recoveryText(t, "The new destination was changed by another process."); },
        AtDestination::foreignItem, Staging::keptWithBackup },
    { "UndoCannotRemoveTheNewCopy", true,
        [](auto& t) {
            // The undo cannot remove the new copy, so the new copy stays in place and the backup
            // stays in staging.
            failReplacementHook(t);
            t.files->fail(FileOperation::removeItem, pathIs(t.destination.path()), EPERM);
        },
        Ending::failure,
        [](auto& t) { return recoveryText(t, injectedError(EPERM, t.destination.path()).description()); },
        AtDestination::newCopy, Staging::keptWithBackup },
    { "RestoreFindsTheDestinationOccupied", true,
        [](auto& t) {
            failReplacementHook(t);
            // The foreign item appears just after the new copy is removed, so the restore finds
            // the destination taken and must not overwrite it.
            t.files->after(FileOperation::removeItem, pathIs(t.destination.path()), [&t] { putForeignItem(t); });
        },
        Ending::failure,
        [](auto& t) {
            return recoveryText(t, "The destination was occupied before the previous copy could be restored.");
        },
        AtDestination::foreignItem, Staging::keptWithBackup },
    { "RestoreCannotMoveTheBackup", true,
        [](auto& t) {
            // With the hook failing, the undo removes the new copy and then cannot bring the
            // backup back. The destination is left empty and the backup stays in staging.
            failReplacementHook(t);
            t.files->fail(FileOperation::moveItem, backup, EIO);
        },
        Ending::failure,
        [](auto& t) { return recoveryText(t, injectedError(EIO, t.backupPath()).description()); },
        AtDestination::nothing, Staging::keptWithBackup },
    { "NewInstallationUndoCannotReadTheNewCopy", false,
        [](auto& t) {
            // Same as UndoCannotReadTheNewCopy, but for a new installation, which keeps an empty
            // staging folder instead of a backup.
            t.callbacks.afterReplace = [&t] {
                t.files->fail(FileOperation::holdItem, pathIs(t.destination.path()), EIO);
                throw InstallerFailure("The replacement hook failed.");
            };
        },
        Ending::failure,
        [](auto& t) { return newInstallRecoveryText(t, injectedError(EIO, t.destination.path()).description()); },
        AtDestination::newCopy, Staging::keptEmpty },
    { "NewInstallationUndoFindsAnotherObject", false,
        [](auto& t) {
            // New-installation form of UndoFindsAnotherObject; the message names the destination
            // because there is no previous copy.
            t.callbacks.afterReplace = [&t] {
                fs::rename(t.destination.path(), t.folder.path("Taken.app"));
                putForeignItem(t);
                throw InstallerFailure("The replacement hook failed.");
            };
        },
        Ending::failure,
        [](auto& t) { return newInstallRecoveryText(t, "The new destination was changed by another process."); },
        AtDestination::foreignItem, Staging::keptEmpty },
    { "NewInstallationUndoCannotRemoveTheNewCopy", false,
        [](auto& t) {
            // New-installation form of UndoCannotRemoveTheNewCopy: the new copy stays, and staging
            // is kept empty.
            failReplacementHook(t);
            t.files->fail(FileOperation::removeItem, pathIs(t.destination.path()), EPERM);
        },
        Ending::failure,
        [](auto& t) { return newInstallRecoveryText(t, injectedError(EPERM, t.destination.path()).description()); },
        AtDestination::newCopy, Staging::keptEmpty },
};

// Another program deletes an item for good and at once puts its own in its
// place. Each of these rows runs on a new ext4 volume, which hands a freed
// inode number to the next item at once, and on a tmpfs, which never does.
void replaceWithForeignFolder(InstallFixture& t)
{
    // Passes the foreign folder's creation to deleteAndRecreate, which puts it in the place of the
    // deleted item.
    t.deleteAndRecreate(t.destination.path(), [&t] { t.makeForeignFolder(t.destination.path()); });
}

// Unlike moving an item aside, a delete followed by a new folder can reuse the freed inode, so
// these rows check that the identity test still sees the change.
const CommitCase deleteAndRecreateCases[] = {
    { "NewCopyDeletedAndAFolderMadeInItsPlace", true,
        [](auto& t) { t.callbacks.afterReplace = [&t] { replaceWithForeignFolder(t); }; }, Ending::failure,
        [](auto& t) { return recoveryText(t, "The new destination was changed by another process."); },
        AtDestination::foreignFolder, Staging::keptWithBackup },
    { "NewInstallationNewCopyDeletedAndAFolderMadeInItsPlace", false,
        [](auto& t) { t.callbacks.afterReplace = [&t] { replaceWithForeignFolder(t); }; }, Ending::failure,
        [](auto& t) { return newInstallRecoveryText(t, "The new destination was changed by another process."); },
        AtDestination::foreignFolder, Staging::keptEmpty },
    { "InstalledCopyDeletedAndAFolderMadeInItsPlaceRightBeforeTheFirstMove", true,
        [](auto& t) {
            // Fires right before the first move of the destination, after the last running check
            // has passed.
            t.files->before(FileOperation::moveItem, pathIs(t.destination.path()), [&t] { replaceWithForeignFolder(t); });
        },
        Ending::failure,
        [](auto&) { return std::string("The installed application changed. Review the location and try again."); },
        AtDestination::foreignFolder, Staging::removed },
    { "InstalledCopyDeletedAndAFolderMadeInItsPlaceAtTheLastRunningCheck", true,
        [](auto& t) {
            // The second running check comes after staging, just before the commit, so the swap
            // must notice the change even if the new folder reuses the old inode number.
            t.onEnsureNotRunning = [&t](int call) {
                if (call == 2)
                    replaceWithForeignFolder(t);
            };
        },
        Ending::failure,
        [](auto&) { return std::string("The installed application changed. Review the location and try again."); },
        AtDestination::foreignFolder, Staging::removed },
};

// A file of the new copy altered where its times cannot show it: while it
// is staged (after the staged verification) or once it is in place, by
// writing it and putting its times back, or through a shared writable
// mapping that another program made before the file was first hashed. On
// every kind of volume the copy in place is read in full and the previous
// copy comes back.
std::vector<CommitCase> alteredNewCopyCases()
{
    // Where the copy is altered: in staging after it was verified (in beforeCommit) or at the
    // destination (in afterReplace).
    enum class When { stagedAfterItsVerification, inPlace };
    // How it is altered: written with its size and times restored, or through a shared writable
    // mapping opened before the file was hashed.
    enum class How { writtenKeepingSizeAndTimes, throughAMappingMadeBeforeTheHash };
    std::vector<CommitCase> rows;
    // Three volumes, two moments and two methods give 12 rows, each with its own volume field.
    for (auto volume : { Volume::ext4, Volume::wholeSecondExt4, Volume::tmpfs }) {
        for (auto when : { When::stagedAfterItsVerification, When::inPlace }) {
            for (auto how : { How::writtenKeepingSizeAndTimes, How::throughAMappingMadeBeforeTheHash }) {
                // For example, inPlace with the size-and-times method gives
                // "NewCopyAlteredInPlaceKeepingItsSizeAndTimesOn" followed by nameOf(volume).
                std::string name = std::string(when == When::inPlace ? "NewCopyAlteredInPlace" : "StagedCopyAlteredAfterItsVerification")
                    + (how == How::writtenKeepingSizeAndTimes ? "KeepingItsSizeAndTimes" : "ThroughAMapping") + "On"
                    + nameOf(volume);
                // Captures when and how by value, because the loop variables are gone by the time
                // the row runs.
                auto arrange = [when, how](InstallFixture& t) {
                    if (how == How::throughAMappingMadeBeforeTheHash) {
                        // Opens the mapping when the fileCopied event for About.txt fires, so it
                        // already exists when that file is first hashed.
                        t.files->before(FileOperation::fileCopied, pathEndsWith("/Contents/Resources/About.txt"),
                            [&t] {
                                // Kept in the fixture so the mapping outlives this hook and can be
                                // written later from alter.
                                t.mapping = std::make_unique<SharedWritableMapping>(
                                    t.root.path() + "/" + t.stagingFolders().at(0)
                                    + "/Quillmark.app/Contents/Resources/About.txt");
                            });
                    }
                    // Runs later as a callback; it picks the installed copy or the single staged
                    // copy at staging folder index 0.
                    auto alter = [&t, when, how] {
                        auto copy = when == When::inPlace
                            ? t.destination
                            : platform::FileURL(t.root.path() + "/" + t.stagingFolders().at(0) + "/Quillmark.app", true);
                        // The mapping change needs no path, so copy is used only by the
                        // size-and-times method.
                        if (how == How::throughAMappingMadeBeforeTheHash)
                            t.mapping->alterFirstByte();
                        else
                            t.alterKeepingSizeAndTimes(copy);
                    };
                    // In place, the change comes after the swap; in staging, beforeCommit runs
                    // after the staged verification, so the swap itself must catch it.
                    if (when == When::inPlace)
                        t.callbacks.afterReplace = alter;
                    else
                        t.callbacks.beforeCommit = alter;
                };
                // Every generated row ends the same way: an integrity failure naming About.txt,
                // the previous copy restored and the staging folder removed.
                rows.push_back({ name, true, arrange, Ending::integrityFailure,
                    [](auto&) {
                        return std::string("The application failed its integrity check: The file "
                                           "\u201CContents/Resources/About.txt\u201D was changed after the "
                                           "application was sealed. Download a fresh installer.");
                    },
                    AtDestination::previousCopy, Staging::removed, volume });
            }
        }
    }
    return rows;
}

// Builds the full parameter list that the EveryWayOut suite runs.
std::vector<CommitCase> allCommitCases()
{
    // Joins the fixed rows with the delete-and-recreate rows, which per their comment run on both
    // an ext4 volume and a tmpfs.
    auto rows = withDeleteAndRecreateRows(commitCases, deleteAndRecreateCases);
    for (auto& row : alteredNewCopyCases())
        rows.push_back(std::move(row));
    return rows;
}

// Combines the install fixture with a CommitCase parameter; each instance runs one row.
class CommitTest : public InstallFixture, public ::testing::WithParamInterface<CommitCase> {
protected:
    // One run of a row; runRounds may call it several times.
    void runOnce(const CommitCase& row);
};

// Sets up, runs the install, then checks the ending, the destination, the staging folder and the
// lock file, in that order.
void CommitTest::runOnce(const CommitCase& row)
{
    if (row.update)
        installPrevious();
    // The review comes before arrange, so every change that arrange makes happens after the user
    // has reviewed the location.
    auto location = reviewedLocation();
    row.arrange(*this);

    install(location);

    // Expected texts are computed here, after the run, because some of them name paths such as the
    // backup that exist only then.
    switch (row.ending) {
    case Ending::result:
    case Ending::warning:
        // ASSERT stops the row if there is no result, since the lines after it dereference result.
        ASSERT_TRUE(result) << errorText();
        EXPECT_EQ(result->installed, destination);
        if (row.ending == Ending::result) {
            EXPECT_FALSE(result->warning) << result->warning.value_or("");
        } else if (row.text) {
            // A missing warning prints as "(no warning)" instead of an empty string, so the
            // mismatch is easy to read.
            EXPECT_EQ(result->warning.value_or("(no warning)"), row.text(*this));
        }
        break;
    case Ending::cancellation:
        ASSERT_TRUE(error);
        // Rethrowing the stored exception is the only way to check its dynamic type.
        EXPECT_THROW(std::rethrow_exception(error), CancellationError);
        break;
    case Ending::failure:
        ASSERT_TRUE(error) << "the installation succeeded";
        if (row.text) {
            EXPECT_EQ(errorText(), row.text(*this));
        }
        break;
    case Ending::integrityFailure:
        ASSERT_TRUE(error) << "the installation succeeded";
        EXPECT_THROW(std::rethrow_exception(error), InstallerFailure);
        // Checks the prefix even when no exact text is given, so every integrity row at least
        // fails for that reason.
        EXPECT_TRUE(errorText().starts_with("The application failed its integrity check: ")) << errorText();
        if (row.text) {
            EXPECT_EQ(errorText(), row.text(*this));
        }
        break;
    }

    switch (row.destination) {
    case AtDestination::newCopy:
        // "241" is the build that the test expects for the new copy; verifiedPayload checks its
        // contents, not just its version.
        EXPECT_EQ(buildAt(destination.path()), "241");
        EXPECT_NO_THROW(engine->verifiedPayload(destination));
        break;
    case AtDestination::previousCopy:
        // Compares identity and not just build, so a different copy of build "230" would fail.
        EXPECT_EQ(identityOf(destination.path()), previousIdentity) << "the very same previous copy is back";
        EXPECT_EQ(buildAt(destination.path()), "230");
        break;
    case AtDestination::nothing:
        // symlink_status makes a dangling link at the destination count as something left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination.path())));
        break;
    case AtDestination::foreignItem:
        EXPECT_EQ(identityOf(destination.path()), foreignIdentity) << "another program's item was touched";
        break;
    case AtDestination::foreignFolder:
        EXPECT_TRUE(foreignFolderIsAt(destination.path())) << "another program's folder was touched";
        break;
    }

    // The kept staging folder is read only when a row expects it to stay; the names are sorted so
    // they can be compared with the sorted lists below.
    std::vector<std::string> kept;
    if (row.staging != Staging::removed) {
        for (const auto& entry : fs::directory_iterator(keptStaging()))
            kept.push_back(entry.path().filename().string());
        std::sort(kept.begin(), kept.end());
    }
    switch (row.staging) {
    case Staging::removed:
        // For the removed case, no staging folder may remain at all.
        EXPECT_TRUE(stagingFolders().empty());
        break;
    case Staging::keptAfterSuccess:
        // The marker name starts with a dot, which sorts before the uppercase names.
        EXPECT_EQ(kept, (std::vector<std::string> { ".update-succeeded", "Previous Quillmark.app" }));
        EXPECT_EQ(identityOf(backupPath()), previousIdentity);
        EXPECT_EQ(buildAt(backupPath()), "230") << "the previous copy is whole";
        break;
    case Staging::keptWithBackup:
        EXPECT_EQ(kept, (std::vector<std::string> { ".recovery-failed", "Previous Quillmark.app" }));
        EXPECT_EQ(identityOf(backupPath()), previousIdentity);
        EXPECT_EQ(buildAt(backupPath()), "230") << "the previous copy is whole";
        break;
    case Staging::keptWithBackupAndStagedCopy:
        // When the move-in also failed, the staged copy is still there, so its build is not
        // checked.
        EXPECT_EQ(kept, (std::vector<std::string> { ".recovery-failed", "Previous Quillmark.app", "Quillmark.app" }));
        EXPECT_EQ(identityOf(backupPath()), previousIdentity);
        break;
    case Staging::keptEmpty:
        // A new installation has no backup, so the kept staging folder holds nothing, not even a
        // marker.
        EXPECT_TRUE(kept.empty());
        break;
    }
    // Every row, whatever its ending, must leave the install lock released.
    expectLockFileFree();
}

TEST_P(CommitTest, LeavesItsOutcomeOnDisk)
{
    const auto& row = GetParam();
    std::string whyNot;
    // When runRounds reports that it could not run the row, the test is skipped with that reason
    // instead of failing.
    if (!runRounds(row.volume, row.rounds, [&] { runOnce(row); }, whyNot))
        GTEST_SKIP() << whyNot;
}

// Each generated test takes its row's name.
INSTANTIATE_TEST_SUITE_P(EveryWayOut, CommitTest, ::testing::ValuesIn(allCommitCases()),
    [](const auto& info) { return info.param.name; });

using InstallCallbackTest = InstallFixture;

// The expected list ties the numbers used in the tables to real steps: the third "cancelled" falls
// in the committing phase, and the second ensureNotRunning comes just before beforeCommit.
TEST_F(InstallCallbackTest, CallsBackInOrder)
{
    installPrevious();
    callbacks.beforeCommit = [this] { events.push_back("beforeCommit"); };
    callbacks.afterReplace = [this] { events.push_back("afterReplace"); };

    install();

    ASSERT_TRUE(result) << errorText();
    EXPECT_EQ(events,
        (std::vector<std::string> { "cancelled", "phase copying", "cancelled", "ensureNotRunning", "phase committing",
            "cancelled", "ensureNotRunning", "beforeCommit", "afterReplace" }));
}

} // namespace
} // namespace quillmark::testing
