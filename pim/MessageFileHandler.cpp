/*
 * Opens and closes the pair that message-file handlers work with: a file-system session and a Vesk
 * connection to the same phone. The session is opened first and supplies the connection id, then
 * OnConnected lets the derived class register itself. Close runs the matching OnDisconnecting and
 * clears the shared state.
 */
#include "pim/MessageFileHandler.h"

#include "RuvResultCodes.h"
#include "content/qel/FileMessageCommands.h"
#include "core/Guarded.h"
#include "outside/Ostrum.h"
#include "pim/PimMessageFiles.h"
#include "pim/PimUid.h"

namespace {

// The highest folder id one hexadecimal digit of a name holds.
constexpr uint32_t kHighestFolderDigit = 15;

}  // namespace

CPimMessageFileHandler::CPimMessageFileHandler() { VeskAPI_Initialize(VeskCallerVersion, 0); }

// Base destructors run last, so the derived class has closed its connection before the layer is
// let go.
CPimMessageFileHandler::~CPimMessageFileHandler() { VeskAPI_Terminate(0); }

uint32_t CPimMessageFileHandler::Open(uint32_t media, uint32_t connectionId, uint32_t) {
  return core::Guarded([&] {
    uint32_t mediaCopy = media;
    uint32_t deviceId = connectionId;
    const uint32_t opened = OstrumOpenFS(u"", &mediaCopy, &session_, &deviceId);
    if (opened != ResultOk) return opened;
    connectionId_ = deviceId;
    const uint32_t connected = VeskOpenConnection(deviceId, &connection_);
    return connected != ResultOk ? connected : OnConnected();
  });
}

uint32_t CPimMessageFileHandler::OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t) {
  return core::Guarded([&] {
    if (session_ != nullptr && connection_ != nullptr) Close();
    uint32_t deviceId = 0;
    const uint32_t opened = OstrumOpenFS(serial, media, &session_, &deviceId);
    if (opened != ResultOk) return opened;
    connectionId_ = deviceId;
    const uint32_t connected = VeskOpenConnectionUsingSN(serial, media, &connection_);
    if (connected != ResultOk) {
      // The session is closed and cleared here, so that a later Close does not close it a second
      // time.
      OstrumCloseFS(session_);
      session_ = nullptr;
      return connected;
    }
    return OnConnected();
  });
}

uint32_t CPimMessageFileHandler::Close() {
  return core::Guarded([&] {
    uint32_t result = ResultOk;
    if (session_ != nullptr) result = OstrumCloseFS(session_);
    if (connection_ != nullptr) {
      // Runs before the connection closes, because the derived class still needs it to unregister.
      OnDisconnecting();
      result = VeskCloseConnection(connection_);
    }
    // Both are cleared even when closing failed, so a second Close finds nothing to do and returns
    // ResultOk.
    session_ = nullptr;
    connection_ = nullptr;
    targetPath_.Forget();
    return result;
  });
}

uint32_t CPimMessageFileHandler::GetTargetPaths(uint16_t* count, TARGET_PATH** paths) {
  return core::Guarded([&]() -> uint32_t {
    return session_ == nullptr ? ResultOk : pim::HandOutPimMessageFolders(count, paths);
  });
}

std::optional<std::u16string> CPimMessageFileHandler::FileNameOf(const PIM_UID* uid) {
  if (CheckPimUid(uid) != ResultOk) return std::nullopt;
  return pim::PimUidFileName(*uid);
}

uint32_t CPimMessageFileHandler::RequireTargetFolder(uint32_t folder) const {
  // Folder 16 would need a second digit, so it is refused without asking the phone.
  if (folder == 0 || folder > kHighestFolderDigit) return ErrorBadArgument;
  if (session_ == nullptr || connection_ == nullptr) return ErrorNoConnection;
  return RequirePhoneMessageFolder(connection_, folder);
}
