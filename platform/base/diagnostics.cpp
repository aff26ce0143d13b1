/*
 * Routes reports either to an installed sink or service or to a headless fallback.
 * outputDebugString passes text to the sink set by setDebugSink, or else writes it to stderr.
 * messageBox passes a copy of the request to the installed MessageBoxService; without one it logs
 * "[caption] text" through outputDebugString and answers from the QL_MESSAGEBOX_ANSWERS script,
 * then with the style's default button. RecordingMessageBoxService and its scoped installer stand
 * in for a real service, and programmingError builds on messageBox.
 */
#include "platform/base/diagnostics.h"

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <csignal>
#include <cstdio>
#include <fstream>

#include "platform/base/neverdestroyed.h"

namespace ql {

namespace {

std::mutex g_sinkLock;
// Reports of objects released at exit go through it after any other static is gone.
NeverDestroyed<DebugSink> g_sink;
std::atomic<MessageBoxService*> g_boxes{nullptr};

// Reads the TracerPid field of /proc/self/status, which is nonzero while a tracer such as a
// debugger is attached; a missing file or field counts as not attached.
bool debuggerAttached()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0)
            return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

// Answers for the headless boxes from QL_MESSAGEBOX_ANSWERS ("6,7,1"), read at the first such
// box and used in order, so that scripts outside the tests can answer the questions.
std::mutex g_scriptLock;
bool g_scriptRead = false;
NeverDestroyed<std::deque<int>> g_scriptedAnswers;

std::optional<int> nextScriptedAnswer()
{
    std::lock_guard lock(g_scriptLock);
    // The variable is parsed only once, at the first headless box, so a later change to the
    // environment has no effect. Items that are empty, not wholly digits or not positive are
    // skipped: "6,,x,0,7" yields 6, then 7.
    if (!g_scriptRead) {
        g_scriptRead = true;
        if (const char* text = std::getenv("QL_MESSAGEBOX_ANSWERS")) {
            std::string_view rest = text;
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                const std::string_view item = rest.substr(0, comma);
                int answer = 0;
                const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), answer);
                if (error == std::errc() && end == item.data() + item.size() && answer > 0)
                    g_scriptedAnswers->push_back(answer);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
    }
    if (g_scriptedAnswers->empty())
        return std::nullopt;
    const int answer = g_scriptedAnswers->front();
    g_scriptedAnswers->pop_front();
    return answer;
}

} // namespace

void outputDebugString(std::string_view text) noexcept
{
    std::lock_guard lock(g_sinkLock);
    // An empty sink, which setDebugSink installs for an empty argument, falls through to stderr. A
    // sink that throws loses that report, so the function stays noexcept.
    if (*g_sink) {
        try {
            (*g_sink)(text);
        } catch (...) {
        }
        return;
    }
    // A newline is added only when the text lacks one, so "a\n" and "a" both print as one line.
    std::fprintf(stderr, "%.*s%s", static_cast<int>(text.size()), text.data(),
                 text.empty() || text.back() != '\n' ? "\n" : "");
}

DebugSink setDebugSink(DebugSink sink)
{
    std::lock_guard lock(g_sinkLock);
    DebugSink previous = std::move(*g_sink);
    *g_sink = std::move(sink);
    return previous;
}

int defaultAnswer(unsigned style)
{
    static constexpr int first[] = {IDOK, IDOK, IDOK /*abort*/, IDYES, IDYES, IDRETRY};
    static constexpr int second[] = {IDOK, IDCANCEL, IDRETRY, IDNO, IDNO, IDCANCEL};
    static constexpr int third[] = {IDOK, IDCANCEL, IDOK, IDCANCEL, IDNO, IDCANCEL};
    // The low four bits choose the button set and the DEFBUTTON flags choose the column. For
    // MB_YESNO | MB_DEFBUTTON2 (0x104) the kind is 4 and the answer is second[4], IDNO; kinds
    // above 5 answer IDOK.
    const unsigned kind = style & 0xF;
    if (kind > 5)
        return IDOK;
    if (style & MB_DEFBUTTON3)
        return third[kind];
    if (style & MB_DEFBUTTON2)
        return second[kind];
    return first[kind];
}

MessageBoxService* setMessageBoxService(MessageBoxService* service)
{
    return g_boxes.exchange(service);
}

int messageBox(void* owner, std::string_view text, std::string_view caption, unsigned style)
{
    if (MessageBoxService* service = g_boxes.load())
        return service->show({owner, std::string(text), std::string(caption), style});
    std::string line = "[";
    line.append(caption).append("] ").append(text);
    outputDebugString(line);
    return nextScriptedAnswer().value_or(defaultAnswer(style));
}

int RecordingMessageBoxService::show(const MessageBoxRequest& request)
{
    std::lock_guard lock(m_lock);
    m_shown.push_back(request);
    if (m_answers.empty())
        return defaultAnswer(request.style);
    const int answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void RecordingMessageBoxService::script(int answer)
{
    std::lock_guard lock(m_lock);
    m_answers.push_back(answer);
}

std::vector<MessageBoxRequest> RecordingMessageBoxService::shown() const
{
    std::lock_guard lock(m_lock);
    return m_shown;
}

void RecordingMessageBoxService::clear()
{
    std::lock_guard lock(m_lock);
    m_shown.clear();
    m_answers.clear();
}

// m_recorder is declared before m_previous, so it is constructed before its address is installed.
// Nested recorders restore the right service only when destroyed in reverse order.
ScopedMessageBoxRecorder::ScopedMessageBoxRecorder() : m_previous(setMessageBoxService(&m_recorder)) {}

ScopedMessageBoxRecorder::~ScopedMessageBoxRecorder() { setMessageBoxService(m_previous); }

void programmingError(std::string_view caption, std::string_view text) noexcept
{
    try {
        messageBox(nullptr, text, caption, MB_OK);
#ifndef NDEBUG
        // SIGTRAP is raised only under a tracer, because an untraced process would by default be
        // ended by it.
        if (debuggerAttached())
            std::raise(SIGTRAP);
#else
        (void)debuggerAttached;
#endif
    } catch (...) {
    }
}

} // namespace ql
