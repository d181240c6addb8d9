// The certificate permission flags by their names: the word that -O takes
// after "no-" or "permit-", and the name under which the flag enters a
// certificate's permission list (in the list's fixed order).
#pragma once

#include <cstdint>

#include "settings.h"

struct PermissionFlag {
    uint32_t flag;
    const char* option;
    const char* name;
};

inline constexpr PermissionFlag PERMISSION_FLAGS[] = {
    {PERMIT_X11, "x11-forwarding", "permit-X11-forwarding"},
    {PERMIT_AGENT, "agent-forwarding", "permit-agent-forwarding"},
    {PERMIT_PORTS, "port-forwarding", "permit-port-forwarding"},
    {PERMIT_PTY, "pty", "permit-pty"},
    {PERMIT_USER_RC, "user-rc", "permit-user-rc"},
};
