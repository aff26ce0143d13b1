// qlTextBoxEx: an event filter on a QLineEdit around the plain key filter.
#include "apputilities/qltextboxex.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "apputilities/class_objects.h"
#include "platform/com/object.h"
#include "platform/com/basic.h"
#include "platform/text/encoding.h"

namespace ql {

namespace {

constexpr int32_t kBackspace = 8;
constexpr int32_t kEnter = 13;

bool numericKey(int32_t key)
{
    return basic::isNumeric(utf16ToUtf8(std::u16string(1, char16_t(key))));
}

bool forbiddenInFileName(int32_t key)
{
    return key < 128 && std::u16string_view(u"\\/:;,*<>|").find(char16_t(key)) != std::u16string_view::npos;
}

// Events come only while the box lives; the box may be destroyed first, and then sends its
// last events from its destructor, when it is no longer a QLineEdit: those are only compared.
class KeyFilter final : public QObject {
public:
    // m_watched keeps the box as a plain QObject so that the comparison in eventFilter still holds
    // while the box is being destroyed; m_mode points at the owner's mode, so a new
    // RestrictionMode applies from the next key on.
    KeyFilter(QLineEdit* edit, const int32_t* mode) : m_watched(edit), m_edit(edit), m_mode(mode)
    {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning false passes every other event, and every event of any other object, on
        // unchanged.
        if (watched != m_watched || (event->type() != QEvent::FocusIn && event->type() != QEvent::KeyPress))
            return false;
        if (event->type() == QEvent::FocusIn) {
            // After the event: a focusing mouse press would otherwise place the caret over it.
            QPointer<QLineEdit> edit(m_edit);
            // The box is the context object of the timer call and the QPointer is checked again,
            // so a box destroyed before the next event-loop turn selects nothing.
            QTimer::singleShot(0, m_edit, [edit] {
                if (edit)
                    edit->selectAll();
            });
            return false;
        }
        const QString typed = static_cast<QKeyEvent*>(event)->text();
        if (typed.isEmpty())
            return false; // arrows, Delete and the like are no characters
        // Only the first UTF-16 code unit of the event's text is checked.
        const int32_t key = typed.at(0).unicode();
        // Enter selects the whole text first, so the start used below becomes the selection start,
        // 0.
        if (key == kEnter)
            m_edit->selectAll();
        // A selection is replaced by what is typed, so its start counts; e.g. '-' with "12" fully
        // selected has start 0 and passes in the signed modes.
        const int32_t start = m_edit->hasSelectedText() ? m_edit->selectionStart() : m_edit->cursorPosition();
        // The text checked is the whole current text, selected part included. A result of 0 means
        // the key is refused, and returning true swallows the event so the box never sees the
        // character.
        return filterTextBoxKey(*m_mode, key, m_edit->text().toStdU16String(), start) == 0;
    }

private:
    QObject* m_watched;
    QLineEdit* m_edit;
    const int32_t* m_mode;
};

class LineEditObject final : public ComObject<DispatchOf<ILineEditHost>> {
public:
    explicit LineEditObject(QLineEdit* edit) : m_edit(edit) {}
    // Null once the widget is destroyed, because the QPointer clears itself.
    QLineEdit* lineEdit() override { return m_edit.data(); }

private:
    QPointer<QLineEdit> m_edit;
};

class TextBoxExObject final : public ComObject<DispatchOf<_qlTextBoxEx>> {
public:
    ~TextBoxExObject() override = default;

    HRESULT get_TextBox(IDispatch** out) override
    {
        if (!out)
            return E_POINTER;
        *out = ComPtr<IDispatch>(m_box).detach();
        return S_OK;
    }
    HRESULT putref_TextBox(IDispatch* value) override
    {
        ComPtr<ILineEditHost> host;
        // A null value skips the query and only drops the current box. On a mismatch nothing has
        // been changed yet, so the old box keeps its filter.
        if (value && FAILED(value->QueryInterface(ILineEditHost::iid, host.putVoid())))
            return DISP_E_TYPEMISMATCH;
        // The old filter goes before the new one is made, so at most one box is filtered at a
        // time.
        m_filter.reset();
        m_box = ComPtr<IDispatch>(value);
        // A host whose widget is already gone is kept as TextBox but gets no filter.
        if (host && host->lineEdit())
            m_filter = std::make_unique<KeyFilter>(host->lineEdit(), &m_mode);
        return S_OK;
    }
    HRESULT get_RestrictionMode(int32_t* out) override
    {
        if (!out)
            return E_POINTER;
        *out = m_mode;
        return S_OK;
    }
    HRESULT put_RestrictionMode(int32_t value) override
    {
        // There is no range check; an unlisted value makes filterTextBoxKey restrict nothing.
        m_mode = value;
        return S_OK;
    }

private:
    int32_t m_mode = rmNoRestriction;
    ComPtr<IDispatch> m_box;
    // Declared after m_mode, so it is destroyed first and never reads m_mode once that is gone.
    std::unique_ptr<KeyFilter> m_filter; // removes itself from the box when it goes
};

_qlTextBoxEx* box(void* self)
{
    return static_cast<_qlTextBoxEx*>(self);
}

const char* const kTextBoxHelp = "拡張するテキストボックスを設定します。値の取得も可能です。";
const char* const kModeHelp = "入力制限モードを設定します。値の取得も可能です。";
const DispParam kTextBox[] = {{"TextBox", VT_DISPATCH}};
const DispParam kMode[] = {{"RestrictionMode", VT_I4}};

// Each property has a getter and a setter under one DISPID. TextBox is assigned as an object
// (DispSet), while RestrictionMode is assigned as a value (DispLet).
const DispMember kMembers[] = {
    {.name = "TextBox", .id = 0x68030001, .kind = DispGet, .result = VT_DISPATCH,
     .call = [](void* s, VARIANT*, VARIANT* r) { return box(s)->get_TextBox(&r->pdispVal); }, .help = kTextBoxHelp},
    {.name = "TextBox", .id = 0x68030001, .kind = DispSet, .params = kTextBox, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return box(s)->putref_TextBox(a[0].pdispVal); }, .help = kTextBoxHelp},
    {.name = "RestrictionMode", .id = 0x68030000, .kind = DispGet, .result = VT_I4,
     .call = [](void* s, VARIANT*, VARIANT* r) { return box(s)->get_RestrictionMode(&r->lVal); }, .help = kModeHelp},
    {.name = "RestrictionMode", .id = 0x68030000, .kind = DispLet, .params = kMode, .paramCount = 1,
     .call = [](void* s, VARIANT* a, VARIANT*) { return box(s)->put_RestrictionMode(a[0].lVal); }, .help = kModeHelp},
};

} // namespace

// Worked cases: rmSignedReal with text "1.5" refuses '.', because a point is already held.
// rmUnsignedReal refuses '-'. rmSignedInteger passes '-' only with selectionStart 0. Each accepted
// key is returned unchanged.
int32_t filterTextBoxKey(int32_t mode, int32_t key, std::u16string_view text, int32_t selectionStart)
{
    if (key == kBackspace)
        return key;
    const bool holdsPoint = text.find(u'.') != std::u16string_view::npos;
    const bool isMinus = key == '-';
    const bool isPoint = key == '.';
    bool passes = true;
    switch (mode) {
    case rmUnsignedInteger: passes = !isMinus && !isPoint && numericKey(key); break;
    case rmUnsignedReal: passes = isPoint ? !holdsPoint : !isMinus && numericKey(key); break;
    case rmSignedInteger: passes = isMinus ? selectionStart == 0 : !isPoint && numericKey(key); break;
    case rmSignedReal:
        passes = isMinus ? selectionStart == 0 : isPoint ? !holdsPoint : numericKey(key);
        break;
    // Apart from a second '.', everything passes here except the nine listed ASCII characters,
    // letters and non-ASCII codes included.
    case rmFileName: passes = isPoint ? !holdsPoint : !forbiddenInFileName(key); break;
    default: break;
    }
    return passes ? key : 0;
}

const DispTable& ILineEditHost::dispatchTable()
{
    // Empty table: the host interface is reached only through C++, and no member can be called by
    // name.
    static const DispTable table{nullptr, 0};
    return table;
}

const DispTable& _qlTextBoxEx::dispatchTable()
{
    static const DispTable table{kMembers, std::size(kMembers)};
    return table;
}

ComPtr<ILineEditHost> newLineEditObject(QLineEdit* edit)
{
    // The single reference from makeObject moves into the returned pointer, with no extra AddRef.
    return ComPtr<ILineEditHost>::adopt(makeObject<LineEditObject>(edit).detach());
}

ComPtr<_qlTextBoxEx> newTextBoxEx()
{
    return ComPtr<_qlTextBoxEx>::adopt(makeObject<TextBoxExObject>().detach());
}

namespace apputil {
HRESULT createTextBoxExObject(IUnknown* outer, REFIID iid, void** out)
{
    return createObject<TextBoxExObject>(outer, iid, out);
}
} // namespace apputil

} // namespace ql
