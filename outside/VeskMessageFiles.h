// The file-message commands of the connectivity layer (0xAA01 to 0xAA07) and
// their notifications: the records the library sends and the phone answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

// One phone message folder of a VeskMsgMessageFolderList reply.
struct MESSAGE_FOLDER_ENTRY {
  uint32_t unused;
  uint8_t code;  // device folder code
  uint8_t zero5[3];
  BSTR name;     // the phone's name of the folder; may be null
};
static_assert(sizeof(MESSAGE_FOLDER_ENTRY) == 16);
static_assert(offsetof(MESSAGE_FOLDER_ENTRY, code) == 4);
static_assert(offsetof(MESSAGE_FOLDER_ENTRY, name) == 8);

// VeskMsgMessageFolderList (0xAA02), sent all zero.
struct MESSAGE_FOLDER_LIST_MSG {
  uint32_t reserved;
  uint8_t count;  // reply
  uint8_t zero5[3];
  MESSAGE_FOLDER_ENTRY* entries;  // reply: task memory, names BSTRs
};
static_assert(sizeof(MESSAGE_FOLDER_LIST_MSG) == 16);
static_assert(offsetof(MESSAGE_FOLDER_LIST_MSG, count) == 4);
static_assert(offsetof(MESSAGE_FOLDER_LIST_MSG, entries) == 8);

// VeskMsgMessageDelete (0xAA04).
struct MESSAGE_DELETE_MSG {
  uint32_t zero;
  uint32_t messageId;
};
static_assert(sizeof(MESSAGE_DELETE_MSG) == 8);

// VeskMsgMessageSetStatus (0xAA07): marks one message read.
struct MESSAGE_STATUS_MSG {
  uint32_t size;  // 16
  uint32_t messageId;
  uint16_t five;  // 5
  uint16_t zero1;
  uint16_t sixteen;  // 16
  uint16_t zero2;
};
static_assert(sizeof(MESSAGE_STATUS_MSG) == 16);
static_assert(offsetof(MESSAGE_STATUS_MSG, five) == 8);
static_assert(offsetof(MESSAGE_STATUS_MSG, sixteen) == 12);

// The payload of VeskNtfMessageStatus (0xAA06).
struct MESSAGE_STATUS_NTF {
  uint32_t size;    // 12
  uint16_t folder;  // 3 or 4
  uint16_t unused;
  uint16_t status;  // 1, 4, 5 or 6
  uint16_t kind;    // 2
};
static_assert(sizeof(MESSAGE_STATUS_NTF) == 12);
static_assert(offsetof(MESSAGE_STATUS_NTF, folder) == 4);
static_assert(offsetof(MESSAGE_STATUS_NTF, status) == 8);
static_assert(offsetof(MESSAGE_STATUS_NTF, kind) == 10);

inline constexpr uint32_t MessageStatusMsgSize = 16;
inline constexpr uint16_t MessageStatusMsgFive = 5;
inline constexpr uint16_t MessageStatusMsgSixteen = 16;

// The phone's message folders and the exchange folder it takes new messages
// from, in its file system.
inline constexpr char16_t MessageFilesRoot[] = u"\\\\C:\\predefmessages\\";
inline constexpr char16_t ExchangeFolder[] = u"\\\\C:\\predefmessages\\exchange";
// Every file in a message folder starts with this header.
inline constexpr uint32_t MessageFileHeaderSize = 176;

// Statuses of the group, as a feature phone answers them.
inline constexpr uint32_t MessageFileStatusBadRecord = 0xAA02;
inline constexpr uint32_t MessageFileStatusFull = 0xAA03;
inline constexpr uint32_t MessageFileStatusStoreFailed = 0xAA09;
inline constexpr uint32_t MessageFileStatusNoMessage = 0xAA0A;
