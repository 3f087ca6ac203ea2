#include "sftp/sftp_extensions.h"

#include <libssh2.h>

#include <charconv>

namespace pelmora {

namespace {

// The protocol's packet types and the one extension this channel speaks.
constexpr uint8_t FxpInit = 1;
constexpr uint8_t FxpVersion = 2;
constexpr uint8_t FxpStatus = 101;
constexpr uint8_t FxpExtended = 200;
constexpr uint32_t ProtocolVersion = 3;
constexpr std::string_view PosixRenameName = "posix-rename@openssh.com";

void PutUint32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void PutString(std::string& out, std::string_view text) {
    PutUint32(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// A packet: its length, its type, then `body`.
std::string Packet(uint8_t type, const std::string& body) {
    std::string out;
    PutUint32(out, static_cast<uint32_t>(body.size() + 1));
    out.push_back(static_cast<char>(type));
    out += body;
    return out;
}

// Reads the fields of a packet's body in turn; any read past its end fails, and so does
// every read after it.
class TReader {
public:
    explicit TReader(std::string_view body) : body_(body) {}
    bool Uint32(uint32_t& value) {
        if (body_.size() - at_ < 4) {
            at_ = body_.size();
            ok_ = false;
            return false;
        }
        value = 0;
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | static_cast<uint8_t>(body_[at_ + static_cast<size_t>(i)]);
        at_ += 4;
        return ok_;
    }
    bool String(std::string& text) {
        uint32_t length = 0;
        if (!Uint32(length))
            return false;
        if (body_.size() - at_ < length) {
            at_ = body_.size();
            ok_ = false;
            return false;
        }
        text.assign(body_.substr(at_, length));
        at_ += length;
        return ok_;
    }
    bool AtEnd() const { return at_ >= body_.size(); }

private:
    std::string_view body_;
    size_t at_ = 0;
    bool ok_ = true;
};

} // namespace

TSftpSideChannel::TSftpSideChannel(::_LIBSSH2_SESSION* session) : session_(session) {}

// The channel is the session's: libssh2_session_free frees it with the session, whatever
// state it is in, so nothing is sent or waited for here.
TSftpSideChannel::~TSftpSideChannel() = default;

TSftpSideChannel::TStep TSftpSideChannel::Break(const std::string& why, TStep step) {
    errorText_ = why;
    phase_ = TPhase::Closed;
    return step;
}

TSftpSideChannel::TStep TSftpSideChannel::Open() {
    switch (phase_) {
    case TPhase::Opening:
        channel_ = libssh2_channel_open_session(session_);
        if (!channel_) {
            if (libssh2_session_last_errno(session_) == LIBSSH2_ERROR_EAGAIN)
                return TStep::Waiting;
            return Break("the server opened no second channel", TStep::Refused);
        }
        phase_ = TPhase::Starting;
        [[fallthrough]];
    case TPhase::Starting: {
        const int rc = libssh2_channel_process_startup(channel_, "subsystem", 9, "sftp", 4);
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return TStep::Waiting;
        if (rc != 0)
            return Break("the server started no second sftp subsystem", TStep::Refused);
        // What the subsystem writes to its error stream is dropped as it comes, so that
        // it never fills the channel's window. The mode holds at once; only a flush of
        // what came before may be left to wait, and nothing came before.
        (void)libssh2_channel_handle_extended_data2(channel_, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
        std::string body;
        PutUint32(body, ProtocolVersion);
        out_ = Packet(FxpInit, body);
        written_ = 0;
        phase_ = TPhase::Greeting;
        [[fallthrough]];
    }
    case TPhase::Greeting: {
        const TStep step = Exchange();
        if (step == TStep::Waiting)
            return step;
        if (step != TStep::Done)
            return TStep::Refused; // nothing depends on it yet
        if (packet_.empty() || static_cast<uint8_t>(packet_[0]) != FxpVersion ||
            !ParseVersion(packet_.substr(1)))
            return Break("the second channel's greeting made no sense", TStep::Refused);
        phase_ = TPhase::Ready;
        return TStep::Done;
    }
    case TPhase::Ready:
        return TStep::Done;
    default:
        return TStep::Refused;
    }
}

bool TSftpSideChannel::ParseVersion(const std::string& body) {
    TReader reader(body);
    uint32_t version = 0;
    if (!reader.Uint32(version) || version < ProtocolVersion)
        return false;
    while (!reader.AtEnd()) {
        std::string name, data;
        if (!reader.String(name) || !reader.String(data))
            return false;
        extensions_.emplace_back(std::move(name), std::move(data));
    }
    return true;
}

bool TSftpSideChannel::Offers(std::string_view name, int version) const {
    for (const auto& [offered, data] : extensions_) {
        if (offered != name)
            continue;
        int number = 0;
        const auto [end, error] = std::from_chars(data.data(), data.data() + data.size(), number);
        if (error == std::errc() && end == data.data() + data.size() && number >= version)
            return true;
    }
    return false;
}

TSftpSideChannel::TStep TSftpSideChannel::PosixRename(const std::string& from,
                                                      const std::string& to) {
    if (phase_ == TPhase::Ready) {
        requestId_ = nextId_++;
        std::string body;
        PutUint32(body, requestId_);
        PutString(body, PosixRenameName);
        PutString(body, from);
        PutString(body, to);
        out_ = Packet(FxpExtended, body);
        written_ = 0;
        phase_ = TPhase::Requesting;
    }
    if (phase_ != TPhase::Requesting)
        return TStep::Refused;
    const TStep step = Exchange();
    if (step != TStep::Done)
        return step;
    if (packet_.empty() || static_cast<uint8_t>(packet_[0]) != FxpStatus ||
        !ParseStatus(packet_.substr(1)))
        return Break("the server's answer to the rename made no sense", TStep::Broken);
    phase_ = TPhase::Ready;
    return TStep::Done;
}

bool TSftpSideChannel::ParseStatus(const std::string& body) {
    TReader reader(body);
    uint32_t id = 0;
    if (!reader.Uint32(id) || id != requestId_ || !reader.Uint32(status_))
        return false;
    // The message and its language came late to the protocol: some servers leave them off.
    statusMessage_.clear();
    if (!reader.AtEnd())
        reader.String(statusMessage_);
    return true;
}

TSftpSideChannel::TStep TSftpSideChannel::Exchange() {
    while (written_ < out_.size()) {
        const ssize_t rc =
            libssh2_channel_write(channel_, out_.data() + written_, out_.size() - written_);
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return TStep::Waiting;
        if (rc < 0)
            return Break("the second channel took no request",
                         written_ == 0 ? TStep::Refused : TStep::Broken);
        written_ += static_cast<size_t>(rc);
    }
    for (;;) {
        if (in_.size() >= 4) {
            uint32_t length = 0;
            TReader(in_).Uint32(length);
            if (length == 0 || length > MaxSideChannelPacket)
                return Break("the server sent a packet of " + std::to_string(length) +
                                 " bytes on the second channel",
                             TStep::Broken);
            if (in_.size() - 4 >= length) {
                packet_ = in_.substr(4, length);
                in_.erase(0, 4 + static_cast<size_t>(length));
                return TStep::Done;
            }
        }
        char buffer[16384];
        const ssize_t rc = libssh2_channel_read(channel_, buffer, sizeof buffer);
        if (rc == LIBSSH2_ERROR_EAGAIN)
            return TStep::Waiting;
        if (rc < 0)
            return Break("the second channel failed", TStep::Broken);
        if (rc == 0) {
            if (libssh2_channel_eof(channel_))
                return Break("the server closed the second channel", TStep::Broken);
            return TStep::Waiting;
        }
        in_.append(buffer, static_cast<size_t>(rc));
    }
}

} // namespace pelmora
