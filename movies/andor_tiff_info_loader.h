#pragma once
// Information loader of Andor TIFF recordings ("*.tif").
#include "movies/info_loader.h"

// Page count, the first page's size and the frame rate of its description; the time code is
// always "00:00:00:00". False when the file is no Andor TIFF with a positive frame rate.
class cAndorTIFFInfoLoader : public cInfoLoader {
public:
    using cInfoLoader::cInfoLoader;
    bool Load() override;
};
