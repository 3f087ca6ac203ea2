#include "tests/sftp/fault_sftp_server.h"

#include "tests/support/local_servers.h"
#include "tests/support/real_sshd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace pelmora::testing {

namespace fs = std::filesystem;

TFaultSftpServer::TFaultSftpServer() {
    std::string pattern = (fs::temp_directory_path() / "pelmora-fault-sftp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
        dir_ = pattern;
}

TFaultSftpServer::~TFaultSftpServer() {
    Stop();
    if (!dir_.empty()) {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
}

std::string TFaultSftpServer::Log() const {
    std::ifstream in(dir_ + "/server.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool TFaultSftpServer::Start(const std::vector<std::string>& faults, std::string& why) {
    const std::string python = "/usr/bin/python3";
    const std::string script = std::string(PELMORA_SOURCE_DIR) + "/tests/sftp/sftp_fault_server.py";
    std::string out;
    if (dir_.empty() || ::access(python.c_str(), X_OK) != 0) {
        why = "no /usr/bin/python3";
        return false;
    }
    if (!RunCommand(python + " -c 'import paramiko' 2>&1", out)) {
        why = "python3-paramiko is not installed (run scripts/setup): " + out;
        return false;
    }
    if (fingerprint_.empty()) {
        if (!RunCommand("ssh-keygen -q -t ed25519 -N '' -C host -f " + dir_ + "/host_ed25519",
                        out) ||
            !RunCommand("ssh-keygen -q -t ed25519 -N '' -C client -f " + ClientKey(), out) ||
            !RunCommand("ssh-keygen -lf " + dir_ + "/host_ed25519.pub", out) ||
            out.find("SHA256:") == std::string::npos) {
            why = "ssh-keygen could not make the keys";
            return false;
        }
        fingerprint_ = out.substr(out.find("SHA256:"));
        fingerprint_ = fingerprint_.substr(0, fingerprint_.find(' '));
        fs::create_directories(SiteOnDisk());
    }
    port_ = FreeServerPort();
    std::vector<std::string> args = {python,
                                     script,
                                     std::to_string(port_),
                                     dir_ + "/root",
                                     dir_ + "/host_ed25519",
                                     ClientKey() + ".pub"};
    args.insert(args.end(), faults.begin(), faults.end());
    const std::string log = dir_ + "/server.log";
    pid_ = ::fork();
    if (pid_ < 0) {
        why = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    if (pid_ == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(python.c_str(), argv.data());
        _exit(127);
    }
    // Bounded: 200 tries, 50 ms apart (python and paramiko take a while to load).
    for (int attempt = 0; attempt < 200; ++attempt) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = "the SFTP server exited at start: " + Log();
            return false;
        }
        if (Greets(port_, "SSH-"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "the SFTP server never greeted on port " + std::to_string(port_) + ": " + Log();
    Stop();
    return false;
}

void TFaultSftpServer::Stop() {
    StopServer(pid_);
}

} // namespace pelmora::testing
