#pragma once

#include "sync/ignore_rules.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

class QSocketNotifier;

namespace pelmora {

// Watches a local tree for changes through the kernel's inotify: every directory of it
// that the ignore rules keep, those made later too, read as the event loop finds the
// descriptor readable. What changed is gathered as relative paths ("/a/b.html", the keys
// of the local list) until taken; nothing else runs while the tree is quiet.
class TLocalWatch {
public:
    TLocalWatch();
    ~TLocalWatch();
    TLocalWatch(const TLocalWatch&) = delete;
    TLocalWatch& operator=(const TLocalWatch&) = delete;

    // Starts watching `root` (absolute) and every directory below it that `rules` keep.
    // False, with `why`, when the kernel gives no watch for the root itself.
    bool Start(const std::string& root, const TIgnoreRules& rules, std::string& why);
    // Takes new rules: directories they now keep are watched, those they leave out are not.
    void Rearm(const TIgnoreRules& rules);
    void Stop();
    bool Watching() const { return fd_ >= 0; }
    size_t WatchedDirectories() const { return dirs_.size(); }

    // What arrived since the last Take.
    struct TChanges {
        // Relative paths of entries that were written, made, moved or deleted; a directory
        // made (or moved in) brings every entry inside it.
        std::set<std::string> paths;
        // Events were lost (the kernel's queue ran over, or a new directory could not be
        // watched): only a full re-read of both trees is sure to catch up.
        bool lost = false;
        // The root's .pelmoraignore changed: the rules, and so what is published, changed.
        bool rulesChanged = false;
        bool Empty() const { return paths.empty() && !lost && !rulesChanged; }
    };
    TChanges Take();
    bool Pending() const { return !changes_.Empty(); }

    // Told, on the event loop, each time something arrives.
    std::function<void()> OnChange;

    // Reads a buffer of inotify events as the descriptor gives them. Public so that a test
    // can hand it events the kernel is loath to give on demand (a queue overflow).
    void Consume(const char* buffer, size_t length);
    // Consume, then OnChange when anything arrived.
    void Feed(const char* buffer, size_t length);

private:
    void ReadEvents();
    // Watches the directory `rel` and everything below it that the rules keep; with
    // `report`, every entry met goes into the changes (a directory made or moved in).
    void AddTree(const std::string& rel, bool report);
    bool AddOne(const std::string& rel);
    void RemoveTree(const std::string& rel);
    std::string Absolute(const std::string& rel) const { return root_ + rel; }

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string root_;
    TIgnoreRules rules_;
    // Watch descriptor -> relative directory ("" for the root), and back.
    std::unordered_map<int, std::string> dirs_;
    std::unordered_map<std::string, int> byPath_;
    TChanges changes_;
};

} // namespace pelmora
