#pragma once

#include <string>

namespace pelmora {

// Whether the private key file is locked with a passphrase: an OpenSSH key whose cipher is
// not "none", or a PEM key marked ENCRYPTED. False for a key in the clear, and for a file
// that cannot be read or is no key (the login then says what is wrong with it).
bool SshKeyNeedsPassphrase(const std::string& path);

} // namespace pelmora
