#include "engine/installer_engine.hpp"
#include "tests/support/bundle_builder.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace quillmark {
namespace {

using testing::CommandResult;
using testing::readFile;
using testing::runCommand;
using testing::writeFile;

constexpr const char* requirement = "identifier \"app.quillmark.viewer\"";

CommandResult tool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), BUNDLE_SEAL_TOOL);
    return runCommand(arguments);
}

std::string inQuotes(const std::string& text)
{
    return "\u201C" + text + "\u201D";
}

class BundleSealToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testing::BundleBuilder().write(bundle);
        ASSERT_EQ(tool({ "keygen", key }).exitStatus, 0);
    }

    testing::TemporaryFolder folder;
    std::string bundle = folder.path("Quillmark.app");
    std::string key = folder.path("release-key.pem");
};

TEST_F(BundleSealToolTest, KeygenWritesAPrivateKeyAndNeverOverwritesOne)
{
    struct stat status {};
    ASSERT_EQ(::stat(key.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    auto original = readFile(key);
    EXPECT_EQ(original.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);

    auto again = tool({ "keygen", key });
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_EQ(again.errors, "bundle-seal: " + inQuotes(key) + " already exists; a key is never overwritten. Choose another name.\n");
    EXPECT_EQ(readFile(key), original);
}

TEST_F(BundleSealToolTest, SignThenVerifyThenShow)
{
    auto signing = tool({ "sign", "--key", key, "--identifier", "app.quillmark.viewer", bundle });
    ASSERT_EQ(signing.exitStatus, 0) << signing.errors;
    EXPECT_EQ(signing.output, "Sealed " + inQuotes(bundle) + " as \u201Capp.quillmark.viewer\u201D.\n");

    auto verifying = tool({ "verify", "--requirement", requirement, bundle });
    EXPECT_EQ(verifying.exitStatus, 0) << verifying.errors;
    EXPECT_EQ(verifying.output, inQuotes(bundle) + " is intact and satisfies " + inQuotes(requirement) + ".\n");
    EXPECT_EQ(tool({ "verify", bundle }).exitStatus, 0);

    // The installer accepts what the release tool sealed.
    InstallerEngine engine({ folder.url() });
    EXPECT_EQ(engine.verifiedPayload(platform::FileURL(bundle, true)).version, "2.0");

    auto showing = tool({ "show", bundle });
    EXPECT_EQ(showing.exitStatus, 0);
    EXPECT_NE(showing.output.find("Identifier: app.quillmark.viewer\n"), std::string::npos) << showing.output;
    EXPECT_NE(showing.output.find("Signature:  matches the seal\n"), std::string::npos) << showing.output;
    EXPECT_NE(showing.output.find(" x Contents/MacOS/Quillmark\n"), std::string::npos) << showing.output;
}

TEST_F(BundleSealToolTest, VerifyRefusalsExitOneWithTheReason)
{
    ASSERT_EQ(tool({ "sign", "--key", key, "--identifier", "com.example.other", bundle }).exitStatus, 0);
    auto otherIdentifier = tool({ "verify", "--requirement", requirement, bundle });
    EXPECT_EQ(otherIdentifier.exitStatus, 1);
    EXPECT_EQ(otherIdentifier.errors,
        "bundle-seal: " + inQuotes(bundle)
            + " is not valid: The application is sealed as \u201Ccom.example.other\u201D, not as \u201Capp.quillmark.viewer\u201D as required.\n");

    writeFile(bundle + "/Contents/Resources/About.txt", "changed\n");
    auto tampered = tool({ "verify", bundle });
    EXPECT_EQ(tampered.exitStatus, 1);
    EXPECT_EQ(tampered.errors,
        "bundle-seal: " + inQuotes(bundle)
            + " is not valid: The file \u201CContents/Resources/About.txt\u201D was changed after the application was sealed.\n");
    EXPECT_EQ(tampered.output, "");

    auto missing = tool({ "verify", folder.path("Missing.app") });
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_EQ(missing.errors,
        "bundle-seal: Cannot open the bundle " + inQuotes(folder.path("Missing.app")) + ": it is missing, not a folder, or a link.\n");

    auto badRequirement = tool({ "verify", "--requirement", "anchor trusted", bundle });
    EXPECT_EQ(badRequirement.exitStatus, 1);
    EXPECT_EQ(badRequirement.errors,
        "bundle-seal: The requirement \u201Canchor trusted\u201D could not be read; write it as identifier \"<identifier>\".\n");
}

TEST_F(BundleSealToolTest, SigningProblemsAreSentencesAndLeaveNoSeal)
{
    auto noKey = tool({ "sign", "--key", folder.path("absent.pem"), "--identifier", "app.quillmark.viewer", bundle });
    EXPECT_EQ(noKey.exitStatus, 1);
    EXPECT_EQ(noKey.errors, "bundle-seal: Cannot read the key " + inQuotes(folder.path("absent.pem")) + ": No such file or directory.\n");

    writeFile(folder.path("not-a-key.pem"), "hello\n");
    auto badKey = tool({ "sign", "--key", folder.path("not-a-key.pem"), "--identifier", "app.quillmark.viewer", bundle });
    EXPECT_EQ(badKey.exitStatus, 1);
    EXPECT_EQ(badKey.errors, "bundle-seal: The signing key is not an Ed25519 private key in PEM form.\n");

    auto noBundle = tool({ "sign", "--key", key, "--identifier", "app.quillmark.viewer", folder.path("Missing.app") });
    EXPECT_EQ(noBundle.exitStatus, 1);
    EXPECT_EQ(noBundle.errors,
        "bundle-seal: Could not open the bundle " + inQuotes(folder.path("Missing.app")) + " because there is no such file or folder.\n");

    auto unsealed = tool({ "show", bundle });
    EXPECT_EQ(unsealed.exitStatus, 1);
    EXPECT_EQ(unsealed.errors,
        "bundle-seal: " + inQuotes(bundle) + " has no code seal: \u201CContents/_CodeSignature/Seal.plist\u201D is missing.\n");
    EXPECT_FALSE(std::filesystem::exists(bundle + "/Contents/_CodeSignature"));
}

TEST_F(BundleSealToolTest, BadArgumentsExitTwoWithAHint)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string sentence;
    };
    const Case cases[] = {
        { {}, "A command is needed: keygen, sign, verify or show." },
        { { "seal" }, "Unknown command \u201Cseal\u201D." },
        { { "keygen" }, "keygen needs exactly one argument: the key file to write." },
        { { "sign", "--key", "k.pem", "Quillmark.app" }, "sign needs --key KEY.pem and --identifier ID." },
        { { "sign", "--key", "k.pem", "--identifier" }, "The option \u201C--identifier\u201D needs a value." },
        { { "sign", "--key", "a", "--key", "b", "--identifier", "x", "B.app" }, "The option \u201C--key\u201D is given twice." },
        { { "verify" }, "verify needs exactly one bundle." },
        { { "verify", "A.app", "B.app" }, "verify needs exactly one bundle." },
        { { "verify", "--strict", "A.app" }, "Unknown option \u201C--strict\u201D." },
        { { "show" }, "show needs exactly one bundle." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        auto result = tool(c.arguments);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_EQ(result.errors, "bundle-seal: " + c.sentence + "\nRun \u201Cbundle-seal --help\u201D for the commands.\n");
    }

    auto help = tool({ "--help" });
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.output.rfind("usage:\n  bundle-seal keygen KEY.pem\n", 0), 0u) << help.output;
}

} // namespace
} // namespace quillmark
