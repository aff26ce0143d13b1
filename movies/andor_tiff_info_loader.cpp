/*
 * Opens the file as an Andor movie and refuses a page count and rate whose length would not fit.
 * It then records the duration (pages / rate seconds in 100 ns units), the page count and the
 * picture size.
 */
#include "movies/andor_tiff_info_loader.h"

#include "movies/andor_tiff.h"

bool cAndorTIFFInfoLoader::Load()
{
    cAndorTIFFMovie movie;
    if (!movie.File().Open(m_fileName) || !movie.Open())
        return false;
    const unsigned pages = movie.GetPageCount();
    const double rate = movie.GetFrameRate();
    int64_t duration = 0;
    if (!AndorTimesFit(pages, rate) || !SecondsTo100ns(pages / rate, duration))
        return false;
    m_duration = duration;
    m_frameCount = pages;
    m_width = movie.GetImageWidth();
    m_height = movie.GetImageHeight();
    SetTimeCode("00:00:00:00");
    movie.Close();
    return true;
}
