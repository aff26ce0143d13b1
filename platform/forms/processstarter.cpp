/*
 * Starts programs detached through a slot that holds either an installed starter or the built-in
 * DetachedProcessStarter. The recording starter keeps every request and answers with its public
 * answer field.
 */
#include "platform/forms/processstarter.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include "platform/base/neverdestroyed.h"
#include "platform/forms/service_slot.h"

namespace ql::forms {

std::optional<int64_t> DetachedProcessStarter::start(const ProcessRequest& request)
{
    QStringList arguments;
    for (const std::string& argument : request.arguments)
        arguments << QString::fromStdString(argument);
    qint64 pid = 0;
    // An empty working directory makes Qt use the current folder of this process; pid is filled
    // only on success.
    if (!QProcess::startDetached(QString::fromStdString(request.program), arguments, QString(), &pid))
        return std::nullopt;
    return pid;
}

std::optional<int64_t> RecordingProcessStarter::start(const ProcessRequest& request)
{
    m_requests.push_back(request);
    // answer is read at each call, so a test may change it between starts.
    return answer;
}

namespace {

NeverDestroyed<ServiceSlot<ProcessStarter, DetachedProcessStarter>> g_slot;

} // namespace

ProcessStarter& processStarter()
{
    return g_slot->get();
}

ProcessStarter* setProcessStarter(ProcessStarter* starter)
{
    return g_slot->install(starter);
}

} // namespace ql::forms
