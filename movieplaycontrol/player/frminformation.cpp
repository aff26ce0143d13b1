/*
 * Shows a fixed dialog with a movie's file name, file kind, frame count, frame rate, duration and
 * start time code. The constructor lays out captions and read-only boxes in twips. ShowDialog
 * fills the boxes from the movie and from its internal MV file, then shows the dialog modally over
 * the owner. Rate, duration and time code come only from the MV file, so without one those boxes
 * keep the text they had.
 */
#include "movieplaycontrol/player/frminformation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "movieplaycontrol/model/interfaces.h"
#include "movieplaycontrol/player/dialog_twips.h"
#include "platform/com/basic.h"
#include "platform/com/bstr.h"
#include "platform/forms/textfit.h"
#include "platform/text/encoding.h"

namespace ql {

namespace {

QString roundedToThousandths(double value)
{
    // Rounds to three decimals before formatting, for example 29.97002997 becomes 29.97.
    return QString::fromStdString(basic::cstr(std::round(value * 1000) / 1000));
}

QLineEdit* valueBox(QWidget* parent, const char* name, QRect place, bool border)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(place);
    box->setReadOnly(true);
    box->setFrame(border);
    QPalette palette = box->palette();
    // The button-face background makes the read-only box look like part of the dialog; the border
    // is optional.
    palette.setColor(QPalette::Base, forms::oleColour(forms::kButtonFace));
    box->setPalette(palette);
    return box;
}

} // namespace

frmInformation::frmInformation(QWidget* parent) : forms::ModalForm(parent)
{
    makeFixedDialog(*this, "frmInformation", QStringLiteral("動画情報"), 4935, 3375);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("imgIcon"));
    icon->setGeometry(twipsRect(120, 120, 720, 720));
    icon->setScaledContents(true);
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogInfoView).pixmap(48, 48));

    m_fileName = valueBox(this, "txtFileName", twipsRect(960, 480, 3855, 300), true);
    m_fileName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    struct Row {
        const char* labelName;
        const char* caption;
        const char* boxName;
        QLineEdit** box;
    };
    const Row rows[] = {
        {"lblFileFormat", "ファイル形式:", "txtFileFormat", &m_fileFormat},
        {"lblFrameCount", "コマ数:", "txtFrameCount", &m_frameCount},
        {"lblFrameRate", "フレームレート:", "txtFrameRate", &m_frameRate},
        {"lblDuration", "再生時間:", "txtDuration", &m_duration},
        {"lblTimeCode", "開始タイムコード:", "txtTimeCode", &m_timeCode},
    };
    // Rows are 360 twips apart, at 1080, 1440, 1800, 2160 and 2520.
    int y = 1080;
    for (const Row& row : rows) {
        QLabel* caption = twipsLabel(this, row.labelName, QString::fromUtf8(row.caption), 120, y);
        // 180 twips are too low for the text's line; the box takes the height of its caption.
        *row.box = valueBox(this, row.boxName, twipsRect(1560, y, 3255, 180), false);
        (*row.box)->resize((*row.box)->width(), std::max((*row.box)->height(), caption->height()));
        y += 360;
    }

    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    close->setObjectName(QStringLiteral("cmdClose"));
    close->setGeometry(twipsRect(3720, 2880, 1140, 345));
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    forms::fitTextWidths(this);
}

QString frmInformation::FormatDuration(double seconds)
{
    // Values under one second, and NaN, which fails the comparison, are shown as rounded seconds,
    // for example 0.5 gives "0.5 秒".
    if (!(seconds >= 1))
        return roundedToThousandths(seconds) + QStringLiteral(" 秒");
    // The time base counts milliseconds: a length summed from frames of whole 100-ns units
    // (9.99999 s for ten seconds at 15 a second) is cut only after it is rounded to them.
    const double milliseconds = std::round(std::min(seconds, 9.0e15) * 1000);
    const auto whole = static_cast<int64_t>(milliseconds / 1000);
    // Example: 3725.4 s gives 0 days, 1 hour, 2 minutes and 5 seconds. Zero parts are skipped and
    // the trailing space is trimmed, giving "1 時間 2 分 5 秒".
    const int64_t parts[] = {whole / 86400, (whole / 3600) % 24, (whole / 60) % 60, whole % 60};
    const char* const units[] = {" 日 ", " 時間 ", " 分 ", " 秒 "};
    QString text;
    for (int i = 0; i < 4; ++i)
        if (parts[i] > 0)
            text += QString::number(parts[i]) + QString::fromUtf8(units[i]);
    return text.trimmed();
}

QString frmInformation::formatFrameRate(double picturesPerSecond)
{
    return roundedToThousandths(picturesPerSecond) + QStringLiteral(" コマ/秒");
}

QString frmInformation::formatFileKind(int32_t movieType)
{
    switch (static_cast<qlMovieType>(movieType)) {
    case qlMovieType::MV: return QStringLiteral("MV 形式");
    case qlMovieType::AVI: return QStringLiteral("AVI 形式");
    case qlMovieType::qlVideo: return QStringLiteral("qlVideo 形式");
    case qlMovieType::CM8: return QStringLiteral("CM8 形式");
    // Unknown, and any value outside the enumeration, gives empty text.
    case qlMovieType::Unknown: break;
    }
    return {};
}

void frmInformation::fill(_qlMovie* movie)
{
    // A null movie leaves every box as it was.
    if (!movie)
        return;
    Bstr fileName;
    movie->get_Filename(fileName.put());
    m_fileName->setText(QString::fromStdString(displayPath(fileName.utf8())));
    // The end of a long path stays in view.
    m_fileName->setCursorPosition(int(m_fileName->text().size()));

    qlMovieType type = qlMovieType::Unknown;
    movie->get_MovieType(&type);
    m_fileFormat->setText(formatFileKind(int32_t(type)));

    int32_t frames = 0;
    movie->get_FrameCount(&frames);
    m_frameCount->setText(QString::number(frames));

    ComPtr<_qlMVFile> timeBase;
    movie->get_InternalMVFile(timeBase.put());
    if (!timeBase)
        return;
    double rate = 0;
    timeBase->get_SampleRate(&rate);
    m_frameRate->setText(formatFrameRate(rate));
    double duration = 0;
    timeBase->get_Duration(&duration);
    m_duration->setText(FormatDuration(duration));
    ComPtr<_qlTimeCode> start;
    Bstr startText;
    if (SUCCEEDED(timeBase->get_StartTimeCode(start.put())) && start)
        start->get_TimeCodeString(startText.put());
    // Empty when the time base gives no start time code.
    m_timeCode->setText(QString::fromStdString(startText.utf8()));
}

void frmInformation::ShowDialog(QWidget* owner, _qlMovie* movie)
{
    // The boxes are filled before the modal show, which blocks.
    fill(movie);
    showDialog(owner);
}

} // namespace ql
