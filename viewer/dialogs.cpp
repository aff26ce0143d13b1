/*
 * Builds two fixed-size dialogs in code, with positions given in twips and converted to pixels.
 * The view-settings dialog holds a number box with up and down buttons that step within
 * kMinimumCols..kMaximumCols. Its OK button leaves the dialog only when the box parses as a
 * number. The about box shows the version and a link label at its right edge, and an event filter
 * opens the address when an enabled link is clicked.
 */
#include "viewer/dialogs.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/forms/metrics.h"
#include "platform/forms/numericedit.h"
#include "platform/forms/textfit.h"
#include "platform/forms/urlopener.h"
#include "platform/text/numbers.h"

namespace ql::viewer {

namespace {

using forms::twipsToPixels;

QRect twipsRect(int left, int top, int width, int height)
{
    return {twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height)};
}

// These sizes are in pixels, not twips.
constexpr int kAboutWidth = 334;
constexpr int kAboutHeight = 250;
constexpr int kAboutMargin = 8;
constexpr int kVersionTop = 180;

} // namespace

// For example, 1 and 2 give "Version 1.2".
std::string versionText(int major, int minor)
{
    return "Version " + formatInt(major) + "." + formatInt(minor);
}

std::string programVersionText()
{
    return versionText(QL_VERSION_MAJOR, QL_VERSION_MINOR);
}

frmVideoViewSettingDialog::frmVideoViewSettingDialog(QWidget* parent) : ModalForm(parent)
{
    setObjectName(QStringLiteral("frmVideoViewSettingDialog"));
    setWindowTitle(QString::fromUtf8("映像表示設定"));
    // The flag set has no close-button hint, so the title bar shows no close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setFixedSize(twipsToPixels(3855), twipsToPixels(1575));
    setFont(forms::guiFont());

    // "&M" underlines M; with setBuddy, Alt+M puts the focus in the box.
    auto* label = new QLabel(QString::fromUtf8("最大列数(&M):"), this);
    label->setObjectName(QStringLiteral("lblMaximumCols"));
    label->move(twipsToPixels(120), twipsToPixels(285));
    label->adjustSize();

    m_text = new QLineEdit(QStringLiteral("4"), this);
    m_text->setObjectName(QStringLiteral("txtMaximumCols"));
    m_text->setAlignment(Qt::AlignRight);
    m_text->setGeometry(twipsRect(1440, 240, 960, 270));
    label->setBuddy(m_text);
    forms::NumericEditOptions options;
    options.allowBackspace = false;
    // Enter selects the whole text of the box.
    options.onEnter = [this] {
        m_text->selectAll();
        return true;
    };
    forms::NumericEdit::attach(m_text, options);

    // A plain widget that holds two stacked buttons; the lower one takes the rest of an odd
    // height, so 19 pixels split into 9 and 10.
    auto* updown = new QWidget(this);
    updown->setObjectName(QStringLiteral("updMaximumCols"));
    updown->setGeometry(twipsRect(2400, 240, 255, 270));
    m_up = new QToolButton(updown);
    m_up->setObjectName(QStringLiteral("updMaximumColsUp"));
    m_up->setArrowType(Qt::UpArrow);
    m_up->setGeometry(0, 0, updown->width(), updown->height() / 2);
    m_down = new QToolButton(updown);
    m_down->setObjectName(QStringLiteral("updMaximumColsDown"));
    m_down->setArrowType(Qt::DownArrow);
    m_down->setGeometry(0, updown->height() / 2, updown->width(), updown->height() - updown->height() / 2);
    for (QToolButton* button : {m_up, m_down}) {
        // The buttons take no focus, so typing stays in the box, and auto-repeat keeps stepping
        // while a button is held.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setObjectName(QStringLiteral("cmdOK"));
    m_ok->setGeometry(twipsRect(1200, 1080, 1200, 375));
    m_ok->setDefault(true);
    // This goes to the class's own accept, which checks the box first.
    connect(m_ok, &QPushButton::clicked, this, &frmVideoViewSettingDialog::accept);
    m_close = new QPushButton(QString::fromUtf8("閉じる(&C)"), this);
    m_close->setObjectName(QStringLiteral("cmdClose"));
    m_close->setGeometry(twipsRect(2520, 1080, 1200, 375));
    forms::NumericEdit::setSkipsValidation(m_close);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    forms::fitTextWidths(this);
}

int frmVideoViewSettingDialog::MaximumCols() const
{
    // A number too large for 32 bits reads as the largest one; the grid clamps it to 8 anyway.
    const auto n = parseInt64(m_text->text().toStdString());
    // A box with no number reads as 0, by the header's contract.
    return int(std::clamp<int64_t>(n.value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void frmVideoViewSettingDialog::setMaximumCols(int columns)
{
    m_text->setText(QString::fromStdString(formatInt(columns)));
}

void frmVideoViewSettingDialog::step(int delta)
{
    // For example, "9" plus 1 gives 8, and an empty box (0) plus 1 gives 1.
    setMaximumCols(std::clamp(MaximumCols() + delta, kMinimumCols, kMaximumCols));
}

void frmVideoViewSettingDialog::showEvent(QShowEvent* event)
{
    ModalForm::showEvent(event);
    // In the middle of the screen, not over the main window.
    if (const QScreen* screen = this->screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void frmVideoViewSettingDialog::accept()
{
    // OK with a box that holds no number keeps the dialog open on the box.
    if (!parseInt64(m_text->text().toStdString()).parsed) {
        m_text->setFocus();
        m_text->selectAll();
        return;
    }
    confirm();
}

frmAbout::frmAbout(const std::string& webPage, QWidget* parent) : QDialog(parent), m_webPage(webPage)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QString::fromUtf8("バージョン情報"));
    // Unlike the settings dialog, this one keeps its close button.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setFont(forms::guiFont(9));
    // Without autofill, the white Window colour of the palette would not be painted.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setFixedSize(kAboutWidth, kAboutHeight);

    m_version = new QLabel(QString::fromStdString(programVersionText()), this);
    m_version->setObjectName(QStringLiteral("lblVersion"));
    m_navigate = new QLabel(QString::fromStdString(webPage), this);
    m_navigate->setObjectName(QStringLiteral("lblNavigate"));
    QFont underlined = m_navigate->font();
    underlined.setUnderline(true);
    m_navigate->setFont(underlined);
    QPalette link = m_navigate->palette();
    link.setColor(QPalette::WindowText, forms::oleColour(forms::kHighlight));
    m_navigate->setPalette(link);
    // A non-web address gets a disabled label and the default cursor.
    const bool web = forms::isWebAddress(webPage);
    m_navigate->setEnabled(web);
    if (web)
        m_navigate->setCursor(Qt::PointingHandCursor);
    // Clicks on the label reach this dialog through eventFilter.
    m_navigate->installEventFilter(this);
    placeLabels();
}

void frmAbout::placeLabels()
{
    m_version->adjustSize();
    m_navigate->adjustSize();
    // Both labels end kAboutMargin pixels from the right edge; the version sits at kVersionTop and
    // the link at the bottom margin.
    m_version->move(width() - kAboutMargin - m_version->width(), kVersionTop);
    m_navigate->move(width() - kAboutMargin - m_navigate->width(), height() - kAboutMargin - m_navigate->height());
}

void frmAbout::showEvent(QShowEvent* event)
{
    // Measured again on show, so the positions follow any text or font set after construction.
    placeLabels();
    QDialog::showEvent(event);
}

bool frmAbout::eventFilter(QObject* watched, QEvent* event)
{
    // Only a release on an enabled link opens the page, and that event is consumed; every other
    // event goes on to QDialog.
    if (watched == m_navigate && event->type() == QEvent::MouseButtonRelease && m_navigate->isEnabled()) {
        forms::openWebAddress(m_webPage);
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace ql::viewer
