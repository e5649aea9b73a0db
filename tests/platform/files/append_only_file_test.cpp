// The record that two installers write at once: each line whole, and a full
// record moved aside once, never overwritten by the other writer's fresh one.

#include "platform/files/append_only_file.hpp"

#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t limit = 4096;
constexpr int linesPerWriter = 8;

std::string lineOf(int writer, int round, int line)
{
    return "writer " + std::to_string(writer) + " round " + std::to_string(round) + " line " + std::to_string(line) + "\n";
}

// Processes that keep both cores busy for as long as they live, so that the
// writers are preempted at every point of their work.
class BusyCores {
public:
    BusyCores()
    {
        for (int i = 0; i < 2; ++i) {
            pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                spinners_.push_back(pid);
        }
    }
    ~BusyCores()
    {
        for (pid_t pid : spinners_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

private:
    std::vector<pid_t> spinners_;
};

// A writer as an installation is one: it moves a full record aside, then
// appends its lines. Each starts when the pipe closes, so both start at once.
pid_t startWriter(const std::string& record, int writer, int round, const int (&start)[2])
{
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::close(start[1]);
    char byte;
    while (::read(start[0], &byte, 1) > 0) {
    }
    platform::AppendOnlyFile file(platform::FileURL(record), limit);
    file.rotateIfFull();
    for (int line = 0; line < linesPerWriter; ++line)
        file.append(lineOf(writer, round, line));
    ::_exit(0);
}

std::multiset<std::string> linesIn(const std::string& path)
{
    std::multiset<std::string> lines;
    std::istringstream text(readFile(path));
    for (std::string line; std::getline(text, line);)
        lines.insert(line + "\n");
    return lines;
}

enum class Cores { quiet, busy };

class AppendOnlyFileTest : public ::testing::TestWithParam<Cores> { };

// Each round begins with a full record; both writers move it aside if they
// find it full, then append. Quiet cores let the two run truly at once;
// busy ones preempt them anywhere.
TEST_P(AppendOnlyFileTest, TwoWritersThatRotateAtOnceLoseNoLineAndNoEarlierRecord)
{
    TemporaryFolder folder;
    const auto record = folder.path("state/installations.log");
    std::optional<BusyCores> busy;
    if (GetParam() == Cores::busy)
        busy.emplace();

    int earlierLost = 0;
    int linesLost = 0;
    std::string firstLoss;
    // Without the lock, about one round in a hundred lost the earlier record
    // on this machine's two cores, quiet or busy.
    const int rounds = GetParam() == Cores::busy ? 300 : 1000;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(folder.path("state"));
        std::string earlier;
        for (int line = 0; earlier.size() < limit; ++line)
            earlier += "earlier record of round " + std::to_string(round) + ", line " + std::to_string(line) + "\n";
        writeFile(record, earlier, 0600);

        int start[2];
        ASSERT_EQ(::pipe(start), 0);
        pid_t writers[] = { startWriter(record, 1, round, start), startWriter(record, 2, round, start) };
        ::close(start[0]);
        ::close(start[1]);
        for (pid_t writer : writers) {
            int status = 0;
            ASSERT_EQ(::waitpid(writer, &status, 0), writer);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        std::multiset<std::string> expected;
        for (int writer : { 1, 2 }) {
            for (int line = 0; line < linesPerWriter; ++line)
                expected.insert(lineOf(writer, round, line));
        }
        bool earlierWhole = fs::exists(record + ".1") && readFile(record + ".1") == earlier;
        bool linesWhole = fs::exists(record) && linesIn(record) == expected;
        earlierLost += !earlierWhole;
        linesLost += !linesWhole;
        if ((!earlierWhole || !linesWhole) && firstLoss.empty())
            firstLoss = "round " + std::to_string(round) + ": moved aside \"" + (fs::exists(record + ".1") ? readFile(record + ".1") : "")
                + "\", record \"" + (fs::exists(record) ? readFile(record) : "") + "\"";
    }
    std::cout << rounds << " rounds of two writers rotating at once on " << (GetParam() == Cores::busy ? "busy" : "quiet")
              << " cores: earlier record lost in " << earlierLost << ", lines lost in " << linesLost << "\n";
    EXPECT_EQ(earlierLost, 0) << firstLoss;
    EXPECT_EQ(linesLost, 0) << firstLoss;
}

INSTANTIATE_TEST_SUITE_P(Load, AppendOnlyFileTest, ::testing::Values(Cores::quiet, Cores::busy),
    [](const auto& info) { return info.param == Cores::busy ? std::string("BusyCores") : std::string("QuietCores"); });

} // namespace
} // namespace quillmark::testing
