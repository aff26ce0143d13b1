#pragma once
// Reads screenshots of the viewer showing the sample movie (viewer/tools/sample_picture.h): finds
// the panes by the sample's top band (magenta in the colour and Bayer tracks, a flat grey in the
// grey track), reads each pane's frame number from the band's cells, and counts waveform pixels
// below the pictures. Everything runs on the loaded image: no tool per check.
#include <QImage>

#include <vector>

namespace qle2e {

struct BandBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // x1, y1 exclusive
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    // The bottom of the whole picture, which keeps the sample's 640 x 480 shape.
    int pictureBottom() const;
};

struct PaneShot {
    BandBox band;
    bool colour = false; // magenta band (colour or developed Bayer track), else grey
    int number = -1;     // frame number read from the cells
};

// Panes left to right, then top to bottom.
std::vector<PaneShot> findPanes(const QImage& shot);

// The text field of an editable box (the zoom box of a pane): the topmost block of at least 12
// rows of white runs 40 to 130 pixels long that end at the same x (the text shortens some of
// them at the left), inside the area. Empty when there is none.
struct FieldBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // x1, y1 exclusive
    bool empty() const { return x1 <= x0; }
    int centreX() const { return (x0 + x1) / 2; }
    int centreY() const { return (y0 + y1) / 2; }
};
FieldBox findEditField(const QImage& shot, int left, int top, int right, int bottom);

// Rows below `top` that hold waveform-coloured pixels (the movie library's green on the strips'
// black), grouped into runs of neighbouring rows: one run per strip that shows a waveform.
struct WaveformRows {
    int pixels = 0;
    int strips = 0;
};
WaveformRows findWaveforms(const QImage& shot, int top);

} // namespace qle2e
