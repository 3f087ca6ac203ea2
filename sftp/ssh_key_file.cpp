#include "sftp/ssh_key_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

namespace pelmora {

namespace {

// A key file is a few kilobytes; anything larger is no key.
constexpr std::streamsize MaxKeyFileBytes = 64 * 1024;

bool OpenSshKeyEncrypted(const std::string& text) {
    static constexpr std::string_view Begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const size_t begin = text.find(Begin);
    const size_t end = text.find("-----END", begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos)
        return false;
    std::string base64;
    for (size_t at = begin + Begin.size(); at < end; ++at)
        if (const char c = text[at]; c != '\n' && c != '\r' && c != ' ' && c != '\t')
            base64 += c;
    // The magic, then the cipher's name as an SSH string: nothing more is needed.
    base64.resize(std::min<size_t>(base64.size(), 128) / 4 * 4);
    std::vector<unsigned char> bytes(base64.size() / 4 * 3 + 1);
    const int decoded =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(base64.data()),
                        static_cast<int>(base64.size()));
    static constexpr std::string_view Magic{"openssh-key-v1\0", 15};
    if (decoded < static_cast<int>(Magic.size() + 4) ||
        std::string_view(reinterpret_cast<const char*>(bytes.data()), Magic.size()) != Magic)
        return false;
    const unsigned char* at = bytes.data() + Magic.size();
    const uint32_t length = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) |
                            (uint32_t{at[2]} << 8) | uint32_t{at[3]};
    const size_t room = static_cast<size_t>(decoded) - Magic.size() - 4;
    if (length > room)
        return true; // a cipher name longer than "none" was cut off: not "none"
    return std::string_view(reinterpret_cast<const char*>(at + 4), length) != "none";
}

} // namespace

bool SshKeyNeedsPassphrase(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text(static_cast<size_t>(MaxKeyFileBytes), '\0');
    in.read(text.data(), MaxKeyFileBytes);
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string::npos)
        return OpenSshKeyEncrypted(text);
    // PEM: the traditional form says so in a header, PKCS#8 in its label.
    return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
           (text.find("-----BEGIN ") != std::string::npos &&
            text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos);
}

} // namespace pelmora
