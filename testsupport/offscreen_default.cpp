// Linked into every test program: a test binary run on its own, outside ctest, draws its widgets
// offscreen as under ctest, unless the caller chose a platform (the e2e tests choose xcb).
#include <cstdlib>

namespace {

[[maybe_unused]] const bool offscreenByDefault = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    return true;
}();

} // namespace
