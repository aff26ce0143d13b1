#pragma once
// Where the suite's reports go: the debugger output channel, message boxes, programming errors.
// Each is a replaceable service so that tests record what would have been shown, and the GUI
// replaces the message-box service with one that shows real dialogs.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"

// Message-box styles and answers; the values are those that stored settings and callers compare.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_RETRYCANCEL = 0x5;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr unsigned MB_DEFBUTTON2 = 0x100;
constexpr unsigned MB_DEFBUTTON3 = 0x200;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDRETRY = 4;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace ql {

// "OutputDebugString": one report line. The default sink writes to stderr. Never throws: a report
// that cannot be made (no memory, a sink that throws) is left out, so destructors may report.
QLP_API void outputDebugString(std::string_view text) noexcept;
using DebugSink = std::function<void(std::string_view)>;
// Installs a sink (an empty one restores stderr) and returns the previous one.
QLP_API DebugSink setDebugSink(DebugSink sink);

struct MessageBoxRequest {
    void* owner = nullptr;
    std::string text;
    std::string caption;
    unsigned style = MB_OK;
};

class QLP_API MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    // Shows the box and answers IDOK, IDCANCEL, IDYES, ... May be called from any thread.
    virtual int show(const MessageBoxRequest& request) = 0;
};

// The answer a box gets when nobody can be asked: its default button.
QLP_API int defaultAnswer(unsigned style);

// The service in force; without one, boxes go to the debug output as "[caption] text" and get the
// next answer of QL_MESSAGEBOX_ANSWERS (comma-separated numbers such as 6,7,1, used in order),
// then their default answer. An installed service never sees that variable.
// The caller keeps ownership of the service; pass nullptr to restore the headless default.
QLP_API MessageBoxService* setMessageBoxService(MessageBoxService* service);
QLP_API int messageBox(void* owner, std::string_view text, std::string_view caption, unsigned style);

// Test double: records every box and answers from a script, then with the default button.
class QLP_API RecordingMessageBoxService : public MessageBoxService {
public:
    int show(const MessageBoxRequest& request) override;
    void script(int answer);
    std::vector<MessageBoxRequest> shown() const;
    void clear();

private:
    mutable std::mutex m_lock;
    std::vector<MessageBoxRequest> m_shown;
    std::deque<int> m_answers;
};

// Installs a recorder for the lifetime of a scope.
class QLP_API ScopedMessageBoxRecorder {
public:
    ScopedMessageBoxRecorder();
    ~ScopedMessageBoxRecorder();
    ScopedMessageBoxRecorder(const ScopedMessageBoxRecorder&) = delete;
    ScopedMessageBoxRecorder& operator=(const ScopedMessageBoxRecorder&) = delete;
    RecordingMessageBoxService& operator*() { return m_recorder; }
    RecordingMessageBoxService* operator->() { return &m_recorder; }

private:
    RecordingMessageBoxService m_recorder;
    MessageBoxService* m_previous;
};

// Misuse of a library class by its caller: shown as a message box (OK, no owner) and, in debug
// builds run under a debugger, followed by a break into it. Execution then goes on. Never throws,
// as outputDebugString.
QLP_API void programmingError(std::string_view caption, std::string_view text) noexcept;

} // namespace ql
