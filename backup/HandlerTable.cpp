#include "backup/HandlerTable.h"

#include <map>
#include <utility>

#include "core/AutoLock.h"

namespace backup {

namespace {

struct Makers {
  std::map<std::pair<HandlerStep, uint32_t>, HandlerMaker> byStepAndType;
  core::CriticalSection lock;
};

Makers& TheMakers() {
  static Makers makers;
  return makers;
}

HandlerMaker MakerOf(HandlerStep step, uint32_t deviceType) {
  Makers& makers = TheMakers();
  CAutoLock hold(makers.lock.Native());
  auto found = makers.byStepAndType.find({step, deviceType});
  return found == makers.byStepAndType.end() ? HandlerMaker() : found->second;
}

}  // namespace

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
  return static_cast<bool>(MakerOf(step, deviceType));
}

std::unique_ptr<CDEHandlerBase> HandlerTable::Make(HandlerStep step, uint32_t deviceType) {
  HandlerMaker maker = MakerOf(step, deviceType);
  if (!maker) return nullptr;
  return maker();
}

}  // namespace backup
