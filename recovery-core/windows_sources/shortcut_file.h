#pragma once
// Windows shortcut (.lnk) files: the target a shortcut names and the serial number
// of the volume that target lay on, read through checked offsets only.
//
// Layout (little-endian), as far as it is read:
//   shell-link header, 76 bytes: 0x00 header size (0x4C), 0x14 link flags
//   item-id list, when flags & 0x01: u16 size, then that many bytes (skipped)
//   LinkInfo, when flags & 0x02 (and not 0x100, "no LinkInfo"):
//     0x00 total size, 0x04 header size (0x1C, or 0x24 and more with UTF-16 paths),
//     0x08 flags (0x01: VolumeID and local base path), 0x0C VolumeID offset,
//     0x10 local base path offset (ANSI), 0x18 common path suffix offset (ANSI),
//     0x1C local base path offset (UTF-16), 0x20 common path suffix offset (UTF-16)
//     (the last two only with a header of 0x24 bytes or more); offsets count from
//     LinkInfo's start and every one must lie inside its total size
//   VolumeID: 0x00 size (at least 0x10), 0x04 drive type, 0x08 drive serial number
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "util/byte_view.h"

namespace vtr {

struct ShortcutLinkInfo {
    uint32_t drive_serial = 0;
    // The target as the shortcut stores it: the UTF-16 path (as UTF-8) when the
    // LinkInfo carries one, else the ANSI path; absent when the stored text cannot
    // be trusted to name the real file (see read_shortcut_link_info).
    std::optional<std::string> target;
};

// The LinkInfo of a shortcut: nothing when the bytes are no shortcut, or carry no
// LinkInfo with a VolumeID and a local base path. The UTF-16 path, when present,
// is the target whatever the ANSI one says (the ANSI text loses every character
// outside its code page). An ANSI path is used only when it is plain printable
// ASCII up to its NUL (a byte of 0x80 or more could be any code page's letter) and
// holds no "?" or "*" (what Windows writes for characters it could not convert).
std::optional<ShortcutLinkInfo> read_shortcut_link_info(ByteView bytes);

// The first text that names an absolute path with a backslash (a drive letter, a
// colon, a root separator): a target written with "/" only is never one.
std::optional<std::string> pick_shortcut_target(std::span<const std::string> texts);

}  // namespace vtr
