// The backup and restore modes of a description-driven smartphone. The PC
// switches them with command objects: a write of a record without a name,
// MIME type "application/vnd.quenor.wqd", whose attributes are the command
// (0x34 backup on, 0x33 off, 0x36 restore on, 0x35 off), on a session opened
// with the mode flag. The phone keeps its mode in its description ("mode" of
// `device`: normal, backup or restore) and, while the command's write waits,
// calls the session's callbacks from a thread of its own with (1, command).
// Closing the session that switched the mode ends it.
#pragma once

#include <cstdint>
#include <string>

#include "sim/phone/TypedExchange.h"
#include "sim/phone/World.h"

namespace sim {

inline constexpr char16_t BackupModeMimeType[] = u"application/vnd.quenor.wqd";
inline constexpr uint32_t ModeCommandBackupOff = 0x33;
inline constexpr uint32_t ModeCommandBackupOn = 0x34;
inline constexpr uint32_t ModeCommandRestoreOff = 0x35;
inline constexpr uint32_t ModeCommandRestoreOn = 0x36;
// The event the phone's callbacks get with the command as their value.
inline constexpr uint32_t ModeCommandEvent = 1;

inline constexpr const char* PhoneModeNormal = "normal";
inline constexpr const char* PhoneModeBackup = "backup";
inline constexpr const char* PhoneModeRestore = "restore";

// A command object written to the phone: 0, or ErrorBadArgument (0x80100013)
// for a command on a session without the mode flag, an off command for a
// mode the phone is not in, any other command word, or a read.
uint32_t RunBackupModeCommand(TypedExchange& exchange);
// The phone back in its normal mode; nothing for a phone no longer in the world.
void EndBackupMode(const Device& device);

}  // namespace sim
