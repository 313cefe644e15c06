// The PIM family's text-message records (PIM_SMS_DATA) to and from vMessage
// 1.1 text, in the form of VMessage.h: the record goes through the
// content-access record, whose writer and reader make and read the text. The
// record carries the phone's local time without offsets: a date read with
// offsets keeps its local time only, and the date block's first word is not
// written.
//
// Memory as the PIM handlers free it: the text made is a block of the global
// operator new; a record read gets its text and address array in COM task
// memory and its address as a BSTR, which FreePimSmsData releases.
#pragma once

#include <cstdint>

#include "outside/Crandel.h"

namespace sim::crandel {

int32_t PimSmsToVersit(const void* record, VERSIT_DATA* out);
int32_t PimSmsFromVersit(const VERSIT_DATA* text, void* record);
int32_t FreePimSmsData(void* record);

}  // namespace sim::crandel
