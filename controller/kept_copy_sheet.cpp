/*
 * Builds the alert that offers a previous copy an earlier installation left behind, either to be
 * put back or to be removed. keptCopySheet chooses between the two by whether the root's
 * destination is empty. Both variants open with howItWasKept's account of why the copy remains.
 * They add a sentence when the copy was changed, and end with olderCopies' note on further copies
 * in the same root. In each variant the first button is the action and the second cancels.
 */
#include "controller/kept_copy_sheet.hpp"

#include "controller/installer_texts.hpp"

namespace quillmark {
namespace {

constexpr std::string_view putBackMessage = "Put back your previous Quillmark?";
constexpr std::string_view removeMessage = "Remove the kept copy of Quillmark?";
constexpr std::string_view putBackTitle = "Put Back Previous Copy";
constexpr std::string_view removeTitle = "Remove Kept Copy";

// How the copy came to be there, in the words that are true for it.
std::string howItWasKept(const KeptCopy& kept)
{
    const auto& root = kept.root.path();
    const auto& place = kept.previous.url.path();
    switch (kept.reason) {
    case KeptCopyReason::leftAfterUpdate:
        return "An earlier update in " + root + " succeeded, but your previous copy, " + keptCopyName(kept)
            + ", could not be removed and was left behind at " + place + ".";
    case KeptCopyReason::leftAfterFailedRecovery:
        return "An earlier installation in " + root + " failed and could not put your previous copy, "
            + keptCopyName(kept) + ", back. It is kept at " + place + ".";
    case KeptCopyReason::interrupted:
        break;
    }
    // KeptCopyReason::interrupted breaks out of the switch to reach this text, and so does any
    // value the cases do not list.
    return "An earlier installation in " + root + " was interrupted. Your previous copy, " + keptCopyName(kept)
        + ", is kept at " + place + ".";
}

// `count` is the number of copies in the same root besides this one. Zero adds nothing. Otherwise
// the text starts with a space because it is appended directly after a sentence that ends in a
// full stop; for example, 3 gives " 3 older kept copies are also in …".
std::string olderCopies(const KeptCopy& kept, std::size_t count)
{
    if (count == 0)
        return "";
    if (count == 1)
        return " 1 older kept copy is also in " + kept.root.path()
            + ", in a hidden folder whose name begins with \".Quillmark-install-\".";
    return " " + std::to_string(count) + " older kept copies are also in " + kept.root.path()
        + ", in hidden folders whose names begin with \".Quillmark-install-\".";
}

} // namespace

std::string keptCopyName(const KeptCopy& kept)
{
    // For example, releaseVersion "2.3.1" and build "231" give "Quillmark 2.3.1 (build 231)".
    return "Quillmark " + kept.previous.releaseVersion + " (build " + kept.previous.build + ")";
}

platform::AlertDescription keptCopySheet(const KeptCopy& kept, std::size_t olderInRoot, bool changed)
{
    // Ends in a semicolon: each branch below continues it with a lower-case clause that says what
    // its action does to the changes.
    constexpr std::string_view changedSentence = " It was changed after it was installed;";
    // With the destination empty, the copy can go back, so the put-back sheet is offered.
    // Otherwise a copy is installed there and only removal is offered.
    if (kept.destinationEmpty) {
        std::string text = howItWasKept(kept) + " No copy is installed there now. Putting it back restores it as it was.";
        if (changed)
            text += std::string(changedSentence) + " putting it back keeps those changes.";
        return {
            .message = std::string(putBackMessage),
            .informativeText = text + olderCopies(kept, olderInRoot),
            .buttons = { std::string(putBackTitle), std::string(texts::cancelTitle) },
        };
    }
    std::string text = howItWasKept(kept);
    if (changed)
        text += " Quillmark is installed there." + std::string(changedSentence) + " removing it removes those changes too.";
    else
        text += " Quillmark is installed there, so the kept copy is no longer needed.";
    return {
        .message = std::string(removeMessage),
        .informativeText = text + " You can remove it, or leave it where it is." + olderCopies(kept, olderInRoot),
        .buttons = { std::string(removeTitle), std::string(texts::cancelTitle) },
    };
}

} // namespace quillmark
