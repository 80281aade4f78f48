#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "sim/step_pool.h"

namespace {

struct Visits {
    std::vector<std::atomic<int>> count;
    explicit Visits(int n) : count(size_t(n)) {}
};

void visit(void* context, int i) { static_cast<Visits*>(context)->count[size_t(i)].fetch_add(1); }

// Every job runs exactly once, whatever the pool's size, however few or many
// jobs there are, and the pool can be used again and again.
TEST(StepPool, RunsEveryJobOnce) {
    for (int threads : {1, 2, 4}) {
        StepPool* pool = open_step_pool(threads);
        EXPECT_EQ(step_pool_threads(pool), threads);
        for (int n : {0, 1, 2, 3, 40, 160}) {
            for (int round = 0; round < 3; ++round) {
                Visits v(n);
                run_on_step_pool(pool, n, visit, &v);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(v.count[size_t(i)].load(), 1) << threads << " threads, job " << i << " of " << n;
            }
        }
        close_step_pool(pool);
    }
}

}  // namespace
