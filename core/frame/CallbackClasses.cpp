// Members of the exported callback classes. The constructors and the
// assignment only set or keep the table of virtual operations: the classes
// carry no data, so a copy has nothing to take over.
#include "RuvCallbacks.h"

CPIMNotify::CPIMNotify() = default;
CPIMNotify::CPIMNotify(const CPIMNotify&) {}
CPIMNotify& CPIMNotify::operator=(const CPIMNotify&) { return *this; }
void CPIMNotify::PIMNotify(uint32_t, uint32_t, uint8_t* const) {}

CDENotify::CDENotify() = default;
CDENotify::CDENotify(const CDENotify&) {}
CDENotify& CDENotify::operator=(const CDENotify&) { return *this; }
uint32_t CDENotify::DENotify(uint32_t, uint32_t, uint32_t, uint32_t, char16_t*) { return 0; }
// StartListeningDE 62 and StopListeningDE 63 come with the backup family (backup/).
// StartListeningPIM 64 and StopListeningPIM 70 come with the PIM family (pim/).

CIENotify::CIENotify() = default;
CIENotify::CIENotify(const CIENotify&) {}
CIENotify& CIENotify::operator=(const CIENotify&) { return *this; }
uint32_t CIENotify::OperationState(uint32_t, uint32_t, const char16_t*) { return 0; }

CIEFilter::CIEFilter() = default;
CIEFilter::CIEFilter(const CIEFilter&) {}
CIEFilter& CIEFilter::operator=(const CIEFilter&) { return *this; }
uint32_t CIEFilter::Filter(void*, const char16_t*, const OSTRUM_FILE_INFO*, const IE_OPTIONS*) { return 0; }
// StartListeningIE 65, StopListeningIE 66, StartListeningIEFilter 67 and
// StopListeningIEFilter 68 come with the file-finding family (transfer/).

CFolderSyncNotify::CFolderSyncNotify() = default;
CFolderSyncNotify::CFolderSyncNotify(const CFolderSyncNotify&) {}
CFolderSyncNotify& CFolderSyncNotify::operator=(const CFolderSyncNotify&) { return *this; }
uint32_t CFolderSyncNotify::OperationState(uint32_t, uint32_t, void*) { return 0; }

CFolderSyncFileFilter::CFolderSyncFileFilter() = default;
CFolderSyncFileFilter::CFolderSyncFileFilter(const CFolderSyncFileFilter&) {}
CFolderSyncFileFilter& CFolderSyncFileFilter::operator=(const CFolderSyncFileFilter&) { return *this; }
uint32_t CFolderSyncFileFilter::FilterFile(const SYNC_FILE_INFO*) { return 0; }
uint32_t CFolderSyncFileFilter::FilterFolder(const SYNC_FOLDER_INFO*) { return 0; }

CFolderSyncConflictResolver::CFolderSyncConflictResolver() = default;
CFolderSyncConflictResolver::CFolderSyncConflictResolver(const CFolderSyncConflictResolver&) {}
CFolderSyncConflictResolver& CFolderSyncConflictResolver::operator=(const CFolderSyncConflictResolver&) {
  return *this;
}
uint32_t CFolderSyncConflictResolver::ResolveConflict(const SYNC_FILE_INFO*, const SYNC_FILE_INFO*) { return 0; }

CFolderSyncPreDeleteAction::CFolderSyncPreDeleteAction() = default;
CFolderSyncPreDeleteAction::CFolderSyncPreDeleteAction(const CFolderSyncPreDeleteAction&) {}
CFolderSyncPreDeleteAction& CFolderSyncPreDeleteAction::operator=(const CFolderSyncPreDeleteAction&) {
  return *this;
}
uint32_t CFolderSyncPreDeleteAction::OnFilePreDelete(const SYNC_FILE_INFO*) { return 0; }
uint32_t CFolderSyncPreDeleteAction::OnFolderPreDelete(const SYNC_FOLDER_INFO*) { return 0; }
