#pragma once

#include "sync/plan.h"
#include "sync/sync_run.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pelmora {

class TSyncCore;

// The directories a batch over `paths` (relative, "/a/b.html") lists on the server: the
// directory of each path, and each path that is a directory on the disk now under
// `localRoot` (made or moved in: what the server may already hold there is read too).
std::set<std::string> DirectoriesToRead(const std::set<std::string>& paths,
                                        const std::string& localRoot);

// Keeps of `plan` only the steps at or below one of `paths`, and the temporary files of
// ours found in `readDirs`: a batch changes nothing it was not told of. Names match as the
// server matches them (`caseFolding`).
void KeepOnlyPaths(TPlan& plan, const std::set<std::string>& paths,
                   const std::set<std::string>& readDirs, bool caseFolding);

// The rule for a file someone else changed on the server since Pelmora last published it:
// the server lists it otherwise than the journal's row says it did right after. Such a file
// is neither overwritten nor deleted: its step leaves the plan, with one line saying so
// ("Not overwritten: /a.html changed on the server since it was published"). Files the
// journal has no row for, and those in `ours` (a publish of ours that did not end
// cleanly left them as they are), follow the ordinary rules.
std::vector<std::string> HoldServerEdits(TSyncCore& engine, TPlan& plan,
                                         const std::set<std::string>& ours);

// What a batch did, for the watch's line and its next step.
struct TWatchBatch {
    TRunTotals totals;
    // Every item that failed or was held, one line each with its path and reason.
    std::vector<std::string> failures;
    std::string deleteRefusal;
    // The steps it planned (after the rules), by path.
    std::vector<std::string> planned;
    // The session was lost on the way: nothing more can be done on it.
    bool lost = false;
    // The disk or the server could not be read as the batch needed: a full run is due.
    bool unsure = false;
    bool stopped = false;
    bool Clean() const { return failures.empty() && deleteRefusal.empty() && !lost && !unsure; }
};

// One batch of the watch over the engine that a full run left connected and loaded: the
// disk read again, the directories of `paths` listed again on the server (the rest as the
// last load found it), the compare, and the ordinary plan cut down to `paths`, with
// HoldServerEdits applied, carried out through `run` (the same delete guard, cap, atomic
// publish and journal as every update). `stopAsked` is asked between the steps.
TWatchBatch PublishChanges(TSyncCore& engine, TSyncRun& run, const std::set<std::string>& paths,
                           const std::set<std::string>& ours,
                           const std::function<bool()>& stopAsked);

// After a batch was stopped: the temporary files of ours in `dirs` (an upload cut off left
// them) are deleted, on a new session when the stop cut the old one, so that a stopped
// watch leaves the server as it found it. `root` is the remote root as the server names
// it. False when that cannot be done (the next run removes them then).
bool RemoveOurLeftovers(TSyncCore& engine, const std::string& root,
                        const std::set<std::string>& dirs);

} // namespace pelmora
