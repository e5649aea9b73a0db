// What the window offers for a previous copy that an earlier installation
// left: put it back where nothing is installed, or remove it where a copy
// is; in words that say truly how it came to be there and, once its seal
// was found to fail, that choosing takes its changes along; one root's
// newest copy at a time; nothing at all when nothing was kept.

#include "tests/controller/installer_harness.hpp"

#include "platform/desktop/desktop.hpp"

namespace quillmark::testing {
namespace {

// The staging folder that the default kept copy sits in, inside /Applications; the expected texts
// below quote its path through keptPath.
const platform::FileURL keptStaging("/Applications/.Quillmark-install-0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B", true);
const std::string keptPath = keptStaging.path() + "/Previous Quillmark.app";

// Builds a kept copy in `staging` under `root`, with `destinationEmpty` saying whether the root
// has no installed copy now. The release is read from the three-digit build: "230" gives "2" + "."
// + "3" + "." + "0", that is 2.3.0, and "229" gives 2.2.9.
KeptCopy keptCopy(bool destinationEmpty, const platform::FileURL& root = systemRoot,
    const platform::FileURL& staging = keptStaging, KeptCopyReason reason = KeptCopyReason::interrupted,
    std::string build = "230")
{
    // Build 230 is release 2.3.0, build 229 release 2.2.9.
    auto release = build.substr(0, 1) + "." + build.substr(1, 1) + "." + build.substr(2);
    // The copy's location is "Previous Quillmark.app" inside the given staging folder, so copies
    // in different staging folders never share a path.
    return { root, staging, identity(release, build, platform::FileURL(staging.path() + "/Previous Quillmark.app", true)),
        "1|" + build, reason, destinationEmpty };
}

// A staging folder whose name differs only in its zero-padded number, for the older kept copies.
// For example, 3 gives ".Quillmark-install-00000003-0000-0000-0000-000000000000", 55 characters,
// which fits the 64-byte buffer.
platform::FileURL stagingNumbered(const platform::FileURL& root, int number)
{
    char name[64];
    std::snprintf(name, sizeof name, ".Quillmark-install-%08d-0000-0000-0000-000000000000", number);
    return root.appendingDirectory(name);
}

TEST(KeptCopyOfferTest, NothingKeptAsksNothing)
{
    InstallerHarness harness;
    harness.becomeReady({ installedLocation(systemRoot, "2.3.0", "230"), newLocation(userRoot) });

    // Kept copies are looked up once on becoming ready, even when none turn out to exist.
    EXPECT_EQ(harness.engine->keptLookups, 1);
    EXPECT_TRUE(harness.desktop.alerts.empty());
    EXPECT_EQ(harness.status().text, "Destination: /Applications/Quillmark.app");
}

// One row of the offer table: whether the root is empty, which button the person presses, the
// texts expected on the sheet and in the status line afterwards, and how many restores and
// removals the engine must then have counted.
struct OfferCase {
    const char* name;
    bool destinationEmpty;
    // Either platform::alertFirstButtonReturn, for the offered action, or the next value, for
    // Cancel.
    long answer;
    const char* message;
    const char* informativeEnd;
    const char* firstButton;
    const char* statusAfter;
    int restores;
    int removals;
};

// Lets the test framework name a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const OfferCase& row, std::ostream* stream)
{
    *stream << row.name;
}

// The sheet's opening sentence for a copy kept by an interrupted installation; each row appends
// its own ending.
const std::string interrupted = "An earlier installation in /Applications was interrupted. Your previous copy, "
                                "Quillmark 2.3.0 (build 230), is kept at "
    + keptPath + ".";

class KeptCopyOfferTableTest : public ::testing::TestWithParam<OfferCase> { };

TEST_P(KeptCopyOfferTableTest, OffersWhatFitsAndDoesWhatWasChosen)
{
    const auto& row = GetParam();
    InstallerHarness harness;
    // A single build-230 copy in the default staging folder; the root is either empty or already
    // holds build 241.
    harness.engine->setKeptCopies({ keptCopy(row.destinationEmpty) });
    harness.becomeReady({ row.destinationEmpty ? newLocation(systemRoot) : installedLocation(systemRoot, "2.4.0", "241"),
        newLocation(userRoot) });

    // The sheet must be showing before anything is answered, so the offer comes as part of
    // becoming ready.
    auto shown = harness.desktop.unansweredAlert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->alert.message, row.message);
    EXPECT_EQ(shown->alert.informativeText, interrupted + row.informativeEnd);
    EXPECT_EQ(shown->alert.buttons, (std::vector<std::string> { row.firstButton, "Cancel" }));
    // A put-back only counts as done once the engine reports 2.3.0 installed at the root; that
    // report is what lets the status line say the copy is back.
    if (row.destinationEmpty)
        harness.engine->restoreScript = [&](const KeptCopy&) { harness.engine->setLocations({ installedLocation(systemRoot, "2.3.0", "230"), newLocation(userRoot) }); };

    harness.desktop.answerAlert(row.answer);
    // Between the answer and settle() the move is still in progress, so the window must be
    // committing with its secondary button disabled.
    if (row.answer == platform::alertFirstButtonReturn) {
        EXPECT_TRUE(harness.installer->committing()) << "no Cancel while a copy moves";
        EXPECT_FALSE(harness.secondary().enabled);
    }
    // Runs the pending work, so the restore or removal completes before the results are checked.
    harness.settle();

    harness.expectState(State::ready);
    EXPECT_EQ(harness.status().text, row.statusAfter);
    EXPECT_EQ(harness.engine->restores, row.restores);
    EXPECT_EQ(harness.engine->removals, row.removals);
    EXPECT_FALSE(harness.desktop.unansweredAlert());
    // Whether the copy moved or was left, the installer offers it no more and its own list ends up
    // empty.
    EXPECT_TRUE(harness.installer->keptCopies().empty());
}

// Covers the two sheets times the two answers; each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(Offers, KeptCopyOfferTableTest,
    ::testing::Values(
        OfferCase { "PutBack", true, platform::alertFirstButtonReturn, "Put back your previous Quillmark?",
            " No copy is installed there now. Putting it back restores it as it was.", "Put Back Previous Copy",
            "Your previous copy, Quillmark 2.3.0 (build 230), is back at /Applications/Quillmark.app.", 1, 0 },
        OfferCase { "NotPutBack", true, platform::alertFirstButtonReturn + 1, "Put back your previous Quillmark?",
            " No copy is installed there now. Putting it back restores it as it was.", "Put Back Previous Copy",
            "Your previous copy, Quillmark 2.3.0 (build 230), stays at /Applications/.Quillmark-install-0F8E2A4C-1B3D-"
            "4E5F-8A9B-0C1D2E3F4A5B/Previous Quillmark.app.",
            0, 0 },
        OfferCase { "Remove", false, platform::alertFirstButtonReturn, "Remove the kept copy of Quillmark?",
            " Quillmark is installed there, so the kept copy is no longer needed. You can remove it, or leave it where it is.",
            "Remove Kept Copy", "The kept copy of Quillmark 2.3.0 (build 230) was removed.", 0, 1 },
        OfferCase { "LeaveIt", false, platform::alertFirstButtonReturn + 1, "Remove the kept copy of Quillmark?",
            " Quillmark is installed there, so the kept copy is no longer needed. You can remove it, or leave it where it is.",
            "Remove Kept Copy",
            "Your previous copy, Quillmark 2.3.0 (build 230), stays at /Applications/.Quillmark-install-0F8E2A4C-1B3D-"
            "4E5F-8A9B-0C1D2E3F4A5B/Previous Quillmark.app.",
            0, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

// Every text a kept copy's sheet can show, each case a row: how the copy
// came to be there, what the root holds now, whether its seal was found to
// fail when the person chose, and how many older copies the root keeps.
struct SheetCase {
    const char* name;
    KeptCopyReason reason;
    bool destinationEmpty;
    // The engine reports this copy's seal as failing, which shows only after a first choice, as
    // the test traces.
    bool changed;
    // How many build-229 copies the same root also keeps; their only effect on the sheet is a
    // count.
    int older;
    const char* message;
    std::string informativeText;
};

void PrintTo(const SheetCase& row, std::ostream* stream)
{
    *stream << row.name;
}

const std::string copyName = "Quillmark 2.3.0 (build 230)";
const std::string leftBehind = "An earlier update in /Applications succeeded, but your previous copy, " + copyName
    + ", could not be removed and was left behind at " + keptPath + ".";
// Built from fragments so that the expected text matches the installer's sentence exactly, spaces
// included.
const std::string recoveryFailed = "An earlier installation in /Applications failed and could not put your previous "
                                   "copy, "
    + copyName + ", back. It is kept at " + keptPath + ".";
const std::string nothingInstalled = " No copy is installed there now. Putting it back restores it as it was.";
const std::string installed
    = " Quillmark is installed there, so the kept copy is no longer needed. You can remove it, or leave it where it is.";
const std::string putBackKeepsChanges = " It was changed after it was installed; putting it back keeps those changes.";
// For an installed root with a changed copy, this sentence replaces `installed` instead of being
// added to it, while for an empty root putBackKeepsChanges is appended after nothingInstalled.
const std::string removalTakesChanges = " Quillmark is installed there. It was changed after it was installed; removing "
                                        "it removes those changes too. You can remove it, or leave it where it is.";

class KeptCopySheetTest : public ::testing::TestWithParam<SheetCase> { };

TEST_P(KeptCopySheetTest, SaysTrulyHowTheCopyCameToBeThere)
{
    const auto& row = GetParam();
    InstallerHarness harness;
    // The build-230 copy in keptStaging is the newest, so it is the one the sheet describes; the
    // build-229 copies only add to the count.
    std::vector<KeptCopy> kept { keptCopy(row.destinationEmpty, systemRoot, keptStaging, row.reason) };
    for (int i = 0; i < row.older; ++i)
        kept.push_back(keptCopy(row.destinationEmpty, systemRoot, stagingNumbered(systemRoot, i), row.reason, "229"));
    harness.engine->setKeptCopies(kept);
    if (row.changed)
        harness.engine->changedCopies = { keptStaging };
    harness.becomeReady({ row.destinationEmpty ? newLocation(systemRoot) : installedLocation(systemRoot, "2.4.0", "241"),
        newLocation(userRoot) });
    // The first answer does not act: the installer checks the seal, counts one change found,
    // reports it in the status line, and then shows the sheet again with the changed wording that
    // the row expects.
    if (row.changed) {
        // Only the person's choice has the seal checked; the copy is then
        // offered again, saying what it found.
        harness.desktop.answerAlert(platform::alertFirstButtonReturn);
        harness.settle();
        EXPECT_EQ(harness.engine->changesFound, 1);
        EXPECT_EQ(harness.status().text, "Your previous copy, " + copyName + ", no longer matches its seal.");
    }

    auto shown = harness.desktop.unansweredAlert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->alert.message, row.message);
    EXPECT_EQ(shown->alert.informativeText, row.informativeText);
    // Holds in every row: showing a sheet, even a second time, moves and removes nothing.
    EXPECT_EQ(harness.engine->restores + harness.engine->removals, 0) << "nothing is done before the person chooses";
}

// One older copy takes the singular wording and more take the plural; 199 checks that a large
// count is written out in full.
const std::string oneOlder = " 1 older kept copy is also in /Applications, in a hidden folder whose name begins with "
                             "\".Quillmark-install-\".";
const std::string manyOlder = " 199 older kept copies are also in /Applications, in hidden folders whose names begin "
                              "with \".Quillmark-install-\".";
constexpr const char* putBack = "Put back your previous Quillmark?";
constexpr const char* removal = "Remove the kept copy of Quillmark?";

// Rows combine the reason the copy was kept, whether the root is empty, whether the seal failed
// and the older count, each yielding one complete informative text.
INSTANTIATE_TEST_SUITE_P(Texts, KeptCopySheetTest,
    ::testing::Values(
        SheetCase { "InterruptedNothingInstalled", KeptCopyReason::interrupted, true, false, 0, putBack,
            interrupted + nothingInstalled },
        SheetCase { "InterruptedInstalled", KeptCopyReason::interrupted, false, false, 0, removal, interrupted + installed },
        SheetCase { "InterruptedChangedNothingInstalled", KeptCopyReason::interrupted, true, true, 0, putBack,
            interrupted + nothingInstalled + putBackKeepsChanges },
        SheetCase { "InterruptedChangedInstalled", KeptCopyReason::interrupted, false, true, 0, removal,
            interrupted + removalTakesChanges },
        SheetCase { "LeftBehindByASuccessfulUpdate", KeptCopyReason::leftAfterUpdate, false, false, 0, removal,
            leftBehind + installed },
        SheetCase { "LeftBehindThenTheInstalledCopyWent", KeptCopyReason::leftAfterUpdate, true, false, 0, putBack,
            leftBehind + nothingInstalled },
        SheetCase { "LeftBehindChanged", KeptCopyReason::leftAfterUpdate, false, true, 0, removal,
            leftBehind + removalTakesChanges },
        SheetCase { "RecoveryFailedNothingInstalled", KeptCopyReason::leftAfterFailedRecovery, true, false, 0, putBack,
            recoveryFailed + nothingInstalled },
        SheetCase { "RecoveryFailedInstalled", KeptCopyReason::leftAfterFailedRecovery, false, false, 0, removal,
            recoveryFailed + installed },
        SheetCase { "OneOlderCopy", KeptCopyReason::interrupted, true, false, 1, putBack,
            interrupted + nothingInstalled + oneOlder },
        SheetCase { "ManyOlderCopiesChanged", KeptCopyReason::interrupted, false, true, 199, removal,
            interrupted + removalTakesChanges + manyOlder }),
    [](const auto& info) { return std::string(info.param.name); });

// A copy the person changed goes back exactly as it is, once they have read so.
TEST(KeptCopyOfferTest, AChangedCopyGoesBackOnlyOnceThePersonHasReadItWasChanged)
{
    InstallerHarness harness;
    harness.engine->setKeptCopies({ keptCopy(true) });
    harness.engine->changedCopies = { keptStaging };
    harness.becomeReady({ newLocation(systemRoot), newLocation(userRoot) });
    harness.engine->restoreScript = [&](const KeptCopy&) {
        harness.engine->setLocations({ installedLocation(systemRoot, "2.3.0", "230"), newLocation(userRoot) });
    };

    // The first answer only finds the seal failing, so no restore has happened yet and the sheet
    // is back while the window stays ready.
    harness.desktop.answerAlert(platform::alertFirstButtonReturn);
    harness.settle();
    ASSERT_TRUE(harness.desktop.unansweredAlert());
    EXPECT_EQ(harness.engine->restores, 0);
    harness.expectState(State::ready);

    // Only this second answer, given after the changed wording was shown, puts the copy back.
    harness.desktop.answerAlert(platform::alertFirstButtonReturn);
    harness.settle();

    EXPECT_EQ(harness.engine->restores, 1);
    EXPECT_EQ(harness.status().text, "Your previous copy, " + copyName + ", is back at /Applications/Quillmark.app.");
    EXPECT_FALSE(harness.desktop.unansweredAlert());
}

TEST(KeptCopyOfferTest, AChangedCopyLeftWhereItIsStaysKept)
{
    InstallerHarness harness;
    harness.engine->setKeptCopies({ keptCopy(false) });
    harness.engine->changedCopies = { keptStaging };
    harness.becomeReady({ installedLocation(systemRoot, "2.4.0", "241"), newLocation(userRoot) });

    // The first answer finds the changes; the second answer declines the removal, so the engine
    // still holds the one kept copy and the status names where it stays.
    harness.desktop.answerAlert(platform::alertFirstButtonReturn);
    harness.settle();
    harness.desktop.answerAlert(platform::alertFirstButtonReturn + 1);
    harness.settle();

    EXPECT_EQ(harness.engine->removals, 0);
    EXPECT_EQ(harness.engine->keptCopies().size(), 1u);
    EXPECT_EQ(harness.status().text, "Your previous copy, " + copyName + ", stays at " + keptPath + ".");
    EXPECT_FALSE(harness.desktop.unansweredAlert());
}

TEST(KeptCopyOfferTest, APutBackCopyIsListedAndUpdatedLikeAnyInstalledCopy)
{
    InstallerHarness harness;
    harness.engine->setKeptCopies({ keptCopy(true) });
    harness.becomeReady({ newLocation(systemRoot), newLocation(userRoot) });
    harness.engine->restoreScript = [&](const KeptCopy&) {
        harness.engine->setLocations({ installedLocation(systemRoot, "2.3.0", "230"), newLocation(userRoot) });
    };

    harness.desktop.answerAlert(platform::alertFirstButtonReturn);
    harness.settle();

    // Once the engine lists 2.3.0 at the system root, the restored copy is selected first and
    // offered an update like any older installed copy.
    EXPECT_EQ(harness.destinations().selectedIndex(), 0);
    EXPECT_EQ(harness.primary().title, "Update Quillmark");
}

TEST(KeptCopyOfferTest, AFailureIsShownAndTheRootsCopiesStayKept)
{
    InstallerHarness harness;
    harness.engine->setKeptCopies(
        { keptCopy(true), keptCopy(true, systemRoot, stagingNumbered(systemRoot, 1), KeptCopyReason::interrupted, "229") });
    // Every restore fails, so the test can check what is left behind after the failure.
    harness.engine->restoreScript = [](const KeptCopy&) {
        throw InstallerFailure("The destination was occupied before the previous copy could be restored.");
    };
    harness.becomeReady({ newLocation(systemRoot), newLocation(userRoot) });

    harness.desktop.answerAlert(platform::alertFirstButtonReturn);
    harness.settle();

    harness.expectState(State::ready);
    EXPECT_EQ(harness.status().text, "The destination was occupied before the previous copy could be restored.");
    // Neither copy at the root is lost: the failed one and the untouched build-229 one both stay
    // with the engine.
    EXPECT_EQ(harness.engine->keptCopies().size(), 2u);
    EXPECT_FALSE(harness.desktop.unansweredAlert()) << "what stopped one would stop the others";
}

// A payload this installer cannot use takes nothing from the offer: the
// kept copy may be all the person has.
TEST(KeptCopyOfferTest, IsOfferedEvenWhenThePayloadIsRefused)
{
    InstallerHarness harness;
    harness.engine->setKeptCopies({ keptCopy(true) });
    // The payload is refused before the window is ready, yet the kept copy is offered anyway.
    harness.becomeUnavailable(std::make_exception_ptr(InstallerFailure("The payload is damaged.")));

    auto shown = harness.desktop.unansweredAlert();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->alert.message, "Put back your previous Quillmark?");
    EXPECT_EQ(harness.status().text, "The payload is damaged.");

    harness.desktop.answerAlert(platform::alertFirstButtonReturn);
    harness.settle();

    // The restore runs but the window stays unavailable, because the payload is still refused.
    harness.expectState(State::unavailable);
    EXPECT_EQ(harness.engine->restores, 1);
}

// Each root's newest copy is offered with its older ones counted; acting on
// it offers the next, leaving it where it is passes on to the next root.
TEST(KeptCopyOfferTest, EachRootsNewestCopyIsOfferedFirst)
{
    InstallerHarness harness;
    // Three copies at /Applications, builds 230, 229 and 228, and one at the user's root; the
    // build-230 copy at /Applications is offered first with the other two counted.
    const auto newest = keptCopy(true);
    const auto middle = keptCopy(true, systemRoot, stagingNumbered(systemRoot, 1), KeptCopyReason::interrupted, "229");
    const auto oldest = keptCopy(true, systemRoot, stagingNumbered(systemRoot, 2), KeptCopyReason::interrupted, "228");
    const auto user = keptCopy(true, userRoot, stagingNumbered(userRoot, 3));
    harness.engine->setKeptCopies({ newest, middle, oldest, user });
    harness.becomeReady({ newLocation(systemRoot), newLocation(userRoot) });
    // Restoring makes /Applications hold 2.3.0, which turns the next sheet for that root into a
    // removal.
    harness.engine->restoreScript = [&](const KeptCopy&) {
        harness.engine->setLocations({ installedLocation(systemRoot, "2.3.0", "230"), newLocation(userRoot) });
    };

    auto first = harness.desktop.unansweredAlert();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->alert.informativeText.ends_with(
        " 2 older kept copies are also in /Applications, in hidden folders whose names begin with \".Quillmark-install-\"."))
        << first->alert.informativeText;
    harness.desktop.answerAlert(platform::alertFirstButtonReturn);
    harness.settle();

    // Put back: the root holds a copy again, so the next one can only go.
    auto second = harness.desktop.unansweredAlert();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->alert.message, "Remove the kept copy of Quillmark?");
    // The next-newest copy at the same root, now with only the build-228 copy counted as older.
    EXPECT_NE(second->alert.informativeText.find("Quillmark 2.2.9 (build 229)"), std::string::npos);
    EXPECT_NE(second->alert.informativeText.find(" 1 older kept copy is also in /Applications"), std::string::npos);
    // Declining starts no work, so no settle() is needed, and leaving this copy moves on to the
    // next root without offering the build-228 copy.
    harness.desktop.answerAlert(platform::alertFirstButtonReturn + 1);

    auto third = harness.desktop.unansweredAlert();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->alert.message, "Put back your previous Quillmark?");
    // The user's root has a single kept copy, so its sheet mentions no older copies.
    EXPECT_NE(third->alert.informativeText.find("in /home/tester/Applications was interrupted"), std::string::npos);
    EXPECT_EQ(third->alert.informativeText.find("older"), std::string::npos);
    harness.desktop.answerAlert(platform::alertFirstButtonReturn + 1);

    EXPECT_FALSE(harness.desktop.unansweredAlert());
    // Across all three sheets only the first answer acted.
    EXPECT_EQ(harness.engine->restores, 1);
    EXPECT_EQ(harness.engine->removals, 0);
}

TEST(KeptCopyOfferTest, AQuitWaitsUntilTheCopyHasMoved)
{
    InstallerHarness harness;
    harness.engine->setKeptCopies({ keptCopy(true) });
    harness.becomeReady({ newLocation(systemRoot), newLocation(userRoot) });
    // The put-back has been chosen but not run, so a copy is in the middle of moving.
    harness.desktop.answerAlert(platform::alertFirstButtonReturn);

    // A quit asked for now is refused and the desktop stays running; after settle() the move
    // finishes and the deferred quit is carried out.
    EXPECT_EQ(harness.installer->applicationShouldTerminate(), platform::TerminateReply::cancel);
    EXPECT_FALSE(harness.desktop.terminated);
    harness.settle();

    EXPECT_EQ(harness.engine->restores, 1);
    EXPECT_TRUE(harness.desktop.terminated);
}

} // namespace
} // namespace quillmark::testing
