#pragma once
// frmExportAVI: writes a frame range of the player's movie as a new AVI with the tracks and the
// video format the user chooses, optionally re-timed to 29.97 pictures per second, through a
// stream extractor run under frmProgress. The movie's side files are trimmed to the new name only
// after the copy succeeded; a forced timing is recorded in a rate chunk appended to the AVI.
// Modal protocol of dialogs.h; OutputFileName is read from the hidden dialog after True.
#include <cstdint>
#include <string>

#include "movieplaycontrol/export/dialogs.h"
#include "movieplaycontrol/export/form_parts.h"
#include "movieplaycontrol/export/movie_facts.h"
#include "movieplaycontrol/export/track_tree.h"
#include "platform/forms/modalform.h"

class QCheckBox;
class QComboBox;

namespace ql::exportui {

class QLMPC_API frmExportAVI : public forms::ModalForm, public FormatExportDialog {
    Q_OBJECT
    Q_PROPERTY(std::string OutputFileName READ OutputFileName)

public:
    explicit frmExportAVI(QWidget* parent = nullptr);

    Q_INVOKABLE bool ShowDialog(QWidget* frmOwner, ql::qlPlayer& usrPlayer, const std::string& strFileName,
                                int32_t lngStartNumber, int32_t lngEndNumber) override;
    std::string OutputFileName() const override { return m_output; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void validate();
    void browse();
    void exportRange();
    void setOutput(const std::string& output);

    QCheckBox* m_chkForceVideoRate;
    QComboBox* m_cboVideoCompression;
    TargetControls m_controls;

    MovieFacts m_facts;
    std::string m_source;
    std::string m_output;
    int32_t m_first = 0;
    int32_t m_last = -1;
};

} // namespace ql::exportui
