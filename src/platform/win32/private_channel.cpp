// On Windows the channel is a named pipe, which needs no folder; its ACL admits the user only
// (Qt's UserAccessOption). The peer's user is read from its process's token.
#include "private_channel.h"

#include "owned_handle.h"

#include <vector>

namespace talvoro {
namespace {

// The user SID of `process`'s token, as the bytes of a TOKEN_USER; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process)
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
        return {};
    const OwnedHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<unsigned char> bytes(size);
    if (!GetTokenInformation(token.get(), TokenUser, bytes.data(), size, &size))
        return {};
    return bytes;
}

}  // namespace

QString private_channel_folder(QString* why)
{
    why->clear();
    return {};
}

bool peer_is_this_user(qintptr descriptor, bool peer_is_server)
{
    const auto pipe = reinterpret_cast<HANDLE>(descriptor);
    ULONG pid = 0;
    const BOOL known = peer_is_server ? GetNamedPipeServerProcessId(pipe, &pid) : GetNamedPipeClientProcessId(pipe, &pid);
    if (!known || pid == 0)
        return false;
    const OwnedHandle peer(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!peer)
        return false;
    const std::vector<unsigned char> theirs = token_user(peer.get());
    const std::vector<unsigned char> ours = token_user(GetCurrentProcess());
    if (theirs.empty() || ours.empty())
        return false;
    return EqualSid(reinterpret_cast<const TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<const TOKEN_USER*>(ours.data())->User.Sid) != FALSE;
}

}  // namespace talvoro
