#include "transaction/leftover_staging.hpp"

#include "transaction/staging_folders.hpp"

namespace quillmark::transaction {

LeftoverStaging inspectLeftover(const InstallerEngine& engine, const platform::FileURL& staging)
{
    LeftoverStaging found { staging, std::nullopt, std::nullopt, {}, KeptCopyReason::interrupted };
    auto names = engine.manager().contentsOfDirectory(staging);
    found.reason = reasonFrom(names);
    for (const auto& name : names) {
        if (isInstallerItemName(name))
            continue;
        if (name != previousCopyName) {
            found.strangers.push_back(name);
            continue;
        }
        auto copy = staging.appendingDirectory(previousCopyName);
        try {
            // Inspection refuses a link at the copy's place as it refuses one
            // anywhere a bundle is read.
            found.previous = engine.metadata(copy);
        } catch (const std::exception& refusal) {
            found.unrecognisedPrevious = refusal.what();
        }
    }
    return found;
}

} // namespace quillmark::transaction
