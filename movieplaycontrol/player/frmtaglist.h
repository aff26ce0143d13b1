#pragma once
// frmTagList: every commented frame ("tag") of the movie, searched and narrowed by text, with a
// history of lists to step back through; a click on a line moves the player, the list stays open.
#include <vector>

#include "movieplaycontrol/model/export.h"
#include "platform/com/unknown.h"
#include "platform/forms/modalform.h"

#include <QPixmap>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace ql {

struct _qlComment;
struct _qlResult;
class qlPlayer;

class QLMPC_API frmTagList : public forms::ModalForm {
    Q_OBJECT

public:
    explicit frmTagList(QWidget* parent = nullptr);
    ~frmTagList() override;

    // Shows every commented frame modally over the player until the user closes the list.
    Q_INVOKABLE void ShowDialog(ql::_qlComment* clsComment, ql::qlPlayer* usrPlayer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ShowResult(_qlResult* list);
    void AddFindHistory(const QString& text);
    void find();
    void undo();
    void itemClicked(QTreeWidgetItem* item);
    void findTextChanged();
    void setResultLine(const QPixmap& icon, const QString& text);

    ComPtr<_qlComment> m_comments;
    qlPlayer* m_player = nullptr;
    std::vector<ComPtr<_qlResult>> m_history; // oldest first; the last is on screen

    QPixmap m_iconStop;
    QPixmap m_iconQuestion;
    QPixmap m_iconExclamation;
    QPixmap m_iconInformation;

    QLabel* m_lblTagList = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_imgResult = nullptr;
    QLabel* m_lblResult = nullptr;
    QComboBox* m_find = nullptr;
    QPushButton* m_cmdFind = nullptr;
    QCheckBox* m_refine = nullptr;
    QPushButton* m_undo = nullptr;
    QPushButton* m_close = nullptr;
};

} // namespace ql
