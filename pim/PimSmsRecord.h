// What the PIM handlers of text messages share about PIM_SMS_DATA: the
// check of a record handed to a read, a new one, its release, and a working
// record freed by its maker on every way out.
#pragma once

#include "RuvPIM.h"
#include "content/ItemForms.h"
#include "outside/Crandel.h"
#include "pim/BaseHandler.h"

// Frees the address texts, the address array and the text (COM task
// memory) and empties those fields.
void FreePimSmsFields(PIM_SMS_DATA& record);

PIM_SMS_DATA NewPimSmsRecord();

// A handler's FreeItemData of either form: the versit text, or the fields of a
// record of size 56 (ErrorBadArgument for another size).
uint32_t FreePimSmsItem(uint32_t format, void* item);

// Size 56 and flags, text and addresses empty.
bool IsEmptyPimSmsOutput(const void* item);

// The check of the caller's output of a read: a native record as
// IsEmptyPimSmsOutput wants it (its date is cleared), or an empty
// VERSIT_DATA while the converter is loaded. 0, ErrorBadArgument or
// ErrorNotAvailable.
uint32_t TakePimSmsOutput(uint32_t format, void* item);

using PimSmsWorkingRecord =
    content::WorkingRecord<PIM_SMS_DATA, CrandelKindSms, FreePimSmsFields, pim::FreeLoadedConverterData>;
