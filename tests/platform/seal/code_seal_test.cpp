#include "platform/seal/code_seal.hpp"

#include "platform/seal/bundle_tree.hpp"
#include "platform/seal/code_signing.hpp"
#include "platform/error.hpp"
#include "tests/support/bundle_builder.hpp"
#include "tests/support/sealing.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <stop_token>
#include <sys/stat.h>

namespace quillmark::platform {
namespace {

using testing::makeFolder;
using testing::makeLink;
using testing::readFile;
using testing::sealBundle;
using testing::writeFile;

constexpr std::uint32_t strict = sealFlags::checkAllArchitectures | sealFlags::strictValidate;

struct Check {
    SealStatus status;
    std::string text;
};

Check check(const FileURL& bundle, std::string_view requirementText = "identifier \"app.quillmark.viewer\"")
{
    std::unique_ptr<StaticCode> code;
    std::unique_ptr<CodeRequirement> requirement;
    if (auto status = createStaticCode(bundle, sealFlags::defaults, code))
        return { status, "" };
    if (auto status = createRequirement(requirementText, sealFlags::defaults, requirement))
        return { status, "" };
    auto status = checkValidity(*code, strict, requirement.get());
    return { status, copyErrorMessage(status, code.get()).value_or("") };
}

class CodeSealTest : public ::testing::Test {
public:
    std::string path(std::string_view relative) const { return bundle.path() + "/" + std::string(relative); }

    // Folders nested deeper than the listing goes, so the tree cannot be read.
    void nestTooDeeply() const
    {
        std::string deep = path("Contents/Resources");
        for (int level = 0; level < 140; ++level)
            deep += "/d";
        std::filesystem::create_directories(deep);
    }

    testing::TemporaryFolder folder;
    FileURL bundle { testing::BundleBuilder().write(folder.path("Quillmark.app")) };
};

TEST(CodeRequirementTest, CompilesIdentifierRequirementsOnly)
{
    struct Case {
        const char* text;
        std::optional<std::string> identifier;
    };
    const Case cases[] = {
        { "identifier \"app.quillmark.viewer\"", "app.quillmark.viewer" },
        { "  identifier = \"app.quillmark.viewer\"\n", "app.quillmark.viewer" },
        { "identifier app.quillmark.viewer", "app.quillmark.viewer" },
        { "identifier \"with \\\"quotes\\\" inside\"", "with \"quotes\" inside" },
        { "", std::nullopt },
        { "identifier", std::nullopt },
        { "identifier \"\"", std::nullopt },
        { "identifier \"unterminated", std::nullopt },
        { "identifierapp.quillmark.viewer", std::nullopt },
        { "Identifier \"app.quillmark.viewer\"", std::nullopt },
        { "identifier \"app.quillmark.viewer\" and anchor trusted", std::nullopt },
        { "anchor trusted", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<CodeRequirement> requirement;
        auto status = createRequirement(c.text, sealFlags::defaults, requirement);
        if (c.identifier) {
            ASSERT_EQ(status, sealStatus::success);
            ASSERT_TRUE(requirement);
            EXPECT_EQ(requirement->identifier(), *c.identifier);
        } else {
            EXPECT_EQ(status, sealStatus::requirementUnreadable);
            EXPECT_FALSE(requirement);
        }
    }
}

TEST_F(CodeSealTest, StaticCodeNeedsARealFolderAndKnownFlags)
{
    makeLink(bundle.path(), folder.path("Linked.app"));
    writeFile(folder.path("File.app"), "not a folder\n");
    for (const char* name : { "Missing.app", "Linked.app", "File.app" }) {
        SCOPED_TRACE(name);
        std::unique_ptr<StaticCode> code;
        EXPECT_EQ(createStaticCode(FileURL(folder.path(name), true), sealFlags::defaults, code), sealStatus::bundleUnreadable);
        EXPECT_FALSE(code);
    }

    std::unique_ptr<StaticCode> code;
    EXPECT_EQ(createStaticCode(bundle, 2, code), sealStatus::invalidFlags);
    ASSERT_EQ(createStaticCode(bundle, sealFlags::defaults, code), sealStatus::success);
    sealBundle(bundle);
    EXPECT_EQ(checkValidity(*code, 0x100, nullptr), sealStatus::invalidFlags);
    EXPECT_EQ(checkValidity(*code, strict, nullptr), sealStatus::success);
    EXPECT_EQ(checkValidity(*code, sealFlags::defaults, nullptr), sealStatus::success);
}

TEST_F(CodeSealTest, RequirementIsOptionalAndMatchedExactly)
{
    sealBundle(bundle, "app.quillmark.viewer");
    EXPECT_EQ(check(bundle).status, sealStatus::success);
    EXPECT_EQ(check(bundle, "identifier \"app.quillmark.Viewer\"").status, sealStatus::requirementNotMet);
    EXPECT_EQ(check(bundle, "identifier \"app.quillmark\"").status, sealStatus::requirementNotMet);

    std::unique_ptr<StaticCode> code;
    ASSERT_EQ(createStaticCode(bundle, sealFlags::defaults, code), sealStatus::success);
    EXPECT_EQ(checkValidity(*code, strict, nullptr), sealStatus::success);
}

TEST_F(CodeSealTest, StatusTextNamesTheItemOfTheLastCheckOnly)
{
    sealBundle(bundle);
    writeFile(path("Contents/Resources/About.txt"), "changed\n");
    std::unique_ptr<StaticCode> code;
    ASSERT_EQ(createStaticCode(bundle, sealFlags::defaults, code), sealStatus::success);
    ASSERT_EQ(checkValidity(*code, strict, nullptr), sealStatus::fileChanged);

    EXPECT_EQ(copyErrorMessage(sealStatus::fileChanged, code.get()),
        "The file \u201CContents/Resources/About.txt\u201D was changed after the application was sealed.");
    // Another status, or no object, gets the general sentence.
    EXPECT_EQ(copyErrorMessage(sealStatus::itemAdded, code.get()), "An item was added after the application was sealed.");
    EXPECT_EQ(copyErrorMessage(sealStatus::fileChanged, nullptr), "A file was changed after the application was sealed.");
    EXPECT_EQ(copyErrorMessage(-67050, code.get()), std::nullopt);
    EXPECT_EQ(copyErrorMessage(99, nullptr), std::nullopt);
}

TEST_F(CodeSealTest, ManyFilesAreDigestedInParallelAndEveryOneCounts)
{
    // Enough files, some larger than one read buffer, that both workers take part.
    std::string large(3 * 1024 * 1024 + 17, 'q');
    for (int i = 0; i < 200; ++i)
        writeFile(path("Contents/Resources/Pages/page" + std::to_string(i) + ".txt"), "page " + std::to_string(i) + "\n");
    for (int i = 0; i < 4; ++i)
        writeFile(path("Contents/Resources/Media/clip" + std::to_string(i)), large + std::to_string(i));
    sealBundle(bundle);
    EXPECT_EQ(check(bundle).status, sealStatus::success);

    for (const char* changed : { "Contents/Resources/Pages/page137.txt", "Contents/Resources/Media/clip2" }) {
        SCOPED_TRACE(changed);
        auto original = readFile(path(changed));
        auto text = original;
        text[text.size() - 2] ^= 1;
        writeFile(path(changed), text);
        auto result = check(bundle);
        EXPECT_EQ(result.status, sealStatus::fileChanged);
        EXPECT_NE(result.text.find(changed), std::string::npos) << result.text;
        writeFile(path(changed), original);
    }
    EXPECT_EQ(check(bundle).status, sealStatus::success);
}

TEST_F(CodeSealTest, LinksAreResolvedThroughEachOtherToSeeWhetherTheyStayInside)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // path, target
        SealStatus expected;
    };
    const Case cases[] = {
        { "framework versions", { { "Contents/F.framework/Versions/Current", "A" }, { "Contents/F.framework/F", "Versions/Current/F" } }, sealStatus::success },
        { "up to the bundle top", { { "Contents/Resources/top", "../.." } }, sealStatus::success },
        { "dangling inside", { { "Contents/Resources/gone", "nothing/here" } }, sealStatus::success },
        { "one level too high", { { "Contents/Resources/out", "../../.." } }, sealStatus::linkLeavesBundle },
        { "out and back in by name", { { "Contents/Resources/back", "../../../Quillmark.app/Contents" } }, sealStatus::linkLeavesBundle },
        { "at the top", { { "up", ".." } }, sealStatus::linkLeavesBundle },
        { "absolute", { { "Contents/Resources/abs", "/tmp" } }, sealStatus::linkLeavesBundle },
        // Each link alone stays inside; followed through "up", the second climbs out.
        { "a chain", { { "Contents/Resources/deep/up", "../.." }, { "Contents/Resources/deep/x", "up/../.." } }, sealStatus::linkLeavesBundle },
        { "a loop", { { "Contents/Resources/a", "b" }, { "Contents/Resources/b", "a" } }, sealStatus::linkLeavesBundle },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(bundle.path());
        testing::BundleBuilder().write(bundle.path());
        sealBundle(bundle);
        for (const auto& [link, target] : c.links) {
            makeFolder(std::filesystem::path(path(link)).parent_path());
            makeLink(target, path(link));
        }
        auto result = check(bundle);
        if (c.expected == sealStatus::success) {
            // Not in the seal, so they count as added; signing them must work.
            EXPECT_EQ(result.status, sealStatus::itemAdded);
            ASSERT_NO_THROW(sealBundle(bundle));
            EXPECT_EQ(check(bundle).status, sealStatus::success);
        } else {
            EXPECT_EQ(result.status, c.expected) << result.text;
            EXPECT_THROW(sealBundle(bundle), Error);
        }
    }
}

TEST_F(CodeSealTest, AbsurdNestingIsRefusedRatherThanWalkedDown)
{
    sealBundle(bundle);
    nestTooDeeply();

    auto result = check(bundle);
    EXPECT_EQ(result.status, sealStatus::itemUnreadable);
    EXPECT_NE(result.text.find("\u201D is nested too deeply to be read."), std::string::npos) << result.text;
    EXPECT_THROW(sealBundle(bundle), Error);
}

// The tree is listed while the seal is read; what is wrong with the seal is
// still what the check reports, ahead of a tree that cannot be read.
TEST_F(CodeSealTest, ABrokenSealIsReportedBeforeATreeThatCannotBeRead)
{
    struct Case {
        const char* name;
        void (*breakSeal)(CodeSealTest& t);
        SealStatus expected;
    };
    const Case cases[] = {
        { "seal missing", [](CodeSealTest& t) { std::filesystem::remove(t.path("Contents/_CodeSignature/Seal.plist")); },
            sealStatus::noSeal },
        { "signature cut short",
            [](CodeSealTest& t) {
                writeFile(t.path("Contents/_CodeSignature/Seal.sig"),
                    readFile(t.path("Contents/_CodeSignature/Seal.sig")).substr(0, 63));
            },
            sealStatus::damagedSeal },
        { "signature of other bytes",
            [](CodeSealTest& t) {
                auto signature = readFile(t.path("Contents/_CodeSignature/Seal.sig"));
                signature[0] = static_cast<char>(signature[0] ^ 1);
                writeFile(t.path("Contents/_CodeSignature/Seal.sig"), signature);
            },
            sealStatus::signatureInvalid },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder caseFolder;
        bundle = testing::BundleBuilder().write(caseFolder.path("Quillmark.app"));
        sealBundle(bundle);
        nestTooDeeply();
        c.breakSeal(*this);

        EXPECT_EQ(check(bundle).status, c.expected);
    }
}

TEST(BundleListingTest, ListsNothingMoreOnceAskedToStop)
{
    testing::TemporaryFolder folder;
    FileURL bundle = testing::BundleBuilder().write(folder.path("Quillmark.app"));
    UniqueFd root(::open(bundle.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);
    ASSERT_FALSE(listBundleItems(root.get(), bundle.path(), {}).empty());

    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_TRUE(listBundleItems(root.get(), bundle.path(), {}, stopped.get_token()).empty());
}

TEST_F(CodeSealTest, SigningReplacesTheSealAndReadsBack)
{
    sealBundle(bundle, "app.quillmark.viewer");
    writeFile(path("Contents/Resources/Added.txt"), "added\n");
    EXPECT_EQ(check(bundle).status, sealStatus::itemAdded);

    auto key = generateSigningKey();
    signBundle(bundle, key, "app.quillmark.viewer");
    EXPECT_EQ(check(bundle).status, sealStatus::success);

    auto seal = readSeal(bundle);
    EXPECT_TRUE(seal.signatureMatches);
    EXPECT_EQ(seal.manifest.identifier, "app.quillmark.viewer");
    EXPECT_EQ(seal.manifest.publicKey, ed25519::publicKeyOf(key));
    ASSERT_TRUE(seal.manifest.items.contains("Contents/Resources/Added.txt"));
    EXPECT_TRUE(seal.manifest.items.at("Contents/MacOS/Quillmark").executable);
    EXPECT_TRUE(seal.manifest.items.contains("Contents/_CodeSignature"));
    EXPECT_FALSE(seal.manifest.items.contains("Contents/_CodeSignature/Seal.plist"));
    // Nothing is left behind beside the seal.
    std::vector<std::string> sealFolder;
    for (const auto& entry : std::filesystem::directory_iterator(path("Contents/_CodeSignature")))
        sealFolder.push_back(entry.path().filename().string());
    std::sort(sealFolder.begin(), sealFolder.end());
    EXPECT_EQ(sealFolder, (std::vector<std::string> { "Seal.plist", "Seal.sig" }));
}

TEST_F(CodeSealTest, RefusedSigningLeavesTheBundleAsItWas)
{
    struct Case {
        const char* name;
        std::string key;
        std::string identifier;
        std::function<void(CodeSealTest&)> prepare;
        std::string expected;
    };
    const Case cases[] = {
        { "not a key", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n", "app.quillmark.viewer", [](auto&) {},
            "The signing key is not an Ed25519 private key in PEM form." },
        { "empty identifier", testing::testSigningKey(), "", [](auto&) {},
            "The identifier \u201C\u201D is not usable: it must be non-empty and hold only letters, digits, dots, hyphens and underscores." },
        { "identifier with a quote", testing::testSigningKey(), "app\"x", [](auto&) {},
            "The identifier \u201Capp\"x\u201D is not usable: it must be non-empty and hold only letters, digits, dots, hyphens and underscores." },
        { "a named pipe", testing::testSigningKey(), "app.quillmark.viewer",
            [](auto& t) { ASSERT_EQ(::mkfifo(t.path("Contents/Resources/pipe").c_str(), 0644), 0); },
            "The item \u201CContents/Resources/pipe\u201D is a named pipe; a sealed application may hold only files, folders and links." },
        { "a set-group-ID file", testing::testSigningKey(), "app.quillmark.viewer",
            [](auto& t) { ::chmod(t.path("Contents/MacOS/Quillmark").c_str(), 02755); },
            "The file \u201CContents/MacOS/Quillmark\u201D has a set-user-ID or set-group-ID bit; a sealed application may not have one." },
        { "a link out", testing::testSigningKey(), "app.quillmark.viewer",
            [](auto& t) { makeLink("/etc", t.path("Contents/Resources/etc")); },
            "The link \u201CContents/Resources/etc\u201D leads outside the application, so the application cannot be sealed." },
        { "no Contents", testing::testSigningKey(), "app.quillmark.viewer",
            [](auto& t) { std::filesystem::rename(t.path("Contents"), t.path("Other")); },
            "\u201C" + bundle.path() + "\u201D is not an application bundle: it has no \u201CContents\u201D folder." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(bundle.path());
        testing::BundleBuilder().write(bundle.path());
        c.prepare(*this);
        try {
            signBundle(bundle, c.key, c.identifier);
            ADD_FAILURE() << "signed";
        } catch (const Error& error) {
            EXPECT_EQ(error.description(), c.expected);
        }
        EXPECT_FALSE(std::filesystem::exists(path("Contents/_CodeSignature")));
    }

    try {
        signBundle(FileURL(folder.path("Missing.app"), true), testing::testSigningKey(), "app.quillmark.viewer");
        ADD_FAILURE() << "signed";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), fileErrorDomain);
        EXPECT_EQ(error.code(), fileErrorCode::noSuchFile);
    }
}

} // namespace
} // namespace quillmark::platform
