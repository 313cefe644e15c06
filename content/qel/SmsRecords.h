// What the first family's text-message classes share about the records they
// hand out: the check of an output record, the freeing of a record they
// filled, and a working record freed on every way out.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "content/ItemForms.h"
#include "content/qel/QelVeskSmsMessages.h"

// Frees the texts and address array of a record such a class filled.
void FreeSmsRecord(CA_SMS_DATA& record);

// The FreeItemData of the text-message classes: a native record of size 64
// or a vMessage of size 24 (another size: ErrorBadArgument is thrown); other
// formats hold nothing.
void FreeSmsItemData(uint32_t format, void* item);

// Whether a read may fill the caller's record: the size of its format and
// every other field empty.
bool IsEmptyOutput(uint32_t format, const void* item);

// A working record of the class or the converter, freed on every way out.
using SmsWorkingRecord = content::WorkingRecord<CA_SMS_DATA, CrandelKindSms, FreeSmsRecord>;
// An empty native record of the right size.
CA_SMS_DATA NewSmsRecord();
