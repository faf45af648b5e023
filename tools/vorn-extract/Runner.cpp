/*
 * Starts the workers, which pull input indexes from one shared Board, run the work function
 * outside its lock and put each result back on it. The calling thread meanwhile collects finished
 * results in batches, passes them to iDone and ticks between batches until every input is
 * accounted for. Only then does it join the workers. Results come out in completion order; InOrder
 * can put them back into input order.
 */
#include "Runner.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "VornExtractStreamsServices.h"

namespace {

// Work shared between the workers and the calling thread, under one lock.
class Board {
public:
    explicit Board(const RunPlan& iPlan) : _plan(iPlan)
    {
        for (size_t i = 0; i < iPlan.count; ++i) _pending.push_back(i);
    }

    // The first pending input whose key is not in work; false when none is left.
    bool Take(size_t& oIndex)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            if (_pending.empty()) return false;
            for (auto it = _pending.begin(); it != _pending.end(); ++it) {
                // With keys a, a, b and two workers, the first takes input 0, the second skips
                // input 1 and takes input 2; input 1 becomes free once input 0 finishes.
                const std::string& key = KeyOf(*it);
                if (!key.empty() && _busyKeys.count(key) != 0) continue;
                oIndex = *it;
                _pending.erase(it);
                if (!key.empty()) _busyKeys.insert(key);
                return true;
            }
            // Reached only when every pending input shares its key with a running one, so a Finish
            // is still to come. The search restarts afterwards because other workers may have
            // changed _pending during the wait.
            _keyReleased.wait(lock);
        }
    }

    void Finish(size_t iIndex, InputResult&& ioResult)
    {
        {
            const std::lock_guard<std::mutex> lock(_mutex);
            _busyKeys.erase(KeyOf(iIndex));
            _finished.emplace_back(iIndex, std::move(ioResult));
        }
        // Several workers may be waiting for different keys, so all must look again; results have
        // a single reader.
        _keyReleased.notify_all();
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
    const std::string& KeyOf(size_t iIndex) const
    {
        static const std::string kNone;
        return iIndex < _plan.exclusiveKeys.size() ? _plan.exclusiveKeys[iIndex] : kNone;
    }

    const RunPlan& _plan;
    std::mutex _mutex;
    std::condition_variable _keyReleased;
    std::condition_variable _resultReady;
    std::deque<size_t> _pending;
    std::set<std::string> _busyKeys;
    std::deque<std::pair<size_t, InputResult>> _finished;
};

InputResult FailedResult(const std::string& iReason)
{
    InputResult result;
    result.error = iReason;
    return result;
}

void Work(Board& ioBoard, VornExtractStreamsServices& ioService, const WorkFn& iWork)
{
    for (size_t index = 0; ioBoard.Take(index);) {
        InputResult result;
        // A thread must not end in an exception: the input fails instead.
        try {
            result = iWork(ioService, index);
        } catch (const std::bad_alloc&) {
            result = FailedResult("out of memory");
        } catch (const std::exception& error) {
            result = FailedResult(std::string("internal error: ") + error.what());
        }
        ioBoard.Finish(index, std::move(result));
    }
}

}  // namespace

void RunInputs(const RunPlan& iPlan, const WorkFn& iWork, const DoneFn& iDone, const TickFn& iTick,
               std::chrono::milliseconds iTickPeriod)
{
    Board board(iPlan);
    // Eight workers for three inputs become three; zero or a negative number becomes one. With no
    // inputs, the one worker finds nothing pending and ends.
    const size_t workers = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(std::max(1, iPlan.workers)),
                                                                iPlan.count));
    std::vector<std::unique_ptr<VornExtractStreamsServices>> services;
    for (size_t i = 0; i < workers; ++i) services.push_back(std::make_unique<VornExtractStreamsServices>());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < workers; ++i)
        threads.emplace_back(Work, std::ref(board), std::ref(*services[i]), std::cref(iWork));

    for (size_t done = 0; done < iPlan.count;) {
        for (auto& [index, result] : board.Collect(iTickPeriod)) {
            ++done;
            iDone(index, std::move(result));
        }
        if (iTick) iTick();
    }
    // Finish still notifies through the board after its result can be collected, so the board and
    // the services must outlive every thread.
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
