#pragma once
// qlTextBoxEx: restricts what can be typed into a text box (a QLineEdit here). Once a box is
// assigned to TextBox, getting the focus selects its whole text and every typed character goes
// through filterTextBoxKey for the current RestrictionMode; a refused key is swallowed.
//
// The box is handed over as an automation object that answers ILineEditHost (newLineEditObject
// makes one for a QLineEdit). Events arrive on the GUI thread; the object is used from that
// thread only. The QLineEdit may go first: the filter then simply has nothing to serve.
// A creatable automation class (ProgID below) with the dual interface _qlTextBoxEx.
#include <cstdint>
#include <string_view>

#include "apputilities/export.h"
#include "platform/com/dispatch.h"

class QLineEdit;

namespace ql {

enum RESTRICTION_MODE : int32_t {
    rmNoRestriction = 0,
    rmUnsignedInteger = 1,
    rmUnsignedReal = 2,
    rmSignedInteger = 3,
    rmSignedReal = 4,
    rmFileName = 5,
};

// The key filter: keyAscii when the character code passes, 0 when it is refused. text is the
// box's whole text and selectionStart the caret (or selection start). Backspace (8) always
// passes; '-' only at the start in the signed modes; one '.' in the real modes and rmFileName;
// other keys in the numeric modes only when the character alone is a number (an ASCII digit);
// rmFileName refuses \ / : ; , * < > |; a mode not listed restricts nothing.
QLAPP_API int32_t filterTextBoxKey(int32_t mode, int32_t keyAscii, std::u16string_view text, int32_t selectionStart);

// What a text-box object answers so that qlTextBoxEx can reach its widget.
struct ILineEditHost : IDispatch {
    static constexpr IID iid{0xa412a066, 0x92e6, 0x4b53, {0x9c, 0xb2, 0x25, 0xc9, 0x64, 0x82, 0xcb, 0xfd}};
    QLAPP_API static const DispTable& dispatchTable();
    // The widget, or null once it is gone.
    virtual QLineEdit* lineEdit() = 0;

protected:
    ~ILineEditHost() = default;
};

// A text-box object for edit, which the caller keeps owning (a weak reference is held).
QLAPP_API ComPtr<ILineEditHost> newLineEditObject(QLineEdit* edit);

struct _qlTextBoxEx : IDispatch {
    static constexpr IID iid{0x87c6ffe5, 0x4729, 0x4608, {0x96, 0xde, 0xd2, 0xd1, 0xf4, 0x37, 0xf1, 0x01}};
    QLAPP_API static const DispTable& dispatchTable();

    virtual HRESULT get_TextBox(IDispatch** out) = 0;
    // null drops the box; DISP_E_TYPEMISMATCH for an object that is not a text box.
    virtual HRESULT putref_TextBox(IDispatch* value) = 0;
    virtual HRESULT get_RestrictionMode(int32_t* out) = 0;
    virtual HRESULT put_RestrictionMode(int32_t value) = 0;

protected:
    ~_qlTextBoxEx() = default;
};

constexpr CLSID CLSID_qlTextBoxEx{0x92f660c8, 0x1bb4, 0x49c0, {0x93, 0x6b, 0xe4, 0x34, 0x58, 0x71, 0xd1, 0x17}};
constexpr const char* kQlTextBoxExProgId = "QL_AppUtilities.qlTextBoxEx";

QLAPP_API ComPtr<_qlTextBoxEx> newTextBoxEx();

} // namespace ql
