/*
 * Tag list dialog over the movie's comments. ShowDialog takes the comment object and the player,
 * runs a first search and shows its result. Each Find runs FindComment on the typed text and, if
 * asked, intersects the result with the list on screen by MergeAnd. It pushes the result onto
 * m_history and redraws through ShowResult; Undo pops back to the previous list. Each row keeps
 * its frame in its item data, so a click or Enter moves the player while the dialog stays open.
 * resizeEvent lays the controls out by hand, and paintEvent draws two etched separators relative
 * to them.
 */
#include "movieplaycontrol/player/frmtaglist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/dialog_twips.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "movieplaycontrol/player/systempicture.h"
#include "platform/com/bstr.h"
#include "platform/forms/application.h"
#include "platform/forms/metrics.h"
#include "platform/forms/picture.h"
#include "platform/forms/textfit.h"

namespace ql {

namespace {

// Converts a length in twips to pixels for the hand layout in resizeEvent.
int px(int twips)
{
    return forms::twipsToPixels(twips);
}

// Small icon id from the system picture object as a pixmap. The pixmap is empty on null input, on
// failure, or for a picture without the forms IPicture interface.
QPixmap smallIcon(_qlSystemPicture* pictures, int32_t id)
{
    ComPtr<IDispatch> picture;
    if (!pictures || FAILED(pictures->get_SmallIcon(id, picture.put())) || !picture)
        return {};
    ComPtr<forms::IPicture> typed;
    return SUCCEEDED(picture.as(&typed)) ? typed->pixmap() : QPixmap();
}

QPushButton* button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Only the size is set here; resizeEvent sets the position.
    b->resize(px(1200), px(375));
    return b;
}

} // namespace

frmTagList::frmTagList(QWidget* parent) : forms::ModalForm(parent)
{
    setObjectName(QStringLiteral("frmTagList"));
    setWindowTitle(QStringLiteral("タグの一覧"));
    // Has a maximize button and no fixed size, so the dialog can be resized and resizeEvent lays
    // everything out again.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(forms::guiFont());

    m_lblTagList = new QLabel(QStringLiteral("一覧(&L):"), this);
    m_lblTagList->setObjectName(QStringLiteral("lblTagList"));
    m_lblTagList->adjustSize();

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("lvwTagList"));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(2);
    m_list->setHeaderLabels({QStringLiteral("コマ番号"), QStringLiteral("タグ")});
    m_list->header()->resizeSection(0, px(1440));
    m_list->header()->resizeSection(1, px(4800));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_lblTagList->setBuddy(m_list);

    m_imgResult = new QLabel(this);
    m_imgResult->setObjectName(QStringLiteral("imgResult"));
    m_imgResult->resize(px(240), px(240));
    m_lblResult = new QLabel(this);
    m_lblResult->setObjectName(QStringLiteral("lblResult"));

    m_find = new QComboBox(this);
    m_find->setObjectName(QStringLiteral("cboFind"));
    m_find->setEditable(true);
    // Texts go into the history by AddFindHistory only.
    m_find->setInsertPolicy(QComboBox::NoInsert);
    m_cmdFind = button(this, "cmdFind", QStringLiteral("検索(&F)"));
    m_cmdFind->setDefault(true);
    // Stays disabled until the edit holds non-blank text; findTextChanged keeps it in step.
    m_cmdFind->setEnabled(false);
    m_refine = new QCheckBox(QStringLiteral("一覧から絞り込む(&R)"), this);
    m_refine->setObjectName(QStringLiteral("chkRefine"));
    m_refine->setChecked(true);
    m_refine->adjustSize();
    m_undo = button(this, "cmdUndo", QStringLiteral("取り消し(&U)"));
    m_undo->setEnabled(false);
    m_close = button(this, "cmdClose", QStringLiteral("閉じる"));
    m_close->setAutoDefault(false);
    m_undo->setAutoDefault(false);

    // The four small system icons of the result line.
    if (forms::canShowWindows()) {
        ComPtr<_qlSystemPicture> pictures;
        // When windows cannot be shown or the object is not created, the four pixmaps stay empty
        // and the result line shows no icon.
        if (SUCCEEDED(createSystemPictureObject(nullptr, _qlSystemPicture::iid, pictures.putVoid()))) {
            m_iconStop = smallIcon(pictures.get(), 32513);
            m_iconQuestion = smallIcon(pictures.get(), 32514);
            m_iconExclamation = smallIcon(pictures.get(), 32515);
            m_iconInformation = smallIcon(pictures.get(), 32516);
        }
    }

    connect(m_find, &QComboBox::editTextChanged, this, [this] { findTextChanged(); });
    connect(m_cmdFind, &QPushButton::clicked, this, [this] { find(); });
    connect(m_undo, &QPushButton::clicked, this, [this] { undo(); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { itemClicked(item); });
    // Lets eventFilter see key presses on the list before the list handles them.
    m_list->installEventFilter(this);

    forms::fitTextWidths(this);
    // Initial size; resizeEvent places the controls for it.
    resize(px(7515), px(5865));
}

frmTagList::~frmTagList() = default;

void frmTagList::ShowDialog(_qlComment* clsComment, qlPlayer* usrPlayer)
{
    m_comments = ComPtr<_qlComment>(clsComment);
    m_player = usrPlayer;
    // Each showing starts a new history; with no comment object the dialog is not shown at all.
    m_history.clear();
    if (!m_comments)
        return;
    ComPtr<_qlResult> all;
    const Bstr any;
    // Its result, null or not, becomes the first history entry, which undo never removes.
    m_comments->FindComment(any.get(), all.put());
    m_history.push_back(all);
    ShowResult(all.get());
    // The first list carries no message and cannot be narrowed.
    setResultLine({}, {});
    m_refine->setEnabled(false);
    showDialog(usrPlayer);
}

void frmTagList::setResultLine(const QPixmap& icon, const QString& text)
{
    m_imgResult->setPixmap(icon);
    m_lblResult->setText(text);
}

void frmTagList::ShowResult(_qlResult* list)
{
    // The rows are always rebuilt from scratch. A null result clears the rows and the result line
    // but leaves the undo and refine states as they were.
    m_list->clear();
    if (!list) {
        setResultLine({}, {});
        return;
    }
    // Rewinds the result, then reads frames until GetNext fails or gives a negative frame.
    list->Reset();
    for (;;) {
        int32_t frame = -1;
        if (FAILED(list->GetNext(&frame)) || frame < 0)
            break;
        Bstr text;
        m_comments->GetComment(frame, text.put());
        // A frame whose comment text is empty gets no row, and the count below counts rows only.
        if (text.utf8().empty())
            continue;
        auto* item = new QTreeWidgetItem(m_list, {QString::number(frame), QString::fromStdString(text.utf8())});
        // The frame is stored as "@" plus its number, e.g. "@120"; itemClicked drops the first
        // character to read it back.
        item->setData(0, Qt::UserRole, QStringLiteral("@%1").arg(frame));
    }
    const int count = m_list->topLevelItemCount();
    if (count > 0)
        setResultLine(m_iconInformation, QStringLiteral("条件に一致するタグが %1 件見つかりました。").arg(count));
    else
        setResultLine(m_iconExclamation, QStringLiteral("条件に一致するタグは見つかりませんでした。"));
    // Undo needs an earlier list to return to; narrowing needs an earlier search and at least one
    // row to narrow.
    m_undo->setEnabled(m_history.size() > 1);
    m_refine->setEnabled(m_history.size() > 1 && count > 0);
}

void frmTagList::AddFindHistory(const QString& text)
{
    if (text.isEmpty())
        return;
    m_find->insertItem(0, text);
    // Newest text first. After the insert at 0, later copies are removed from the bottom up, so a
    // removal never shifts an index still to be checked; e.g. [b, a, c] plus a gives [a, b, a, c],
    // then [a, b, c].
    for (int i = m_find->count() - 1; i >= 1; --i)
        if (m_find->itemText(i) == text)
            m_find->removeItem(i);
}

void frmTagList::find()
{
    const forms::WaitCursor wait;
    // Lets the wait cursor appear before the search blocks.
    forms::doEvents();
    const QString text = m_find->currentText().trimmed();
    ComPtr<_qlResult> list;
    if (FAILED(m_comments->FindComment(Bstr(text.toStdString()).get(), list.put())))
        list.reset();
    // Narrowing needs the box checked and enabled and a non-null list on screen; the intersection
    // then replaces the new result.
    if (list && m_refine->isChecked() && m_refine->isEnabled() && !m_history.empty() && m_history.back()) {
        ComPtr<_qlResult> narrowed;
        list->MergeAnd(m_history.back().get(), narrowed.put());
        list = narrowed;
    }
    m_history.push_back(list);
    ShowResult(list.get());
    AddFindHistory(text);
    // Clearing the edit fires editTextChanged, which disables Find again until new text is typed.
    m_find->setCurrentIndex(-1);
    m_find->setEditText({});
}

void frmTagList::undo()
{
    // The first list is never popped.
    if (m_history.size() < 2)
        return;
    m_history.pop_back();
    ShowResult(m_history.back().get());
}

void frmTagList::itemClicked(QTreeWidgetItem* item)
{
    if (!item || !m_player)
        return;
    bool ok = false;
    // E.g. "@120" gives 120; data that does not parse leaves the player where it is.
    const int frame = item->data(0, Qt::UserRole).toString().mid(1).toInt(&ok);
    if (ok)
        m_player->setFrameNumber(frame);
}

bool frmTagList::eventFilter(QObject* watched, QEvent* event)
{
    // Enter on an item goes to its frame as a click does; it would close the dialog otherwise
    // (its default button).
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_list->currentItem()) {
            itemClicked(m_list->currentItem());
            return true;
        }
    }
    return forms::ModalForm::eventFilter(watched, event);
}

void frmTagList::findTextChanged()
{
    m_cmdFind->setEnabled(!m_find->currentText().trimmed().isEmpty());
}

void frmTagList::resizeEvent(QResizeEvent* event)
{
    // Lays out upward from the bottom-right corner with 120-twip margins: Close, Undo above it,
    // the refine box on Undo's row, Find above Undo, the find combo from the left edge to Find,
    // then the result icon. The list fills the rest below its caption.
    forms::ModalForm::resizeEvent(event);
    const int w = width();
    const int h = height();
    m_close->move(w - px(120) - m_close->width(), h - px(120) - m_close->height());
    m_undo->move(w - px(120) - m_undo->width(), m_close->y() - px(240) - m_undo->height());
    m_refine->move(px(120), m_undo->y());
    m_cmdFind->move(m_undo->x(), m_undo->y() - px(120) - m_cmdFind->height());
    m_find->setGeometry(px(120), m_cmdFind->y(), std::max(0, m_cmdFind->x() - px(240)), m_find->sizeHint().height());
    m_imgResult->move(px(120), m_find->y() - px(240) - m_imgResult->height());
    const int resultLeft = m_imgResult->x() + m_imgResult->width() + px(60);
    const int resultHeight = m_lblResult->sizeHint().height();
    // The result text is aligned to the icon's bottom edge and runs to the right margin.
    m_lblResult->setGeometry(resultLeft, m_imgResult->y() + m_imgResult->height() - resultHeight,
                             std::max(0, w - px(120) - resultLeft), resultHeight);
    m_lblTagList->move(px(120), px(120));
    const int listTop = m_lblTagList->y() + m_lblTagList->height() + px(60);
    // max(0, ...) keeps widths and heights from going negative when the window is very small.
    m_list->setGeometry(px(120), listTop, std::max(0, w - px(240)), std::max(0, m_imgResult->y() - px(60) - listTop));
    // Repaints so the separators follow the moved controls.
    update();
}

void frmTagList::showEvent(QShowEvent* event)
{
    forms::ModalForm::showEvent(event);
    // Placed once as it comes up; a window brought back from the task bar stays where it was.
    if (!event->spontaneous())
        centreOnScreen(*this);
}

void frmTagList::paintEvent(QPaintEvent* event)
{
    forms::ModalForm::paintEvent(event);
    QPainter painter(this);
    const int left = px(120);
    const int length = width() - px(240);
    // Etched separators: shadow two pixels and light one pixel above each base line.
    for (const int base : {m_find->y() - px(120), m_close->y() - px(120)}) {
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(left, base - 2, left + length - 1, base - 2);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(left, base - 1, left + length - 1, base - 1);
    }
}

} // namespace ql
