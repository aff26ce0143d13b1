// A FIFO in place of a WAV or bitmap file is refused at once; before, opening it waited for a
// writer for ever.
#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "platform/gdi/devicecontext.h"
#include "testfiles.h"
#include "wavecompo/wavecompo.h"

namespace {

class Fifo : public wavetest::TempFolder {
protected:
    // Runs call on a thread; when it has not answered within the deadline the test fails, and a
    // writer opens and closes the FIFO so that a blocked open and read return and the thread can
    // be joined.
    int32_t answerOf(const std::string& fifo, std::function<int32_t()> call)
    {
        std::packaged_task<int32_t()> task(std::move(call));
        std::future<int32_t> answer = task.get_future();
        std::thread worker(std::move(task));
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on the FIFO";
            std::ofstream(fifo).close(); // the blocked reader then meets the end at once
            worker.join();
        } else {
            worker.join();
        }
        return answer.get();
    }
};

TEST_F(Fifo, WaveAndBitmapToolsRefuseItAtOnce)
{
    const std::string fifo = pathOf("sound.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    QImage image(40, 20, QImage::Format_RGB32);
    ql::gdi::DeviceContext dc(image);
    const RECT rect{0, 0, 40, 20};
    EXPECT_EQ(answerOf(fifo, [&] { return DrawWaveformEx(fifo.c_str(), 0.0, 10.0, dc.handle(), &rect, 0); }), -1);
    EXPECT_EQ(answerOf(fifo, [&] { return CutWaveFile(fifo.c_str(), 0, 10); }), -1);
    int32_t width = 7, height = 7;
    EXPECT_EQ(answerOf(fifo, [&] { return GetBMPSize(fifo.c_str(), &width, &height); }), 0);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 7);
}

} // namespace
