#pragma once
// Windows virtual-key codes as key identities. Plain C++, so that the mapping can be checked on
// any system.
#include "key_identity.h"

namespace talvoro::win32 {

// The identity of the key with code `vk`; `character` is its unshifted character and `shifted`
// the one it types with Shift, 0 for none.
KeyIdentity identity_for_vk(int vk, char32_t character, char32_t shifted = 0);

}  // namespace talvoro::win32
