#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pelmora::testing {

// The scriptable SFTP server of sftp_fault_server.py (paramiko), started for a test on
// 127.0.0.1 at a free port with a host key and a client key made here, serving a
// directory of the test's own as "/", with the faults the test names (see the script);
// stopped by its process id.
class TFaultSftpServer {
public:
    TFaultSftpServer();
    ~TFaultSftpServer();
    TFaultSftpServer(const TFaultSftpServer&) = delete;
    TFaultSftpServer& operator=(const TFaultSftpServer&) = delete;

    // False with `why` when it cannot run here.
    bool Start(const std::vector<std::string>& faults, std::string& why);
    void Stop();

    uint16_t Port() const { return port_; }
    std::string ClientKey() const { return dir_ + "/client_ed25519"; }
    const std::string& HostKeyFingerprint() const { return fingerprint_; }
    // The site's directory as the server names it, and where it lies on disk.
    std::string SiteRemote() const { return "/site"; }
    std::string SiteOnDisk() const { return dir_ + "/root/site"; }
    std::string Log() const;

private:
    std::string dir_;
    std::string fingerprint_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

} // namespace pelmora::testing
