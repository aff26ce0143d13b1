#include "viewer/e2e/shot_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "viewer/tools/sample_picture.h"

namespace qle2e {

namespace {

// Shortest run of band pixels in a row that counts as the band's top or bottom margin: the cells
// and the gaps between them stay far below it at any pane size worth checking.
constexpr int kMinRun = 60;

struct Rgb {
    int r, g, b;
};
Rgb at(const QImage& img, int x, int y)
{
    const QRgb p = img.pixel(x, y);
    return {qRed(p), qGreen(p), qBlue(p)};
}

bool magenta(Rgb p) { return p.r > 180 && p.g < 80 && p.b > 180; }
bool greyBand(Rgb p)
{
    const int band = qlsample::luma(qlsample::kBandRgb);
    return std::abs(p.r - p.g) <= 8 && std::abs(p.b - p.g) <= 8 && std::abs(p.g - band) <= 5;
}

bool white(Rgb p) { return p.r > 180 && p.g > 180 && p.b > 180; }

struct Run {
    int y, x0, x1;
};

template <class Pred>
std::vector<Run> runs(const QImage& img, Pred pred)
{
    std::vector<Run> out;
    for (int y = 0; y < img.height(); ++y) {
        int start = -1;
        for (int x = 0; x <= img.width(); ++x) {
            const bool in = x < img.width() && pred(at(img, x, y));
            if (in && start < 0)
                start = x;
            if (!in && start >= 0) {
                if (x - start >= kMinRun)
                    out.push_back({y, start, x});
                start = -1;
            }
        }
    }
    return out;
}

// A band whose top margin starts at run r: its top and bottom margins hold band pixels all along
// (a run that only starts like one, as in a gradient of the band's grey, ends early or drifts).
template <class Pred>
bool bandAt(const QImage& img, Pred pred, const Run& r, BandBox& box)
{
    const int height = static_cast<int>(std::lround(double(r.x1 - r.x0) * qlsample::kBandHeight / qlsample::kWidth));
    box = {r.x0, r.y, r.x1, r.y + height};
    if (box.y1 > img.height())
        return false;
    for (double v : {0.1, 0.9})
        for (int i = 0; i < qlsample::kCells; ++i)
            if (!pred(at(img, box.x0 + int((i + 0.5) / qlsample::kCells * box.width()), box.y0 + int(v * height))))
                return false;
    // Between the margins every cell is black or white.
    for (int i = 0; i < qlsample::kCells; ++i) {
        const Rgb p = at(img, box.x0 + int(qlsample::cellCentreX(i) * box.width()), box.y0 + height / 2);
        const bool black = p.r < 75 && p.g < 75 && p.b < 75;
        if (!black && !white(p))
            return false;
    }
    return true;
}

template <class Pred>
void collect(const QImage& img, Pred pred, bool colour, std::vector<PaneShot>& panes)
{
    const std::vector<Run> all = runs(img, pred);
    for (const Run& r : all) {
        const bool covered = std::any_of(panes.begin(), panes.end(), [&](const PaneShot& p) {
            return r.y >= p.band.y0 && r.y < p.band.y1 && r.x0 < p.band.x1 && r.x1 > p.band.x0;
        });
        BandBox box;
        if (covered || !bandAt(img, pred, r, box))
            continue;
        PaneShot pane{box, colour, -1};
        pane.number = qlsample::readBandNumber([&](double u, double v) {
            return white(at(img, box.x0 + int(u * box.width()), box.y0 + int(v * box.height())));
        });
        panes.push_back(pane);
    }
}

} // namespace

int BandBox::pictureBottom() const
{
    return y0 + static_cast<int>(std::lround(double(width()) * qlsample::kHeight / qlsample::kWidth));
}

std::vector<PaneShot> findPanes(const QImage& shot)
{
    const QImage img = shot.convertToFormat(QImage::Format_RGB32);
    std::vector<PaneShot> panes;
    collect(img, magenta, true, panes);
    collect(img, greyBand, false, panes);
    std::sort(panes.begin(), panes.end(), [](const PaneShot& a, const PaneShot& b) {
        return std::abs(a.band.y0 - b.band.y0) > 4 ? a.band.y0 < b.band.y0 : a.band.x0 < b.band.x0;
    });
    return panes;
}

FieldBox findEditField(const QImage& shot, int left, int top, int right, int bottom)
{
    const QImage img = shot.convertToFormat(QImage::Format_RGB32);
    right = std::min(right, img.width());
    bottom = std::min(bottom, img.height());
    const auto paper = [](Rgb p) { return p.r > 245 && p.g > 245 && p.b > 245; };
    FieldBox field;
    for (int y = std::max(0, top); y < bottom; ++y) {
        // The first white run of a field's length in this row.
        int x0 = -1, x1 = -1;
        for (int x = std::max(0, left), start = -1; x <= right; ++x) {
            const bool in = x < right && paper(at(img, x, y));
            if (in && start < 0)
                start = x;
            if (!in && start >= 0) {
                if (x - start >= 40 && x - start <= 130) {
                    x0 = start;
                    x1 = x;
                    break;
                }
                start = -1;
            }
        }
        // Rows through the field's text start later: the rows of one field share their right end.
        const bool continues = x0 >= 0 && !field.empty() && field.y1 == y && std::abs(x1 - field.x1) <= 1;
        if (continues) {
            field.x0 = std::min(field.x0, x0);
            field.y1 = y + 1;
            continue;
        }
        if (!field.empty() && field.y1 - field.y0 >= 12)
            return field;
        field = x0 >= 0 ? FieldBox{x0, y, x1, y + 1} : FieldBox{};
    }
    return !field.empty() && field.y1 - field.y0 >= 12 ? field : FieldBox{};
}

WaveformRows findWaveforms(const QImage& shot, int top)
{
    const QImage img = shot.convertToFormat(QImage::Format_RGB32);
    WaveformRows found;
    bool inStrip = false;
    int gap = 0;
    for (int y = std::max(0, top); y < img.height(); ++y) {
        int row = 0;
        for (int x = 0; x < img.width(); ++x) {
            const Rgb p = at(img, x, y);
            row += p.r < 60 && p.g > 120 && p.g < 220 && p.b < 60;
        }
        found.pixels += row;
        if (row > 0) {
            if (!inStrip)
                ++found.strips;
            inStrip = true;
            gap = 0;
        } else if (inStrip && ++gap > 3) {
            inStrip = false;
        }
    }
    return found;
}

} // namespace qle2e
