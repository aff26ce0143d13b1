#pragma once
// Internal: the MV information file, versions 1, 2 and 3. Reading fills an MvState; writing makes
// the version-3 and version-1 texts. Arithmetic errors are thrown as AutomationError.
#include <cstdint>
#include <string>
#include <string_view>

#include "apputilities/mvstate.h"
#include "platform/base/hresult.h"

namespace ql::apputil {

enum class MvOpenResult {
    Opened,
    Failed,      // unreadable, unknown version, a required key empty, a picture size below 1
    Unsupported, // a frame/field mode keyword this format does not have
};

// OpenMVFile: reads the information file state.fileName into state, whose names are already
// set; the size of picture 0, when it is a bitmap, replaces the header's picture size.
MvOpenResult readInformationFile(MvState& state);

struct MvVersion3Header {
    int32_t pictureWidth = 0;
    int32_t pictureHeight = 0;
    bool fieldFlag = false;
    int32_t numberOfFile = 0;
    int32_t pictureInterval = 0;
    double duration = 0;
    int32_t radixOfFrame = 30;
    std::string startTimeCode; // the text as it stands
    double videoPictureRate = -1; // > 0: replaces the duration
};

std::string version3Text(const MvVersion3Header& header);
// The version-1 header of count files of a field-pair set from start on.
std::string version1Text(const MvState& s, const TimeCodeValue& start, int32_t count, int32_t interval);
// WriteMVHeader: version 1 for field-pair sets, else version 3 with the set's sizes and rate.
std::string rangeHeaderText(const MvState& s, const TimeCodeValue& start, int32_t count, int32_t interval);

// The text in the shared legacy encoding (CP932), replacing path atomically.
HRESULT writeInformationFile(const std::string& path, std::string_view utf8Text);

} // namespace ql::apputil
