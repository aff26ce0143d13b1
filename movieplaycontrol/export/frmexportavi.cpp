/*
 * Builds and runs the AVI extraction dialog. The constructor lists the video formats the tools
 * offer and lays out the shared target controls; ShowDialog checks that the source opens, loads
 * the movie's facts into the track tree and runs the modal loop. OK (exportRange) builds a fresh
 * extractor with the chosen tracks, format and 29.97 option, runs it under frmProgress, then trims
 * the side files and confirms. After True, a forced rate makes ShowDialog append the sample-rate
 * chunk to the written AVI.
 */
#include "movieplaycontrol/export/frmexportavi.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "avitools/string_table.h"
#include "movieplaycontrol/export/avi_tools.h"
#include "movieplaycontrol/export/export_texts.h"
#include "movieplaycontrol/export/extractor.h"
#include "movieplaycontrol/export/frmprogress.h"
#include "platform/base/diagnostics.h"
#include "platform/kernel/files.h"

namespace ql::exportui {

namespace {

// Message number handed to the tools' error display when the source will not open for extraction.
constexpr int kUnsupportedSource = 308;

QLabel* label(const char* name, const char* text, QWidget* parent)
{
    auto* result = new QLabel(QString::fromUtf8(text), parent);
    result->setObjectName(QString::fromUtf8(name));
    return result;
}

void showError(QWidget* owner, const char* text)
{
    // Every error here carries the format-export caption and an error icon.
    messageBox(owner, text, kFormatExportCaption, MB_OK | MB_ICONERROR);
}

} // namespace

frmExportAVI::frmExportAVI(QWidget* parent)
    : ModalForm(parent),
      m_chkForceVideoRate(new QCheckBox(QStringLiteral("強制的に映像のフレームレートを 29.97fps に変更する(&V)"), this)),
      m_cboVideoCompression(new QComboBox(this)),
      m_controls(makeTargetControls(this))
{
    setWindowTitle(QString::fromUtf8(kFormatExportCaption));
    m_chkForceVideoRate->setObjectName(QStringLiteral("chkForceVideoRate"));
    m_cboVideoCompression->setObjectName(QStringLiteral("cboVideoCompression"));

    // The encoders a machine may lack are offered only when the tools have them.
    struct Entry {
        const char* text;
        ExtractorCompressor code;
        bool optional;
    };
    // Optional encoders come first; the three always offered come last, in a fixed order.
    static constexpr Entry kEntries[] = {
        {"Huffyuv", ExtractorCompressor::Huffyuv, true}, {"DV", ExtractorCompressor::DV, true},
        {"RGB(24bit)", ExtractorCompressor::Rgb24, false}, {"YUV(4:2:2)", ExtractorCompressor::Yuv422, false},
        {"モノクロ(8bit)", ExtractorCompressor::Mono8, false},
    };
    const AviTools& tools = aviTools();
    for (const Entry& entry : kEntries) {
        // An optional encoder is skipped when the tools report it unsupported; the others are
        // added without asking.
        if (entry.optional && tools.isSupportedVideoCompressor(int32_t(entry.code)) == 0)
            continue;
        m_cboVideoCompression->addItem(QString::fromUtf8(entry.text), int32_t(entry.code));
    }
    // count()-3 always lands on RGB(24bit), third from the end: with both optional encoders 5-3=2,
    // with one 4-3=1, with none 3-3=0.
    m_cboVideoCompression->setCurrentIndex(m_cboVideoCompression->count() - 3);

    QLabel* lblOptions = label("lblOptions", "オプション:", this);
    QLabel* lblVideoCompression = label("lblVideoCompression", "映像形式(&C):", this);
    QLabel* lblStream = label("lblStream", "出力するトラックを選択してください。", this);
    QLabel* lblFileName = label("lblFileName", "出力ファイル名(&F):", this);
    lblVideoCompression->setBuddy(m_cboVideoCompression);
    lblStream->setBuddy(m_controls.tvwStream);
    // The file label's mnemonic moves focus to the browse button, not the text field.
    lblFileName->setBuddy(m_controls.cmdBrowsFileName);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblStream);
    layout->addWidget(m_controls.tvwStream);
    layout->addWidget(lblVideoCompression);
    layout->addWidget(m_cboVideoCompression);
    layout->addWidget(separator(this));
    layout->addWidget(lblOptions);
    layout->addWidget(m_chkForceVideoRate);
    layout->addWidget(separator(this));
    layout->addWidget(lblFileName);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(m_controls.txtFileName, 1);
    fileRow->addWidget(m_controls.cmdBrowsFileName);
    layout->addLayout(fileRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_controls.cmdOK);
    buttons->addWidget(m_controls.cmdCancel);
    layout->addLayout(buttons);

    connect(m_controls.tracks, &TrackTree::checksChanged, this, &frmExportAVI::validate);
    connect(m_controls.cmdOK, &QPushButton::clicked, this, &frmExportAVI::exportRange);
    connect(m_controls.cmdCancel, &QPushButton::clicked, this, &frmExportAVI::reject);
    connect(m_controls.cmdBrowsFileName, &QPushButton::clicked, this, &frmExportAVI::browse);
}

bool frmExportAVI::ShowDialog(QWidget* frmOwner, qlPlayer& usrPlayer, const std::string& strFileName,
                              int32_t lngStartNumber, int32_t lngEndNumber)
{
    {
        qlAVIStreamExtractor probe;
        // The probe only checks that the source opens; it closes at the brace, and exportRange
        // opens its own extractor.
        if (!probe.OpenFile(strFileName))
            return false;
    }
    m_source = strFileName;
    m_first = lngStartNumber;
    m_last = lngEndNumber;
    m_facts = movieFacts(usrPlayer);
    // Audio appears only for a positive channel count.
    m_controls.tracks->build(m_facts.videoStreams, m_facts.audioChannels > 0);
    // Checked once before showing, against whatever m_output holds from an earlier run of this
    // dialog.
    validate();
    if (!showDialog(frmOwner))
        return false;
    // Read after the loop, the checkbox still holds the value used by the export that succeeded.
    if (m_chkForceVideoRate->isChecked() &&
        aviTools().appendKorvelChunkV1(m_output.c_str(), m_facts.sampleRate) == 0) {
        // The AVI is complete and stays; only its record of the real rate is missing.
        messageBox(frmOwner, "ファイルにフレームレート情報を書き込むことができませんでした。", kFormatExportCaption,
                   MB_OK | MB_ICONWARNING);
    }
    return true;
}

void frmExportAVI::showEvent(QShowEvent* event)
{
    ModalForm::showEvent(event);
    // Activation runs on every show here, not only the first.
    m_controls.tracks->activate();
}

void frmExportAVI::validate()
{
    m_controls.cmdOK->setEnabled(m_controls.tracks->canSave(QString::fromStdString(m_output)));
}

// Each output change goes through here, so the text field and the OK state follow it.
void frmExportAVI::setOutput(const std::string& output)
{
    m_output = output;
    showPath(m_controls.txtFileName, output);
    validate();
}

void frmExportAVI::browse()
{
    forms::FileDialogRequest request;
    request.initialPath = QString::fromStdString(m_output);
    request.filter = QStringLiteral("AVI ファイル (*.avi)|*.avi");
    if (const std::optional<std::string> chosen = chooseOutput(this, request, m_source))
        setOutput(*chosen);
}

void frmExportAVI::exportRange()
{
    const bool forced = m_chkForceVideoRate->isChecked();
    // Forcing 29.97 with any audio ticked is refused before an extractor is made.
    if (forced && m_controls.tracks->anyAudioChecked()) {
        showError(this, "音声の書き出しを行う場合には [強制的に映像のフレームレートを 29.97fps に変更する] "
                        "オプションは使用することができません。");
        return;
    }
    // A fresh extractor per attempt: one builds its graph at its first run, so a retry after a
    // cancel or a failure would otherwise keep the first attempt's tracks and timing.
    qlAVIStreamExtractor extractor;
    if (!extractor.OpenFile(m_source)) {
        avitools::ShowErrorMessage(uintptr_t(winId()), kUnsupportedSource);
        return;
    }
    extractor.setOptions(kOptionForce2997, forced);
    // SaveFile takes the output and range; the track options are set after it, and the copy runs
    // under frmProgress below.
    if (!extractor.SaveFile(m_output, m_first, m_last)) {
        showError(this, "エラーが発生したため実行することができません。");
        return;
    }
    // The item data is the ExtractorCompressor value stored by the constructor.
    const auto code = ExtractorCompressor(m_cboVideoCompression->currentData().toInt());
    for (int j = 0; j < m_controls.tracks->videoTrackCount(); ++j)
        extractor.SetVideoOptions(j, m_controls.tracks->videoTrackChecked(j), code, 0);
    for (int j = 0; j < m_controls.tracks->audioTrackCount(); ++j)
        extractor.SetAudioOptions(j, m_controls.tracks->audioTrackChecked(j), ExtractorCompressor::AsIs, 0);

    bool copied = false;
    {
        // The progress dialog lives only in this scope, so it is gone before the cleanup or trim
        // below.
        frmProgress progress(this);
        copied = progress.ShowDialog(this, extractor, m_first, m_last);
    }
    if (!copied) {
        // The writer renames its file over the output only after a complete copy, so normally
        // nothing is there to remove; a copy that completed after all (the cancel came too late)
        // put its own file there. The job tells it: an inode number compared with one taken
        // before may change on a FUSE mount while the file stays as it was.
        if (extractor.Completed())
            deleteFile(m_output);
        return;
    }
    // A zero from the trim stops before confirm and leaves the written AVI in place.
    if (aviTools().trimDataFile(uintptr_t(winId()), m_source.c_str(), m_output.c_str(), m_first, m_last) == 0)
        return;
    confirm();
}

} // namespace ql::exportui
