#pragma once
// The viewer's two small modal windows: the view settings (how many panes stand side by side) and
// the version box with the link to the maker's web page.
#include <QDialog>

#include <string>

#include "platform/forms/modalform.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace ql::viewer {

// "Version <major>.<minor>", each number in plain decimal.
std::string versionText(int major, int minor);
// The program's own version (the CMake project's).
std::string programVersionText();

class frmVideoViewSettingDialog : public forms::ModalForm {
    Q_OBJECT
    Q_PROPERTY(int MaximumCols READ MaximumCols WRITE setMaximumCols)

public:
    static constexpr int kMinimumCols = 1;
    static constexpr int kMaximumCols = 8;

    explicit frmVideoViewSettingDialog(QWidget* parent = nullptr);

    // The box's text as an integer (0 when it holds none; clamped to the 32-bit range).
    int MaximumCols() const;
    void setMaximumCols(int columns);
    // Modal; true when closed with OK.
    Q_INVOKABLE bool ShowDialog() { return showDialog(); }

    QLineEdit* txtMaximumCols() const { return m_text; }
    QPushButton* cmdOK() const { return m_ok; }
    QPushButton* cmdClose() const { return m_close; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The up-down control: one step within 1..8 from the box's number.
    void step(int delta);
    void accept() override;

    QLineEdit* m_text = nullptr;
    QToolButton* m_up = nullptr;
    QToolButton* m_down = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_close = nullptr;
};

class frmAbout : public QDialog {
    Q_OBJECT

public:
    // webPage: the address the link shows and opens; a link that is no http or https address is
    // shown disabled and opens nothing.
    explicit frmAbout(const std::string& webPage, QWidget* parent = nullptr);

    QLabel* lblVersion() const { return m_version; }
    QLabel* lblNavigate() const { return m_navigate; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeLabels();

    std::string m_webPage;
    QLabel* m_version = nullptr;
    QLabel* m_navigate = nullptr;
};

} // namespace ql::viewer
