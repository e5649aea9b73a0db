/*
 * Adapts an InstallerEngine to the InstallerBackend interface the controller calls: each override
 * forwards its arguments unchanged to the engine's method of the same name and returns its result.
 * The class sits in an unnamed namespace, so engineBackend is the only way to obtain one.
 */
#include "controller/installer_backend.hpp"

namespace quillmark {
namespace {

class EngineBackend : public InstallerBackend {
public:
    explicit EngineBackend(std::shared_ptr<const InstallerEngine> engine)
        : engine_(std::move(engine))
    {
    }

    InstalledIdentity verifiedPayload(const platform::FileURL& bundle) const override
    {
        return engine_->verifiedPayload(bundle);
    }

    // Overridden so the engine's own digest-taking versions run, rather than the base defaults
    // that drop the digests.
    InstalledIdentity verifiedPayload(const platform::FileURL& bundle, platform::KnownDigests& digests) const override
    {
        return engine_->verifiedPayload(bundle, digests);
    }

    std::vector<InstallerLocation> locations() const override { return engine_->locations(); }

    InstallerResult install(const InstalledIdentity& payload, const InstallerLocation& location,
        const InstallCallbacks& callbacks) const override
    {
        return engine_->install(payload, location, callbacks);
    }

    InstallerResult install(const InstalledIdentity& payload, const InstallerLocation& location,
        const InstallCallbacks& callbacks, const platform::KnownDigests& payloadDigests) const override
    {
        return engine_->install(payload, location, callbacks, payloadDigests);
    }
    std::vector<KeptCopy> keptCopies() const override { return engine_->keptCopies(); }
    KeptCopyOutcome restoreKeptCopy(const KeptCopy& kept, KeptCopyChanges changes) const override
    {
        return engine_->restoreKeptCopy(kept, changes);
    }
    KeptCopyOutcome removeKeptCopy(const KeptCopy& kept, KeptCopyChanges changes) const override
    {
        return engine_->removeKeptCopy(kept, changes);
    }

private:
    // Shared ownership keeps the engine alive as long as any holder of the backend.
    std::shared_ptr<const InstallerEngine> engine_;
};

} // namespace

std::shared_ptr<const InstallerBackend> engineBackend(std::shared_ptr<const InstallerEngine> engine)
{
    return std::make_shared<EngineBackend>(std::move(engine));
}

} // namespace quillmark
