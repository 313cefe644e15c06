// Text messages (CA_SMS_DATA) to and from vMessage 1.1 text.
//
//   BEGIN:VMSG
//   VERSION:1.1
//   X-IRMC-STATUS:UNREAD            READ, or UNREAD for MessageStatus 4
//   X-IRMC-BOX:INBOX                INBOX for kind 1, OUTBOX for 3, else DRAFT
//   X-CRANDEL-FLAGS:0x1411          the record's flags as they are
//   BEGIN:VCARD                     the other party, when the record has one
//   VERSION:2.1
//   TEL:+4912345                    EMAIL for an address of kind 1
//   END:VCARD
//   BEGIN:VENV
//   BEGIN:VBODY
//   DATE:20261226T224731            with X-CRANDEL-UTC-OFFSET, -PERIOD-OFFSET
//   TEXT:Hello                      escaped, folded, quoted-printable UTF-8
//   END:VBODY
//   END:VENV
//   END:VMSG
//
// The text of 8-bit data travels as X-CRANDEL-DATA in hexadecimal; a date
// record's size field, when not 0, as the DATE parameter X-CRANDEL-SIZE (or
// X-CRANDEL-DATE-SIZE without a date). Text from another writer without
// X-CRANDEL-FLAGS takes its kind from the box, its status from the status
// (READ 5, UNREAD 4) and the GSM alphabet (8-bit data for X-CRANDEL-DATA).
// Flags that name another alphabet than the body carries are malformed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "include/RuvContentAccess.h"
#include "outside/Crandel.h"

namespace sim::crandel {

// 0, or CrandelStatusBadArgument for a record that cannot be written.
int32_t WriteVMessage(const CA_SMS_DATA& record, std::string& text);
// Fills every member but the size: the text and the address array in the
// process heap, the address a BSTR; released with FreeSmsRecord. 0,
// CrandelStatusBadArgument for a wrong size, CrandelStatusMalformedText for
// text that is not one vMessage.
int32_t ReadVMessage(std::string_view text, CA_SMS_DATA& record);
int32_t FreeSmsRecord(CA_SMS_DATA& record);

int32_t SmsToVersit(const void* record, VERSIT_DATA* out);
int32_t SmsFromVersit(const VERSIT_DATA* text, void* record);
int32_t FreeSmsData(void* record);

}  // namespace sim::crandel
