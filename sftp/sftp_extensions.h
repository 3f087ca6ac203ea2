#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The library's own types, as its headers name them.
struct _LIBSSH2_SESSION;
struct _LIBSSH2_CHANNEL;

namespace pelmora {

// The longest packet the side channel takes from the server: a greeting with its
// extensions, or a status, is far shorter. Anything longer ends the channel.
constexpr uint32_t MaxSideChannelPacket = 256 * 1024;

// A second SFTP channel on the same SSH connection, for what the SSH library does not
// offer: the extensions the server names in its greeting, and the requests that use them
// (an atomic rename that replaces the target). The few packets it needs are written and
// read here; everything else stays on the library's own channel.
//
// Nothing here waits: each call moves its work on as far as the socket allows and says
// Waiting until it can go on, when the socket is ready again.
class TSftpSideChannel {
public:
    enum class TStep : uint8_t {
        Waiting, // call again when the socket is ready
        Done,
        // Open: the server would not start the channel or its greeting made no sense (the
        // connection goes on). Rename: the request could not be written at all (nothing
        // reached the server).
        Refused,
        // The channel broke while a request was on its way: what became of it is unknown.
        Broken,
    };

    explicit TSftpSideChannel(::_LIBSSH2_SESSION* session);
    ~TSftpSideChannel();
    TSftpSideChannel(const TSftpSideChannel&) = delete;
    TSftpSideChannel& operator=(const TSftpSideChannel&) = delete;

    // Opens the channel, starts the sftp subsystem on it and reads the server's greeting.
    TStep Open();
    bool Ready() const { return phase_ == TPhase::Ready; }
    // The greeting named `name`, with a version of at least `version` ("1" is 1).
    bool Offers(std::string_view name, int version) const;
    const std::vector<std::pair<std::string, std::string>>& Extensions() const {
        return extensions_;
    }

    // posix-rename@openssh.com: `from` renamed to `to`, replacing what `to` names, in one
    // step. The first call sends it, the next ones wait; Done means the server answered,
    // with Status() (0 for success) and StatusMessage().
    TStep PosixRename(const std::string& from, const std::string& to);
    uint32_t Status() const { return status_; }
    const std::string& StatusMessage() const { return statusMessage_; }
    // Why the channel was refused or broke, in plain words.
    const std::string& ErrorText() const { return errorText_; }

private:
    enum class TPhase : uint8_t { Opening, Starting, Greeting, Ready, Requesting, Closed };
    // Writes what is left of the request, then reads until a whole packet is in.
    TStep Exchange();
    TStep Break(const std::string& why, TStep step);
    bool ParseVersion(const std::string& body);
    bool ParseStatus(const std::string& body);

    ::_LIBSSH2_SESSION* session_;
    ::_LIBSSH2_CHANNEL* channel_ = nullptr;
    TPhase phase_ = TPhase::Opening;
    std::string out_;    // the request being written
    size_t written_ = 0; // of out_
    std::string in_;     // what came of the answer so far
    std::string packet_; // the last whole packet: its type and body
    uint32_t requestId_ = 0;
    uint32_t nextId_ = 1;
    bool greetingSent_ = false;
    std::vector<std::pair<std::string, std::string>> extensions_;
    uint32_t status_ = 0;
    std::string statusMessage_;
    std::string errorText_;
};

} // namespace pelmora
