// Marks what the library exports; everything else stays hidden in the shared library.
#pragma once

#define RUV_EXPORT_CLASS __attribute__((visibility("default")))
#define RUV_EXPORT extern "C" __attribute__((visibility("default")))
