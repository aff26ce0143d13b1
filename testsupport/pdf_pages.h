#pragma once
// Pages of a PDF as Qt writes it: page objects are "/Type /Page" followed by a delimiter, which
// "/Type /Pages" is not. Header-only: only tests that link Qt include it.
#include <QByteArray>
#include <QFile>
#include <QString>

namespace qltest {

inline int pdfPageCount(const QByteArray& pdf)
{
    return static_cast<int>(pdf.count("/Type /Page\n") + pdf.count("/Type /Page/") + pdf.count("/Type /Page "));
}

// 0 for a missing or unreadable file.
inline int pdfPageCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return pdfPageCount(file.readAll());
}

} // namespace qltest
