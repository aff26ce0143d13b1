#pragma once
// Opening a web address in the user's browser, behind a replaceable service. Only http and https
// addresses with a host are opened: the address may come from a file beside the program, and a
// "file:" or "javascript:" address there must not run anything.
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/export.h"

namespace ql::forms {

// True for an http or https URL (scheme in any case) that names a host.
QLP_API bool isWebAddress(std::string_view address);

class QLP_API UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Called only with addresses that passed isWebAddress.
    virtual bool open(const std::string& address) = 0;
};

// QDesktopServices::openUrl.
class QLP_API DesktopUrlOpener : public UrlOpener {
public:
    bool open(const std::string& address) override;
};

// Test double: records the addresses and answers true.
class QLP_API RecordingUrlOpener : public UrlOpener {
public:
    bool open(const std::string& address) override;
    const std::vector<std::string>& opened() const { return m_opened; }

private:
    std::vector<std::string> m_opened;
};

QLP_API UrlOpener& urlOpener();
QLP_API UrlOpener* setUrlOpener(UrlOpener* opener);

// False without opening anything when the address is not a web address; else the opener's answer.
QLP_API bool openWebAddress(const std::string& address);

class QLP_API ScopedUrlRecorder {
public:
    ScopedUrlRecorder() : m_previous(setUrlOpener(&m_recorder)) {}
    ~ScopedUrlRecorder() { setUrlOpener(m_previous); }
    ScopedUrlRecorder(const ScopedUrlRecorder&) = delete;
    ScopedUrlRecorder& operator=(const ScopedUrlRecorder&) = delete;
    RecordingUrlOpener* operator->() { return &m_recorder; }

private:
    RecordingUrlOpener m_recorder;
    UrlOpener* m_previous;
};

} // namespace ql::forms
