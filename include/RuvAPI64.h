// The library's whole public interface: one header per family.
#pragma once

#include "RuvExport.h"
#include "RuvPlatform.h"
#include "RuvResultCodes.h"
#include "RuvFrame.h"
#include "RuvMedia.h"
#include "RuvCallbacks.h"
#include "RuvContentAccess.h"
#include "RuvContentAccessExports.h"
#include "RuvPIM.h"
#include "RuvFileFinding.h"
#include "RuvBackup.h"
#include "RuvFolderSync.h"
