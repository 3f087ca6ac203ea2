// The program run with --watch as a user leaves it running: its output in files, waited on
// with generous bounds (the sanitizer build on a busy machine is slow), stopped by a
// signal to its process id.
#pragma once

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelmora::testing {

class TWatchChild {
public:
    TWatchChild(const TTempTree& tree, const std::string& binary, const std::string& ini,
                std::vector<std::string> extra = {})
        : out_(tree.Path("watch.out")), err_(tree.Path("watch.err")) {
        std::vector<std::string> args = {binary, "--settings", ini, "--watch"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child starts as a shell's would, whatever the test program blocks or ignores.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        if (posix_spawn(&pid_, binary.c_str(), &actions, &attr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    ~TWatchChild() {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    TWatchChild(const TWatchChild&) = delete;
    TWatchChild& operator=(const TWatchChild&) = delete;

    bool Started() const { return pid_ > 0; }
    std::string Out() const { return ReadFile(out_); }
    std::string Err() const { return ReadFile(err_); }
    std::string Output() const { return "--- stdout\n" + Out() + "--- stderr\n" + Err(); }
    bool Running() {
        if (ended_)
            return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_)
            ended_ = true;
        return !ended_;
    }

    // Polls `done` until it holds, the child ends, or `seconds` pass.
    bool WaitFor(const std::function<bool()>& done, int seconds = 120) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done())
                return true;
            if (!Running())
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

    // The lines each batch ends with ("12:03:05 published 2 files (14 B) in 0.3 s").
    std::vector<std::string> BatchLines() const {
        const auto batchLine = [](const std::string& text) {
            const std::string shape = "dd:dd:dd ";
            if (text.size() <= shape.size() || text.find(" in ") == std::string::npos)
                return false;
            for (size_t i = 0; i < shape.size(); ++i)
                if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                                    : text[i] != shape[i])
                    return false;
            return text.ends_with(" s") || text.ends_with(" failed");
        };
        std::vector<std::string> lines;
        const std::string out = Out();
        size_t at = 0;
        for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string text = out.substr(at, end - at);
            if (batchLine(text))
                lines.push_back(text);
        }
        return lines;
    }

    // Sends `signal` and waits for the end: the exit status, or -1.
    int StopWith(int signal, int seconds = 30) {
        if (!Running())
            return Status();
        ::kill(pid_, signal);
        WaitFor([] { return false; }, seconds);
        return Status();
    }
    int Status() const {
        return ended_ && WIFEXITED(status_) ? WEXITSTATUS(status_)
                                            : (ended_ ? 128 + WTERMSIG(status_) + 1000 : -1);
    }

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

// Both trees hold the same files with the same bytes (and nothing else: no temporary file
// of ours either).
inline bool SameTrees(const std::filesystem::path& local, const std::filesystem::path& server) {
    return Snapshot(local) == Snapshot(server);
}

} // namespace pelmora::testing
