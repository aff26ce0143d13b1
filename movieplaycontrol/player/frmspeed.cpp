/*
 * Speed coefficient dialog: a combo box holding the seven kEntries labels, whose index maps
 * straight to a coefficient. The player calls setSpeed before ShowDialog. OK confirms and Cancel
 * rejects. Speed then reads the coefficient of the selected index.
 */
#include "movieplaycontrol/player/frmspeed.h"

#include <iterator>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "movieplaycontrol/player/dialog_twips.h"
#include "movieplaycontrol/player/qlplayer.h"
#include "platform/forms/metrics.h"
#include "platform/forms/textfit.h"

namespace ql {

namespace {

struct Entry {
    const char* text;
    double coefficient;
};
// Array order is the combo box order, so an index read from the box picks its coefficient here.
constexpr Entry kEntries[] = {
    {"x 1000", 1000}, {"x 100", 100}, {"x 10", 10}, {"x 1", 1}, {"x 1/10", 0.1}, {"x 1/100", 0.01}, {"x 1/1000", 0.001},
};
// Index of the "x 1" entry, selected at start and whenever setSpeed finds no match.
constexpr int kNormalEntry = 3;

} // namespace

frmSpeed::frmSpeed(QWidget* parent) : forms::ModalForm(parent)
{
    makeFixedDialog(*this, "frmSpeed", QStringLiteral("速度係数"), 4815, 930);
    QLabel* caption = twipsLabel(this, "lblSpeed", QStringLiteral("速度係数(&S):"), 120, 180);

    m_speed = new QComboBox(this);
    m_speed->setObjectName(QStringLiteral("cboSpeed"));
    m_speed->setGeometry(twipsRect(1440, 120, 1920, 315));
    for (const Entry& e : kEntries)
        m_speed->addItem(QString::fromLatin1(e.text));
    m_speed->setCurrentIndex(kNormalEntry);
    caption->setBuddy(m_speed);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setGeometry(twipsRect(3480, 120, 1200, 315));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &ModalForm::confirm);

    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel->setObjectName(QStringLiteral("cmdCancel"));
    cancel->setGeometry(twipsRect(3480, 480, 1200, 315));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    forms::fitTextWidths(this);
}

double frmSpeed::Speed() const
{
    const int index = m_speed->currentIndex();
    // currentIndex is -1 when nothing is selected; that and any out-of-range index give 1.0.
    return index >= 0 && index < int(std::size(kEntries)) ? kEntries[index].coefficient : 1.0;
}

void frmSpeed::setSpeed(double coefficient)
{
    int index = kNormalEntry;
    for (int i = 0; i < int(std::size(kEntries)); ++i)
        if (kEntries[i].coefficient == coefficient)
            index = i;
    m_speed->setCurrentIndex(index);
}

bool frmSpeed::ShowDialog(qlPlayer* player)
{
    return showDialog(player);
}

} // namespace ql
