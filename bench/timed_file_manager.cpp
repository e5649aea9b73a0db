/*
 * Times the file operations the installer engine makes, then splits a run's wall time into phases.
 * TimedFileManager forwards each overridden call to the system's file manager inside timed, which
 * appends an event with its operation, begin and end to events_ under lock_. phasesOf walks that
 * list in its stored order and places phase boundaries at chosen operations, summing durations for
 * the rest. Events are appended as calls finish, so with several threads the list is in order of
 * completion, not of start.
 */
#include "bench/timed_file_manager.hpp"

#include <algorithm>
#include <optional>

namespace quillmark::bench {
namespace {

using Clock = std::chrono::steady_clock;
using Operation = TimedFileManager::Operation;

// Clamped at zero so a later `from` gives 0, never a negative span.
double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

enum Phase {
    payloadVerification,
    copy,
    stagedVerification,
    syncs,
    renames,
    placedVerification,
    removals,
    other
};

} // namespace

template <typename Call>
void TimedFileManager::timed(Operation operation, Call call) const
{
    // Taken before the call so a failed call is recorded with its full duration too.
    auto begin = Clock::now();
    auto note = [&] {
        std::lock_guard guard(lock_);
        events_.push_back({ operation, begin, Clock::now() });
    };
    // Noted even when it fails, so a failed run still adds up.
    try {
        call();
    } catch (...) {
        note();
        throw;
    }
    note();
}

void TimedFileManager::createDirectory(
    const platform::FileURL& url, platform::MissingParents parents, std::optional<unsigned> permissions) const
{
    timed(Operation::createDirectory, [&] { SystemFileManager::createDirectory(url, parents, permissions); });
}

platform::HeldItem TimedFileManager::holdItem(const platform::FileURL& url) const
{
    // Filled inside the call; when holdItem throws, timed rethrows, so *held is read only after
    // success.
    std::optional<platform::HeldItem> held;
    timed(Operation::hold, [&] { held.emplace(SystemFileManager::holdItem(url)); });
    return std::move(*held);
}

void TimedFileManager::copyItem(
    const platform::FileURL& source, const platform::FileURL& destination, const CopiedFile& fileCopied) const
{
    timed(Operation::copy, [&] { SystemFileManager::copyItem(source, destination, fileCopied); });
}

void TimedFileManager::moveItem(const platform::FileURL& source, const platform::FileURL& destination) const
{
    timed(Operation::move, [&] { SystemFileManager::moveItem(source, destination); });
}

void TimedFileManager::removeItem(const platform::FileURL& url) const
{
    timed(Operation::remove, [&] { SystemFileManager::removeItem(url); });
}

void TimedFileManager::synchronize(const platform::FileURL& url, platform::SyncScope scope) const
{
    // With syncs off the event is still noted, with near-zero length, so phasesOf still finds the
    // sync that ends the verification in place.
    timed(Operation::sync, [&] {
        if (syncs_)
            SystemFileManager::synchronize(url, scope);
    });
}

InstallationPhases phasesOf(
    const std::vector<TimedFileManager::Event>& events, Clock::time_point begin, Clock::time_point end)
{
    InstallationPhases phases;
    auto& seconds = phases.seconds;
    std::optional<Clock::time_point> copyEnd, stagedChecked;
    // copyEnd ends as the end of the last copy in the list, stagedChecked as the start of the
    // first hold that follows any copy.
    for (const auto& event : events) {
        if (event.operation == Operation::copy)
            copyEnd = event.end;
        else if (event.operation == Operation::hold && copyEnd && !stagedChecked)
            stagedChecked = event.begin;
    }
    // A copy ending at 2.0 s and the hold starting at 2.7 s give 0.7 s.
    if (copyEnd && stagedChecked)
        seconds[stagedVerification] = secondsBetween(*copyEnd, *stagedChecked);

    const TimedFileManager::Event* lastMove = nullptr;
    bool rootMade = false;
    bool placedVerified = false;
    for (const auto& event : events) {
        // Time from the run's start to the first createDirectory.
        if (!rootMade && event.operation == Operation::createDirectory) {
            seconds[payloadVerification] = secondsBetween(begin, event.begin);
            rootMade = true;
        }
        // Checked before the switch, so lastMove is always an earlier event: the gap from that
        // move's end to the first sync after any move.
        if (event.operation == Operation::sync && lastMove != nullptr && !placedVerified) {
            seconds[placedVerification] = secondsBetween(lastMove->end, event.begin);
            placedVerified = true;
        }
        // Durations are summed per kind, so calls overlapping on several threads can add up to
        // more than their wall time.
        switch (event.operation) {
        case Operation::copy:
            seconds[copy] += secondsBetween(event.begin, event.end);
            break;
        case Operation::move:
            seconds[renames] += secondsBetween(event.begin, event.end);
            lastMove = &event;
            break;
        case Operation::remove:
            seconds[removals] += secondsBetween(event.begin, event.end);
            break;
        case Operation::sync:
            seconds[syncs] += secondsBetween(event.begin, event.end);
            break;
        case Operation::createDirectory:
        case Operation::hold:
            break;
        }
    }
    double accounted = 0;
    for (int phase = payloadVerification; phase < other; ++phase)
        accounted += seconds[phase];
    // A 10 s run whose phases sum to 8.5 s leaves 1.5 s; sums beyond the run give 0.
    seconds[other] = std::max(0.0, secondsBetween(begin, end) - accounted);
    return phases;
}

} // namespace quillmark::bench
