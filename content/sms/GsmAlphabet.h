// The GSM 7-bit default alphabet, its extension table and the look-alike
// letters that stand in for characters outside it, with the conversions
// between UTF-16 text and GSM codes (one byte per septet).
#pragma once

#include <cstdint>

#include "platform/Types.h"

inline constexpr uint8_t GsmEscape = 0x1B;
inline constexpr uint8_t GsmSpace = 0x20;

// UnicodeToGsm's kind of conversion.
inline constexpr uint8_t GsmConversionNone = 0;
inline constexpr uint8_t GsmConversionExact = 1;
inline constexpr uint8_t GsmConversionTransliterated = 2;
inline constexpr uint8_t GsmConversionLossy = 3;

// ChooseSmsAlphabet's answers.
inline constexpr uint16_t SmsAlphabetFitsGsm = 1;
inline constexpr uint16_t SmsAlphabetNeedsUcs2 = 2;
inline constexpr uint16_t SmsAlphabetNoText = 3;

// GetDcsAlphabet's answers.
inline constexpr uint8_t SmsAlphabetGsm7 = 0;
inline constexpr uint8_t SmsAlphabet8Bit = 4;
inline constexpr uint8_t SmsAlphabetUcs2 = 8;

struct GsmCharacterPair {
  uint16_t code;
  uint16_t character;
};

// Indexed by GSM code; the escape position holds 0.
extern const uint16_t GsmDefaultAlphabet[128];
inline constexpr size_t kGsmExtensionCount = 10;
extern const GsmCharacterPair GsmExtensionTable[kGsmExtensionCount];
inline constexpr size_t kGsmTransliterationCount = 216;
extern const GsmCharacterPair GsmTransliterationTable[kGsmTransliterationCount];

// The GSM codes of `count` characters in a new task-memory block (*codes; the
// caller frees it with CoTaskMemFree), escape pairs as two codes; a character
// without a GSM form, the zero character among them, becomes a space. *kind,
// when given, tells the worst conversion made. No text, or more codes than
// the 16-bit count holds, gives 0 codes, *codes null and kind 0.
uint16_t UnicodeToGsm(const WCHAR* text, uint16_t count, uint8_t** codes, uint8_t* kind);
uint16_t SmsCodecUnicodeToGsm(const WCHAR* text, uint16_t count, uint8_t** codes, uint8_t* kind);

// The characters of *count GSM codes in a new zero-terminated task-memory
// block; *count becomes the number of characters. A code above 0x7F reads as
// a space. Null for no codes.
WCHAR* GsmToUnicode(const uint8_t* codes, uint16_t* count);
WCHAR* SmsCodecGsmToUnicode(const uint8_t* codes, uint16_t* count);

// Whether a zero-terminated text can go in the GSM alphabet.
uint16_t ChooseSmsAlphabet(const WCHAR* text);

// The alphabet a data coding scheme names; compression is read as none.
uint8_t GetDcsAlphabet(uint8_t dcs);
uint8_t SmsCodecGetAlphabet(uint8_t dcs);
