#include "Runner.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>


namespace {

// Work shared between the workers and the calling thread, under one lock.
class Board {
public:
    explicit Board(const RunPlan& iPlan)
    {
        for (size_t i = 0; i < iPlan.count; ++i) _pending.push_back(i);
    }

    // The next pending input; false when none is left.
    bool Take(size_t& oIndex)
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_pending.empty()) return false;
        oIndex = _pending.front();
        _pending.pop_front();
        return true;
    }

    void Finish(size_t iIndex, InputResult&& ioResult)
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _finished.emplace_back(iIndex, std::move(ioResult));
        }
        _resultReady.notify_one();
    }

    // Waits up to iPeriod for finished results and takes them all.
    std::deque<std::pair<size_t, InputResult>> Collect(std::chrono::milliseconds iPeriod)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _resultReady.wait_for(lock, iPeriod, [this] { return !_finished.empty(); });
        std::deque<std::pair<size_t, InputResult>> taken;
        taken.swap(_finished);
        return taken;
    }

private:
    std::mutex _mutex;
    std::condition_variable _resultReady;
    std::deque<size_t> _pending;
    std::deque<std::pair<size_t, InputResult>> _finished;
};

InputResult FailedResult(size_t iIndex, const std::string& iReason)
{
    InputResult result;
    result.index = iIndex;
    MarkFailed(result, iReason);
    return result;
}

void Work(Board& ioBoard, vorn_extractor& ioExtractor, const WorkFn& iWork)
{
    for (size_t index = 0; ioBoard.Take(index);) {
        InputResult result;
        // A thread must not end in an exception: the input fails instead.
        try {
            result = iWork(ioExtractor, index);
        } catch (const std::bad_alloc&) {
            result = FailedResult(index, "out of memory");
        } catch (const std::exception& error) {
            result = FailedResult(index, std::string("internal error: ") + error.what());
        }
        ioBoard.Finish(index, std::move(result));
    }
}

}  // namespace

void RunInputs(const RunPlan& iPlan, const WorkFn& iWork, const DoneFn& iDone, const TickFn& iTick,
               std::chrono::milliseconds iTickPeriod)
{
    Board board(iPlan);
    const size_t workers = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(1, iPlan.workers)),
                                                                iPlan.count));
    // Jobs that have no input of their own help with one: fewer inputs than
    // jobs share the spare threads within each large stream.
    const int threadsEach = std::max(1, iPlan.workers / static_cast<int>(workers));
    std::vector<Extractor> extractors;
    for (size_t i = 0; i < workers; ++i) {
        extractors.push_back(MakeExtractor());
        vorn_set_threads(extractors.back().get(), threadsEach);
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < workers; ++i)
        threads.emplace_back(Work, std::ref(board), std::ref(*extractors[i]), std::cref(iWork));

    for (size_t done = 0; done < iPlan.count;) {
        for (auto& [index, result] : board.Collect(iTickPeriod)) {
            ++done;
            iDone(index, std::move(result));
        }
        if (iTick) iTick();
    }
    for (std::thread& thread : threads) thread.join();
}

void InOrder::Add(size_t iIndex, InputResult&& ioResult, const std::function<void(InputResult&)>& iEmit)
{
    // If results arrive as 2, 0, 1, then 2 is held, 0 goes out at once, and 1 goes out followed by
    // 2.
    _held.emplace(iIndex, std::move(ioResult));
    for (auto it = _held.find(_next); it != _held.end(); it = _held.find(_next)) {
        iEmit(it->second);
        _held.erase(it);
        ++_next;
    }
}
