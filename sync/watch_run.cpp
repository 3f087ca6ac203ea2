#include "sync/watch_run.h"

#include "sync/sync_core.h"
#include "sync/temporary_names.h"

#include <sys/stat.h>
#include <unordered_map>

namespace pelmora {

namespace {

std::string ParentOf(std::string path) {
    RemoveLastComponent(path);
    return path;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// `path` is `top` or lies below it.
bool AtOrBelow(const std::string& path, const std::string& top) {
    return path == top ||
           (path.size() > top.size() && path.starts_with(top) && path[top.size()] == '/');
}

const TDetail& EntryAt(const TStringList& list, int i) {
    return *static_cast<const TDetail*>(list.Objects(i));
}

} // namespace

std::set<std::string> DirectoriesToRead(const std::set<std::string>& paths,
                                        const std::string& localRoot) {
    std::set<std::string> dirs;
    for (const std::string& path : paths) {
        dirs.insert(ParentOf(path));
        if (IsDirectory(localRoot + path))
            dirs.insert(path);
    }
    return dirs;
}

void KeepOnlyPaths(TPlan& plan, const std::set<std::string>& paths,
                   const std::set<std::string>& readDirs, bool caseFolding) {
    const auto key = [caseFolding](const std::string& p) { return caseFolding ? FoldedKey(p) : p; };
    std::set<std::string> tops;
    for (const std::string& path : paths)
        tops.insert(key(path));
    const auto wanted = [&](const std::string& path) {
        // Each level of the path up from it: one of them named among the changes.
        for (std::string at = key(path); !at.empty(); RemoveLastComponent(at))
            if (tops.count(at) != 0)
                return true;
        return false;
    };
    std::erase_if(plan.steps, [&](const TPlanStep& step) { return !wanted(step.path); });
    std::set<std::string> read;
    for (const std::string& dir : readDirs)
        read.insert(key(dir));
    std::erase_if(plan.leftovers,
                  [&](const std::string& path) { return read.count(key(ParentOf(path))) == 0; });
}

std::vector<std::string> HoldServerEdits(TSyncCore& engine, TPlan& plan,
                                         const std::set<std::string>& ours) {
    const TJournalRows* rows = engine.JournalRows();
    if (!rows || rows->empty())
        return {};
    std::unordered_map<std::string, int> listed;
    for (int j = 0; j < engine.remoteList.Count(); ++j)
        listed.emplace(engine.caseFolding ? FoldedKey(engine.remoteList.Strings(j))
                                          : engine.remoteList.Strings(j),
                       j);
    std::vector<std::string> held;
    std::erase_if(plan.steps, [&](const TPlanStep& step) {
        if (step.kind != TStepKind::Refresh && step.kind != TStepKind::Delete)
            return false;
        if (ours.count(step.path) != 0)
            return false;
        const TDetail* remote = nullptr;
        if (step.kind == TStepKind::Delete) {
            remote = &EntryAt(engine.remoteList, step.index);
        } else if (const auto it =
                       listed.find(engine.caseFolding ? FoldedKey(step.path) : step.path);
                   it != listed.end()) {
            remote = &EntryAt(engine.remoteList, it->second);
        }
        if (!remote || remote->kind != kindFile)
            return false;
        const auto row = rows->find(step.path);
        if (row == rows->end())
            return false;
        // The local side as the row has it: only the server's side is judged here.
        const TJournalSides now{row->second.localSize, row->second.localMtimeNs, remote->size,
                                ListedAsPrinted(remote->time, engine.options.listingZone)};
        if (JudgeByJournal(&row->second, now) != TJournalVerdict::Changed)
            return false;
        held.push_back(
            std::string(step.kind == TStepKind::Delete ? "Not deleted: " : "Not overwritten: ") +
            step.path +
            " (changed on the server since Pelmora published it; the server's copy "
            "stays until the two are set straight by hand)");
        return true;
    });
    return held;
}

TWatchBatch PublishChanges(TSyncCore& engine, TSyncRun& run, const std::set<std::string>& paths,
                           const std::set<std::string>& ours,
                           const std::function<bool()>& stopAsked) {
    TWatchBatch batch;
    batch.totals.start = std::chrono::steady_clock::now();
    const auto stopped = [&] {
        batch.stopped = batch.stopped || stopAsked();
        return batch.stopped;
    };
    // The disk as it is now, whole: the delete guard stands on a tree read whole.
    bool localRead = false;
    {
        const TSyncCore::TOperationScope operation(engine, TSyncCore::TOperation::LocalLoad);
        localRead = run.ReadLocal(true);
    }
    if (stopped())
        return batch;
    if (!localRead || !engine.localScan.complete) {
        batch.unsure = true;
        batch.failures = engine.localScan.problems;
        if (batch.failures.empty())
            batch.failures.push_back("The local directory could not be read: " + engine.Status());
        return batch;
    }
    // Only the directories the changes are in; the rest as the last load found it.
    const std::set<std::string> readDirs = DirectoriesToRead(paths, engine.options.localRoot);
    engine.RefreshRemoteDirectories(readDirs);
    if (stopped())
        return batch;
    if (!engine.connected || engine.session.Lost()) {
        batch.lost = true;
        return batch;
    }
    if (!engine.remoteLoad.complete) {
        batch.unsure = true;
        batch.failures = engine.remoteLoad.problems;
        if (batch.failures.empty())
            batch.failures.push_back("The server's directories could not be read: " +
                                     engine.Status());
        return batch;
    }
    {
        const TSyncCore::TOperationScope operation(engine, TSyncCore::TOperation::Compare);
        engine.AnalyseLists();
    }
    if (stopped())
        return batch;
    TPlan plan = engine.MakeUpdatePlan();
    KeepOnlyPaths(plan, paths, readDirs, engine.caseFolding);
    batch.failures = HoldServerEdits(engine, plan, ours);
    // Conflicts among the changes are theirs to report; the others the full runs report.
    for (const std::string& conflict : engine.conflicts)
        for (const std::string& path : paths)
            if (AtOrBelow(conflict.substr(0, conflict.find(": ")), path) ||
                AtOrBelow(path, conflict.substr(0, conflict.find(": ")))) {
                batch.failures.push_back("Conflict: " + conflict);
                break;
            }
    for (const TPlanStep& step : plan.steps)
        batch.planned.push_back(step.path);
    if (plan.steps.empty() && plan.leftovers.empty())
        return batch;
    TPlanListing listing = ListingOf(plan, engine.localList, engine.remoteList);
    engine.View().ShowPlan(listing);
    // Named before the update: a stop that cuts the connection forgets it.
    const std::string root = engine.RemoteRootPath();
    run.Update(plan);
    const TRunResult& result = run.Result();
    batch.totals = result.totals;
    batch.deleteRefusal = result.deleteRefusal;
    batch.failures.insert(batch.failures.end(), result.failures.begin(), result.failures.end());
    batch.stopped = batch.stopped || engine.userStop || stopAsked();
    batch.lost = !engine.connected || engine.session.Lost();
    if (batch.stopped)
        RemoveOurLeftovers(engine, root, readDirs);
    return batch;
}

bool RemoveOurLeftovers(TSyncCore& engine, const std::string& root,
                        const std::set<std::string>& dirs) {
    if (root.empty()) {
        engine.ShowStatus("The remote directory's place is not known: the temporary files of "
                          "the upload cut off stay until the next run");
        return false;
    }
    // The stop is taken: what follows is the clean-up it asks for, not more publishing.
    engine.userStop = false;
    TRemoteSession& session = engine.session;
    session.Resume();
    if (!engine.connected || session.Lost() || !session.LoggedIn() ||
        session.ChangeDir(root) != TOutcome::Done) {
        // The stop cut the connection with the upload: a new one, for the clean-up only.
        session.Close();
        session.ClearError();
        session.Resume();
        session.BeginConnect(session.Settings());
        if (!session.WaitForLogin() || !session.LoggedIn() || session.Stopped()) {
            engine.ShowStatus("Could not connect to remove the temporary files of the "
                              "upload cut off (" +
                              session.LastErrorText() + "): the next run removes them");
            return false;
        }
    }
    const std::string base = root == "/" ? std::string() : root;
    bool all = true;
    for (const std::string& dir : dirs) {
        std::vector<TListedEntry> entries;
        std::string here;
        if (session.ChangeDir(base + dir + (base.empty() && dir.empty() ? "/" : "")) !=
                TOutcome::Done ||
            session.List(entries, here) != TOutcome::Done) {
            engine.ShowStatus("Could not list " + base + dir +
                              " to remove the temporary files "
                              "of the upload cut off (" +
                              session.FailureReason() + ")");
            all = false;
            continue;
        }
        for (const TListedEntry& entry : entries)
            if (entry.kind == TListedKind::File && IsTemporaryName(entry.name))
                all = session.Delete(base + dir + "/" + entry.name) == TOutcome::Done && all;
    }
    return all;
}

} // namespace pelmora
