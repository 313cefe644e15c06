// Deep comparisons of the records the PC-side store keeps, so that an item
// read again unchanged need not be written again.
#pragma once

#include "RuvContentAccess.h"

// True when both records hold the same values: every count, every array,
// block and text present in one and not the other, and the bytes of each.
// A contact value whose form (by kind and subtype) is not known is the same
// only when both are null, so that a doubt always reads as a difference.
bool SameContactRecord(const CA_CONTACT_DATA& one, const CA_CONTACT_DATA& other);
bool SameSmsRecord(const CA_SMS_DATA& one, const CA_SMS_DATA& other);
bool SameMmsRecord(const CA_MMS_DATA& one, const CA_MMS_DATA& other);
