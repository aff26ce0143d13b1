// The library's class table and its four exports.
//
// Start-up: the Windows build made its own folder current when loaded so that the wave file tools
// were found beside it. Here the dynamic linker finds libQL_WaveCompo.so through this library's
// RUNPATH ($ORIGIN) when it loads this one, so nothing runs at load time and the current folder
// is never changed.
#include "apputilities/class_objects.h"
#include "apputilities/qlfilename.h"
#include "apputilities/qlinifile.h"
#include "apputilities/qlmvfile.h"
#include "apputilities/qltextboxex.h"
#include "apputilities/qltimecode.h"
#include "platform/com/module.h"

namespace {

// Only the ProgIDs of the Windows build, so the versioned name is the plain one.
const ql::ClassEntry kClasses[] = {
    {.clsid = ql::CLSID_qlMVFile, .name = "qlMVFile", .progId = ql::kQlMVFileProgId,
     .versionIndependentProgId = nullptr, .threadingModel = "Apartment", .create = &ql::apputil::createMVFileObject},
    {.clsid = ql::CLSID_qlTimeCode, .name = "qlTimeCode", .progId = ql::kQlTimeCodeProgId,
     .versionIndependentProgId = nullptr, .threadingModel = "Apartment", .create = &ql::apputil::createTimeCodeObject},
    {.clsid = ql::CLSID_qlIniFile, .name = "qlIniFile", .progId = ql::kQlIniFileProgId,
     .versionIndependentProgId = nullptr, .threadingModel = "Apartment", .create = &ql::apputil::createIniFileObject},
    {.clsid = ql::CLSID_qlFileName, .name = "qlFileName", .progId = ql::kQlFileNameProgId,
     .versionIndependentProgId = nullptr, .threadingModel = "Apartment", .create = &ql::apputil::createFileNameObject},
    {.clsid = ql::CLSID_qlTextBoxEx, .name = "qlTextBoxEx", .progId = ql::kQlTextBoxExProgId,
     .versionIndependentProgId = nullptr, .threadingModel = "Apartment",
     .create = &ql::apputil::createTextBoxExObject},
};

} // namespace

QL_COM_MODULE_EXPORTS(kClasses)
