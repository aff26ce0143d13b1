#include "movieplaycontrol/export/dialogs.h"

#include <utility>

namespace ql::exportui {

namespace {

// The library's own dialogs register here as they are built into the library.
ExportDialogFactory productDialogs()
{
    ExportDialogFactory factory;
    return factory;
}

ExportDialogFactory& current()
{
    static ExportDialogFactory factory = productDialogs();
    return factory;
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
