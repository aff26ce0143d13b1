/*
 * Checks that an address is an http or https URL with a host, and passes only such addresses to
 * the current opener. The opener is held in a process-wide slot typed with DesktopUrlOpener.
 * ScopedUrlRecorder puts setUrlOpener's answer back when it goes.
 */
#include "platform/forms/urlopener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/base/neverdestroyed.h"
#include "platform/forms/service_slot.h"

namespace ql::forms {

bool isWebAddress(std::string_view address)
{
    // Strict parsing makes input that tolerant mode would repair count as invalid, so it is
    // refused.
    const QUrl url(QString::fromUtf8(address.data(), qsizetype(address.size())), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool DesktopUrlOpener::open(const std::string& address)
{
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

bool RecordingUrlOpener::open(const std::string& address)
{
    m_opened.push_back(address);
    return true;
}

namespace {

NeverDestroyed<ServiceSlot<UrlOpener, DesktopUrlOpener>> g_slot;

} // namespace

UrlOpener& urlOpener()
{
    return g_slot->get();
}

UrlOpener* setUrlOpener(UrlOpener* opener)
{
    return g_slot->install(opener);
}

bool openWebAddress(const std::string& address)
{
    // The && short-circuits, so the opener never sees an address that fails the check.
    return isWebAddress(address) && urlOpener().open(address);
}

} // namespace ql::forms
