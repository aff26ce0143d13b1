#pragma once
// cDialog binds an object to a dialog window and turns the window's events into virtual calls,
// as the library's two dialogs (rename, crop-export progress) expect. Controls are found by their
// object names, which are their resource ids ("1001", "1" for OK, "2" for Cancel), so tests and
// scripts find them too. All calls run on the thread of the QApplication.
#include <QPointer>

#include <cstdint>
#include <memory>

#include "avitools/export.h"
#include "platform/base/hresult.h"

class QDialog;
class QWidget;

namespace ql::avitools {

class QLAVITOOLS_API cDialog {
public:
    cDialog();
    virtual ~cDialog();
    cDialog(const cDialog&) = delete;
    cDialog& operator=(const cDialog&) = delete;

    // A modeless dialog owned by this object, shown at once. E_FAIL without a QApplication.
    virtual HRESULT Create(uintptr_t owner);
    // Runs the dialog modally; result gets what EndDialog was given. E_POINTER without result;
    // E_FAIL (result -1) when the dialog could not be created (no QApplication).
    virtual HRESULT DoModal(uintptr_t owner, int* result);
    // E_FAIL when the control does not exist.
    virtual HRESULT IsItemEnabled(int id, bool* enabled);
    virtual HRESULT EnableItem(int id, bool enable);

    virtual bool OnInitDialog() { return true; }
    // The close box; the window stays unless this ends it.
    virtual void OnClose() {}
    virtual void OnDestroy() { m_window = nullptr; }
    // A button was pressed (its id), or Esc (IDCANCEL).
    virtual void OnCommand(int) {}
    virtual void OnTimer(int) {}

    QDialog* window() const { return m_window; }
    // The control of the id, or nullptr.
    QWidget* Item(int id) const;
    // Ends a modal run with the result, or closes a modeless dialog.
    void EndDialog(int result);
    // The window's native id, as an owner of message boxes.
    uintptr_t OwnerId() const;
    // OnTimer(id) every ms milliseconds until KillTimer(id) or the window goes.
    void SetTimer(int id, int ms);
    void KillTimer(int id);

protected:
    // Puts the dialog's controls into the new window and gives it its caption.
    virtual void BuildWindow(QDialog& window) = 0;

private:
    class Window;
    std::unique_ptr<QDialog> makeWindow(QWidget* parent);

    QPointer<QDialog> m_window;
    std::unique_ptr<QDialog> m_modeless;
};

// Asks for a movie's new name (the folder and extension stay). Ends with IDOK and the new full
// path in the caller's buffer of 260 bytes, or with IDCANCEL.
class QLAVITOOLS_API cRenameDialog : public cDialog {
public:
    cRenameDialog(const char* moviePath, char* newPath) : m_moviePath(moviePath), m_newPath(newPath) {}

    bool OnInitDialog() override;
    void OnClose() override;
    void OnCommand(int id) override;
    // Checks the name: 301 empty, 300 not allowed in a file name or too long for the buffer,
    // IDCANCEL for the unchanged name, 201 for an existing file (No keeps the dialog open).
    void Validate();

    static constexpr int kEditId = 1001;
    static constexpr int kPathBytes = 260;

protected:
    void BuildWindow(QDialog& window) override;

private:
    const char* m_moviePath;
    char* m_newPath;
};

} // namespace ql::avitools
