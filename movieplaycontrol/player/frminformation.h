#pragma once
// frmInformation: the main facts of the open movie (path, kind, frames, frame rate, playing
// time, start time code). It only displays; closing it changes nothing.
#include <cstdint>

#include <QString>

#include "movieplaycontrol/model/export.h"
#include "platform/forms/modalform.h"

class QLineEdit;

namespace ql {

struct _qlMovie;

class QLMPC_API frmInformation : public forms::ModalForm {
    Q_OBJECT

public:
    explicit frmInformation(QWidget* parent = nullptr);

    // Fills the fields from the movie, then shows the dialog modally over owner.
    Q_INVOKABLE void ShowDialog(QWidget* owner, ql::_qlMovie* movie);
    // The filling alone.
    void fill(_qlMovie* movie);

    // Whole days, hours, minutes and seconds with their units, leaving out zeros ("1 時間 2 分
    // 5 秒"), of the length rounded to milliseconds; below one second the seconds rounded to
    // three decimals ("0.25 秒").
    static QString FormatDuration(double seconds);
    // The rate rounded to three decimals with " コマ/秒" ("29.97 コマ/秒").
    static QString formatFrameRate(double picturesPerSecond);
    // The kind of movie (qlMovieType 0..4); "" for unknown.
    static QString formatFileKind(int32_t movieType);

private:
    QLineEdit* m_fileName = nullptr;
    QLineEdit* m_fileFormat = nullptr;
    QLineEdit* m_frameCount = nullptr;
    QLineEdit* m_frameRate = nullptr;
    QLineEdit* m_duration = nullptr;
    QLineEdit* m_timeCode = nullptr;
};

} // namespace ql
