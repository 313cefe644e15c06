/*
 * Finds or builds the backup handler for a step and device type from one map shared by the whole
 * process. The map fills itself with the built-in makers on first use, and afterwards lookups and
 * changes go through the same lock. Has and Make both rest on Maker, which returns a copy, so
 * handlers are built outside the lock.
 */
#include "backup/HandlerTable.h"

#include <map>
#include <utility>

#include "backup/DECTHandlerQel.h"
#include "backup/DECTHandlerVor.h"
#include "backup/DEHandlerUF.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/DEHandlerVor.h"
#include "backup/families/DEHandlerVorSP.h"
#include "core/AutoLock.h"
#include "core/device/DeviceAccessInfo.h"

namespace backup {

namespace {

struct Makers {
  Makers() {
    for (uint32_t type : {DeviceTypeQel, DeviceTypeVorA, DeviceTypeVorB, DeviceTypeVorC, DeviceTypeVorD}) {
      byStepAndType[{HandlerStep::UserFiles, type}] = [] { return std::make_unique<CDEHandlerUF>(); };
    }
    byStepAndType[{HandlerStep::ItemLevel, DeviceTypeQel}] = [] { return std::make_unique<CDECTHandlerQel>(); };
    byStepAndType[{HandlerStep::DeviceFamily, DeviceTypeQel}] = [] { return std::make_unique<CDEHandlerQel>(); };
    byStepAndType[{HandlerStep::DeviceFamily, DeviceTypeVorB}] = [] { return std::make_unique<CDEHandlerVorSP>(); };
    for (uint32_t type : {DeviceTypeVorA, DeviceTypeVorB, DeviceTypeVorC, DeviceTypeVorD}) {
      byStepAndType[{HandlerStep::ItemLevel, type}] = [] { return std::make_unique<CDECTHandlerVor>(); };
    }
    // DeviceTypeVorB is absent because it got CDEHandlerVorSP above; listing it here would
    // overwrite that entry.
    for (uint32_t type : {DeviceTypeVorA, DeviceTypeVorC, DeviceTypeVorD}) {
      byStepAndType[{HandlerStep::DeviceFamily, type}] = [] { return std::make_unique<CDEHandlerVor>(); };
    }
  }
  std::map<std::pair<HandlerStep, uint32_t>, HandlerMaker> byStepAndType;
  core::CriticalSection lock;
};

// The first caller builds the static while other threads wait for it, so nobody sees a half-filled
// map.
Makers& TheMakers() {
  static Makers makers;
  return makers;
}

}  // namespace

HandlerMaker HandlerTable::Maker(HandlerStep step, uint32_t deviceType) {
  Makers& makers = TheMakers();
  CAutoLock hold(makers.lock.Native());
  auto found = makers.byStepAndType.find({step, deviceType});
  return found == makers.byStepAndType.end() ? HandlerMaker() : found->second;
}

void HandlerTable::SetMaker(HandlerStep step, uint32_t deviceType, HandlerMaker maker) {
  Makers& makers = TheMakers();
  CAutoLock hold(makers.lock.Native());
  if (maker) {
    makers.byStepAndType[{step, deviceType}] = std::move(maker);
  } else {
    makers.byStepAndType.erase({step, deviceType});
  }
}

bool HandlerTable::Has(HandlerStep step, uint32_t deviceType) {
  return static_cast<bool>(Maker(step, deviceType));
}

std::unique_ptr<CDEHandlerBase> HandlerTable::Make(HandlerStep step, uint32_t deviceType) {
  // The copy keeps the maker alive if SetMaker replaces it meanwhile, and running it unlocked
  // means a slow maker holds up no other lookup.
  HandlerMaker maker = Maker(step, deviceType);
  if (!maker) return nullptr;
  return maker();
}

}  // namespace backup
