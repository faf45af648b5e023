// What stands at a path that should be a private directory: shared by the
// platform's front (ZELSystem.h) and its Windows side (ZELWin32.h), which
// judges it there.
#pragma once

enum class ZELDirectoryState { Missing, Private, Link, NotDirectory, OtherOwner, OpenToOthers };
