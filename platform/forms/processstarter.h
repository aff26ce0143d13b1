#pragma once
// Starting another program without waiting for it, behind a replaceable service as the dialogs
// are. The command is an argument vector handed to the program as it is: no shell and no command
// line is ever made from it, so quotes, ';' or "$(...)" in an argument stay plain text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/export.h"

namespace ql::forms {

struct ProcessRequest {
    std::string program;            // absolute path of the executable
    std::vector<std::string> arguments;
};

class QLP_API ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // The new process's id, or nullopt when it could not be started.
    virtual std::optional<int64_t> start(const ProcessRequest& request) = 0;
};

// QProcess::startDetached: the new process outlives this one and inherits its environment and
// current folder.
class QLP_API DetachedProcessStarter : public ProcessStarter {
public:
    std::optional<int64_t> start(const ProcessRequest& request) override;
};

// Test double: records each request and answers with `answer` (nullopt: the start failed).
class QLP_API RecordingProcessStarter : public ProcessStarter {
public:
    std::optional<int64_t> start(const ProcessRequest& request) override;
    const std::vector<ProcessRequest>& requests() const { return m_requests; }
    std::optional<int64_t> answer = 1;

private:
    std::vector<ProcessRequest> m_requests;
};

// The starter in force (a DetachedProcessStarter unless one was installed). The caller keeps
// ownership of what it installs; nullptr restores the detached one.
QLP_API ProcessStarter& processStarter();
QLP_API ProcessStarter* setProcessStarter(ProcessStarter* starter);

// Installs a recording starter for the lifetime of a scope.
class QLP_API ScopedProcessRecorder {
public:
    ScopedProcessRecorder() : m_previous(setProcessStarter(&m_recorder)) {}
    ~ScopedProcessRecorder() { setProcessStarter(m_previous); }
    ScopedProcessRecorder(const ScopedProcessRecorder&) = delete;
    ScopedProcessRecorder& operator=(const ScopedProcessRecorder&) = delete;
    RecordingProcessStarter* operator->() { return &m_recorder; }

private:
    RecordingProcessStarter m_recorder;
    ProcessStarter* m_previous;
};

} // namespace ql::forms
