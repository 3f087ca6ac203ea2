#include "sync/local_watch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pelmora {

namespace {

// Writes, moves, deletes; the time of a file (touch) and its being made. IN_MODIFY is left
// out: a file is published once it is closed, not at every write of it.
constexpr uint32_t WatchedEvents = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                   IN_DELETE | IN_DELETE_SELF | IN_ATTRIB | IN_ONLYDIR |
                                   IN_EXCL_UNLINK;

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool StillBeingWritten(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

} // namespace

TLocalWatch::TLocalWatch() = default;

TLocalWatch::~TLocalWatch() {
    Stop();
}

bool TLocalWatch::Start(const std::string& root, const TIgnoreRules& rules, std::string& why) {
    Stop();
    root_ = root;
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    rules_ = rules;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        why = std::string("cannot watch the local directory: ") + std::strerror(errno);
        return false;
    }
    if (!AddOne("")) {
        why = "cannot watch the local directory " + root_ + ": " + std::strerror(errno);
        Stop();
        return false;
    }
    AddTree("", false);
    changes_ = {};
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { ReadEvents(); });
    return true;
}

void TLocalWatch::Stop() {
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    dirs_.clear();
    byPath_.clear();
}

void TLocalWatch::Rearm(const TIgnoreRules& rules) {
    if (fd_ < 0)
        return;
    rules_ = rules;
    // Directories the rules now leave out are no longer watched; those they now keep are.
    std::vector<std::string> excluded;
    for (const auto& [path, wd] : byPath_)
        if (!path.empty() && rules_.Excluded(path, true))
            excluded.push_back(path);
    for (const std::string& path : excluded)
        RemoveTree(path);
    AddTree("", false);
}

TLocalWatch::TChanges TLocalWatch::Take() {
    return std::exchange(changes_, {});
}

bool TLocalWatch::AddOne(const std::string& rel) {
    const int wd = ::inotify_add_watch(fd_, Absolute(rel).c_str(), WatchedEvents);
    if (wd < 0)
        return false;
    // A directory moved within the tree keeps its watch: it is known by its new path.
    if (const auto it = dirs_.find(wd); it != dirs_.end() && it->second != rel)
        byPath_.erase(it->second);
    dirs_[wd] = rel;
    byPath_[rel] = wd;
    return true;
}

void TLocalWatch::AddTree(const std::string& top, bool report) {
    // By hand rather than recursively, and each directory by its (device, inode) once: a
    // link that leads back up must not send the walk round for ever.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string rel = std::move(pending.back());
        pending.pop_back();
        struct stat st {};
        if (::stat(Absolute(rel).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            !seen.emplace(st.st_dev, st.st_ino).second)
            continue;
        if (!rel.empty() && byPath_.count(rel) == 0 && !AddOne(rel)) {
            // Out of watches, or the directory went: nothing below it would be seen.
            if (errno != ENOENT && errno != ENOTDIR)
                changes_.lost = true;
            continue;
        }
        DIR* dir = ::opendir(Absolute(rel).c_str());
        if (!dir)
            continue;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = rel + "/" + name;
            const bool isDir = IsDirectory(Absolute(path));
            if (!rules_.Empty() && rules_.ExcludedItself(path, isDir))
                continue;
            if (report)
                changes_.paths.insert(path);
            if (isDir)
                pending.push_back(path);
        }
        ::closedir(dir);
    }
}

void TLocalWatch::RemoveTree(const std::string& top) {
    std::vector<int> gone;
    for (const auto& [path, wd] : byPath_)
        if (path == top || path.starts_with(top + "/"))
            gone.push_back(wd);
    for (const int wd : gone) {
        ::inotify_rm_watch(fd_, wd);
        byPath_.erase(dirs_[wd]);
        dirs_.erase(wd);
    }
}

void TLocalWatch::ReadEvents() {
    // Aligned as the kernel's struct is; room for many events a read.
    alignas(struct inotify_event) char buffer[64 * 1024];
    bool any = false;
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0)
            break;
        Consume(buffer, static_cast<size_t>(got));
        any = true;
    }
    if (any && !changes_.Empty() && OnChange)
        OnChange();
}

void TLocalWatch::Feed(const char* buffer, size_t length) {
    Consume(buffer, length);
    if (!changes_.Empty() && OnChange)
        OnChange();
}

void TLocalWatch::Consume(const char* buffer, size_t length) {
    for (size_t at = 0; at + sizeof(inotify_event) <= length;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* nameStart = buffer + at + sizeof(inotify_event);
        at += sizeof(inotify_event) + event.len;
        if (event.mask & IN_Q_OVERFLOW) {
            changes_.lost = true;
            continue;
        }
        const auto dir = dirs_.find(event.wd);
        if (dir == dirs_.end())
            continue;
        if (event.mask & IN_IGNORED) {
            // The directory is gone (or its watch was taken off).
            byPath_.erase(dir->second);
            dirs_.erase(dir);
            continue;
        }
        if (event.len == 0) {
            // About the directory itself (IN_DELETE_SELF, IN_ATTRIB): its parent tells of
            // it too, save for the root.
            if (dir->second.empty() && (event.mask & IN_DELETE_SELF))
                changes_.lost = true;
            continue;
        }
        const std::string name(nameStart, ::strnlen(nameStart, event.len));
        const std::string path = dir->second + "/" + name;
        const bool isDir = (event.mask & IN_ISDIR) != 0;
        if (dir->second.empty() && name == ".pelmoraignore") {
            changes_.rulesChanged = true;
            continue;
        }
        if (!rules_.Empty() && rules_.ExcludedItself(path, isDir))
            continue;
        // A file just made is still being written: its close tells when it is whole. A link
        // (hard or symbolic) is whole as it is made.
        if ((event.mask & IN_CREATE) && !isDir && StillBeingWritten(Absolute(path)))
            continue;
        changes_.paths.insert(path);
        if (isDir && (event.mask & IN_MOVED_FROM))
            RemoveTree(path);
        if (isDir && (event.mask & (IN_CREATE | IN_MOVED_TO)))
            AddTree(path, true);
    }
}

} // namespace pelmora
