#include "controller/quillmark_installer.hpp"

#include "controller/installer_texts.hpp"
#include "controller/kept_copy_sheet.hpp"

#include <algorithm>

namespace quillmark {
namespace {

constexpr std::string_view puttingBackText = "Putting back your previous Quillmark\u2026";
constexpr std::string_view removingText = "Removing the kept copy\u2026";

} // namespace

std::vector<KeptCopy> QuillmarkInstaller::lookForKeptCopies() const
{
    try {
        return engine().keptCopies();
    } catch (...) {
        // Nothing to offer is no reason to keep the person from installing.
        return {};
    }
}

void QuillmarkInstaller::keptCopiesFound(std::vector<KeptCopy> kept)
{
    keptCopies_ = std::move(kept);
    offerNextKeptCopy();
}

void QuillmarkInstaller::offerNextKeptCopy()
{
    if (keptCopies_.empty() || quitAfterCancel_)
        return;
    offerKeptCopy(keptCopies_.front(), false);
}

void QuillmarkInstaller::offerKeptCopy(const KeptCopy& kept, bool changed)
{
    // One sheet per root at a time, for its newest copy; the older ones
    // are counted there and offered once this one is dealt with.
    auto older = static_cast<std::size_t>(std::count_if(keptCopies_.begin() + 1, keptCopies_.end(),
        [&](const KeptCopy& other) { return other.root == kept.root; }));
    environment_.desktop.showAlert(keptCopySheet(kept, older, changed), [this, kept, changed](long response) {
        if (response == platform::alertFirstButtonReturn) {
            // The person has now read that the copy was changed, if it was.
            actOnKeptCopy(kept, kept.destinationEmpty ? KeptCopyChoice::putBack : KeptCopyChoice::remove,
                changed ? KeptCopyChanges::accepted : KeptCopyChanges::refused);
            return;
        }
        // Left where it is: the next start offers it again.
        if (payload_)
            statusLabel_->setText("Your previous copy, " + keptCopyName(kept) + ", stays at " + kept.previous.url.path() + ".");
        passOverRoot(kept.root);
        offerNextKeptCopy();
    });
}

void QuillmarkInstaller::passOverRoot(const platform::FileURL& root)
{
    std::erase_if(keptCopies_, [&](const KeptCopy& each) { return each.root == root; });
}

void QuillmarkInstaller::actOnKeptCopy(const KeptCopy& kept, KeptCopyChoice choice, KeptCopyChanges changes)
{
    enterBusy();
    // A move or a removal is short and cannot be taken back halfway, so it
    // is not offered to cancel; a quit waits for it, as for a commit.
    committing_ = true;
    secondary_->setEnabled(false);
    statusLabel_->setText(std::string(choice == KeptCopyChoice::putBack ? puttingBackText : removingText));
    environment_.queues.runInBackground([this, kept, choice, changes] {
        auto outcome = KeptCopyOutcome::done;
        std::exception_ptr failure;
        try {
            if (choice == KeptCopyChoice::putBack)
                outcome = engine().restoreKeptCopy(kept, changes);
            else
                outcome = engine().removeKeptCopy(kept, changes);
        } catch (...) {
            failure = std::current_exception();
        }
        environment_.queues.runOnMain([this, kept, choice, outcome, error = std::move(failure)] {
            keptCopyHandled(kept, choice, outcome, error);
        });
    });
}

void QuillmarkInstaller::keptCopyHandled(
    const KeptCopy& kept, KeptCopyChoice choice, KeptCopyOutcome outcome, std::exception_ptr error)
{
    setBusy(false);
    if (quitAfterCancel_) {
        environment_.desktop.terminate();
        return;
    }
    if (!error && outcome == KeptCopyOutcome::foundChanged) {
        // Nothing was done: the person first reads that the copy no longer
        // matches its seal, and chooses again.
        statusLabel_->setText("Your previous copy, " + keptCopyName(kept) + ", no longer matches its seal.");
        offerKeptCopy(kept, true);
        return;
    }
    // The pop-up shows what each root holds now, and the person's choice of
    // root stays on the one the kept copy belongs to.
    if (payload_)
        refreshLocations(kept.root);
    if (error) {
        statusLabel_->setText(errorDescription(error));
        // What stopped this copy would most likely stop the root's others.
        passOverRoot(kept.root);
        offerNextKeptCopy();
        return;
    }
    keptCopies_.erase(keptCopies_.begin());
    if (choice == KeptCopyChoice::putBack) {
        statusLabel_->setText("Your previous copy, " + keptCopyName(kept) + ", is back at "
            + kept.root.appendingDirectory(texts::applicationFolder).path() + ".");
        // The root holds a copy again: its older kept copies can only go.
        for (auto& each : keptCopies_) {
            if (each.root == kept.root)
                each.destinationEmpty = false;
        }
    } else {
        statusLabel_->setText("The kept copy of " + keptCopyName(kept) + " was removed.");
    }
    offerNextKeptCopy();
}

} // namespace quillmark
