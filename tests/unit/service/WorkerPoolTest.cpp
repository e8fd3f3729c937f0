/*
 * Checks that a three-thread WorkerPool runs all 200 jobs posted concurrently by four threads, and
 * never more than three at once. Each job records how many jobs are running at its moment. The
 * pool's destructor is expected to drain the queue, which is why the counts are read only after
 * its scope closes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/engine/WorkerPool.h"

namespace tralivo::service {
namespace {

TEST(WorkerPool, RunsEveryJobPostedFromAnyThreadOnAtMostItsThreads) {
    std::atomic<int> done{0}, running{0}, mostAtOnce{0};
    {
        WorkerPool pool(3);
        std::vector<std::thread> posters;
        for (int p = 0; p < 4; ++p)
            posters.emplace_back([&] {
                for (int i = 0; i < 50; ++i)
                    pool.post([&] {
                        int now = ++running;
                        int seen = mostAtOnce.load();
                        // Raises mostAtOnce to now unless another job already stored a higher
                        // value; a failed exchange reloads seen, and the loop retries.
                        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
                        }
                        --running;
                        ++done;
                    });
            });
        for (auto& poster : posters) poster.join();
    }  // what is queued still runs before the pool is gone
    EXPECT_EQ(done.load(), 200);
    EXPECT_LE(mostAtOnce.load(), 3);
}

}  // namespace
}  // namespace tralivo::service
