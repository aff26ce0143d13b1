/*
 * Keeps the factory the file commands use to build their export dialogs, filled with the library's
 * own forms on first use; ScopedExportDialogs exchanges it for a test factory and restores the
 * previous one on destruction, so nested scopes must end in reverse order.
 */
#include "movieplaycontrol/export/dialogs.h"

#include <utility>

#include "movieplaycontrol/export/frmaviexportersetting.h"
#include "movieplaycontrol/export/frmexportavi.h"
#include "movieplaycontrol/export/frmexportplayrange.h"
#include "platform/base/neverdestroyed.h"

namespace ql::exportui {

namespace {

// The library's own dialogs register here as they are built into the library.
ExportDialogFactory productDialogs()
{
    ExportDialogFactory factory;
    // Each entry builds a new dialog on every call, so no state carries from one command to the
    // next.
    factory.aviExporterSetting = [] { return std::make_unique<frmAVIExporterSetting>(); };
    factory.aviFolderExporterSetting = [] { return std::make_unique<frmAVIFolderExporterSetting>(); };
    factory.exportPlayRange = [] { return std::make_unique<frmExportPlayRange>(); };
    factory.folderExportPlayRange = [] { return std::make_unique<frmFolderExportPlayRange>(); };
    factory.exportAVI = [] { return std::make_unique<frmExportAVI>(); };
    return factory;
}

ExportDialogFactory& current()
{
    static NeverDestroyed<ExportDialogFactory> factory(productDialogs());
    return *factory;
}

} // namespace

const ExportDialogFactory& exportDialogs()
{
    return current();
}

ScopedExportDialogs::ScopedExportDialogs(ExportDialogFactory factory)
    : m_previous(std::exchange(current(), std::move(factory)))
{
}

ScopedExportDialogs::~ScopedExportDialogs()
{
    current() = std::move(m_previous);
}

} // namespace ql::exportui
