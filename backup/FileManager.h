// What a handler may ask of the user files already backed up or restored in
// this run; the user-file handler answers over its file index.
#pragma once

#include <cstdint>

#include "outside/Ostrum.h"
#include "RuvPlatform.h"

class CFileManager {
 public:
  virtual uint32_t FindFile(const OSTRUM_FILE_INFO* file) = 0;
  // Frees *text before it returns.
  virtual uint32_t FindByName(BSTR* text, uint32_t size) = 0;
  virtual uint32_t OpenFileForName(BSTR* text, BSTR* pcPath) = 0;

 protected:
  ~CFileManager() = default;
};
